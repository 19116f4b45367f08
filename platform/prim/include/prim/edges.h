// Edge detection: Sobel derivatives of 8-bit images and the Canny detector.
//
// Sobel derivatives (8-bit source, 16-bit signed result, saturated), with
// mask size 3 or 5 and r = mask / 2. The masks are separable: a derivative
// d = [-1 0 1] (3) or [-1 -2 0 2 1] (5) along one axis and a smoothing
// s = [1 2 1] or [1 4 6 4 1] along the other, tap k meeting offset k - r:
//   filterSobelNegVertBorder (x derivative, right minus left):
//     dst(x, y) = sum_j s[j] sum_i d[i] src(x + i - r, y + j - r)
//   filterSobelHorizBorder (y derivative, below minus above):
//     dst(x, y) = sum_i s[i] sum_j d[j] src(x + i - r, y + j - r)
// A step of height h gives 4h (3x3) or 48h (5x5) at its edge. Samples
// outside the region come from the border rule (Repl, MirrorR, Wrap, or
// Const with borderValue); nothing outside the region is read. The caller
// passes a work buffer of sobelBufferSize bytes (a bordered copy of the
// source); one buffer serves both derivatives, one call at a time.
//
// sobelMagnitude8u gives in one pass what the gradient edges make of both
// derivatives: each saturated to 16 bits, its absolute value, their sum
// scaled by 2^-scaleBits as addInPlace does (halves to even, saturated to
// 16 bits), converted to 8 bits with saturation; the same bytes as the two
// filters, absInPlace, addInPlace and convert, without the 16-bit planes.
// Same work buffer.
//
// Float Sobel derivatives without a border rule, the 3x3 masks above in
// float: filterSobelVert32f is the x derivative (right minus left),
// filterSobelHoriz32f the y derivative (below minus above), in single
// precision as (r(x+1) - r(x-1)) + 2 (m(x+1) - m(x-1)) + (n(x+1) - n(x-1))
// for the rows r, m, n above, through and below the pixel (the y
// derivative likewise across the columns). They read the caller's pixels one sample around the region:
// the caller supplies the frame. Source and destination must not overlap.
//
// canny(dx, dy, ...) marks one-pixel edges: 255 on edges, 0 elsewhere.
//   - magnitude m = |dx| + |dy| (exact, 32-bit);
//   - a pixel is a candidate when m > low and m is a maximum along its
//     gradient direction, quantised to horizontal (|dy| < tan 22.5 |dx|),
//     vertical (|dy| > tan 67.5 |dx|) or one diagonal (down-right when dx
//     and dy have the same sign, else down-left): m greater than the
//     neighbour before it and not less than the one after it (greater than
//     both on a diagonal); magnitudes outside the region count as 0;
//   - candidates with m > high are edges, and every candidate connected to
//     an edge through candidates (8-connectivity) becomes an edge too.
//   Thresholds compare with the exact magnitude; NaN thresholds make no
//   candidates. The result does not depend on any visiting order. Work
//   buffer: cannyBufferSize bytes.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "prim/arith.h"
#include "prim/border.h"
#include "prim/core.h"
#include "prim/simd.h"

namespace prim {
namespace detail {

constexpr int kSobelSmooth3[3] = {1, 2, 1};
constexpr int kSobelDeriv3[3] = {-1, 0, 1};
constexpr int kSobelSmooth5[5] = {1, 4, 6, 4, 1};
constexpr int kSobelDeriv5[5] = {-1, -2, 0, 2, 1};

inline bool sobelBytes(Size roi, int mask, std::int64_t* bytes) {
    if (roi.width <= 0 || roi.height <= 0 || (mask != 3 && mask != 5)) return false;
    const int r = mask / 2;
    *bytes = (static_cast<std::int64_t>(roi.width) + 2 * r) * (static_cast<std::int64_t>(roi.height) + 2 * r);
    return *bytes <= 0x7fffffff;
}

// The source with an r-pixel frame made by the border rule, rows of
// roi.width + 2r bytes.
inline void borderedCopy(const u8* src, int srcStep, Size roi, int r, Border border, u8 value, u8* pad) {
    const int pw = roi.width + 2 * r;
    forEachRow({pw, roi.height + 2 * r}, 1, [&](int py) {
        u8* d = pad + static_cast<std::ptrdiff_t>(py) * pw;
        const int sy = borderIndex(py - r, roi.height, border);
        if (sy < 0) {
            std::memset(d, value, static_cast<std::size_t>(pw));
            return;
        }
        const u8* s = rowAt(src, srcStep, sy);
        std::memcpy(d + r, s, static_cast<std::size_t>(roi.width));
        for (int i = 0; i < r; ++i) {
            const int left = borderIndex(i - r, roi.width, border);
            const int right = borderIndex(roi.width + i, roi.width, border);
            d[i] = left < 0 ? value : s[left];
            d[r + roi.width + i] = right < 0 ? value : s[right];
        }
    });
}

// One separable pass pair over the bordered copy: `vertical` taps down the
// mask's rows, then `horizontal` taps along the columns.
inline void sobelRows(const u8* pad, int pw, s16* dst, int dstStep, Size roi, int mask, const int* vertical,
                      const int* horizontal) {
    constexpr int kChunk = 256;
    forEachRow(roi, mask * 2, [&](int y) {
        s32 column[kChunk + 4];
        s16* d = rowAt(dst, dstStep, y);
        for (int x0 = 0; x0 < roi.width; x0 += kChunk) {
            const int n = roi.width - x0 < kChunk ? roi.width - x0 : kChunk;
            const int span = n + mask - 1;
            for (int k = 0; k < span; ++k) column[k] = 0;
            for (int j = 0; j < mask; ++j) {
                const s32 tap = vertical[j];
                if (tap == 0) continue;
                const u8* row = pad + static_cast<std::ptrdiff_t>(y + j) * pw + x0;
                PRIM_SIMD
                for (int k = 0; k < span; ++k) column[k] += tap * row[k];
            }
            s32 sum[kChunk];
            for (int x = 0; x < n; ++x) sum[x] = 0;
            for (int i = 0; i < mask; ++i) {
                const s32 tap = horizontal[i];
                if (tap == 0) continue;
                const s32* c = column + i;
                PRIM_SIMD
                for (int x = 0; x < n; ++x) sum[x] += tap * c[x];
            }
            for (int x = 0; x < n; ++x) {
                const s32 v = sum[x];
                d[x0 + x] = static_cast<s16>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
            }
        }
    });
}

// |x| of a derivative as absInPlace gives it.
inline s16 absSaturated(s16 v) { return saturateInt<s16>(v < 0 ? -static_cast<std::int64_t>(v) : v); }

// (a + b) scaled by 2^-sf as addInPlace on 16-bit samples gives it.
inline s16 sumScaled(s16 a, s16 b, int sf) {
    if (sf == 0) return saturate32<s16>(std::int32_t{a} + b);
    if (scaledNarrow(sf)) return scaled32<s16>(std::int32_t{a} + b, sf);
    return finish<s16>(wide(a) + wide(b), sf);
}

// Both derivatives of row y from the bordered copy, combined into 8-bit
// magnitudes by sum(|gy|, |gx|). The mask side and the sum are template
// arguments, so that the loops have fixed taps and no branch on the scale,
// and vectorise. On 8-bit samples every partial sum of either pass stays
// within 16 bits (at most 16 x 255 after the first pass, 6 x 16 x 255 after
// the second), so both passes run on 16-bit lanes and the derivatives
// never reach the saturation that the two-plane form applies.
template <int Mask, class Sum>
inline void sobelMagnitudeRowOf(const u8* pad, int pw, u8* d, int y, int width, Sum sum) {
    constexpr int kChunk = 256;
    constexpr const int* smooth = Mask == 3 ? kSobelSmooth3 : kSobelSmooth5;
    constexpr const int* deriv = Mask == 3 ? kSobelDeriv3 : kSobelDeriv5;
    std::int16_t smoothed[kChunk + 4], differenced[kChunk + 4];
    for (int x0 = 0; x0 < width; x0 += kChunk) {
        const int n = width - x0 < kChunk ? width - x0 : kChunk;
        const int span = n + Mask - 1;
        for (int k = 0; k < span; ++k) smoothed[k] = differenced[k] = 0;
#pragma GCC unroll 5
        for (int j = 0; j < Mask; ++j) {
            const u8* row = pad + static_cast<std::ptrdiff_t>(y + j) * pw + x0;
            PRIM_SIMD
            for (int k = 0; k < span; ++k) {
                smoothed[k] = static_cast<std::int16_t>(smoothed[k] + smooth[j] * row[k]);
                differenced[k] = static_cast<std::int16_t>(differenced[k] + deriv[j] * row[k]);
            }
        }
        u8* out = d + x0;
        PRIM_SIMD
        for (int x = 0; x < n; ++x) {
            std::int16_t dx = 0, dy = 0;
#pragma GCC unroll 5
            for (int i = 0; i < Mask; ++i) {
                dx = static_cast<std::int16_t>(dx + deriv[i] * smoothed[x + i]);
                dy = static_cast<std::int16_t>(dy + smooth[i] * differenced[x + i]);
            }
            const s32 v = sum(dy < 0 ? -dy : dy, dx < 0 ? -dx : dx);
            out[x] = static_cast<u8>(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
    }
}

// The sum of the two magnitudes scaled by 2^-sf, as sumScaled gives it.
template <int Mask>
inline void sobelMagnitudeRowScaled(const u8* pad, int pw, u8* d, int y, int width, int sf) {
    if (sf == 0)
        sobelMagnitudeRowOf<Mask>(pad, pw, d, y, width, [](s32 a, s32 b) -> s32 { return saturate32<s16>(a + b); });
    else if (scaledNarrow(sf))
        sobelMagnitudeRowOf<Mask>(pad, pw, d, y, width, [sf](s32 a, s32 b) -> s32 { return scaled32<s16>(a + b, sf); });
    else
        sobelMagnitudeRowOf<Mask>(pad, pw, d, y, width, [sf](s32 a, s32 b) -> s32 {
            return sumScaled(static_cast<s16>(a), static_cast<s16>(b), sf);
        });
}

inline void sobelMagnitudeRow(const u8* pad, int pw, u8* d, int y, int width, int mask, int scaleBits) {
    if (mask == 3) sobelMagnitudeRowScaled<3>(pad, pw, d, y, width, scaleBits);
    else sobelMagnitudeRowScaled<5>(pad, pw, d, y, width, scaleBits);
}

// sobelMagnitudeRow built for the baseline processor and for AVX2, whose
// 16-bit lanes are twice as many (src/edges.cpp).
void sobelMagnitudeRowOfCpu(const u8* pad, int pw, u8* d, int y, int width, int mask, int scaleBits);

inline Status sobel(const u8* src, int srcStep, s16* dst, int dstStep, Size roi, int mask, Border border,
                    u8 borderValue, u8* buffer, bool xDerivative) {
    if (Status s = checkPlanes(src, srcStep, dst, dstStep, roi)) return s;
    if (!buffer) return StsNullPtrErr;
    std::int64_t bytes = 0;
    if (!sobelBytes(roi, mask, &bytes)) return mask != 3 && mask != 5 ? StsBadArg : StsSizeErr;
    const int r = mask / 2;
    borderedCopy(src, srcStep, roi, r, border, borderValue, buffer);
    const int* smooth = mask == 3 ? kSobelSmooth3 : kSobelSmooth5;
    const int* deriv = mask == 3 ? kSobelDeriv3 : kSobelDeriv5;
    sobelRows(buffer, roi.width + 2 * r, dst, dstStep, roi, mask, xDerivative ? smooth : deriv,
              xDerivative ? deriv : smooth);
    return StsNoErr;
}

// Canny work buffer: the state map with a one-pixel frame, the stack of
// pixels still to grow from, and three magnitude rows with a zero frame.
struct CannyLayout {
    std::int64_t mapBytes, stackOffset, ringOffset, total;
};

inline bool cannyLayout(Size roi, CannyLayout* l) {
    if (roi.width <= 0 || roi.height <= 0) return false;
    const std::int64_t mw = static_cast<std::int64_t>(roi.width) + 2, mh = static_cast<std::int64_t>(roi.height) + 2;
    l->mapBytes = mw * mh;
    l->stackOffset = (l->mapBytes + 7) / 8 * 8;
    l->ringOffset = l->stackOffset + 4 * static_cast<std::int64_t>(roi.width) * roi.height;
    l->total = l->ringOffset + 3 * 4 * mw;
    return l->total <= 0x7fffffff;
}

}  // namespace detail

inline Status sobelBufferSize(Size roi, int mask, int* bytes) {
    if (!bytes) return StsNullPtrErr;
    if (mask != 3 && mask != 5) return StsBadArg;
    std::int64_t n = 0;
    if (!detail::sobelBytes(roi, mask, &n)) return StsSizeErr;
    *bytes = static_cast<int>(n);
    return StsNoErr;
}

inline Status filterSobelNegVertBorder(const u8* src, int srcStep, s16* dst, int dstStep, Size roi, int mask,
                                       Border border, u8 borderValue, u8* buffer) {
    return detail::sobel(src, srcStep, dst, dstStep, roi, mask, border, borderValue, buffer, true);
}

inline Status filterSobelHorizBorder(const u8* src, int srcStep, s16* dst, int dstStep, Size roi, int mask,
                                     Border border, u8 borderValue, u8* buffer) {
    return detail::sobel(src, srcStep, dst, dstStep, roi, mask, border, borderValue, buffer, false);
}

inline Status sobelMagnitude8u(const u8* src, int srcStep, u8* dst, int dstStep, Size roi, int mask, int scaleBits,
                               Border border, u8 borderValue, u8* buffer) {
    if (Status s = detail::checkPlanes(src, srcStep, dst, dstStep, roi)) return s;
    if (!buffer) return StsNullPtrErr;
    std::int64_t bytes = 0;
    if (!detail::sobelBytes(roi, mask, &bytes)) return mask != 3 && mask != 5 ? StsBadArg : StsSizeErr;
    const int r = mask / 2;
    detail::borderedCopy(src, srcStep, roi, r, border, borderValue, buffer);
    const int pw = roi.width + 2 * r;
    forEachRow(roi, mask * 2, [&](int y) {
        detail::sobelMagnitudeRowOfCpu(buffer, pw, rowAt(dst, dstStep, y), y, roi.width, mask, scaleBits);
    });
    return StsNoErr;
}

namespace detail {

inline Status sobel32f(const f32* src, int srcStep, f32* dst, int dstStep, Size roi, bool xDerivative) {
    if (Status s = checkPlanes(src, srcStep, dst, dstStep, roi)) return s;
    forEachRow(roi, 9, [&](int y) {
        const f32* above = rowAt(src, srcStep, y - 1);
        const f32* mid = rowAt(src, srcStep, y);
        const f32* below = rowAt(src, srcStep, y + 1);
        f32* d = rowAt(dst, dstStep, y);
        if (xDerivative) {
            PRIM_SIMD
            for (int x = 0; x < roi.width; ++x)
                d[x] = (above[x + 1] - above[x - 1]) + 2.0f * (mid[x + 1] - mid[x - 1]) + (below[x + 1] - below[x - 1]);
        } else {
            PRIM_SIMD
            for (int x = 0; x < roi.width; ++x)
                d[x] = (below[x - 1] - above[x - 1]) + 2.0f * (below[x] - above[x]) + (below[x + 1] - above[x + 1]);
        }
    });
    return StsNoErr;
}

}  // namespace detail

inline Status filterSobelVert32f(const f32* src, int srcStep, f32* dst, int dstStep, Size roi) {
    return detail::sobel32f(src, srcStep, dst, dstStep, roi, true);
}

inline Status filterSobelHoriz32f(const f32* src, int srcStep, f32* dst, int dstStep, Size roi) {
    return detail::sobel32f(src, srcStep, dst, dstStep, roi, false);
}

inline Status cannyBufferSize(Size roi, int* bytes) {
    if (!bytes) return StsNullPtrErr;
    detail::CannyLayout l;
    if (!detail::cannyLayout(roi, &l)) return StsSizeErr;
    *bytes = static_cast<int>(l.total);
    return StsNoErr;
}

inline Status canny(const s16* dx, int dxStep, const s16* dy, int dyStep, u8* dst, int dstStep, Size roi, f32 low,
                    f32 high, u8* buffer) {
    if (Status s = detail::checkRoi(roi)) return s;
    if (Status s = detail::checkOperand(dx, dxStep, roi, 1)) return s;
    if (Status s = detail::checkOperand(dy, dyStep, roi, 1)) return s;
    if (Status s = detail::checkOperand(dst, dstStep, roi, 1)) return s;
    if (!buffer) return StsNullPtrErr;
    detail::CannyLayout layout;
    if (!detail::cannyLayout(roi, &layout)) return StsSizeErr;

    enum : u8 { kCandidate = 0, kNone = 1, kEdge = 2 };
    const int w = roi.width, h = roi.height;
    const std::ptrdiff_t mw = w + 2;
    u8* map = buffer;
    auto* stack = reinterpret_cast<std::int32_t*>(buffer + layout.stackOffset);
    auto* ring = reinterpret_cast<s32*>(buffer + layout.ringOffset);
    std::int64_t top = 0;
    std::memset(map, kNone, static_cast<std::size_t>(layout.mapBytes));
    std::memset(ring, 0, static_cast<std::size_t>(3 * 4 * mw));

    const double lo = low, hi = high;
    // Magnitude row y (with its zero frame) in ring slot y mod 3.
    auto magnitudeRow = [&](int y) -> s32* {
        s32* m = ring + static_cast<std::ptrdiff_t>((y + 3) % 3) * mw + 1;
        if (y < 0 || y >= h) {
            for (int x = 0; x < w; ++x) m[x] = 0;
            return m;
        }
        const s16* a = rowAt(dx, dxStep, y);
        const s16* b = rowAt(dy, dyStep, y);
        for (int x = 0; x < w; ++x) m[x] = std::abs(static_cast<s32>(a[x])) + std::abs(static_cast<s32>(b[x]));
        return m;
    };
    // tan(22.5 degrees) in units of 2^-15, as the classic integer test.
    constexpr std::int64_t kTan22 = 13573;
    s32* above = magnitudeRow(-1);
    s32* centre = magnitudeRow(0);
    for (int y = 0; y < h; ++y) {
        s32* below = magnitudeRow(y + 1);
        const s16* a = rowAt(dx, dxStep, y);
        const s16* b = rowAt(dy, dyStep, y);
        u8* mapRow = map + (y + 1) * mw + 1;
        for (int x = 0; x < w; ++x) {
            const s32 m = centre[x];
            if (!(static_cast<double>(m) > lo)) continue;
            const std::int64_t ax = std::abs(static_cast<s32>(a[x]));
            const std::int64_t ay = std::abs(static_cast<s32>(b[x])) << 15;
            const std::int64_t tan22 = ax * kTan22;
            const std::int64_t tan67 = tan22 + (ax << 16);
            bool peak;
            if (ay < tan22) {
                peak = m > centre[x - 1] && m >= centre[x + 1];
            } else if (ay > tan67) {
                peak = m > above[x] && m >= below[x];
            } else {
                const int s = (a[x] < 0) != (b[x] < 0) ? -1 : 1;
                peak = m > above[x - s] && m > below[x + s];
            }
            if (!peak) continue;
            if (static_cast<double>(m) > hi) {
                mapRow[x] = kEdge;
                stack[top++] = static_cast<std::int32_t>((y + 1) * mw + x + 1);
            } else {
                mapRow[x] = kCandidate;
            }
        }
        above = centre;
        centre = below;
    }
    // Grow the edges through the candidates; every pixel is pushed once.
    const std::ptrdiff_t around[8] = {-mw - 1, -mw, -mw + 1, -1, 1, mw - 1, mw, mw + 1};
    while (top > 0) {
        const std::ptrdiff_t p = stack[--top];
        for (std::ptrdiff_t o : around) {
            if (map[p + o] != kCandidate) continue;
            map[p + o] = kEdge;
            stack[top++] = static_cast<std::int32_t>(p + o);
        }
    }
    forEachRow(roi, 1, [&](int y) {
        const u8* mapRow = map + (y + 1) * mw + 1;
        u8* d = rowAt(dst, dstStep, y);
        for (int x = 0; x < w; ++x) d[x] = mapRow[x] == kEdge ? 255 : 0;
    });
    return StsNoErr;
}

}  // namespace prim
