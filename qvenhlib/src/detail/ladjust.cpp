/*
 * Adjusts one lightness plane in place: local equalisation, then a brightness power curve, with
 * fine detail optionally split off and added back last. procNow sets the order, and splitFirst
 * decides whether the split comes before or after the equalisation.
 */
#include "qvenhlib/detail/ladjust.h"

#include <cmath>
#include <memory>

#include "adjustcore.h"
#include "prim/arith.h"
#include "qvutils/entrychecks.h"

namespace qv {
namespace {

constexpr double kBrightnessTop = 1.001;  // keeps a value of exactly 1 inside the table

// b > 0 brightens (g below 1), b < 0 darkens.
double brightnessExponent(float brightness) {
    const double b = brightness;
    // 0.9 gives 3.6 / 4.5 = 0.8 and -0.5 gives 1.5. From 4.5 upwards the result is not positive,
    // which brightnessProc refuses.
    return b > 0.0 ? (4.5 - b) / 4.5 : 1.0 - b;
}

}  // namespace

bool LAdjust::valuesUsable() const {
    return allFinite({eqAmount, eqClip, eqStrength, brightness, eqHigh, eqLow, baseRangeSampling, detailGain,
                      detailExponent});
}

int LAdjust::brightnessProc(IMG<float, 1>& plane) {
    if (!std::isfinite(brightness)) return prim::StsBadArg;
    if (!usableImage(plane)) return prim::StsNullPtrErr;
    const double g = brightnessExponent(brightness);
    if (!(g > 0.0)) return prim::StsBadArg;
    return adjust::powerCurve(plane, kBrightnessTop, g);
}

void LAdjust::smoothBase(IMG<float, 1>& plane, IMG<float, 1>& detail) {
    adjust::smoothBase(plane, detail, baseRangeSampling, baseSpatialSampling, medianPrefilter != 0);
}

// Returns 0 when done, 2 for an unusable plane and 4 for a value that is not finite.
int LAdjust::procNow(IMG<float, 1>& plane) {
    if (!usableImage(plane)) return 2;
    if (!valuesUsable()) return 4;
    const bool split = splitFirst != 0 || baseRangeSampling > 1e-4f || std::fabs(detailGain - 1.0f) > 1e-5f ||
                       std::fabs(detailExponent - 1.0f) > 1e-4f;
    const prim::Size size = plane.roiSize();
    std::unique_ptr<GIMG<float>> detail;
    if (split) {
        detail = std::make_unique<GIMG<float>>(size.width, size.height);
        if (splitFirst) smoothBase(plane, *detail);
    }
    // eqHigh is measured down from 1, so 0.1 is passed as 0.9.
    if (eqAmount > 0.01f && eqSampling > 3)
        adjust::equalise(plane, {eqSampling, 0.01f, eqLow, 1.0f - eqHigh, eqStrength, 0.4f}, eqAmount, 0.0f, eqClip);
    if (split && !splitFirst) smoothBase(plane, *detail);
    if (std::fabs(brightness) > 1e-4f) brightnessProc(plane);
    // Detail returns after the brightness curve, so that curve acts on the base alone.
    if (split) {
        adjust::detailCurve(*detail, detailExponent);
        adjust::addDetail(plane, *detail, detailGain);
        detail->release();
    }
    return 0;
}

}  // namespace qv
