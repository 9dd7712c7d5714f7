#!/bin/sh
# Draws the panel from assets/ with the program's own drawing code (panel-preview,
# built into build/ or BUILD_DIR) and sample readouts, so artwork edits can be judged
# without a radio.
# Usage: scripts/preview-assets.sh [OUT.png] [LIGHTS 0|1] [PRESSED BUTTON ROW]
# (OUT.png defaults to preview.png in the build folder.)
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$root" && mkdir -p "${BUILD_DIR:-build}" && cd "${BUILD_DIR:-build}" && pwd)
out=${1:-$build/preview.png}
lit=${2:-0}
pressed=${3:--1}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" --target panel-preview >/dev/null
(cd "$root/assets" && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
  "$build/panel/panel-preview" "$tmp/out.bmp" "$lit" "$pressed")
/usr/bin/convert "$tmp/out.bmp" "$out"
echo "wrote $out"
