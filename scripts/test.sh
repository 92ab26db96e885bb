#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs every test, the slow
# ones (labelled "slow": the transfer service's whole-road and kill -9 process
# tests, the gibibyte uploads) included. CORVANTA_SLOW=0 leaves the slow ones
# out for a quicker round while working. A C++ file not in the house style
# (.clang-format) fails the run. The exit code is the result.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
# A file out of the house style fails the run before anything is built.
bash scripts/check-format.sh
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE:-RelWithDebInfo} >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"

# The tests write up to about 3 GiB at a time under TMPDIR (the uploads and
# the stand-in's stored blocks). A disk that fills mid-run fails whichever
# tests write at that moment, so say so before they start.
tmp_root=${TMPDIR:-/tmp}
free_kib=$(df -Pk "$tmp_root" 2>/dev/null | awk 'NR == 2 { print $4 }' || true)
if [ -n "$free_kib" ] && [ "$free_kib" -lt $((4 * 1024 * 1024)) ]; then
  echo "scripts/test.sh: only $((free_kib / 1024)) MiB free under $tmp_root; the tests need about 4 GiB there, and those that write when it runs out fail" >&2
fi

filter=()
if [ "${CORVANTA_SLOW:-1}" = "0" ]; then filter=(-LE slow); fi
cd "$BUILD_DIR"
ctest --output-on-failure -j"$(nproc)" "${filter[@]}"
