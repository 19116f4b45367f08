// Geometry: resizing of a whole plane by given factors, decimation by a
// whole factor, and transposition.
//
// transposeInPlace swaps sample (x, y) with (y, x) in a square float
// region; a region that is not square is refused with StsSizeErr.
//
// Sampling grid: pixel centres are aligned, so destination pixel x reads the
// source at sx = (x + 0.5) / xFactor - 0.5 (rows likewise), and sx is
// clamped to 0..srcWidth-1. Every destination pixel of dstSize is written:
// where the factor carries it past the source, it repeats the edge.
// The destination size need not be the source size times the factor.
//
// Interp::Linear (8-bit): bilinear, the fractional positions quantised to
// 1/256 (w = round(frac * 256)); the result
//   ((a (256 - wx) + b wx) (256 - wy) + (c (256 - wx) + d wx) wy) / 65536
// is exact in 32 bits and rounded to nearest with halves up.
//
// A factor that is not a finite number above 0 is refused (StsBadArg)
// before anything is written. The source is never read outside srcSize.
//
// decimateNearest reduces a 16-bit plane by a whole factor s >= 1 with
// nearest-neighbour sampling anchored at the top-left corner:
// dst(x, y) = src(x s, y s) over dstSize. A factor below 1 is refused with
// StsBadArg, a source that does not reach sample ((w - 1) s, (h - 1) s)
// with StsSizeErr.
#pragma once

#include <cmath>

#include "prim/core.h"
#include "prim/memory.h"

namespace prim {

enum class Interp { Linear };

namespace detail {

// Source index pair and weight of the second one (0..256) for each
// destination coordinate.
struct LinearTap {
    int i0;
    int i1;
    int w;
};

inline void linearTaps(int srcLen, int dstLen, double factor, LinearTap* taps) {
    const double last = srcLen - 1;
    for (int i = 0; i < dstLen; ++i) {
        double s = (i + 0.5) / factor - 0.5;
        s = s < 0 ? 0 : (s > last ? last : s);
        const int i0 = static_cast<int>(s);
        taps[i].i0 = i0;
        taps[i].i1 = i0 + 1 < srcLen ? i0 + 1 : i0;
        taps[i].w = static_cast<int>(std::lround((s - i0) * 256.0));
    }
}

}  // namespace detail

inline Status resize(const u8* src, int srcStep, Size srcSize, u8* dst, int dstStep, Size dstSize, double xFactor,
                     double yFactor, Interp mode = Interp::Linear) {
    if (Status s = detail::checkRoi(srcSize)) return s;
    if (Status s = detail::checkRoi(dstSize)) return s;
    if (Status s = detail::checkOperand(src, srcStep, srcSize, 1)) return s;
    if (Status s = detail::checkOperand(dst, dstStep, dstSize, 1)) return s;
    if (!(std::isfinite(xFactor) && xFactor > 0 && std::isfinite(yFactor) && yFactor > 0)) return StsBadArg;
    if (mode != Interp::Linear) return StsBadArg;

    auto* xs = vectorAlloc<detail::LinearTap>(dstSize.width);
    auto* ys = vectorAlloc<detail::LinearTap>(dstSize.height);
    if (!xs || !ys) {
        vectorFree(xs);
        vectorFree(ys);
        return StsMemAllocErr;
    }
    detail::linearTaps(srcSize.width, dstSize.width, xFactor, xs);
    detail::linearTaps(srcSize.height, dstSize.height, yFactor, ys);
    forEachRow(dstSize, 1, [&](int y) {
        const detail::LinearTap ty = ys[y];
        const u8* r0 = rowAt(src, srcStep, ty.i0);
        const u8* r1 = rowAt(src, srcStep, ty.i1);
        u8* d = rowAt(dst, dstStep, y);
        for (int x = 0; x < dstSize.width; ++x) {
            const detail::LinearTap tx = xs[x];
            const s32 top = r0[tx.i0] * (256 - tx.w) + r0[tx.i1] * tx.w;
            const s32 bottom = r1[tx.i0] * (256 - tx.w) + r1[tx.i1] * tx.w;
            d[x] = static_cast<u8>((top * (256 - ty.w) + bottom * ty.w + (1 << 15)) >> 16);
        }
    });
    vectorFree(xs);
    vectorFree(ys);
    return StsNoErr;
}

inline Status decimateNearest(const u16* src, int srcStep, Size srcSize, u16* dst, int dstStep, Size dstSize,
                              int factor) {
    if (Status s = detail::checkRoi(srcSize)) return s;
    if (Status s = detail::checkRoi(dstSize)) return s;
    if (Status s = detail::checkOperand(src, srcStep, srcSize, 1)) return s;
    if (Status s = detail::checkOperand(dst, dstStep, dstSize, 1)) return s;
    if (factor < 1) return StsBadArg;
    if (static_cast<std::int64_t>(dstSize.width - 1) * factor >= srcSize.width ||
        static_cast<std::int64_t>(dstSize.height - 1) * factor >= srcSize.height)
        return StsSizeErr;
    forEachRow(dstSize, 1, [&](int y) {
        const u16* s = rowAt(src, srcStep, y * factor);
        u16* d = rowAt(dst, dstStep, y);
        for (int x = 0; x < dstSize.width; ++x) d[x] = s[static_cast<std::ptrdiff_t>(x) * factor];
    });
    return StsNoErr;
}

inline Status transposeInPlace(f32* srcDst, int step, Size roi) {
    if (Status s = detail::checkRoi(roi)) return s;
    if (Status s = detail::checkOperand(srcDst, step, roi, 1)) return s;
    if (roi.width != roi.height) return StsSizeErr;
    for (int y = 1; y < roi.height; ++y) {
        f32* row = rowAt(srcDst, step, y);
        for (int x = 0; x < y; ++x) {
            f32& mirror = *pixelAt(srcDst, step, y, x);
            const f32 v = row[x];
            row[x] = mirror;
            mirror = v;
        }
    }
    return StsNoErr;
}

}  // namespace prim
