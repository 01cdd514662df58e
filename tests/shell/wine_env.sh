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
