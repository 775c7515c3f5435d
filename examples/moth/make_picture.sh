#!/usr/bin/env bash
# Writes the example's moth picture, moth.png: two pairs of soft wings around a body on a
# transparent ground, drawn with ImageMagick so that no picture is kept in the repository.
set -euo pipefail
out="${1:-$(dirname "$0")/moth.png}"
convert -size 256x256 xc:none \
  -fill '#f3d9a0c0' -draw 'ellipse 80 96 70 52 0 360' -draw 'ellipse 176 96 70 52 0 360' \
  -fill '#d8a868c0' -draw 'ellipse 92 170 46 40 0 360' -draw 'ellipse 164 170 46 40 0 360' \
  -fill '#fff4d8' -draw 'ellipse 128 130 12 64 0 360' \
  -fill '#5a3a20' -draw 'circle 80 96 80 110' -draw 'circle 176 96 176 110' \
  -blur 0x2 -depth 8 "PNG32:$out"
