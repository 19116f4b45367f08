// Linear filters: row, column and general 2-D convolution, their pipeline
// forms with a border rule, and the fixed Gaussian masks.
//
// Every filter convolves (the kernel is applied flipped). With n taps k[i]
// and anchor a:
//   filterRow:    dst(x, y) = sum_i k[i] * src(x + a - i, y)
//   filterColumn: dst(x, y) = sum_i k[i] * src(x, y + a - i)
//   filter:       dst(x, y) = sum_j sum_i k[j * kw + i] * src(x + ax - i, y + ay - j)
// so a row filter reaches n-1-a samples left of x and a samples right of it
// (rows above and below for the column filter). These read the caller's
// pixels outside the region: the caller supplies the frame. Source and
// destination must not overlap.
//
// Pipeline forms (a whole image filtered in two passes through row pointers):
//   filterRowBorderPipeline: each source row, extended on both sides by the
//     Border kind (Const takes borderValue), is filtered like filterRow and
//     written to dstRows[y]; it never reads outside the region.
//   filterColumnPipeline: reads roi.height + n - 1 rows through srcRows and
//     writes dst(x, y) = sum_i k[i] * srcRows[y + n - 1 - i][x]: the last tap
//     meets the topmost row, as in a convolution.
// Both work in a caller buffer of the size their *BufferSize query reports.
//
// Sums: float images sum in float, taps in index order starting from 0, and
// divide by `divisor` when it is not 1. Integer images sum exactly, divide
// by `divisor` rounding to nearest with halves to even, and saturate. A
// divisor below 1 or an anchor outside the kernel is refused with StsBadArg,
// a kernel of no taps with StsSizeErr. 8- and 16-bit images whose sums fit
// 32 bits, and float images, run vectorised loops (on AVX2 where the
// processor has it) that give exactly these results.
//
// filterGauss, anchored at the centre:
//   3x3 = [1 2 1]^T [1 2 1] / 16
//   5x5 = |  2  7  12  7  2 |
//         |  7 31  52 31  7 |
//         | 12 52 127 52 12 | / 571   (not separable)
//         |  7 31  52 31  7 |
//         |  2  7  12  7  2 |
// the one fixed 5x5 Gaussian of the engine; float images take every tap
// divided by the divisor in single precision.
//
// filterBox2x2 is the 2x2 mean anchored at (0, 0), on floats:
//   dst(x, y) = ((src(x, y) + src(x + 1, y)) + (src(x, y + 1) + src(x + 1, y + 1))) * 0.25,
// summed in float in that order; it reads one column right of the region
// and one row below it.
#pragma once

#include <cstdint>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "prim/border.h"
#include "prim/core.h"
#include "prim/simd.h"

namespace prim {

enum class GaussMask { Size3x3, Size5x5 };

namespace detail {

template <class T>
using FilterAcc = std::conditional_t<std::is_floating_point_v<T>, float, std::int64_t>;

// Outputs are produced in runs of this many pixels so that the sums live in a
// small array on the stack and the inner loops run over contiguous samples.
constexpr int kFilterChunk = 256;

// Exact v / d (d > 0), halves to even.
inline std::int64_t divRoundEven(std::int64_t v, std::int64_t d) {
    std::int64_t q = v / d;
    std::int64_t r = v - q * d;
    if (r < 0) {
        r += d;
        --q;
    }
    if (2 * r > d || (2 * r == d && (q & 1))) ++q;
    return q;
}

template <class T>
inline T finishSum(FilterAcc<T> sum, int divisor) {
    if constexpr (std::is_floating_point_v<T>) {
        return divisor == 1 ? static_cast<T>(sum) : static_cast<T>(sum / static_cast<float>(divisor));
    } else {
        return saturateInt<T>(divisor == 1 ? sum : divRoundEven(sum, divisor));
    }
}

template <class T, class K>
inline void accumulate(FilterAcc<T>* acc, const T* s, K tap, int n) {
    const FilterAcc<T> k = static_cast<FilterAcc<T>>(tap);
    PRIM_SIMD
    for (int x = 0; x < n; ++x) acc[x] += k * static_cast<FilterAcc<T>>(s[x]);
}

// 8-bit and signed 16-bit samples with at most 64 taps of at most 16 bits
// whose sums cannot leave 32 bits (every Gaussian the engine builds): the
// same exact sums on 32-bit lanes from 16-bit products, which vectorise
// where 64-bit ones stay scalar. The division then goes through float while
// every sum stays below 2^23 and the divisor below 2^24, else through
// double: the quotient, correctly rounded, is then never on the wrong side
// of a half and halves are exact, so the result is the exact one.
enum class NarrowSums { None, ViaFloat, ViaDouble };

template <class T>
constexpr std::int64_t kNarrowMagnitude = std::is_same_v<T, u8> ? 255 : (std::is_same_v<T, s16> ? 32768 : 0);
constexpr int kNarrowMaxTaps = 64;

template <class T, class K>
NarrowSums narrowSums(const K* kernel, int kernelSize, int divisor) {
    if constexpr (kNarrowMagnitude<T> == 0 || !std::is_integral_v<K>) {
        return NarrowSums::None;
    } else {
        if (kernelSize > kNarrowMaxTaps) return NarrowSums::None;
        std::int64_t sumAbs = 0;
        for (int i = 0; i < kernelSize; ++i) {
            const std::int64_t k = kernel[i];
            if (k < -32768 || k > 32767) return NarrowSums::None;
            sumAbs += k < 0 ? -k : k;
        }
        const std::int64_t bound = sumAbs * kNarrowMagnitude<T>;
        if (bound >= (std::int64_t{1} << 31)) return NarrowSums::None;
        return bound < (1 << 23) && divisor < (1 << 24) ? NarrowSums::ViaFloat : NarrowSums::ViaDouble;
    }
}

template <class T>
inline T clampTo(std::int32_t v) {
    constexpr std::int32_t lo = lowest<T>(), hi = highest<T>();
    return static_cast<T>(v < lo ? lo : (v > hi ? hi : v));
}

// sum / divisor, halves to even, saturated; see NarrowSums.
template <class T>
inline T finishOne(std::int32_t sum, int divisor, NarrowSums how) {
    if (divisor == 1) return clampTo<T>(sum);
    if (how == NarrowSums::ViaFloat)
        return clampTo<T>(
            static_cast<std::int32_t>(roundEvenSmall(static_cast<float>(sum) / static_cast<float>(divisor))));
    const double magic = 6755399441055744.0;  // 1.5 * 2^52: rounds halves to even
    return clampTo<T>(static_cast<std::int32_t>((static_cast<double>(sum) / divisor + magic) - magic));
}

#if defined(__SSE2__)
// Sixteen samples as two vectors of eight 16-bit lanes.
inline void load16(const u8* p, __m128i& lo, __m128i& hi) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    lo = _mm_unpacklo_epi8(v, _mm_setzero_si128());
    hi = _mm_unpackhi_epi8(v, _mm_setzero_si128());
}
inline void load16(const s16* p, __m128i& lo, __m128i& hi) {
    lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
}

// Four exact sums divided as finishOne does: cvtps2dq and cvtpd2dq round
// halves to even in the default rounding mode, as roundEvenSmall does.
inline __m128i divide4(__m128i sums, int divisor, NarrowSums how) {
    if (divisor == 1) return sums;
    if (how == NarrowSums::ViaFloat)
        return _mm_cvtps_epi32(_mm_div_ps(_mm_cvtepi32_ps(sums), _mm_set1_ps(static_cast<float>(divisor))));
    const __m128d dd = _mm_set1_pd(divisor);
    const __m128i low = _mm_cvtpd_epi32(_mm_div_pd(_mm_cvtepi32_pd(sums), dd));
    const __m128i high = _mm_cvtpd_epi32(_mm_div_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(sums, 0xEE)), dd));
    return _mm_unpacklo_epi64(low, high);
}

// Sixteen outputs at a time, from output `from` on (d points at it): each
// pair of taps meets its two sample vectors interleaved, one multiply-add of
// 16-bit lanes into 32-bit sums. Returns the number of outputs done.
template <class T, class K>
int narrowSpanVectors(const T* const* p, const K* kernel, int n, T* d, int width, int divisor, NarrowSums how,
                      int from) {
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        __m128i acc[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
        for (int i = 0; i < n; i += 2) {
            __m128i alo, ahi, blo = _mm_setzero_si128(), bhi = _mm_setzero_si128();
            load16(p[i] + from + x, alo, ahi);
            std::uint32_t k1 = 0;
            if (i + 1 < n) {
                load16(p[i + 1] + from + x, blo, bhi);
                k1 = static_cast<std::uint16_t>(kernel[i + 1]);
            }
            const __m128i k = _mm_set1_epi32(static_cast<int>((k1 << 16) | static_cast<std::uint16_t>(kernel[i])));
            acc[0] = _mm_add_epi32(acc[0], _mm_madd_epi16(_mm_unpacklo_epi16(alo, blo), k));
            acc[1] = _mm_add_epi32(acc[1], _mm_madd_epi16(_mm_unpackhi_epi16(alo, blo), k));
            acc[2] = _mm_add_epi32(acc[2], _mm_madd_epi16(_mm_unpacklo_epi16(ahi, bhi), k));
            acc[3] = _mm_add_epi32(acc[3], _mm_madd_epi16(_mm_unpackhi_epi16(ahi, bhi), k));
        }
        for (__m128i& a : acc) a = divide4(a, divisor, how);
        const __m128i first = _mm_packs_epi32(acc[0], acc[1]), second = _mm_packs_epi32(acc[2], acc[3]);
        if constexpr (std::is_same_v<T, u8>) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), _mm_packus_epi16(first, second));
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), first);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x + 8), second);
        }
    }
    return x;
}
#endif

// The same loop on 256-bit registers, 32 outputs at a time, for processors
// that have AVX2 (src/filter_avx2.cpp), symmetric 8-bit kernels folded;
// returns the number of outputs done.
int narrowSpanAvx2(const u8* const* p, const s16* taps, int n, u8* d, int width, int divisor, NarrowSums how);
int narrowSpanAvx2(const s16* const* p, const s16* taps, int n, s16* d, int width, int divisor, NarrowSums how);

// d[x] = finish(sum_i k[i] * p[i][x]) for x in [0, width): the row filter
// hands the row shifted by anchor - i as p[i], the column filter the rows.
template <class T, class K>
void narrowSpan(const T* const* p, const K* kernel, int n, T* d, int width, int divisor, NarrowSums how) {
    int x = 0;
    if (cpuHasAvx2()) {
        s16 taps[kNarrowMaxTaps];
        for (int i = 0; i < n; ++i) taps[i] = static_cast<s16>(kernel[i]);
        x = narrowSpanAvx2(p, taps, n, d, width, divisor, how);
    }
#if defined(__SSE2__)
    x += narrowSpanVectors(p, kernel, n, d + x, width - x, divisor, how, x);
#endif
    for (; x < width; ++x) {
        std::int32_t sum = 0;
        for (int i = 0; i < n; ++i) sum += static_cast<std::int32_t>(kernel[i]) * std::int32_t{p[i][x]};
        d[x] = finishOne<T>(sum, divisor, how);
    }
}

template <class K>
inline Status checkKernel(const K* kernel, int kernelSize, int anchor, int divisor) {
    if (!kernel) return StsNullPtrErr;
    if (kernelSize < 1) return StsSizeErr;
    if (anchor < 0 || anchor >= kernelSize || divisor < 1) return StsBadArg;
    return StsNoErr;
}

// dst(x) = finish(sum_i k[i] * s(x - i)) for x in [0, n), s already offset by
// the anchor; the general row step of every filter here.
// Float filters on processors with AVX2: d[x] = sum_i k[i] * p[i][x] (over
// divisor), summed as the portable loops sum, 32 outputs at a time.
int floatSpanAvx2(const float* const* p, const float* taps, int n, float* d, int width, int divisor);

template <class K>
void floatSpan(const float* const* p, const K* kernel, int n, float* d, int width, int divisor) {
    float taps[kNarrowMaxTaps];
    for (int i = 0; i < n; ++i) taps[i] = static_cast<float>(kernel[i]);
    int x = floatSpanAvx2(p, taps, n, d, width, divisor);
    for (; x < width; ++x) {
        float acc = 0;
        for (int i = 0; i < n; ++i) acc += taps[i] * p[i][x];
        d[x] = finishSum<float>(acc, divisor);
    }
}

// Whether the float filters take floatSpan: AVX2 and a kernel of at most
// kNarrowMaxTaps taps.
template <class T>
inline bool floatSpans(int taps) {
    if constexpr (std::is_same_v<T, float>) return taps <= kNarrowMaxTaps && cpuHasAvx2();
    else return false;
}

template <class T, class K>
inline void convolveRow(const T* s, T* d, int width, const K* kernel, int kernelSize, int divisor) {
    FilterAcc<T> acc[kFilterChunk];
    for (int x0 = 0; x0 < width; x0 += kFilterChunk) {
        const int n = width - x0 < kFilterChunk ? width - x0 : kFilterChunk;
        for (int x = 0; x < n; ++x) acc[x] = 0;
        for (int i = 0; i < kernelSize; ++i) accumulate<T>(acc, s + x0 - i, kernel[i], n);
        for (int x = 0; x < n; ++x) d[x0 + x] = finishSum<T>(acc[x], divisor);
    }
}

}  // namespace detail

template <class T, class K>
Status filterRow(const T* src, int srcStep, T* dst, int dstStep, Size roi, const K* kernel, int kernelSize,
                 int anchor, int divisor = 1) {
    if (Status s = detail::checkPlanes(src, srcStep, dst, dstStep, roi)) return s;
    if (Status s = detail::checkKernel(kernel, kernelSize, anchor, divisor)) return s;
    const detail::NarrowSums how = detail::narrowSums<T>(kernel, kernelSize, divisor);
    const bool spans = detail::floatSpans<T>(kernelSize);
    forEachRow(roi, kernelSize, [&](int y) {
        const T* s = rowAt(src, srcStep, y) + anchor;
        T* d = rowAt(dst, dstStep, y);
        if constexpr (detail::kNarrowMagnitude<T> != 0) {
            if (how != detail::NarrowSums::None) {
                const T* taps[detail::kNarrowMaxTaps];
                for (int i = 0; i < kernelSize; ++i) taps[i] = s - i;
                return detail::narrowSpan(taps, kernel, kernelSize, d, roi.width, divisor, how);
            }
        }
        if constexpr (std::is_same_v<T, float>) {
            if (spans) {
                const float* taps[detail::kNarrowMaxTaps];
                for (int i = 0; i < kernelSize; ++i) taps[i] = s - i;
                return detail::floatSpan(taps, kernel, kernelSize, d, roi.width, divisor);
            }
        }
        detail::convolveRow(s, d, roi.width, kernel, kernelSize, divisor);
    });
    return StsNoErr;
}

template <class T, class K>
Status filterColumn(const T* src, int srcStep, T* dst, int dstStep, Size roi, const K* kernel, int kernelSize,
                    int anchor, int divisor = 1) {
    if (Status s = detail::checkPlanes(src, srcStep, dst, dstStep, roi)) return s;
    if (Status s = detail::checkKernel(kernel, kernelSize, anchor, divisor)) return s;
    const detail::NarrowSums how = detail::narrowSums<T>(kernel, kernelSize, divisor);
    const bool spans = detail::floatSpans<T>(kernelSize);
    forEachRow(roi, kernelSize, [&](int y) {
        T* d = rowAt(dst, dstStep, y);
        if constexpr (detail::kNarrowMagnitude<T> != 0) {
            if (how != detail::NarrowSums::None) {
                const T* rows[detail::kNarrowMaxTaps];
                for (int i = 0; i < kernelSize; ++i) rows[i] = rowAt(src, srcStep, y + anchor - i);
                return detail::narrowSpan(rows, kernel, kernelSize, d, roi.width, divisor, how);
            }
        }
        if constexpr (std::is_same_v<T, float>) {
            if (spans) {
                const float* rows[detail::kNarrowMaxTaps];
                for (int i = 0; i < kernelSize; ++i) rows[i] = rowAt(src, srcStep, y + anchor - i);
                return detail::floatSpan(rows, kernel, kernelSize, d, roi.width, divisor);
            }
        }
        for (int x0 = 0; x0 < roi.width; x0 += detail::kFilterChunk) {
            const int n = roi.width - x0 < detail::kFilterChunk ? roi.width - x0 : detail::kFilterChunk;
            detail::FilterAcc<T> acc[detail::kFilterChunk];
            for (int x = 0; x < n; ++x) acc[x] = 0;
            for (int i = 0; i < kernelSize; ++i)
                detail::accumulate<T>(acc, rowAt(src, srcStep, y + anchor - i) + x0, kernel[i], n);
            for (int x = 0; x < n; ++x) d[x0 + x] = detail::finishSum<T>(acc[x], divisor);
        }
    });
    return StsNoErr;
}

template <class T, class K>
Status filter(const T* src, int srcStep, T* dst, int dstStep, Size roi, const K* kernel, Size kernelSize,
              Point anchor, int divisor = 1) {
    if (Status s = detail::checkPlanes(src, srcStep, dst, dstStep, roi)) return s;
    if (kernelSize.height < 1) return StsSizeErr;
    if (Status s = detail::checkKernel(kernel, kernelSize.width, anchor.x, divisor)) return s;
    if (anchor.y < 0 || anchor.y >= kernelSize.height) return StsBadArg;
    const int kw = kernelSize.width, taps = kw * kernelSize.height;
    const detail::NarrowSums how = detail::narrowSums<T>(kernel, taps, divisor);
    const bool spans = detail::floatSpans<T>(taps);
    forEachRow(roi, taps, [&](int y) {
        T* d = rowAt(dst, dstStep, y);
        if (how != detail::NarrowSums::None || spans) {
            const T* samples[detail::kNarrowMaxTaps];
            for (int j = 0; j < kernelSize.height; ++j)
                for (int i = 0; i < kw; ++i) samples[j * kw + i] = rowAt(src, srcStep, y + anchor.y - j) + anchor.x - i;
            if constexpr (detail::kNarrowMagnitude<T> != 0)
                return detail::narrowSpan(samples, kernel, taps, d, roi.width, divisor, how);
            if constexpr (std::is_same_v<T, float>)
                return detail::floatSpan(samples, kernel, taps, d, roi.width, divisor);
        }
        detail::FilterAcc<T> acc[detail::kFilterChunk];
        for (int x0 = 0; x0 < roi.width; x0 += detail::kFilterChunk) {
            const int n = roi.width - x0 < detail::kFilterChunk ? roi.width - x0 : detail::kFilterChunk;
            for (int x = 0; x < n; ++x) acc[x] = 0;
            for (int j = 0; j < kernelSize.height; ++j) {
                const T* s = rowAt(src, srcStep, y + anchor.y - j) + x0 + anchor.x;
                for (int i = 0; i < kw; ++i) detail::accumulate<T>(acc, s - i, kernel[j * kw + i], n);
            }
            for (int x = 0; x < n; ++x) d[x0 + x] = detail::finishSum<T>(acc[x], divisor);
        }
    });
    return StsNoErr;
}

namespace detail {
// The loop of filterSquare for 7 x 7 and 9 x 9 kernels on 256-bit registers
// (src/filter_avx2.cpp): rows[j] points at the sample of output 0 shifted by
// the anchor, in source row y + a - j; returns the number of outputs done.
int squareSpanAvx2(const float* const* rows, const float* kernel, int side, float* d, int width);
}  // namespace detail

// filter() of a float image with a side x side kernel anchored at its
// centre, the same sums to the bit (in float, taps in index order from 0,
// no fused multiply-add). The oriented filter banks run 16 to 64 such
// filters over a plane, so 7 x 7 and 9 x 9 kernels take a loop made for
// their size on processors with AVX2; other sizes go through filter().
inline Status filterSquare(const float* src, int srcStep, float* dst, int dstStep, Size roi, const float* kernel,
                           int side) {
    if ((side != 7 && side != 9) || !detail::cpuHasAvx2())
        return filter(src, srcStep, dst, dstStep, roi, kernel, {side, side}, {side / 2, side / 2});
    if (Status s = detail::checkPlanes(src, srcStep, dst, dstStep, roi)) return s;
    if (!kernel) return StsNullPtrErr;
    const int a = side / 2;
    forEachRow(roi, side * side, [&](int y) {
        const float* rows[9];
        for (int j = 0; j < side; ++j) rows[j] = rowAt(src, srcStep, y + a - j) + a;
        float* d = rowAt(dst, dstStep, y);
        int x = detail::squareSpanAvx2(rows, kernel, side, d, roi.width);
        for (; x < roi.width; ++x) {
            float acc = 0;
            for (int j = 0; j < side; ++j)
                for (int i = 0; i < side; ++i) acc += kernel[j * side + i] * rows[j][x - i];
            d[x] = acc;
        }
    });
    return StsNoErr;
}

template <class T>
Status filterGauss(const T* src, int srcStep, T* dst, int dstStep, Size roi, GaussMask mask) {
    static constexpr int k3[9] = {1, 2, 1, 2, 4, 2, 1, 2, 1};
    static constexpr int k5[25] = {2,  7,  12, 7,  2,  7,  31, 52, 31, 7,  12, 52, 127,
                                   52, 12, 7,  31, 52, 31, 7,  2,  7,  12, 7,  2};
    const bool small = mask == GaussMask::Size3x3;
    const int side = small ? 3 : 5;
    const int* taps = small ? k3 : k5;
    const int divisor = small ? 16 : 571;
    if constexpr (std::is_floating_point_v<T>) {
        float kernel[25];
        for (int i = 0; i < side * side; ++i) kernel[i] = static_cast<float>(taps[i]) / static_cast<float>(divisor);
        return filter(src, srcStep, dst, dstStep, roi, kernel, {side, side}, {side / 2, side / 2});
    } else {
        return filter(src, srcStep, dst, dstStep, roi, taps, {side, side}, {side / 2, side / 2}, divisor);
    }
}

inline Status filterBox2x2(const float* src, int srcStep, float* dst, int dstStep, Size roi) {
    if (Status s = detail::checkPlanes(src, srcStep, dst, dstStep, roi)) return s;
    forEachRow(roi, 4, [&](int y) {
        const float* upper = rowAt(src, srcStep, y);
        const float* lower = rowAt(src, srcStep, y + 1);
        float* d = rowAt(dst, dstStep, y);
        PRIM_SIMD
        for (int x = 0; x < roi.width; ++x) d[x] = ((upper[x] + upper[x + 1]) + (lower[x] + lower[x + 1])) * 0.25f;
    });
    return StsNoErr;
}

// Work-buffer sizes of the pipeline forms, in bytes.
template <class T>
Status filterRowBorderPipelineBufferSize(Size roi, int kernelSize, int* bytes) {
    if (!bytes) return StsNullPtrErr;
    if (Status s = detail::checkRoi(roi)) return s;
    if (kernelSize < 1) return StsSizeErr;
    *bytes = static_cast<int>((static_cast<std::int64_t>(roi.width) + kernelSize - 1) * sizeof(T));
    return StsNoErr;
}

template <class T>
Status filterColumnPipelineBufferSize(Size roi, int kernelSize, int* bytes) {
    if (!bytes) return StsNullPtrErr;
    if (Status s = detail::checkRoi(roi)) return s;
    if (kernelSize < 1) return StsSizeErr;
    *bytes = static_cast<int>(static_cast<std::int64_t>(roi.width) * sizeof(detail::FilterAcc<T>));
    return StsNoErr;
}

template <class T, class K>
Status filterRowBorderPipeline(const T* src, int srcStep, T* const* dstRows, Size roi, const K* kernel,
                               int kernelSize, int anchor, Border border, T borderValue, std::uint8_t* buffer,
                               int divisor = 1) {
    if (Status s = detail::checkRoi(roi)) return s;
    if (Status s = detail::checkOperand(src, srcStep, roi, 1)) return s;
    if (Status s = detail::checkKernel(kernel, kernelSize, anchor, divisor)) return s;
    if (!dstRows || !buffer) return StsNullPtrErr;
    for (int y = 0; y < roi.height; ++y)
        if (!dstRows[y]) return StsNullPtrErr;
    // The padded row: `left` samples before the row, the row, then `right`.
    T* padded = reinterpret_cast<T*>(buffer);
    const int left = kernelSize - 1 - anchor;
    const int total = roi.width + kernelSize - 1;
    for (int y = 0; y < roi.height; ++y) {
        const T* s = rowAt(src, srcStep, y);
        for (int j = 0; j < total; ++j) {
            const int sx = borderIndex(j - left, roi.width, border);
            padded[j] = sx >= 0 ? s[sx] : borderValue;
        }
        detail::convolveRow(padded + left + anchor, dstRows[y], roi.width, kernel, kernelSize, divisor);
    }
    return StsNoErr;
}

template <class T, class K>
Status filterColumnPipeline(const T* const* srcRows, T* dst, int dstStep, Size roi, const K* kernel, int kernelSize,
                            std::uint8_t* buffer, int divisor = 1) {
    if (Status s = detail::checkRoi(roi)) return s;
    if (Status s = detail::checkOperand(dst, dstStep, roi, 1)) return s;
    if (Status s = detail::checkKernel(kernel, kernelSize, 0, divisor)) return s;
    if (!srcRows || !buffer) return StsNullPtrErr;
    for (int y = 0; y < roi.height + kernelSize - 1; ++y)
        if (!srcRows[y]) return StsNullPtrErr;
    auto* acc = reinterpret_cast<detail::FilterAcc<T>*>(buffer);
    for (int y = 0; y < roi.height; ++y) {
        for (int x = 0; x < roi.width; ++x) acc[x] = 0;
        for (int i = 0; i < kernelSize; ++i)
            detail::accumulate<T>(acc, srcRows[y + kernelSize - 1 - i], kernel[i], roi.width);
        T* d = rowAt(dst, dstStep, y);
        for (int x = 0; x < roi.width; ++x) d[x] = detail::finishSum<T>(acc[x], divisor);
    }
    return StsNoErr;
}

// Box low-pass (uniform mean) of 3x3 or 5x5 samples centred on each output
// pixel, on 8-bit unsigned or 16-bit signed planes: the exact sum divided
// by 9 or 25, rounded to nearest (no halves arise) and saturated. Reads
// size / 2 samples around the region; any other size is refused with
// StsBadArg.
namespace detail {
// round(sum / N^2) of the exact sum of an N x N window of T samples, as
// floor((2 sum + N^2) / (2 N^2)) (N^2 is odd: no halves arise); a mean of T
// samples needs no saturation. 8 bits: the numerator (at most 2 x 25 x 255
// + 25) fits 16 bits and the division is the high half of a 16-bit product
// and a shift (exact for every numerator that arises), which the
// baseline's 16-bit multiplies vectorise. 16 bits: lifted to positive
// numerators so that the division by a constant vectorises.
template <class T>
using BoxSum = std::conditional_t<std::is_same_v<T, u8>, std::uint16_t, std::int32_t>;

template <class T, int N>
inline T boxMeanOf(BoxSum<T> sum) {
    static_assert(N == 3 || N == 5);
    if constexpr (std::is_same_v<T, u8>) {
        // Every step in 16 bits (no widening of the lanes): the high half
        // of numerator x multiplier, then the rest of the shift.
        constexpr std::uint16_t multiplier = N == 5 ? 5243 : 3641;
        constexpr int shift = N == 5 ? 2 : 0;
        const std::uint16_t numerator = static_cast<std::uint16_t>(sum + sum + N * N);
        const auto high = static_cast<std::uint16_t>((static_cast<std::uint32_t>(numerator) * multiplier) >> 16);
        return static_cast<T>(high >> shift);
    } else {
        constexpr std::int32_t twice = 2 * N * N;
        constexpr std::int32_t lift = twice * ((2 * 32768 * N * N) / twice + 1);
        return static_cast<T>((2 * sum + N * N + lift) / twice - lift / twice);
    }
}

// The sums of N neighbouring column sums from `columns` (x - N/2 .. x +
// N/2 at columns + x), spelled out: a loop over the taps keeps the row
// loop around it from vectorising. 8-bit sums stay in 16 bits.
template <int N, class Acc>
inline Acc rowOfColumnSums(const Acc* columns, int x) {
    Acc sum = static_cast<Acc>(columns[x] + columns[x + 1] + columns[x + 2]);
    if constexpr (N == 5) sum = static_cast<Acc>(sum + columns[x + 3] + columns[x + 4]);
    return sum;
}

template <class T, int N>
Status filterBoxOf(const T* src, int srcStep, T* dst, int dstStep, Size roi) {
    constexpr int a = N / 2;
    const int wide = roi.width + 2 * a;
    // 8-bit column sums fit 16 bits: twice the lanes of 32 bits.
    using Acc = BoxSum<T>;
    // N column and N row additions a pixel: the threads' share of the work
    // is that, not the N x N samples of the window.
    return forEachRowWithScratch<Acc>(roi, 2 * N, wide, [&](int y, Acc* columns) {
        for (int x = 0; x < wide; ++x) columns[x] = 0;
        for (int j = -a; j <= a; ++j) {
            const T* s = rowAt(src, srcStep, y + j) - a;
            PRIM_SIMD
            for (int x = 0; x < wide; ++x) columns[x] = static_cast<Acc>(columns[x] + s[x]);
        }
        T* d = rowAt(dst, dstStep, y);
        PRIM_SIMD
        for (int x = 0; x < roi.width; ++x) d[x] = boxMeanOf<T, N>(rowOfColumnSums<N>(columns, x));
    });
}
}  // namespace detail

template <class T>
Status filterBox(const T* src, int srcStep, T* dst, int dstStep, Size roi, int size) {
    static_assert(std::is_same_v<T, u8> || std::is_same_v<T, s16>);
    if (Status s = detail::checkPlanes(src, srcStep, dst, dstStep, roi)) return s;
    if (size == 3) return detail::filterBoxOf<T, 3>(src, srcStep, dst, dstStep, roi);
    if (size == 5) return detail::filterBoxOf<T, 5>(src, srcStep, dst, dstStep, roi);
    return StsBadArg;
}

// Row and column filters with float taps on 8-bit planes: the convolution
// of filterRow / filterColumn summed in float, taps in index order, then
// rounded to nearest (halves to even) and saturated to 0..255.
namespace detail {
inline Status checkFloatTaps(const f32* taps, int n, int anchor) {
    if (!taps) return StsNullPtrErr;
    if (n < 1) return StsSizeErr;
    return anchor < 0 || anchor >= n ? StsBadArg : StsNoErr;
}
}  // namespace detail

inline Status filterRowFloatTaps(const u8* src, int srcStep, u8* dst, int dstStep, Size roi, const f32* taps, int n,
                                 int anchor) {
    if (Status s = detail::checkPlanes(src, srcStep, dst, dstStep, roi)) return s;
    if (Status s = detail::checkFloatTaps(taps, n, anchor)) return s;
    forEachRow(roi, n, [&](int y) {
        const u8* s = rowAt(src, srcStep, y) + anchor;
        u8* d = rowAt(dst, dstStep, y);
        for (int x = 0; x < roi.width; ++x) {
            float acc = 0;
            for (int i = 0; i < n; ++i) acc += taps[i] * static_cast<float>(s[x - i]);
            d[x] = detail::saturateFloat<u8>(acc, Round::Near);
        }
    });
    return StsNoErr;
}

inline Status filterColumnFloatTaps(const u8* src, int srcStep, u8* dst, int dstStep, Size roi, const f32* taps,
                                    int n, int anchor) {
    if (Status s = detail::checkPlanes(src, srcStep, dst, dstStep, roi)) return s;
    if (Status s = detail::checkFloatTaps(taps, n, anchor)) return s;
    forEachRow(roi, n, [&](int y) {
        u8* d = rowAt(dst, dstStep, y);
        float acc[detail::kFilterChunk];
        for (int x0 = 0; x0 < roi.width; x0 += detail::kFilterChunk) {
            const int m = roi.width - x0 < detail::kFilterChunk ? roi.width - x0 : detail::kFilterChunk;
            for (int x = 0; x < m; ++x) acc[x] = 0;
            for (int i = 0; i < n; ++i) {
                const u8* s = rowAt(src, srcStep, y + anchor - i) + x0;
                const float t = taps[i];
                PRIM_SIMD
                for (int x = 0; x < m; ++x) acc[x] += t * static_cast<float>(s[x]);
            }
            for (int x = 0; x < m; ++x) d[x0 + x] = detail::saturateFloat<u8>(acc[x], Round::Near);
        }
    });
    return StsNoErr;
}

namespace test_hooks {
// Run the loops built for AVX2 (the filters, the HLS conversions) as on a
// processor without it (true) or as the processor allows (false), so tests
// reach both paths.
void filterWithoutAvx2(bool without);
}  // namespace test_hooks

}  // namespace prim
