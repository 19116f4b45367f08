// Sample type conversion.
//
// Integer to float is exact. Float to integer rounds as `mode` says (Near:
// halves to even) and saturates; NaN gives the lowest value. Integer to a
// narrower integer saturates. 16-bit unsigned samples are read as unsigned.
#pragma once

#include "prim/core.h"

namespace prim {

template <class S, class D>
Status convert(const S* src, int srcStep, D* dst, int dstStep, Size roi, int channels = 1,
               Round mode = Round::Near) {
    if (Status s = detail::checkRoi(roi)) return s;
    if (Status s = detail::checkOperand(src, srcStep, roi, channels)) return s;
    if (Status s = detail::checkOperand(dst, dstStep, roi, channels)) return s;
    const int n = roi.width * channels;
    forEachRow(roi, channels, [&](int y) {
        const S* s = rowAt(src, srcStep, y);
        D* d = rowAt(dst, dstStep, y);
        if constexpr (std::is_floating_point_v<S> && !std::is_floating_point_v<D>) {
            if (mode == Round::Near) {
#pragma omp simd
                for (int i = 0; i < n; ++i) d[i] = detail::saturateFloat<D>(static_cast<float>(s[i]), Round::Near);
            } else {
#pragma omp simd
                for (int i = 0; i < n; ++i) d[i] = detail::saturateFloat<D>(static_cast<float>(s[i]), Round::Zero);
            }
        } else if constexpr (std::is_floating_point_v<D>) {
#pragma omp simd
            for (int i = 0; i < n; ++i) d[i] = static_cast<D>(s[i]);
        } else {
#pragma omp simd
            for (int i = 0; i < n; ++i) d[i] = detail::saturateInt<D>(static_cast<std::int64_t>(s[i]));
        }
    });
    return StsNoErr;
}

// Scalar form of the same rule, for code that converts one value.
template <class D>
inline D roundSaturate(float v, Round mode = Round::Near) {
    return detail::saturateFloat<D>(v, mode);
}

}  // namespace prim
