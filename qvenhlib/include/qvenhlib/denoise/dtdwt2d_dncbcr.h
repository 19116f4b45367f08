// Wavelet shrinkage of two chroma planes steered by the luminance: the
// dual-tree complex wavelet coefficients of each chroma plane are scaled by
// a gain that rises from 0 at its threshold to 1 at (1 + chromaScale)
// thresholds and stops at the level's cap; the luminance can only raise
// that gain.
//
// Four planes (reference luminance, processed luminance, two chroma): the
// luminance term is the ratio of processed to reference magnitudes; at
// level 0 it is the whole gain of both chroma planes.
// Three planes (luminance, two chroma): the luminance term is its own
// ramp (lumaScale), combined per level as lumaGuided and chromaOwn say.
//
// Thresholds are in plane units, divided per level by the level gain and
// weighted by CDTDWT2d::noiseWeights of the noise level. The luminance
// planes are only read; the chroma planes are rewritten. Per level the six
// orientations are shared among the threads; the result does not depend
// on the thread count. One object serves one caller at a time.
#pragma once

#include <memory>

#include "qvenhlib/denoise/dtdwt2d.h"
#include "qvutils/img.h"

namespace qv {

class CDTDWT2dDnCbCr {
public:
    CDTDWT2dDnCbCr() = default;
    ~CDTDWT2dDnCbCr() = default;
    CDTDWT2dDnCbCr(const CDTDWT2dDnCbCr&) = delete;
    CDTDWT2dDnCbCr& operator=(const CDTDWT2dDnCbCr&) = delete;

    // Makes the transforms for width x height planes (with the reference
    // transform when useReference), unless the same size and levels made
    // the current ones and the reference transform exists. 0; 4 for levels
    // above 6 (the noise weights cover six); 9, with sizes 0, when a
    // transform cannot be made. Throws 5 for levels below 0.
    int setup(int width, int height, int levels, bool useReference);
    // 0; 4, with the chroma planes unchanged, without a reference
    // transform, when a plane is missing or not usable (entrychecks.h) or
    // its region is not the set-up size, when the planes have fewer samples
    // than 2^levels in a direction, or when a threshold, a noise level, a
    // scale or a cap is not finite.
    int denoiseC(GIMG<float>* reference, GIMG<float>* luma, GIMG<float>* chroma1, GIMG<float>* chroma2,
                 float chromaThreshold1, float chromaThreshold2, float chromaNoise, float lumaThreshold,
                 float lumaNoise);
    int denoiseC(GIMG<float>* luma, GIMG<float>* chroma1, GIMG<float>* chroma2, float chromaThreshold1,
                 float chromaThreshold2, float chromaNoise, float lumaThreshold, float lumaNoise);

    bool useReference = true;
    int width = 0;
    int height = 0;
    int levels = 0;
    std::unique_ptr<CDTDWT2d> referenceTransform;
    std::unique_ptr<CDTDWT2d> lumaTransform;
    std::unique_ptr<CDTDWT2d> chroma1Transform;
    std::unique_ptr<CDTDWT2d> chroma2Transform;
    float chromaScale = 2.5f;
    float lumaScale = 2.5f;
    float gainCap[8] = {1.3f, 1.1f, 1.05f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    bool lumaGuided[8] = {true, true, false, false, false, false, false, false};
    bool chromaOwn[8] = {false, true, true, true, true, true, true, true};
};

}  // namespace qv
