#!/usr/bin/env bash
# Writes the example's soundtrack, music.ogg: 16 seconds of a slow rising tone with a pulse,
# made with sox so that no audio file is kept in the repository.
set -euo pipefail
out="${1:-$(dirname "$0")/music.ogg}"
sox -n -r 44100 -c 2 "$out" synth 16 sine 110-220 tremolo 2 60 fade 0.5 16 1.5 gain -9
