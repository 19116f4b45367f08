// The grey morphology's tap loop built twice: for the baseline processor
// and for AVX2. flatten inlines the byte loops into each build, so the same
// integer operations run on vectors of the build's width.
#include "prim/morph.h"

namespace prim::detail {

__attribute__((target_clones("avx2", "default"), flatten)) void accumulateTapsOfCpu(
    const u8* const* rows, const s32* se, int mw, int mh, u8* acc, int n, bool maximum) {
    if (maximum) accumulateTaps(rows, se, mw, mh, acc, n, MaxOp{});
    else accumulateTaps(rows, se, mw, mh, acc, n, MinOp{});
}

}  // namespace prim::detail
