#!/usr/bin/env bash
# Writes ramp.png, the colour ramp of the particle field: 256 x 1 pixels from deep blue through
# violet and hot pink to gold and back to blue (so it wraps without a seam), drawn with
# ImageMagick so that no picture is kept in the repository. Usage: make_ramp.sh [OUT]
set -euo pipefail
out="${1:-$(dirname "$0")/ramp.png}"
convert -size 64x1 gradient:'#1030a0'-'#8020c0' \
        -size 64x1 gradient:'#8020c0'-'#ff3080' \
        -size 64x1 gradient:'#ff3080'-'#ffc040' \
        -size 64x1 gradient:'#ffc040'-'#1030a0' \
        +append +repage -depth 8 "PNG24:$out"
