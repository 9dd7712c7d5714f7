#!/usr/bin/env bash
# Cross-builds the Windows program on Debian with mingw-w64 and packs it: build-win/ gets
# tolvenar.exe, its starter tolvenar-start.exe, SDL.dll, the three assets and the board's
# firmware (build-win/firmware/firmware.hex); dist/ gets, each named with the version,
# the portable zip tolvenar-VERSION-win64.zip, the libraries' sources
# tolvenar-VERSION-win64-sources.zip and the NSIS installer tolvenar-VERSION-setup.exe. SDL 1.2, libpng and freetype are built from Debian's source packages once
# and kept in build-win/deps (delete that folder to build them again). The sources are
# Debian 12's on every release (Debian 13 has no classic SDL 1.2), fetched from the same
# archive as this machine's own packages, so every machine ships the same SDL 1.2.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/setup.sh windows
. scripts/apt-sources.sh

win=$root/${WIN_BUILD_DIR:-build-win}
deps=$win/deps
host=x86_64-w64-mingw32
jobs=${JOBS:-$(nproc)}
# Pinned, so every machine builds the same package.
source_release=$classic_sdl_release
sdl_version=$classic_sdl_version
png_version=1.6.39-2+deb12u5
freetype_version=2.12.1+dfsg-5+deb12u4
image_dev_version=1.2.12-13+b2
ttf_dev_version=2.0.11-6
stamp="$source_release sdl $sdl_version png $png_version freetype $freetype_version image $image_dev_version ttf $ttf_dev_version"

# The pinned release from each Debian archive this machine uses, in a private apt state:
# the machine's own sources stay untouched.
fetch_sources() {
  local a=$win/apt
  mkdir -p "$a"
  release_entries "$source_release" deb deb-src >"$a/sources.list"
  if [ ! -s "$a/sources.list" ]; then
    echo "No Debian archive in this machine's apt sources (/etc/apt/sources.list, sources.list.d/*.list or *.sources) to take $source_release's sources from" >&2
    exit 1
  fi
  echo "Sources of $source_release from:"
  cat "$a/sources.list"
  # shellcheck disable=SC2046
  apt-get $(private_apt "$a") update -q
  mkdir -p "$win/src"
  # shellcheck disable=SC2046
  (cd "$win/src" &&
   apt-get $(private_apt "$a") source -q --download-only \
     libsdl1.2="$sdl_version" libpng1.6="$png_version" freetype="$freetype_version" &&
   apt-get $(private_apt "$a") download -q \
     libsdl-image1.2-dev="$image_dev_version" libsdl-ttf2.0-dev="$ttf_dev_version")
}

unpack() {  # unpack PACKAGE VERSION: the source tree with Debian's patches applied
  local dsc
  dsc=$(ls "$win/src/$1_${2#*:}.dsc")
  rm -rf "$win/src/$1"
  dpkg-source -x "$dsc" "$win/src/$1" >/dev/null
}

build_deps() {
  rm -rf "$deps" "$win/src"
  fetch_sources
  mkdir -p "$deps"
  export PKG_CONFIG_LIBDIR=$deps/lib/pkgconfig:/usr/$host/lib/pkgconfig

  unpack libpng1.6 "$png_version"
  (cd "$win/src/libpng1.6" &&
   ./configure -q --host=$host --prefix="$deps" --disable-shared --enable-static \
     CPPFLAGS="-I/usr/$host/include" LDFLAGS="-L/usr/$host/lib" &&
   make -j"$jobs" >/dev/null && make install >/dev/null)

  unpack freetype "$freetype_version"
  (cd "$win/src/freetype" &&
   ./configure -q --host=$host --prefix="$deps" --disable-shared --enable-static \
     --with-zlib=yes --with-png=no --with-harfbuzz=no --with-bzip2=no --with-brotli=no &&
   make -j"$jobs" >/dev/null && make install >/dev/null)

  unpack libsdl1.2 "$sdl_version"
  # Debian drops the Windows entry wrapper from sdl.pc (-lmingw32 -lSDLmain -mwindows);
  # the program needs it, so that one patch is taken back out.
  (cd "$win/src/libsdl1.2" &&
   patch -R -p1 -s <debian/patches/dont_propagate_lpthread.diff &&
   ./configure -q --host=$host --prefix="$deps" --enable-shared --disable-static \
     --disable-stdio-redirect --disable-nasm &&
   make -j"$jobs" >/dev/null && make install >/dev/null)

  # The add-on libraries' own headers, for the small implementation in sdlmini/.
  for deb in "$win"/src/libsdl-image1.2-dev_*.deb "$win"/src/libsdl-ttf2.0-dev_*.deb; do
    dpkg-deb -x "$deb" "$win/src/dev"
  done
  cp "$win/src/dev/usr/include/SDL/SDL_image.h" "$win/src/dev/usr/include/SDL/SDL_ttf.h" \
     "$deps/include/SDL/"
  licences
  echo "$stamp" >"$deps/.stamp"
}

licences() {  # the licence of everything the package carries
  local l=$deps/licences
  mkdir -p "$l"
  cp "$win/src/libsdl1.2/COPYING" "$l/SDL.txt"
  cp "$win/src/libpng1.6/LICENSE" "$l/libpng.txt"
  cp "$win/src/freetype/docs/FTL.TXT" "$l/freetype.txt"
  cp /usr/share/doc/libz-mingw-w64-dev/copyright "$l/zlib.txt"
  cp "$win/src/dev/usr/share/doc/libsdl-image1.2-dev/copyright" "$l/SDL_image-headers.txt"
  cp "$win/src/dev/usr/share/doc/libsdl-ttf2.0-dev/copyright" "$l/SDL_ttf-headers.txt"
  # The mingw-w64 runtime and winpthreads, linked into tolvenar.exe.
  cp /usr/share/doc/mingw-w64-common/copyright "$l/mingw-w64-winpthreads.txt"
  # The exact sources of what the package carries, shipped beside it.
  mkdir -p "$deps/sources"
  cp "$win"/src/*.dsc "$win"/src/*.tar.* "$win"/src/*.deb "$deps/sources/"
}

if [ "$(cat "$deps/.stamp" 2>/dev/null)" != "$stamp" ] || [ ! -d "$deps/sources" ]; then
  log=$win/deps.log
  echo "Building SDL, libpng and freetype for Windows (once; log in $log)..."
  mkdir -p "$win"
  # In a subshell of its own, so that its failure comes back here, outside the redirection.
  set +e
  (set -e; build_deps) >"$log" 2>&1
  status=$?
  set -e
  if [ $status -ne 0 ]; then
    echo "Library build failed; the end of $log:" >&2
    tail -n 40 "$log" >&2
    exit $status
  fi
fi
[ "${1:-}" = deps ] && exit 0

cmake -S . -B "$win" -DCMAKE_TOOLCHAIN_FILE="$root/packaging/windows/mingw-w64.cmake" \
  -DTOLVENAR_WIN_DEPS="$deps" -DCMAKE_BUILD_TYPE=Release "${@}" >/dev/null
cmake --build "$win" -j"$jobs"
cp "$deps/bin/SDL.dll" "$win/"
x86_64-w64-mingw32-strip "$win/tolvenar.exe" "$win/tolvenar-start.exe" "$win/tolvenar-ctl.exe" "$win/SDL.dll"
for asset in modelo1.png modelo2.png seta.ttf; do cp "assets/$asset" "$win/"; done
# The board's firmware, for the maker who flashes it from Windows.
cmake -S firmware -B "$win/firmware" -DCMAKE_TOOLCHAIN_FILE="$root/firmware/avr.cmake" >/dev/null
cmake --build "$win/firmware" -j"$jobs"

# What the zip and the installer carry, one file a line.
package_files=(
  "$win/tolvenar-start.exe"
  "$win/tolvenar.exe"
  "$win/tolvenar-ctl.exe"
  "$win/SDL.dll"
  "$win/modelo1.png"
  "$win/modelo2.png"
  "$win/seta.ttf"
  "$win/firmware/firmware.hex"
)
version=$(sed -nE 's/^project\(tolvenar VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
stage=$win/package/tolvenar
rm -rf "$win/package"
mkdir -p "$stage/licences" dist
cp "${package_files[@]}" "$stage/"
cp "$deps"/licences/*.txt "$stage/licences/"
cp assets/seta.LICENSE "$stage/licences/seta-font.txt"
# Windows text files: CR LF.
sed -e "s/@VERSION@/$version/" -e 's/$/\r/' packaging/windows/README.txt >"$stage/README.txt"
sed -e 's/$/\r/' LICENSE >"$stage/LICENSE.txt"
# The installer's lists of the files it puts in its folder and takes away again.
(cd "$stage" && find . -maxdepth 1 -type f -printf '%f\n' | LC_ALL=C sort) >"$win/package/top-files"
# shellcheck disable=SC2016  # NSIS's own variables
sed 's/.*/  File "${STAGE}\\&"/' "$win/package/top-files" >"$win/package/install-files.nsh"
# shellcheck disable=SC2016
sed 's/.*/  Delete "$INSTDIR\\&"/' "$win/package/top-files" >"$win/package/uninstall-files.nsh"
zip_file=dist/tolvenar-$version-win64.zip
rm -f "$zip_file"
(cd "$win/package" && zip -qr -X "$root/$zip_file" tolvenar)
# The libraries' sources as Debian ships them, and how they were built.
sources=$win/package/tolvenar-$version-win64-sources
mkdir -p "$sources/scripts" "$sources/packaging/windows"
cp "$deps"/sources/* "$sources/"
cp scripts/build-windows.sh scripts/apt-sources.sh "$sources/scripts/"
cp packaging/windows/mingw-w64.cmake "$sources/packaging/windows/"
sources_zip=dist/tolvenar-$version-win64-sources.zip
rm -f "$sources_zip"
(cd "$win/package" && zip -qr -X "$root/$sources_zip" "$(basename "$sources")")
# The installer's side picture: the program's icon and the panel's name plate on the
# panel's brushed metal.
/usr/bin/convert assets/modelo2.png -crop 1x314+218+60 +repage -scale '164x314!' \
  packaging/icons/tolvenar-128.png -geometry +18+60 -composite \
  \( assets/modelo2.png -crop 160x44+26+12 +repage -resize 150x \) -gravity north -geometry +0+200 -composite \
  -alpha off -type TrueColor BMP3:"$win/package/wizard.bmp"
url=$(sed -nE 's:.*<url type="homepage">(.*)</url>.*:\1:p' packaging/org.tolvenar.Tolvenar.metainfo.xml)
file_version=$(echo "$version.0.0.0" | cut -d. -f1-4)
makensis -V2 -DVERSION="$version" -DFILE_VERSION="$file_version" -DURL="$url" -DSTAGE="$stage" \
  -DLISTS="$win/package" -DICON="$root/packaging/windows/tolvenar.ico" -DWIZARD="$win/package/wizard.bmp" \
  -DOUTFILE="$root/dist/tolvenar-$version-setup.exe" packaging/windows/tolvenar.nsi
echo "Built $win/tolvenar.exe, $zip_file, $sources_zip and dist/tolvenar-$version-setup.exe"
