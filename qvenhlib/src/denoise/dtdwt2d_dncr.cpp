/*
 * Denoises one plane in a complex wavelet domain, with a second plane as guide. The gain of a
 * detail coefficient is the larger of a ramp on the plane's own magnitude and the guide's excess
 * over its threshold divided by that magnitude, clamped to 0 and the level's cap. Both planes are
 * analysed, but the guide is not written back. setup has to succeed before denoise, which
 * otherwise returns 4.
 */
#include "qvenhlib/denoise/dtdwt2d_dncr.h"

#include "dtdwt2d_gain.h"
#include "prim/simd.h"

namespace qv {

using namespace wavelet_gain;

namespace {
constexpr int kDone = 0;
enum Row { kPlane, kGuide, kSteer, kGain, kRows };
}  // namespace

int CDTDWT2dDnCR::setup(int width, int height, int levels) {
    if (const int code = checkLevels(levels); code != kDone) return code;
    if (planeTransform && guideTransform && width == this->width && height == this->height &&
        levels == this->levels)
        return kDone;
    // The sizes stay 0 until both transforms exist, so a failed rebuild leaves no old size
    // recorded.
    this->width = this->height = this->levels = 0;
    TransformPtr* transforms[2] = {&planeTransform, &guideTransform};
    if (const int code = makeTransforms(transforms, 2, width, height, levels); code != kDone) return code;
    this->width = width;
    this->height = height;
    this->levels = levels;
    return kDone;
}

int CDTDWT2dDnCR::denoise(GIMG<float>* plane, GIMG<float>* guide, float guideThreshold, float planeThreshold,
                          float chromaNoise) {
    GIMG<float>* planes[2] = {plane, guide};
    if (!planeTransform || !sameSizes(planes, 2, width, height) ||
        !allFinite({guideThreshold, planeThreshold, chromaNoise, chromaScale}) || !allFinite(gainCap, 8))
        return 4;
    CDTDWT2d* transforms[2] = {planeTransform.get(), guideTransform.get()};
    float w[6];
    planeTransform->noiseWeights(chromaNoise, w);
    const auto shrinkRow = [&](int level, int o, int y, GIMG<float>& work) {
        const int n = work.width;
        float *p = work.row(kPlane), *q = work.row(kGuide), *steer = work.row(kSteer), *gain = work.row(kGain);
        const float g = CDTDWT2d::levelGains[level];
        const float planeT = planeThreshold * w[level];
        // The plane magnitude carries 1e-10 in the ratio's denominator and in
        // its own ramp alike.
        const Ramp own{planeT, 1.0f / (chromaScale * planeT + 1e-8f)};
        magnitudeRow(*planeTransform, level, o, y, g, p);
        magnitudeRow(*guideTransform, level, o, y, g, q);
        // Has to run before p gets its 1e-10, because ratioRow adds the epsilon itself. With a
        // guide magnitude of 5, a weighted threshold of 1 and a plane magnitude of 2, steer is
        // about 2.
        ratioRow(q, guideThreshold * w[level], p, 1e-10f, steer, n);
        PRIM_SIMD
        for (int x = 0; x < n; ++x) p[x] += 1e-10f;
        gainRow(p, own, steer, 0.0f, gainCap[level], gain, n);
        applyRow(planeTransform->getBand(level, o, true)->row(y), planeTransform->getBand(level, o, false)->row(y),
                 gain, n);
    };
    if (!shrinkAll({transforms, planes, 2, 0, 1}, kRows, shrinkRow, [](int) {})) return 4;
    return kDone;
}

}  // namespace qv
