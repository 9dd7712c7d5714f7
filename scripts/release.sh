#!/usr/bin/env bash
# Builds every file of a release into dist/, each named with the version, and SHA256SUMS:
#   tolvenar_V_ARCH.deb, tolvenar-board_V_ARCH.deb, tolvenar-firmware_V_all.deb
#     (scripts/build-deb.sh, on Debian 12: the oldest release, whose packages install and
#     run on Debian 12 and 13, as scripts/check-release.sh with DEBS=dist checks)
#   tolvenar-V-win64.zip, tolvenar-V-win64-sources.zip, tolvenar-V-setup.exe
#     (scripts/build-windows.sh)
#   tolvenar-V-firmware.hex (the packaged firmware, the same bytes as the zip's)
# Usage: scripts/release.sh          build them all
#        scripts/release.sh --check  check dist/ against SHA256SUMS and the files' contents
#   DEBS=DIR  take the .deb files from DIR (built on Debian 12) instead of building them here
set -euo pipefail
cd "$(dirname "$0")/.."
version=$(sed -nE 's/^project\(tolvenar VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "release: no version in CMakeLists.txt" >&2; exit 1; }
oldest=12

say() { echo "release: $*" >&2; }
fail() { say "$*"; exit 1; }

# The release's files, in the order the README names them.
files() {
  local arch
  arch=$(dpkg --print-architecture)
  printf '%s\n' "tolvenar_${version}_$arch.deb" "tolvenar-board_${version}_$arch.deb" \
    "tolvenar-firmware_${version}_all.deb" "tolvenar-$version-setup.exe" "tolvenar-$version-win64.zip" \
    "tolvenar-$version-win64-sources.zip" "tolvenar-$version-firmware.hex"
}

# The firmware as the package installs it.
packaged_hex() {
  dpkg-deb --fsys-tarfile "dist/tolvenar-firmware_${version}_all.deb" |
    tar -xO ./usr/share/tolvenar/firmware/firmware.hex
}

check() {
  local f
  while IFS= read -r f; do
    [ -s "dist/$f" ] || fail "dist/$f is missing"
    grep -q "  $f\$" dist/SHA256SUMS || fail "SHA256SUMS does not list $f"
  done < <(files)
  (cd dist && sha256sum --quiet -c SHA256SUMS) || fail "a checksum in dist/SHA256SUMS does not match"
  cmp -s <(packaged_hex) "dist/tolvenar-$version-firmware.hex" ||
    fail "tolvenar-$version-firmware.hex is not the packaged firmware"
  cmp -s <(unzip -p "dist/tolvenar-$version-win64.zip" tolvenar/firmware.hex) "dist/tolvenar-$version-firmware.hex" ||
    fail "the Windows zip's tolvenar/firmware.hex is not the release's firmware"
  for f in tolvenar tolvenar-board tolvenar-firmware; do
    [ "$(dpkg-deb -f "dist/$(files | grep "^${f}_")" Version)" = "$version" ] ||
      fail "the $f package is not version $version"
  done
  say "dist/ holds the $version release, its checksums match"
}

if [ "${1:-}" = --check ]; then
  check
  exit
fi
[ $# -eq 0 ] || { echo "Usage: scripts/release.sh [--check]" >&2; exit 2; }

mkdir -p dist
while IFS= read -r f; do rm -f "dist/$f"; done < <(files)
rm -f dist/SHA256SUMS

# The packages are built on the oldest release: a newer one's would need its newer libc.
if [ -n "${DEBS:-}" ]; then
  for f in $(files | grep '\.deb$'); do
    cp "$DEBS/$f" dist/ || fail "no $f in $DEBS"
  done
else
  # shellcheck disable=SC1091  # the machine's own
  release_id=$(. /etc/os-release && echo "${ID:-}:${VERSION_ID:-}")
  [ "$release_id" = "debian:$oldest" ] ||
    fail "the packages are built on Debian $oldest (this is $release_id), so they install on $oldest and later; build them there (scripts/check-release.sh bookworm with QUICK=1 leaves them in build-check/bookworm/root/root/tolvenar/dist) and pass that folder as DEBS"
  scripts/build-deb.sh >/dev/null
fi
scripts/build-windows.sh >/dev/null
packaged_hex >"dist/tolvenar-$version-firmware.hex"

(cd dist && files | xargs sha256sum >SHA256SUMS)
check
files | sed 's|^|dist/|'
echo dist/SHA256SUMS
