#!/usr/bin/env bash
# Builds the engine's concurrency tests with ThreadSanitizer and runs them:
# the parallel runtime's pool, the task team and the parallel loops' error
# and progress paths, FFTW plans
# made from several threads under the planner lock, two denoisers and two
# renders of the effect at once, the non-local denoisers' banded commits,
# and the effect on one thread and on eight. Built with the project's
# compiler (GCC, libtsan2); not part of CI (the instrumented build and runs
# take long).
#
# The build drops the multi-versioned row loops (TESSORA_CPU_CLONES=OFF):
# their resolvers run in the dynamic loader before ThreadSanitizer's run
# time is ready. Nothing is suppressed: every parallel loop runs on the
# project's own thread pool, which the sanitizer sees whole.
#
# Usage: scripts/tsan.sh [build-dir (default build-tsan)]
# Each program's output and reports also go to build-tsan/tsan-<program>.log;
# the script ends with one line for each program and exits with 1 when a test failed
# or the sanitizer reported anything.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build-tsan}

flags="-fsanitize=thread -fno-omit-frame-pointer"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSORA_CPU_CLONES=OFF \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread >/dev/null

# Test program and the tests of it that run threads side by side.
runs=(
  "prim_tests ParallelFor.*:ThreadCount.AThreadsOwnCountHoldsForItAlone:ForEachRowWithScratch.*"
  "qvutils_tests TaskTeam.*:Runtime.*:Progress.*:FftwPlans.*"
  "zazor_loggabor_tests LogGaborBank.BanksOnSeveralThreadsBesideAnotherPlanner"
  "qvenhlib_unblot_tests UnblotRGB.ConcurrentCallsGiveTheirOwnResults"
  "qvdenoise_tests DenoiseThreads.*:NLBaseSplit.*"
  "kedll_tessora_tests QvTessoraRGB2.TwoRendersAtOnceGiveTheirOwnResults:QvTessoraRGB2.SameResultWithOneOrEightThreads"
)
targets=()
for run in "${runs[@]}"; do targets+=("${run%% *}"); done
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

# A race is reported once for each pair of stacks without looking its
# address up among the earlier reports: under the sanitizer that look-up
# over many reports makes a run of a minute take hours.
failed=0
summary=()
for run in "${runs[@]}"; do
  program=${run%% *}
  tests=${run#* }
  log=$build/tsan-$program.log
  echo "== $program $tests"
  set +e
  TSAN_OPTIONS="halt_on_error=0 suppress_equal_addresses=0 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
    "$build/bin/$program" --gtest_filter="$tests" 2>&1 | tee "$log"
  status=${PIPESTATUS[0]}
  set -e
  reports=$(grep -c '^WARNING: ThreadSanitizer' "$log" || true)
  summary+=("$program: exit status $status, $reports reports ($log)")
  [ "$status" -eq 0 ] || failed=1
done
printf '%s\n' "${summary[@]}"
if [ "$failed" -ne 0 ]; then
  echo "tsan.sh: a test failed or ThreadSanitizer reported (see above)" >&2
  exit 1
fi
echo "tsan.sh: every test passed without a report"
