// Bytes times a scaled byte constant built twice: for the baseline
// processor and for AVX2. flatten inlines the row loops into each build, so
// the same 16-bit integer operations run on vectors of the build's width.
#include "prim/arith.h"
#include "prim/cpuclones.h"

namespace prim::detail {

PRIM_CPU_CLONES_FLAT void mulCBytesRowOfCpu(u8 c, u8* p, int n, int sf) {
    switch (sf) {
        case 1: mulCBytesRow<1>(c, p, n); break;
        case 2: mulCBytesRow<2>(c, p, n); break;
        case 3: mulCBytesRow<3>(c, p, n); break;
        case 4: mulCBytesRow<4>(c, p, n); break;
        case 5: mulCBytesRow<5>(c, p, n); break;
        case 6: mulCBytesRow<6>(c, p, n); break;
        case 7: mulCBytesRow<7>(c, p, n); break;
        default: mulCBytesRow<8>(c, p, n); break;
    }
}

}  // namespace prim::detail
