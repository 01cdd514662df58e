#!/usr/bin/env bash
# script/release's signing and manifest, over packages built already (PELLIX_RELEASE_DEB_FILE,
# PELLIX_RELEASE_WINDOWS_FILE: small files standing in for the .deb and the Windows installer), with
# a key made for this run alone: each package gets a prehashed signature by that key whose trusted
# comment names it as the program expects (file:pellix-desktop_VERSION_PLATFORM-KEY), and the
# manifest lists both platforms beside each other; "off" leaves the Windows installer out.
#   tests/package/release_test.sh
set -euo pipefail
cd "$(dirname "$0")/../.."

work="$(mktemp -d /tmp/pellix-release-test.XXXXXX)"
trap 'rm -rf "$work"' EXIT
minisign -G -W -p "$work/release.pub" -s "$work/release.key" >/dev/null
printf 'a Debian package\n' >"$work/pellix-desktop_2.1.6_amd64.deb"
printf 'MZ a Windows installer\n' >"$work/setup.exe"

failures=0
check() { # DESCRIPTION COMMAND...
  if ! "${@:2}"; then echo "release test: $1" >&2; failures=$((failures + 1)); fi
}

release() { # OUT [NAME=VALUE...]
  local out="$1"
  shift
  env PELLIX_UPDATE_PUBKEY="$(base64 -w0 "$work/release.pub")" \
    PELLIX_RELEASE_KEY_FILE="$work/release.key" PELLIX_RELEASE_OUT="$out" \
    PELLIX_RELEASE_BASE_URL=https://downloads.example.test/2.1.6/ \
    PELLIX_RELEASE_DEB_FILE="$work/pellix-desktop_2.1.6_amd64.deb" "$@" script/release 2.1.6
}

# The trusted comment's file: word, as the program reads it.
signed_name() {
  sed -n 's/^trusted comment: //p' "$1" | tr '\t ' '\n\n' | sed -n 's/^file://p'
}

# Both packages.
release "$work/both" PELLIX_RELEASE_WINDOWS_FILE="$work/setup.exe" >/dev/null
exe="$work/both/Pellix_2.1.6_x64-setup.exe"
deb="$work/both/pellix-desktop_2.1.6_amd64.deb"
check "the installer is published under its name" cmp -s "$exe" "$work/setup.exe"
for file in "$exe" "$deb"; do
  # -H: a prehashed signature only, as the program accepts.
  check "$(basename "$file") verifies" minisign -V -H -q -p "$work/release.pub" -m "$file" -x "$file.minisig"
done
check "the installer's signature names its platform key" \
  test "$(signed_name "$exe.minisig")" = pellix-desktop_2.1.6_windows-x86_64
check "the package's signature names its platform key" \
  test "$(signed_name "$deb.minisig")" = pellix-desktop_2.1.6_linux-x86_64-deb
node -e '
  const fs = require("node:fs");
  const [dir] = process.argv.slice(1);
  const manifest = JSON.parse(fs.readFileSync(dir + "/latest.json", "utf8"));
  const expect = (what, ok) => { if (!ok) { console.error("release test: " + what); process.exitCode = 1; } };
  expect("the version", manifest.version === "2.1.6");
  expect("two platforms", JSON.stringify(Object.keys(manifest.platforms)) ===
    JSON.stringify(["linux-x86_64-deb", "windows-x86_64"]));
  const win = manifest.platforms["windows-x86_64"] || {};
  expect("the installer address",
    win.url === "https://downloads.example.test/2.1.6/Pellix_2.1.6_x64-setup.exe");
  expect("the installer signature",
    win.signature === fs.readFileSync(dir + "/Pellix_2.1.6_x64-setup.exe.minisig", "utf8"));
  const deb = manifest.platforms["linux-x86_64-deb"] || {};
  expect("the package address",
    deb.url === "https://downloads.example.test/2.1.6/pellix-desktop_2.1.6_amd64.deb");
  expect("the package signature",
    deb.signature === fs.readFileSync(dir + "/pellix-desktop_2.1.6_amd64.deb.minisig", "utf8"));
' "$work/both" || failures=$((failures + 1))

# Linux alone.
release "$work/linux" PELLIX_RELEASE_WINDOWS=off >/dev/null 2>&1
check "off makes no installer" test -z "$(find "$work/linux" -name '*.exe*')"
check "off lists Linux alone" \
  node -e 'const m = require(process.argv[1]); process.exit(Object.keys(m.platforms).join() === "linux-x86_64-deb" ? 0 : 1)' \
  "$work/linux/latest.json"

# A key other than the one the program embeds: nothing is published.
minisign -G -W -p "$work/other.pub" -s "$work/other.key" >/dev/null
if release "$work/other" PELLIX_RELEASE_KEY_FILE="$work/other.key" PELLIX_RELEASE_WINDOWS_FILE="$work/setup.exe" \
  >/dev/null 2>"$work/other.err"; then
  check "a foreign key is refused" false
fi
check "a foreign key leaves no manifest" test ! -e "$work/other/latest.json"

[ "$failures" = 0 ] || exit 1
echo "release test: passed"
