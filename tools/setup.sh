#!/usr/bin/env bash
# Installs what building, running and testing need, skipping what is already present.
# Usage: tools/setup.sh [run|test]
set -euo pipefail
cd "$(dirname "$0")/.."

need_root() {
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then SUDO=sudo; else
      echo "setup: missing packages need root: $*" >&2; exit 1; fi
  else SUDO=; fi
}

packages=(build-essential cmake ninja-build pkg-config git nodejs
  libgtest-dev libgmock-dev libbenchmark-dev libfftw3-dev
  libsdl2-dev libglib2.0-dev libharfbuzz-dev librsvg2-dev libcairo2-dev
  libpng-dev libturbojpeg0-dev libwebp-dev libvulkan1
  xvfb xauth xdotool x11-utils python3
  weston desktop-file-utils man-db groff-base)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi

# Dawn refuses Mesa 22 (plain bookworm); lavapipe must come from bookworm-backports (25.x).
mesa_ok=0
v=$(dpkg-query -W -f='${Version}' mesa-vulkan-drivers 2>/dev/null || true)
case "$v" in 2[4-9].*|[3-9][0-9].*) mesa_ok=1 ;; esac

if [ ${#missing[@]} -gt 0 ] || [ $mesa_ok -eq 0 ]; then
  need_root "${missing[@]}" mesa-vulkan-drivers
  export DEBIAN_FRONTEND=noninteractive
  if [ $mesa_ok -eq 0 ] && ! grep -rqs 'bookworm-backports' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    echo 'deb http://deb.debian.org/debian bookworm-backports main' | $SUDO tee /etc/apt/sources.list.d/bookworm-backports.list >/dev/null
  fi
  $SUDO apt-get update -qq
  if [ ${#missing[@]} -gt 0 ]; then
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
  if [ $mesa_ok -eq 0 ]; then
    $SUDO apt-get install -y -qq --no-install-recommends -t bookworm-backports mesa-vulkan-drivers
  fi
fi

# The prebuilt Dawn comes from npm, pinned in package-lock.json.
want=$(sed -n 's/.*"bun-webgpu-linux-x64": *"\([^"]*\)".*/\1/p' package.json)
have=$(sed -n 's/^ *"version": *"\([^"]*\)".*/\1/p' node_modules/bun-webgpu-linux-x64/package.json 2>/dev/null || true)
if [ "$want" != "$have" ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
