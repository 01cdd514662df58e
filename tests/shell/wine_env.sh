# The Wine set-up of the Windows tests, sourced with $build set to the Windows build folder: the
# build's own Wine prefix, no display, Mono and Gecko not set up.

# Debian's wine64 package: the 64-bit loader is not on PATH (the `wine` launcher there wants the
# 32-bit part).
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver

export WINEPREFIX="$build/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY

fresh_wine_prefix() {
  rm -rf "$WINEPREFIX"
  "$wine" wineboot --init >/dev/null 2>&1
}

# The waits the Windows tests share.
# wait_for SECONDS CONDITION...: polls the condition every half second.
wait_for() {
  local tenths=$(($1 * 2))
  shift
  while ! "$@"; do
    [ "$tenths" -gt 0 ] || return 1
    sleep 0.5
    tenths=$((tenths - 1))
  done
}
# wait_exit PID SECONDS: the exit code of PID; 124 when it outlives SECONDS (then it is killed).
wait_exit() {
  local deadline=$((SECONDS + $2)) code=0
  while kill -0 "$1" 2>/dev/null; do
    if [ $SECONDS -ge "$deadline" ]; then
      kill "$1" 2>/dev/null || true
      wait "$1" 2>/dev/null || true
      return 124
    fi
    sleep 0.2
  done
  wait "$1" || code=$?
  return "$code"
}
