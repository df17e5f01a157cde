#!/usr/bin/env bash
# Builds and runs every test: the main build's suite (unit, GPU, window and
# program tests, the fuzz targets' seeds and crashers; an Xvfb display is
# started for the window tests), the unit tests, the GPU tests and the fuzz
# replays again under AddressSanitizer and UndefinedBehaviorSanitizer, and the
# thread tests (*_tsan_test.cpp) under ThreadSanitizer.
set -euo pipefail
build=${1:-build}
asan_build=${2:-build-asan}
tsan_build=${3:-build-tsan}
cd "$(dirname "$0")/.."

export XDG_RUNTIME_DIR=$(mktemp -d /tmp/vitrel-runtime.XXXXXX)
chmod 700 "$XDG_RUNTIME_DIR"
xvfb_pid=
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$XDG_RUNTIME_DIR"
}
trap cleanup EXIT

# A private X display: the first free number from 90 on.
for n in $(seq 90 140); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then
    Xvfb ":$n" -screen 0 1920x1200x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    export DISPLAY=":$n"
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
    break
  fi
done

# The sanitizer build: unit tests, GPU tests and fuzz replays (the sanitizer
# build has no window or program tests).
cmake -S . -B "$asan_build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVITREL_SANITIZE=ON >/dev/null
cmake --build "$asan_build"
cmake -S . -B "$tsan_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVITREL_TSAN=ON >/dev/null
cmake --build "$tsan_build" --target tsan_tests

status=0
ctest --test-dir "$build" --output-on-failure -j2 || status=1

echo "--- unit tests, GPU tests and fuzz replays under AddressSanitizer and UndefinedBehaviorSanitizer"
# Leaks inside system libraries are not ours: tools/lsan.supp names them.
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  LSAN_OPTIONS="suppressions=$PWD/tools/lsan.supp:print_suppressions=0" \
  ctest --test-dir "$asan_build" --output-on-failure -j2 || status=1
echo "--- rings and mixer across threads under ThreadSanitizer"
TSAN_OPTIONS=halt_on_error=1 "$tsan_build/tsan_tests" || status=1
exit $status
