#!/usr/bin/env bash
# Builds the panel and runs it: on the serial port given; with --board, against
# radio-board, the real firmware in a simulated board; with no port named, against
# radio-sim, the module emulator. Both stand-ins run on a pseudo-terminal.
set -euo pipefail
cd "$(dirname "$0")/.."
board=0
if [ "${1:-}" = --board ]; then
  board=1
  shift
fi
if [ $board -eq 1 ]; then
  TARGETS="tolvenar radio-board firmware" scripts/build.sh
else
  SETUP=run TARGETS="tolvenar radio-sim" scripts/build.sh
fi
cd build
if [ $board -eq 0 ] && [ $# -ge 1 ]; then
  exec ./tolvenar "$@"
fi
if [ $board -eq 1 ]; then
  if [ ! -x ./radio-board ] || [ ! -f firmware/firmware.elf ]; then
    echo "radio-board or the firmware was not built (see scripts/setup.sh)" >&2
    exit 1
  fi
  name=radio-board
  log=$(mktemp -t radio-board.XXXXXX.log)
  coproc STANDIN { exec ./radio-board --log "$log" "$@"; }
else
  name=radio-sim
  log=$(mktemp -t radio-sim.XXXXXX.log)
  coproc STANDIN { exec ./radio-sim --log "$log" --exit-on-close; }
fi
# shellcheck disable=SC2153  # coproc sets STANDIN_PID
standin_pid=$STANDIN_PID  # bash forgets STANDIN_PID once the stand-in has ended
trap 'kill "$standin_pid" 2>/dev/null || true' EXIT
read -r port <&"${STANDIN[0]}"
echo "$name on $port (log: $log)"
status=0
./tolvenar "$port" || status=$?
exit $status
