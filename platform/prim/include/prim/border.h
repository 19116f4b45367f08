// Border kinds for neighbourhood operations and bordered copies.
//
//   Const   samples outside the image take a given value
//   Repl    the nearest edge sample is repeated           (a a a | a b c)
//   MirrorR mirror with the edge sample repeated           (c b a | a b c)
//   Wrap    the image repeats periodically                 (a b c | a b c)
//
// borderIndex maps any index onto 0..n-1 for the kinds that read the image
// (Const gives -1 outside). copyWithBorder places the source region at
// (left, top) inside a larger destination and fills the frame by the kind.
#pragma once

#include <cstring>

#include "prim/core.h"

namespace prim {

inline int borderIndex(int i, int n, Border kind) {
    if (i >= 0 && i < n) return i;
    switch (kind) {
        case Border::Const: return -1;
        case Border::Repl: return i < 0 ? 0 : n - 1;
        case Border::MirrorR: {
            const int period = 2 * n;
            int m = i % period;
            if (m < 0) m += period;
            return m < n ? m : period - 1 - m;
        }
        case Border::Wrap: {
            int m = i % n;
            return m < 0 ? m + n : m;
        }
    }
    return -1;
}

template <class T>
Status copyWithBorder(const T* src, int srcStep, Size srcRoi, T* dst, int dstStep, Size dstRoi, int top, int left,
                      Border kind, T value = T{}, int channels = 1) {
    if (Status s = detail::checkRoi(srcRoi)) return s;
    if (Status s = detail::checkRoi(dstRoi)) return s;
    if (Status s = detail::checkOperand(src, srcStep, srcRoi, channels)) return s;
    if (Status s = detail::checkOperand(dst, dstStep, dstRoi, channels)) return s;
    if (top < 0 || left < 0 || top + srcRoi.height > dstRoi.height || left + srcRoi.width > dstRoi.width)
        return StsSizeErr;
    const int right = left + srcRoi.width;
    forEachRow(dstRoi, channels, [&](int y) {
        T* d = rowAt(dst, dstStep, y);
        const int sy = borderIndex(y - top, srcRoi.height, kind);
        const T* s = sy >= 0 ? rowAt(src, srcStep, sy) : nullptr;
        const auto fillColumns = [&](int from, int to) {
            for (int x = from; x < to; ++x) {
                const int sx = borderIndex(x - left, srcRoi.width, kind);
                for (int c = 0; c < channels; ++c)
                    d[x * channels + c] = (s && sx >= 0) ? s[sx * channels + c] : value;
            }
        };
        fillColumns(0, left);
        // The columns over the source are a plain copy of its row.
        if (s) std::memmove(d + left * channels, s, sizeof(T) * srcRoi.width * channels);
        else fillColumns(left, right);
        fillColumns(right, dstRoi.width);
    });
    return StsNoErr;
}

}  // namespace prim
