// Window functions applied to vectors in place.
//
// winBlackmanInPlace multiplies v[k], 0 <= k < n, by the Blackman window
// with parameter alpha:
//   w(k) = (alpha + 1) / 2 - 0.5 cos(2 pi k / (n - 1)) - (alpha / 2) cos(4 pi k / (n - 1))
// (alpha = -0.16 gives the classic window). The weights are computed in
// double precision and the products rounded to single. n < 3 is refused
// with StsSizeErr.
//
// winHammingInPlace multiplies v[k], 0 <= k < n, by the Hamming window
//   w(k) = 0.54 - 0.46 cos(2 pi k / (n - 1)),
// the weights in double precision, the products rounded to single. n < 3 is
// refused with StsSizeErr.
//
// winBartlettSepInPlace multiplies pixel (x, y) of a float image by
// w_W(x) * w_H(y) for a region of W x H pixels, with the triangle
//   w_n(i) = 1 - |2 i / (n - 1) - 1|
// (0 at both ends, 1 in the middle), each weight and their product in
// single precision. Sides below 3 pixels are refused with StsSizeErr.
#pragma once

#include <cmath>
#include <vector>

#include "prim/core.h"
#include "prim/simd.h"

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

inline Status winHammingInPlace(f32* v, int n) {
    if (!v) return StsNullPtrErr;
    if (n < 3) return StsSizeErr;
    const double pi = 3.14159265358979323846;
    for (int k = 0; k < n; ++k) {
        const double w = 0.54 - 0.46 * std::cos(2.0 * pi * k / (n - 1));
        v[k] = static_cast<f32>(v[k] * w);
    }
    return StsNoErr;
}

inline Status winBartlettSepInPlace(f32* srcDst, int step, Size roi) {
    if (Status s = detail::checkRoi(roi)) return s;
    if (Status s = detail::checkOperand(srcDst, step, roi, 1)) return s;
    if (roi.width < 3 || roi.height < 3) return StsSizeErr;
    auto triangle = [](int n) {
        std::vector<f32> w(static_cast<std::size_t>(n));
        const f32 last = static_cast<f32>(n - 1);
        for (int i = 0; i < n; ++i) w[i] = 1.0f - std::fabs(2.0f * static_cast<f32>(i) / last - 1.0f);
        return w;
    };
    const std::vector<f32> wx = triangle(roi.width), wy = triangle(roi.height);
    forEachRow(roi, 1, [&](int y) {
        f32* row = rowAt(srcDst, step, y);
        const f32 v = wy[y];
        PRIM_SIMD
        for (int x = 0; x < roi.width; ++x) row[x] *= wx[x] * v;
    });
    return StsNoErr;
}

}  // namespace prim
