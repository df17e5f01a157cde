#!/usr/bin/env bash
# Runs the program: in a window when there is a display, else a headless capture
# that finishes within a couple of minutes on a CPU rasteriser. Arguments after
# the build directory go to the program.
set -euo pipefail
build=${1:-build}
shift || true
cd "$(dirname "$0")/.."
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d /tmp/vitrel-runtime.XXXXXX)}
chmod 700 "$XDG_RUNTIME_DIR"
if [ -n "${DISPLAY:-}" ]; then
  exec "$build/vitrel" "$@"
fi
mkdir -p out
exec "$build/vitrel" --capture out/vitrel.png --size 720x450 --scale 1 --at 0.25 "$@"
