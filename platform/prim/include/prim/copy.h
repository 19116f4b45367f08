// Copy, set and channel moves.
//
// copy: the region of `channels`-sample pixels from src to dst.
// copyMasked / setMasked: only where the 8-bit mask is non-zero.
// copyChannel: one sample of every pixel: src points at the chosen sample of
//   the first pixel and advances srcPixelSamples samples a pixel; dst
//   likewise. This covers every "one channel out of / into an interleaved
//   image" move (C3->C1, C4->C1, C1->C3, C1->C4).
// setChannel: one sample of every pixel set to a value, the pointer chosen
//   as for copyChannel (e.g. the alpha byte of four-sample pixels).
// planarToInterleaved / interleavedToPlanar: three planes <-> three-sample pixels.
#pragma once

#include <cstring>

#include "prim/core.h"
#include "prim/simd.h"

namespace prim {

template <class T>
Status copy(const T* src, int srcStep, T* dst, int dstStep, Size roi, int channels = 1) {
    if (Status s = detail::checkRoi(roi)) return s;
    if (Status s = detail::checkOperand(src, srcStep, roi, channels)) return s;
    if (Status s = detail::checkOperand(dst, dstStep, roi, channels)) return s;
    const std::size_t bytes = static_cast<std::size_t>(roi.width) * channels * sizeof(T);
    forEachRow(roi, channels, [&](int y) {
        std::memmove(rowAt(dst, dstStep, y), rowAt(src, srcStep, y), bytes);
    });
    return StsNoErr;
}

template <class T>
Status copyMasked(const T* src, int srcStep, T* dst, int dstStep, Size roi, const u8* mask, int maskStep,
                  int channels = 1) {
    if (Status s = detail::checkRoi(roi)) return s;
    if (Status s = detail::checkOperand(src, srcStep, roi, channels)) return s;
    if (Status s = detail::checkOperand(dst, dstStep, roi, channels)) return s;
    if (Status s = detail::checkOperand(mask, maskStep, roi, 1)) return s;
    forEachRow(roi, channels, [&](int y) {
        const T* s = rowAt(src, srcStep, y);
        T* d = rowAt(dst, dstStep, y);
        const u8* m = rowAt(mask, maskStep, y);
        for (int x = 0; x < roi.width; ++x)
            for (int c = 0; c < channels; ++c)
                d[x * channels + c] = m[x] ? s[x * channels + c] : d[x * channels + c];
    });
    return StsNoErr;
}

// Set every sample of the region to `value`.
template <class T>
Status set(T value, T* dst, int dstStep, Size roi, int channels = 1) {
    if (Status s = detail::checkRoi(roi)) return s;
    if (Status s = detail::checkOperand(dst, dstStep, roi, channels)) return s;
    const int n = roi.width * channels;
    forEachRow(roi, channels, [&](int y) {
        T* d = rowAt(dst, dstStep, y);
        PRIM_SIMD
        for (int i = 0; i < n; ++i) d[i] = value;
    });
    return StsNoErr;
}

// Set pixel by pixel to a value per channel.
template <class T, int C>
Status setPixel(const T (&value)[C], T* dst, int dstStep, Size roi) {
    if (Status s = detail::checkRoi(roi)) return s;
    if (Status s = detail::checkOperand(dst, dstStep, roi, C)) return s;
    forEachRow(roi, C, [&](int y) {
        T* d = rowAt(dst, dstStep, y);
        for (int x = 0; x < roi.width; ++x)
            for (int c = 0; c < C; ++c) d[x * C + c] = value[c];
    });
    return StsNoErr;
}

template <class T>
Status setMasked(T value, T* dst, int dstStep, Size roi, const u8* mask, int maskStep) {
    if (Status s = detail::checkRoi(roi)) return s;
    if (Status s = detail::checkOperand(dst, dstStep, roi, 1)) return s;
    if (Status s = detail::checkOperand(mask, maskStep, roi, 1)) return s;
    forEachRow(roi, 1, [&](int y) {
        T* d = rowAt(dst, dstStep, y);
        const u8* m = rowAt(mask, maskStep, y);
        PRIM_SIMD
        for (int x = 0; x < roi.width; ++x) d[x] = m[x] ? value : d[x];
    });
    return StsNoErr;
}

template <class T>
Status copyChannel(const T* src, int srcStep, int srcPixelSamples, T* dst, int dstStep, int dstPixelSamples,
                   Size roi) {
    if (Status s = detail::checkRoi(roi)) return s;
    if (srcPixelSamples <= 0 || dstPixelSamples <= 0) return StsChannelErr;
    // The pointer may sit on any sample of the first pixel, so one pixel
    // less a sample is what a row must hold past it.
    if (!src || !dst) return StsNullPtrErr;
    forEachRow(roi, 1, [&](int y) {
        const T* s = rowAt(src, srcStep, y);
        T* d = rowAt(dst, dstStep, y);
        for (int x = 0; x < roi.width; ++x) d[x * dstPixelSamples] = s[x * srcPixelSamples];
    });
    return StsNoErr;
}

template <class T>
Status setChannel(T value, T* dst, int dstStep, int dstPixelSamples, Size roi) {
    if (Status s = detail::checkRoi(roi)) return s;
    if (dstPixelSamples <= 0) return StsChannelErr;
    if (!dst) return StsNullPtrErr;
    forEachRow(roi, 1, [&](int y) {
        T* d = rowAt(dst, dstStep, y);
        for (int x = 0; x < roi.width; ++x) d[x * dstPixelSamples] = value;
    });
    return StsNoErr;
}

template <class T>
Status interleavedToPlanar(const T* src, int srcStep, T* const dst[3], int dstStep, Size roi) {
    if (Status s = detail::checkRoi(roi)) return s;
    if (Status s = detail::checkOperand(src, srcStep, roi, 3)) return s;
    for (int k = 0; k < 3; ++k)
        if (Status s = detail::checkOperand(dst ? dst[k] : nullptr, dstStep, roi, 1)) return s;
    forEachRow(roi, 3, [&](int y) {
        const T* s = rowAt(src, srcStep, y);
        T* d0 = rowAt(dst[0], dstStep, y);
        T* d1 = rowAt(dst[1], dstStep, y);
        T* d2 = rowAt(dst[2], dstStep, y);
        for (int x = 0; x < roi.width; ++x) {
            d0[x] = s[3 * x];
            d1[x] = s[3 * x + 1];
            d2[x] = s[3 * x + 2];
        }
    });
    return StsNoErr;
}

template <class T>
Status planarToInterleaved(const T* const src[3], int srcStep, T* dst, int dstStep, Size roi) {
    if (Status s = detail::checkRoi(roi)) return s;
    for (int k = 0; k < 3; ++k)
        if (Status s = detail::checkOperand(src ? src[k] : nullptr, srcStep, roi, 1)) return s;
    if (Status s = detail::checkOperand(dst, dstStep, roi, 3)) return s;
    forEachRow(roi, 3, [&](int y) {
        const T* s0 = rowAt(src[0], srcStep, y);
        const T* s1 = rowAt(src[1], srcStep, y);
        const T* s2 = rowAt(src[2], srcStep, y);
        T* d = rowAt(dst, dstStep, y);
        for (int x = 0; x < roi.width; ++x) {
            d[3 * x] = s0[x];
            d[3 * x + 1] = s1[x];
            d[3 * x + 2] = s2[x];
        }
    });
    return StsNoErr;
}

}  // namespace prim
