#!/usr/bin/env bash
# Builds dist/tolvenar_<version>_<arch>.deb from debian/ with dpkg-buildpackage, in a copy
# of the source tree (dpkg-buildpackage leaves its results beside the tree it builds),
# then runs lintian, which must report neither an error nor a warning. Prints the
# package's path last. BUILD_DIR (default build-deb) holds the copy and the build.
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

deb=dist/tolvenar_${version}_$(dpkg --print-architecture).deb
cp "$build_dir/$(basename "$deb")" "$deb"
lintian --fail-on error,warning --info "$build_dir"/tolvenar_*.changes >&2
echo "$deb"
