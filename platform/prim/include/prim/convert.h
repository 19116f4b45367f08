// Sample type conversion.
//
// Integer to float is exact. Float to integer rounds as `mode` says (Near:
// halves to even) and saturates; NaN gives the lowest value. Integer to a
// narrower integer saturates. 16-bit unsigned samples are read as unsigned.
#pragma once

#include <limits>
#include <type_traits>

#include "prim/core.h"
#include "prim/simd.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace prim {

// One row of float samples times `scale` to 8 bits, rounded and saturated
// as convert does it (Near): d[i] = convert(s[i] * scale) for i < n. The
// compiler keeps the clamps of the scalar form as branches; here they are
// max and min lanes, which give the same values (NaN included: max(v, 0)
// takes 0, as v > 0 ? v : 0 does).
namespace detail {
// convertScaledRow eight samples a lane for processors with AVX2
// (src/convert_avx2.cpp): the same operations in the same order; returns
// the samples done.
int convertScaledRowAvx2(const f32* s, f32 scale, u8* d, int n);
}  // namespace detail

inline void convertScaledRow(const f32* s, f32 scale, u8* d, int n) {
    int i = 0;
    if (n >= 32 && detail::cpuHasAvx2()) i = detail::convertScaledRowAvx2(s, scale, d, n);
#if defined(__SSE2__)
    const __m128 k = _mm_set1_ps(scale), zero = _mm_setzero_ps(), top = _mm_set1_ps(255.0f),
                 magic = _mm_set1_ps(12582912.0f);
    auto lane = [&](int at) {
        __m128 v = _mm_mul_ps(_mm_loadu_ps(s + at), k);
        v = _mm_min_ps(_mm_max_ps(v, zero), top);
        return _mm_cvttps_epi32(_mm_sub_ps(_mm_add_ps(v, magic), magic));
    };
    for (; i + 16 <= n; i += 16) {
        const __m128i lo = _mm_packs_epi32(lane(i), lane(i + 4)), hi = _mm_packs_epi32(lane(i + 8), lane(i + 12));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(lo, hi));
    }
#endif
    for (; i < n; ++i) d[i] = detail::saturateFloat<u8>(s[i] * scale, Round::Near);
}

// One row of float samples to 8- or 16-bit samples, rounded and saturated
// as roundSaturate does it and then limited to `limit`: d[i] =
// min(roundSaturate<D>(s[i]), limit) for i < n. Rounding is monotone and
// the limit a whole number, so the limit may cap the float before it is
// rounded: the lanes clamp to [lowest, min(highest, limit)] with max and
// min (NaN takes the lowest, as the scalar form's comparison gives it).
template <class D>
inline void roundSaturateRow(const f32* s, D* d, int n, D limit) {
    static_assert(std::is_same_v<D, u8> || std::is_same_v<D, u16> || std::is_same_v<D, s16>);
    int i = 0;
#if defined(__SSE2__)
    constexpr f32 lowest = static_cast<f32>(std::numeric_limits<D>::lowest());
    const f32 top = static_cast<f32>(limit < std::numeric_limits<D>::max() ? limit : std::numeric_limits<D>::max());
    const __m128 lo = _mm_set1_ps(lowest), hi = _mm_set1_ps(top), magic = _mm_set1_ps(12582912.0f);
    auto lane = [&](int at) {
        const __m128 v = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(s + at), lo), hi);
        return _mm_cvttps_epi32(_mm_sub_ps(_mm_add_ps(v, magic), magic));
    };
    if constexpr (std::is_same_v<D, u8>) {
        for (; i + 16 <= n; i += 16) {
            const __m128i a = _mm_packs_epi32(lane(i), lane(i + 4)), b = _mm_packs_epi32(lane(i + 8), lane(i + 12));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(a, b));
        }
    } else if constexpr (std::is_same_v<D, s16>) {
        for (; i + 8 <= n; i += 8)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_packs_epi32(lane(i), lane(i + 4)));
    } else {
        // 0..65535 moved down by 32768 packs exactly into signed lanes;
        // flipping the top bit moves it back.
        const __m128i half = _mm_set1_epi32(32768);
        for (; i + 8 <= n; i += 8) {
            const __m128i packed = _mm_packs_epi32(_mm_sub_epi32(lane(i), half), _mm_sub_epi32(lane(i + 4), half));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_xor_si128(packed, _mm_set1_epi16(-32768)));
        }
    }
#endif
    for (; i < n; ++i) {
        const D v = detail::saturateFloat<D>(s[i], Round::Near);
        d[i] = v < limit ? v : limit;
    }
}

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
        if constexpr (std::is_same_v<S, f32> && std::is_same_v<D, u8>) {
            if (mode == Round::Near) {
                convertScaledRow(s, 1.0f, d, n);  // times 1 is exact
            } else {
                PRIM_SIMD
                for (int i = 0; i < n; ++i) d[i] = detail::saturateFloat<D>(s[i], Round::Zero);
            }
        } else if constexpr (std::is_floating_point_v<S> && !std::is_floating_point_v<D>) {
            if (mode == Round::Near) {
                PRIM_SIMD
                for (int i = 0; i < n; ++i) d[i] = detail::saturateFloat<D>(static_cast<float>(s[i]), Round::Near);
            } else {
                PRIM_SIMD
                for (int i = 0; i < n; ++i) d[i] = detail::saturateFloat<D>(static_cast<float>(s[i]), Round::Zero);
            }
        } else if constexpr (std::is_floating_point_v<D>) {
            PRIM_SIMD
            for (int i = 0; i < n; ++i) d[i] = static_cast<D>(s[i]);
        } else {
            PRIM_SIMD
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
