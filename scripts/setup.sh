#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those missing.
# Usage: scripts/setup.sh [run|build|test|deb|windows]   (run: the panel and radio-sim alone;
# build adds the firmware's AVR toolchain and simavr for radio-board, the simulated board;
# test adds the test tools, deb the packaging tools, windows the cross-build and Wine)
set -euo pipefail

what=${1:-build}
packages=(build-essential cmake pkgconf
          libsdl1.2-dev libsdl-image1.2-dev libsdl-ttf2.0-dev)
if [ "$what" != run ]; then
  packages+=(gcc-avr avr-libc binutils-avr simavr libsimavr-dev libelf-dev)
fi
if [ "$what" = test ]; then
  packages+=(googletest libgtest-dev libgmock-dev python3
             xvfb xdotool x11-apps imagemagick
             clang libclang-rt-dev valgrind libbenchmark-dev
             desktop-file-utils appstream man-db groff-base x11-utils libsdl2-2.0-0
             cmark-gfm librsvg2-bin  # the README as GitHub renders it, the guide's diagrams as PNG
             libpng-dev libfreetype-dev
             evilwm    # a window manager, under which the full-screen test looks at the screen
             libcaca0  # with SDL 2's, what classic SDL 1.2 loads: the other-SDL stage on Debian 13
             # the held-port tests: a FUSE file system that stops answering, a panel
             # slowed with strace, private mount namespaces and devpts instances
             fuse3 libfuse3-dev strace util-linux
             stress-ng  # CPU workers for a run under load (scripts/load.py)
             picocom    # a serial monitor holding a port, named where the user looks
             shellcheck clang-tidy clang-format  # the lint tests; .clang-format for editors
             # the board as it comes: its bootloaders (optiboot built from the source
             # there) and the real avrdude that flashes through them
             arduino-core-avr avrdude)
elif [ "$what" = deb ]; then
  packages+=(dpkg-dev debhelper lintian)
elif [ "$what" = windows ]; then
  # The Windows cross-build, its package and its tests under Wine.
  # The firmware too, which the zip and the installer carry.
  packages+=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev dpkg-dev patch zip unzip nsis
             gcc-avr avr-libc binutils-avr
             wine64 wine python3 xvfb xdotool x11-apps imagemagick)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# The package's build dependencies are the ones debian/control names.
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_deps_met() {
  [ "$what" != deb ] || (cd "$source_dir" && dpkg-checkbuilddeps 2>/dev/null)
}
[ ${#missing[@]} -eq 0 ] && build_deps_met "$what" && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "Need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  sudo=sudo
fi
export DEBIAN_FRONTEND=noninteractive
. "$source_dir/scripts/apt-sources.sh"
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $sudo apt-get "${apt_wait[@]}" update -q
  $sudo apt-get "${apt_wait[@]}" install -y -q --no-install-recommends "${missing[@]}"
fi
if ! build_deps_met "$what"; then
  echo "Installing the build dependencies debian/control names"
  $sudo apt-get "${apt_wait[@]}" build-dep -y -q --no-install-recommends "$source_dir"
fi
