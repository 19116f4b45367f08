// Statistics and extremes of a region.
//
// Sums are accumulated in double, row by row, and the row sums added in row
// order: the result does not depend on the thread count. minIndex/maxIndex
// report the first extreme in row-major order.
//
// histogramRange counts the samples of an integer region into
// levelCount - 1 bins: bin k holds the samples v with
// levels[k] <= v < levels[k + 1] (levels rising); samples outside
// levels[0] .. levels[levelCount - 1] - 1 fall into no bin. histogramEven
// does the same on even levels: levels[k] = lower + floor(k (upper - lower)
// / (levelCount - 1)). Counts are exact integers. Fewer than 2 levels, or
// levels that do not rise, are refused with StsBadArg; 8- and 16-bit
// samples only.
#pragma once

#include <cstdint>
#include <type_traits>

#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "prim/core.h"
#include "prim/simd.h"

namespace prim {

template <class T>
Status minValue(const T* src, int step, Size roi, T* out) {
    if (Status s = detail::checkRoi(roi)) return s;
    if (Status s = detail::checkOperand(src, step, roi, 1)) return s;
    if (!out) return StsNullPtrErr;
    T m = *src;
    for (int y = 0; y < roi.height; ++y) {
        const T* p = rowAt(src, step, y);
        for (int x = 0; x < roi.width; ++x) m = p[x] < m ? p[x] : m;
    }
    *out = m;
    return StsNoErr;
}

template <class T>
Status maxValue(const T* src, int step, Size roi, T* out) {
    if (Status s = detail::checkRoi(roi)) return s;
    if (Status s = detail::checkOperand(src, step, roi, 1)) return s;
    if (!out) return StsNullPtrErr;
    T m = *src;
    for (int y = 0; y < roi.height; ++y) {
        const T* p = rowAt(src, step, y);
        int x = 0;
#if defined(__SSE2__)
        if constexpr (std::is_same_v<T, u8>) {
            // Bytes 16 at a time; the largest is the same in any order.
            if (roi.width >= 16) {
                __m128i lanes = _mm_set1_epi8(static_cast<char>(m));
                for (; x + 16 <= roi.width; x += 16)
                    lanes = _mm_max_epu8(lanes, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x)));
                alignas(16) u8 bytes[16];
                _mm_store_si128(reinterpret_cast<__m128i*>(bytes), lanes);
                for (const u8 b : bytes) m = b > m ? b : m;
            }
        }
#endif
        for (; x < roi.width; ++x) m = p[x] > m ? p[x] : m;
    }
    *out = m;
    return StsNoErr;
}

// The smallest value first, then its first place: both passes vectorise.
// NaN samples are never the minimum, unless the first sample is NaN, which
// is then reported at (0, 0).
template <class T>
Status minIndex(const T* src, int step, Size roi, T* value, Point* at) {
    if (Status s = detail::checkRoi(roi)) return s;
    if (Status s = detail::checkOperand(src, step, roi, 1)) return s;
    if (!value || !at) return StsNullPtrErr;
    T m = *src;
    for (int y = 0; y < roi.height; ++y) {
        const T* p = rowAt(src, step, y);
        T rowMin = m;
        PRIM_SIMD_REDUCTION(min : rowMin)
        for (int x = 0; x < roi.width; ++x) rowMin = p[x] < rowMin ? p[x] : rowMin;
        m = rowMin < m ? rowMin : m;
    }
    *value = *src;
    *at = {0, 0};
    if (!(m == m)) return StsNoErr;
    for (int y = 0; y < roi.height; ++y) {
        const T* p = rowAt(src, step, y);
        for (int x = 0; x < roi.width; ++x)
            if (p[x] == m) {
                *value = p[x];
                *at = {x, y};
                return StsNoErr;
            }
    }
    return StsNoErr;
}

// Sum of every sample of channel c, for each of `channels` channels.
template <class T>
Status sumChannels(const T* src, int step, Size roi, int channels, f64* out) {
    if (Status s = detail::checkRoi(roi)) return s;
    if (Status s = detail::checkOperand(src, step, roi, channels)) return s;
    if (!out || channels <= 0) return StsNullPtrErr;
    std::vector<f64> rows(static_cast<std::size_t>(roi.height) * channels);
    forEachRow(roi, channels, [&](int y) {
        const T* p = rowAt(src, step, y);
        for (int c = 0; c < channels; ++c) {
            f64 s = 0;
            for (int x = 0; x < roi.width; ++x) s += static_cast<f64>(p[x * channels + c]);
            rows[static_cast<std::size_t>(y) * channels + c] = s;
        }
    });
    for (int c = 0; c < channels; ++c) {
        f64 s = 0;
        for (int y = 0; y < roi.height; ++y) s += rows[static_cast<std::size_t>(y) * channels + c];
        out[c] = s;
    }
    return StsNoErr;
}

template <class T>
Status sum(const T* src, int step, Size roi, f64* out) {
    return sumChannels(src, step, roi, 1, out);
}

template <class T>
Status meanChannels(const T* src, int step, Size roi, int channels, f64* out) {
    Status s = sumChannels(src, step, roi, channels, out);
    if (s != StsNoErr) return s;
    const f64 n = static_cast<f64>(roi.width) * roi.height;
    for (int c = 0; c < channels; ++c) out[c] /= n;
    return StsNoErr;
}

template <class T>
Status mean(const T* src, int step, Size roi, f64* out) {
    return meanChannels(src, step, roi, 1, out);
}

template <class T>
Status histogramRange(const T* src, int step, Size roi, s32* hist, const s32* levels, int levelCount) {
    static_assert(std::is_integral_v<T> && sizeof(T) <= 2, "8- and 16-bit samples");
    if (Status s = detail::checkRoi(roi)) return s;
    if (Status s = detail::checkOperand(src, step, roi, 1)) return s;
    if (!hist || !levels) return StsNullPtrErr;
    if (levelCount < 2) return StsBadArg;
    for (int k = 1; k < levelCount; ++k)
        if (levels[k] <= levels[k - 1]) return StsBadArg;
    // The bin of every value the sample type holds, -1 for none.
    constexpr std::int32_t lo = std::numeric_limits<T>::lowest(), hi = std::numeric_limits<T>::max();
    std::vector<s32> binOf(static_cast<std::size_t>(hi - lo + 1), -1);
    for (int k = 0; k + 1 < levelCount; ++k) {
        const std::int64_t a = levels[k] < lo ? lo : levels[k];
        const std::int64_t b = levels[k + 1] - 1 > hi ? hi : levels[k + 1] - 1;
        for (std::int64_t v = a; v <= b; ++v) binOf[static_cast<std::size_t>(v - lo)] = k;
    }
    for (int k = 0; k + 1 < levelCount; ++k) hist[k] = 0;
    for (int y = 0; y < roi.height; ++y) {
        const T* p = rowAt(src, step, y);
        for (int x = 0; x < roi.width; ++x) {
            const s32 k = binOf[static_cast<std::size_t>(std::int32_t{p[x]} - lo)];
            if (k >= 0) ++hist[k];
        }
    }
    return StsNoErr;
}

template <class T>
Status histogramEven(const T* src, int step, Size roi, s32* hist, int levelCount, s32 lower, s32 upper) {
    if (levelCount < 2 || upper <= lower) return StsBadArg;
    std::vector<s32> levels(static_cast<std::size_t>(levelCount));
    for (int k = 0; k < levelCount; ++k)
        levels[k] = lower + static_cast<s32>(static_cast<std::int64_t>(k) * (upper - lower) / (levelCount - 1));
    return histogramRange(src, step, roi, hist, levels.data(), levelCount);
}

// ---- samples 0, 1, 2 of four-sample 8-bit pixels ----
//
// histogramEven3of4: histogramEven of each of samples 0, 1, 2 into
// hist[0], hist[1], hist[2] (levelCount - 1 bins each); sample 3 is not
// read.

template <class T>
Status histogramEven3of4(const T* src, int step, Size roi, s32* const hist[3], int levelCount, s32 lower,
                         s32 upper) {
    static_assert(std::is_integral_v<T> && sizeof(T) == 1, "8-bit samples");
    if (Status s = detail::checkRoi(roi)) return s;
    if (Status s = detail::checkOperand(src, step, roi, 4)) return s;
    if (!hist || !hist[0] || !hist[1] || !hist[2]) return StsNullPtrErr;
    if (levelCount < 2 || upper <= lower) return StsBadArg;
    // The bin of every byte value, -1 for none.
    s32 binOf[256];
    for (int v = 0; v < 256; ++v) binOf[v] = -1;
    for (int k = 0; k + 1 < levelCount; ++k) {
        const std::int64_t a = lower + static_cast<std::int64_t>(k) * (upper - lower) / (levelCount - 1);
        const std::int64_t b = lower + static_cast<std::int64_t>(k + 1) * (upper - lower) / (levelCount - 1);
        if (b <= a) return StsBadArg;
        for (std::int64_t v = a < 0 ? 0 : a; v < b && v < 256; ++v) binOf[v] = k;
    }
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k + 1 < levelCount; ++k) hist[c][k] = 0;
    for (int y = 0; y < roi.height; ++y) {
        const T* p = rowAt(src, step, y);
        for (int x = 0; x < roi.width; ++x)
            for (int c = 0; c < 3; ++c) {
                const s32 k = binOf[p[4 * x + c]];
                if (k >= 0) ++hist[c][k];
            }
    }
    return StsNoErr;
}

// ---- norms ----
//
// normL2: the square root of the sum of the squares of every sample of a
// one-channel region, summed exactly in 64 bits for integer samples (in
// double for float ones).

template <class T>
Status normL2(const T* src, int step, Size roi, f64* out) {
    if (Status s = detail::checkRoi(roi)) return s;
    if (Status s = detail::checkOperand(src, step, roi, 1)) return s;
    if (!out) return StsNullPtrErr;
    if constexpr (std::is_integral_v<T> && sizeof(T) <= 2) {
        std::uint64_t total = 0;
        for (int y = 0; y < roi.height; ++y) {
            const T* p = rowAt(src, step, y);
            std::uint64_t row = 0;
            for (int x = 0; x < roi.width; ++x) row += static_cast<std::uint64_t>(std::int64_t{p[x]} * p[x]);
            total += row;
        }
        *out = std::sqrt(static_cast<f64>(total));
    } else {
        f64 total = 0;
        for (int y = 0; y < roi.height; ++y) {
            const T* p = rowAt(src, step, y);
            for (int x = 0; x < roi.width; ++x) total += static_cast<f64>(p[x]) * static_cast<f64>(p[x]);
        }
        *out = std::sqrt(total);
    }
    return StsNoErr;
}

// L1 norm of a difference: the sum over the region of |a - b|, of 8-bit
// unsigned or 16-bit signed samples, summed exactly in 64-bit integers and
// returned as a double (exact up to 2^53). Runs on the calling thread: the
// displacement searches call it many times on moderate regions.
template <class T>
Status normDiffL1(const T* a, int aStep, const T* b, int bStep, Size roi, f64* out) {
    static_assert(std::is_same_v<T, u8> || std::is_same_v<T, s16>);
    if (!out) return StsNullPtrErr;
    if (Status s = detail::checkPlanes(a, aStep, b, bStep, roi)) return s;
    std::int64_t total = 0;
    for (int y = 0; y < roi.height; ++y) {
        const T* ra = rowAt(a, aStep, y);
        const T* rb = rowAt(b, bStep, y);
        int done = 0;
#if defined(__SSE2__)
        if constexpr (std::is_same_v<T, u8>) {
            // Sums of absolute differences of 16 bytes at a time, in two
            // 64-bit lanes.
            __m128i lanes = _mm_setzero_si128();
            for (; done + 16 <= roi.width; done += 16)
                lanes = _mm_add_epi64(lanes, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ra + done)),
                                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(rb + done))));
            std::int64_t pair[2];
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pair), lanes);
            total += pair[0] + pair[1];
        }
#endif
        // A row of at most 2^15 samples sums in 32 bits without overflow.
        for (int x0 = done; x0 < roi.width; x0 += 1 << 15) {
            const int n = roi.width - x0 < (1 << 15) ? roi.width - x0 : (1 << 15);
            std::int32_t row = 0;
            PRIM_SIMD_REDUCTION(+ : row)
            for (int x = 0; x < n; ++x) {
                const std::int32_t d = std::int32_t{ra[x0 + x]} - std::int32_t{rb[x0 + x]};
                row += d < 0 ? -d : d;
            }
            total += row;
        }
    }
    *out = static_cast<f64>(total);
    return StsNoErr;
}

}  // namespace prim
