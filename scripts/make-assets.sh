#!/bin/sh
# Regenerates assets/modelo2.png and assets/modelo1.png from their SVG sources.
# Only needed after editing the artwork: the PNGs are committed and the build
# uses them as they are.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
assets="$root/assets"

# The faceplate engraving and brand are set in DejaVu.
need=""
command -v rsvg-convert >/dev/null 2>&1 || need="$need librsvg2-bin"
[ -x /usr/bin/convert ] || need="$need imagemagick"
[ -f /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf ] || need="$need fonts-dejavu-core"
[ -f /usr/share/fonts/truetype/dejavu/DejaVuSerif-BoldItalic.ttf ] || need="$need fonts-dejavu-extra"
if [ -n "$need" ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y $need
fi

# /usr/local/bin may hold other tools called convert; use ImageMagick's.
im=/usr/bin/convert
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Background: fully opaque; nudge any exact key cyan so nothing of the plate
# turns transparent.
rsvg-convert -w 450 -h 480 "$assets/modelo2.svg" -o "$tmp/bg.png"
$im "$tmp/bg.png" -background '#1b1c1f' -alpha remove -alpha off \
    -fill '#01FFFF' -opaque '#00FFFF' \
    -strip -define png:exclude-chunk=date,time \
    -define png:color-type=2 -define png:bit-depth=8 "PNG24:$assets/modelo2.png"

# Sprite sheet: every pixel the artwork touches at all becomes opaque, blended
# against #1b1c1f (the wells the sprites sit in on the faceplate); every
# untouched pixel becomes exact cyan (the key). No partial-cyan fringe remains.
rsvg-convert -w 178 -h 100 "$assets/modelo1.svg" -o "$tmp/sheet.png"
$im "$tmp/sheet.png" -alpha extract -threshold 0 "$tmp/mask.png"
$im "$tmp/sheet.png" -background '#1b1c1f' -alpha remove -alpha off \
    -fill '#01FFFF' -opaque '#00FFFF' "$tmp/flat.png"
$im -size 178x100 xc:'#00FFFF' "$tmp/flat.png" "$tmp/mask.png" -composite \
    -alpha off -strip -define png:exclude-chunk=date,time \
    -define png:color-type=2 -define png:bit-depth=8 "PNG24:$assets/modelo1.png"

echo "wrote $assets/modelo2.png and $assets/modelo1.png"
