#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer (in their own build directory) and runs each for a
# bounded time. Every target is a file named NAME_fuzz.cpp beside the code it
# exercises; its seeds are in fuzz/corpus/NAME, and whatever crashes it is kept
# in fuzz/crashers/NAME, which `make test` replays.
# Usage: tools/fuzz.sh [build-dir] [seconds per target] [target names...]
set -euo pipefail
build=${1:-build-fuzz}
seconds=${2:-60}
shift 2 || shift $#
cd "$(dirname "$0")/.."

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: clang++ is missing (tools/setup.sh fuzz installs it)" >&2
  exit 1
fi
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVITREL_FUZZ=ON -DVITREL_TESTS=OFF >/dev/null
cmake --build "$build" --target fuzz_targets

if [ $# -gt 0 ]; then
  names=("$@")
else
  names=()
  for source in $(find runtime/src desktop/src -name '*_fuzz.cpp' | sort); do
    stem=$(basename "$source" .cpp)
    names+=("${stem%_fuzz}")
  done
fi

status=0
for name in "${names[@]}"; do
  corpus="$build/corpus/$name"        # what the run learns stays out of the repository
  crashers="fuzz/crashers/$name"
  mkdir -p "$corpus" "$crashers"
  log="$build/fuzz-$name.log"
  echo "--- fuzz_$name for ${seconds}s (log: $log)"
  set +e
  # AddressSanitizer keeps freed memory out of reuse for a while (256 MB by
  # default), which would count against the 512 MB a target may take: 64 MB.
  ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=64 UBSAN_OPTIONS=print_stacktrace=1 \
    "$build/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=512 -print_final_stats=1 \
    -artifact_prefix="$crashers/" "$corpus" "fuzz/corpus/$name" >"$log" 2>&1
  rc=$?
  set -e
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  echo "fuzz_$name: ${runs:-?} executions, exit status $rc"
  if [ $rc -ne 0 ]; then
    status=1
    grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error|artifact_prefix|Test unit written)' "$log" | head -20 >&2 || true
  fi
done
exit $status
