// The multi-plane denoiser: its construction and parameters, its
// refusals, the deconvolution boost and what it writes where no group
// reaches.
#include "qvenhlib/denoise/nlimdncn.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "denoise_support.h"

using namespace qv;
using namespace denoise_test;

namespace {

TEST(NLImDnCnConstruction, GroupMaximumAndExclusionRadiusAreClamped) {
    CNLImDnCn standard;
    EXPECT_EQ(standard.blockWidth, 8);
    EXPECT_EQ(standard.groupMaximum, 12);
    EXPECT_EQ(standard.exclusionRadiusX, 1);
    EXPECT_EQ(standard.deconvolutionGain(), nullptr);

    struct Case {
        int groupMaximum, radius, block, expectedMaximum, expectedRadius;
    };
    const Case cases[] = {{1, 1, 8, 2, 1}, {40, 1, 8, 17, 1}, {12, 9, 8, 12, 7}, {12, -3, 8, 12, 0}};
    for (const Case& c : cases) {
        CNLImDnCn nl(c.groupMaximum, c.radius, c.block, 32);
        EXPECT_EQ(nl.groupMaximum, c.expectedMaximum) << c.groupMaximum;
        EXPECT_EQ(nl.exclusionRadiusX, c.expectedRadius) << c.radius;
        EXPECT_EQ(nl.exclusionRadiusY, c.expectedRadius) << c.radius;
        nl.setParams(c.radius, 0.1f, 1.0f, 3.0f, 0.01f, 1.5f, 0.03f, 1.0f, 0.0f);
        EXPECT_EQ(nl.exclusionRadiusX, c.expectedRadius) << "setParams " << c.radius;
    }
}

TEST(NLImDnCnRefusals, WrongCountsAndSizesChangeNothing) {
    PlanePtr a = randomPlane(40, 40, 1), other = randomPlane(40, 41, 2);
    struct Case {
        const char* what;
        int matchCount, filteredCount;
        Plane *pilot, *guide, *input0, *input1;
        int result;
        int block = 8;
        int window = 32;
    };
    const Case cases[] = {
        {"13 filtered planes", 1, 13, a.get(), nullptr, a.get(), a.get(), 4},
        {"4 matching planes", 4, 2, a.get(), nullptr, a.get(), a.get(), 4},
        {"no matching plane", 0, 2, a.get(), nullptr, a.get(), a.get(), 4},
        {"a pilot of another size", 1, 2, other.get(), nullptr, a.get(), a.get(), 2},
        {"input 0 of another size", 1, 2, a.get(), nullptr, other.get(), a.get(), 2},
        {"input 1 of another size", 1, 2, a.get(), nullptr, a.get(), other.get(), 2},
        {"a guide of another size", 1, 2, a.get(), other.get(), a.get(), a.get(), 2},
        {"block 0", 1, 2, a.get(), nullptr, a.get(), a.get(), 4, 0},
        // Buffers of more floats than an int counts: refused before any is made.
        {"window beyond the buffers", 1, 2, a.get(), nullptr, a.get(), a.get(), 4, 8,
         std::numeric_limits<int>::max()},
        {"block beyond the buffers", 1, 2, a.get(), nullptr, a.get(), a.get(), 4, 20000, 20001},
    };
    for (const Case& c : cases) {
        CNLImDnCn nl(12, 1, c.block, c.window);
        nl.setParams(1, 0.1f, 1.0f, 3.0f, 0.02f, 1.5f, 0.03f, 1.0f, 0.0f);
        std::vector<PlanePtr> outputs;
        std::vector<Plane*> inputs, outs;
        for (int i = 0; i < 13; ++i) {
            outputs.push_back(makePlane(40, 40, [](int, int) { return 7.0f; }));
            outs.push_back(outputs.back().get());
            inputs.push_back(i == 0 ? c.input0 : i == 1 ? c.input1 : a.get());
        }
        Plane* matching[4] = {a.get(), a.get(), a.get(), a.get()};
        EXPECT_EQ(nl.denoise(c.matchCount, matching, c.pilot, c.guide, c.filteredCount, inputs.data(), outs.data()),
                  c.result)
            << c.what;
        for (const PlanePtr& out : outputs)
            for (float v : samples(*out)) ASSERT_EQ(v, 7.0f) << c.what;
    }
}

TEST(NLImDnCnDeconvolution, BlurSigmaAbove009BoostsEveryFrequencyButZero) {
    CNLImDnCn nl(12, 1, 10, 32);
    const int count = 10 * 6;
    for (float sigma : {0.0f, 0.09f, std::numeric_limits<float>::quiet_NaN()}) {
        nl.setParams(1, 0.1f, 1.0f, 3.0f, 0.01f, 1.5f, 0.03f, 1.0f, sigma);
        EXPECT_EQ(nl.deconvolutionGain(), nullptr) << sigma;
    }
    for (float sigma : {0.1f, 0.8f, 1.5f}) {
        nl.setParams(1, 0.1f, 1.0f, 3.0f, 0.01f, 1.5f, 0.03f, 1.0f, sigma);
        const float* gain = nl.deconvolutionGain();
        ASSERT_NE(gain, nullptr) << sigma;
        EXPECT_EQ(gain[0], 1.0f) << sigma;
        for (int k = 0; k < count; ++k) ASSERT_GE(gain[k], 1.0f) << sigma << " " << k;
        // The highest frequency of both axes (row 5, column 5) is damped most.
        const float highest = gain[5 * 6 + 5];
        if (sigma > 0.5f) {
            EXPECT_GT(highest, gain[1]) << sigma;
            EXPECT_GT(highest, 1.5f) << sigma;
        }
    }
    nl.setParams(1, 0.1f, 1.0f, 3.0f, 0.01f, 1.5f, 0.03f, 1.0f, 0.05f);
    EXPECT_EQ(nl.deconvolutionGain(), nullptr) << "a later sigma at most 0.09 drops the boost";
}

// Blocks of 4 every 6 pixels on planes that repeat every 6 pixels: every
// group holds exact twins on one 6-pixel grid, so columns and rows 4 and 5
// of every period, and the planes' last six, are never covered.
bool uncovered(int x, int y) { return x % 6 >= 4 || y % 6 >= 4 || x >= 34 || y >= 34; }

TEST(NLImDnCn, PixelsNoGroupCoversKeepTheirInputInEveryPlane) {
    PlanePtr matching = periodicPlane(40, 40, 6, 3);
    PlanePtr inputs[2] = {randomPlane(40, 40, 4), randomPlane(40, 40, 5)};
    PlanePtr outputs[2] = {std::make_unique<Plane>(40, 40), std::make_unique<Plane>(40, 40)};
    CNLImDnCn nl(4, 1, 4, 14);
    nl.stepX = nl.stepY = 6;
    nl.setParams(1, 0.125f, 1.25f, 3.0f, 0.01f, 1.5f, 0.0f, 1.0f, 0.0f);
    Plane* match[1] = {matching.get()};
    Plane* in[2] = {inputs[0].get(), inputs[1].get()};
    Plane* out[2] = {outputs[0].get(), outputs[1].get()};
    ASSERT_EQ(nl.denoise(1, match, inputs[0].get(), nullptr, 2, in, out), 0);
    int checked = 0, covered = 0, changed = 0;
    for (int c = 0; c < 2; ++c)
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x) {
                const float before = inputs[c]->row(y)[x], after = outputs[c]->row(y)[x];
                if (uncovered(x, y)) {
                    ASSERT_FLOAT_EQ(after, before) << c << ": " << x << "," << y;
                    ++checked;
                } else {
                    ++covered;
                    changed += std::fabs(after - before) > 1e-4f;
                }
            }
    EXPECT_GT(checked, 0);
    EXPECT_GT(changed, covered / 2) << "the covered pixels are filtered";
}

TEST(NLImDnCn, AGuidePlaneSetsTheGainAndTheResultStaysInRange) {
    PlanePtr clean = makePlane(64, 64, [](int x, int y) { return 0.5f + 0.3f * std::sin(x * 0.2f + y * 0.1f); });
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    PlanePtr noisy = makePlane(64, 64, [&](int x, int y) { return clean->row(y)[x] + noise(rng); });
    PlanePtr out = std::make_unique<Plane>(64, 64);
    CNLImDnCn nl(8, 1, 8, 24);
    nl.setParams(1, 0.125f, 1.25f, 3.0f, 0.05f, 1.5f, 0.03f, 1.0f, 0.0f);
    Plane* match[1] = {noisy.get()};
    Plane* in[1] = {noisy.get()};
    Plane* outs[1] = {out.get()};
    ASSERT_EQ(nl.denoise(1, match, noisy.get(), clean.get(), 1, in, outs), 0);
    Plane* cleanPlanes[1] = {clean.get()};
    EXPECT_GT(psnr(outs, cleanPlanes, 1), psnr(in, cleanPlanes, 1) + 3.0);
    for (float v : samples(*out)) ASSERT_TRUE(v > -0.5f && v < 1.5f);
}

}  // namespace
