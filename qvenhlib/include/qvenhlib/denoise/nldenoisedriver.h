// End-to-end non-local denoising of a luminance plane and two chroma
// planes.
//
// estimateNoise measures the luminance on a one-level Gaussian pyramid,
// setup chooses the block-matching settings of a CNLImDnCn from that noise,
// and process runs on request: a joint pass over the half-size luminance
// and both chroma planes, a pass over the full-size luminance detail that
// the half-size pass leaves, a guided re-estimation of the luminance (high
// quality only), Lucy-Richardson sharpening and bilateral-grid smoothing.
// The luminance lies in 0..1 and the chroma planes in -0.61176..0.46275,
// the ranges of the bilateral grids; noise levels are in the same units.
// Failures pass through as raised codes (see nldriverbase.h).
#pragma once

#include "qvenhlib/denoise/nldriverbase.h"

namespace qv {

class CNLDenoiseDriver : public CNLDriverBase {
public:
    CNLDenoiseDriver() = default;
    ~CNLDenoiseDriver() = default;

    // Stores the estimate and the flags, chooses the settings from the
    // noise (a mean of 0.5 or less makes it count as noisier, a mean of 0
    // as the smallest positive mean) and makes the denoiser. Returns 0.
    int setup(const NoiseEstimate* estimate, bool fast, bool highQuality);
    // Denoises planes {luminance, chroma 1, chroma 2} in place. 0; 4, with
    // nothing changed, before any setup, when the search window exceeds the
    // half size of the luminance (rounded up) in either direction, or for
    // what CNLDriverBase::accepts refuses (planes, values).
    int process(GIMG<float>* planes[3], float gainFloor, float strength, float fineFactor, float rampTop,
                float localNoise, float chromaWeight, float sharpen, float lumaSmooth, float chromaSmooth);
};

}  // namespace qv
