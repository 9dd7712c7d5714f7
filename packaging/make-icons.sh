#!/bin/sh
# Renders the application icon, icons/tolvenar.svg, to the hicolor PNG sizes we install,
# keeping its transparent background. Run after the SVG changes and commit the results,
# so building never needs the renderer (Debian librsvg2-bin).
set -eu
here=$(cd -- "$(dirname -- "$0")" && pwd)
for size in 16 22 24 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" "$here/icons/tolvenar.svg" -o "$here/icons/tolvenar-$size.png"
done
