#!/usr/bin/env bash
# Builds the Debian packages (tolvenar, tolvenar-board, tolvenar-firmware) from debian/ with
# dpkg-buildpackage, in a copy of the source tree (dpkg-buildpackage leaves its results
# beside the tree it builds), copies them into dist/, then runs lintian, which must report
# neither an error nor a warning. Prints the packages' paths last, one a line, the panel's
# (tolvenar_*.deb) the very last. The debug symbols' packages stay in BUILD_DIR.
# BUILD_DIR (default build-deb) holds the copy and the build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh deb
build_dir=${BUILD_DIR:-build-deb}
version=$(dpkg-parsechangelog -S Version)
src=$build_dir/tolvenar-$version

rm -rf "$build_dir"
mkdir -p dist
. scripts/copy-tree.sh
copy_tree "$src"
# As many build jobs as the machine has cores (dpkg-buildpackage alone builds with one).
(cd "$src" && dpkg-buildpackage -b -us -uc -J"${JOBS:-$(nproc)}") >"$build_dir/build.log" 2>&1 ||
  { tail -n 40 "$build_dir/build.log" >&2; exit 1; }

changes=$(ls "$build_dir"/tolvenar_"${version}"_*.changes)
debs=() panel=""
while read -r deb; do
  case $deb in
    *-dbgsym_*) continue ;;
    tolvenar_*) panel=dist/$deb ;;
    *) debs+=("dist/$deb") ;;
  esac
  cp "$build_dir/$deb" dist/
done < <(sed -n '/^Files:/,/^[^ ]/s/^ .* \(\S*\.deb\)$/\1/p' "$changes")
lintian --fail-on error,warning --info "$changes" >&2
printf '%s\n' "${debs[@]}" "$panel"
