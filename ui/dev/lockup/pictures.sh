#!/usr/bin/env bash
# Draws the lockup's pictures (src/assets/lockup-SCHEME-Nx.png) from its drawings here, at one,
# two and three device pixels a CSS pixel, with Debian's Chromium. The page shows pictures: each
# SVG image was a document of its own in the web process, 1.5 MB for a 123 × 34 heading.
#
#   ui/dev/lockup/pictures.sh
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
assets="$here/../../src/assets"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for scheme in dark light; do
  cp "$here/$scheme.svg" "$work/"
  printf '<!doctype html><style>html,body{margin:0;background:transparent}img{display:block}</style><img src="%s.svg" width="123" height="34">' \
    "$scheme" >"$work/$scheme.html"
  for scale in 1 2 3; do
    chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --force-device-scale-factor="$scale" \
      --default-background-color=00000000 --window-size=123,34 --screenshot="$work/shot.png" \
      "file://$work/$scheme.html" >/dev/null 2>&1
    convert "$work/shot.png" -strip -define png:compression-level=9 "$assets/lockup-$scheme-${scale}x.png"
  done
done
