// The median-filter noise estimator: its factor table, its masked and
// small-plane results, its response to added noise on photographs, and
// that it leaves the plane as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "denoise_support.h"
#include "qvenhlib/denoise/noiseestmedf.h"

using namespace denoise_test;
using qv::CNoiseEstbyMedf;

namespace {

TEST(NoiseEstbyMedf, FactorTable) {
    struct Case {
        float ratio, factor;
    };
    for (const Case c : {Case{0.9f, 0.0f}, Case{0.88206f, 0.5f}, Case{0.85f, 0.5f}, Case{0.7733050f, 0.55f},
                         Case{0.47339f, 0.9f}, Case{0.42193f, 1.0f}, Case{0.25626f, 1.5f}, Case{0.1f, 1.5f}})
        EXPECT_NEAR(CNoiseEstbyMedf::noiseFactor(c.ratio), c.factor, 1e-6f) << "ratio " << c.ratio;
    // A ratio that compares with nothing stays inside the table.
    EXPECT_TRUE(std::isnan(CNoiseEstbyMedf::noiseFactor(std::nanf(""))));
    // The factor rises as the ratio falls, without a jump below the first step.
    float previous = CNoiseEstbyMedf::noiseFactor(0.82103f);
    for (float r = 0.82f; r > 0.25f; r -= 0.005f) {
        const float f = CNoiseEstbyMedf::noiseFactor(r);
        EXPECT_GE(f, previous);
        EXPECT_LT(f - previous, 0.06f);
        previous = f;
    }
}

TEST(NoiseEstbyMedf, EveryPixelMaskedGivesTheLastBin) {
    // Black and white halves: the black pixels lie below the dark limit,
    // the white ones above the mean.
    PlanePtr halves = makePlane(40, 30, [](int x, int) { return x < 20 ? 0.0f : 1.0f; });
    CNoiseEstbyMedf est;
    EXPECT_NEAR(est.estNoise(*halves), 1.54f, 0.01f);
}

TEST(NoiseEstbyMedf, RefusalsAndSmallPlanes) {
    PlanePtr plane = randomPlane(36, 36, 1);
    CNoiseEstbyMedf est;
    EXPECT_EQ(est.estNoiseMinBlock(*plane), 1e-5f) << "no block fits 36 x 36";
    PlanePtr larger = randomPlane(60, 60, 1);
    EXPECT_GT(est.estNoiseMinBlock(*larger), 1e-3f);

    est.medianSize = 4;
    EXPECT_EQ(est.estNoise(*plane), -1.0f);
    est.medianSize = 3;
    EXPECT_GE(est.estNoise(*plane), 0.5f / 32767 * 1.54f);
    for (auto [w, h] : {std::pair{4, 9}, std::pair{9, 4}}) {
        PlanePtr tiny = randomPlane(w, h, 2);
        EXPECT_EQ(est.estNoise(*tiny), -1.0f);
        EXPECT_EQ(est.estNoiseMinBlock(*tiny), -1.0f);
    }
}

TEST(NoiseEstbyMedf, PlaneUnchangedAndWorkImagesKept) {
    // Values whose scaling by 32767 and back would not round-trip exactly.
    PlanePtr plane = makePlane(47, 33, [](int x, int y) { return 0.1f + 0.0123457f * ((x * 7 + y * 13) % 61); });
    const std::vector<float> before = samples(*plane);
    CNoiseEstbyMedf est;
    float out[2];
    EXPECT_EQ(est.estimate(*plane, out), 1);
    EXPECT_EQ(est.medianSize, 5);
    const qv::GIMG<short>* a = est.workA;
    est.estNoiseMinBlock(*plane);
    EXPECT_EQ(est.workA, a) << "same size: the work images stay";
    EXPECT_EQ(samples(*plane), before);
}

// The estimate follows the noise added to photographs (8-bit units),
// within 15 % + 2 levels.
TEST(NoiseEstbyMedf, RisesWithAddedNoiseOnPhotographs) {
    for (const char* photo : {"chelsea.png", "coffee.png", "astronaut.png"}) {
        auto clean = photoLuminance(photo, 256, 256);
        if (!clean) GTEST_SKIP() << "python3-skimage photographs not installed";
        float previous = 0.0f;
        for (float sigma : {2.0f, 5.0f, 10.0f, 15.0f, 20.0f, 30.0f}) {
            std::mt19937 rng(7);
            std::normal_distribution<float> noise(0.0f, sigma / 255.0f);
            PlanePtr noisy = makePlane(256, 256, [&](int x, int y) { return clean->row(y)[x] + noise(rng); });
            CNoiseEstbyMedf est;
            float out[2];
            est.estimate(*noisy, out);
            const float measured = out[0] * 255.0f;
            EXPECT_GT(measured, previous) << photo << " sigma " << sigma;
            // Texture adds to the smallest levels, bin widths quantise the largest.
            EXPECT_NEAR(measured, sigma, 0.15f * sigma + 2.0f) << photo << " sigma " << sigma;
            previous = measured;
        }
    }
}

}  // namespace
