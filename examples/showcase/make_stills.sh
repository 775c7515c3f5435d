#!/usr/bin/env bash
# Renders the three stills of the showcase that the README shows, into docs/: the ocean, the
# particle flows and the grown tubes, each one frame of an offline render (so each is the same
# on every run), with the frames before it run unseen as they would play.
# Usage: make_stills.sh [BUILD_DIR]   (default build/release, with the programs built)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build/release}" && pwd)"
out="$build/examples/showcase"
"$root/examples/showcase/build.sh" "$out" "$build/src/tool/quelmoth-tool" 2>/dev/null
cd "$out"
for still in ocean:10 flows:25 growth:40; do
  name="${still%%:*}" at="${still##*:}"
  rm -rf "still-$name"
  "$build/src/app/quelmoth-player" --render "still-$name" --size 480x270 --fps 10 \
    --from "$at" --to "$at.05" showcase.dat >/dev/null
  cp "still-$name/frame000000.png" "$root/docs/showcase-$name.png"
done
