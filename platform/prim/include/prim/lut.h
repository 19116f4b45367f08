// Look-up tables on float samples.
//
// lutCubicInPlace maps every sample v through n (at least 4) level/value
// pairs: samples below levels[0], at or above levels[n - 1], and NaN are
// left unchanged. Otherwise, with k the interval levels[k] <= v <
// levels[k + 1], the result is the cubic through the four pairs
// j0 .. j0 + 3, j0 = k - 1 clamped to 0 .. n - 4 (the two pairs on each
// side of the interval, shifted inwards at the ends of the table), in
// Lagrange form evaluated in double precision (no product of level
// distances can underflow or overflow) and rounded to single; a sample
// equal to a level takes that level's value exactly. Levels must be finite and strictly increasing:
// any other table is refused with StsBadArg and nothing changes.
#pragma once

#include <cmath>
#include <vector>

#include "prim/core.h"

namespace prim {

inline Status lutCubicInPlace(f32* srcDst, int step, Size roi, const f32* levels, const f32* values, int n) {
    if (Status s = detail::checkRoi(roi)) return s;
    if (Status s = detail::checkOperand(srcDst, step, roi, 1)) return s;
    if (!levels || !values) return StsNullPtrErr;
    if (n < 4) return StsSizeErr;
    for (int i = 0; i < n; ++i) {
        if (!std::isfinite(levels[i])) return StsBadArg;
        if (i > 0 && !(levels[i] > levels[i - 1])) return StsBadArg;
    }
    // Per window start: each value over the product of its level's
    // distances to the window's other levels.
    std::vector<f64> weights(static_cast<std::size_t>(n - 3) * 4);
    for (int j0 = 0; j0 + 3 < n; ++j0)
        for (int j = 0; j < 4; ++j) {
            f64 denominator = 1.0;
            for (int m = 0; m < 4; ++m)
                if (m != j) denominator *= static_cast<f64>(levels[j0 + j]) - levels[j0 + m];
            weights[static_cast<std::size_t>(j0) * 4 + j] = values[j0 + j] / denominator;
        }
    const f32 first = levels[0], last = levels[n - 1];
    forEachRow(roi, 8, [&](int y) {
        f32* row = rowAt(srcDst, step, y);
        for (int x = 0; x < roi.width; ++x) {
            const f32 v = row[x];
            if (!(v >= first && v < last)) continue;
            int k = n - 2;
            while (levels[k] > v) --k;
            int j0 = k - 1;
            j0 = j0 < 0 ? 0 : (j0 > n - 4 ? n - 4 : j0);
            const f32* l = levels + j0;
            if (v == l[0] || v == l[1] || v == l[2] || v == l[3]) {
                row[x] = values[j0 + (v == l[0] ? 0 : v == l[1] ? 1 : v == l[2] ? 2 : 3)];
                continue;
            }
            const f64 a = static_cast<f64>(v) - l[0], b = static_cast<f64>(v) - l[1];
            const f64 c = static_cast<f64>(v) - l[2], d = static_cast<f64>(v) - l[3];
            const f64* wgt = weights.data() + static_cast<std::size_t>(j0) * 4;
            row[x] = static_cast<f32>(wgt[0] * (b * c * d) + wgt[1] * (a * c * d) + wgt[2] * (a * b * d) +
                                      wgt[3] * (a * b * c));
        }
    });
    return StsNoErr;
}

}  // namespace prim
