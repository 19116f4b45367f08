// Window functions applied to vectors in place.
//
// winBlackmanInPlace multiplies v[k], 0 <= k < n, by the Blackman window
// with parameter alpha:
//   w(k) = (alpha + 1) / 2 - 0.5 cos(2 pi k / (n - 1)) - (alpha / 2) cos(4 pi k / (n - 1))
// (alpha = -0.16 gives the classic window). The weights are computed in
// double precision and the products rounded to single. n < 3 is refused
// with StsSizeErr.
#pragma once

#include <cmath>

#include "prim/core.h"

namespace prim {

inline Status winBlackmanInPlace(f32* v, int n, f32 alpha) {
    if (!v) return StsNullPtrErr;
    if (n < 3) return StsSizeErr;
    const double a = alpha;
    const double pi = 3.14159265358979323846;
    for (int k = 0; k < n; ++k) {
        const double t = 2.0 * pi * k / (n - 1);
        const double w = (a + 1.0) / 2.0 - 0.5 * std::cos(t) - (a / 2.0) * std::cos(2.0 * t);
        v[k] = static_cast<f32>(v[k] * w);
    }
    return StsNoErr;
}

}  // namespace prim
