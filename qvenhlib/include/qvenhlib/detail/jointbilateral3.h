// Direct joint bilateral filter of three float planes under three guide
// planes (which may be the planes themselves), in place.
//
// Every inner pixel p becomes the weighted mean of the window p + d,
// |dx|, |dy| <= B, with one weight per offset shared by the three planes:
// centreWeight at d = 0, otherwise
//   exp(-|d|^2 (1/s0^2 + 1/s1^2 + 1/s2^2)) * L0 L1 L2,
//   L_c = L(|guide_c(p + d) - guide_c(p)| / rangeSigma),
// L the 13-level piecewise-linear table of exp(-x^2) (kRangeLevels,
// kRangeFactors). An offset is left out unless each of its three spatial
// factors exp(-|d|^2 / s_k^2) exceeds 0.01. B is the largest of
// trunc(1.25 s_k + 0.49), each raised to 1 and limited to maxRadius (a
// negative maxRadius counts as 0).
//
// The planes' regions of interest: the first plane's size W x H sets the
// inner region (B, B) .. (W - B, H - B); every plane and guide must have a
// region at least that large. The frame of width B keeps its input. A
// pixel whose weights sum to 0 (a centre weight of 0 and no neighbour
// within range) keeps its input as well.
#pragma once

#include "qvutils/img.h"

namespace qv {

class BLF3CnJoint {
public:
    // 1 after filtering. 0, with nothing changed, when the inner region is
    // below 2 x 2, when *rangeSigma is not a finite number above 0, when a
    // spatial sigma or centreWeight is not finite, when a pointer is null, a
    // plane or guide not usable (entrychecks.h) or smaller than the first
    // plane. spatialSigma: one per plane.
    int Proc(IMG<float, 1>* const planes[3], IMG<float, 1>* const guides[3], const float* rangeSigma,
             const float spatialSigma[3]);

    int maxRadius = 3;
    float centreWeight = 1.0f;

    // The range table's levels in units of rangeSigma (the last, 1e20, is
    // not scaled) and exp(-level^2) to five significant digits.
    static const float kRangeLevels[13];
    static const float kRangeFactors[13];
};

}  // namespace qv
