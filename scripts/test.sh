#!/usr/bin/env bash
# Builds everything and runs every test: the normal build (its tests include the valgrind
# session), the same tests on an AddressSanitizer + UBSan build, then each fuzz target
# for FUZZ_SECONDS (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh test
# The program tests mostly wait on the panel's pauses: run more of them than there are cores.
jobs=$(( $(nproc) * 2 ))
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

scripts/build.sh -DTOLVENAR_TESTS=ON
(cd build && ctest --output-on-failure -j"$jobs") | tee "$logs/ctest.log"

BUILD_DIR=build-asan scripts/build.sh -DTOLVENAR_TESTS=ON -DTOLVENAR_SANITIZE=ON
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS=suppressions=$PWD/tests/sanitizer/lsan.supp:print_suppressions=0
# Sanitized programs need more CPU: one test per core.
(cd build-asan && TOLVENAR_SLOW=2 ctest --output-on-failure -j"$(nproc)") | tee "$logs/ctest-asan.log"

CC=clang CXX=clang++ BUILD_DIR=build-fuzz scripts/build.sh -DTOLVENAR_FUZZ=ON -DTOLVENAR_TESTS=OFF
tests/fuzz/run.sh "${FUZZ_SECONDS:-60}" build-fuzz

# One closing line for both test runs ("N tests failed out of M" from each ctest).
total=0 failed=0
for log in "$logs"/ctest*.log; do
  read -r f m < <(sed -nE 's/.* ([0-9]+) tests failed out of ([0-9]+)$/\1 \2/p' "$log" | tail -n 1)
  total=$((total + m)) failed=$((failed + f))
done
echo "tests: $((total - failed)) passed, $failed failed"
