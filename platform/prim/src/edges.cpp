// The Sobel magnitude row built twice: for the baseline processor and for
// AVX2. flatten inlines the row loops into each build, so the same integer
// operations run on vectors of the build's width.
#include "prim/edges.h"
#include "prim/cpuclones.h"

namespace prim::detail {

PRIM_CPU_CLONES_FLAT void sobelMagnitudeRowOfCpu(const u8* pad, int pw, u8* d, int y, int width, int mask,
                                                 int scaleBits) {
    sobelMagnitudeRow(pad, pw, d, y, width, mask, scaleBits);
}

}  // namespace prim::detail
