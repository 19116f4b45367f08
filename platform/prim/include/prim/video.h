// Video block primitives.
//
// sad16x16 sums the absolute differences between a 16 x 16 block of src and
// a 16 x 16 prediction built from ref by the motion-compensation type:
//   0   ref itself (whole-pixel position);
//   4   (ref(x, y) + ref(x, y + 1) + 1) >> 1        half a pixel down;
//   8   (ref(x, y) + ref(x + 1, y) + 1) >> 1        half a pixel right;
//   12  (ref(x, y) + ref(x + 1, y) + ref(x, y + 1) + ref(x + 1, y + 1) + 2) >> 2.
// Types 4, 8 and 12 read one row below and/or one column right of the
// block; the caller keeps those samples inside the reference. Any other
// type is refused with StsBadArg (sad untouched).
#pragma once

#include <cstdlib>

#include "prim/core.h"

namespace prim {

namespace detail {

template <int Right, int Down>
inline s32 sadPredicted16x16(const u8* src, int srcStep, const u8* ref, int refStep) {
    s32 sum = 0;
    for (int y = 0; y < 16; ++y) {
        const u8* s = rowAt(src, srcStep, y);
        const u8* a = rowAt(ref, refStep, y);
        const u8* b = rowAt(ref, refStep, y + Down);
        for (int x = 0; x < 16; ++x) {
            int p;
            if constexpr (Right && Down) {
                p = (a[x] + a[x + 1] + b[x] + b[x + 1] + 2) >> 2;
            } else if constexpr (Right) {
                p = (a[x] + a[x + 1] + 1) >> 1;
            } else if constexpr (Down) {
                p = (a[x] + b[x] + 1) >> 1;
            } else {
                p = a[x];
            }
            sum += std::abs(static_cast<int>(s[x]) - p);
        }
    }
    return sum;
}

}  // namespace detail

inline Status sad16x16(const u8* src, int srcStep, const u8* ref, int refStep, s32* sad, int mcType) {
    if (!src || !ref || !sad) return StsNullPtrErr;
    switch (mcType) {
        case 0:
            *sad = detail::sadPredicted16x16<0, 0>(src, srcStep, ref, refStep);
            return StsNoErr;
        case 4:
            *sad = detail::sadPredicted16x16<0, 1>(src, srcStep, ref, refStep);
            return StsNoErr;
        case 8:
            *sad = detail::sadPredicted16x16<1, 0>(src, srcStep, ref, refStep);
            return StsNoErr;
        case 12:
            *sad = detail::sadPredicted16x16<1, 1>(src, srcStep, ref, refStep);
            return StsNoErr;
        default:
            return StsBadArg;
    }
}

}  // namespace prim
