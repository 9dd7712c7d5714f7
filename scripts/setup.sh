#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those missing.
# Usage: scripts/setup.sh [build|test|deb|windows]   (test adds the test tools, deb the
# packaging tools, windows the cross-build and Wine)
set -euo pipefail

# The firmware's AVR toolchain and simavr for radio-board, the simulated board.
packages=(build-essential cmake pkg-config
          libsdl1.2-dev libsdl-image1.2-dev libsdl-ttf2.0-dev
          gcc-avr avr-libc binutils-avr simavr libsimavr-dev libelf-dev)
if [ "${1:-build}" = test ]; then
  packages+=(googletest libgtest-dev libgmock-dev python3
             xvfb xdotool x11-apps imagemagick
             clang libclang-rt-14-dev valgrind libbenchmark-dev
             desktop-file-utils appstream man-db groff-base x11-utils libsdl2-2.0-0
             libpng-dev libfreetype-dev)
elif [ "${1:-build}" = deb ]; then
  packages+=(dpkg-dev debhelper lintian)
elif [ "${1:-build}" = windows ]; then
  # The Windows cross-build, its package and its tests under Wine.
  packages+=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev dpkg-dev patch zip nsis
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
  [ "${1:-build}" != deb ] || (cd "$source_dir" && dpkg-checkbuilddeps 2>/dev/null)
}
[ ${#missing[@]} -eq 0 ] && build_deps_met "${1:-build}" && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "Need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  sudo=sudo
fi
export DEBIAN_FRONTEND=noninteractive
# Wait for another apt run (an unattended upgrade, a parallel set-up) instead of failing.
lock=(-o DPkg::Lock::Timeout=600)
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $sudo apt-get "${lock[@]}" update -q
  $sudo apt-get "${lock[@]}" install -y -q --no-install-recommends "${missing[@]}"
fi
if ! build_deps_met "${1:-build}"; then
  echo "Installing the build dependencies debian/control names"
  $sudo apt-get "${lock[@]}" build-dep -y -q --no-install-recommends "$source_dir"
fi
