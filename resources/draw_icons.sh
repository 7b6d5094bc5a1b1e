#!/usr/bin/env bash
# Draws the two raster icons of the resource tree with ImageMagick:
#   lock.png  the overlay's lock button (white padlock on transparent)
#   lumo.ico  the application and tray icon (crescent moon and shard)
# The SVG icons beside them are written by hand. Run from anywhere; the
# results are committed, so the build does not need ImageMagick.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The shackle is a rounded band: an outer shape with the inner one cut out
# (ImageMagick 6 strokes open arcs as closed figures, so no stroked arc).
convert -size 64x64 xc:none -fill '#f2f2f2' -draw "roundrectangle 13,5 51,44 19,19" \
    \( -size 64x64 xc:none -fill white -draw "roundrectangle 20,12 44,44 12,12" \) \
    -compose DstOut -composite "$tmp/shackle.png"
convert "$tmp/shackle.png" \
    -fill '#f2f2f2' -draw "roundrectangle 9,28 55,59 7,7" \
    -fill '#2a2a2a' \
    -draw "circle 32,40 32,45" \
    -draw "polygon 29,42 35,42 36,52 28,52" \
    -strip PNG32:lock.png

convert -size 256x256 xc:none \
    -fill '#1f2a30' -draw "roundrectangle 8,8 247,247 44,44" \
    -fill none -stroke '#4db6ac' -strokewidth 6 -draw "roundrectangle 11,11 244,244 41,41" \
    -stroke none -fill '#e8f4f8' -draw "circle 118,124 118,40" \
    -fill '#1f2a30' -draw "circle 152,104 152,28" \
    -fill '#4db6ac' -draw "polygon 192,124 208,164 192,204 176,164" \
    -fill '#80cbc4' -draw "polygon 192,124 208,164 192,164" \
    -fill '#ffd54f' -draw "circle 196,64 196,73" \
    "$tmp/lumo256.png"
convert "$tmp/lumo256.png" -define icon:auto-resize=256,64,48,32,16 lumo.ico
