#!/usr/bin/env bash
# The Windows update path end to end under Wine:
#   tests/shell/wine_update_test.sh BUILD_DIR [UPDATE_HOST_PROGRAM]
# BUILD_DIR is the windows preset's build (a test build, which honours PELLIX_TEST_UPDATE_HOST);
# UPDATE_HOST_PROGRAM is the stand-in downloads host, a Linux program (default build/bin/
# pellix-update-host of the dev build). With keys made for this run, the test builds the program
# as 2.1.5 and as 2.1.6 (only the targets the installer carries; BUILD_DIR is configured as it was
# afterwards), makes both installers and signs 2.1.6's as script/release does. In a fresh Wine
# prefix that trusts the host's certificate it installs 2.1.5, puts the stand-in WebView2 runtime
# beside the installed program, and has the installed program, with the stand-in playing the page,
# check for and install:
#   - a 2.1.6 installer with one byte changed under the right manifest: refused, with the reason;
#   - the 2.1.6 installer signed with another key: refused, with the reason;
#   - the signed 2.1.6 installer: the program ends for the installer, which puts 2.1.6 in place.
# After a refusal nothing was started and 2.1.5 is still in place.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source_dir="$(cd "$here/../.." && pwd)"
build="$(cd "${1:?usage: wine_update_test.sh BUILD_DIR [UPDATE_HOST_PROGRAM]}" && pwd)"
host_program="${2:-$source_dir/build/bin/pellix-update-host}"
[ -x "$host_program" ] ||
  { echo "wine_update_test: no stand-in downloads host at $host_program (cmake --build --preset dev --target pellix-update-host)" >&2; exit 1; }

if [ -z "${PELLIX_IN_XVFB:-}" ]; then
  exec env PELLIX_IN_XVFB=1 xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi
display="$DISPLAY"
source "$here/wine_env.sh"
export DISPLAY="$display"
section() { echo "-- $1 (at $SECONDS s)"; }

old=2.1.5
new=2.1.6
cases="$build/update-test"
rm -rf "$cases"
mkdir -p "$cases"
export WINEPREFIX="$cases/wineprefix"

# What the build folder was configured with, put back at the end (and the targets built again,
# so its programs are the configuration's).
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
was_version="$(cache_value PELLIX_VERSION)"
was_pubkey="$(cache_value PELLIX_UPDATE_PUBKEY)"
targets=(pellix-desktop pellix_tools fake_webview2_loader pellix_trust_test_certificate)
host_pid=""
reconfigured=""
restore_build() {
  local settings=(-DPELLIX_VERSION="$was_version")
  if [ -n "$was_pubkey" ]; then settings+=(-DPELLIX_UPDATE_PUBKEY="$was_pubkey"); else settings+=(-UPELLIX_UPDATE_PUBKEY); fi
  cmake -S "$source_dir" -B "$build" "${settings[@]}" >/dev/null &&
    cmake --build "$build" --target "${targets[@]}" >"$cases/restore.log" 2>&1 ||
    echo "wine_update_test: could not put $build back as it was (see $cases/restore.log)" >&2
}
cleanup() {
  [ -z "$host_pid" ] || kill "$host_pid" 2>/dev/null || true
  "$wineserver" -k >/dev/null 2>&1 || true
  [ -z "$reconfigured" ] || restore_build
  # The secret keys live only as long as the test.
  rm -f "$cases/keys/"*.key
}
trap cleanup EXIT

section "keys made for this run"
mkdir -p "$cases/keys"
(umask 077 && minisign -G -W -p "$cases/keys/release.pub" -s "$cases/keys/release.key" >/dev/null)
(umask 077 && minisign -G -W -p "$cases/keys/other.pub" -s "$cases/keys/other.key" >/dev/null)
pubkey="$(base64 -w0 "$cases/keys/release.pub")"

# The time make_installer.sh's strip writes into our programs, so the test can make the same.
export SOURCE_DATE_EPOCH=1
fast=("-XSetCompressor /FINAL zlib")
# build_installer VERSION: the program as VERSION with the run's key, its installer, and the
# program as the installer carries it (stripped) in $cases/VERSION.
build_installer() {
  section "the $1 build and its installer"
  reconfigured=1
  cmake -S "$source_dir" -B "$build" -DPELLIX_VERSION="$1" -DPELLIX_UPDATE_PUBKEY="$pubkey" >/dev/null
  cmake --build "$build" --target "${targets[@]}" >"$cases/build-$1.log" 2>&1 ||
    { cat "$cases/build-$1.log" >&2; exit 1; }
  mkdir -p "$cases/$1"
  x86_64-w64-mingw32-strip --strip-unneeded -o "$cases/$1/pellix-desktop.exe" "$build/bin/pellix-desktop.exe"
  "$source_dir/packaging/windows/make_installer.sh" "$build" "$1" "$cases/$1" "${fast[@]}" \
    >/dev/null 2>"$cases/makensis-$1.log" || { cat "$cases/makensis-$1.log" >&2; exit 1; }
}
build_installer "$old"
build_installer "$new"
installer_name="Pellix_${new}_x64-setup.exe"
kind="$("$source_dir/tests/package/build_kind.sh" "$build/bin/pellix-desktop.exe")"
[ "$kind" = test ] ||
  { echo "wine_update_test: $build is a $kind build, not a test build (the windows preset sets PELLIX_TEST_BUILD=ON)" >&2; exit 1; }
cp "$build/tests/fake_webview2/WebView2Loader.dll" "$cases/stand-in-WebView2Loader.dll"
trust="$build/bin/pellix_trust_test_certificate.exe"

section "the stand-in downloads host"
mkdir -p "$cases/served"
"$host_program" "$cases/served" "$cases/host" >"$cases/host.log" 2>&1 &
host_pid=$!
address=""
for _ in $(seq 200); do
  address="$(head -n 1 "$cases/host.log" 2>/dev/null || true)"
  [[ "$address" == https://* ]] && break
  kill -0 "$host_pid" 2>/dev/null || { cat "$cases/host.log" >&2; exit 1; }
  sleep 0.1
done
[[ "$address" == https://127.0.0.1:* ]] || { echo "wine_update_test: the stand-in host did not start" >&2; exit 1; }
# Wine checks the certificate's name only against "localhost" (the certificate names both).
host="localhost:${address##*:}"

# sign FILE KEY: a prehashed signature naming the platform key, as script/release signs.
sign() {
  minisign -S -H -s "$2" -m "$1" -x "$1.minisig" \
    -t "timestamp:$(date +%s)	file:pellix-desktop_${new}_windows-x86_64" >/dev/null </dev/null
}
# manifest SIGNATURE_FILE OUT: latest.json offering 2.1.6 for windows-x86_64.
manifest() {
  VERSION="$new" URL="https://$host/$installer_name" SIGNATURE_FILE="$1" node -e '
    const fs = require("node:fs");
    const env = process.env;
    const manifest = {
      version: env.VERSION,
      notes: "Test release " + env.VERSION + ".",
      pub_date: new Date().toISOString().replace(/\.\d+Z$/, "Z"),
      platforms: { "windows-x86_64": { url: env.URL, signature: fs.readFileSync(env.SIGNATURE_FILE, "utf8") } },
    };
    fs.writeFileSync(process.argv[1], JSON.stringify(manifest, null, 2) + "\n");
  ' "$2"
}
# The three cases of 2.1.6, each a folder the host serves in turn.
signed="$cases/$new/$installer_name"
sign "$signed" "$cases/keys/release.key"
minisign -V -H -q -p "$cases/keys/release.pub" -m "$signed" -x "$signed.minisig" >/dev/null
mkdir -p "$cases/offers/good" "$cases/offers/tampered" "$cases/offers/other-key"
cp "$signed" "$cases/offers/good/"
manifest "$signed.minisig" "$cases/offers/good/latest.json"
cp "$signed" "$cases/offers/tampered/"
cp "$cases/offers/good/latest.json" "$cases/offers/tampered/"
size="$(stat -c %s "$signed")"
printf '\x55' | dd of="$cases/offers/tampered/$installer_name" bs=1 seek=$((size / 2)) conv=notrunc status=none
cmp -s "$cases/offers/tampered/$installer_name" "$signed" &&
  printf '\xaa' | dd of="$cases/offers/tampered/$installer_name" bs=1 seek=$((size / 2)) conv=notrunc status=none
cmp -s "$cases/offers/tampered/$installer_name" "$signed" && { echo "wine_update_test: the tampered copy is the signed one" >&2; exit 1; }
cp "$signed" "$cases/offers/other-key/"
sign "$cases/offers/other-key/$installer_name" "$cases/keys/other.key"
manifest "$cases/offers/other-key/$installer_name.minisig" "$cases/offers/other-key/latest.json"
rm -f "$cases/keys/"*.key
offer() { rm -rf "$cases/served" && cp -r "$cases/offers/$1" "$cases/served"; }

section "a fresh Wine prefix that trusts the host's certificate"
fresh_wine_prefix
# One wineserver for the whole test (ended by the trap), as in the installer test.
"$wineserver" -w
"$wineserver" -p
windows_path() { local p="${1//\//\\}"; echo "Z:$p"; }
"$wine" "$trust" "$(windows_path "$cases/host/cert.pem")" ||
  { echo "wine_update_test: the prefix does not trust the host's certificate" >&2; exit 1; }
user="$(id -un)"
local_data="$WINEPREFIX/drive_c/users/$user/AppData/Local"
install_dir="$local_data/Programs/Pellix"
updates_dir="$local_data/pellix/updates"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Pellix'
export PELLIX_NO_DIALOG=1

failures=0
ok() { echo "ok   $1"; }
fail() {
  echo "FAIL $1" >&2
  failures=$((failures + 1))
}
expect() {
  local name="$1"
  shift
  if "$@"; then ok "$name"; else fail "$name"; fi
}
display_version() {
  "$wine" reg query "$key" /v DisplayVersion 2>/dev/null | tr -d '\r' |
    sed -n 's/^ *DisplayVersion  *REG_SZ  *//p'
}
version_is() { [ "$(display_version)" = "$1" ]; }
program_is() { cmp -s "$install_dir/pellix-desktop.exe" "$cases/$1/pellix-desktop.exe"; }
installed() { version_is "$1" && program_is "$1"; }

section "install $old"
"$wine" "$cases/$old/Pellix_${old}_x64-setup.exe" /S >"$cases/install.out" 2>&1 ||
  { cat "$cases/install.out" >&2; echo "wine_update_test: the $old installer failed" >&2; exit 1; }
wait_for 60 installed "$old" || { echo "wine_update_test: $old is not installed (DisplayVersion: $(display_version))" >&2; exit 1; }
ok "$old installed (DisplayVersion $old, its program in place)"
# The installed program plays against the stand-in runtime.
cp "$cases/stand-in-WebView2Loader.dll" "$install_dir/WebView2Loader.dll"

# run_program NAME SCENARIO: the installed program against the host, with the stand-in playing
# SCENARIO; sets $code. Wine reports each module it loads (+loaddll) on the standard error, which
# the installer and what it starts inherit.
run_program() {
  local name="$1" scenario="$2" pid
  PELLIX_TEST_UPDATE_HOST="$host" PELLIX_FAKE_WEBVIEW2="$scenario" \
    PELLIX_FAKE_WEBVIEW2_LOG="$(windows_path "$cases/$name.log")" \
    PELLIX_SHELL_TRACE="$(windows_path "$cases/$name.trace")" WINEDEBUG=+loaddll \
    "$wine" "$install_dir/pellix-desktop.exe" >"$cases/$name.out" 2>"$cases/$name.err" </dev/null &
  pid=$!
  code=0
  wait_exit "$pid" 300 || code=$?
}
logged() { grep -qxF "$2" "$cases/$1.log" 2>/dev/null; }
traced() { grep -qxF "$2" "$cases/$1.trace" 2>/dev/null; }
no_failures() { [ -s "$cases/$1.log" ] && ! grep -q '^FAIL: ' "$cases/$1.log"; }
show() {
  sed 's/^/  log: /' "$cases/$1.log" 2>/dev/null | grep -v '^  log: ok: ' >&2 || true
  sed 's/^/  trace: /' "$cases/$1.trace" 2>/dev/null >&2 || true
  grep -v ':trace:loaddll:' "$cases/$1.err" | sed 's/^/  stderr: /' >&2 || true
}
no_installer_copy() { [ -z "$(find "$updates_dir" -maxdepth 1 -name 'install-*' 2>/dev/null)" ]; }
started_installer() { grep -q 'Loaded L"[^"]*\\install-[^"]*\\Pellix_[^"]*setup\.exe"' "$cases/$1.err"; }
ran_to_its_end() { no_failures "$1" && logged "$1" done; }
not_traced() { ! traced "$1" "$2"; }
nothing_started() { no_installer_copy && ! started_installer "$1"; }
reason_says() { grep -F "refused: " "$cases/$1.log" | grep -qF "$2"; }
events_whole() { grep -q '^ok: the download.s events are Started, Progress' "$cases/$1.log"; }

# refused NAME REASON: the program refuses the offer with a reason holding REASON.
refused() {
  local name="$1" reason="$2" problems=$failures
  section "$name: refused"
  offer "$name"
  run_program "$name" update-refused
  expect "$name: the program ended with 0 (was $code)" [ "$code" -eq 0 ]
  expect "$name: the stand-in runtime found no fault and ran to its end" ran_to_its_end "$name"
  expect "$name: the check offered $new to $old" logged "$name" "offered $new to $old"
  expect "$name: the page got ok:false saying \"…$reason…\"" reason_says "$name" "$reason"
  expect "$name: the window did not end for an installer" not_traced "$name" "exit for the installer"
  expect "$name: no installer copy started or left" nothing_started "$name"
  expect "$name: $old still in place (DisplayVersion, program)" installed "$old"
  [ "$failures" -eq "$problems" ] || show "$name"
  grep -F "refused: " "$cases/$name.log" | sed "s/^/     $name: /" || true
}
refused tampered "does not verify against the update key"
refused other-key "was signed with key"

section "good: the signed $new"
offer good
problems=$failures
run_program good update
expect "good: the program ended with 0 (was $code)" [ "$code" -eq 0 ]
expect "good: the stand-in runtime found no fault" no_failures good
expect "good: the check offered $new to $old" logged good "offered $new to $old"
expect "good: the download's events came whole, each batch acknowledged" events_whole good
expect "good: the window ended for the installer" traced good "exit for the installer"
expect "good: the program started the verified installer's copy" started_installer good
if wait_for 120 installed "$new"; then
  ok "good: $new in place (DisplayVersion $new, the installed program is $new's)"
else
  fail "good: $new is not in place within two minutes (DisplayVersion: $(display_version); program $(program_is "$new" && echo "is" || echo "is not") $new's)"
fi
# The installer starts the new program; under Wine it has no runtime (the real loader is back).
if wait_for 30 grep -qF "needs the Microsoft Edge WebView2 Runtime" "$cases/good.err"; then
  ok "good: the installer started $new (its missing-runtime text)"
else
  fail "good: the installer did not start the new program"
fi
[ "$failures" -eq "$problems" ] || show good
# The window leaves for the installer once the page has its answer: a page that waits for work in
# flight must not wait for that answer forever.
if grep -qxF "ok: download_and_install is answered ok with null" "$cases/good.log"; then
  ok "good: the page had the answer to download_and_install before the window left"
else
  fail "good: the window left before the page had the answer to download_and_install"
fi

echo "update test: $SECONDS s"
[ "$failures" -eq 0 ] || { echo "$failures update check(s) failed" >&2; exit 1; }
