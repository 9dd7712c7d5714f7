#!/usr/bin/env bash
# Writes the module's firmware to the board through its bootloader with avrdude, and
# verifies it.
# Usage: flash-firmware.sh PORT [uno|nano|nano-old] [FILE.hex]
#   uno, nano: optiboot at 115200 baud (Uno, Nano since 2018); nano-old: 57600 baud.
#   A hex that reaches into the board's boot section is refused before avrdude runs.
#   FILE.hex: a name relative to the folder you are in; without it, the build's
#   build/firmware/firmware.hex in a source tree, else the packaged firmware.hex (beside
#   this script once installed, /usr/share/tolvenar/firmware/).
set -euo pipefail

# Text from elsewhere (a process's name, a file name) as the terminal may show it, as
# the panel and tolvenar-ctl show it: every byte but printable ASCII, and the space and
# the backslash, as \xNN, so no name can move the cursor, clear the screen or pose as
# another field.
escape() {
  local LC_ALL=C text=$1 out='' c i
  for ((i = 0; i < ${#text}; i++)); do
    c=${text:i:1}
    case $c in
      \\) c='\x5c' ;;
      [[:graph:]]) ;;
      *) printf -v c '\\x%02x' "'$c" ;;
    esac
    out+=$c
  done
  printf '%s' "$out"
}

me=$(escape "${0##*/}")
if [ $# -lt 1 ] || [ $# -gt 3 ]; then
  echo "usage: $me PORT [uno|nano|nano-old] [FILE.hex]" >&2
  exit 2
fi
port=$1
board=${2:-uno}
# The boot section starts where the firmware must end: the boards' upload.maximum_size
# in Arduino's boards.txt, from their BOOTSZ fuses (Uno high fuse 0xDE: 512 bytes at
# 0x7E00; Nano 0xDA, both bootloaders: 2 KiB at 0x7800).
case $board in
  uno) baud=115200 other=nano-old other_baud=57600 boot=0x7E00 ;;
  nano) baud=115200 other=nano-old other_baud=57600 boot=0x7800 ;;
  nano-old) baud=57600 other=nano other_baud=115200 boot=0x7800 ;;
  *) echo "$me: unknown board: $(escape "$board") (uno, nano or nano-old)" >&2; exit 2 ;;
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

# One past the highest flash address the hex writes, from its data and address records;
# false, with the line's number, for a file that is no Intel hex.
hex_end() {
  local line len addr type data base=0 end=0 n=0
  while IFS= read -r line || [ -n "$line" ]; do
    line=${line%$'\r'}
    n=$((n + 1))
    [ -n "$line" ] || continue
    if ! [[ $line =~ ^:([0-9A-Fa-f]{2})([0-9A-Fa-f]{4})([0-9A-Fa-f]{2})([0-9A-Fa-f]*)$ ]] ||
       [ ${#BASH_REMATCH[4]} -ne $((2 * 16#${BASH_REMATCH[1]} + 2)) ]; then
      echo "$n"
      return 1
    fi
    len=$((16#${BASH_REMATCH[1]})) addr=$((16#${BASH_REMATCH[2]}))
    type=${BASH_REMATCH[3]} data=${BASH_REMATCH[4]}
    case $type in
      00) [ $((base + addr + len)) -le "$end" ] || end=$((base + addr + len)) ;;
      01) break ;;
      02) [ "$len" -eq 2 ] && base=$((16#${data:0:4} << 4)) ;;
      04) [ "$len" -eq 2 ] && base=$((16#${data:0:4} << 16)) ;;
    esac
  done <"$hex"
  echo "$end"
}
if ! end=$(hex_end); then
  echo "$me: $(escape "$hex") is not an Intel hex file (line $end)" >&2
  exit 1
fi
if [ "$end" -gt $((boot)) ]; then
  printf '%s: %s writes flash up to 0x%04X, into the bootloader of the %s (its boot section starts at %s): it would overwrite the bootloader, or fail where the lock bits keep it. The firmware may take %d bytes at most.\n' \
    "$me" "$(escape "$hex")" $((end - 1)) "$board" "$boot" $((boot)) >&2
  exit 1
fi
command -v avrdude >/dev/null || { echo "$me: avrdude is missing: sudo apt-get install avrdude" >&2; exit 1; }
if [ ! -e "$port" ]; then
  echo "$me: no $port: is the board plugged in? (ls /dev/ttyACM* /dev/ttyUSB*)" >&2
  exit 1
fi
if [ ! -r "$port" ] || [ ! -w "$port" ]; then
  echo "$me: no access to $port: sudo adduser ${USER:-$(id -un)} dialout, then log in again" >&2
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
      printf ' %s (%s)\n' "$pid" "$(escape "$(cat "/proc/$pid/comm" 2>/dev/null)")"
    done | sort -u | tr -d '\n'
}
held=$(holders || true)
if [ -n "$held" ]; then
  echo "$me: $port is open in another program:$held. Close it (an IDE's serial monitor, the panel) and try again" >&2
  exit 1
fi

# -D: the bootloader erases the pages it writes; a chip erase is not its to do. One
# attempt to get in sync (avrdude's ten take about a minute to fail).
cmd=(avrdude -p m328p -c arduino -P "$port" -b "$baud" -x attempts=1 -D -U "flash:w:$hex:i")
echo "${cmd[*]}"
log=$(mktemp)
avrdude_pid=
# avrdude spins at full speed once its port has gone: it is stopped, here or by the
# time limit (a whole flash at 57600 baud takes under 30 s), and never left behind.
# shellcheck disable=SC2317  # run by the traps
end_avrdude() {
  [ -n "$avrdude_pid" ] || return 0
  kill -TERM "$avrdude_pid" 2>/dev/null || true
  wait "$avrdude_pid" 2>/dev/null || true
  avrdude_pid=
}
trap 'end_avrdude; rm -f "$log"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
# The device as it is now: unplugged (or its simulator ended), the node goes, and a board
# plugged in again gets a new one.
device() { stat -L -c '%d:%i:%t:%T' -- "$port" 2>/dev/null || true; }
here_now=$(device)
timeout -k 3 120 "${cmd[@]}" 2> >(tee "$log" >&2) &
avrdude_pid=$!
gone=
while kill -0 "$avrdude_pid" 2>/dev/null; do
  if [ "$(device)" != "$here_now" ]; then
    gone=1
    break
  fi
  sleep 0.5
done
status=0
if [ -n "$gone" ]; then
  end_avrdude
  status=1
else
  wait "$avrdude_pid" || status=$?
  avrdude_pid=
fi
wait  # for tee
if [ -n "$gone" ]; then
  echo "$me: $port went away while avrdude was using it (the board unplugged, or reset by hand?): avrdude was stopped. Plug the board in again and flash again; its bootloader is not touched, only the firmware may be incomplete" >&2
  exit 1
fi
[ "$status" -eq 0 ] && exit 0
if grep -q -e "not in sync" -e "not responding" -e "programmer is not" "$log"; then
  echo "$me: the board on $port did not answer at $baud baud. Likely causes:" >&2
  echo "  - its bootloader listens at $other_baud baud: $me $port $other${3:+ $3}" >&2
  echo "  - another program had the port open: close the IDE's serial monitor and try again" >&2
  echo "  - the board did not reset when the port opened (an adapter without DTR): press its reset button as avrdude starts" >&2
fi
exit "$status"
