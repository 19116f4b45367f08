// Statistics and extremes of a region.
//
// Sums are accumulated in double, row by row, and the row sums added in row
// order: the result does not depend on the thread count. minIndex/maxIndex
// report the first extreme in row-major order.
#pragma once

#include <vector>

#include "prim/core.h"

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
        for (int x = 0; x < roi.width; ++x) m = p[x] > m ? p[x] : m;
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
#pragma omp simd reduction(min : rowMin)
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

}  // namespace prim
