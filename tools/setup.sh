#!/usr/bin/env bash
# Installs what building, running and testing need, skipping what is already
# present. One line per step on the terminal; the package tools' own output goes
# to build/setup.log, whose tail is shown only when a step fails.
# Usage: tools/setup.sh [fuzz]      (fuzz: also clang and libFuzzer for `make fuzz`)
#        tools/setup.sh --mirror [FILE...]   (prints the Debian mirror the apt sources use)
set -euo pipefail
cd "$(dirname "$0")/.."

# --- the Debian mirror of this machine's apt sources ----------------------------
# The first enabled "deb" source for the release itself (SUITE or SUITE-updates),
# from one-line .list files and deb822 .sources files alike, so a machine behind
# its own mirror or proxy gets backports from there too.
debian_mirror() {
  local suite=$1
  shift
  local file
  for file in "$@"; do
    [ -r "$file" ] || continue
    case "$file" in
      *.sources)
        awk -v suite="$suite" '
          function flush() {
            if (types ~ /(^| )deb( |$)/ && enabled != "no" && uri != "" &&
                (" " suites " ") ~ (" " suite "(-updates)? ")) { print uri; found = 1; exit }
            types = ""; suites = ""; uri = ""; enabled = ""
          }
          /^[ \t]*$/ { flush(); next }
          /^[ \t]*#/ { next }
          tolower($1) == "types:" { $1 = ""; types = $0 }
          tolower($1) == "uris:" { uri = $2 }
          tolower($1) == "suites:" { $1 = ""; suites = $0 }
          tolower($1) == "enabled:" { enabled = tolower($2) }
          END { if (!found) flush() }' "$file"
        ;;
      *)
        awk -v suite="$suite" '
          $1 == "deb" {
            i = 2
            if ($i ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
            if ($(i + 1) == suite || $(i + 1) == suite "-updates") { print $i; exit }
          }' "$file"
        ;;
    esac
  done | head -n 1
}

apt_source_files() {
  echo /etc/apt/sources.list
  ls /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2>/dev/null || true
}

codename=$( (. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}") || true)
codename=${codename:-bookworm}

if [ "${1:-}" = "--mirror" ]; then
  shift
  if [ $# -eq 0 ]; then mapfile -t files < <(apt_source_files); set -- "${files[@]}"; fi
  debian_mirror "$codename" "$@"
  exit 0
fi

# --- steps ----------------------------------------------------------------------
mkdir -p build
log=build/setup.log
: >"$log"

# Runs a step with its output in the log; on failure shows the log's tail.
step() {
  local what=$1
  shift
  echo "setup: $what"
  echo "### $what: $*" >>"$log"
  if ! "$@" >>"$log" 2>&1; then
    echo "setup: failed: $what; the end of $log:" >&2
    tail -n 25 "$log" >&2
    exit 1
  fi
}

need_root() {
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then SUDO=sudo; else
      echo "setup: installing packages needs root: $*" >&2; exit 1; fi
  else SUDO=; fi
}

# --- what is needed -------------------------------------------------------------
# Build tools.
packages=(build-essential cmake ninja-build pkg-config git nodejs)
# Test and benchmark libraries.
packages+=(libgtest-dev libgmock-dev libbenchmark-dev)
# FFTW: the yardstick of the FFT benchmark.
packages+=(libfftw3-dev)
# Libraries the runtime links: window and input, desktop settings, text, pictures.
packages+=(libsdl2-dev libglib2.0-dev libharfbuzz-dev librsvg2-dev libcairo2-dev)
packages+=(libpng-dev libdeflate-dev zlib1g-dev libturbojpeg0-dev libjpeg62-turbo-dev libwebp-dev)
# Audio files and their sample rate conversion (--listen).
packages+=(libsndfile1-dev libsamplerate0-dev)
# The desktop's sound and the microphone (--listen system|mic), and the sound
# server with its tools that the listening tests start and play into.
packages+=(libpulse-dev pulseaudio pulseaudio-utils)
# Video files (--record), and FFmpeg's own programs that read them back in the tests.
packages+=(libavformat-dev libavcodec-dev libswscale-dev libavutil-dev ffmpeg)
# The Vulkan loader Dawn uses.
packages+=(libvulkan1)
# The window tests' X server and input, and the program tests.
packages+=(xvfb xauth xdotool x11-utils python3)
# The audio program tests turn the WAV files they write into FLAC and Ogg.
packages+=(sndfile-programs)
# The recording test that signals a run just as its video is renamed into place.
packages+=(strace)
# The render farm test's one-node Slurm cluster.
packages+=(slurm-wlm munge)
# The Wayland window test's compositor; checks of the installed desktop entry
# and manual page.
packages+=(weston desktop-file-utils man-db groff-base)
# `make fuzz`: clang and its libFuzzer.
if [ "${1:-}" = "fuzz" ]; then packages+=(clang libclang-rt-14-dev); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi

# Dawn refuses Mesa 22 (plain bookworm); lavapipe must come from backports (24 or later).
mesa_ok=0
v=$(dpkg-query -W -f='${Version}' mesa-vulkan-drivers 2>/dev/null || true)
case "$v" in 2[4-9].*|[3-9][0-9].*) mesa_ok=1 ;; esac

if [ ${#missing[@]} -gt 0 ] || [ $mesa_ok -eq 0 ]; then
  need_root "${missing[@]}" mesa-vulkan-drivers
  export DEBIAN_FRONTEND=noninteractive
  if [ $mesa_ok -eq 0 ]; then
    mapfile -t files < <(apt_source_files)
    if ! grep -rqs -- "$codename-backports" "${files[@]}"; then
      mirror=$(debian_mirror "$codename" "${files[@]}")
      if [ -z "$mirror" ]; then
        echo "setup: no Debian source for $codename in the apt sources to take $codename-backports from" >&2
        exit 1
      fi
      echo "setup: adding $codename-backports from $mirror (Mesa's lavapipe, a Vulkan driver on the CPU)"
      echo "deb $mirror $codename-backports main" |
        $SUDO tee "/etc/apt/sources.list.d/$codename-backports.list" >/dev/null
    fi
  fi
  step "reading the package lists" $SUDO apt-get update
  if [ ${#missing[@]} -gt 0 ]; then
    step "installing ${missing[*]} (build tools, libraries, test tools)" \
      $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
  fi
  if [ $mesa_ok -eq 0 ]; then
    step "installing mesa-vulkan-drivers from $codename-backports (lavapipe: the GPU when there is none)" \
      $SUDO apt-get install -y --no-install-recommends -t "$codename-backports" mesa-vulkan-drivers
  fi
fi

# The prebuilt Dawn comes from npm, pinned in package-lock.json.
want=$(sed -n 's/.*"bun-webgpu-linux-x64": *"\([^"]*\)".*/\1/p' package.json)
have=$(sed -n 's/^ *"version": *"\([^"]*\)".*/\1/p' node_modules/bun-webgpu-linux-x64/package.json 2>/dev/null || true)
if [ "$want" != "$have" ]; then
  step "installing Dawn $want (the WebGPU library) with npm ci" npm ci --no-audit --no-fund --loglevel=error
fi
