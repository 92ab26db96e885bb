#!/usr/bin/env bash
# Builds the project with sanitizers, each in its own folder, and runs the
# tests under them; too long for scripts/test.sh, run it before a release or
# after a change to threads, lifetimes or buffers.
#
#   scripts/sanitize.sh [asan] [tsan]      (no argument: both)
#
# asan: AddressSanitizer + UndefinedBehaviorSanitizer (leaks included) over the
#       whole suite, in build-asan/.
# tsan: ThreadSanitizer over the engines, the runtime with RPC, the services,
#       the platform and desktop layers (window kernel, window library, web
#       views, tray), the transfer window and the preview window with its
#       WebKit page, in build-tsan/.
#
# Every program is built instrumented, so the services a process test starts
# are the sanitized builds too (they come from the same build's bin/). A
# finding stops the process that meets it; every report, also one from such a
# child, is written under <build>/sanitizer-logs/ and fails the run (the
# *_OPTIONS below: halt_on_error stops UBSan and TSan at their first report
# too, so no -fno-sanitize-recover is needed in the build). One gap: with
# ASan in, this compiler's UBSan ignores log_path and writes to the process's
# standard error, so a child's UBSan report stops the child but is seen only
# where the test shows the child's output or checks its exit. Time
# limits of the tests stretch by CORVANTA_TEST_TIMEOUT_SCALE (4 for asan, 10
# for tsan). Suppressions, for third-party libraries only, are compiled into
# every program from cmake/SanitizerDefaults.cpp. JOBS (default 4) sets the
# parallelism of the builds and of ctest; extra ctest arguments can be given
# in CTEST_ARGS (e.g. CTEST_ARGS="-R Upload"). The exit code is the result.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${JOBS:-4}
read -r -a extra <<<"${CTEST_ARGS:-}"

# ccache speeds up a rebuild where it is installed; the build needs none of it,
# so it is not among the packages scripts/install-deps.sh installs. Without it
# the launcher is cleared, also in a build folder configured while it was
# there.
launcher=
if command -v ccache >/dev/null 2>&1; then
  launcher=ccache
fi

# -O1 -g1: quicker to build than the usual -O2 -g, still with lines in every
# report. The benchmarks measure nothing under a sanitizer and are left out.
build() {  # <folder> <sanitizers>
  cmake -S . -B "$1" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANTA_SANITIZE="$2" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
    -DCORVANTA_BUILD_BENCH=OFF \
    -DCMAKE_C_COMPILER_LAUNCHER="$launcher" -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" >/dev/null &&
    cmake --build "$1" -j"$jobs"
}

# Runs ctest in <folder> with the given filters; fails when a test fails or any
# process left a sanitizer report.
run_tests() {  # <folder> <ctest filters...>
  local dir=$root/$1 rc=0
  shift
  rm -rf "$dir/sanitizer-logs" && mkdir -p "$dir/sanitizer-logs"
  (cd "$dir" && ctest -j"$jobs" --output-on-failure "$@" "${extra[@]}") || rc=1
  local reports=("$dir"/sanitizer-logs/*)
  if [ -e "${reports[0]}" ]; then
    echo "== ${#reports[@]} sanitizer report(s) in $dir/sanitizer-logs:"
    for f in "${reports[@]}"; do
      echo "---- $f"
      head -60 "$f"
    done
    rc=1
  fi
  return $rc
}

asan() {
  build build-asan address,undefined || return 1
  local logs=$root/build-asan/sanitizer-logs
  # log_exe_name: a report's file is named after its program too (asan.PROGRAM.PID),
  # so a report of a child the test started says which program it was.
  ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:log_path=$logs/asan:log_exe_name=1" \
  UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$logs/ubsan:log_exe_name=1" \
  LSAN_OPTIONS="print_suppressions=0:log_path=$logs/lsan:log_exe_name=1" \
    run_tests build-asan
}

tsan() {
  build build-tsan thread || return 1
  local logs=$root/build-tsan/sanitizer-logs rc=0
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:log_path=$logs/tsan"
  # Folders are test labels (cmake/CorvantaTesting.cmake). The first run is
  # the engines, runtime, services, platform and desktop layers; the second the
  # transfer window's and the preview window's tests from the program's folder.
  run_tests build-tsan -L '^(core|runtime|runtime/.*|services|services/.*|platform/.*|desktop/.*)$' || rc=1
  local first=("$logs"/*)
  [ -e "${first[0]}" ] && mkdir -p "$root/build-tsan/sanitizer-logs.first" &&
    cp "${first[@]}" "$root/build-tsan/sanitizer-logs.first/"
  run_tests build-tsan -L '^client$' -R '^(Transfer|PreviewOnX\.)' || rc=1
  unset TSAN_OPTIONS
  return $rc
}

steps=("$@")
[ ${#steps[@]} -eq 0 ] && steps=(asan tsan)
result=0
for step in "${steps[@]}"; do
  case $step in
    asan | tsan)
      start=$SECONDS
      if "$step"; then status=clean; else status=FAILED; result=1; fi
      echo "== $step: $status in $(((SECONDS - start) / 60)) min"
      ;;
    *) echo "unknown step: $step (asan or tsan)" >&2; exit 2 ;;
  esac
done
exit $result
