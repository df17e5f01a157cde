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

# A private X display (Xvfb) for the window tests.
. tools/display.sh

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
