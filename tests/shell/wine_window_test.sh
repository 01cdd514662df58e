#!/usr/bin/env bash
# pellix-desktop.exe under Wine, which has no WebView2 runtime: tests/shell/wine_window_test.sh build/windows
# With PELLIX_NO_DIALOG=1 each start writes what its dialog would say to standard error; the
# table checks that text and the exit code for the program as built (no runtime), without its
# loader, with another DLL in the loader's place, while a first start holds the window, and while
# another account holds its name.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:?usage: wine_window_test.sh BUILD_DIR}" && pwd)"
source "$here/wine_env.sh"
trap '"$wineserver" -k >/dev/null 2>&1 || true' EXIT
# The prefix tests/shell/wine_tests.sh made, else a new one.
[ -d "$WINEPREFIX/drive_c" ] || fresh_wine_prefix
export PELLIX_NO_DIALOG=1

bin="$build/bin"
cases="$build/window-test"
rm -rf "$cases"
mkdir -p "$cases/no-loader" "$cases/other-dll"
cp "$bin/pellix-desktop.exe" "$cases/no-loader/"
cp "$bin/pellix-desktop.exe" "$cases/other-dll/"
cp "$WINEPREFIX/drive_c/windows/system32/version.dll" "$cases/other-dll/WebView2Loader.dll"

failures=0
# check NAME EXPECTED_CODE EXPECTED_TEXT PROGRAM: runs PROGRAM and compares its exit code and
# standard error (EXPECTED_TEXT a fixed string it must hold; empty: standard error must be empty).
check() {
  local name="$1" expected_code="$2" expected_text="$3" program="$4" code=0
  local out="$cases/$name.out" err="$cases/$name.err"
  "$wine" "$program" >"$out" 2>"$err" </dev/null || code=$?
  local problem=""
  if [ "$code" -ne "$expected_code" ]; then
    problem="exit code $code, expected $expected_code"
  elif [ -n "$expected_text" ] && ! grep -qF -- "$expected_text" "$err"; then
    problem="standard error lacks: $expected_text"
  elif [ -z "$expected_text" ] && [ -s "$err" ]; then
    problem="standard error not empty"
  elif [ -s "$out" ]; then
    problem="standard output not empty"
  fi
  if [ -n "$problem" ]; then
    echo "FAIL $name: $problem; standard error was:" >&2
    sed 's/^/  | /' "$err" >&2
    failures=$((failures + 1))
  else
    echo "ok   $name (exit code $code)"
  fi
}

url="https://go.microsoft.com/fwlink/p/?LinkId=2124703"
check no-runtime-names-the-runtime 3 "needs the Microsoft Edge WebView2 Runtime" "$bin/pellix-desktop.exe"
check no-runtime-names-the-download 3 "Install the Microsoft Edge WebView2 Runtime from $url, then" \
  "$bin/pellix-desktop.exe"
check no-loader 4 "cannot load WebView2Loader.dll beside the program" "$cases/no-loader/pellix-desktop.exe"
check other-dll-as-loader 4 "WebView2Loader.dll beside the program is not the WebView2 loader" \
  "$cases/other-dll/pellix-desktop.exe"

# check_while_held MODE NAME EXPECTED_CODE EXPECTED_TEXT: the check while pellix_hold_instance.exe
# holds the single-instance name, as a first start does (own) or as another account would (foreign).
check_while_held() {
  local mode="$1" held
  shift
  coproc holder { exec "$wine" "$bin/pellix_hold_instance.exe" "$mode"; }
  read -r held <&"${holder[0]}" || held="no answer"
  if [ "$held" = held ]; then
    check "$@" "$bin/pellix-desktop.exe"
  else
    echo "FAIL $2: the holder could not take the name ($held)" >&2
    failures=$((failures + 1))
  fi
  exec {holder[1]}>&-
  wait "$holder_PID" || true
}

# A second start leaves the window to the first: it ends at once with 0 and says nothing.
check_while_held own second-start-leaves-to-the-first 0 ""
# The same name made first by another account does not stop this user's start.
check_while_held foreign name-taken-by-another-account 3 "needs the Microsoft Edge WebView2 Runtime"
# Once the first has gone, a start is a first start again.
check start-after-the-first-ended 3 "needs the Microsoft Edge WebView2 Runtime" "$bin/pellix-desktop.exe"

[ "$failures" -eq 0 ] || { echo "$failures window check(s) failed" >&2; exit 1; }
