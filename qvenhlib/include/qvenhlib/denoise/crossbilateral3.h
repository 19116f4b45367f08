// Edge-preserving smoothing of three float planes (values in [0, 1]), each
// plane filtered under the guide of every plane in turn.
//
// Guide k filters copies of the three planes on one multi-channel bilateral
// grid (spatial sampling trunc(spatialSize[k] + 0.25), at least 2; range
// cells rangeStep[k] over [0, 1]), giving candidates cand[k][0..2]. Each
// candidate is weighted by the local energy E_k of the detail guide k's own
// plane keeps: D = detailGain[k] x (blur(cand[k][k]) - cand[k][k]), the blur
// a Gaussian of sigma min(64, max(1, 0.55 spatialSize[k])) over
// 2 trunc(sigma + 1) + 1 taps, and E_k = Gaussian(7 taps, sigma 4) of D^2
// plus 1e-9. The result is sum_k E_k cand[k][j] / sum_k E_k.
#pragma once

#include "qvutils/img.h"

namespace qv {

class CCrossBilateral3 {
public:
    // Replaces the planes by the blended result; 0. 4, with nothing
    // changed, unless the three are usable whole images of one size
    // (entrychecks.h) and the sizes, range steps and detail gains are all
    // present and finite.
    int proc(GIMG<float>* planes[3], const float spatialSize[3], const float rangeStep[3]);

    // The detail blur of a spatial size: its sigma and its number of taps.
    static void detailBlur(float spatialSize, float* sigma, int* taps);
    // The grid's spatial sampling for a spatial size.
    static int spatialSampling(float spatialSize);

    float detailGain[3] = {1.0f, 1.0f, 1.0f};
};

}  // namespace qv
