#!/usr/bin/env bash
# Puts the two bootloaders of an Uno or Nano, from Debian's arduino-core-avr, in DIR:
#   atmegaboot.hex  the older ATmegaBOOT (most Nano clones, 57600 baud), as packaged;
#   optiboot.hex    optiboot (Uno, Nano since 2018, 115200 baud), built from the packaged
#                   source with this machine's avr-gcc. Built so, it is 532 bytes or more
#                   and does not fit its 512-byte boot section: it is linked for the 1 KiB
#                   section (BOOTSZ) at 0x7C00 instead, where it behaves the same.
# Usage: board/bootloaders.sh DIR
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 DIR" >&2; exit 2; }
out=$1
src=/usr/share/arduino/hardware/arduino/avr/bootloaders
[ -d "$src/optiboot" ] || { echo "no $src: install arduino-core-avr" >&2; exit 1; }
mkdir -p "$out"
[ -f "$out/atmegaboot.hex" ] || cp "$src/atmega/ATmegaBOOT_168_atmega328.hex" "$out/atmegaboot.hex"
[ -f "$out/optiboot.hex" ] && exit 0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$src/optiboot/." "$work"
rm -f "$work"/*.hex  # the packaged build, which runs past the end of flash
# The Makefile's target sets its own sections, which a command-line value does not override.
sed -i '/^atmega328: LDSECTIONS/s/\.text=0x7e00/.text=0x7c00/' "$work/Makefile"
grep -q '^atmega328: LDSECTIONS.*\.text=0x7c00' "$work/Makefile" || { echo "optiboot's Makefile has changed" >&2; exit 1; }
make -s -C "$work" atmega328 >/dev/null
# Another run may be building the same file: the rename is atomic.
cp "$work/optiboot_atmega328.hex" "$out/.optiboot.hex.$$"
mv "$out/.optiboot.hex.$$" "$out/optiboot.hex"
