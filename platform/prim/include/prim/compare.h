// Compares and thresholds.
//
// compare / compareC write 255 where `a op b` holds and 0 elsewhere.
// thresholdGT: samples above `level` become `level`; thresholdLT: samples
// below `level` become `level`. With pixelSamples > activeSamples only the
// first activeSamples of every pixel are limited (the rest stay as they are).
#pragma once

#include "prim/core.h"
#include "prim/simd.h"

namespace prim {
namespace detail {
// Each relation is evaluated exactly as C++ does for T, so with float samples a NaN on either side
// makes all five relations false and the mask gets 0.
template <class T>
inline bool holds(T a, T b, Cmp op) {
    switch (op) {
        case Cmp::Less: return a < b;
        case Cmp::LessEq: return a <= b;
        case Cmp::Eq: return a == b;
        case Cmp::GreaterEq: return a >= b;
        case Cmp::Greater: return a > b;
    }
    // Reached only when op holds a value outside the enumerators; the mask sample then becomes 0.
    return false;
}
}  // namespace detail

// The operands are checked in the order region, a, b, dst, and the first failure is returned
// before any mask sample is written. Each operand has its own step, since a row of u8 mask may be
// shorter than a row of T.
template <class T>
Status compare(const T* a, int aStep, const T* b, int bStep, u8* dst, int dstStep, Size roi, Cmp op) {
    if (Status s = detail::checkRoi(roi)) return s;
    if (Status s = detail::checkOperand(a, aStep, roi, 1)) return s;
    if (Status s = detail::checkOperand(b, bStep, roi, 1)) return s;
    if (Status s = detail::checkOperand(dst, dstStep, roi, 1)) return s;
    // Large regions may run their rows on several threads, so the body writes nothing but row y of
    // dst.
    forEachRow(roi, 1, [&](int y) {
        const T* pa = rowAt(a, aStep, y);
        const T* pb = rowAt(b, bStep, y);
        u8* d = rowAt(dst, dstStep, y);
        for (int x = 0; x < roi.width; ++x) d[x] = detail::holds(pa[x], pb[x], op) ? 255 : 0;
    });
    return StsNoErr;
}

// The sample is the left operand and value the right: with Cmp::Less and value 10, a sample of 9
// gives 255 and 10 gives 0.
template <class T>
Status compareC(const T* src, int srcStep, T value, u8* dst, int dstStep, Size roi, Cmp op) {
    if (Status s = detail::checkPlanes(src, srcStep, dst, dstStep, roi)) return s;
    forEachRow(roi, 1, [&](int y) {
        const T* p = rowAt(src, srcStep, y);
        u8* d = rowAt(dst, dstStep, y);
        for (int x = 0; x < roi.width; ++x) d[x] = detail::holds(p[x], value, op) ? 255 : 0;
    });
    return StsNoErr;
}

template <class T>
Status thresholdGT(T* srcDst, int step, Size roi, T level, int pixelSamples = 1, int activeSamples = -1) {
    // Any negative count means all samples of a pixel; zero is accepted and changes nothing.
    if (activeSamples < 0) activeSamples = pixelSamples;
    if (Status s = detail::checkRoi(roi)) return s;
    if (pixelSamples <= 0 || activeSamples > pixelSamples) return StsChannelErr;
    if (!srcDst) return StsNullPtrErr;
    forEachRow(roi, pixelSamples, [&](int y) {
        T* p = rowAt(srcDst, step, y);
        // NaN samples fail the comparison here and in the loop below, so they stay.
        if (activeSamples == pixelSamples) {  // every sample: one contiguous run
            const int n = roi.width * pixelSamples;
            const T l = level;
            PRIM_SIMD
            for (int i = 0; i < n; ++i) p[i] = p[i] > l ? l : p[i];
            return;
        }
        // With pixelSamples 4 and activeSamples 3, pixel x = 2 has samples 8, 9 and 10 limited and
        // 11 left alone.
        for (int x = 0; x < roi.width; ++x)
            for (int c = 0; c < activeSamples; ++c) {
                T& v = p[x * pixelSamples + c];
                v = v > level ? level : v;
            }
    });
    return StsNoErr;
}

template <class T>
Status thresholdLT(T* srcDst, int step, Size roi, T level, int pixelSamples = 1, int activeSamples = -1) {
    // Must precede the equality test below: left at -1, the count would select the per-pixel loop,
    // which would then limit nothing.
    if (activeSamples < 0) activeSamples = pixelSamples;
    if (Status s = detail::checkRoi(roi)) return s;
    if (pixelSamples <= 0 || activeSamples > pixelSamples) return StsChannelErr;
    if (!srcDst) return StsNullPtrErr;
    forEachRow(roi, pixelSamples, [&](int y) {
        T* p = rowAt(srcDst, step, y);
        if (activeSamples == pixelSamples) {  // every sample: one contiguous run
            const int n = roi.width * pixelSamples;
            const T l = level;
            PRIM_SIMD
            for (int i = 0; i < n; ++i) p[i] = p[i] < l ? l : p[i];
            return;
        }
        // A sample equal to level is kept as it is, so with level 0 a float -0 stays -0.
        for (int x = 0; x < roi.width; ++x)
            for (int c = 0; c < activeSamples; ++c) {
                T& v = p[x * pixelSamples + c];
                v = v < level ? level : v;
            }
    });
    return StsNoErr;
}

}  // namespace prim
