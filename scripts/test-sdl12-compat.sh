#!/usr/bin/env bash
# Runs the program tests against sdl12-compat, SDL 1.2's interface on top of SDL 2 (what
# newer distributions ship instead of SDL 1.2), without touching the machine's SDL 1.2:
# the library is unpacked into the build folder and put first on the library path.
# Usage: scripts/test-sdl12-compat.sh [CTEST ARGS...]   (BUILD_DIR as for build.sh; JOBS for ctest -j)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh test
build_dir=${BUILD_DIR:-build}
scripts/build.sh -DTOLVENAR_TESTS=ON

compat=$PWD/$build_dir/sdl12-compat
libdir=$compat/root/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)/sdl12-compat
if [ ! -e "$libdir/libSDL-1.2.so.0" ]; then
  rm -rf "$compat"
  mkdir -p "$compat"
  # apt fetches as its own unprivileged user, which must be able to write here.
  download=$(mktemp -d)
  trap 'rm -rf "$download"' EXIT
  chmod 1777 "$download"
  if ! (cd "$download" && apt-get download -q libsdl1.2-compat); then
    # A fresh machine may have no package lists yet.
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo=sudo
    $sudo apt-get -o DPkg::Lock::Timeout=600 update -q
    (cd "$download" && apt-get download -q libsdl1.2-compat)
  fi
  dpkg -x "$download"/libsdl1.2-compat_*.deb "$compat/root"
fi

export LD_LIBRARY_PATH=$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
# Proves the run below really uses sdl12-compat rather than the machine's SDL 1.2.
if ! ldd "$build_dir/tolvenar" | grep -q "=> $libdir/libSDL-1.2.so.0 "; then
  echo "tolvenar does not load $libdir/libSDL-1.2.so.0:" >&2
  ldd "$build_dir/tolvenar" >&2
  exit 1
fi
cd "$build_dir"
ctest -L program --output-on-failure -j"${JOBS:-$(( $(nproc) * 2 ))}" "$@"
