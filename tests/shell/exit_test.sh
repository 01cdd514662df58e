#!/usr/bin/env bash
# The program ends while work still runs (a second "Quit Pellix" during launch maintenance) and
# nothing of it is torn down under that work: no exit handler or static destructor runs. The
# window's tray is the test's own (pellix_desktop_tray_stand_in), whose exit handler says when it
# runs and then takes long enough for the work to end meanwhile, so in an AddressSanitizer build
# any use of something already destroyed is reported.
#   tests/shell/exit_test.sh [BIN_DIR]      (default build/bin; build/asan/bin for the ASan build)
set -euo pipefail
cd "$(dirname "$0")/../.."
bin="$(cd "${1:-build/bin}" && pwd)"

if [ -z "${PELLIX_IN_XVFB:-}" ]; then
  exec env PELLIX_IN_XVFB=1 dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi

work="$(mktemp -d)"
program=""
home_processes() {
  local p
  for p in /proc/[0-9]*; do
    grep -qxzF "HOME=$work/home" "$p/environ" 2>/dev/null && echo "${p#/proc/}"
  done
  return 0
}
cleanup() {
  for p in $program $(home_processes); do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "exit test: $*" >&2
  [ -f "$work/stderr" ] && sed 's/^/  stderr: /' "$work/stderr" >&2
  exit 1
}

wait_for() {
  local deadline=$((SECONDS + $2))
  until grep -qx "$1" "$work/trace" 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || fail "no \"$1\" within $2 s"
    sleep 0.1
  done
}

export HOME="$work/home" PELLIX_SHELL_TRACE="$work/trace"
mkdir -p "$HOME"
# An older version's hooks, so launch maintenance has a move to make, slowly.
record="$HOME/.config/pellix/kesto/agents/h1"
mkdir -p "$record"
printf '{"host_enrollment_id":"h1","hook_command":"%s hook","wrapper_version":"2.1.4"}' \
  "$HOME/.local/share/pellix/bin/2.1.4/pellix" >"$record/host.json"

echo "-- a second quit during work ends the program without tearing anything down"
ASAN_OPTIONS="detect_leaks=0:${ASAN_OPTIONS:-}" PELLIX_TEST_TRAY=linger-at-exit \
  PELLIX_TEST_LINGER_MS=30000 PELLIX_SIM_DELAY="agent enroll=10000" \
  "$bin/pellix_desktop_tray_stand_in" 2>"$work/stderr" &
program=$!
wait_for "page-loaded" 60
kill -USR2 "$program"
wait_for "window-hidden" 10
kill -USR2 "$program"
deadline=$((SECONDS + 60))
while kill -0 "$program" 2>/dev/null; do
  [ $SECONDS -lt $deadline ] || fail "the program still runs 60 s after the second quit"
  sleep 0.1
done
set +e
wait "$program"
code=$?
set -e
[ "$code" -eq 0 ] || fail "exit code $code"
! grep -q "AddressSanitizer" "$work/stderr" || fail "AddressSanitizer reported an error"
! grep -q "exit handlers run" "$work/stderr" || fail "exit handlers ran while work was in flight"

echo "exit test: passed"
