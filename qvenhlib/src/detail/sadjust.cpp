/*
 * Adjusts one float plane in place, after an optional equalisation. Mode 0 applies just a gain and
 * a power curve. The other modes build a five-knot tone curve from slope, offset and knees and run
 * the plane through it, with detail split off beforehand and added back afterwards if range
 * sampling is on. Mode 2 does that work on a log2 scale.
 */
#include "qvenhlib/detail/sadjust.h"

#include <cmath>
#include <memory>

#include "adjustcore.h"
#include "prim/arith.h"
#include "prim/lut.h"
#include "prim/stats.h"
#include "qvutils/entrychecks.h"

namespace qv {
namespace {

constexpr float kLog2E = 1.442695f;
constexpr float kLn2 = 0.6931472f;

// Levels must rise strictly, so two knots at the same level are refused, as is a curve of fewer
// than two knots.
bool usableKnots(const float* levels, const float* values, int count) {
    for (int i = 0; i < count; ++i) {
        if (!std::isfinite(levels[i]) || !std::isfinite(values[i])) return false;
        if (i > 0 && !(levels[i] > levels[i - 1])) return false;
    }
    return count >= 2;
}

void toLog2Domain(IMG<float, 1>& plane) {
    const prim::Size size = plane.roiSize();
    prim::addC(1.0f, plane.data, plane.step, size);
    prim::lnInPlace(plane.data, plane.step, size);
    prim::mulC(kLog2E, plane.data, plane.step, size);
}

void fromLog2Domain(IMG<float, 1>& plane) {
    const prim::Size size = plane.roiSize();
    prim::mulC(kLn2, plane.data, plane.step, size);
    prim::expInPlace(plane.data, plane.step, size);
    prim::subC(1.0f, plane.data, plane.step, size);
}

}  // namespace

bool SAdjust::valuesUsable() const {
    return allFinite({eqAmount, eqHistoryBlend, baseRangeSampling, slope, offset, highKnee, lowKnee, detailGain,
                      detailExponent});
}

int SAdjust::setCurve(float highScale, float lowScale) {
    if (!allFinite({highScale, lowScale, slope, offset, lowKnee, highKnee})) return 4;
    const float s = slope, o = offset, lo = lowKnee, hi = highKnee;
    curveLevels[2] = 0.5f;
    curveValues[2] = 0.5f + o;
    // A steep line is cut off where it reaches the knee values: slope 2, offset 0, both knees 0.1
    // and scales 0.25 give levels 0, 0.3, 0.5, 0.7, 1 with values 0.025, 0.1, 0.5, 0.9, 0.975.
    // Dividing by the slope happens only here, where it is at least 1.
    if (s >= 1.0f) {
        curveLevels[0] = 0.0f, curveValues[0] = lowScale * lo;
        curveLevels[1] = (lo - 0.5f - o) / s + 0.5f, curveValues[1] = lo;
        curveLevels[3] = (0.5f - hi - o) / s + 0.5f, curveValues[3] = 1.0f - hi;
        curveLevels[4] = 1.0f, curveValues[4] = 1.0f - highScale * hi;
    } else {
        curveLevels[0] = 0.0f, curveValues[0] = 0.0f;
        curveLevels[1] = lo, curveValues[1] = (lo - 0.5f) * s + 0.5f + o;
        curveLevels[3] = 1.0f - hi, curveValues[3] = (0.5f - hi) * s + 0.5f + o;
        curveLevels[4] = 1.0f, curveValues[4] = 1.0f;
    }
    curveCount = 5;
    return 0;
}

void SAdjust::smoothBase(IMG<float, 1>& plane, IMG<float, 1>& detail) {
    adjust::smoothBase(plane, detail, baseRangeSampling, baseSpatialSampling, false);
}

int SAdjust::procNow(IMG<float, 1>& plane) {
    if (!usableImage(plane)) return 2;
    if (!valuesUsable()) return 4;
    const prim::Size size = plane.roiSize();
    if (eqAmount > 0.01f && eqSampling > 3)
        adjust::equalise(plane, {eqSampling, 0.01f, 0.0f, 1.0f, 0.0f, 0.5f}, eqAmount, eqHistoryBlend, 1.0f);
    if (mode == 0) {
        if (std::fabs(slope - 1.0f) > 1e-4f) prim::mulC(slope, plane.data, plane.step, size);
        if (std::fabs(detailExponent - 1.0f) > 1e-4f) {
            float largest = 1.0f;
            // Measured after the gain, so the power curve gets the peak of the scaled plane,
            // limited to 1.
            prim::maxValue(static_cast<const float*>(plane.data), plane.step, size, &largest);
            adjust::powerCurve(plane, largest < 1.0f ? largest : 1.0f, detailExponent);  // NaN takes 1
        }
        return 0;
    }
    // Knees alone do not count as a change: with the other four settings neutral the plane skips
    // the curve.
    if (!(std::fabs(slope - 1.0f) > 1e-5f || std::fabs(offset) > 1e-5f || std::fabs(detailGain - 1.0f) > 1e-5f ||
          std::fabs(detailExponent - 1.0f) > 1e-4f))
        return 0;
    if (mode == 2) toLog2Domain(plane);
    const bool split = baseRangeSampling > 1e-4f;
    std::unique_ptr<GIMG<float>> detail;
    if (split) {
        detail = std::make_unique<GIMG<float>>(size.width, size.height);
        smoothBase(plane, *detail);
    }
    setCurve(0.25f, 0.25f);
    // Offset and knees can put knots out of order: slope 1, offset 0.2 and low knee 0.1 place the
    // second level at -0.1. The curve is then skipped, but split-off detail is still added back.
    if (usableKnots(curveLevels.data(), curveValues.data(), curveCount))
        prim::lutLinearInPlace(plane.data, plane.step, size, curveLevels.data(), curveValues.data(), curveCount);
    if (split) {
        if (std::fabs(detailExponent - 1.0f) > 0.001f) adjust::detailCurve(*detail, detailExponent);
        adjust::addDetail(plane, *detail, detailGain);
        detail->release();
    }
    // Detail was split off on the log scale, so it has to be added before this step.
    if (mode == 2) fromLog2Domain(plane);
    return 0;
}

}  // namespace qv
