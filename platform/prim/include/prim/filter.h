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
// divide by `divisor` when it is not 1. Integer images sum exactly in 64
// bits, divide by `divisor` rounding to nearest with halves to even, and
// saturate. A divisor below 1 or an anchor outside the kernel is refused
// with StsBadArg, a kernel of no taps with StsSizeErr.
//
// filterGauss uses the binomial masks: 3x3 = [1 2 1]^T [1 2 1] / 16 and
// 5x5 = [1 4 6 4 1]^T [1 4 6 4 1] / 256, anchored at the centre.
//
// filterBox2x2 is the 2x2 mean anchored at (0, 0), on floats:
//   dst(x, y) = ((src(x, y) + src(x + 1, y)) + (src(x, y + 1) + src(x + 1, y + 1))) * 0.25,
// summed in float in that order; it reads one column right of the region
// and one row below it.
#pragma once

#include <cstdint>
#include <type_traits>

#include "prim/border.h"
#include "prim/core.h"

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
#pragma omp simd
    for (int x = 0; x < n; ++x) acc[x] += k * static_cast<FilterAcc<T>>(s[x]);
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
    forEachRow(roi, kernelSize, [&](int y) {
        detail::convolveRow(rowAt(src, srcStep, y) + anchor, rowAt(dst, dstStep, y), roi.width, kernel, kernelSize,
                            divisor);
    });
    return StsNoErr;
}

template <class T, class K>
Status filterColumn(const T* src, int srcStep, T* dst, int dstStep, Size roi, const K* kernel, int kernelSize,
                    int anchor, int divisor = 1) {
    if (Status s = detail::checkPlanes(src, srcStep, dst, dstStep, roi)) return s;
    if (Status s = detail::checkKernel(kernel, kernelSize, anchor, divisor)) return s;
    forEachRow(roi, kernelSize, [&](int y) {
        detail::FilterAcc<T> acc[detail::kFilterChunk];
        T* d = rowAt(dst, dstStep, y);
        for (int x0 = 0; x0 < roi.width; x0 += detail::kFilterChunk) {
            const int n = roi.width - x0 < detail::kFilterChunk ? roi.width - x0 : detail::kFilterChunk;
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
    const int kw = kernelSize.width;
    forEachRow(roi, kw * kernelSize.height, [&](int y) {
        detail::FilterAcc<T> acc[detail::kFilterChunk];
        T* d = rowAt(dst, dstStep, y);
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

template <class T>
Status filterGauss(const T* src, int srcStep, T* dst, int dstStep, Size roi, GaussMask mask) {
    static constexpr int k3[9] = {1, 2, 1, 2, 4, 2, 1, 2, 1};
    static constexpr int k5[25] = {1, 4,  6,  4,  1, 4, 16, 24, 16, 4, 6, 24, 36,
                                   24, 6, 4, 16, 24, 16, 4, 1, 4,  6,  4, 1};
    const bool small = mask == GaussMask::Size3x3;
    const int side = small ? 3 : 5;
    const int* taps = small ? k3 : k5;
    const int divisor = small ? 16 : 256;
    if constexpr (std::is_floating_point_v<T>) {
        // Every tap over its divisor is an exact binary fraction.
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
#pragma omp simd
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

}  // namespace prim
