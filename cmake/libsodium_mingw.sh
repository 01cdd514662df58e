#!/usr/bin/env bash
# Builds libsodium for the Windows build: cmake/libsodium_mingw.sh DEST
# Fetches Debian's libsodium source package (the version below, checked against the signed
# archive by apt-get), unpacks it into DEST/src, cross-compiles it with MinGW-w64 as a static
# library without its tests and installs headers and library into DEST/install. A finished build
# leaves DEST/install/stamp holding the version; a later run with the same version only touches
# the stamp (the build's record that this step is done) and leaves the library as it is.
# Needs a deb-src entry for bookworm, dpkg-dev, autoconf, automake and libtool (script/bootstrap
# sees to all of them).
set -euo pipefail
version=1.0.18-1+deb12u1
dest="${1:?usage: libsodium_mingw.sh DEST}"
mkdir -p "$dest"
dest="$(cd "$dest" && pwd)"
stamp="$dest/install/stamp"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$version" ]; then
  touch "$stamp"
  exit 0
fi

rm -rf "$dest/src" "$dest/install"
mkdir -p "$dest/src"
cd "$dest/src"
# Run as root, apt-get warns that its sandbox user cannot write here; the download is still
# verified against the archive's signed index.
apt-get source --download-only -qq "libsodium=$version" 2>&1 | grep -v 'sandbox' || true
dsc="$(ls libsodium_*.dsc 2>/dev/null || true)"
if [ -z "$dsc" ]; then
  echo "libsodium_mingw.sh: apt-get could not fetch the source of libsodium $version" \
    "(is there a deb-src entry for bookworm? script/bootstrap adds one)" >&2
  exit 1
fi
# What the steps print goes to DEST/build.log, shown when one fails.
log="$dest/build.log"
: >"$log"
trap 'status=$?; [ $status -eq 0 ] || { tail -n 40 "$log" >&2; echo "libsodium_mingw.sh: failed, see $log" >&2; }' EXIT
# dpkg-source cannot check the .dsc's own signature without Debian's keyring; apt-get has
# already checked every file against the archive's signed index.
dpkg-source -x "$dsc" source >>"$log" 2>&1

cd source
# Debian's patches are applied by dpkg-source. The sources carry no configure script: autoreconf
# makes it, as Debian's own build does (not autogen.sh, which would download newer config.guess).
# Without -fstack-protector, whose MinGW runtime (libssp) the programs would have to link too.
# `make` builds the library alone; the tests are built by `make check`, which is never run here.
{
  autoreconf -fi
  ./configure --host=x86_64-w64-mingw32 --prefix="$dest/install" \
    --disable-shared --enable-static --enable-minimal --disable-dependency-tracking \
    --disable-ssp CC=x86_64-w64-mingw32-gcc-posix CFLAGS="-O2"
  make -j2
  make install
} >>"$log" 2>&1
echo "$version" >"$stamp"
