#!/usr/bin/env bash
# Prints the kind of build a Debian package's program, or a Windows program (pellix-desktop.exe),
# is, "product" or "test", from the mark the build leaves in its bytes; fails when the program
# carries no mark or more than one.
#   tests/package/build_kind.sh DEB|EXE
set -euo pipefail
package="${1:?usage: build_kind.sh DEB|EXE}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
case "$package" in
  *.deb)
    dpkg-deb --fsys-tarfile "$package" | tar -x -C "$work" ./usr/lib/pellix-desktop/pellix-desktop
    program="$work/usr/lib/pellix-desktop/pellix-desktop"
    ;;
  *.exe) program="$package" ;;
  *)
    echo "build_kind: $package is neither a Debian package (.deb) nor a Windows program (.exe)" >&2
    exit 2
    ;;
esac
kinds="$(grep -aoE 'pellix-build-kind=(product|test)' "$program" | sort -u)"
if [ "$(printf '%s\n' "$kinds" | grep -c .)" != 1 ]; then
  echo "build_kind: $package carries no single build-kind mark (found: ${kinds:-none})" >&2
  exit 1
fi
echo "${kinds#pellix-build-kind=}"
