// Alpha composition with constant alphas.
//
// alphaPlusC: dst = src1 * alpha1 / 255 + src2 * alpha2 / 255 on 8-bit
//   samples. The sum is formed exactly, divided by 255 and rounded to the
//   nearest integer (with the odd divisor a tie cannot occur), then
//   saturated to 0..255.
#pragma once

#include "prim/core.h"
#include "prim/simd.h"

namespace prim {

inline Status alphaPlusC(const u8* src1, int src1Step, u8 alpha1, const u8* src2, int src2Step, u8 alpha2, u8* dst,
                         int dstStep, Size roi) {
    if (Status s = detail::checkRoi(roi)) return s;
    if (Status s = detail::checkOperand(src1, src1Step, roi, 1)) return s;
    if (Status s = detail::checkOperand(src2, src2Step, roi, 1)) return s;
    if (Status s = detail::checkOperand(dst, dstStep, roi, 1)) return s;
    const int a1 = alpha1, a2 = alpha2;
    forEachRow(roi, 1, [&](int y) {
        const u8* p = rowAt(src1, src1Step, y);
        const u8* q = rowAt(src2, src2Step, y);
        u8* d = rowAt(dst, dstStep, y);
        PRIM_SIMD
        for (int x = 0; x < roi.width; ++x) {
            const int v = (p[x] * a1 + q[x] * a2 + 127) / 255;
            d[x] = static_cast<u8>(v > 255 ? 255 : v);
        }
    });
    return StsNoErr;
}

}  // namespace prim
