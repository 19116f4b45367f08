// Wavelet shrinkage of a luminance plane and two chroma planes in one pass.
// The luminance gain rises from lumaFloor at its threshold to lumaCap at
// (1 + lumaScale) thresholds; each chroma gain rises towards the level's
// gainCap at (1 + chromaScale) thresholds and is raised to the luminance
// (guide) term where that is larger, never below chromaFloor. No
// coefficient is removed completely. Each chroma plane can be finished by
// the toggle filter. Thresholds are divided per level by the level gain and
// weighted by CDTDWT2d::noiseWeights of their noise level. Per level the
// six orientations are shared among the threads; the result does not
// depend on the thread count.
#pragma once

#include <memory>

#include "qvenhlib/denoise/dtdwt2d.h"
#include "qvutils/img.h"

namespace qv {

class CDTDWT2dDnYCbCr {
public:
    CDTDWT2dDnYCbCr() = default;
    ~CDTDWT2dDnYCbCr() = default;
    CDTDWT2dDnYCbCr(const CDTDWT2dDnYCbCr&) = delete;
    CDTDWT2dDnYCbCr& operator=(const CDTDWT2dDnYCbCr&) = delete;

    // As CDTDWT2dDnCR::setup, with three transforms.
    int setup(int width, int height, int levels);
    // Rewrites all three planes. 0; 4, with every plane unchanged, when a
    // plane is missing or not usable (entrychecks.h), its region is not the
    // set-up size or has fewer samples than 2^levels in a direction, or a
    // threshold, a noise level, a scale, a floor or a cap is not finite. toggleRounds <= 0: no toggle filter; above
    // 32: 32 rounds.
    int denoise(GIMG<float>* luma, GIMG<float>* chroma1, GIMG<float>* chroma2, int toggleRounds,
                float lumaThreshold, float lumaNoise, float guideThreshold, float chroma1Threshold,
                float chroma2Threshold, float chromaNoise);

    int width = 0;
    int height = 0;
    int levels = 0;
    std::unique_ptr<CDTDWT2d> lumaTransform;
    std::unique_ptr<CDTDWT2d> chroma1Transform;
    std::unique_ptr<CDTDWT2d> chroma2Transform;
    float lumaScale = 2.5f;
    float chromaScale = 2.5f;
    float lumaFloor = 0.1f;
    float chromaFloor = 0.01f;
    float lumaCap[8] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    float gainCap[8] = {2.0f, 1.1f, 1.05f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
};

}  // namespace qv
