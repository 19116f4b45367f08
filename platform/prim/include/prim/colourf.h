// Colour conversions of float pixels: a 3x4 twist of three planes, the
// HLS model of interleaved RGB, and grey from interleaved RGB.
//
// rgbToGray: grey = 0.299 R + 0.587 G + 0.114 B of three-sample pixels,
//   summed in single precision in that order, into a one-sample plane.
//
// colorTwistP3InPlace: for every pixel of three float planes that share one
//   row step, out_i = m[i][0] in_0 + m[i][1] in_1 + m[i][2] in_2 + m[i][3],
//   summed in single precision in that order, written back in place.
//
// rgbToHls / hlsToRgb on three-sample float pixels, and their in-place
// forms on three planes sharing one row step (rgbToHlsP3InPlace,
// hlsToRgbP3InPlace: R, G, B planes become H, L, S and back), every
// component on the scale 0..1. H is the hue as a fraction of the colour circle: red 0,
// yellow 1/6, green 1/3, cyan 1/2, blue 2/3, magenta 5/6. For R, G, B in
// 0..1 all three lie in 0..1 within a rounding step (a hue just below red
// may round to 1, a full saturation to one step above it). With M = max(R, G, B), m = min(R, G, B), d = M - m:
//   L = (M + m) / 2
//   S = 0 and H = 0 when d = 0; else S = d / (M + m) for L <= 0.5 and
//   d / (2 - M - m) above
//   H = ((G - B) / d) / 6 when R = M; (2 + (B - R) / d) / 6 when G = M
//   (and R < M); (4 + (R - G) / d) / 6 otherwise; plus 1 when negative.
// and back, with q = L (1 + S) for L <= 0.5, L + S - L S above, p = 2L - q:
//   each of R, G, B is f(H + 1/3), f(H), f(H - 1/3), where t is first
//   wrapped into 0..1 (t + 1 below 0, t - 1 above 1) and
//   f(t) = p + (q - p) 6t for t < 1/6, q for t < 1/2,
//          p + (q - p) (2/3 - t) 6 for t < 2/3, p otherwise.
// S = 0 gives R = G = B = L. All in single precision; no clamping (values
// outside 0..1 give what the formulas give, NaN stays NaN). No sample is
// ever turned into an integer, so any float input is safe.
#pragma once

#include <emmintrin.h>

#include "prim/core.h"
#include "prim/simd.h"

namespace prim {
namespace detail {

// a where mask is set, b elsewhere.
inline __m128 selectPs(__m128 mask, __m128 a, __m128 b) {
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

// The HLS conversions also come as `lanes`: four pixels at once by the same
// single-precision operations, every branch taken as a select on the same
// comparison (NaN included), so each lane equals the one-pixel form.

struct RgbToHlsPixel {
    void operator()(const f32* in, f32* out) const {
        const f32 r = in[0], g = in[1], b = in[2];
        const f32 mx = r > g ? (r > b ? r : b) : (g > b ? g : b);
        const f32 mn = r < g ? (r < b ? r : b) : (g < b ? g : b);
        const f32 d = mx - mn;
        const f32 sum = mx + mn;
        const f32 l = sum * 0.5f;
        f32 h = 0.0f, s = 0.0f;
        if (d != 0.0f) {
            s = l <= 0.5f ? d / sum : d / (2.0f - sum);
            if (r == mx) h = (g - b) / d;
            else if (g == mx) h = 2.0f + (b - r) / d;
            else h = 4.0f + (r - g) / d;
            h /= 6.0f;
            if (h < 0.0f) h += 1.0f;
        }
        out[0] = h;
        out[1] = l;
        out[2] = s;
    }
    static int rowsAvx2(f32* a, f32* b, f32* c, int width);
    static void lanes(__m128& c0, __m128& c1, __m128& c2) {
        const __m128 r = c0, g = c1, b = c2;
        const __m128 mx = selectPs(_mm_cmpgt_ps(r, g), selectPs(_mm_cmpgt_ps(r, b), r, b),
                                   selectPs(_mm_cmpgt_ps(g, b), g, b));
        const __m128 mn = selectPs(_mm_cmplt_ps(r, g), selectPs(_mm_cmplt_ps(r, b), r, b),
                                   selectPs(_mm_cmplt_ps(g, b), g, b));
        const __m128 d = _mm_sub_ps(mx, mn);
        const __m128 sum = _mm_add_ps(mx, mn);
        const __m128 l = _mm_mul_ps(sum, _mm_set1_ps(0.5f));
        const __m128 s = _mm_div_ps(
            d, selectPs(_mm_cmple_ps(l, _mm_set1_ps(0.5f)), sum, _mm_sub_ps(_mm_set1_ps(2.0f), sum)));
        const __m128 rIsMax = _mm_cmpeq_ps(r, mx), gIsMax = _mm_cmpeq_ps(g, mx);
        const __m128 q = _mm_div_ps(
            selectPs(rIsMax, _mm_sub_ps(g, b), selectPs(gIsMax, _mm_sub_ps(b, r), _mm_sub_ps(r, g))), d);
        __m128 h = selectPs(rIsMax, q,
                            selectPs(gIsMax, _mm_add_ps(_mm_set1_ps(2.0f), q), _mm_add_ps(_mm_set1_ps(4.0f), q)));
        h = _mm_div_ps(h, _mm_set1_ps(6.0f));
        h = selectPs(_mm_cmplt_ps(h, _mm_setzero_ps()), _mm_add_ps(h, _mm_set1_ps(1.0f)), h);
        // d != 0, true for NaN as the one-pixel test is; +0 elsewhere.
        const __m128 chromatic = _mm_cmpneq_ps(d, _mm_setzero_ps());
        c0 = _mm_and_ps(chromatic, h);
        c1 = l;
        c2 = _mm_and_ps(chromatic, s);
    }
};

inline f32 hlsComponent(f32 p, f32 q, f32 t) {
    if (t < 0.0f) t += 1.0f;
    if (t > 1.0f) t -= 1.0f;
    if (t < 1.0f / 6.0f) return p + (q - p) * 6.0f * t;
    if (t < 0.5f) return q;
    if (t < 2.0f / 3.0f) return p + (q - p) * (2.0f / 3.0f - t) * 6.0f;
    return p;
}

inline __m128 hlsComponentLanes(__m128 p, __m128 q, __m128 t) {
    const __m128 one = _mm_set1_ps(1.0f);
    t = selectPs(_mm_cmplt_ps(t, _mm_setzero_ps()), _mm_add_ps(t, one), t);
    t = selectPs(_mm_cmpgt_ps(t, one), _mm_sub_ps(t, one), t);
    const __m128 qp = _mm_sub_ps(q, p);
    const __m128 twoThirds = _mm_set1_ps(2.0f / 3.0f), six = _mm_set1_ps(6.0f);
    __m128 v = selectPs(_mm_cmplt_ps(t, twoThirds),
                        _mm_add_ps(p, _mm_mul_ps(_mm_mul_ps(qp, _mm_sub_ps(twoThirds, t)), six)), p);
    v = selectPs(_mm_cmplt_ps(t, _mm_set1_ps(0.5f)), q, v);
    return selectPs(_mm_cmplt_ps(t, _mm_set1_ps(1.0f / 6.0f)), _mm_add_ps(p, _mm_mul_ps(_mm_mul_ps(qp, six), t)),
                    v);
}

struct HlsToRgbPixel {
    void operator()(const f32* in, f32* out) const {
        const f32 h = in[0], l = in[1], s = in[2];
        if (s == 0.0f) {
            out[0] = out[1] = out[2] = l;
            return;
        }
        const f32 q = l <= 0.5f ? l * (1.0f + s) : l + s - l * s;
        const f32 p = 2.0f * l - q;
        out[0] = hlsComponent(p, q, h + 1.0f / 3.0f);
        out[1] = hlsComponent(p, q, h);
        out[2] = hlsComponent(p, q, h - 1.0f / 3.0f);
    }
    static void lanes(__m128& c0, __m128& c1, __m128& c2) {
        const __m128 h = c0, l = c1, s = c2;
        const __m128 q = selectPs(_mm_cmple_ps(l, _mm_set1_ps(0.5f)), _mm_mul_ps(l, _mm_add_ps(_mm_set1_ps(1.0f), s)),
                                  _mm_sub_ps(_mm_add_ps(l, s), _mm_mul_ps(l, s)));
        const __m128 p = _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(2.0f), l), q);
        const __m128 third = _mm_set1_ps(1.0f / 3.0f);
        const __m128 grey = _mm_cmpeq_ps(s, _mm_setzero_ps());
        c0 = selectPs(grey, l, hlsComponentLanes(p, q, _mm_add_ps(h, third)));
        c1 = selectPs(grey, l, hlsComponentLanes(p, q, h));
        c2 = selectPs(grey, l, hlsComponentLanes(p, q, _mm_sub_ps(h, third)));
    }
};

// The HLS conversions eight pixels at a time for processors with AVX2
// (src/colour_avx2.cpp): the lanes above on 256-bit registers, the same
// operations in the same order; each returns the pixels done.
int rgbToHlsAvx2(f32* a, f32* b, f32* c, int width);
int clampedHlsToRgbAvx2(f32* a, f32* b, f32* c, int width);
inline int RgbToHlsPixel::rowsAvx2(f32* a, f32* b, f32* c, int width) { return rgbToHlsAvx2(a, b, c, width); }

// HlsToRgbPixel after each of H, L and S is clamped to 0..1 as
// thresholdLT(0) and thresholdGT(1) do it: v < 0 gives 0, v > 1 gives 1,
// anything else (NaN, -0) stays. In lanes max(0, v) and min(1, v) return
// their second operand unless the first wins the comparison: the same.
struct ClampedHlsToRgbPixel {
    static f32 clamp01(f32 v) {
        v = v < 0.0f ? 0.0f : v;
        return v > 1.0f ? 1.0f : v;
    }
    void operator()(const f32* in, f32* out) const {
        const f32 clamped[3] = {clamp01(in[0]), clamp01(in[1]), clamp01(in[2])};
        HlsToRgbPixel{}(clamped, out);
    }
    static int rowsAvx2(f32* a, f32* b, f32* c, int width) { return clampedHlsToRgbAvx2(a, b, c, width); }
    static void lanes(__m128& c0, __m128& c1, __m128& c2) {
        const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
        c0 = _mm_min_ps(one, _mm_max_ps(zero, c0));
        c1 = _mm_min_ps(one, _mm_max_ps(zero, c1));
        c2 = _mm_min_ps(one, _mm_max_ps(zero, c2));
        HlsToRgbPixel::lanes(c0, c1, c2);
    }
};

}  // namespace detail

inline Status colorTwistP3InPlace(f32* const planes[3], int step, Size roi, const f32 twist[3][4]) {
    if (Status s = detail::checkRoi(roi)) return s;
    if (!planes || !twist) return StsNullPtrErr;
    for (int k = 0; k < 3; ++k)
        if (Status s = detail::checkOperand(planes[k], step, roi, 1)) return s;
    const f32(*m)[4] = twist;
    forEachRow(roi, 3, [&](int y) {
        f32* a = rowAt(planes[0], step, y);
        f32* b = rowAt(planes[1], step, y);
        f32* c = rowAt(planes[2], step, y);
        PRIM_SIMD
        for (int x = 0; x < roi.width; ++x) {
            const f32 p = a[x], q = b[x], r = c[x];
            a[x] = m[0][0] * p + m[0][1] * q + m[0][2] * r + m[0][3];
            b[x] = m[1][0] * p + m[1][1] * q + m[1][2] * r + m[1][3];
            c[x] = m[2][0] * p + m[2][1] * q + m[2][2] * r + m[2][3];
        }
    });
    return StsNoErr;
}

inline Status rgbToGray(const f32* src, int srcStep, f32* dst, int dstStep, Size roi) {
    if (Status s = detail::checkRoi(roi)) return s;
    if (Status s = detail::checkOperand(src, srcStep, roi, 3)) return s;
    if (Status s = detail::checkOperand(dst, dstStep, roi, 1)) return s;
    forEachRow(roi, 3, [&](int y) {
        const f32* in = rowAt(src, srcStep, y);
        f32* out = rowAt(dst, dstStep, y);
        PRIM_SIMD
        for (int x = 0; x < roi.width; ++x) out[x] = 0.299f * in[3 * x] + 0.587f * in[3 * x + 1] + 0.114f * in[3 * x + 2];
    });
    return StsNoErr;
}

inline Status rgbToHls(const f32* src, int srcStep, f32* dst, int dstStep, Size roi) {
    return detail::mapPixels<3>(src, srcStep, dst, dstStep, roi, detail::RgbToHlsPixel{});
}

inline Status hlsToRgb(const f32* src, int srcStep, f32* dst, int dstStep, Size roi) {
    return detail::mapPixels<3>(src, srcStep, dst, dstStep, roi, detail::HlsToRgbPixel{});
}

namespace detail {

template <class PixelFn>
Status mapP3InPlace(f32* const planes[3], int step, Size roi, PixelFn fn) {
    if (Status s = checkRoi(roi)) return s;
    if (!planes) return StsNullPtrErr;
    for (int k = 0; k < 3; ++k)
        if (Status s = checkOperand(planes[k], step, roi, 1)) return s;
    forEachRow(roi, 3, [&](int y) {
        f32* a = rowAt(planes[0], step, y);
        f32* b = rowAt(planes[1], step, y);
        f32* c = rowAt(planes[2], step, y);
        int x = 0;
        if constexpr (requires(f32* p) { PixelFn::rowsAvx2(p, p, p, 0); }) {
            if (cpuHasAvx2()) x = PixelFn::rowsAvx2(a, b, c, roi.width);
        }
        if constexpr (requires(__m128 v) { PixelFn::lanes(v, v, v); }) {
            for (; x + 4 <= roi.width; x += 4) {
                __m128 v0 = _mm_loadu_ps(a + x), v1 = _mm_loadu_ps(b + x), v2 = _mm_loadu_ps(c + x);
                PixelFn::lanes(v0, v1, v2);
                _mm_storeu_ps(a + x, v0);
                _mm_storeu_ps(b + x, v1);
                _mm_storeu_ps(c + x, v2);
            }
        }
        for (; x < roi.width; ++x) {
            const f32 in[3] = {a[x], b[x], c[x]};
            f32 out[3];
            fn(in, out);
            a[x] = out[0];
            b[x] = out[1];
            c[x] = out[2];
        }
    });
    return StsNoErr;
}

}  // namespace detail

inline Status rgbToHlsP3InPlace(f32* const planes[3], int step, Size roi) {
    return detail::mapP3InPlace(planes, step, roi, detail::RgbToHlsPixel{});
}

inline Status hlsToRgbP3InPlace(f32* const planes[3], int step, Size roi) {
    return detail::mapP3InPlace(planes, step, roi, detail::HlsToRgbPixel{});
}

// hlsToRgbP3InPlace of H, L and S each clamped to 0..1 first (NaN stays),
// in one pass.
inline Status clampedHlsToRgbP3InPlace(f32* const planes[3], int step, Size roi) {
    return detail::mapP3InPlace(planes, step, roi, detail::ClampedHlsToRgbPixel{});
}

}  // namespace prim
