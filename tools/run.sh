#!/usr/bin/env bash
# Runs the program: in a window when there is a display and the build has a
# window runner, else a headless capture that finishes within a couple of
# minutes on a CPU rasteriser.
set -euo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d /tmp/vitrel-runtime.XXXXXX)}
chmod 700 "$XDG_RUNTIME_DIR"
if [ -n "${DISPLAY:-}" ]; then
  echo "The window runner is not built yet: rendering a capture instead." >&2
fi
mkdir -p out
exec "$build/vitrel" --capture out/vitrel.png --size 720x450 --scale 1 --at 0.25
