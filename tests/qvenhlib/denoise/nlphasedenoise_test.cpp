// The polyphase non-local drivers: the caller's noise level against the
// estimate, the refusals (factor, plane size, phase count, no set-up), the
// pixels the merge leaves, and cleaner photographs on any thread count.
#include <gtest/gtest.h>

#include <limits>

#include "denoise_support.h"
#include "qvenhlib/denoise/nlphasedenoise.h"

using namespace denoise_test;
using qv::CNLPhaseDenoise;
using qv::CNLImDnCn;
using qv::CNLPhaseDenoise3;

namespace {

// A smooth pattern with noise of sigma 0.04, reproducible.
PlanePtr noisyPattern(int w, int h, std::uint32_t seed) {
    PlanePtr noise = randomPlane(w, h, seed);
    return makePlane(w, h, [&](int x, int y) {
        return 0.5f + 0.2f * std::sin(x * 0.2f) * std::cos(y * 0.15f) + 0.14f * (noise->row(y)[x] - 0.5f);
    });
}

struct Three {
    PlanePtr c[3];
    Plane* ptr[3];
    explicit Three(int w, int h, std::uint32_t seed) {
        for (int k = 0; k < 3; ++k) {
            c[k] = noisyPattern(w, h, seed + k);
            ptr[k] = c[k].get();
        }
    }
};

TEST(NLPhaseDenoise, GivenNoiseIsUsedAndZeroIsEstimated) {
    for (int f : {1, 2}) {
        PlanePtr a = noisyPattern(64, 48, 5), b = copyOf(*a), c = copyOf(*a);
        CNLPhaseDenoise d;
        ASSERT_EQ(d.setup(f, 32, false), 0);
        float record[2] = {0.0f, -3.0f};
        float estimated[2];
        ASSERT_GT(d.estimateNoise(a.get(), estimated), 0);
        ASSERT_EQ(d.denoise(a.get(), record, 1.2f, 3.0f, 1.5f), 0);
        EXPECT_EQ(record[0], estimated[0]) << "f " << f;
        EXPECT_EQ(record[1], estimated[1]);
        // The estimate is what the first run used: giving it reproduces it.
        float given[2] = {estimated[0], 7.0f};
        ASSERT_EQ(d.denoise(b.get(), given, 1.2f, 3.0f, 1.5f), 0);
        EXPECT_EQ(given[0], estimated[0]);
        EXPECT_EQ(given[1], 7.0f) << "a given level leaves the record alone";
        EXPECT_EQ(samples(*b), samples(*a));
        // A different level gives a different result.
        float other[2] = {estimated[0] * 3, 0};
        ASSERT_EQ(d.denoise(c.get(), other, 1.2f, 3.0f, 1.5f), 0);
        EXPECT_NE(samples(*c), samples(*a));
    }
}

TEST(NLPhaseDenoise, RefusalsLeaveThePlanes) {
    PlanePtr plane = noisyPattern(48, 48, 7);
    const std::vector<float> before = samples(*plane);
    float noise[2] = {0.02f, 0};
    CNLPhaseDenoise none;
    EXPECT_EQ(none.denoise(plane.get(), noise, 1.2f, 3.0f, 1.5f), 4) << "no set-up";
    CNLPhaseDenoise four;
    four.setup(4, 32, false);
    EXPECT_EQ(four.denoise(plane.get(), noise, 1.2f, 3.0f, 1.5f), 4) << "16 phase images";
    four.factor = 5;
    EXPECT_EQ(four.denoise(plane.get(), noise, 1.2f, 3.0f, 1.5f), 4);
    float untouched[2] = {-1, -1};
    EXPECT_EQ(four.estimateNoise(plane.get(), untouched), 0);
    EXPECT_EQ(untouched[0], -1.0f);
    EXPECT_EQ(samples(*plane), before);

    for (int f : {3, 4}) {
        Three rgb(48, 48, 11);
        const std::vector<float> red = samples(*rgb.c[0]);
        CNLPhaseDenoise3 d3;
        d3.setup(f, 32, true);
        EXPECT_EQ(d3.denoise(rgb.ptr, noise, 1.2f, 3.0f, 1.5f), 4) << "f " << f;
        EXPECT_EQ(samples(*rgb.c[0]), red);
    }
    CNLPhaseDenoise3 none3;
    Three rgb(48, 48, 11);
    EXPECT_EQ(none3.denoise(rgb.ptr, noise, 1.2f, 3.0f, 1.5f), 4) << "no set-up";
}

TEST(NLPhaseDenoise, PlaneOfTheWindowSizeIsAccepted) {
    struct Case {
        int w, h, expected;
    };
    for (const Case c : {Case{32, 32, 0}, Case{31, 32, 4}, Case{32, 31, 4}}) {
        for (int f : {1, 2}) {
            PlanePtr plane = noisyPattern(c.w, c.h, 3);
            float noise[2] = {0.02f, 0};
            CNLPhaseDenoise d;
            d.setup(f, 32, true);
            EXPECT_EQ(d.denoise(plane.get(), noise, 1.2f, 3.0f, 1.5f), c.expected) << c.w << "x" << c.h << " f " << f;
            Three rgb(c.w, c.h, 3);
            CNLPhaseDenoise3 d3;
            d3.setup(f, 32, true);
            EXPECT_EQ(d3.denoise(rgb.ptr, noise, 1.2f, 3.0f, 1.5f), c.expected) << c.w << "x" << c.h << " f " << f;
        }
    }
}

TEST(NLPhaseDenoise, SetupRefusesWhatNoCallCouldUseAndKeepsTheLastSetup) {
    constexpr int kMax = std::numeric_limits<int>::max();
    struct Case {
        int factor, window;
    };
    // Factors outside 1..4 (0 would divide the window), windows whose
    // transforms at the phase size would hold more floats than an int counts.
    const Case cases[] = {{0, 32}, {-1, 32}, {5, 32}, {std::numeric_limits<int>::min(), 32}, {1, kMax},
                          {2, kMax}, {4, 4 * 46340}};
    for (const Case& c : cases) {
        CNLPhaseDenoise d;
        ASSERT_EQ(d.setup(2, 32, true), 0);
        const CNLImDnCn* before = d.multiPlaneDenoiser;
        EXPECT_EQ(d.setup(c.factor, c.window, false), 4) << c.factor << " " << c.window;
        EXPECT_EQ(d.multiPlaneDenoiser, before);
        EXPECT_EQ(d.imageDenoiser, nullptr);
        EXPECT_EQ(d.factor, 2);
        EXPECT_EQ(d.windowSize, 32);
        EXPECT_TRUE(d.fast);

        CNLPhaseDenoise3 d3;
        ASSERT_EQ(d3.setup(1, 32, true), 0);
        const CNLImDnCn* before3 = d3.multiPlaneDenoiser;
        EXPECT_EQ(d3.setup(c.factor, c.window, false), 4) << c.factor << " " << c.window;
        EXPECT_EQ(d3.multiPlaneDenoiser, before3);
        EXPECT_EQ(d3.factor, 1);
        EXPECT_EQ(d3.windowSize, 32);
    }
}

TEST(NLPhaseDenoise, SetupKeepsOneDenoiser) {
    CNLPhaseDenoise d;
    d.setup(1, 32, false);
    EXPECT_NE(d.imageDenoiser, nullptr);
    EXPECT_EQ(d.multiPlaneDenoiser, nullptr);
    d.setup(2, 32, true);
    EXPECT_EQ(d.imageDenoiser, nullptr);
    ASSERT_NE(d.multiPlaneDenoiser, nullptr);
    EXPECT_EQ(d.multiPlaneDenoiser->windowWidth, 16);
    EXPECT_EQ(d.multiPlaneDenoiser->stepX, 4);
    EXPECT_EQ(d.multiPlaneDenoiser->groupMaximum, 8);
}

TEST(NLPhaseDenoise, MergeWritesOddSidesAndLeavesColumnsPastTheLastPhase) {
    // f = 2 on 65 x 49: the last column and row are denoised too.
    PlanePtr odd = noisyPattern(65, 49, 9);
    PlanePtr oddInput = copyOf(*odd);
    float noise[2] = {0.04f, 0};
    CNLPhaseDenoise d;
    d.setup(2, 32, false);
    ASSERT_EQ(d.denoise(odd.get(), noise, 1.2f, 3.0f, 1.5f), 0);
    int changedColumn = 0, changedRow = 0;
    for (int y = 0; y < 49; ++y) changedColumn += odd->row(y)[64] != oddInput->row(y)[64];
    for (int x = 0; x < 65; ++x) changedRow += odd->row(48)[x] != oddInput->row(48)[x];
    EXPECT_GT(changedColumn, 45);
    EXPECT_GT(changedRow, 60);

    // f = 3 on 64 x 48 (64 = 3 x 21 + 1): the last column keeps its input.
    // (A window of 48 gives the phases a window of 16: 32 / 3 would be
    // less than a block and a step.)
    PlanePtr plane = noisyPattern(64, 48, 9);
    PlanePtr input = copyOf(*plane);
    d.setup(3, 48, false);
    ASSERT_EQ(d.denoise(plane.get(), noise, 1.2f, 3.0f, 1.5f), 0);
    int changed = 0;
    for (int y = 0; y < 48; ++y) {
        EXPECT_EQ(plane->row(y)[63], input->row(y)[63]) << "row " << y;
        changed += plane->row(y)[62] != input->row(y)[62];
    }
    EXPECT_GT(changed, 40);
}

TEST(NLPhaseDenoise, CleanerPhotographsOnAnyThreadCount) {
    auto clean = photoCrop("astronaut.png", 100, 60, 160, 128);
    if (!clean) GTEST_SKIP() << "python3-skimage photographs not installed";
    for (int f : {1, 2}) {
        double before = 0, after = 0;
        denoise_test::expectSameWithOneThreadAndEight<std::vector<float>>(
            [&](std::vector<float>& result) {
                Rgb noisy = withNoise(*clean, 15.0f, 31);
                before = psnr(noisy.ptr, clean->ptr, 3);
                CNLPhaseDenoise3 d3;
                d3.setup(f, 32, false);
                float noise[2] = {0, 0};
                ASSERT_EQ(d3.denoise(noisy.ptr, noise, 1.2f, 3.0f, 1.5f), 0);
                after = psnr(noisy.ptr, clean->ptr, 3);
                for (int k = 0; k < 3; ++k) {
                    std::vector<float> s = samples(*noisy.c[k]);
                    result.insert(result.end(), s.begin(), s.end());
                }
                // One plane through the single-plane driver.
                Rgb single = withNoise(*clean, 15.0f, 32);
                const double singleBefore = psnr(single.ptr + 1, clean->ptr + 1, 1);
                CNLPhaseDenoise d;
                d.setup(f, 32, false);
                float n1[2] = {0, 0};
                ASSERT_EQ(d.denoise(single.ptr[1], n1, 1.2f, 3.0f, 1.5f), 0);
                EXPECT_GT(psnr(single.ptr + 1, clean->ptr + 1, 1), singleBefore + 2.0) << "f " << f;
                std::vector<float> s = samples(*single.c[1]);
                result.insert(result.end(), s.begin(), s.end());
            },
            "f " + std::to_string(f));
        EXPECT_GT(after, before + 3.0) << "f " << f;
    }
}

}  // namespace
