// Wavelet shrinkage of one plane steered by a guide plane of the same size:
// each complex coefficient's gain rises from 0 at the plane threshold to 1
// at (1 + chromaScale) thresholds, is raised to the guide-to-plane
// magnitude ratio where that is larger, and stops at the level's cap.
// Magnitudes carry the level gain, so thresholds are not divided by it;
// both are weighted by CDTDWT2d::noiseWeights of the noise level. The guide
// is only read. Per level the six orientations are shared among the
// threads; the result does not depend on the thread count.
#pragma once

#include <memory>

#include "qvenhlib/denoise/dtdwt2d.h"
#include "qvutils/img.h"

namespace qv {

class CDTDWT2dDnCR {
public:
    CDTDWT2dDnCR() = default;
    ~CDTDWT2dDnCR() = default;
    CDTDWT2dDnCR(const CDTDWT2dDnCR&) = delete;
    CDTDWT2dDnCR& operator=(const CDTDWT2dDnCR&) = delete;

    // Makes both transforms unless the same size and levels made the
    // current ones. 0; 4 for levels above 6; 9, with sizes 0, when a
    // transform cannot be made. Throws 5 for levels below 0.
    int setup(int width, int height, int levels);
    // 0; 4, with the plane unchanged, when the plane or the guide is missing
    // or not usable (entrychecks.h), its region is not the set-up size or
    // has fewer samples than 2^levels in a direction, or a threshold, the
    // noise level, the scale or a cap is not finite.
    int denoise(GIMG<float>* plane, GIMG<float>* guide, float guideThreshold, float planeThreshold,
                float chromaNoise);

    int width = 0;
    int height = 0;
    int levels = 0;
    std::unique_ptr<CDTDWT2d> planeTransform;
    std::unique_ptr<CDTDWT2d> guideTransform;
    float chromaScale = 2.5f;
    float gainCap[8] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
};

}  // namespace qv
