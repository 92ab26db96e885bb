#!/usr/bin/env bash
# Builds the system and runs it against the local stand-in file service:
# starts the stand-in (seeded with the demo company) over HTTPS on a loopback
# port, points the program home's config.ini at it, and runs the interface
# program. With a display its windows appear there; without one it runs on a
# private Xvfb, logs in as the demo user through the X server and saves
# screenshots of what it shows.
#
# Usage: scripts/run.sh [--fresh] [program arguments...]
#   --fresh  start over: a new program home, stand-in data and test CA.
# Everything lives in build/run/ and survives between runs: the program
# home (logs, settings, the task database, so queued transfers resume), the
# stand-in's data and the CA the program trusts.
set -euo pipefail
cd "$(dirname "$0")/.."

fresh=0
app_args=()
for a in "$@"; do
  if [ "$a" = "--fresh" ]; then fresh=1; else app_args+=("$a"); fi
done

bash scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
mkdir -p "$BUILD_DIR"
BUILD_LOG="$(cd "$BUILD_DIR" && pwd)/build.log"

# Only what a run needs is built: the programs, the stand-in file service and
# the tool that drives the program without a display, and the language
# packages; scripts/test.sh builds the tests and benchmarks. The build prints
# a progress summary and, in full, whatever the compiler or cmake says besides
# progress (errors, warnings); the whole output goes to the build log.
echo "Configuring $BUILD_DIR/ (full output: $BUILD_LOG)"
if ! cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-RelWithDebInfo}" >"$BUILD_LOG" 2>&1; then
  cat "$BUILD_LOG" >&2
  echo "The build could not be configured." >&2
  exit 1
fi
# (the folder chooser, the web engine and x-drive exist where their
# libraries were found; install-deps.sh installs them)
wanted=(CorvantaApp Keeperd Ledgerd Shuttled Draftwatch Bulletind Crashpost corvanta-folder-chooser corvanta_webkit
        corvanta_language_packages fileservice x-drive)
available=$(cmake --build "$BUILD_DIR" --target help 2>/dev/null | sed -n 's/^\.\.\. \([^ ]*\).*/\1/p')
targets=()
for t in "${wanted[@]}"; do
  if [ -z "$available" ] || grep -qx "$t" <<<"$available"; then targets+=("$t"); fi
done
echo "Building: ${targets[*]} (scripts/test.sh builds the tests)"
tty=0
[ -t 1 ] && tty=1
set +e
# make builds the targets one after the other, each with its own percentage
# (the first, CorvantaApp, holds nearly all the work): the progress names the
# target it counts for, and shows only while something is compiled or linked.
cmake --build "$BUILD_DIR" -j"$(nproc)" --target "${targets[@]}" 2>&1 | tee -a "$BUILD_LOG" |
  awk -v tty="$tty" -v goals="${targets[*]}" '
  BEGIN { n = split(goals, goal, " "); i = 1 }
  /Built target / { if ($NF == goal[i] && i < n) { i++; next_at = 0 } next }
  /^\[ *[0-9]+%\]/ {
    p = substr($0, 2, index($0, "%") - 2) + 0
    if (tty) { printf "\r  %-28s %3d%%", goal[i], p; fflush(); shown = 1 }
    else if (p >= next_at) { printf "  %-28s %3d%%\n", goal[i], p; fflush(); next_at = p - p % 10 + 10 }
    next
  }
  /^g?make(\[[0-9]+\])?: (Entering|Leaving) directory/ { next }
  /^(Scanning dependencies|Consolidate compiler generated)/ { next }
  { if (shown) { printf "\n"; shown = 0 } print; fflush() }
  END { if (shown) printf "\n" }'
status=${PIPESTATUS[0]}
set -e
if [ "$status" -ne 0 ]; then
  echo "The build failed (the errors are above; the whole output is in $BUILD_LOG)." >&2
  exit "$status"
fi
echo "Built."
BIN="$(cd "$BUILD_DIR/bin" && pwd)"

RUN_DIR="$(cd "$BUILD_DIR" && pwd)/run"
if [ "$fresh" = 1 ]; then rm -rf "$RUN_DIR"; fi
HOME_DIR="$RUN_DIR/home"
mkdir -p "$HOME_DIR" "$RUN_DIR/service" "$RUN_DIR/certs"
if [ ! -s "$RUN_DIR/certs/ca.pem" ] || [ ! -s "$RUN_DIR/certs/server.pem" ]; then
  bash scripts/make-test-certs.sh "$RUN_DIR/certs" >/dev/null
fi

# Stopped last started first, each waited for, so the program ends while
# its X server and its file service are still there. The stand-in and Xvfb
# run in sessions of their own: a Ctrl-C in the terminal reaches only the
# program and this script.
pids=()
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[$i]}" 2>/dev/null || true
    wait "${pids[$i]}" 2>/dev/null || true
  done
}
trap cleanup EXIT
# Ctrl-C and a stop end the script through its exit, which stops the program
# (a normal end for it), Xvfb and the stand-in.
trap 'exit 130' INT
trap 'exit 143' TERM

# The stand-in keeps the port of the last run when it is free, so the
# program home keeps pointing at the same server.
start_fileservice() {
  : >"$RUN_DIR/fileservice.url"
  setsid "$BIN/fileservice" --listen "127.0.0.1:$1" --data "$RUN_DIR/service" --seed demo \
    --tls "$RUN_DIR/certs/server.pem" "$RUN_DIR/certs/server.key" \
    >"$RUN_DIR/fileservice.url" 2>"$RUN_DIR/fileservice.err" &
  fs_pid=$!
  for _ in $(seq 1 100); do
    [ -s "$RUN_DIR/fileservice.url" ] && return 0
    kill -0 "$fs_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
port=$(cat "$RUN_DIR/port" 2>/dev/null || echo 0)
if ! start_fileservice "$port" && [ "$port" != 0 ]; then start_fileservice 0 || true; fi
pids+=("$fs_pid")
URL=$(head -n1 "$RUN_DIR/fileservice.url")
if [ -z "$URL" ]; then
  cat "$RUN_DIR/fileservice.err" >&2
  echo "The stand-in file service did not start." >&2
  exit 1
fi
echo "${URL##*:}" >"$RUN_DIR/port"
echo "Stand-in file service: $URL (company demo; users demo/demo123, alice/alice123)"

# config.ini: the server keys are set on every run; whatever else the program
# or the user keeps there stays.
cp "$RUN_DIR/certs/ca.pem" "$HOME_DIR/ca.pem"
ini="$HOME_DIR/config.ini"
[ -f "$ini" ] || printf '[common]\n' >"$ini"
# The address is kept in its stored form, "//host:port", as the
# server-address form writes it.
awk -v addr="//${URL#https://}" -v url="$URL" '
  BEGIN { want["ServerAddress"] = addr; want["ca_file"] = "ca.pem"
          want["account_service"] = url; want["console_service"] = url }
  function flush() { if (in_common) for (k in want) if (!(k in done)) { print k "=" want[k]; done[k] = 1 } }
  /^\[/ { flush(); in_common = ($0 ~ /^\[common\][[:space:]]*$/); seen_common = seen_common || in_common; print; next }
  in_common {
    split($0, kv, "=")
    if (kv[1] in want) { print kv[1] "=" want[kv[1]]; done[kv[1]] = 1; next }
  }
  { print }
  END { flush(); if (!seen_common) { print "[common]"; in_common = 1; flush() } }' "$ini" >"$ini.new"
mv "$ini.new" "$ini"

echo "Program home: $HOME_DIR (logs in LogWrenkit/; scripts/run.sh --fresh starts over)"
export CORVANTA_HOME="$HOME_DIR"

if [ -n "${DISPLAY:-}" ]; then
  echo "The login form opens in a window (company identifier: demo). Quit from the tray menu or with Ctrl-C."
  "$BIN/CorvantaApp" "${app_args[@]}" &
  app_pid=$!
  pids+=("$app_pid")
  wait "$app_pid" || true
  exit 0
fi

# No display: a private X server, the demo user's login typed through it,
# and screenshots of what the program shows.
command -v Xvfb >/dev/null || { echo "Xvfb is not installed (Debian package xvfb)." >&2; exit 1; }
SHOTS="$RUN_DIR/screenshots/$(date +%Y%m%d-%H%M%S)"
mkdir -p "$SHOTS"
setsid Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$RUN_DIR/xvfb.display" 2>"$RUN_DIR/xvfb.err" &
pids+=("$!")
for _ in $(seq 1 100); do
  [ -s "$RUN_DIR/xvfb.display" ] && break
  sleep 0.1
done
[ -s "$RUN_DIR/xvfb.display" ] || { cat "$RUN_DIR/xvfb.err" >&2; echo "Xvfb did not start." >&2; exit 1; }
export DISPLAY=":$(head -n1 "$RUN_DIR/xvfb.display")"
echo "No display: the program runs on a private X server ($DISPLAY)."

"$BIN/CorvantaApp" "${app_args[@]}" &
app_pid=$!
pids+=("$app_pid")
XD="$BIN/x-drive"

# The first window: the login form (600 wide), or, with a remembered
# login, the main window.
if ! first=$("$XD" wait CorvantaApp any 60); then
  echo "No window of the program appeared; see the logs in $HOME_DIR/LogWrenkit/." >&2
  exit 1
fi
read -r wid wx wy ww _ <<<"$first"
if [ "$ww" = 600 ]; then
  sleep 1  # the first paint
  "$XD" shot "$SHOTS/login.png" "$wid"
  echo "Screenshot: $SHOTS/login.png"
  # A click into the account field, then the keyboard as a user types:
  # Tab to the password, Return to log in (the stand-in names the company).
  "$XD" click $((wx + 282)) $((wy + 178))
  "$XD" type demo
  "$XD" key Tab
  "$XD" type demo123
  "$XD" key Return
  echo "Logging in as demo through the login form ..."
fi
if main=$("$XD" wait CorvantaApp 900x560+ 60); then
  read -r mid mx my _ <<<"$main"
  # The welcome page of a first login is closed by its button (20 px from
  # its right edge, 16 px below its top).
  for _ in $(seq 1 30); do
    if welcome=$("$XD" windows CorvantaApp | awk '$4 == 520 && $5 == 360 { print; exit }' | grep .); then
      read -r _ px py pw _ <<<"$welcome"
      sleep 0.5
      "$XD" click $((px + pw - 20)) $((py + 16))
      break
    fi
    sleep 0.2
  done
  sleep 2  # the file listing and its icons
  "$XD" shot "$SHOTS/explorer.png" "$mid"
  echo "Screenshot: $SHOTS/explorer.png (company files)"
  "$XD" click $((mx + 222)) $((my + 30))  # the tab of the personal files
  sleep 2
  "$XD" shot "$SHOTS/explorer-personal.png" "$mid"
  echo "Screenshot: $SHOTS/explorer-personal.png (personal files)"
else
  "$XD" shot "$SHOTS/screen.png" || true
  echo "No main window appeared after the login (screen: $SHOTS/screen.png)."
fi
echo "Screenshots are in $SHOTS"
echo "The program keeps running on $DISPLAY; stop it with Ctrl-C."
wait "$app_pid" || true
