#!/usr/bin/env bash
# Writes build/firmware/firmware.hex to the board through its bootloader with avrdude.
# Usage: scripts/flash-firmware.sh PORT [uno|nano|nano-old] [FILE.hex]
#   uno, nano: optiboot at 115200 baud (Uno, Nano since 2018); nano-old: 57600 baud.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 1 ] || [ $# -gt 3 ]; then
  echo "usage: $0 PORT [uno|nano|nano-old] [FILE.hex]" >&2
  exit 2
fi
port=$1
board=${2:-uno}
hex=${3:-build/firmware/firmware.hex}
case $board in
  uno | nano) baud=115200 ;;
  nano-old) baud=57600 ;;
  *) echo "unknown board: $board (uno, nano or nano-old)" >&2; exit 2 ;;
esac
[ -f "$hex" ] || { echo "no $hex: build first (scripts/build.sh)" >&2; exit 1; }
command -v avrdude >/dev/null || { echo "avrdude is missing: apt-get install avrdude" >&2; exit 1; }
# -D: the bootloader erases the pages it writes; a chip erase is not its to do.
cmd=(avrdude -p m328p -c arduino -P "$port" -b "$baud" -D -U "flash:w:$hex:i")
echo "${cmd[*]}"
exec "${cmd[@]}"
