// Local adjustment of a lightness plane (values 0..1) in place: a local
// histogram equalisation, a split into an edge-preserving base and a detail
// layer, a brightness curve on the base (on the whole plane without a
// split), a curve on the detail magnitudes with a gain, and base + detail.
// Every step runs only when its parameter asks for it; the owner sets the
// fields directly. Everything works on the plane's region of interest.
#pragma once

#include "qvutils/img.h"

namespace qv {

class LAdjust {
public:
    // Runs the steps (see the fields); 0. 2 for a plane that is not usable
    // (entrychecks.h) and 4 when valuesUsable() is false, both with nothing
    // changed.
    int procNow(IMG<float, 1>& plane);
    // Whether every float field is finite.
    bool valuesUsable() const;

    // The brightness curve alone, also for a brightness of 0: the plane
    // through y = 1.001 (x / 1.001)^g, g = (4.5 - b) / 4.5 for b > 0 and
    // 1 - b otherwise, as the cubic through nine knots; values outside
    // [0, 1.001) stay. A brightness of 4.5 or more (g not above 0, where the
    // curve is undefined) or a brightness that is not finite leaves the
    // plane and gives StsBadArg, a plane that is not usable StsNullPtrErr;
    // otherwise the status of the look-up (0).
    int brightnessProc(IMG<float, 1>& plane);

    // The plane becomes its base layer and detail = input - base (regions of
    // one size). The base: with medianPrefilter a 5x5 cross median on a
    // 16-bit copy, then the self-guided bilateral grid at
    // baseSpatialSampling pixels a cell, one pass below a baseRangeSampling
    // of 0.05, two above (baseRangeSampling, then a quarter of it). A
    // baseRangeSampling not above 1e-4 smooths nothing: the detail is 0.
    // Planes of different sizes or not usable, or a baseRangeSampling that
    // is not finite, leave both as they are.
    void smoothBase(IMG<float, 1>& plane, IMG<float, 1>& detail);

    unsigned char medianPrefilter = 1;
    // 1: split before the equalisation, so that only the base is
    // equalised; 0: equalise the whole plane, then split.
    unsigned char splitFirst = 0;
    float eqAmount = 0.0f;  // the equalisation runs when above 0.01 ...
    float eqClip = 0.05f;
    int eqSampling = 50;  // ... and this is above 3
    float eqStrength = 1.0f;
    float brightness = 1.0f;  // no curve within 1e-4 of 0
    float eqHigh = 0.95f;     // the equalised plane spans eqLow .. eqLow + (1 - eqHigh)(1 - eqLow)
    float eqLow = 0.05f;
    // Above 1e-4 it asks for the split, as do a detailGain other than 1
    // (beyond 1e-5), a detailExponent other than 1 (beyond 1e-4) and
    // splitFirst.
    float baseRangeSampling = 0.0f;
    int baseSpatialSampling = 16;
    float detailGain = 1.0f;
    float detailExponent = 1.0f;  // magnitudes m -> M (m / M)^detailExponent
};

}  // namespace qv
