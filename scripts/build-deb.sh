#!/usr/bin/env bash
# Builds dist/tolvenar_<version>_<arch>.deb from whatever the install rules install, with
# Debian's hardening flags, stripped binaries, compressed manual pages, the copyright
# (with the font's licence) and the changelog; the dependencies are computed from the
# binaries. Ends with lintian, which must report neither an error nor a warning.
# Usage: scripts/build-deb.sh   (BUILD_DIR, default build-deb, holds the build and the tree)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh deb
source_dir=$PWD
build_dir=${BUILD_DIR:-build-deb}
debian=$source_dir/packaging/debian

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
BUILD_DIR=$build_dir scripts/build.sh -DCMAKE_INSTALL_PREFIX=/usr -DTOLVENAR_TESTS=OFF \
  -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  -DCMAKE_SHARED_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)"

# Laid out as dpkg-shlibdeps expects: the package's tree beside a debian/control.
work=$source_dir/$build_dir/debian
tree=$work/tolvenar
rm -rf "$work"
mkdir -p "$work"
printf 'Source: tolvenar\n\nPackage: tolvenar\nArchitecture: any\n' >"$work/control"
DESTDIR=$tree cmake --install "$build_dir" >/dev/null
version=$("$tree/usr/bin/tolvenar" --version | sed -n 's/^tolvenar //p')
arch=$(dpkg --print-architecture)
[ -n "$version" ] || { echo "build-deb: the launcher names no version" >&2; exit 1; }
logged=$(dpkg-parsechangelog -l "$debian/changelog" -S Version)
if [ "$logged" != "$version" ]; then
  echo "build-deb: packaging/debian/changelog's last entry is $logged, the program is $version" >&2
  exit 1
fi

# The programs of this machine's architecture; a firmware image for the board is data.
machine=$(readelf -h "$build_dir/tolvenar" | sed -n 's/^ *Machine: *//p')
programs=()
while IFS= read -r -d '' f; do
  if readelf -h "$f" 2>/dev/null | grep -q "^ *Machine: *$machine\$"; then programs+=("$f"); fi
done < <(find "$tree" -type f -print0 | sort -z)
[ ${#programs[@]} -gt 0 ] || { echo "build-deb: no programs installed" >&2; exit 1; }
strip --remove-section=.comment --remove-section=.note "${programs[@]}"
# The board's firmware image needs no symbols to run in radio-board's simulator.
find "$tree" -type f -name '*.elf' -exec avr-strip {} +

doc=$tree/usr/share/doc/tolvenar
mkdir -p "$doc"
find "$tree/usr/share/man" -type f ! -name '*.gz' -exec gzip -9n {} +
gzip -9nc "$debian/changelog" >"$doc/changelog.gz"
{
  cat "$debian/copyright"
  echo
  echo "License: GPL-2 with font exception"
  # The font's licence without the GPL's full text, which Debian keeps in common-licenses.
  sed -n '/^License:/,/^==== Full text/{/^License:/d;/^==== Full text/d;p}' assets/seta.LICENSE |
    sed -e 's/[[:space:]]*$//' | awk 'NF {for (; blank > 0; blank--) print ""; print; seen = 1; next}
                                      seen {blank++}' | sed -e 's/^$/./' -e 's/^/ /'
} >"$doc/copyright"
if [ -f "$debian/lintian-overrides" ]; then
  mkdir -p "$tree/usr/share/lintian/overrides"
  cp "$debian/lintian-overrides" "$tree/usr/share/lintian/overrides/tolvenar"
fi

mkdir -p "$tree/DEBIAN"
depends=$(cd "$work/.." && dpkg-shlibdeps -O "${programs[@]/#/-e}" | sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { echo "build-deb: dpkg-shlibdeps found no dependencies" >&2; exit 1; }

find "$tree" -type d -exec chmod 0755 {} +
chmod -R go-w "$tree"
(cd "$tree" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z | xargs -0 md5sum) \
  >"$tree/DEBIAN/md5sums"
chmod 0644 "$tree/DEBIAN/md5sums"
size=$(du -sk --exclude=DEBIAN "$tree" | cut -f1)
sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$arch/" -e "s/@SIZE@/$size/" -e "s/@DEPENDS@/$depends/" \
  "$debian/control.in" >"$tree/DEBIAN/control"

mkdir -p dist
deb=dist/tolvenar_${version}_${arch}.deb
# Every file dated by the changelog's last entry, so a rebuild gives the same package.
epoch=$(dpkg-parsechangelog -l "$debian/changelog" -S Timestamp)
find "$tree" -exec touch -h -d "@$epoch" {} +
SOURCE_DATE_EPOCH=$epoch dpkg-deb --root-owner-group -Zxz --build "$tree" "$deb" >/dev/null
lintian --fail-on error,warning --info "$deb"
echo "$deb"
