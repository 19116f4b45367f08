#!/usr/bin/env bash
# Fuzzes the image file loader (platform/imageio over libtiff, libpng and
# libjpeg) with libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer
# for a bounded time; whatever loads is also saved and loaded back. Needs
# clang and its run-time libraries (Debian: clang libclang-rt-dev). Not part
# of the normal build.
#
# Usage: scripts/fuzz-imageio.sh [seconds (default 180)] [work-dir (default build-fuzz-imageio)]
# Crashing inputs are written to the work dir as crash-*; replay one with
#   build-fuzz-imageio/imageio_fuzz build-fuzz-imageio/crash-<hash>
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-180}
work=${2:-$top/build-fuzz-imageio}

command -v clang++ >/dev/null || { echo "clang++ not found (apt-get install clang libclang-rt-dev)"; exit 1; }
mkdir -p "$work/corpus"
src=$top/platform/imageio/src
flags=(-std=c++20 -O1 -g -I"$src" -I"$top/platform/imageio/include" -I"$top/common/misc/include")
sources=("$top/tests/fuzz/imageio_fuzz.cpp" "$src/image.cpp" "$src/replacement.cpp" "$src/imageio.cpp"
         "$src/tiff_io.cpp" "$src/png_io.cpp" "$src/jpeg_io.cpp" "$top/common/misc/src/memory.cpp")
libs=$(pkg-config --libs libtiff-4 libpng libjpeg)

clang++ "${flags[@]}" -DIMAGEIO_FUZZ_SEEDS "${sources[@]}" $libs -o "$work/imageio_seeds"
clang++ "${flags[@]}" -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  "${sources[@]}" $libs -o "$work/imageio_fuzz"
"$work/imageio_seeds" "$work/corpus"

cd "$work"
ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
  ./imageio_fuzz -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
  -print_final_stats=1 corpus
