#!/usr/bin/env bash
# The whole update loop on this machine: releases 2.1.5 and 2.1.6 of the test build with one
# throwaway key, serves 2.1.6 from the stand-in downloads host, and has 2.1.5, run from its
# unpacked package in a real window, check, download, verify and install it
# (ui/e2e/update_loop.spec.ts), then offers it a tampered 2.1.6 and a 2.1.6 signed with another
# key, which it must refuse. The system's pkexec and apt-get are stand-ins that record the
# package they were handed.
#   tests/package/update_loop.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
source=$PWD

work="$(mktemp -d /tmp/pellix-update-loop.XXXXXX)"
host_pid=""
cleanup() {
  [ -z "$host_pid" ] || kill "$host_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Keys made for this run only: the release key and another one.
minisign -G -W -p "$work/release.pub" -s "$work/release.key" >/dev/null
minisign -G -W -p "$work/other.pub" -s "$work/other.key" >/dev/null

# The loop installs the Debian package; the Windows installer is left out of its releases.
export PELLIX_SKIP_BOOTSTRAP=1 PELLIX_PACKAGE_PRESET=release-test PELLIX_RELEASE_WINDOWS=off
export PELLIX_UPDATE_PUBKEY="$(base64 -w0 "$work/release.pub")"
export PELLIX_RELEASE_KEY_FILE="$work/release.key"

# The stand-in host, from the same test build, serving whatever case the flow puts in place.
echo "== update loop: the test build and the stand-in downloads host" >&2
cmake --preset release-test -DPELLIX_UPDATE_PUBKEY="$PELLIX_UPDATE_PUBKEY" >/dev/null
cmake --build --preset release-test --target pellix-update-host >&2
mkdir -p "$work/served"
# Slowed down, so the flow sees the download's progress in the window.
PELLIX_SIM_UPDATE_CHUNK_DELAY_MS=150 \
  build/release-test/bin/pellix-update-host "$work/served" "$work/host" >"$work/host.log" 2>&1 &
host_pid=$!
address=""
for _ in $(seq 200); do
  address="$(head -n 1 "$work/host.log" 2>/dev/null || true)"
  [[ "$address" == https://* ]] && break
  kill -0 "$host_pid" 2>/dev/null || { cat "$work/host.log" >&2; exit 1; }
  sleep 0.1
done
[[ "$address" == https://* ]] || { echo "update loop: the stand-in host did not start" >&2; exit 1; }

for version in 2.1.5 2.1.6; do
  echo "== update loop: release $version" >&2
  PELLIX_RELEASE_OUT="$work/releases/$version" PELLIX_RELEASE_BASE_URL="$address" \
    PELLIX_RELEASE_NOTES="Test release $version." script/release "$version" >&2
done
deb_name="$(basename "$work"/releases/2.1.6/*.deb)"
# The package check's mark tells this test build from a product build.
[ "$(tests/package/build_kind.sh "$work/releases/2.1.6/$deb_name")" = test ] ||
  { echo "update loop: the release-test package does not read as a test build" >&2; exit 1; }

# The two bad cases of 2.1.6: the same manifest over a package with one byte changed, and the
# same package signed with the other key (its trusted comment as right as a release's).
mkdir -p "$work/releases/tampered" "$work/releases/other-key"
cp "$work/releases/2.1.6/latest.json" "$work/releases/2.1.6/$deb_name" "$work/releases/tampered/"
size="$(stat -c %s "$work/releases/tampered/$deb_name")"
printf '\x55' | dd of="$work/releases/tampered/$deb_name" bs=1 seek=$((size / 2)) conv=notrunc status=none
cmp -s "$work/releases/tampered/$deb_name" "$work/releases/2.1.6/$deb_name" &&
  printf '\xaa' | dd of="$work/releases/tampered/$deb_name" bs=1 seek=$((size / 2)) conv=notrunc status=none
cp "$work/releases/2.1.6/$deb_name" "$work/releases/other-key/"
minisign -S -H -s "$work/other.key" -m "$work/releases/other-key/$deb_name" \
  -x "$work/other.minisig" -t "timestamp:$(date +%s)	file:pellix-desktop_2.1.6_linux-x86_64-deb" >/dev/null
SIGNATURE_FILE="$work/other.minisig" node -e '
  const fs = require("node:fs");
  const [from, to] = process.argv.slice(1);
  const manifest = JSON.parse(fs.readFileSync(from, "utf8"));
  for (const entry of Object.values(manifest.platforms)) entry.signature = fs.readFileSync(process.env.SIGNATURE_FILE, "utf8");
  fs.writeFileSync(to, JSON.stringify(manifest, null, 2));
' "$work/releases/2.1.6/latest.json" "$work/releases/other-key/latest.json"

# 2.1.5, unpacked as dpkg would install it.
dpkg-deb -x "$work"/releases/2.1.5/*.deb "$work/root"

# The system's install tools, standing in: pkexec runs its command as this user, apt-get keeps
# a copy of the package it was handed and its arguments.
mkdir -p "$work/system" "$work/installed"
cat >"$work/system/pkexec" <<'SCRIPT'
#!/bin/sh
exec "$@"
SCRIPT
cat >"$work/system/apt-get" <<SCRIPT
#!/bin/sh
printf '%s\n' "\$@" >"$work/installed/args"
cp -- "\$3" "$work/installed/package.deb"
SCRIPT
cp "$work/system/apt-get" "$work/system/dnf"
chmod 0755 "$work/system/"*

echo "== update loop: 2.1.5 in a real window against the stand-in host" >&2
export PELLIX_BIN="$work/root/usr/lib/pellix-desktop"
export PELLIX_LOOP_PROGRAM="$PELLIX_BIN/pellix-desktop"
export PELLIX_LOOP_HOST="${address#https://}" PELLIX_LOOP_CA="$work/host/cert.pem"
export PELLIX_LOOP_SYSTEM_TOOLS="$work/system" PELLIX_LOOP_INSTALLED="$work/installed"
export PELLIX_LOOP_SERVED="$work/served" PELLIX_LOOP_RELEASES="$work/releases" PELLIX_LOOP_DEB="$deb_name"
(cd ui && npx playwright test update_loop)
