#!/usr/bin/env bash
# Fuzzes the ICC profile path of the engine (qvutils icc.cpp over Little CMS)
# with libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer for a
# bounded time. Needs clang and its run-time libraries (Debian: clang
# libclang-rt-dev). Not part of the normal build.
#
# Usage: scripts/fuzz-icc.sh [seconds (default 180)] [work-dir (default build-fuzz-icc)]
# Crashing inputs are written to the work dir as crash-*; replay one with
#   build-fuzz-icc/icc_fuzz build-fuzz-icc/crash-<hash>
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-180}
work=${2:-$top/build-fuzz-icc}

command -v clang++ >/dev/null || { echo "clang++ not found (apt-get install clang libclang-rt-dev)"; exit 1; }
mkdir -p "$work/corpus"
flags=(-std=c++20 -O1 -g -fopenmp-simd -I"$top/qvutils/include" -I"$top/platform/prim/include")
sources=("$top/tests/fuzz/icc_fuzz.cpp" "$top/qvutils/src/icc.cpp" "$top/platform/prim/src/memory.cpp"
         "$top/platform/prim/src/parallel.cpp")
lcms=$(pkg-config --cflags --libs lcms2)

clang++ "${flags[@]}" -DICC_FUZZ_SEEDS "${sources[@]}" $lcms -o "$work/icc_seeds"
clang++ "${flags[@]}" -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  "${sources[@]}" $lcms -o "$work/icc_fuzz"
"$work/icc_seeds" "$work/corpus"

cd "$work"
ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
  ./icc_fuzz -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
  -dict="$top/tests/fuzz/icc.dict" -print_final_stats=1 corpus
