#!/usr/bin/env bash
# The Debian package as a user gets it: script/package builds it, then lintian (no error and no
# warning), desktop-file-validate,
# appstreamcli validate, its content list against tests/package/contents.txt, libcurl among its
# dependencies but not linked by the program, and the program from the unpacked package starting
# in a virtual display and showing its page.
#   tests/package/package_checks.sh [DEB]     (default: make one with script/package)
set -euo pipefail
cd "$(dirname "$0")/../.."

if [ -z "${PELLIX_IN_XVFB:-}" ]; then
  exec env PELLIX_IN_XVFB=1 dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi

deb="${1:-}"
if [ -z "$deb" ]; then
  PELLIX_SKIP_BOOTSTRAP=1 script/package | tee /dev/stderr >"${TMPDIR:-/tmp}/pellix-package.out"
  deb="$(tail -n 1 "${TMPDIR:-/tmp}/pellix-package.out")"
fi
work="$(mktemp -d)"
program=""
cleanup() {
  [ -z "$program" ] || kill "$program" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "package check: $*" >&2
  exit 1
}

echo "-- lintian"
lintian --fail-on error,warning --info "$deb" || fail "lintian found problems in $deb"

echo "-- the package's content list"
# mode, owner and path (with a link's target) of every entry but the root
dpkg-deb -c "$deb" | awk '$6 != "./" { path = $6; for (i = 7; i <= NF; i++) path = path " " $i; print $1, $2, substr(path, 2) }' |
  sed 's|/$||' | sort -k3 >"$work/contents"
diff -u tests/package/contents.txt "$work/contents" || fail "the content list differs (above)"
dpkg-deb -x "$deb" "$work/root"

echo "-- a product build: its updater never obeys the test settings of the environment"
kind="$(tests/package/build_kind.sh "$deb")" || fail "cannot tell what kind of build $deb is"
[ "$kind" = product ] || fail "$deb is a $kind build; a package that ships must be a product build"

echo "-- libcurl: a dependency of the package, not a library the program links"
# The program loads libcurl on its first request; linked, it would be loaded before every start.
# 7.86.0 is the oldest whose NO_PROXY keeps loopback requests off a proxy.
dpkg-deb -f "$deb" Depends | grep -qE '(^|, )libcurl4 \(>= 7\.86\.0\)(,|$)' ||
  fail "the package does not depend on libcurl4 (>= 7.86.0)"
if readelf -d "$work/root/usr/lib/pellix-desktop/pellix-desktop" | grep -q 'NEEDED.*\[libcurl'; then
  fail "pellix-desktop links libcurl"
fi

echo "-- desktop-file-validate and appstreamcli validate"
desktop-file-validate "$work/root/usr/share/applications/io.pellix.desktop.desktop" ||
  fail "the desktop entry does not validate"
appstreamcli validate --no-net --pedantic "$work/root/usr/share/metainfo/io.pellix.desktop.metainfo.xml" ||
  fail "the metainfo does not validate"

echo "-- the program from the unpacked package shows its page"
export HOME="$work/home" PELLIX_SHELL_TRACE="$work/trace"
mkdir -p "$HOME"
"$work/root/usr/lib/pellix-desktop/pellix-desktop" &
program=$!
deadline=$((SECONDS + 60))
until grep -qx "answered desktop_state" "$work/trace" 2>/dev/null; do
  kill -0 "$program" 2>/dev/null || fail "the program ended before its page answered"
  [ $SECONDS -lt $deadline ] || fail "the page did not load within 60 s"
  sleep 0.2
done
grep -qx "page-loaded" "$work/trace" || fail "no page-loaded in the trace"
# The window's class is the one the desktop entry names, so docks match it to the entry.
wm_class="$(xprop -name Pellix WM_CLASS)"
entry_class="$(sed -n 's/^StartupWMClass=//p' "$work/root/usr/share/applications/io.pellix.desktop.desktop")"
case "$wm_class" in *"\"$entry_class\""*) ;; *) fail "window class $wm_class, desktop entry $entry_class" ;; esac
# The program wrote its settings in the fresh home.
grep -q "^  \"configDirCreated\"" "$HOME/.config/pellix/desktop.json" || fail "no desktop.json written"
import -window root "$work/window.png"
deviation="$(convert "$work/window.png" -format '%[fx:standard_deviation]' info:)"
awk -v d="$deviation" 'BEGIN { exit !(d > 0.05) }' || fail "the window looks blank ($deviation)"
echo "package checks passed: $deb"
