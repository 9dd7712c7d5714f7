#!/bin/sh
# Renders the application icon, icons/tolvenar.svg, to the hicolor PNG sizes we install,
# keeping its transparent background. Run after the SVG changes and commit the results,
# so building never needs the renderer (Debian librsvg2-bin) or ImageMagick.
set -eu
here=$(cd -- "$(dirname -- "$0")" && pwd)
for size in 16 22 24 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" "$here/icons/tolvenar.svg" -o "$here/icons/tolvenar-$size.png"
done
# The Windows program's icon, for its resource: the sizes Explorer and the title bar use.
/usr/bin/convert "$here/icons/tolvenar-16.png" "$here/icons/tolvenar-24.png" "$here/icons/tolvenar-32.png" \
  "$here/icons/tolvenar-48.png" "$here/icons/tolvenar-64.png" "$here/icons/tolvenar-256.png" \
  "$here/windows/tolvenar.ico"
