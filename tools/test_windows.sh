#!/usr/bin/env bash
# Runs every test that drives a window (the window tests, the chrome's window
# test, the X11 and Wayland program tests) REPEAT times on the same display
# set-up as the full suite, and stops at the first failure with its output.
set -euo pipefail
build=${1:-build}
repeat=${2:-1}
cd "$(dirname "$0")/.."
. tools/display.sh

cmake --build "$build" --target vitrel window_tests
for i in $(seq "$repeat"); do
  echo "--- window tests, run $i of $repeat"
  if ! ctest --test-dir "$build" -L '^window$' --output-on-failure --stop-on-failure -j2; then
    echo "--- run $i of $repeat failed" >&2
    exit 1
  fi
done
echo "--- $repeat of $repeat runs passed"
