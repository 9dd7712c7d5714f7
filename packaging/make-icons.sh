#!/bin/sh
# Cuts the application icon from the panel artwork: the tuning display with its frame,
# scaled to the hicolor sizes we install. Run after the background picture changes and
# commit the results, so building never needs ImageMagick (Debian imagemagick).
set -eu
here=$(cd -- "$(dirname -- "$0")" && pwd)
artwork=$here/../assets/modelo2.png
for size in 48 64; do
  /usr/bin/convert "$artwork" -crop 196x196+20+58 +repage -filter Lanczos -resize "${size}x${size}" \
    -strip -define png:exclude-chunks=date,time "$here/icons/tolvenar-$size.png"
done
