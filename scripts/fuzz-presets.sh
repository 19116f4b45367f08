#!/usr/bin/env bash
# Fuzzes the preset file reader with libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer for a bounded time; every file it accepts is
# written back and must read again to the same presets. Needs clang, its
# run-time libraries and LLVM's OpenMP (Debian: clang libclang-rt-dev
# libomp-dev). Not part of the normal build.
#
# Usage: scripts/fuzz-presets.sh [seconds (default 120)] [build-dir (default build-fuzz-presets)]
# Crashing inputs are left in the build dir as crash-*; replay one with
#   build-fuzz-presets/bin/fuzz_preset_reader build-fuzz-presets/crash-<hash>
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-120}
build=${2:-$top/build-fuzz-presets}

. "$top/scripts/fuzz-build.sh"
fuzz_build "$build" fuzz_preset_reader

# Seeds: the test fixtures (all three format versions).
corpus=$build/preset-corpus
mkdir -p "$corpus"
cp "$top"/tests/commonQt/presets/fixtures/*.zqp "$corpus/"

cd "$build"
# The reader reports refused files on the standard error stream; -close_fd_mask
# keeps that quiet while libFuzzer and the sanitizers still report.
ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
  ./bin/fuzz_preset_reader -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=16384 \
  -dict="$top/tests/fuzz/presets.dict" -close_fd_mask=2 -print_final_stats=1 "$corpus"
