#include <array>
#include <cmath>

#include "prim/lut.h"
#include "qvenhlib/detail/upsample2x.h"
#include "upsample2x_kernel.h"

namespace qv {
namespace {

// exp(-a_k) at a_k = level / (2 sigma); the last level is fixed.
constexpr int kCurvePoints = 13;
constexpr float kCurveA[kCurvePoints - 1] = {0.0f,        0.201189354f, 0.676717579f, 1.37583756f,
                                             2.27619767f, 3.36358571f,  4.62774754f,  6.06075239f,
                                             7.65618563f, 9.40869427f,  11.3137083f,  13.3672533f};
constexpr float kCurveValues[kCurvePoints] = {1.0f,           0.817757547f,    0.508282661f,   0.252627909f,
                                              0.102673866f,   0.0346109346f,   0.0097767543f,  0.00233264477f,
                                              0.000473108521f, 8.20079222e-05f, 1.22044676e-05f, 1.5655811e-06f,
                                              1.73719177e-12f};
constexpr float kLastLevel = 131072.0f;

// Float weights follow a piecewise-linear exp(-d / (2 sigma)). A distance at
// or beyond the last level takes the last value (the curve would hand the
// distance itself back). Levels that a very large sigma pushes past the
// last one are held at it, so the curve stays non-decreasing.
struct CurveWeigher {
    using Dist = float;
    const std::array<float, kCurvePoints> levels;
    const prim::LinearLut curve;  // reads `levels`: the weigher is never copied

    explicit CurveWeigher(float sigma) : levels(levelsFor(sigma)), curve(levels.data(), kCurveValues, kCurvePoints) {}
    CurveWeigher(const CurveWeigher&) = delete;
    CurveWeigher& operator=(const CurveWeigher&) = delete;

    static std::array<float, kCurvePoints> levelsFor(float sigma) {
        const float width = sigma + sigma;
        std::array<float, kCurvePoints> l{};
        for (int k = 1; k < kCurvePoints - 1; ++k) l[k] = std::fmin(kCurveA[k] * width, kLastLevel);
        l[kCurvePoints - 1] = kLastLevel;
        return l;
    }

    static float absDiff(float a, float b) { return std::fabs(a - b); }
    float operator()(float d) const { return d >= kLastLevel ? kCurveValues[kCurvePoints - 1] : curve(d); }
};

}  // namespace

int CUpSampleQV2X(GIMG<unsigned char>* const* lowPlanes, GIMG<unsigned char>* const* outPlanes, int planeCount,
                  GIMG<unsigned char>* const* guidePlanes, int guideCount, float sigma) {
    if (!upsample2x::acceptable(lowPlanes, outPlanes, planeCount, guidePlanes, guideCount, 0, sigma)) return 0;
    std::array<unsigned char, 256> table;
    upsample2x::fillWeightTable(table.data(), 256, sigma);
    const upsample2x::TableWeigher<unsigned char> weigher{table.data()};
    return upsample2x::upsample(lowPlanes, outPlanes, planeCount, guidePlanes, guideCount, weigher);
}

int CUpSampleQV2X(GIMG<float>* const* lowPlanes, GIMG<float>* const* outPlanes, int planeCount,
                  GIMG<float>* const* guidePlanes, int guideCount, float sigma) {
    if (!upsample2x::acceptable(lowPlanes, outPlanes, planeCount, guidePlanes, guideCount, 1, sigma)) return 0;
    const CurveWeigher weigher(sigma);
    return upsample2x::upsample(lowPlanes, outPlanes, planeCount, guidePlanes, guideCount, weigher);
}

}  // namespace qv
