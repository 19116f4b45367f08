// The tone stage, the detail band and the edge maps on small fixtures with
// exact expected values.
#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "../support/image_pixels.h"
#include "../support/plane_triple.h"
#include "prim/parallel.h"
#include "qvenhlib/adjusthls.h"
#include "qvenhlib/tessorafilter.h"

using namespace qv;

namespace {

using PlaneF = GIMG<float>;

std::unique_ptr<PlaneF> plane(int w, int h, const std::function<float(int, int)>& f) {
    auto p = std::make_unique<PlaneF>(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p->row(y)[x] = f(x, y);
    return p;
}

// ---- tone ----

void colours(int x, int y, float* v) {
    v[0] = static_cast<float>(x % 7) / 6.0f;
    v[1] = static_cast<float>(y % 5) / 4.0f;
    v[2] = static_cast<float>((x * y) % 9) / 8.0f;
}

TEST(AdjustHLS, NeutralSettingsMakeOnlyTheRoundTrip) {
    Triple t(14, 10, colours), ref(14, 10, colours), nearOne(14, 10, colours);
    EXPECT_EQ(AdjustHLS().Proc(t.ptr, 1.0f, 0.0f, 1.0f, 1.0f), 1);
    AdjustHLS().Proc(nearOne.ptr, 1.0f, 0.0f, 1.0f, 1.00005f);
    for (int k = 0; k < 3; ++k)
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 14; ++x) {
                ASSERT_NEAR(t.at(k, x, y), ref.at(k, x, y), 2e-6);
                ASSERT_EQ(nearOne.at(k, x, y), t.at(k, x, y)) << "a boost within 0.0001 of 1 is 1";
            }
}

TEST(AdjustHLS, ContrastPivotsAboutMidGreyAndBrightnessShifts) {
    struct Case {
        float contrast, brightness, grey, expected;
    };
    const Case cases[] = {{0.0f, 0.0f, 0.1f, 0.5f}, {0.0f, 0.25f, 0.9f, 0.75f}, {1.0f, 0.25f, 0.3f, 0.55f},
                          {1.0f, 0.25f, 0.9f, 1.0f}, {2.0f, 0.0f, 0.6f, 0.7f}, {2.0f, 0.0f, 0.1f, 0.0f}};
    for (const Case& c : cases) {
        Triple t(3, 2, [&](int, int, float* v) { v[0] = v[1] = v[2] = c.grey; });
        AdjustHLS().Proc(t.ptr, c.contrast, c.brightness, 1.0f, 1.0f);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(t.at(k, 1, 1), c.expected, 1e-6) << c.contrast << " " << c.grey;
    }
}

TEST(AdjustHLS, SaturationBoostFollowsTheTable) {
    // A saturated red sets mx = 1; (0.625, 0.375, 0.375) has S = 0.25, a
    // level of the table, and boost 0.5 takes it to exactly 0.5.
    Triple t(2, 1, [](int x, int, float* v) {
        v[0] = x == 0 ? 1.0f : 0.625f;
        v[1] = v[2] = x == 0 ? 0.0f : 0.375f;
    });
    AdjustHLS().Proc(t.ptr, 1.0f, 0.0f, 1.0f, 0.5f);
    EXPECT_NEAR(t.at(0, 1, 0), 0.75f, 1e-6);
    EXPECT_NEAR(t.at(1, 1, 0), 0.25f, 1e-6);
    EXPECT_NEAR(t.at(0, 0, 0), 1.0f, 1e-6) << "the strongest saturation stays";
    // Saturation 0 greys everything; an achromatic tile stays achromatic.
    Triple grey(5, 4, colours);
    AdjustHLS().Proc(grey.ptr, 1.0f, 0.0f, 0.0f, 0.5f);
    for (int x = 0; x < 5; ++x) {
        EXPECT_EQ(grey.at(0, x, 3), grey.at(1, x, 3));
        EXPECT_EQ(grey.at(1, x, 3), grey.at(2, x, 3));
    }
}

// ---- detail band ----

// A 20 x 20 plane at `background` with a square of `side` at (6, 6) holding
// `square`; values given as 8-bit levels of the flattening (v = l / 255.5).
std::unique_ptr<PlaneF> squarePlane(int background, int square, int side) {
    return plane(20, 20, [=](int x, int y) {
        const bool in = x >= 6 && x < 6 + side && y >= 6 && y < 6 + side;
        return static_cast<float>(in ? square : background) / 255.5f;
    });
}

TEST(Bandpass, FeaturesBetweenTheLimitsBrightUpDarkDown) {
    struct Case {
        int background, square, side, small, large;
        float threshold;
        int expectedLevel;  // 128 + bright - dark at the square
    };
    const Case cases[] = {
        {51, 153, 3, 0, 20, 0.0f, 128 + 102},  // bright square inside the band
        {153, 51, 3, 0, 20, 0.0f, 128 - 102},  // dark square
        {51, 151, 3, 0, 20, 0.5f, 128 + 70},   // threshold 0.5: (100 - 64) * 31 / 16 = 69.75 -> 70
        {51, 153, 6, 0, 20, 0.0f, 128},        // larger than the upper limit
        {51, 153, 3, 16, 40, 0.0f, 128},       // smaller than the lower limit
        {51, 255, 3, 0, 20, 0.0f, 128 + 127},  // clipped to +127 by the offset
    };
    for (const Case& c : cases) {
        auto p = squarePlane(c.background, c.square, c.side);
        EXPECT_EQ(TessoraFilter().Bandpass(p.get(), c.small, c.large, c.threshold, 1.0f, 1.0f), 0);
        const float at = (static_cast<float>(c.expectedLevel) - 128.0f) * (1.0f / 255.5f);
        EXPECT_EQ(p->row(7)[7], at) << c.square << " on " << c.background;
        EXPECT_EQ(p->row(0)[0], 0.0f);
        p->release();
    }
}

TEST(Bandpass, EmptyBandsGiveZero) {
    for (auto [small, large] : {std::pair{40, 40}, std::pair{50, 10}, std::pair{0, 1}}) {
        auto p = squarePlane(51, 153, 3);
        TessoraFilter().Bandpass(p.get(), small, large, 0.0f, 1.0f, 2.0f);
        for (float v : pixels(*p)) ASSERT_EQ(v, 0.0f) << small << " " << large;
    }
    auto flat = plane(9, 9, [](int, int) { return 0.4f; });
    TessoraFilter().Bandpass(flat.get(), 0, 50, 0.0f, 1.0f, 0.5f);
    for (float v : pixels(*flat)) ASSERT_EQ(v, 0.0f);
}

TEST(Bandpass, BoostReshapesMagnitudesAndKeepsSigns) {
    // Bright square +102, dark square -51: mx = 102 / 255.5, and 51 / 255.5
    // is level 4 of 8, so boost 2 maps it to mx (1/2)^2.
    auto p = plane(30, 30, [](int x, int y) {
        if (x >= 4 && x < 7 && y >= 4 && y < 7) return 153.0f / 255.5f;
        if (x >= 20 && x < 23 && y >= 20 && y < 23) return 0.0f;
        return 51.0f / 255.5f;
    });
    TessoraFilter().Bandpass(p.get(), 0, 20, 0.0f, 1.0f, 2.0f);
    const float mx = 102.0f * (1.0f / 255.5f);
    EXPECT_EQ(p->row(5)[5], mx) << "magnitudes at mx stay";
    EXPECT_NEAR(p->row(21)[21], -mx * 0.25f, 1e-7);
    EXPECT_EQ(p->row(0)[0], 0.0f);
}

// ---- edge maps ----

// A vertical step: `left` on columns below 8, `right` from 8 on, on the
// 0..255 scale of the edge maps (v = l / 255).
Triple stepTriple(int left, int right) {
    return Triple(16, 12, [=](int x, int, float* v) {
        v[0] = v[1] = v[2] = static_cast<float>(x < 8 ? left : right) / 255.0f;
    });
}

float level(float v) { return std::nearbyint(v * 255.0f); }

TEST(Edge, SettingsByMode) {
    struct Case {
        int mode, mask, bits;
        float unit;
        bool lines;
    };
    const Case cases[] = {{1, 3, 2, 4, false}, {3, 3, 2, 4, true}, {0, 5, 5, 32, false}, {2, 5, 5, 32, true},
                          {7, 5, 5, 32, true},  {-5, 5, 5, 32, false}};
    for (const Case& c : cases) {
        const TessoraFilter::EdgeSettings s = TessoraFilter::edgeSettings(c.mode);
        EXPECT_EQ(s.mask, c.mask) << c.mode;
        EXPECT_EQ(s.scaleBits, c.bits);
        EXPECT_EQ(s.cannyUnit, c.unit);
        EXPECT_EQ(s.lines, c.lines);
    }
}

TEST(Edge, GradientEdgesOfAStep) {
    // 3x3: (|Gx| + |Gy|) / 4 = 100 at the two columns beside the step.
    Triple t = stepTriple(0, 100);
    EXPECT_EQ(TessoraFilter().Edge(t.ptr, 1, 0, 0.0f, 1.0f, 0.0f, 0.0f), 0);
    for (int x = 0; x < 16; ++x) EXPECT_EQ(t.at(0, x, 5), (x == 7 || x == 8) ? 100.0f * 0.0039215689f : 0.0f) << x;
    // A threshold of 20 is subtracted and the rest stretched back to 100.
    Triple u = stepTriple(0, 100);
    TessoraFilter().Edge(u.ptr, 1, 20, 0.0f, 1.0f, 0.0f, 0.0f);
    EXPECT_EQ(level(u.at(1, 7, 5)), 100.0f);
    // Strength 0.5 halves; 5x5 gives (|Gx| + |Gy|) / 32 = 48 * 100 / 32.
    Triple half = stepTriple(0, 100), wide = stepTriple(0, 100);
    TessoraFilter().Edge(half.ptr, 1, 0, 0.0f, 0.5f, 0.0f, 0.0f);
    TessoraFilter().Edge(wide.ptr, 0, 0, 0.0f, 1.0f, 0.0f, 0.0f);
    EXPECT_EQ(level(half.at(2, 8, 5)), 50.0f);
    EXPECT_EQ(level(wide.at(2, 8, 5)), 150.0f);
}

TEST(Edge, NothingForFlatPlanesWeakThresholdsOrTinyStrength) {
    Triple flat(10, 8, [](int, int, float* v) { v[0] = v[1] = v[2] = 0.4f; });
    TessoraFilter().Edge(flat.ptr, 0, 0, 0.0f, 1.0f, 0.0f, 0.0f);
    for (int k = 0; k < 3; ++k)
        for (float v : pixels(*flat.p[k])) ASSERT_EQ(v, 0.0f);
    Triple weak = stepTriple(0, 20);
    TessoraFilter().Edge(weak.ptr, 1, 20, 0.0f, 1.0f, 0.0f, 0.0f);
    for (float v : pixels(*weak.p[0])) ASSERT_EQ(v, 0.0f) << "the strongest edge does not exceed the threshold";
    Triple untouched = stepTriple(0, 100), ref = stepTriple(0, 100);
    TessoraFilter().Edge(untouched.ptr, 1, 0, 0.0f, 0.0005f, 0.0f, 0.0f);
    EXPECT_EQ(pixels(*untouched.p[0]), pixels(*ref.p[0]));
}

TEST(Edge, OnePixelLinesAndTheirThickening) {
    // 3x3 lines: the plateau of the two equal magnitudes gives one column;
    // (|Gx| + |Gy|) 32 / 128 = 100, times 255/256 on the line, rounded.
    Triple lines = stepTriple(0, 100);
    TessoraFilter().Edge(lines.ptr, 3, 10, 0.0f, 1.0f, 0.0f, 0.0f);
    for (int x = 0; x < 16; ++x) EXPECT_EQ(level(lines.at(0, x, 6)), x == 7 ? 100.0f : 0.0f) << x;
    // fatten 0.33 thickens nothing; fatten 2 (7x7 ball) spreads the line by
    // the ball's values: 100 - 56 next to it, nothing two columns away.
    Triple same = stepTriple(0, 100), fat = stepTriple(0, 100);
    TessoraFilter().Edge(same.ptr, 3, 10, 0.0f, 1.0f, 0.0f, 0.33f);
    TessoraFilter().Edge(fat.ptr, 3, 10, 0.0f, 1.0f, 0.0f, 2.0f);
    EXPECT_EQ(pixels(*same.p[1]), pixels(*lines.p[1]));
    const float expected[16] = {0, 0, 0, 0, 0, 0, 44, 100, 44, 0, 0, 0, 0, 0, 0, 0};
    for (int x = 0; x < 16; ++x) EXPECT_EQ(level(fat.at(1, x, 6)), expected[x]) << x;
}

TEST(Edge, SmallFragmentsAreRemoved) {
    // A dot makes a ring of 8 gradient pixels; the step a strip of 2 x 32.
    auto scene = [](int x, int y, float* v) {
        const float l = (x >= 16 ? 120.0f : 0.0f) + ((x == 5 && y == 5) ? 120.0f : 0.0f);
        v[0] = v[1] = v[2] = l / 255.0f;
    };
    Triple kept(32, 32, scene), cleaned(32, 32, scene);
    TessoraFilter().Edge(kept.ptr, 1, 0, 0.0f, 1.0f, 0.0f, 0.0f);
    TessoraFilter().Edge(cleaned.ptr, 1, 0, 0.0f, 1.0f, 20.0f, 0.0f);
    EXPECT_GT(kept.at(0, 4, 5), 0.0f);
    EXPECT_EQ(cleaned.at(0, 4, 5), 0.0f);
    EXPECT_EQ(cleaned.at(0, 6, 6), 0.0f);
    EXPECT_GT(cleaned.at(0, 15, 20), 0.0f);
    EXPECT_EQ(cleaned.at(0, 15, 20), kept.at(0, 15, 20));
}

TEST(Edge, SameMapsWithOneOrManyThreads) {
    auto scene = [](int x, int y, float* v) {
        v[0] = 0.5f + 0.4f * std::sin(x * 0.3f) * std::cos(y * 0.2f);
        v[1] = static_cast<float>((x * 7 + y * 13) % 50) / 50.0f;
        v[2] = (x - 20) * (x - 20) + (y - 15) * (y - 15) < 80 ? 0.9f : 0.1f;
    };
    std::vector<float> maps[2];
    for (int run = 0; run < 2; ++run) {
        prim::ThreadCountScope scope(run == 0 ? 1 : 8);
        for (int mode : {0, 3}) {
            Triple t(40, 30, scene);
            TessoraFilter().Edge(t.ptr, mode, 5, 30.0f, 1.5f, 6.0f, 1.2f);
            for (int k = 0; k < 3; ++k) {
                const std::vector<float> v = pixels(*t.p[k]);
                maps[run].insert(maps[run].end(), v.begin(), v.end());
            }
        }
    }
    EXPECT_EQ(maps[0], maps[1]);
}

}  // namespace
