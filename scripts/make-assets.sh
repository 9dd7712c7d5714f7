#!/bin/sh
# Regenerates assets/modelo2.png and assets/modelo1.png from their SVG sources.
# Only needed after editing the artwork: the PNGs are committed and the build
# uses them as they are. They are stored unfiltered, which halves their decoding at
# start-up for a few kilobytes more; each is checked to decode to the same pixels.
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
    -define png:color-type=2 -define png:bit-depth=8 "PNG24:$tmp/modelo2.png"

# Sprite sheet: every pixel the artwork touches at all becomes opaque, blended
# against #1b1c1f (the wells the sprites sit in on the faceplate); every
# untouched pixel becomes exact cyan (the key). No partial-cyan fringe remains.
rsvg-convert -w 178 -h 100 "$assets/modelo1.svg" -o "$tmp/sheet.png"
$im "$tmp/sheet.png" -alpha extract -threshold 0 "$tmp/mask.png"
$im "$tmp/sheet.png" -background '#1b1c1f' -alpha remove -alpha off \
    -fill '#01FFFF' -opaque '#00FFFF' "$tmp/flat.png"
$im -size 178x100 xc:'#00FFFF' "$tmp/flat.png" "$tmp/mask.png" -composite \
    -alpha off -strip -define png:exclude-chunk=date,time \
    -define png:color-type=2 -define png:bit-depth=8 "PNG24:$tmp/modelo1.png"

# ImageMagick filters the rows whatever it is told. Undoing the filters is most of
# libpng's work on these pictures, so the rows are stored again with no filter, at zlib's
# best level (the levels inflate within a few per cent of each other; stored uncompressed
# they would be ten times the size).
store() {  # store NAME: $tmp/NAME -> $assets/NAME, the same RGB pixels unfiltered
    $im "$tmp/$1" -depth 8 "rgb:$tmp/$1.rgb"
    # shellcheck disable=SC2046
    python3 - $($im "$tmp/$1" -format '%w %h' info:) "$tmp/$1.rgb" "$assets/$1" <<'EOF'
import struct, sys, zlib
w, h, src, dst = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
rgb = open(src, "rb").read()
rows = b"".join(b"\0" + rgb[y * w * 3:(y + 1) * w * 3] for y in range(h))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
with open(dst, "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))
EOF
    $im "$assets/$1" -depth 8 "rgb:$tmp/$1.stored.rgb"
    cmp -s "$tmp/$1.rgb" "$tmp/$1.stored.rgb" || { echo "$1: the stored picture differs" >&2; exit 1; }
}
store modelo2.png
store modelo1.png

echo "wrote $assets/modelo2.png and $assets/modelo1.png"
