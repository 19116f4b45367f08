// Colour-space conversions of 8-bit pixels.
//
// YCbCr is ITU-R BT.601 in video range:
//   Y  =  0.257 R + 0.504 G + 0.098 B + 16
//   Cb = -0.148 R - 0.291 G + 0.439 B + 128
//   Cr =  0.439 R - 0.368 G - 0.071 B + 128
// and back
//   R = 1.164 (Y - 16)                    + 1.596 (Cr - 128)
//   G = 1.164 (Y - 16) - 0.392 (Cb - 128) - 0.813 (Cr - 128)
//   B = 1.164 (Y - 16) + 2.017 (Cb - 128)
// Arithmetic: every coefficient is held in units of 2^-16 (the product with
// 65536 rounded to nearest), the weighted sum is exact in 32 bits, and the
// result is rounded to nearest with halves up, then saturated to 0..255.
// The chroma coefficients of each row sum to exactly 0, so a grey (R = G =
// B) always gives Cb = Cr = 128.
//
// YUV is the analogue BT.601 form with chroma offset by 128:
//   Y =  0.299 R + 0.587 G + 0.114 B
//   U = -0.147 R - 0.289 G + 0.436 B + 128
//   V =  0.615 R - 0.515 G - 0.100 B + 128
// and back
//   R = Y                    + 1.140 (V - 128)
//   G = Y - 0.394 (U - 128) - 0.581 (V - 128)
//   B = Y + 2.032 (U - 128)
// with the same fixed-point arithmetic, rounding and saturation; its luma
// weights sum to exactly 1, so a grey keeps its value and gets U = V = 128.
// The interleaved-to-interleaved forms may run in place (src == dst).
//
// Interleaved RGB is three samples a pixel, red first. The three planes
// share one row step.
//
// The studio luma of a four-sample pixel (greyOfFourSamples) is the Y row
// without its offset, rgbToYCbCr's formula and rounding: Y = grey + 16.
#pragma once

#include "prim/core.h"

namespace prim {
namespace detail {

constexpr int fixed16(double c) { return static_cast<int>(c * 65536.0 + (c < 0 ? -0.5 : 0.5)); }

inline u8 roundFixed16(s32 v) {
    const s32 r = (v + (1 << 15)) >> 16;  // arithmetic shift: floor
    return static_cast<u8>(r < 0 ? 0 : (r > 255 ? 255 : r));
}

constexpr int kYR = fixed16(0.257), kYG = fixed16(0.504), kYB = fixed16(0.098);
constexpr int kCbR = fixed16(-0.148), kCbG = fixed16(-0.291), kCbB = fixed16(0.439);
constexpr int kCrR = fixed16(0.439), kCrG = fixed16(-0.368), kCrB = fixed16(-0.071);
constexpr int kLuma = fixed16(1.164), kRCr = fixed16(1.596), kGCb = fixed16(0.392), kGCr = fixed16(0.813),
              kBCb = fixed16(2.017);
static_assert(kCbR + kCbG + kCbB == 0 && kCrR + kCrG + kCrB == 0, "greys must map to neutral chroma");

constexpr int kYuvYR = fixed16(0.299), kYuvYG = fixed16(0.587), kYuvYB = fixed16(0.114);
constexpr int kYuvUR = fixed16(-0.147), kYuvUG = fixed16(-0.289), kYuvUB = fixed16(0.436);
constexpr int kYuvVR = fixed16(0.615), kYuvVG = fixed16(-0.515), kYuvVB = fixed16(-0.100);
constexpr int kYuvRV = fixed16(1.140), kYuvGU = fixed16(0.394), kYuvGV = fixed16(0.581), kYuvBU = fixed16(2.032);
static_assert(kYuvYR + kYuvYG + kYuvYB == 65536, "greys must keep their luma");
static_assert(kYuvUR + kYuvUG + kYuvUB == 0 && kYuvVR + kYuvVG + kYuvVB == 0, "greys must map to neutral chroma");

inline u8 greyPixel(s32 r, s32 g, s32 b) { return roundFixed16(kYR * r + kYG * g + kYB * b); }

inline void rgbToYCbCrPixel(s32 r, s32 g, s32 b, u8& y, u8& cb, u8& cr) {
    y = roundFixed16(kYR * r + kYG * g + kYB * b + (16 << 16));
    cb = roundFixed16(kCbR * r + kCbG * g + kCbB * b + (128 << 16));
    cr = roundFixed16(kCrR * r + kCrG * g + kCrB * b + (128 << 16));
}

inline void yCbCrToRgbPixel(s32 y, s32 cb, s32 cr, u8& r, u8& g, u8& b) {
    const s32 l = kLuma * (y - 16);
    cb -= 128;
    cr -= 128;
    r = roundFixed16(l + kRCr * cr);
    g = roundFixed16(l - kGCb * cb - kGCr * cr);
    b = roundFixed16(l + kBCb * cb);
}

inline void rgbToYuvPixel(s32 r, s32 g, s32 b, u8& y, u8& u, u8& v) {
    y = roundFixed16(kYuvYR * r + kYuvYG * g + kYuvYB * b);
    u = roundFixed16(kYuvUR * r + kYuvUG * g + kYuvUB * b + (128 << 16));
    v = roundFixed16(kYuvVR * r + kYuvVG * g + kYuvVB * b + (128 << 16));
}

inline void yuvToRgbPixel(s32 y, s32 u, s32 v, u8& r, u8& g, u8& b) {
    const s32 l = y << 16;
    u -= 128;
    v -= 128;
    r = roundFixed16(l + kYuvRV * v);
    g = roundFixed16(l - kYuvGU * u - kYuvGV * v);
    b = roundFixed16(l + kYuvBU * u);
}

// The three-sample pixel conversions above in each layout of operands:
// interleaved (three samples a pixel) or three planes sharing one row step,
// on either side.
template <auto Pixel>
Status convertC3(const u8* src, int srcStep, u8* dst, int dstStep, Size roi) {
    return mapPixels<3>(src, srcStep, dst, dstStep, roi,
                        [](const u8* s, u8* d) { Pixel(s[0], s[1], s[2], d[0], d[1], d[2]); });
}

template <auto Pixel>
Status convertC3P3(const u8* src, int srcStep, u8* const dst[3], int dstStep, Size roi) {
    if (Status s = checkRoi(roi)) return s;
    if (Status s = checkOperand(src, srcStep, roi, 3)) return s;
    for (int k = 0; k < 3; ++k)
        if (Status s = checkOperand(dst ? dst[k] : nullptr, dstStep, roi, 1)) return s;
    forEachRow(roi, 3, [&](int y) {
        const u8* s = rowAt(src, srcStep, y);
        u8 *d0 = rowAt(dst[0], dstStep, y), *d1 = rowAt(dst[1], dstStep, y), *d2 = rowAt(dst[2], dstStep, y);
        for (int x = 0; x < roi.width; ++x) Pixel(s[3 * x], s[3 * x + 1], s[3 * x + 2], d0[x], d1[x], d2[x]);
    });
    return StsNoErr;
}

template <auto Pixel>
Status convertP3C3(const u8* const src[3], int srcStep, u8* dst, int dstStep, Size roi) {
    if (Status s = checkRoi(roi)) return s;
    for (int k = 0; k < 3; ++k)
        if (Status s = checkOperand(src ? src[k] : nullptr, srcStep, roi, 1)) return s;
    if (Status s = checkOperand(dst, dstStep, roi, 3)) return s;
    forEachRow(roi, 3, [&](int y) {
        const u8 *s0 = rowAt(src[0], srcStep, y), *s1 = rowAt(src[1], srcStep, y), *s2 = rowAt(src[2], srcStep, y);
        u8* d = rowAt(dst, dstStep, y);
        for (int x = 0; x < roi.width; ++x) Pixel(s0[x], s1[x], s2[x], d[3 * x], d[3 * x + 1], d[3 * x + 2]);
    });
    return StsNoErr;
}

template <auto Pixel>
Status convertP3(const u8* const src[3], int srcStep, u8* const dst[3], int dstStep, Size roi) {
    if (Status s = checkRoi(roi)) return s;
    for (int k = 0; k < 3; ++k) {
        if (Status s = checkOperand(src ? src[k] : nullptr, srcStep, roi, 1)) return s;
        if (Status s = checkOperand(dst ? dst[k] : nullptr, dstStep, roi, 1)) return s;
    }
    forEachRow(roi, 3, [&](int y) {
        const u8 *s0 = rowAt(src[0], srcStep, y), *s1 = rowAt(src[1], srcStep, y), *s2 = rowAt(src[2], srcStep, y);
        u8 *d0 = rowAt(dst[0], dstStep, y), *d1 = rowAt(dst[1], dstStep, y), *d2 = rowAt(dst[2], dstStep, y);
        for (int x = 0; x < roi.width; ++x) Pixel(s0[x], s1[x], s2[x], d0[x], d1[x], d2[x]);
    });
    return StsNoErr;
}

}  // namespace detail

inline Status rgbToYCbCr(const u8* src, int srcStep, u8* const dst[3], int dstStep, Size roi) {
    return detail::convertC3P3<detail::rgbToYCbCrPixel>(src, srcStep, dst, dstStep, roi);
}

inline Status yCbCrToRgb(const u8* const src[3], int srcStep, u8* dst, int dstStep, Size roi) {
    return detail::convertP3C3<detail::yCbCrToRgbPixel>(src, srcStep, dst, dstStep, roi);
}

// Interleaved Y, Cb, Cr to interleaved R, G, B, three samples a pixel, with
// the planar form's arithmetic; src may be dst (each pixel is read whole
// before it is written).
inline Status yCbCrToRgb(const u8* src, int srcStep, u8* dst, int dstStep, Size roi) {
    return detail::convertC3<detail::yCbCrToRgbPixel>(src, srcStep, dst, dstStep, roi);
}

// ---- YCbCr between three planes, and the grey of four-sample pixels ----

// R, G, B planes to Y, Cb, Cr planes; the six planes share one row step
// per side. A plane may not be both a source and a destination.
inline Status rgbToYCbCr(const u8* const src[3], int srcStep, u8* const dst[3], int dstStep, Size roi) {
    return detail::convertP3<detail::rgbToYCbCrPixel>(src, srcStep, dst, dstStep, roi);
}

inline Status yCbCrToRgb(const u8* const src[3], int srcStep, u8* const dst[3], int dstStep, Size roi) {
    return detail::convertP3<detail::yCbCrToRgbPixel>(src, srcStep, dst, dstStep, roi);
}

// 0.257 R + 0.504 G + 0.098 B of pixels of four samples, rounded: `src`
// points at the red sample of the first pixel (sample 1 of xRGB, sample 0
// of RGBx), green and blue follow it, and the pixel's fourth sample is not
// read.
inline Status greyOfFourSamples(const u8* src, int srcStep, u8* dst, int dstStep, Size roi) {
    if (Status s = detail::checkRoi(roi)) return s;
    if (!src || !dst) return StsNullPtrErr;
    if (srcStep < 4 * roi.width - 1 || dstStep < roi.width) return StsStepErr;
    forEachRow(roi, 4, [&](int y) {
        const u8* s = rowAt(src, srcStep, y);
        u8* d = rowAt(dst, dstStep, y);
        for (int x = 0; x < roi.width; ++x) d[x] = detail::greyPixel(s[4 * x], s[4 * x + 1], s[4 * x + 2]);
    });
    return StsNoErr;
}

// ---- YUV ----

// Interleaved to interleaved; src may be dst.
inline Status rgbToYuv(const u8* src, int srcStep, u8* dst, int dstStep, Size roi) {
    return detail::convertC3<detail::rgbToYuvPixel>(src, srcStep, dst, dstStep, roi);
}

inline Status yuvToRgb(const u8* src, int srcStep, u8* dst, int dstStep, Size roi) {
    return detail::convertC3<detail::yuvToRgbPixel>(src, srcStep, dst, dstStep, roi);
}

// Interleaved RGB to Y, U, V planes.
inline Status rgbToYuv(const u8* src, int srcStep, u8* const dst[3], int dstStep, Size roi) {
    return detail::convertC3P3<detail::rgbToYuvPixel>(src, srcStep, dst, dstStep, roi);
}

// Y, U, V planes to interleaved RGB.
inline Status yuvToRgb(const u8* const src[3], int srcStep, u8* dst, int dstStep, Size roi) {
    return detail::convertP3C3<detail::yuvToRgbPixel>(src, srcStep, dst, dstStep, roi);
}

// ---- four-byte pixels, samples 0, 1, 2 converted ----
//
// rgbToYCbCr4 / yCbCrToRgb4 take samples 0, 1, 2 of every four-byte pixel
// as R, G, B (Y, Cb, Cr) and write the converted triple to samples 0, 1, 2
// of the destination; sample 3 of the destination is never written. They
// may run in place. rgbToGray4 writes one byte a pixel,
//   grey = (1225 R + 2404 G + 467 B + 2048) / 4096   (truncated),
// the integer weights of 0.299, 0.587, 0.114 in 4096ths, rounded with
// halves up.

inline Status rgbToYCbCr4(const u8* src, int srcStep, u8* dst, int dstStep, Size roi) {
    using namespace detail;
    return mapPixels<4>(src, srcStep, dst, dstStep, roi,
                        [](const u8* s, u8* d) { rgbToYCbCrPixel(s[0], s[1], s[2], d[0], d[1], d[2]); });
}

inline Status yCbCrToRgb4(const u8* src, int srcStep, u8* dst, int dstStep, Size roi) {
    using namespace detail;
    return mapPixels<4>(src, srcStep, dst, dstStep, roi,
                        [](const u8* s, u8* d) { yCbCrToRgbPixel(s[0], s[1], s[2], d[0], d[1], d[2]); });
}

inline Status rgbToGray4(const u8* src, int srcStep, u8* dst, int dstStep, Size roi) {
    if (Status s = detail::checkRoi(roi)) return s;
    if (Status s = detail::checkOperand(src, srcStep, roi, 4)) return s;
    if (Status s = detail::checkOperand(dst, dstStep, roi, 1)) return s;
    forEachRow(roi, 4, [&](int y) {
        const u8* s = rowAt(src, srcStep, y);
        u8* d = rowAt(dst, dstStep, y);
        for (int x = 0; x < roi.width; ++x)
            d[x] = static_cast<u8>((1225 * s[4 * x] + 2404 * s[4 * x + 1] + 467 * s[4 * x + 2] + 2048) >> 12);
    });
    return StsNoErr;
}

}  // namespace prim
