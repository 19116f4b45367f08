/*
 * Reduces noise in two chroma planes by multiplying their wavelet coefficients with gains worked
 * out row by row from the luma, from the chroma itself and, in one form of denoiseC, from a
 * reference plane. setup has to succeed first: both forms refuse to run without the transforms it
 * makes or with planes of another size. Each call turns its arguments into thresholds and ramps
 * per level, then hands shrinkAll a function that treats one row of one orientation. That function
 * applies gains to the chroma bands alone; luma and reference serve as guides.
 */
#include "qvenhlib/denoise/dtdwt2d_dncbcr.h"

#include "dtdwt2d_gain.h"

namespace qv {

using namespace wavelet_gain;

namespace {
constexpr int kDone = 0;
constexpr int kErrRefused = 4;
constexpr float kEpsilon = 1e-15f;

// Work rows of one orientation.
enum Row { kLuma, kRef, kSteer, kChroma, kGain, kRows };

struct Thresholds {
    float luma[kMaxLevels], chroma1[kMaxLevels], chroma2[kMaxLevels];
};

// Scales each threshold to the level it is used on: divided by the level's gain, times the weight
// for the noise level. For lumaThreshold 10 and lumaNoise 0.35, noiseWeights lands halfway between
// table rows 2 and 3, so level 0 gets a weight of about 0.899 and a threshold of 10 / 1.6085 *
// 0.899, about 5.59. Both chroma planes share the weights of one noise level.
Thresholds thresholdsOf(const CDTDWT2d& t, float chromaThreshold1, float chromaThreshold2, float chromaNoise,
                        float lumaThreshold, float lumaNoise) {
    // noiseWeights leaves these unset when the noise is not finite, so valuesUsable has to pass
    // before this function is called. They hold six weights, which kMaxLevels must not exceed.
    float wy[6], wc[6];
    t.noiseWeights(lumaNoise, wy);
    t.noiseWeights(chromaNoise, wc);
    Thresholds th;
    for (int level = 0; level < kMaxLevels; ++level) {
        const float g = CDTDWT2d::levelGains[level];
        th.luma[level] = lumaThreshold / g * wy[level];
        th.chroma1[level] = chromaThreshold1 / g * wc[level];
        th.chroma2[level] = chromaThreshold2 / g * wc[level];
    }
    return th;
}

// The call's thresholds and noise levels and the denoiser's scales and caps
// all finite.
bool valuesUsable(const CDTDWT2dDnCbCr& d, std::initializer_list<double> arguments) {
    return allFinite(arguments) && allFinite({d.chromaScale, d.lumaScale}) && allFinite(d.gainCap, 8);
}

}  // namespace

int CDTDWT2dDnCbCr::setup(int width, int height, int levels, bool useReference) {
    // Checked before anything is released, so a refused level count leaves the present transforms
    // in place.
    if (const int code = checkLevels(levels); code != kDone) return code;
    if (referenceTransform && width == this->width && height == this->height && levels == this->levels)
        return kDone;
    this->useReference = useReference;
    referenceTransform.reset();
    // Zeroed until every transform is made, so a failure on the way does not leave the old size on
    // record.
    this->width = this->height = this->levels = 0;
    TransformPtr* own[3] = {&lumaTransform, &chroma1Transform, &chroma2Transform};
    const int made = makeTransforms(own, 3, width, height, levels);
    if (made != kDone) return made;
    if (useReference) {
        TransformPtr* reference[1] = {&referenceTransform};
        if (const int code = makeTransforms(reference, 1, width, height, levels); code != kDone) {
            // Without the reference the set is incomplete; dropping the other three makes both
            // forms of denoiseC refuse.
            for (TransformPtr* t : own) t->reset();
            return code;
        }
    }
    this->width = width;
    this->height = height;
    this->levels = levels;
    return kDone;
}

int CDTDWT2dDnCbCr::denoiseC(GIMG<float>* reference, GIMG<float>* luma, GIMG<float>* chroma1, GIMG<float>* chroma2,
                             float chromaThreshold1, float chromaThreshold2, float chromaNoise, float lumaThreshold,
                             float lumaNoise) {
    GIMG<float>* planes[4] = {reference, luma, chroma1, chroma2};
    if (!referenceTransform || !sameSizes(planes, 4, width, height) ||
        !valuesUsable(*this, {chromaThreshold1, chromaThreshold2, chromaNoise, lumaThreshold, lumaNoise}))
        return kErrRefused;
    CDTDWT2d* transforms[4] = {referenceTransform.get(), lumaTransform.get(), chroma1Transform.get(),
                               chroma2Transform.get()};
    const Thresholds th =
        thresholdsOf(*chroma1Transform, chromaThreshold1, chromaThreshold2, chromaNoise, lumaThreshold, lumaNoise);
    // Made once per call and only read by the rows; entries from levels on stay unset.
    Ramp own[kMaxLevels][2];
    for (int level = 0; level < levels; ++level) {
        own[level][0] = ramp(th.chroma1[level], chromaScale, 1.0f, kEpsilon);
        own[level][1] = ramp(th.chroma2[level], chromaScale, 1.0f, kEpsilon);
    }
    const auto shrinkRow = [&](int level, int o, int y, GIMG<float>& work) {
        const int n = work.width;
        float *mLuma = work.row(kLuma), *mRef = work.row(kRef), *steer = work.row(kSteer);
        float *mChroma = work.row(kChroma), *gain = work.row(kGain);
        const float cap = gainCap[level];
        magnitudeRow(*lumaTransform, level, o, y, 1.0f, mLuma);
        magnitudeRow(*referenceTransform, level, o, y, 1.0f, mRef);
        ratioRow(mLuma, th.luma[level], mRef, kEpsilon, steer, n);
        // At level 0 the chroma magnitudes play no part: the clamped steer row is the gain,
        // computed once and applied to both planes.
        if (level == 0) clampRow(steer, 0.0f, cap, gain, n);
        for (int c = 0; c < 2; ++c) {
            CDTDWT2d& t = c == 0 ? *chroma1Transform : *chroma2Transform;
            if (level > 0) {
                magnitudeRow(t, level, o, y, 1.0f, mChroma);
                // On later levels gain is overwritten for each chroma plane, so it has to be
                // applied before the next turn of the loop. The steer row is the same for both.
                gainRow(mChroma, own[level][c], steer, 0.0f, cap, gain, n);
            }
            applyRow(t.getBand(level, o, true)->row(y), t.getBand(level, o, false)->row(y), gain, n);
        }
    };
    // The numbers follow the arrays above: four entries, the first chroma at index 2, two chroma
    // planes. The form without a reference has 3, 1 and 2; reordering the arrays means changing
    // these too.
    if (!shrinkAll({transforms, planes, 4, 2, 2}, kRows, shrinkRow, [](int) {})) return kErrRefused;
    return kDone;
}

int CDTDWT2dDnCbCr::denoiseC(GIMG<float>* luma, GIMG<float>* chroma1, GIMG<float>* chroma2,
                             float chromaThreshold1, float chromaThreshold2, float chromaNoise, float lumaThreshold,
                             float lumaNoise) {
    GIMG<float>* planes[3] = {luma, chroma1, chroma2};
    if (!lumaTransform || !sameSizes(planes, 3, width, height) ||
        !valuesUsable(*this, {chromaThreshold1, chromaThreshold2, chromaNoise, lumaThreshold, lumaNoise}))
        return kErrRefused;
    CDTDWT2d* transforms[3] = {lumaTransform.get(), chroma1Transform.get(), chroma2Transform.get()};
    const Thresholds th =
        thresholdsOf(*chroma1Transform, chromaThreshold1, chromaThreshold2, chromaNoise, lumaThreshold, lumaNoise);
    Ramp lumaRamp[kMaxLevels], own[kMaxLevels][2];
    for (int level = 0; level < levels; ++level) {
        lumaRamp[level] = ramp(th.luma[level], lumaScale, 1.0f, kEpsilon);
        own[level][0] = ramp(th.chroma1[level], chromaScale, 1.0f, kEpsilon);
        own[level][1] = ramp(th.chroma2[level], chromaScale, 1.0f, kEpsilon);
    }
    const auto shrinkRow = [&](int level, int o, int y, GIMG<float>& work) {
        const int n = work.width;
        float *mLuma = work.row(kLuma), *steer = work.row(kSteer);
        float *mChroma = work.row(kChroma), *gain = work.row(kGain);
        const float cap = gainCap[level];
        // Two flags choose the gain per level: luma alone, the chroma's own magnitude alone, or
        // both together. Equal flags take the combined way, even when both are off.
        const bool lumaOnly = lumaGuided[level] && !chromaOwn[level];
        const bool ownOnly = !lumaGuided[level] && chromaOwn[level];
        if (!ownOnly) {
            magnitudeRow(*lumaTransform, level, o, y, 1.0f, mLuma);
            rampRow(mLuma, lumaRamp[level], steer, n);
        }
        // With luma alone this single gain row serves both chroma planes, as the loop below then
        // leaves it untouched.
        if (lumaOnly) clampRow(steer, 0.0f, cap, gain, n);
        for (int c = 0; c < 2; ++c) {
            CDTDWT2d& t = c == 0 ? *chroma1Transform : *chroma2Transform;
            if (!lumaOnly) {
                magnitudeRow(t, level, o, y, 1.0f, mChroma);
                // With ownOnly the steer row was never filled for this row, so a null pointer is
                // passed in place of its stale content.
                gainRow(mChroma, own[level][c], ownOnly ? nullptr : steer, 0.0f, cap, gain, n);
            }
            applyRow(t.getBand(level, o, true)->row(y), t.getBand(level, o, false)->row(y), gain, n);
        }
    };
    if (!shrinkAll({transforms, planes, 3, 1, 2}, kRows, shrinkRow, [](int) {})) return kErrRefused;
    return kDone;
}

}  // namespace qv
