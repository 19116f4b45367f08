// The noise-level estimator: the level against the noise added to
// photographs, the flatness limit at fractions 0 and 1, the value band,
// small planes, and negative values under a negative lower bound.
#include <gtest/gtest.h>

#include <cmath>

#include "denoise_support.h"
#include "qvenhlib/denoise/noiselevelest.h"

using namespace denoise_test;
using qv::CNoiseLevelEst;

namespace {

TEST(NoiseLevelEst, TracksNoiseAddedToPhotographs) {
    auto clean = photoCrop("astronaut.png", 0, 0, 256, 256);
    if (!clean) GTEST_SKIP() << "python3-skimage photographs not installed";
    // The level, in 8-bit units, against sigma: within the band below
    // (texture counts as noise when the noise is light).
    struct Case {
        float sigma, low, high;
    };
    for (const Case c : {Case{2, 1.6f, 3.2f}, Case{5, 4.4f, 6.0f}, Case{10, 9.0f, 11.0f}, Case{20, 18.0f, 22.0f},
                         Case{30, 27.0f, 33.0f}}) {
        Rgb noisy = withNoise(*clean, c.sigma, 77);
        CNoiseLevelEst est(0.5f, 0.0f, 1.0f);
        for (int k = 0; k < 3; ++k) {
            const float level = est.estimate(*noisy.c[k]) * 255.0f;
            EXPECT_GT(level, c.low) << "sigma " << c.sigma << " plane " << k;
            EXPECT_LT(level, c.high) << "sigma " << c.sigma << " plane " << k;
            EXPECT_GT(est.count, 0.3f * 252 * 252);
        }
    }
}

TEST(NoiseLevelEst, FlatnessLimitAndValueBand) {
    // Flat 0.5 left of column 12, a ramp from 0.55 rising 0.015 a column
    // right of it: the 3 x 3 median is the plane itself, so the edge
    // strength is 0 up to column 10, 15 at column 11 and 9 on the ramp.
    PlanePtr plane = makePlane(40, 24, [&](int x, int) { return x < 12 ? 0.5f : 0.55f + 0.015f * (x - 12); });
    const float inner = 36.0f * 20.0f;

    CNoiseLevelEst flat(0.0f, 0.0f, 1.0f);
    EXPECT_EQ(flat.estimate(*plane), 0.0f) << "only the flat pixels, whose response is 0";
    EXPECT_EQ(flat.count, 9.0f * 20.0f);
    EXPECT_FLOAT_EQ(flat.meanRoot, std::sqrt(0.5f));

    // Fraction 1: every inner pixel; the kernel's second difference down
    // the columns makes the response 0 on a plane that varies along x only.
    CNoiseLevelEst all(1.0f, 0.0f, 1.0f);
    EXPECT_NEAR(all.estimate(*plane), 0.0f, 1e-7f);
    EXPECT_EQ(all.count, inner);

    // The value band: the flat columns 2..11 only.
    CNoiseLevelEst band(1.0f, 0.49f, 0.51f);
    band.estimate(*plane);
    EXPECT_EQ(band.count, 10.0f * 20.0f);

    CNoiseLevelEst none(1.0f, 0.6f, 0.4f);
    EXPECT_EQ(none.estimate(*plane), 0.0f);
    EXPECT_EQ(none.count, 0.0f);
    EXPECT_EQ(none.meanRoot, 0.0f);
}

TEST(NoiseLevelEst, SmallPlanesAndNegativeValues) {
    for (int side : {1, 4}) {
        PlanePtr tiny = randomPlane(side, side, 1);
        CNoiseLevelEst est(0.5f, 0.0f, 1.0f);
        EXPECT_EQ(est.estimate(*tiny), 0.0f);
        EXPECT_EQ(est.meanRoot, 0.0f);
        EXPECT_EQ(est.count, 0.0f);
    }
    PlanePtr five = randomPlane(5, 5, 1);
    CNoiseLevelEst est5(1.0f, 0.0f, 1.0f);
    est5.estimate(*five);
    EXPECT_EQ(est5.count, 1.0f) << "one pixel 2 in from every edge";

    // Values in -0.5..0.5 under lower -1: the negative ones add a root of 0.
    PlanePtr centred = makePlane(30, 30, [](int x, int y) { return ((x + y) % 2 ? 0.25f : -0.25f); });
    CNoiseLevelEst est(1.0f, -1.0f, 1.0f);
    est.estimate(*centred);
    EXPECT_EQ(est.count, 26.0f * 26.0f);
    EXPECT_NEAR(est.meanRoot, 0.5f * 0.5f, 1e-6f);
    // The constructor's mean root of the band, before any estimate.
    EXPECT_FLOAT_EQ(CNoiseLevelEst(0.5f, 0.04f, 0.36f).meanRoot, 0.4f);
}

}  // namespace
