#!/usr/bin/env bash
# Signs the stand-in Windows installer the way script/release signs a release, for the Windows
# update tests, which run under Wine where there is no minisign. Its bytes change with every
# build, so the signatures are made at build time, by two key pairs made for this run alone and
# deleted at once (never a release key):
#   sign_installer_stand_in.sh EXE
# writes beside EXE: EXE.pub (the first key's minisign.pub as base64 on one line, as
# PELLIX_UPDATE_PUBKEY holds it), EXE.minisig (that key, naming pellix-desktop_2.2.0_windows-x86_64),
# EXE.other-key.minisig (the second key, same name) and EXE.other-version.minisig (the first key,
# naming 2.1.0).
set -euo pipefail
exe="${1:?usage: sign_installer_stand_in.sh EXE}"
keys="$(mktemp -d)"
trap 'rm -rf "$keys"' EXIT
for name in release other; do
  minisign -G -W -p "$keys/$name.pub" -s "$keys/$name.key" >/dev/null
done
sign() { # KEY SIGNATURE-FILE VERSION
  minisign -S -H -s "$keys/$1.key" -m "$exe" -x "$2" \
    -t "timestamp:1764579600	file:pellix-desktop_$3_windows-x86_64" >/dev/null
}
sign release "$exe.minisig" 2.2.0
sign other "$exe.other-key.minisig" 2.2.0
sign release "$exe.other-version.minisig" 2.1.0
minisign -V -H -q -p "$keys/release.pub" -m "$exe" -x "$exe.minisig" >/dev/null
base64 -w0 "$keys/release.pub" >"$exe.pub"
