#!/usr/bin/env bash
# Runs the fuzz targets side by side, each for a bounded time, starting from the committed
# seed corpus.
# Usage: tests/fuzz/run.sh [seconds per target, default $FUZZ_SECONDS or 60] [fuzz build dir]
# New inputs go to a scratch corpus (the committed one is only read); a crash leaves its
# input as crash-* in the current folder and ends the script with failure.
set -euo pipefail
seconds=${1:-${FUZZ_SECONDS:-60}}
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "${2:-$here/../../build-fuzz}" && pwd)
[ -x "$bin/tests/fuzz/fuzz_framing" ] && bin=$bin/tests/fuzz
scratch=$(mktemp -d)
targets=(framing reply lines)
declare -A pid
# shellcheck disable=SC2317  # called by the trap
end_all() {
  local t
  for t in "${targets[@]}"; do [ -n "${pid[$t]:-}" ] && kill "${pid[$t]}" 2>/dev/null; done
  rm -rf "$scratch"
}
trap end_all EXIT
# Each target is one process on one core: all run at once in the time of one.
for target in "${targets[@]}"; do
  mkdir -p "$scratch/$target"
  echo "fuzz_$target for ${seconds}s"
  "$bin/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 -max_len=1024 \
    "$scratch/$target" "$here/corpus/$target" >"$scratch/$target.log" 2>&1 &
  pid[$target]=$!
done
failed=0
for target in "${targets[@]}"; do
  status=0
  wait "${pid[$target]}" || status=$?
  pid[$target]=""
  echo "fuzz_$target:"
  if [ "$status" -ne 0 ]; then
    tail -40 "$scratch/$target.log"
    echo "fuzz_$target failed" >&2
    failed=1
    continue
  fi
  grep -E "^stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb)|DONE" \
    "$scratch/$target.log" || true
done
exit "$failed"
