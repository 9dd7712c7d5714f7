#!/usr/bin/env bash
# Builds the panel and runs it: on the serial port given, or, with no port named,
# against radio-sim, the module emulator, on a pseudo-terminal.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target tolvenar radio-sim
cd build
if [ $# -ge 1 ]; then
  exec ./tolvenar "$@"
fi
log=$(mktemp -t radio-sim.XXXXXX.log)
coproc SIM { exec ./radio-sim --log "$log" --exit-on-close; }
sim_pid=$SIM_PID  # bash forgets SIM_PID once the emulator has ended
trap 'kill "$sim_pid" 2>/dev/null || true' EXIT
read -r port <&"${SIM[0]}"
echo "radio-sim on $port (wire log: $log)"
status=0
./tolvenar "$port" || status=$?
exit $status
