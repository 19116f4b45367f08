#!/usr/bin/env bash
# Fuzzes the update description reader (the file the update server sends)
# with libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer for a
# bounded time; what it reads is also taken as the update check takes it
# (version compared, installer address checked and named, digest parsed).
# Needs clang, its run-time libraries and LLVM's OpenMP (Debian: clang
# libclang-rt-dev libomp-dev). Not part of the normal build.
#
# Usage: scripts/fuzz-update.sh [seconds (default 120)] [build-dir (default build-fuzz-update)]
# Crashing inputs are left in the build dir as crash-*; replay one with
#   build-fuzz-update/bin/fuzz_update_description build-fuzz-update/crash-<hash>
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-120}
build=${2:-$top/build-fuzz-update}

command -v clang++ >/dev/null || { echo "clang++ not found (apt-get install clang libclang-rt-dev libomp-dev)"; exit 1; }
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSORA_FUZZ=ON -DTESSORA_TESTS=OFF >/dev/null
cmake --build "$build" -j 4 --target fuzz_update_description

# Seeds: a full description, one without a link's digest or notes, an older
# version, and one whose address and digest the check refuses.
corpus=$build/update-corpus
mkdir -p "$corpus"
seed() { printf '<?xml version="1.0"?>\n<QuorvelTessora>\n  <version>%s</version>\n%s</QuorvelTessora>\n' "$2" "$3" > "$corpus/seed-$1"; }
digest=0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef
seed full 3.0.10 "  <link tiger_setup=\"https://old.invalid/t.dmg\" leopard_setup=\"https://updates.example.org/updates/Tessora%20V3.0.10.dmg\" sha256=\"$digest\"/>
  <notes>Faster previews.
Fixes.</notes>
"
seed plain 4 "  <link leopard_setup=\"http://127.0.0.1:8080/a/setup.dmg\"/>
"
seed older 3.0.1 ""
seed refused 3.1 "  <link leopard_setup=\"https://elsewhere.example.org/%2e%2e/..\" sha256=\"12\"/>
  <notes><![CDATA[<b>x</b>]]></notes>
"

cd "$build"
ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
  ./bin/fuzz_update_description -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
  -dict="$top/tests/fuzz/update.dict" -print_final_stats=1 "$corpus"
