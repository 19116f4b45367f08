/*
 * Joint luma and chroma denoising in place, with its own settings table for high quality combined
 * with fast. setup must succeed first, since process returns 4 while no denoiser exists; the
 * passes themselves come from the base class.
 */
#include "qvenhlib/denoise/nldenoisedriver.h"

namespace qv {
namespace {
// High quality and fast, by noise class.
constexpr NLSettings kHighQualityFast[3] = {{8, 8, 4, 24}, {12, 12, 6, 32}, {12, 16, 8, 48}};
}  // namespace

int CNLDenoiseDriver::setup(const NoiseEstimate* estimate, bool fast, bool highQuality) {
    return setupWith(estimate, fast, highQuality, kHighQualityFast);
}

int CNLDenoiseDriver::process(GIMG<float>* planes[3], float gainFloor, float strength, float fineFactor,
                              float rampTop, float localNoise, float chromaWeight, float sharpen, float lumaSmooth,
                              float chromaSmooth) {
    if (!accepts(planes, {gainFloor, strength, fineFactor, rampTop, localNoise, chromaWeight, sharpen, lumaSmooth,
                          chromaSmooth}))
        return 4;
    // fineFactor reaches only the full size luma passes: strength 0.5 with factor 0.8 gives 0.5 at
    // half size and 0.4 there.
    processJoint(planes, gainFloor, strength, strength * fineFactor, rampTop, localNoise, chromaWeight, NLPassBlur{},
                 sharpen, 0, lumaSmooth, chromaSmooth);
    return 0;
}

}  // namespace qv
