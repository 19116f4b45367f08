#!/usr/bin/env bash
# Fuzzes the debug dump readers with libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer for a bounded time. Needs clang and libomp-dev.
# Usage: scripts/fuzz-dumps.sh [seconds (default 60)] [build-dir (default build-fuzz)]
# Crashing inputs are left in the build dir as crash-*; replay one with
#   build-fuzz/bin/fuzz_dump_reader build-fuzz/crash-<hash>
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=${2:-$top/build-fuzz}

if ! command -v clang++ >/dev/null; then
  echo "clang++ not found: install the Debian packages clang and libomp-dev" >&2
  exit 1
fi
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSORA_FUZZ=ON -DTESSORA_TESTS=OFF
cmake --build "$build" -j 4 --target fuzz_dump_reader

# Seeds: the first byte picks the reader (0-3 frame-library buffers, 4-10
# engine images), the rest is a well-formed dump for it.
corpus=$build/dump-corpus
mkdir -p "$corpus"
seed() {
  { printf "\\x$(printf %02x "$1")"; printf '%s' "$2"; } > "$corpus/seed-$1"
}
seed 0 $'4 3\n1.000000e+00 2 3 4 \n5 6 7 8 \n9 10 11 -1.5e-3 \n'
seed 2 $'2 1\n1 2 3 4 5 6 \n'
row=$'0 1 2 3 4 5 6 7 8 9\n'
seed 3 $'10 5\n'"$row$row$row$row$row"
seed 4 $'4 3 3\n1 2 3 4 5 6 7 8 9 10 11 12\n1 2 3 4 5 6 7 8 9 10 11 12\n1 2 3 4 5 6 7 8 9 10 11 12\n'
seed 7 $'4 3 1\n40000 -40000 0 1\n2 3 4 5\n6 7 8 9\n'
seed 30 $'4 3 2\n0.5 1 -2 1 0.25 1 0 1\n1 1 1 1 1 1 1 1\n1 1 1 1 1 1 1 1\n'
seed 10 $'8 8 1\n1 2 3 4 5 6 7 8\n'

cd "$build"
./bin/fuzz_dump_reader -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 "$corpus"
