#!/usr/bin/env bash
# Builds the system and runs its main job against the local stand-in file
# service. Until the stand-in and the programs exist, says what it would start.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE:-RelWithDebInfo} >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"
BIN="$BUILD_DIR/bin"

if [ ! -x "$BIN/fileservice" ]; then
  echo "The stand-in file service is not built yet."
  echo "Would start: $BIN/fileservice --listen 127.0.0.1:<free port> --data <run folder> --seed demo"
  echo "then: $BIN/CorvantaApp against it, which starts Keeperd, Ledgerd, Shuttled and Draftwatch."
  exit 0
fi
echo "Would start $BIN/CorvantaApp against $BIN/fileservice (the interface program is not built yet)."
