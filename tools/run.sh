#!/usr/bin/env bash
# Runs the program: in a window when there is a display, else a headless capture
# that finishes within a couple of minutes on a CPU rasteriser. Arguments after
# the build directory go to the program.
set -euo pipefail
build=${1:-build}
shift || true
cd "$(dirname "$0")/.."
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  export XDG_RUNTIME_DIR=$(mktemp -d /tmp/vitrel-runtime.XXXXXX)  # mktemp makes it 0700
fi
if [ -n "${DISPLAY:-}" ]; then
  exec "$build/vitrel" "$@"
fi
mkdir -p out
exec "$build/vitrel" --capture out/vitrel.png --size 1440x900 --scale 1 --at 1 "$@"
