// Adjustment of a saturation plane (values 0..1) in place.
//
// Simple mode (0): the plane scaled by `slope` and bent by
// s -> M (s / M)^detailExponent, M = min(1, the largest value).
// Curve modes (1 linear, 2 in the log2(1 + s) domain): a five-knot contrast
// curve around 0.5 (see setCurve) on an edge-preserving base layer, and the
// detail layer, reshaped and amplified, added back. A local histogram
// equalisation can run first in every mode. The owner sets the fields
// directly; everything works on the plane's region of interest.
#pragma once

#include <array>

#include "qvutils/img.h"

namespace qv {

class SAdjust {
public:
    // Fills the knots from slope s, offset o, lowKnee lo and highKnee hi;
    // knot i maps curveLevels[i] to curveValues[i], knot 2 is (0.5, 0.5 + o)
    // and knots 1 to 3 lie on y = (x - 0.5) s + 0.5 + o.
    //   s >= 1: (0, lowScale lo), ((lo - 0.5 - o) / s + 0.5, lo),
    //           ((0.5 - hi - o) / s + 0.5, 1 - hi), (1, 1 - highScale hi)
    //   s < 1:  (0, 0), (lo, (lo - 0.5) s + 0.5 + o),
    //           (1 - hi, (0.5 - hi) s + 0.5 + o), (1, 1)
    // curveCount := 5; returns 0. The knots need not ascend: procNow does
    // not apply a table whose levels do not strictly ascend. 4, with the
    // knots untouched, when an argument, the slope, the offset or a knee is
    // not finite.
    int setCurve(float highScale, float lowScale);

    // Runs the steps of the mode (see the fields); 0. 2 for a plane that is
    // not usable (entrychecks.h) and 4 when valuesUsable() is false, both
    // with nothing changed. The curve
    // modes take the knots of setCurve(0.25, 0.25), piecewise linear, values
    // outside [first level, last level) unchanged; a table with a level
    // that does not rise above the one before, or with a value that is not
    // finite, leaves the plane unchanged by the curve.
    int procNow(IMG<float, 1>& plane);
    // Whether every float field but the knot arrays is finite.
    bool valuesUsable() const;

    // As LAdjust's, without the median: the plane becomes its base layer and
    // detail = input - base; a baseRangeSampling not above 1e-4 smooths
    // nothing. Planes of different sizes or not usable, or a
    // baseRangeSampling that is not finite, leave both as they are.
    void smoothBase(IMG<float, 1>& plane, IMG<float, 1>& detail);

    std::array<float, 256> curveValues{};
    std::array<float, 256> curveLevels{};
    int curveCount = 4;
    float eqAmount = 0.0f;         // the equalisation runs when above 0.01 ...
    float eqHistoryBlend = 0.05f;  // (the equaliser keeps no history: no effect)
    int eqSampling = 50;           // ... and this is above 3
    float baseRangeSampling = 0.0f;  // curve modes: the split runs when above 1e-4
    int baseSpatialSampling = 16;
    int mode = 1;
    float slope = 1.0f;  // mode 0: factor of the plane; curve modes: slope at 0.5
    float offset = 0.0f;
    float highKnee = 0.0f;
    float lowKnee = 0.0f;
    float detailGain = 1.0f;
    float detailExponent = 1.0f;  // mode 0: the power curve; curve modes: the detail magnitudes
};

}  // namespace qv
