// Morphology: 3x3 extrema, rectangular extrema and grey dilation/erosion by
// a structuring function.
//
// dilate3x3 / erode3x3: dst(x, y) = maximum / minimum of src over the 3x3
//   neighbourhood centred on (x, y). The one-pixel frame around the region
//   is read, so the caller supplies readable pixels there. src may equal dst
//   (the in-place forms): every output is the extremum of the input as it
//   was before the call. Rows are worked in order on the calling thread.
//
// filterMax / filterMin: dst(x, y) = maximum / minimum of
//   src(x + i - ax, y + j - ay) over 0 <= i < mask.width, 0 <= j <
//   mask.height: the mask's anchor cell lies on the pixel. They read the
//   caller's pixels outside the region as far as the mask reaches; src and
//   dst must not overlap. A mask with a side below 1 is refused with
//   StsSizeErr, an anchor outside the mask with StsBadArg. The extremum runs
//   down the mask's columns first, then along the row, so each sample costs
//   mask.width + mask.height comparisons.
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
#include <cstring>
#include <type_traits>
#include <vector>

#include "prim/border.h"
#include "prim/core.h"
#include "prim/simd.h"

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
    if (Status s = checkPlanes(src, srcStep, dst, dstStep, roi)) return s;
    const int w = roi.width;
    std::vector<T> ring(static_cast<std::size_t>(3) * w);
    T* above = ring.data();
    T* centre = above + w;
    T* below = centre + w;
    auto rowExtremum = [&](int y, T* out) {
        const T* s = rowAt(src, srcStep, y);
        PRIM_SIMD
        for (int x = 0; x < w; ++x) out[x] = op(op(s[x - 1], s[x]), s[x + 1]);
    };
    rowExtremum(-1, above);
    rowExtremum(0, centre);
    for (int y = 0; y < roi.height; ++y) {
        rowExtremum(y + 1, below);
        T* d = rowAt(dst, dstStep, y);
        PRIM_SIMD
        for (int x = 0; x < w; ++x) d[x] = op(op(above[x], centre[x]), below[x]);
        std::swap(above, centre);
        std::swap(centre, below);
    }
    return StsNoErr;
}

// One structuring value applied to 8-bit samples: src + v saturated to
// 0..255, as max(src, -v) + v below zero and min(src, 255 - v) + v above,
// so the inner loops stay on bytes. Every term goes straight into the
// running extremum `acc`.
template <class Op>
inline void accumulateSaturated(const u8* src, int v, u8* acc, int n, Op op) {
    if (v >= 0) {
        const u8 add = static_cast<u8>(v > 255 ? 255 : v), room = static_cast<u8>(255 - add);
        PRIM_SIMD
        for (int x = 0; x < n; ++x) acc[x] = op(acc[x], static_cast<u8>((src[x] < room ? src[x] : room) + add));
    } else {
        const u8 sub = static_cast<u8>(v < -255 ? 255 : -v);
        PRIM_SIMD
        for (int x = 0; x < n; ++x) acc[x] = op(acc[x], static_cast<u8>((src[x] > sub ? src[x] : sub) - sub));
    }
}

// Every tap of a chunk of n outputs into `acc` (started at the
// extremum's neutral value): tap (i, j) reads rows[j] + i. Built for the
// baseline processor and for AVX2 (src/morph.cpp), whose byte lanes are
// twice as many; the same integer operations either way.
void accumulateTapsOfCpu(const u8* const* rows, const s32* se, int mw, int mh, u8* acc, int n, bool maximum);

template <class Op>
inline void accumulateTaps(const u8* const* rows, const s32* se, int mw, int mh, u8* acc, int n, Op op) {
    for (int j = 0; j < mh; ++j)
        for (int i = 0; i < mw; ++i)
            accumulateSaturated(rows[j] + i, se[static_cast<std::size_t>(j) * mw + i], acc, n, op);
}

// Saturation commutes with the extremum (both are monotone), so every
// term is saturated before it is compared: the result is the saturated
// extremum of the exact sums. The replicated border is read in place:
// columns whose taps all lie inside the row run in vector chunks, the few
// at the ends clamp each tap's column (rows always clamp), so nothing is
// padded or allocated.
template <class Op>
Status grayMorph(const u8* src, int srcStep, u8* dst, int dstStep, Size roi, const s32* se, Size mask, Point anchor,
                 Border border, Op op, u8 start) {
    if (Status s = checkRoi(roi)) return s;
    if (Status s = checkRoi(mask)) return s;
    if (Status s = checkOperand(src, srcStep, roi, 1)) return s;
    if (Status s = checkOperand(dst, dstStep, roi, 1)) return s;
    if (!se) return StsNullPtrErr;
    if (anchor.x < 0 || anchor.y < 0 || anchor.x >= mask.width || anchor.y >= mask.height) return StsBadArg;
    if (border != Border::Repl) return StsBorderErr;
    const int w = roi.width, mw = mask.width, mh = mask.height;
    const int inner0 = std::min(anchor.x, w);
    const int inner1 = std::max(inner0, w - (mw - 1 - anchor.x));
    constexpr int kChunk = 512;
    forEachRow(roi, mw * mh, [&](int y) {
        const auto sourceRow = [&](int j) {
            return rowAt(src, srcStep, std::clamp(y + j - anchor.y, 0, roi.height - 1));
        };
        u8* d = rowAt(dst, dstStep, y);
        const auto clampedPixel = [&](int x) {
            u8 acc[1] = {start};
            for (int j = 0; j < mh; ++j) {
                const u8* row = sourceRow(j);
                for (int i = 0; i < mw; ++i)
                    accumulateSaturated(row + std::clamp(x + i - anchor.x, 0, w - 1),
                                        se[static_cast<std::size_t>(j) * mw + i], acc, 1, op);
            }
            d[x] = acc[0];
        };
        for (int x = 0; x < inner0; ++x) clampedPixel(x);
        for (int x = inner1; x < w; ++x) clampedPixel(x);
        u8 acc[kChunk];
        constexpr int kRowsAtOnce = 64;
        const u8* rows[kRowsAtOnce];
        const bool dispatched = mh <= kRowsAtOnce && (std::is_same_v<Op, MaxOp> || std::is_same_v<Op, MinOp>);
        for (int x0 = inner0; x0 < inner1; x0 += kChunk) {
            const int n = inner1 - x0 < kChunk ? inner1 - x0 : kChunk;
            std::memset(acc, start, static_cast<std::size_t>(n));
            if (dispatched) {
                for (int j = 0; j < mh; ++j) rows[j] = sourceRow(j) + x0 - anchor.x;
                accumulateTapsOfCpu(rows, se, mw, mh, acc, n, std::is_same_v<Op, MaxOp>);
            } else {
                for (int j = 0; j < mh; ++j) {
                    const u8* row = sourceRow(j) + x0 - anchor.x;
                    for (int i = 0; i < mw; ++i)
                        accumulateSaturated(row + i, se[static_cast<std::size_t>(j) * mw + i], acc, n, op);
                }
            }
            std::memcpy(d + x0, acc, static_cast<std::size_t>(n));
        }
    });
    return StsNoErr;
}

template <class T, class Op>
Status extremumRect(const T* src, int srcStep, T* dst, int dstStep, Size roi, Size mask, Point anchor, Op op) {
    if (Status s = checkPlanes(src, srcStep, dst, dstStep, roi)) return s;
    if (Status s = checkRoi(mask)) return s;
    if (anchor.x < 0 || anchor.y < 0 || anchor.x >= mask.width || anchor.y >= mask.height) return StsBadArg;
    const int reach = roi.width + mask.width - 1;  // columns x - ax .. x - ax + mask.width - 1 of every x
    return forEachRowWithScratch<T>(roi, mask.width + mask.height, reach, [&](int y, T* column) {
        const Op f = op;
        const T* first = rowAt(src, srcStep, y - anchor.y) - anchor.x;
        PRIM_SIMD
        for (int i = 0; i < reach; ++i) column[i] = first[i];
        for (int j = 1; j < mask.height; ++j) {
            const T* s = rowAt(src, srcStep, y + j - anchor.y) - anchor.x;
            PRIM_SIMD
            for (int i = 0; i < reach; ++i) column[i] = f(column[i], s[i]);
        }
        T* d = rowAt(dst, dstStep, y);
        PRIM_SIMD
        for (int x = 0; x < roi.width; ++x) d[x] = column[x];
        for (int i = 1; i < mask.width; ++i) {
            PRIM_SIMD
            for (int x = 0; x < roi.width; ++x) d[x] = f(d[x], column[x + i]);
        }
    });
}

}  // namespace detail

template <class T>
Status filterMax(const T* src, int srcStep, T* dst, int dstStep, Size roi, Size mask, Point anchor) {
    return detail::extremumRect(src, srcStep, dst, dstStep, roi, mask, anchor, detail::MaxOp{});
}
template <class T>
Status filterMin(const T* src, int srcStep, T* dst, int dstStep, Size roi, Size mask, Point anchor) {
    return detail::extremumRect(src, srcStep, dst, dstStep, roi, mask, anchor, detail::MinOp{});
}

namespace detail {
// extremum3x3 on bytes built for the baseline processor and for AVX2
// (src/morph.cpp): the same maxima and minima on twice the lanes.
Status extremum3x3BytesOfCpu(const u8* src, int srcStep, u8* dst, int dstStep, Size roi, bool maximum);
}  // namespace detail

template <class T>
Status dilate3x3(const T* src, int srcStep, T* dst, int dstStep, Size roi) {
    if constexpr (std::is_same_v<T, u8>) return detail::extremum3x3BytesOfCpu(src, srcStep, dst, dstStep, roi, true);
    else return detail::extremum3x3(src, srcStep, dst, dstStep, roi, detail::MaxOp{});
}
template <class T>
Status erode3x3(const T* src, int srcStep, T* dst, int dstStep, Size roi) {
    if constexpr (std::is_same_v<T, u8>) return detail::extremum3x3BytesOfCpu(src, srcStep, dst, dstStep, roi, false);
    else return detail::extremum3x3(src, srcStep, dst, dstStep, roi, detail::MinOp{});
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
    return detail::grayMorph(src, srcStep, dst, dstStep, roi, se, mask, anchor, border, detail::MaxOp{}, u8{0});
}
inline Status grayErode(const u8* src, int srcStep, u8* dst, int dstStep, Size roi, const s32* se, Size mask,
                        Point anchor, Border border) {
    return detail::grayMorph(src, srcStep, dst, dstStep, roi, se, mask, anchor, border, detail::MinOp{}, u8{255});
}

}  // namespace prim
