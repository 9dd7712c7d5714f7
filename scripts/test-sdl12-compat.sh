#!/usr/bin/env bash
# Runs the program tests on the other SDL 1.2, without touching the machine's own: where
# that is classic SDL 1.2 (Debian 12), on sdl12-compat (SDL 1.2's interface on top of SDL 2,
# what newer releases ship); where it is sdl12-compat already (Debian 13), on classic SDL
# 1.2, Debian 12's build, taken from Debian 12's archive. The library is unpacked into the
# build folder and put first on the library path. Exits with status 77 when the other
# library cannot be had here.
# Usage: scripts/test-sdl12-compat.sh [CTEST ARGS...]   (BUILD_DIR as for build.sh; JOBS for ctest -j)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh test
. scripts/apt-sources.sh
build_dir=${BUILD_DIR:-build}
scripts/build.sh -DTOLVENAR_TESTS=ON

multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
system=$(ldd "$build_dir/tolvenar" | sed -nE 's/.*libSDL-1\.2\.so\.0 => (\S+).*/\1/p')
# sdl12-compat loads SDL 2 at run time; the classic library has no use for it.
if grep -q libSDL2-2.0.so.0 "$(realpath "$system")"; then
  other=classic
  # Debian 12's classic SDL 1.2, the newest there will be.
  package=libsdl1.2debian version=$classic_sdl_version release=$classic_sdl_release
  dir=$PWD/$build_dir/sdl12-classic
  libdir=$dir/root/usr/lib/$multiarch
else
  other=sdl12-compat
  package=libsdl1.2-compat version="" release=""
  dir=$PWD/$build_dir/sdl12-compat
  libdir=$dir/root/usr/lib/$multiarch/sdl12-compat
fi
echo "The machine's SDL 1.2 is $system; the program tests run on $other"

# apt fetches as its own unprivileged user, which must be able to write where it fetches.
download() {
  local into=$1
  shift
  chmod 1777 "$into"
  (cd "$into" && apt-get "$@" download -q "$package${version:+=$version}")
}

if [ ! -e "$libdir/libSDL-1.2.so.0" ]; then
  rm -rf "$dir"
  mkdir -p "$dir/fetch"
  if [ -n "$release" ]; then
    # A private apt state holding only that release's lists: the machine's stay untouched.
    mkdir -p "$dir/apt"
    release_entries "$release" deb >"$dir/apt/sources.list"
    if [ ! -s "$dir/apt/sources.list" ]; then
      echo "Skipped: classic SDL 1.2 comes from Debian $release's archive, and no Debian archive is in this machine's apt sources" >&2
      exit 77
    fi
    read -r -a private <<<"$(private_apt "$dir/apt")"
    # An entry that is gone (bookworm-updates, say) fails the update but not the others.
    apt-get "${private[@]}" update -q >"$dir/apt/update.log" 2>&1 || true
    if ! download "$dir/fetch" "${private[@]}" >>"$dir/apt/update.log" 2>&1; then
      cat "$dir/apt/update.log" >&2
      if grep -q "$release Release' does not have a Release file" "$dir/apt/update.log"; then
        echo "Skipped: classic SDL 1.2 cannot be had, Debian $release is gone from this machine's Debian archive" >&2
        exit 77
      fi
      exit 1
    fi
  elif ! download "$dir/fetch"; then
    # A fresh machine may have no package lists yet.
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo=sudo
    $sudo apt-get "${apt_wait[@]}" update -q
    download "$dir/fetch"
  fi
  dpkg -x "$dir"/fetch/"$package"_*.deb "$dir/root"
fi

# The other library's own dependencies must be on this machine.
if missing=$(ldd "$libdir/libSDL-1.2.so.0" | grep 'not found'); then
  echo "$other SDL 1.2 ($libdir) needs libraries this machine lacks:" >&2
  echo "$missing" >&2
  exit 1
fi
export LD_LIBRARY_PATH=$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
# Proves the run below really uses the other library rather than the machine's SDL 1.2.
if ! ldd "$build_dir/tolvenar" | grep -q "=> $libdir/libSDL-1.2.so.0 "; then
  echo "tolvenar does not load $libdir/libSDL-1.2.so.0:" >&2
  ldd "$build_dir/tolvenar" >&2
  exit 1
fi
cd "$build_dir"
ctest -L program --output-on-failure -j"${JOBS:-$(( $(nproc) * 2 ))}" "$@"
