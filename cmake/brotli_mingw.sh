#!/usr/bin/env bash
# Builds Brotli's decoder for the Windows build: cmake/brotli_mingw.sh DEST
# The page is embedded Brotli-compressed, as on Linux, so the Windows program needs the decoder
# alone. Fetches Debian's brotli source package (the version below, checked against the signed
# archive by apt-get), unpacks it into DEST/src and compiles the decoder and the common tables
# with MinGW-w64 into DEST/install/lib/libbrotlidec.a, the headers into DEST/install/include.
# A finished build leaves DEST/install/stamp holding the version; a later run with the same
# version only touches the stamp.
# Needs a deb-src entry for bookworm and dpkg-dev (script/bootstrap sees to both).
set -euo pipefail
version=1.0.9-2
dest="${1:?usage: brotli_mingw.sh DEST}"
mkdir -p "$dest"
dest="$(cd "$dest" && pwd)"
stamp="$dest/install/stamp"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$version" ]; then
  touch "$stamp"
  exit 0
fi

rm -rf "$dest/src" "$dest/install"
mkdir -p "$dest/src" "$dest/install/lib" "$dest/install/include"
cd "$dest/src"
# "brotli/bookworm": the security suite lists a newer version whose files are not on the mirror.
apt-get source --download-only -qq "brotli/bookworm" 2>&1 | grep -v 'sandbox' || true
dsc="$(ls "brotli_${version}.dsc" 2>/dev/null || true)"
if [ -z "$dsc" ]; then
  echo "brotli_mingw.sh: apt-get could not fetch the source of brotli $version" \
    "(is there a deb-src entry for bookworm? script/bootstrap adds one)" >&2
  exit 1
fi
# dpkg-source cannot check the .dsc's own signature without Debian's keyring; apt-get has
# already checked every file against the archive's signed index.
dpkg-source -x "$dsc" source >/dev/null 2>&1

cd source/c
objects=()
for file in common/*.c dec/*.c; do
  object="$dest/src/$(basename "${file%.c}").o"
  x86_64-w64-mingw32-gcc-posix -O2 -Iinclude -c "$file" -o "$object"
  objects+=("$object")
done
x86_64-w64-mingw32-ar rcs "$dest/install/lib/libbrotlidec.a" "${objects[@]}"
cp -r include/brotli "$dest/install/include/"
echo "$version" >"$stamp"
