#!/usr/bin/env bash
# Prints the kind of build a Debian package's program is, "product" or "test", from the mark the
# build leaves in its bytes; fails when the program carries no mark or more than one.
#   tests/package/build_kind.sh DEB
set -euo pipefail
deb="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$work" ./usr/lib/pellix-desktop/pellix-desktop
kinds="$(grep -aoE 'pellix-build-kind=(product|test)' "$work/usr/lib/pellix-desktop/pellix-desktop" | sort -u)"
if [ "$(printf '%s\n' "$kinds" | grep -c .)" != 1 ]; then
  echo "build_kind: $deb carries no single build-kind mark (found: ${kinds:-none})" >&2
  exit 1
fi
echo "${kinds#pellix-build-kind=}"
