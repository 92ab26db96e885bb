#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs every test of the
# default set (tests labelled "slow" are left out; run them with
# CORVANTA_SLOW=1). The exit code is the result.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE:-RelWithDebInfo} >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"

filter=(-LE slow)
if [ "${CORVANTA_SLOW:-0}" = "1" ]; then filter=(); fi
cd "$BUILD_DIR"
ctest --output-on-failure -j"$(nproc)" "${filter[@]}"
