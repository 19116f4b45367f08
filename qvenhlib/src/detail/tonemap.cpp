/*
 * Splits a plane into base and detail, equalises the base if asked, shapes the detail and adds it
 * back with a gain, all in place.
 */
#include "qvenhlib/detail/tonemap.h"

#include <cmath>

#include "adjustcore.h"
#include "qvutils/entrychecks.h"

namespace qv {

void ToneMap::smoothBase(IMG<float, 1>& plane, IMG<float, 1>& detail) {
    adjust::smoothBase(plane, detail, baseRangeSampling, baseSpatialSampling, false);
}

int ToneMap::proc(IMG<float, 1>& plane) {
    if (!usableImage(plane)) return 2;
    if (!allFinite({eqAmount, eqClip, eqScale, eqLow, eqStrength, baseRangeSampling, detailGain, detailExponent}))
        return 4;
    GIMG<float> detail(plane.roiWidth, plane.roiHeight);
    smoothBase(plane, detail);
    // Either the amount, with a sampling above 3, or a strength of either sign is enough to start
    // equalisation.
    if ((eqAmount > 0.01f && eqSampling > 3) || std::fabs(eqStrength) > 0.01f)
        adjust::equalise(plane, {eqSampling, 0.02f, eqLow, eqScale, eqStrength, 0.5f}, eqAmount, 0.0f, eqClip);
    if (std::fabs(detailExponent - 1.0f) > 0.001f) adjust::detailCurve(detail, detailExponent);
    adjust::addDetail(plane, detail, detailGain);
    detail.release();
    return 0;
}

}  // namespace qv
