/*
 * Shrinks the wavelet coefficients of a luma plane and two chroma planes and writes all three
 * back. Luma gains come from luma magnitudes alone; chroma gains take the larger of the chroma's
 * own ramp and a ramp on the luma magnitude at the same place, so chroma detail survives where
 * luma is strong. setup has to succeed before denoise, whose work rows are reused from one plane
 * to the next.
 */
#include "qvenhlib/denoise/dtdwt2d_dnycbcr.h"

#include "dtdwt2d_gain.h"
#include "qvutils/morphology.h"

namespace qv {

using namespace wavelet_gain;

namespace {
constexpr int kDone = 0;
constexpr float kEpsilon = 1e-15f;
enum Row { kLuma, kSteer, kChroma, kGain, kRows };
}  // namespace

int CDTDWT2dDnYCbCr::setup(int width, int height, int levels) {
    if (const int code = checkLevels(levels); code != kDone) return code;
    // lumaTransform stands for all three here, since makeTransforms creates the whole set or none
    // of it.
    if (lumaTransform && width == this->width && height == this->height && levels == this->levels) return kDone;
    this->width = this->height = this->levels = 0;
    TransformPtr* transforms[3] = {&lumaTransform, &chroma1Transform, &chroma2Transform};
    if (const int code = makeTransforms(transforms, 3, width, height, levels); code != kDone) return code;
    this->width = width;
    this->height = height;
    this->levels = levels;
    return kDone;
}

int CDTDWT2dDnYCbCr::denoise(GIMG<float>* luma, GIMG<float>* chroma1, GIMG<float>* chroma2, int toggleRounds,
                             float lumaThreshold, float lumaNoise, float guideThreshold, float chroma1Threshold,
                             float chroma2Threshold, float chromaNoise) {
    GIMG<float>* planes[3] = {luma, chroma1, chroma2};
    if (!lumaTransform || !sameSizes(planes, 3, width, height) ||
        !allFinite({lumaThreshold, lumaNoise, guideThreshold, chroma1Threshold, chroma2Threshold, chromaNoise,
                    lumaScale, chromaScale, lumaFloor, chromaFloor}) ||
        !allFinite(lumaCap, 8) || !allFinite(gainCap, 8))
        return 4;
    CDTDWT2d* transforms[3] = {lumaTransform.get(), chroma1Transform.get(), chroma2Transform.get()};
    float wy[6], wc[6];
    lumaTransform->noiseWeights(lumaNoise, wy);
    lumaTransform->noiseWeights(chromaNoise, wc);
    const auto shrinkRow = [&](int level, int o, int y, GIMG<float>& work) {
        const int n = work.width;
        float *mLuma = work.row(kLuma), *steer = work.row(kSteer);
        float *mChroma = work.row(kChroma), *gain = work.row(kGain);
        const float g = CDTDWT2d::levelGains[level];
        const float cap = gainCap[level], lumaTop = lumaCap[level];
        // Magnitudes are taken unscaled below, so the thresholds are divided by the level gain
        // instead. With g = 2 and a weighted threshold of 6, unscaled magnitudes above 3 pass,
        // just as doubled ones above 6 would.
        const Ramp lumaRamp = ramp(lumaThreshold / g * wy[level], lumaScale, lumaTop, kEpsilon);
        const Ramp guideRamp = ramp(guideThreshold / g * wy[level], chromaScale, cap, kEpsilon);
        const Ramp own[2] = {ramp(chroma1Threshold / g * wc[level], chromaScale, cap, kEpsilon),
                             ramp(chroma2Threshold / g * wc[level], chromaScale, cap, kEpsilon)};
        magnitudeRow(*lumaTransform, level, o, y, 1.0f, mLuma);
        // steer is not clamped here; gainRow does that after comparing it with the chroma's own
        // ramp. It rests on magnitudes read before applyRow shrinks the luma bands.
        rampRow(mLuma, guideRamp, steer, n);
        gainRow(mLuma, lumaRamp, nullptr, lumaFloor, lumaTop, gain, n);
        applyRow(lumaTransform->getBand(level, o, true)->row(y), lumaTransform->getBand(level, o, false)->row(y), gain,
                 n);
        // Both chroma planes use the same mChroma and gain rows, so one plane's gain has to be
        // applied before the next is computed.
        for (int c = 0; c < 2; ++c) {
            CDTDWT2d& t = c == 0 ? *chroma1Transform : *chroma2Transform;
            magnitudeRow(t, level, o, y, 1.0f, mChroma);
            gainRow(mChroma, own[c], steer, chromaFloor, cap, gain, n);
            applyRow(t.getBand(level, o, true)->row(y), t.getBand(level, o, false)->row(y), gain, n);
        }
    };
    const auto toggle = [&](int i) {
        // Index 0 is luma, which is left alone; toggleRounds of 0 or less turns the step off.
        if (i > 0 && toggleRounds > 0) morphToggle_32f(planes[i], toggleRounds);
    };
    if (!shrinkAll({transforms, planes, 3, 0, 3}, kRows, shrinkRow, toggle)) return 4;
    return kDone;
}

}  // namespace qv
