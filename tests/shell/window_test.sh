#!/usr/bin/env bash
# The real program in a virtual X display with its own D-Bus session: it starts, the page
# completes a desktop_state round trip through the bridge, a second launch shows the running
# window instead of starting again, and closing the window ends the program with code 0 at once,
# or, while work is in flight, hides it and ends the program when the work ends. The tray menu
# is driven over D-Bus as a panel drives it; the page has no browser menu; a page whose web
# process dies is loaded again, and one that keeps dying is replaced by a sentence. With a tray of
# the test's own: a tray that cannot be built fails the start, a tray click that arrives with
# the close finds no window, and the program ends during work without tearing anything down
# (tests/shell/exit_test.sh).
#   tests/shell/window_test.sh [BIN_DIR]      (default build/bin)
set -euo pipefail
cd "$(dirname "$0")/../.."
bin="$(cd "${1:-build/bin}" && pwd)"
source tests/shell/tray_menu.sh

if [ -z "${PELLIX_IN_XVFB:-}" ]; then
  exec env PELLIX_IN_XVFB=1 dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi

work="$(mktemp -d)"
pids=()
# Every process of the test's home (tools and collectors the programs started included).
home_processes() {
  local p
  for p in /proc/[0-9]*; do
    grep -qxzF "HOME=$work/home" "$p/environ" 2>/dev/null && echo "${p#/proc/}"
  done
  return 0
}
cleanup() {
  for p in "${pids[@]}" $(home_processes); do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "window test: $*" >&2
  [ -f "$work/trace" ] && sed 's/^/  trace: /' "$work/trace" >&2
  exit 1
}

# wait_for LINE SECONDS: until the trace holds LINE.
wait_for() {
  local deadline=$((SECONDS + $2))
  until grep -qx "$1" "$work/trace" 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || fail "no \"$1\" within $2 s"
    sleep 0.1
  done
}

# wait_for_count LINE N SECONDS: until the trace holds LINE N times.
wait_for_count() {
  local deadline=$((SECONDS + $3))
  until [ "$(grep -cx "$1" "$work/trace" 2>/dev/null)" -ge "$2" ]; do
    [ $SECONDS -lt $deadline ] || fail "no \"$1\" $2 times within $3 s"
    sleep 0.1
  done
}

# web_process_of PID: the web process showing the page of program PID.
web_process_of() {
  local p
  for p in $(home_processes); do
    case "$(cat "/proc/$p/comm" 2>/dev/null)" in WebKitWebProces*) echo "$p" ;; esac
  done
}

# wait_exit PID SECONDS: the exit code of PID, or a failure when it outlives SECONDS.
wait_exit() {
  local deadline=$((SECONDS + $2))
  while kill -0 "$1" 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || fail "process $1 still running after $2 s"
    sleep 0.1
  done
  wait "$1"
}

export HOME="$work/home" PELLIX_SHELL_TRACE="$work/trace"
mkdir -p "$HOME"

echo "-- starts, loads the page and answers desktop_state through the bridge"
"$bin/pellix-desktop" &
pids+=($!)
first=$!
wait_for "page-loaded" 60
wait_for "answered desktop_state" 60
grep -q '"configDirCreated": true' "$HOME/.config/pellix/desktop.json" ||
  fail "desktop.json does not record that ~/.config was missing"

sleep 1
mkdir -p build/screenshots
import -window root build/screenshots/window.png
deviation="$(convert build/screenshots/window.png -format '%[fx:standard_deviation]' info:)"
awk -v d="$deviation" 'BEGIN { exit !(d > 0.05) }' || fail "the screenshot looks blank ($deviation)"

echo "-- a second launch shows the running window"
timeout 20 "$bin/pellix-desktop" || fail "the second launch failed"
wait_for "activated-again" 10
kill -0 "$first" || fail "the first program is gone"

echo "-- closing the window with nothing in flight ends the program with code 0"
"$bin/pellix_x11_close" Pellix || fail "no window titled Pellix"
set +e
wait_exit "$first" 20
code=$?
set -e
[ "$code" -eq 0 ] || fail "exit code $code after closing the window"
grep -qx "window-closed" "$work/trace" || fail "the close was not let go"

echo "-- closing while launch maintenance moves the hooks hides the window until the work ends"
rm -f "$work/trace"
record="$HOME/.config/pellix/kesto/agents/h1"
mkdir -p "$record"
older="$HOME/.local/share/pellix/bin/2.1.4/pellix"
printf '{"host_enrollment_id":"h1","hook_command":"%s hook","wrapper_version":"2.1.4"}' \
  "$older" >"$record/host.json"
PELLIX_SIM_DELAY="agent enroll=8000" "$bin/pellix-desktop" &
pids+=($!)
second=$!
wait_for "page-loaded" 60
"$bin/pellix_x11_close" Pellix || fail "no window titled Pellix"
wait_for "window-hidden" 10
sleep 1
kill -0 "$second" || fail "the program ended while the move was still running"
set +e
wait_exit "$second" 60
code=$?
set -e
[ "$code" -eq 0 ] || fail "exit code $code after the held close"

echo "-- the tray menu: its two items; Quit Pellix with nothing in flight ends the program"
rm -f "$work/trace"
"$bin/pellix-desktop" &
pids+=($!)
third=$!
wait_for "page-loaded" 60
items="$(tray_items | cut -f2 | paste -sd '|')"
[ "$items" = "Open Pellix|Quit Pellix" ] || fail "the tray menu reads \"$items\""
tray_click "Quit Pellix" || fail "no Quit Pellix"
set +e
wait_exit "$third" 20
code=$?
set -e
[ "$code" -eq 0 ] || fail "exit code $code after Quit Pellix"

echo "-- Quit Pellix during work hides the window; Open Pellix cancels the exit; a second quit ends at once"
rm -f "$work/trace"
mkdir -p "$record"
printf '{"host_enrollment_id":"h1","hook_command":"%s hook","wrapper_version":"2.1.4"}' \
  "$older" >"$record/host.json"
PELLIX_SIM_DELAY="agent enroll=60000" "$bin/pellix-desktop" &
pids+=($!)
fourth=$!
wait_for "page-loaded" 60
tray_click "Quit Pellix" || fail "no Quit Pellix"
wait_for "window-hidden" 10
tray_click "Open Pellix" || fail "no Open Pellix"
wait_for "window-shown" 10
# Nothing is pending any more, so this quit is held back again instead of ending the program.
tray_click "Quit Pellix" || fail "no Quit Pellix"
wait_for_count "window-hidden" 2 10
! grep -q "^exit" "$work/trace" || fail "the quit after Open Pellix ended the program"
tray_click "Quit Pellix" || fail "no Quit Pellix"
set +e
wait_exit "$fourth" 20
code=$?
set -e
[ "$code" -eq 0 ] || fail "exit code $code after the second quit"
[ -n "$(home_processes)" ] || fail "the work had ended; the second quit proved nothing"
for p in $(home_processes); do kill "$p" 2>/dev/null || true; done
rm -rf "$record"

echo "-- the page has no browser menu; its web process dying reloads it, dying again and again gives it up"
rm -f "$work/trace"
"$bin/pellix-desktop" &
pids+=($!)
fifth=$!
wait_for "page-loaded" 60
"$bin/pellix_x11_click" Pellix 3 || fail "no window titled Pellix"
wait_for "context-menu none" 10
for crash in 1 2; do
  web="$(web_process_of "$fifth")"
  [ -n "$web" ] || fail "no web process"
  kill -KILL $web
  wait_for_count "page-crashed" "$crash" 10
  wait_for_count "page-loaded" $((crash + 1)) 60
done
kill -KILL $(web_process_of "$fifth")
wait_for "page-given-up" 10
sleep 1
import -window root build/screenshots/window-given-up.png
"$bin/pellix_x11_close" Pellix || fail "no window titled Pellix"
set +e
wait_exit "$fifth" 20
code=$?
set -e
[ "$code" -eq 0 ] || fail "exit code $code after closing the given-up window"

echo "-- a tray that cannot be built fails the start"
rm -f "$work/trace"
set +e
PELLIX_TEST_TRAY=refuse timeout 60 "$bin/pellix_desktop_tray_stand_in" 2>"$work/stderr"
code=$?
set -e
[ "$code" -ne 0 ] && [ "$code" -ne 124 ] || fail "exit code $code after the tray failed"
grep -qx "error while building the Pellix desktop app: the desktop refused the tray icon" \
  "$work/stderr" || fail "stderr: $(cat "$work/stderr")"

echo "-- a tray click in the same turn as the close finds no window"
rm -f "$work/trace"
PELLIX_TEST_TRAY=open-on-close G_DEBUG=fatal-criticals "$bin/pellix_desktop_tray_stand_in" &
pids+=($!)
sixth=$!
wait_for "page-loaded" 60
kill -USR1 "$sixth"
"$bin/pellix_x11_close" Pellix || fail "no window titled Pellix"
set +e
wait_exit "$sixth" 20
code=$?
set -e
[ "$code" -eq 0 ] || fail "exit code $code after the close"
[ "$(sed -n '/^window-closed$/,$p' "$work/trace" | grep -c '^window-shown$')" -eq 0 ] ||
  fail "the tray click showed a window that was closed"

# The end of the program while work runs has a script of its own, also run in the ASan build.
tests/shell/exit_test.sh "$bin"

echo "window test: passed"
