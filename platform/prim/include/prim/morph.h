// Morphology: 3x3 extrema and grey dilation/erosion by a structuring function.
//
// dilate3x3 / erode3x3: dst(x, y) = maximum / minimum of src over the 3x3
//   neighbourhood centred on (x, y). The one-pixel frame around the region
//   is read, so the caller supplies readable pixels there. src may equal dst
//   (the in-place forms): every output is the extremum of the input as it
//   was before the call. Rows are worked in order on the calling thread.
//
// grayDilate / grayErode with a structuring function `se` of mask.width x
//   mask.height int32 values in row-major order and an anchor inside it:
//     dilation  dst(x, y) = max over (i, j) of src(x + i - ax, y + j - ay) + se[j * mask.width + i]
//     erosion   dst(x, y) = min over (i, j) of src(x + i - ax, y + j - ay) + se[j * mask.width + i]
//   The structuring values are added in both: an erosion by a ball takes the
//   ball negated (0 at the anchor, rising away from it). Results saturate
//   to the sample range. The region is the whole image: only Border::Repl is
//   accepted, and samples outside the region repeat its nearest edge sample;
//   nothing outside the region is read. src and dst must not overlap.
#pragma once

#include <algorithm>
#include <vector>

#include "prim/border.h"
#include "prim/core.h"

namespace prim {
namespace detail {

struct MaxOp {
    template <class T>
    T operator()(T a, T b) const { return a > b ? a : b; }
};
struct MinOp {
    template <class T>
    T operator()(T a, T b) const { return a < b ? a : b; }
};

// The extremum of each input row over x-1..x+1 is kept for three rows, so a
// row may be overwritten as soon as its successor has been read.
template <class T, class Op>
Status extremum3x3(const T* src, int srcStep, T* dst, int dstStep, Size roi, Op op) {
    if (Status s = checkRoi(roi)) return s;
    if (Status s = checkOperand(src, srcStep, roi, 1)) return s;
    if (Status s = checkOperand(dst, dstStep, roi, 1)) return s;
    const int w = roi.width;
    std::vector<T> ring(static_cast<std::size_t>(3) * w);
    T* above = ring.data();
    T* centre = above + w;
    T* below = centre + w;
    auto rowExtremum = [&](int y, T* out) {
        const T* s = rowAt(src, srcStep, y);
#pragma omp simd
        for (int x = 0; x < w; ++x) out[x] = op(op(s[x - 1], s[x]), s[x + 1]);
    };
    rowExtremum(-1, above);
    rowExtremum(0, centre);
    for (int y = 0; y < roi.height; ++y) {
        rowExtremum(y + 1, below);
        T* d = rowAt(dst, dstStep, y);
#pragma omp simd
        for (int x = 0; x < w; ++x) d[x] = op(op(above[x], centre[x]), below[x]);
        std::swap(above, centre);
        std::swap(centre, below);
    }
    return StsNoErr;
}

template <class T, class Op>
Status grayMorph(const T* src, int srcStep, T* dst, int dstStep, Size roi, const s32* se, Size mask, Point anchor,
                 Border border, Op op, s32 start) {
    if (Status s = checkRoi(roi)) return s;
    if (Status s = checkRoi(mask)) return s;
    if (Status s = checkOperand(src, srcStep, roi, 1)) return s;
    if (Status s = checkOperand(dst, dstStep, roi, 1)) return s;
    if (!se) return StsNullPtrErr;
    if (anchor.x < 0 || anchor.y < 0 || anchor.x >= mask.width || anchor.y >= mask.height) return StsBadArg;
    if (border != Border::Repl) return StsBorderErr;
    // Pad once by replication so the inner loops have no edge cases.
    const Size padded{roi.width + mask.width - 1, roi.height + mask.height - 1};
    const int padStep = padded.width * static_cast<int>(sizeof(T));
    std::vector<T> pad(static_cast<std::size_t>(padded.width) * padded.height);
    copyWithBorder(src, srcStep, roi, pad.data(), padStep, padded, anchor.y, anchor.x, Border::Repl);
    // Any value beyond +-2^20 saturates every sum alike; clamping keeps the
    // sums inside 32 bits.
    std::vector<s32> values(se, se + static_cast<std::ptrdiff_t>(mask.width) * mask.height);
    for (s32& v : values) v = std::clamp(v, -(1 << 20), 1 << 20);
    const int w = roi.width;
    forEachRow(roi, mask.width * mask.height, [&](int y) {
        std::vector<s32> acc(static_cast<std::size_t>(w), start);
        for (int j = 0; j < mask.height; ++j) {
            const T* row = rowAt(static_cast<const T*>(pad.data()), padStep, y + j);
            for (int i = 0; i < mask.width; ++i) {
                const s32 v = values[static_cast<std::size_t>(j) * mask.width + i];
                const T* s = row + i;
#pragma omp simd
                for (int x = 0; x < w; ++x) acc[x] = op(acc[x], static_cast<s32>(s[x]) + v);
            }
        }
        T* d = rowAt(dst, dstStep, y);
        for (int x = 0; x < w; ++x) d[x] = saturateInt<T>(acc[x]);
    });
    return StsNoErr;
}

}  // namespace detail

template <class T>
Status dilate3x3(const T* src, int srcStep, T* dst, int dstStep, Size roi) {
    return detail::extremum3x3(src, srcStep, dst, dstStep, roi, detail::MaxOp{});
}
template <class T>
Status erode3x3(const T* src, int srcStep, T* dst, int dstStep, Size roi) {
    return detail::extremum3x3(src, srcStep, dst, dstStep, roi, detail::MinOp{});
}
template <class T>
Status dilate3x3InPlace(T* srcDst, int step, Size roi) {
    return dilate3x3(static_cast<const T*>(srcDst), step, srcDst, step, roi);
}
template <class T>
Status erode3x3InPlace(T* srcDst, int step, Size roi) {
    return erode3x3(static_cast<const T*>(srcDst), step, srcDst, step, roi);
}

inline Status grayDilate(const u8* src, int srcStep, u8* dst, int dstStep, Size roi, const s32* se, Size mask,
                         Point anchor, Border border) {
    return detail::grayMorph(src, srcStep, dst, dstStep, roi, se, mask, anchor, border, detail::MaxOp{},
                             detail::lowest<s32>());
}
inline Status grayErode(const u8* src, int srcStep, u8* dst, int dstStep, Size roi, const s32* se, Size mask,
                        Point anchor, Border border) {
    return detail::grayMorph(src, srcStep, dst, dstStep, roi, se, mask, anchor, border, detail::MinOp{},
                             detail::highest<s32>());
}

}  // namespace prim
