#!/usr/bin/env bash
# Writes the module's firmware to the board through its bootloader with avrdude, and
# verifies it.
# Usage: flash-firmware.sh PORT [uno|nano|nano-old] [FILE.hex]
#   uno, nano: optiboot at 115200 baud (Uno, Nano since 2018); nano-old: 57600 baud.
#   FILE.hex: a name relative to the folder you are in; without it, the build's
#   build/firmware/firmware.hex in a source tree, else the packaged firmware.hex (beside
#   this script once installed, /usr/share/tolvenar/firmware/).
set -euo pipefail
me=${0##*/}
if [ $# -lt 1 ] || [ $# -gt 3 ]; then
  echo "usage: $me PORT [uno|nano|nano-old] [FILE.hex]" >&2
  exit 2
fi
port=$1
board=${2:-uno}
case $board in
  uno | nano) baud=115200 other=nano-old other_baud=57600 ;;
  nano-old) baud=57600 other=nano other_baud=115200 ;;
  *) echo "$me: unknown board: $board (uno, nano or nano-old)" >&2; exit 2 ;;
esac
# The script's own folder, kept whole even when its name ends in a line feed.
here=$(cd -- "$(dirname -- "$0")" && pwd -P && echo x)
here=${here%$'\n'x}
if [ $# -eq 3 ]; then
  hex=$3
else
  hex=
  for candidate in "$here/../build/firmware/firmware.hex" "$here/firmware.hex" \
                   /usr/share/tolvenar/firmware/firmware.hex; do
    if [ -f "$candidate" ]; then hex=$candidate; break; fi
  done
  [ -n "$hex" ] || { echo "$me: no firmware.hex: build it (scripts/build.sh) or install the firmware package" >&2; exit 1; }
fi
[ -f "$hex" ] || { echo "$me: no $hex" >&2; exit 1; }
[ -r "$hex" ] || { echo "$me: cannot read $hex" >&2; exit 1; }
command -v avrdude >/dev/null || { echo "$me: avrdude is missing: sudo apt-get install avrdude" >&2; exit 1; }
if [ ! -e "$port" ]; then
  echo "$me: no $port: is the board plugged in? (ls /dev/ttyACM* /dev/ttyUSB*)" >&2
  exit 1
fi
if [ ! -r "$port" ] || [ ! -w "$port" ]; then
  echo "$me: no access to $port: sudo adduser $USER dialout, then log in again" >&2
  exit 1
fi

# Other programs that have the port open (an IDE's serial monitor, the panel): their
# reads take the bootloader's answers from avrdude. A look of a few seconds at most: on
# a crowded machine the causes listed after a failure still name it.
holders() {
  local dev fd pid
  dev=$(readlink -f -- "$port")
  timeout 5 find /proc/[0-9]*/fd -maxdepth 1 -lname "$dev" 2>/dev/null |
    while IFS= read -r fd; do
      pid=${fd#/proc/}
      pid=${pid%%/*}
      [ "$pid" = "$$" ] && continue
      printf ' %s (%s)\n' "$pid" "$(cat "/proc/$pid/comm" 2>/dev/null)"
    done | sort -u | tr -d '\n'
}
held=$(holders || true)
if [ -n "$held" ]; then
  echo "$me: $port is open in another program:$held. Close it (an IDE's serial monitor, the panel) and try again" >&2
  exit 1
fi

# -D: the bootloader erases the pages it writes; a chip erase is not its to do. One
# attempt to get in sync (avrdude's ten take about a minute to fail); the time limit
# stops avrdude should the port vanish (it spins).
cmd=(avrdude -p m328p -c arduino -P "$port" -b "$baud" -x attempts=1 -D -U "flash:w:$hex:i")
echo "${cmd[*]}"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
timeout 120 "${cmd[@]}" 2> >(tee "$log" >&2) || status=$?
wait
[ "$status" -eq 0 ] && exit 0
if grep -q -e "not in sync" -e "not responding" -e "programmer is not" "$log"; then
  echo "$me: the board on $port did not answer at $baud baud. Likely causes:" >&2
  echo "  - its bootloader listens at $other_baud baud: $me $port $other${3:+ $3}" >&2
  echo "  - another program had the port open: close the IDE's serial monitor and try again" >&2
  echo "  - the board did not reset when the port opened (an adapter without DTR): press its reset button as avrdude starts" >&2
fi
exit "$status"
