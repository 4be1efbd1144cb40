#!/usr/bin/env bash
# Renders the program icon's PNG sizes from rdpbatch.svg (needs rsvg-convert, Debian librsvg2-bin).
# The PNGs are committed; run this again only after changing the SVG.
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 24 32 48 128 256; do
  rsvg-convert -w "$size" -h "$size" rdpbatch.svg -o "rdpbatch-$size.png"
done
