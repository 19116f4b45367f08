// Non-local denoising of full-resolution planes, directly (factor 1) or
// through their polyphase components (factors 2 to 4).
//
// At factor f > 1 each plane is split into its f x f phases, the phases of
// a plane are averaged into one image of lower noise, blocks are matched on
// that mean with a window of window size / f, and all phases are filtered
// together with the groups found there, then merged back. The noise level
// is measured (CNoiseEstbyMedf) on the image that steers the filtering:
// the plane or its phase mean; for three planes, their luminance or the
// luminance of their phase means. A caller's level of 1e-4 or more is used
// as given.
//
// denoise returns 4, with nothing done, before setup, when the factor is
// outside 1..4, the plane is missing, not usable as a whole image
// (entrychecks.h) or smaller than the window size, the noise record is
// missing, or its level, the strength, the ramp or the local noise factor
// is not finite; estimateNoise returns 0 for the same planes and a missing
// record, measureNoise for a plane missing or not usable; the code of
// the multi-plane denoiser when it refuses (more than 12 phase images: one
// plane at factor 4, three planes at factor 3 or 4), the planes unchanged.
#pragma once

#include "qvenhlib/denoise/nlimdenoise.h"
#include "qvenhlib/denoise/nlimdncn.h"
#include "qvutils/img.h"

namespace qv {

class CNLPhaseDenoise {
public:
    CNLPhaseDenoise() = default;
    ~CNLPhaseDenoise();
    CNLPhaseDenoise(const CNLPhaseDenoise&) = delete;
    CNLPhaseDenoise& operator=(const CNLPhaseDenoise&) = delete;

    // Makes the denoiser the factor needs; returns 0. Returns 4, with
    // nothing changed, for a factor outside 1..4 or a window whose
    // transforms do not fit (CNLBase::transformsFit at the phase size).
    int setup(int factor, int windowSize, bool fast);
    // The noise record (noise[0] the level, noise[1] the factor of the
    // estimator) of the image that steers the denoising; 0 without writing
    // for a factor outside 1..4 or a plane smaller than the window.
    int estimateNoise(GIMG<float>* plane, float* noise);
    // Denoises the plane in place; noise[0] below 1e-4 is re-estimated into
    // the record.
    int denoise(GIMG<float>* plane, float* noise, float strength, float rampFactor, float localNoiseFactor);
    // The estimator on the plane itself, whatever the factor.
    int measureNoise(GIMG<float>* plane, float* noise);

    CNLImDenoise* imageDenoiser = nullptr;
    CNLImDnCn* multiPlaneDenoiser = nullptr;
    float strength = 1.2f;
    float localNoiseFactor = 1.5f;
    float rampFactor = 3.0f;
    int factor = 2;
    int windowSize = 32;
    bool fast = false;

private:
    bool accepts(GIMG<float>* plane) const;
    void release();
};

class CNLPhaseDenoise3 {
public:
    CNLPhaseDenoise3() = default;
    ~CNLPhaseDenoise3();
    CNLPhaseDenoise3(const CNLPhaseDenoise3&) = delete;
    CNLPhaseDenoise3& operator=(const CNLPhaseDenoise3&) = delete;

    // As CNLPhaseDenoise::setup.
    int setup(int factor, int windowSize, bool fast);
    // planes[0..2]: red, green and blue of one size.
    int estimateNoise(GIMG<float>** planes, float* noise);
    int denoise(GIMG<float>** planes, float* noise, float strength, float rampFactor, float localNoiseFactor);
    int measureNoise(GIMG<float>* plane, float* noise);

    CNLImDnCn* multiPlaneDenoiser = nullptr;
    float strength = 1.2f;
    float localNoiseFactor = 1.5f;
    float rampFactor = 3.0f;
    int factor = 2;
    int windowSize = 32;
    bool fast = false;
    // 2: match on green and the mean of red and blue; else on all three.
    int matchingMode = 2;

private:
    bool accepts(GIMG<float>* const* planes) const;
};

}  // namespace qv
