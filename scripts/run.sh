#!/usr/bin/env bash
# Builds the panel and runs it: on the serial port given, or, with no port named,
# against radio-sim, the module emulator, on a pseudo-terminal.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build
scripts/build.sh -DTOLVENAR_TESTS=OFF
cd build
if [ $# -ge 1 ]; then
  exec ./tolvenar "$@"
fi
log=$(mktemp -t radio-sim.XXXXXX.log)
coproc SIM { exec ./radio-sim --log "$log" --exit-on-close; }
read -r port <&"${SIM[0]}"
echo "radio-sim on $port (wire log: $log)"
status=0
./tolvenar "$port" || status=$?
kill "$SIM_PID" 2>/dev/null || true
wait "$SIM_PID" 2>/dev/null || true
exit $status
