#!/usr/bin/env bash
# Configures and builds into build/ (or the folder given as BUILD_DIR): the panel,
# radio-sim, the firmware and radio-board. Extra arguments go to cmake's configure step;
# TARGETS="a b" builds only those targets; SETUP=run installs only what the panel and
# radio-sim need (see scripts/setup.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh "${SETUP:-build}"
build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
targets=()
for t in ${TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$build_dir" -j"$(nproc)" "${targets[@]}"
