#!/usr/bin/env bash
# shellcheck disable=SC2317  # the stages are functions it calls by name
# Builds everything and runs every test stage: the normal build (its tests include the
# valgrind session), the same tests on an AddressSanitizer + UBSan build, then each fuzz
# target for FUZZ_SECONDS (default 60). Every stage runs even when one before it failed;
# the closing line counts them all and the script exits with the worst status. A stage that
# cannot run on this release says why and exits with $SKIP: it is counted as skipped.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
scripts/setup.sh test || exit 1
# LOAD=1: the whole run beside a bounded load, as on a busy shared machine (scripts/load.py).
if [ "${LOAD:-}" = 1 ]; then
  LOAD='' exec scripts/load.py scripts/test.sh "$@"
fi
# Every build here turns a compiler warning into a failure; a user's build does not.
export TOLVENAR_WERROR=ON
# The program tests mostly wait on the panel's pauses: run more of them than there are cores.
jobs=$(( $(nproc) * 2 ))
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

worst=0
export SKIP=77
# ctest lists every test that did not run under its closing line, "(Skipped)" or "(Disabled)".
not_run='^[[:space:]]*[0-9]+ - (.*) \((Skipped|Disabled)\)$'
# stage NAME COMMAND...: runs the command with its output logged; a ctest stage is counted
# by ctest's own closing line, any other stage as one test of its own.
stage() {
  local name=$1
  shift
  echo "== $name"
  "$@" 2>&1 | tee "$logs/$name.log"
  local status=${PIPESTATUS[0]}
  echo "$status" >"$logs/$name.status"
  if [ "$status" -eq "$SKIP" ]; then
    echo "== $name skipped"
  elif [ "$status" -ne 0 ]; then
    echo "== $name failed (status $status)"
    [ "$status" -gt "$worst" ] && worst=$status
  fi
  return 0
}

# run_ctest DIR CTEST-ARGS...: ctest in DIR. The in-process tests (labels unit, link and
# render) never skip on purpose, so a skip among them fails the run: it is a set-up that
# failed, or a test that did not run.
run_ctest() {
  local dir=$1 out status t skipped must_run
  shift
  out=$(mktemp -p "$logs" ctest.XXXXXX)
  (cd "$dir" && ctest --output-on-failure "$@") | tee "$out"
  status=${PIPESTATUS[0]}
  skipped=$(sed -nE "s/$not_run/\\1/p" "$out")
  [ -n "$skipped" ] || return "$status"
  must_run=$(cd "$dir" && ctest -N -L '^(unit|link|render)$' | sed -nE 's/^ *Test +#[0-9]+: //p')
  while IFS= read -r t; do
    if grep -qxF -- "$t" <<<"$must_run"; then
      echo "== unexpected skip: $t (unit, link and render tests must run)"
      [ "$status" -ne 0 ] || status=1
    fi
  done <<<"$skipped"
  return "$status"
}

linux_tests() {
  # The benchmarks are built too, so that they keep compiling with the code they measure.
  scripts/build.sh -DTOLVENAR_TESTS=ON -DTOLVENAR_BENCH=ON || return
  run_ctest build -j"$jobs" -E '^program_test_deb$'
}

asan_tests() {
  BUILD_DIR=build-asan scripts/build.sh -DTOLVENAR_TESTS=ON -DTOLVENAR_SANITIZE=ON || return
  export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1
  export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
  export LSAN_OPTIONS=suppressions=$PWD/tests/sanitizer/lsan.supp:print_suppressions=0
  # Sanitized programs need more CPU: one test per core. The package test runs in its own
  # stage, valgrind cannot run a sanitized program, and the linters read the same sources
  # as in the normal stage.
  TOLVENAR_SLOW=2 run_ctest build-asan -j"$(nproc)" -E '^(program_test_(deb|valgrind)|lint_.*)$'
}

fuzz_tests() {
  CC=clang CXX=clang++ BUILD_DIR=build-fuzz scripts/build.sh -DTOLVENAR_FUZZ=ON -DTOLVENAR_TESTS=OFF ||
    return
  tests/fuzz/run.sh "${FUZZ_SECONDS:-60}" build-fuzz
}

# The program tests again, on the other SDL 1.2: sdl12-compat on Debian 12, classic on 13.
sdl12compat_tests() {
  JOBS=$jobs scripts/test-sdl12-compat.sh
}

# The Debian package: built (lintian-checked), then installed, run and removed by its test.
deb_tests() {
  local deb
  deb=$(scripts/build-deb.sh | tee /dev/stderr | tail -n 1) || return
  # The benchmarks are built too, so that they keep compiling with the code they measure.
  scripts/build.sh -DTOLVENAR_TESTS=ON -DTOLVENAR_BENCH=ON || return
  (cd build && TOLVENAR_DEB=$PWD/../$deb ctest --output-on-failure -R '^program_test_deb$')
}

# The Windows program, cross-built and packed, run under Wine against radio-sim (the
# emulator and the Linux panel it is compared with come from the normal build). In a /proc
# of its own, as the program tests: the Linux panel's held-port look reads these tests'
# processes, not a crowded machine's.
windows_tests() {
  scripts/setup.sh windows || return
  scripts/build.sh || return
  scripts/build-windows.sh || return
  (cd tests/windows && ../support/private_proc.sh python3 -m unittest -v test_wine test_wine_ctl)
}

stage linux linux_tests
stage sdl12compat sdl12compat_tests
stage deb deb_tests
stage asan asan_tests
stage fuzz fuzz_tests
stage windows windows_tests

# tally NAME: "TESTS FAILED SKIPPED" of one stage, from its log and status: ctest's closing
# line and its not-run list; Python unittest's "Ran N tests" and its verdict, "OK (skipped=S)"
# or "FAILED (failures=F, errors=E, skipped=S)"; or else the stage as one test. A stage that
# failed with no failed test of its own (a build step, say) counts one failure more.
verdict_sum() { grep -oE "$1=[0-9]+" <<<"$2" | awk -F= '{ n += $2 } END { print n + 0 }'; }
tally() {
  local log=$logs/$1.log status m f=0 s=0 verdict
  status=$(cat "$logs/$1.status")
  if [ "$status" -eq "$SKIP" ]; then
    echo 1 0 1
    return
  fi
  read -r f m <<<"$(sed -nE 's/.* ([0-9]+) tests failed out of ([0-9]+)$/\1 \2/p' "$log" | tail -n 1)"
  if [ -n "$m" ]; then
    s=$(grep -cE "$not_run" "$log")
  else
    f=0 m=$(sed -nE 's/^Ran ([0-9]+) tests? in .*/\1/p' "$log" | tail -n 1)
    verdict=$(grep -E '^(OK|FAILED)( \(.*\))?$' "$log" | tail -n 1)
    f=$(verdict_sum '(failures|errors)' "$verdict") s=$(verdict_sum skipped "$verdict")
  fi
  m=${m:-0}
  if [ "$f" -eq 0 ] && [ "$status" -ne 0 ]; then f=1 m=$((m + 1)); fi
  [ "$m" -gt 0 ] || m=1
  echo "$m $f $s"
}

total=0 failed=0 skipped=0
for log in "$logs"/*.log; do
  read -r m f s <<<"$(tally "$(basename "$log" .log)")"
  total=$((total + m)) failed=$((failed + f)) skipped=$((skipped + s))
done
echo "tests: $((total - failed - skipped)) passed, $failed failed, $skipped skipped"
exit "$worst"
