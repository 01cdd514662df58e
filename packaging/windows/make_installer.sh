#!/usr/bin/env bash
# Makes the Windows installer from a Windows build with Debian's makensis:
#   packaging/windows/make_installer.sh BUILD_DIR VERSION OUT_DIR [MAKENSIS_OPTION...]
# -> OUT_DIR/Pellix_VERSION_x64-setup.exe, whose path is the one line printed on stdout.
# The files come from BUILD_DIR/bin: pellix-desktop.exe and WebView2Loader.dll, and pellix.exe and
# kesto.exe, the real tools when the build's PELLIX_TOOL_DIR named them, else the placeholders
# (and then the installer's name and description say this build carries no tools). The programs
# we build go in stripped. Further options go to makensis (the Wine test shortens the update's
# wait with -DWAIT_SECONDS=..., and compresses with zlib for speed).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source_dir="$(cd "$here/../.." && pwd)"
build="$(cd "${1:?usage: make_installer.sh BUILD_DIR VERSION OUT_DIR}" && pwd)"
version="${2:?usage: make_installer.sh BUILD_DIR VERSION OUT_DIR}"
out="${3:?usage: make_installer.sh BUILD_DIR VERSION OUT_DIR}"
shift 3

if ! [[ "$version" =~ ^([0-9]+)\.([0-9]+)\.([0-9]+)(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$ ]]; then
  echo "make_installer.sh: $version is not a version such as 2.1.6" >&2
  exit 2
fi
version_numeric="${BASH_REMATCH[1]}.${BASH_REMATCH[2]}.${BASH_REMATCH[3]}.0"
command -v makensis >/dev/null || { echo "make_installer.sh: makensis is missing (Debian's nsis; script/bootstrap installs it)" >&2; exit 1; }
for file in pellix-desktop.exe WebView2Loader.dll pellix.exe kesto.exe; do
  [ -f "$build/bin/$file" ] || { echo "make_installer.sh: $build/bin holds no $file" >&2; exit 1; }
done
app_id="$(sed -n 's/^set(PELLIX_APP_ID "\([^"]*\)".*/\1/p' "$source_dir/CMakeLists.txt")"
[ -n "$app_id" ] || { echo "make_installer.sh: no PELLIX_APP_ID in CMakeLists.txt" >&2; exit 1; }

# The files as installed: the programs we build stripped of their symbols (a third of the size);
# WebView2Loader.dll and real tools as they came, since their publishers may have signed them.
tool_dir="$(sed -n 's/^PELLIX_TOOL_DIR:PATH=//p' "$build/CMakeCache.txt" 2>/dev/null || true)"
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
cp "$build/bin/pellix-desktop.exe" "$build/bin/WebView2Loader.dll" "$build/bin/pellix.exe" \
  "$build/bin/kesto.exe" "$stage/"
ours=(pellix-desktop.exe)
[ -n "$tool_dir" ] || ours+=(pellix.exe kesto.exe)
# strip writes the time into a program's header unless SOURCE_DATE_EPOCH names one: the last
# commit's, so the same build gives the same files.
SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null || echo 0)}"
export SOURCE_DATE_EPOCH
for file in "${ours[@]}"; do x86_64-w64-mingw32-strip --strip-unneeded "$stage/$file"; done

options=(-NOCD -V2 -INPUTCHARSET UTF8 "-DVERSION=$version" "-DVERSION_NUMERIC=$version_numeric"
  "-DBIN=$stage" "-DAPP_ID=$app_id")
[ -n "$tool_dir" ] || options+=(-DNO_TOOLS)
[ ! -f "$build/generated/pellix.ico" ] || options+=("-DICON=$build/generated/pellix.ico")

mkdir -p "$out"
installer="$(cd "$out" && pwd)/Pellix_${version}_x64-setup.exe"
makensis "${options[@]}" "-DOUTFILE=$installer" "$@" "$here/installer.nsi" >&2
echo "$installer"
