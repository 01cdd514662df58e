#!/usr/bin/env bash
# The Windows installer under Wine: tests/shell/wine_installer_test.sh build/windows
# Makes installers from the build (packaging/windows/make_installer.sh: the build's version, a
# newer one, and one that waits only a few seconds), then in a fresh Wine prefix of its own:
# a silent install (the files, the Start-menu shortcut, the uninstall entry, the installed
# program's missing-runtime text and exit code, the placeholders), an ordinary install while
# Pellix runs (refused), an update while Pellix runs (it waits, then replaces the files once
# Pellix lets go and starts the new program), an update Pellix never lets go of (fails, files
# untouched, the old program started again), an update past a name another account holds (goes
# on), an update a held file stops (every file put back, the old program started again) and the
# uninstaller (nothing of ours left; the user's links, PATH entry and data stay).
# Wine has no WebView2 runtime: every start of the program ends with its missing-runtime text,
# which PELLIX_NO_DIALOG=1 sends to standard error.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:?usage: wine_installer_test.sh BUILD_DIR}" && pwd)"
source "$here/wine_env.sh"
# A prefix of its own: what the installer writes stays out of the other Windows tests' prefix.
export WINEPREFIX="$build/installer-wineprefix"
trap '"$wineserver" -k >/dev/null 2>&1 || true' EXIT
export PELLIX_NO_DIALOG=1
section() { echo "-- $1 (at $SECONDS s)"; }

# The time make_installer.sh's strip writes into our programs, so the test can make the same.
export SOURCE_DATE_EPOCH=1
section "the installers (makensis)"
cases="$build/installer-test"
rm -rf "$cases"
mkdir -p "$cases"
bin="$build/bin"
version="$(sed -n 's/^PELLIX_VERSION:STRING=//p' "$build/CMakeCache.txt")"
tool_dir="$(sed -n 's/^PELLIX_TOOL_DIR:PATH=//p' "$build/CMakeCache.txt")"
newer=99.0.0
make_installer="$here/../../packaging/windows/make_installer.sh"
# zlib instead of the release's solid LZMA: the same installer, made in a fraction of the time.
fast=("-XSetCompressor /FINAL zlib")
installer="$("$make_installer" "$build" "$version" "$cases/first" "${fast[@]}" 2>"$cases/makensis.log")"
update="$("$make_installer" "$build" "$newer" "$cases/update" "${fast[@]}" -DWAIT_SECONDS=30 \
  2>>"$cases/makensis.log")"
# The update that gives up: 3 seconds instead of about 2 minutes.
impatient="$("$make_installer" "$build" 99.0.1 "$cases/impatient" "${fast[@]}" -DWAIT_SECONDS=3 \
  2>>"$cases/makensis.log")"

section "a fresh Wine prefix"
fresh_wine_prefix
# One wineserver for the whole test (ended by the trap): each start of a program then finds it
# and the prefix's services running instead of starting them again.
"$wineserver" -w
"$wineserver" -p
user="$(id -un)"
home="$WINEPREFIX/drive_c/users/$user"
local_data="$home/AppData/Local"
install_dir="$local_data/Programs/Pellix"
install_dir_windows="C:\\users\\$user\\AppData\\Local\\Programs\\Pellix"
shortcut="$home/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Pellix.lnk"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Pellix'
files=(pellix-desktop.exe WebView2Loader.dll pellix.exe kesto.exe "Uninstall Pellix.exe")
runtime_missing="needs the Microsoft Edge WebView2 Runtime"

failures=0
ok() { echo "ok   $1"; }
fail() {
  echo "FAIL $1" >&2
  failures=$((failures + 1))
}
# expect NAME CONDITION...: runs the condition, ok when it holds.
expect() {
  local name="$1"
  shift
  if "$@"; then ok "$name"; else fail "$name"; fi
}

# read_entry: reads the uninstall entry (one start of reg.exe); reg_value NAME: the value of
# NAME in what read_entry read, or nothing.
read_entry() { entry="$("$wine" reg query "$key" 2>/dev/null | tr -d '\r' || true)"; }
reg_value() { sed -n "s/^ *$1  *REG_[A-Z_]*  *//p" <<<"$entry"; }
key_exists() { "$wine" reg query "$key" >/dev/null 2>&1; }
# The installed files' inode numbers and sums: a replaced file is a new file (the installer
# moves each new file into place), an untouched one keeps both.
file_marks() {
  local file
  for file in "${files[@]}"; do
    if [ -e "$install_dir/$file" ]; then
      echo "$file|$(stat -c %i "$install_dir/$file")|$(md5sum <"$install_dir/$file" | cut -d' ' -f1)"
    else
      echo "$file|missing"
    fi
  done
}
# The files as the installer carries them: the build's, our own programs stripped.
expected="$cases/expected"
mkdir -p "$expected"
cp "$bin/pellix-desktop.exe" "$bin/WebView2Loader.dll" "$bin/pellix.exe" "$bin/kesto.exe" "$expected/"
x86_64-w64-mingw32-strip --strip-unneeded "$expected/pellix-desktop.exe"
[ -n "$tool_dir" ] || x86_64-w64-mingw32-strip --strip-unneeded "$expected/pellix.exe" "$expected/kesto.exe"
same_as_build() {
  local file
  for file in pellix-desktop.exe WebView2Loader.dll pellix.exe kesto.exe; do
    cmp -s "$expected/$file" "$install_dir/$file" || return 1
  done
}
no_leftovers() { [ ! -e "$install_dir/update-new" ] && [ ! -e "$install_dir/update-old" ]; }
# The program the installer started: Wine reports each module it loads (+loaddll) on the
# standard error the started program inherits, and the program's own text goes there too.
started_installed_program() {
  grep -qF "Loaded L\"${install_dir_windows//\\/\\\\}\\\\pellix-desktop.exe\"" "$1"
}

# The holder of the single-instance name, as a running Pellix (own) or another account (foreign).
hold() {
  coproc holder { exec "$wine" "$bin/pellix_hold_instance.exe" "$1"; }
  local held
  read -r held <&"${holder[0]}" || held="no answer"
  [ "$held" = held ] || { echo "the holder could not take the name ($held)" >&2; exit 1; }
}
let_go() {
  exec {holder[1]}>&-
  wait "$holder_PID" || true
}

section "silent install of $version"
code=0
"$wine" "$installer" /S >"$cases/install.out" 2>&1 || code=$?
expect "install: exit code 0 (was $code)" [ "$code" -eq 0 ]
for file in "${files[@]}"; do
  expect "install: $file in the install folder" [ -f "$install_dir/$file" ]
done
expect "install: the files are the build's" same_as_build
expect "install: no files of the install's own left beside them" no_leftovers
expect "install: the Start-menu shortcut" [ -f "$shortcut" ]
shortcut_names() {
  python3 - "$shortcut" "$1" <<'EOF'
import sys
data = open(sys.argv[1], 'rb').read()
sys.exit(0 if sys.argv[2].encode('utf-16-le') in data else 1)
EOF
}
expect "install: the shortcut starts the installed program" \
  shortcut_names "$install_dir_windows\\pellix-desktop.exe"
if shortcut_names io.pellix.desktop; then
  ok "install: the shortcut carries the AppUserModelID io.pellix.desktop"
else
  # Wine's shell link takes the property (every call succeeds) but writes no property store
  # into the .lnk; only Windows shows the ID (docs/windows.md).
  echo "note install: Wine wrote no AppUserModelID into the shortcut (only Windows keeps it)"
fi
read_entry
expect "install: DisplayName" [ "$(reg_value DisplayName)" = Pellix ]
expect "install: DisplayVersion $version" [ "$(reg_value DisplayVersion)" = "$version" ]
expect "install: Publisher" [ "$(reg_value Publisher)" = Pellix ]
expect "install: DisplayIcon" [ "$(reg_value DisplayIcon)" = "\"$install_dir_windows\\pellix-desktop.exe\",0" ]
expect "install: InstallLocation" [ "$(reg_value InstallLocation)" = "$install_dir_windows" ]
expect "install: UninstallString" \
  [ "$(reg_value UninstallString)" = "\"$install_dir_windows\\Uninstall Pellix.exe\"" ]
expect "install: QuietUninstallString" \
  [ "$(reg_value QuietUninstallString)" = "\"$install_dir_windows\\Uninstall Pellix.exe\" /S" ]
expect "install: NoModify" [ "$(reg_value NoModify)" = 0x1 ]
expect "install: NoRepair" [ "$(reg_value NoRepair)" = 0x1 ]
size="$(reg_value EstimatedSize)"
expect "install: EstimatedSize in KB ($size)" [ "$((size))" -gt 500 ]
if [ -z "$tool_dir" ]; then
  expect "install: the entry says this build carries no tools" \
    grep -q "placeholders, not the pellix and kesto tools" <<<"$(reg_value Comments)"
  for tool in pellix kesto; do
    code=0
    "$wine" "$install_dir/$tool.exe" >"$cases/$tool.out" 2>"$cases/$tool.err" </dev/null || code=$?
    expect "install: $tool.exe says this build carries no $tool tool and exits 1" \
      [ "$code" -eq 1 -a "$(grep -c "This build of Pellix carries no $tool tool" "$cases/$tool.err")" -eq 1 ]
  done
fi
code=0
"$wine" "$install_dir/pellix-desktop.exe" >"$cases/program.out" 2>"$cases/program.err" </dev/null || code=$?
expect "install: the installed program names the missing runtime and exits 3 (was $code)" \
  [ "$code" -eq 3 -a "$(grep -c "$runtime_missing" "$cases/program.err")" -eq 1 ]

section "an ordinary silent install while Pellix runs"
before="$(file_marks)"
hold own
code=0
"$wine" "$installer" /S >"$cases/install-running.out" 2>&1 || code=$?
let_go
expect "install while running: exit code 3 (was $code)" [ "$code" -eq 3 ]
expect "install while running: the files untouched" [ "$(file_marks)" = "$before" ]

section "update to $newer while Pellix runs, until it lets go"
before="$(file_marks)"
hold own
log="$cases/update.err"
start=$SECONDS
WINEDEBUG=-all,+loaddll "$wine" "$update" /S /UPDATE >"$cases/update.out" 2>"$log" &
update_pid=$!
sleep 4
expect "update: still waiting while Pellix holds its name" kill -0 "$update_pid"
expect "update: the files untouched while it waits" [ "$(file_marks)" = "$before" ]
read_entry
expect "update: the entry untouched while it waits" [ "$(reg_value DisplayVersion)" = "$version" ]
let_go
code=0
wait "$update_pid" || code=$?
expect "update: exit code 0 once Pellix let go (was $code, after $((SECONDS - start)) s)" [ "$code" -eq 0 ]
after="$(file_marks)"
for file in "${files[@]}"; do
  expect "update: $file replaced" \
    [ "$(grep -F "$file|" <<<"$after" | cut -d'|' -f2)" != "$(grep -F "$file|" <<<"$before" | cut -d'|' -f2)" ]
done
expect "update: the files are the build's" same_as_build
expect "update: no files of the install's own left beside them" no_leftovers
read_entry
expect "update: DisplayVersion $newer" [ "$(reg_value DisplayVersion)" = "$newer" ]
expect "update: the new program started from the install folder" wait_for 20 started_installed_program "$log"
expect "update: the new program named the missing runtime" wait_for 20 grep -q "$runtime_missing" "$log"

section "update while Pellix never lets go"
before="$(file_marks)"
hold own
log="$cases/update-refused.err"
code=0
WINEDEBUG=-all,+loaddll "$wine" "$impatient" /S /UPDATE >"$cases/update-refused.out" 2>"$log" || code=$?
expect "update refused: exit code 3 after its wait (was $code)" [ "$code" -eq 3 ]
expect "update refused: the files untouched" [ "$(file_marks)" = "$before" ]
read_entry
expect "update refused: DisplayVersion still $newer" [ "$(reg_value DisplayVersion)" = "$newer" ]
# A second start of the old program: it sees the running one and ends without a word.
expect "update refused: the old program started again" wait_for 20 started_installed_program "$log"
let_go

section "update while a file cannot be replaced"
# kesto.exe held open without sharing delete, as by a program still ending: the three files
# before it are replaced first, then all of them are put back.
before="$(file_marks)"
coproc file_holder { exec "$wine" "$bin/pellix_hold_file.exe" "$install_dir_windows\\kesto.exe"; }
read -r held <&"${file_holder[0]}" || held="no answer"
[ "$held" = held ] || { echo "the file holder could not open kesto.exe ($held)" >&2; exit 1; }
log="$cases/update-cannot-write.err"
code=0
WINEDEBUG=-all,+loaddll "$wine" "$update" /S /UPDATE >"$cases/update-cannot-write.out" 2>"$log" || code=$?
exec {file_holder[1]}>&-
wait "$file_holder_PID" || true
expect "update cannot write: exit code 4 (was $code)" [ "$code" -eq 4 ]
expect "update cannot write: every file put back as it was" [ "$(file_marks)" = "$before" ]
expect "update cannot write: no files of the install's own left beside them" no_leftovers
read_entry
expect "update cannot write: DisplayVersion still $newer" [ "$(reg_value DisplayVersion)" = "$newer" ]
expect "update cannot write: the old program started again" wait_for 20 started_installed_program "$log"
expect "update cannot write: the old program named the missing runtime" \
  wait_for 20 grep -q "$runtime_missing" "$log"

section "update while another account holds the name"
# Taken for Pellix, the name would keep this update waiting until it gives up with 3.
hold foreign
code=0
"$wine" "$update" /S /UPDATE >"$cases/update-foreign.out" 2>&1 || code=$?
let_go
expect "update past a foreign name: exit code 0 (was $code)" [ "$code" -eq 0 ]

section "uninstall"
# What the program made and the uninstaller leaves: the user's links and their PATH entry, the
# tool copies and the data. And the web view's data, which it takes.
links="$local_data/Pellix/bin"
mkdir -p "$links" "$local_data/pellix/bin/$version" "$home/AppData/Roaming/pellix" \
  "$local_data/Pellix/WebView2/EBWebView"
echo '@"%~dp0..\..\pellix\bin\x\pellix.exe" %*' >"$links/pellix.cmd"
echo copy >"$local_data/pellix/bin/$version/pellix.exe"
echo '{}' >"$home/AppData/Roaming/pellix/desktop.json"
echo data >"$local_data/Pellix/WebView2/EBWebView/Local State"
path_value="C:\\users\\$user\\AppData\\Local\\Pellix\\bin"
"$wine" reg add 'HKCU\Environment' /v Path /t REG_EXPAND_SZ /d "$path_value" /f >/dev/null 2>&1
gone() { [ ! -e "$install_dir" ] && ! key_exists; }
code=0
"$wine" "$install_dir/Uninstall Pellix.exe" /S >"$cases/uninstall.out" 2>&1 || code=$?
expect "uninstall: exit code 0 (was $code)" [ "$code" -eq 0 ]
# NSIS's uninstaller runs from a copy in %TEMP% and finishes a few seconds after it returns.
expect "uninstall: the install folder and the uninstall entry gone" wait_for 30 gone
expect "uninstall: the shortcut gone" [ ! -e "$shortcut" ]
expect "uninstall: the web view's data gone" [ ! -e "$local_data/Pellix/WebView2" ]
expect "uninstall: the user's links stay" [ -f "$links/pellix.cmd" ]
expect "uninstall: the tool copies stay" [ -f "$local_data/pellix/bin/$version/pellix.exe" ]
expect "uninstall: the data stays" [ -f "$home/AppData/Roaming/pellix/desktop.json" ]
path_now="$("$wine" reg query 'HKCU\Environment' /v Path 2>/dev/null | tr -d '\r' |
  sed -n 's/^ *Path  *REG_[A-Z_]*  *//p')"
expect "uninstall: the PATH entry stays" [ "$path_now" = "$path_value" ]

section "done"
[ "$failures" -eq 0 ] || { echo "$failures installer check(s) failed" >&2; exit 1; }
