// Single-frame 2x enlargers: a packed frame enlarged in place from its own
// top-left quarter, and one channel enlarged by neighbour means.
#include <cstddef>

#include "entrycheck.h"
#include "prim/colour.h"
#include "prim/core.h"
#include "zazor/colourconv.h"
#include "zazor/enhance.h"
#include "zazor/frameconv.h"
#include "zazor/framedrivers.h"
#include "zazor/phase2x.h"
#include "zazor/phasefuse2x.h"
#include "zazor/phaseinterleave.h"
#include "zazor/wrappers.h"

namespace zazor {
namespace {

// The enlargement's fixed chroma and refinement settings.
constexpr double kEps = 0.0001;
constexpr double kChromaSigma = 1.0;
constexpr double kRefineSigma = 1.5;
constexpr double kRefineThreshold = 0.5;

// fuse2xPhases_* leave the outer 3 rows and columns of each phase unwritten
// (and all of a phase too small for its kernels): every phase starts as the
// source and its frame then repeats the nearest refined pixels, so the
// enlarged buffer's edge holds defined, plausible values.
constexpr int kUnrefinedFrame = 3;

template <class T>
struct Phases {
    explicit Phases(int w, int h) {
        for (ImageBuf3<T>& p : phase) p.alloc(w, h);
    }
    ImageBuf3<T> phase[4];
};

template <class T>
void fuseWithReplicatedFrame(const ImageBuf3<T>& source, Phases<T>& out, const float* strength,
                             const float* baseWeight, int clampAgain) {
    for (ImageBuf3<T>& p : out.phase) {
        if constexpr (sizeof(T) == 1)
            copyImage_8u_P3(source, p);
        else
            copyImage_16s_P3(source, p);
    }
    ImageBuf3<T>* p = out.phase;
    if constexpr (sizeof(T) == 1)
        fuse2xPhases_8u_P3(source, p[0], p[1], p[2], p[3], strength, baseWeight, clampAgain);
    else
        fuse2xPhases_16s_P3(source, p[0], p[1], p[2], p[3], strength, baseWeight, clampAgain);
    for (ImageBuf3<T>& q : out.phase) {
        if constexpr (sizeof(T) == 1)
            replicateBorder_8u_P3(q, kUnrefinedFrame, kUnrefinedFrame, kUnrefinedFrame, kUnrefinedFrame);
        else
            replicateBorder_16s_P3(q, kUnrefinedFrame, kUnrefinedFrame, kUnrefinedFrame, kUnrefinedFrame);
    }
}

bool enhances(float enhance) { return static_cast<double>(enhance) > 1.01; }

// A packed buffer of width x height pixels of three T samples whose
// top-left quarter has pixels, four finite settings a phase and finite
// enhancement settings.
template <class T>
bool inPlaceOk(const T* data, int width, int height, const float* strength, const float* baseWeight, float enhance,
               float sigma, float gain) {
    const std::int64_t rowBytes = 3 * std::int64_t{width} * static_cast<std::int64_t>(sizeof(T));
    return width >= 2 && height >= 2 && detail::bytesOk(data, rowBytes, rowBytes, height) &&
           detail::finiteValues(strength, 4) && detail::finiteValues(baseWeight, 4) &&
           detail::allFinite(enhance, sigma, gain);
}

}  // namespace

int zoom2XInPlace_8u(unsigned char* data, int width, int height, const float* strength, const float* baseWeight,
                     int clampAgain, float enhance, float sigma, float gain, int showWeights) {
    if (!inPlaceOk(data, width, height, strength, baseWeight, enhance, sigma, gain)) return 0;
    const int hw = width / 2, hh = height / 2;
    ImageBuf3<unsigned char> source(hw, hh), scratch(hw, hh);
    // The whole quarter is read before anything is written, so the
    // enlargement may cover its own source.
    prim::rgbToYCbCr(data, 3 * width, source.plane, source.step, {hw, hh});
    Phases<unsigned char> out(hw, hh);
    fuseWithReplicatedFrame(source, out, strength, baseWeight, clampAgain);
    ImageBuf3<unsigned char>* p = out.phase;
    if (enhances(enhance)) {
        interleave2xPhases_8u_P3C3(p[0], p[1], p[2], p[3], data, 3 * width, width, height, 0, scratch);
        enhanceImage_8u(data, 3, 3 * width, width, height, enhance, kEps, sigma, sigma, gain, kChromaSigma,
                        kChromaSigma, 0, 0, kRefineSigma, kRefineSigma, kRefineThreshold);
        prim::yCbCrToRgb(data, 3 * width, data, 3 * width, {width, height});
    } else {
        interleave2xPhases_8u_P3C3(p[0], p[1], p[2], p[3], data, 3 * width, width, height, showWeights == 0, scratch);
    }
    return 1;
}

int zoom2XInPlace_16s(short* data, int width, int height, const float* strength, const float* baseWeight,
                      int clampAgain, float enhance, float sigma, float gain, int showWeights) {
    if (!inPlaceOk(data, width, height, strength, baseWeight, enhance, sigma, gain)) return 0;
    const int hw = width / 2, hh = height / 2;
    ImageBuf3<short> source(hw, hh);
    rgbToYUV_16s_C3P3(data, 3 * width, hw, hh, source);
    Phases<short> out(hw, hh);
    fuseWithReplicatedFrame(source, out, strength, baseWeight, clampAgain);
    ImageBuf3<short>* p = out.phase;
    if (enhances(enhance)) {
        interleave2xPhases_16s_P3C3(p[0], p[1], p[2], p[3], data, 3 * width, width, height, 0);
        enhanceImage_16s(data, 6 * width, width, height, enhance, kEps, sigma, sigma, gain, kChromaSigma, kChromaSigma,
                         0, 0, kRefineSigma, kRefineSigma, kRefineThreshold);
        convertYUVToRGB_16s_C3IR(data, 6 * width, width, height);
    } else {
        interleave2xPhases_16s_P3C3(p[0], p[1], p[2], p[3], data, 3 * width, width, height, showWeights == 0);
    }
    return 1;
}

int upsample2xChannel_8u(const unsigned char* src, int pixelStride, int srcRowStride, int width, int height,
                         unsigned char* dst, int dstRowStride, int factorX, int factorY) {
    const auto isFactor = [](int f) { return f == 1 || f == 2; };
    if (!isFactor(factorX) || factorY != 2) return 0;
    if (!detail::stridedPictureOk(src, srcRowStride, pixelStride, 1, width, height)) return 0;
    const std::int64_t dstRow = (std::int64_t{width} * factorX - 1) * pixelStride + 1;
    if (!detail::bytesOk(dst, dstRowStride, dstRow, 2 * std::int64_t{height})) return 0;
    // The means read one row below and one column right of the channel: a
    // 3-pixel replicated frame makes them repeat the edge.
    constexpr int pad = 3;
    ImageBuf<unsigned char> padded, result;
    padded.alloc(width + 2 * pad, height + 2 * pad);
    for (int i = 0; i < height; ++i) {
        const unsigned char* in = src + static_cast<std::ptrdiff_t>(i) * srcRowStride;
        unsigned char* row = prim::pixelAt(padded.data, padded.step, pad, pad + i);
        for (int j = 0; j < width; ++j) row[j] = in[static_cast<std::ptrdiff_t>(j) * pixelStride];
    }
    replicateBorder_8u_C1(padded, pad, pad, pad, pad);
    result.alloc(width * factorX, height * factorY);
    if (!upsample2xAverage_8u_C1(padded, width, height, pad, pad, result, factorX)) return 0;
    for (int i = 0; i < result.size.height; ++i) {
        const unsigned char* row = prim::rowAt(static_cast<const unsigned char*>(result.data), result.step, i);
        unsigned char* out = dst + static_cast<std::ptrdiff_t>(i) * dstRowStride;
        for (int j = 0; j < result.size.width; ++j) out[static_cast<std::ptrdiff_t>(j) * pixelStride] = row[j];
    }
    return 1;
}

}  // namespace zazor
