#!/usr/bin/env bash
# Builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh test
scripts/build.sh -DTOLVENAR_TESTS=ON
cd build
ctest --output-on-failure -j"$(nproc)"
