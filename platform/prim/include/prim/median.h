// Median filters.
//
// filterMedianCross: the median of the cross-shaped neighbourhood centred on
//   each pixel: size 3 takes the pixel and its four direct neighbours (5
//   samples), size 5 the row and the column of five through it (9 samples).
//   Any other size is refused with StsBadArg.
// filterMedian: the median of the mask.width x mask.height rectangle whose
//   anchor cell lies on the pixel: dst(x, y) is the median of
//   src(x + i - ax, y + j - ay) for 0 <= i < mask.width, 0 <= j < mask.height.
//   With an even number of samples the upper of the two middle samples is
//   taken.
// Both read the caller's pixels outside the region (the mask radius around
// it); src and dst must not overlap.
#pragma once

#include <algorithm>
#include <array>
#include <vector>

#include "prim/core.h"

namespace prim {
namespace detail {

template <class T>
Status checkMedianOperands(const T* src, int srcStep, T* dst, int dstStep, Size roi) {
    if (Status s = checkRoi(roi)) return s;
    if (Status s = checkOperand(src, srcStep, roi, 1)) return s;
    return checkOperand(dst, dstStep, roi, 1);
}

template <class T, std::size_t N>
T medianOf(std::array<T, N>& v) {
    std::nth_element(v.begin(), v.begin() + N / 2, v.end());
    return v[N / 2];
}

}  // namespace detail

template <class T>
Status filterMedianCross(const T* src, int srcStep, T* dst, int dstStep, Size roi, int size) {
    if (Status s = detail::checkMedianOperands(src, srcStep, dst, dstStep, roi)) return s;
    if (size != 3 && size != 5) return StsBadArg;
    forEachRow(roi, size * 2 - 1, [&](int y) {
        const T* up = rowAt(src, srcStep, y - 1);
        const T* mid = rowAt(src, srcStep, y);
        const T* down = rowAt(src, srcStep, y + 1);
        T* d = rowAt(dst, dstStep, y);
        if (size == 3) {
            for (int x = 0; x < roi.width; ++x) {
                std::array<T, 5> v{up[x], mid[x - 1], mid[x], mid[x + 1], down[x]};
                d[x] = detail::medianOf(v);
            }
            return;
        }
        const T* up2 = rowAt(src, srcStep, y - 2);
        const T* down2 = rowAt(src, srcStep, y + 2);
        for (int x = 0; x < roi.width; ++x) {
            std::array<T, 9> v{up2[x], up[x], mid[x - 2], mid[x - 1], mid[x], mid[x + 1], mid[x + 2], down[x], down2[x]};
            d[x] = detail::medianOf(v);
        }
    });
    return StsNoErr;
}

template <class T>
Status filterMedian(const T* src, int srcStep, T* dst, int dstStep, Size roi, Size mask, Point anchor) {
    if (Status s = detail::checkMedianOperands(src, srcStep, dst, dstStep, roi)) return s;
    if (Status s = detail::checkRoi(mask)) return s;
    if (anchor.x < 0 || anchor.y < 0 || anchor.x >= mask.width || anchor.y >= mask.height) return StsBadArg;
    const std::size_t count = static_cast<std::size_t>(mask.width) * mask.height;
    forEachRow(roi, mask.width * mask.height, [&](int y) {
        std::vector<T> v(count);
        T* d = rowAt(dst, dstStep, y);
        for (int x = 0; x < roi.width; ++x) {
            std::size_t n = 0;
            for (int j = 0; j < mask.height; ++j) {
                const T* s = rowAt(src, srcStep, y + j - anchor.y) + (x - anchor.x);
                for (int i = 0; i < mask.width; ++i) v[n++] = s[i];
            }
            std::nth_element(v.begin(), v.begin() + count / 2, v.end());
            d[x] = v[count / 2];
        }
    });
    return StsNoErr;
}

}  // namespace prim
