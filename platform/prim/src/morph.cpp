// The grey morphology's tap loop and the 3x3 extremum on bytes built
// twice: for the baseline processor and for AVX2. flatten inlines the byte loops into each build, so the same
// integer operations run on vectors of the build's width.
#include "prim/morph.h"
#include "prim/cpuclones.h"

namespace prim::detail {

PRIM_CPU_CLONES_FLAT void accumulateTapsOfCpu(const u8* const* rows, const s32* se, int mw, int mh, u8* acc, int n,
                                              bool maximum) {
    if (maximum) accumulateTaps(rows, se, mw, mh, acc, n, MaxOp{});
    else accumulateTaps(rows, se, mw, mh, acc, n, MinOp{});
}

PRIM_CPU_CLONES_FLAT Status extremum3x3BytesOfCpu(const u8* src, int srcStep, u8* dst, int dstStep, Size roi,
                                                  bool maximum) {
    return maximum ? extremum3x3(src, srcStep, dst, dstStep, roi, MaxOp{})
                   : extremum3x3(src, srcStep, dst, dstStep, roi, MinOp{});
}

}  // namespace prim::detail
