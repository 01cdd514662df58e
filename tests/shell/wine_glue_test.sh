#!/usr/bin/env bash
# pellix-desktop.exe on a stand-in WebView2 runtime under Wine, which has none of its own:
#   tests/shell/wine_glue_test.sh BUILD_DIR [PROGRAM]   (PROGRAM: default BUILD_DIR/bin/pellix-desktop.exe)
# A copy of the program runs beside the test's WebView2Loader.dll (tests/helpers/fake_webview2/),
# which plays the runtime and the page and logs one line per check of the window's answers. Each
# scenario of the table runs in a virtual X display (the window is a real one); the test checks
# that log (no failure, run to its end), the exit code, the window's trace, that no log or output
# holds the bridge key, and that a second start while the first runs ends at once with 0 and
# shows the first window.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:?usage: wine_glue_test.sh BUILD_DIR [PROGRAM]}" && pwd)"
program="${2:-$build/bin/pellix-desktop.exe}"
case "$program" in /*) ;; *) program="$build/bin/$program" ;; esac

if [ -z "${PELLIX_IN_XVFB:-}" ]; then
  exec env PELLIX_IN_XVFB=1 xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi
display="$DISPLAY"
source "$here/wine_env.sh"
export DISPLAY="$display"

cases="$build/glue-test"
rm -rf "$cases"
mkdir -p "$cases/program"
# A prefix of the test's own, new each run: no user data folder or settings of an earlier run.
export WINEPREFIX="$cases/wineprefix"
trap '"$wineserver" -k >/dev/null 2>&1 || true' EXIT
fresh_wine_prefix

cp "$program" "$build/tests/fake_webview2/WebView2Loader.dll" "$cases/program/"
exe="$cases/program/$(basename "$program")"
export PELLIX_NO_DIALOG=1
# The window clears these before the loader reads them; the stand-in checks that it did.
export WEBVIEW2_BROWSER_EXECUTABLE_FOLDER='C:\elsewhere'
export WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS=--remote-debugging-port=9222

# Wine's Z: drive is the Linux root.
windows_path() { local p="${1//\//\\}"; echo "Z:$p"; }

failures=0
fail() {
  echo "FAIL $1" >&2
  failures=$((failures + 1))
}


# start NAME: starts the program with scenario NAME in the background; sets $pid.
start() {
  local name="$1"
  PELLIX_FAKE_WEBVIEW2="$name" \
    PELLIX_FAKE_WEBVIEW2_LOG="$(windows_path "$cases/$name.log")" \
    PELLIX_SHELL_TRACE="$(windows_path "$cases/$name.trace")" \
    "$wine" "$exe" >"$cases/$name.out" 2>"$cases/$name.err" </dev/null &
  pid=$!
}

# logged NAME LINE SECONDS: until the log of NAME holds the whole line LINE; false when the
# program ended first or SECONDS went by.
logged() {
  local name="$1" line="$2" deadline=$((SECONDS + $3))
  until grep -qxF "$line" "$cases/$name.log" 2>/dev/null; do
    kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

# asked_for_environment NAME: the program asked the stand-in for an environment (its first
# check is logged then); else it is stopped, since without the web view it would run on.
asked_for_environment() {
  local deadline=$((SECONDS + 120))
  until [ -s "$cases/$1.log" ]; do
    if ! kill -0 "$pid" 2>/dev/null || [ $SECONDS -ge "$deadline" ]; then
      kill "$pid" 2>/dev/null || true
      return 1
    fi
    sleep 0.2
  done
}

# The second start while the first waits for it: it ends at once with 0 and says nothing, and
# the first shows its window again.
second_start() {
  local name="$1" code=0
  if ! logged "$name" "waiting for a second start" 180; then
    fail "$name: the first start never waited for a second one"
    return
  fi
  "$wine" "$exe" >"$cases/$name.second.out" 2>"$cases/$name.second.err" </dev/null || code=$?
  [ "$code" -eq 0 ] || fail "$name: the second start ended with $code, expected 0"
  [ ! -s "$cases/$name.second.out" ] && [ ! -s "$cases/$name.second.err" ] ||
    fail "$name: the second start printed something"
}

# check_scenario NAME TRACE_LINE...: the log has run to "done" without a failure, the program
# ended with 0, and its trace holds each TRACE_LINE.
check_scenario() {
  local name="$1" code="$2" line problems=$failures
  shift 2
  [ "$code" -eq 0 ] || fail "$name: the program ended with $code, expected 0"
  if [ ! -s "$cases/$name.log" ]; then
    fail "$name: the stand-in runtime logged nothing (did the window ask it for an environment?)"
  else
    grep -q '^FAIL: ' "$cases/$name.log" && fail "$name: the stand-in runtime found faults"
    grep -qxF done "$cases/$name.log" || fail "$name: the scenario did not run to its end"
  fi
  for line in "$@"; do
    grep -qxF "$line" "$cases/$name.trace" 2>/dev/null || fail "$name: the trace lacks \"$line\""
  done
  # The bridge key is 64 hex digits; nothing the test can read holds such a run.
  if cat "$cases/$name".{log,trace,out,err} "$cases/$name".second.{out,err} 2>/dev/null |
    grep -Eq '[0-9a-f]{64}'; then
    fail "$name: the log, the trace or the output holds what looks like the bridge key"
  fi
  if [ "$failures" -ne "$problems" ]; then
    sed 's/^/  log: /' "$cases/$name.log" 2>/dev/null | grep -v '^  log: ok: ' >&2 || true
    sed 's/^/  trace: /' "$cases/$name.trace" 2>/dev/null >&2 || true
    sed 's/^/  stderr: /' "$cases/$name.err" >&2
  else
    echo "ok   $name ($(grep -c '^ok: ' "$cases/$name.log") checks of the stand-in runtime, exit code 0)"
  fi
}

# scenario | what the window's trace must hold
scenarios=(
  "glue|main|window-built|page-loaded|answered update_policy|refused-navigation|refused-new-window|refused-permission|exit 0"
  "exit-with-work|page-loaded|window-hidden|window-shown|exit after work"
  "second-start|page-loaded|window-hidden|activated-again|exit after work"
)
for row in "${scenarios[@]}"; do
  IFS='|' read -r -a fields <<<"$row"
  name="${fields[0]}"
  start "$name"
  if ! asked_for_environment "$name"; then
    fail "$name: the program never asked the stand-in runtime for an environment"
  elif [ "$name" = second-start ]; then
    second_start "$name"
  fi
  code=0
  wait_exit "$pid" 300 || code=$?
  check_scenario "$name" "$code" "${fields[@]:1}"
done

[ "$failures" -eq 0 ] || { echo "$failures glue check(s) failed" >&2; exit 1; }
