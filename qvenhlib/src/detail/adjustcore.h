// What the local lightness, saturation and tone adjustments share: the
// edge-preserving base/detail split, the power curves on nine knots and a
// local equaliser run once over a plane.
//
// Every operation works on the region of interest of its planes.
#pragma once

#include "prim/core.h"
#include "qvutils/img.h"

namespace qv::adjust {

// A wrapping image of img's region, for the filters that take whole images.
GIMG<float> regionOf(IMG<float, 1>& img);

// The nine knots of v -> top (v / top)^exponent: level k (top / 8) (the
// last exactly top) and value (k / 8)^exponent top in double, each stored
// as float. False when a value is not finite (a negative or NaN exponent, a
// top that is not finite): such a table must not be used.
bool powerKnots(double top, double exponent, float levels[9], float values[9]);

// The plane through the cubic of those knots; values outside [0, top) stay
// as they are, and so does the whole plane when the knots are unusable or
// not ascending (top not above 0). The status of the look-up, StsBadArg for
// unusable knots.
prim::Status powerCurve(IMG<float, 1>& plane, double top, double exponent);

// Every detail value keeps its sign while its magnitude m becomes
// M (m / M)^exponent, M the largest magnitude (magnitudes carry 1e-12 so
// that zero keeps a defined sign). An exponent below 1 lifts small details,
// above 1 suppresses them.
void detailCurve(IMG<float, 1>& detail, float exponent);

// plane += gain detail: the base and its reshaped detail put together
// again; the detail is scaled in place.
void addDetail(IMG<float, 1>& plane, IMG<float, 1>& detail, float gain);

// The base/detail split of the adjustments: detail := plane, then the plane
// becomes its edge-preserving base and detail := input - base. The base is
// the self-guided bilateral grid over [0, 1] at spatialSampling pixels a
// cell: one pass at rangeSampling below 0.05; above, a copy u filtered at
// rangeSampling under the plane, then the plane at rangeSampling / 4 under
// u. With medianPrefilter a 5x5 cross median on a 16-bit copy (see
// medianRoundTrip16) comes first, so the detail also carries what the median
// removed. A rangeSampling not above 1e-4 is no usable step for the grid:
// nothing is smoothed, the plane stays and the detail is 0. Planes whose
// regions differ in size, planes that are not usable (entrychecks.h) and a
// rangeSampling that is not finite leave both as they are.
void smoothBase(IMG<float, 1>& plane, IMG<float, 1>& detail, float rangeSampling, int spatialSampling,
                bool medianPrefilter);

// A local histogram equaliser for the plane's region, value range [0, 1]
// and no history, run once over the plane.
struct Equaliser {
    int spatialSampling;
    float rangeSampling;
    float outputLow;
    float outputScale;
    float curveStrength;
    float curvePivot;
};
void equalise(IMG<float, 1>& plane, const Equaliser& settings, float amount, float historyBlend, float clipControl);

}  // namespace qv::adjust
