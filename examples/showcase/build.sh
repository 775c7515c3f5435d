#!/usr/bin/env bash
# Builds the showcase into a folder: the loose demo (script, effects, materials) beside every
# asset made here from the generators (music, scene, ramp, the imported city), then the package.
# Usage: build.sh OUT_DIR [QUELMOTH_TOOL]
# The tool defaults to the one of build/release.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$1"
tool="${2:-$here/../../build/release/src/tool/quelmoth-tool}"
mkdir -p "$out"
tool="$(cd "$(dirname "$tool")" && pwd)/$(basename "$tool")"  # it runs from the output folder
cp "$here"/script.xml "$here"/*.py "$here"/*.fx "$out/"
rm -f "$out"/make_*.py
cd "$out"
# The generators are slow enough (the music most) to keep what they made while the scripts
# that made it are unchanged (the scenes' writers borrow from the moth example's).
fresh() {
  local made="$1" source
  shift
  [ -f "$made" ] || return 1
  for source; do [ "$made" -nt "$source" ] || return 1; done
}
moth="$here/../moth/make_scene.py"
fresh music.ogg "$here/make_music.py" || python3 "$here/make_music.py" music.ogg
fresh showcase.ds2 "$here/make_scene.py" "$moth" || python3 "$here/make_scene.py" showcase.ds2
fresh ramp.png "$here/make_ramp.sh" || "$here/make_ramp.sh" ramp.png
if ! fresh city.ds2 "$here/make_city.py" "$moth" "$tool"; then
  python3 "$here/make_city.py" city.gltf
  "$tool" scene-import city.gltf city.ds2 --fps 10
fi
"$tool" pack script.xml showcase.dat >/dev/null
