#!/usr/bin/env bash
# Builds the system and runs it against the local stand-in file service:
# starts the stand-in (seeded with the demo company) on a free loopback port,
# writes the program home's config.ini for it, and runs the interface program.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE:-RelWithDebInfo} >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"
BIN="$(cd "$BUILD_DIR/bin" && pwd)"

RUN_DIR="$(pwd)/$BUILD_DIR/run"
rm -rf "$RUN_DIR"
mkdir -p "$RUN_DIR/home" "$RUN_DIR/service" "$RUN_DIR/certs"
bash scripts/make-test-certs.sh "$RUN_DIR/certs" >/dev/null

"$BIN/fileservice" --listen 127.0.0.1:0 --data "$RUN_DIR/service" --seed demo \
  --tls "$RUN_DIR/certs/server.pem" "$RUN_DIR/certs/server.key" > "$RUN_DIR/fileservice.url" &
FS_PID=$!
trap 'kill "$FS_PID" 2>/dev/null || true; wait "$FS_PID" 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do
  [ -s "$RUN_DIR/fileservice.url" ] && break
  sleep 0.1
done
URL=$(head -n1 "$RUN_DIR/fileservice.url")
[ -n "$URL" ] || { echo "the stand-in file service did not start" >&2; exit 1; }
echo "Stand-in file service: $URL (users demo/demo123, alice/alice123)"

cp "$RUN_DIR/certs/ca.pem" "$RUN_DIR/home/ca.pem"
# The address is kept in its stored form, "//host:port", as the server-address
# dialog writes it.
cat > "$RUN_DIR/home/config.ini" <<INI
[common]
ServerAddress=//${URL#https://}
ca_file=ca.pem
account_service=${URL}
console_service=${URL}
INI

echo "Program home: $RUN_DIR/home (logs in LogWrenkit/)"
if [ -n "${DISPLAY:-}" ]; then
  echo "The login form opens in a window (company identifier: demo)."
else
  echo "No DISPLAY: the login form runs headless; stop the program with Ctrl-C."
fi
CORVANTA_HOME="$RUN_DIR/home" "$BIN/CorvantaApp" "$@"
