// Base/detail tone mapping of a float plane (values 0..1) in place: the
// plane is split into an edge-preserving base and a detail layer, the base
// is equalised locally (the tone curve), and the detail, reshaped and
// amplified, is added back. The owner sets the fields directly; everything
// works on the plane's region of interest.
#pragma once

#include "qvutils/img.h"

namespace qv {

class ToneMap {
public:
    // The split always runs; the equalisation when eqAmount > 0.01 with
    // eqSampling > 3, or when |eqStrength| > 0.01 whatever eqSampling is
    // (a sampling below 2 is then refused by the equaliser, which leaves the
    // base); the detail curve when detailExponent is more than 0.001 from 1.
    // 0; 2 for a plane that is not usable (entrychecks.h) and 4 for a float
    // field that is not finite, both with nothing changed.
    int proc(IMG<float, 1>& plane);

    // As LAdjust's, without the median: the plane becomes its base layer and
    // detail = input - base; a baseRangeSampling not above 1e-4 (the
    // default 0 included) smooths nothing and leaves a detail of 0. Planes
    // of different sizes or not usable, or a baseRangeSampling that is not
    // finite, leave both as they are.
    void smoothBase(IMG<float, 1>& plane, IMG<float, 1>& detail);

    float eqAmount = 0.0f;
    float eqClip = 0.5f;  // clip level 6 times a cell's mean bin
    int eqSampling = 50;
    float eqScale = 0.1f;  // the equalised base spans eqLow .. eqLow + eqScale (1 - eqLow)
    float eqLow = 0.9f;
    float eqStrength = 0.0f;
    float baseRangeSampling = 0.0f;  // one pass below 0.05, two above
    int baseSpatialSampling = 16;
    float detailGain = 1.0f;
    float detailExponent = 1.0f;
};

}  // namespace qv
