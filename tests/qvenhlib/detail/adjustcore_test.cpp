// What the lightness, saturation and tone adjustments share: the power
// curves on nine knots, the signed detail curve and the base/detail split.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "adjustcore.h"
#include "planes.h"
#include "qvenhlib/detail/bilateralgrid.h"
#include "qvenhlib/detail/ladjust.h"
#include "qvenhlib/detail/sadjust.h"
#include "qvenhlib/detail/tonemap.h"

using namespace qv;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(PowerCurve, KnotsSampleThePowerUpToTheTop) {
    float levels[9], values[9];
    ASSERT_TRUE(adjust::powerKnots(1.001, 7.0 / 9.0, levels, values));
    for (int k = 0; k < 9; ++k) {
        EXPECT_EQ(levels[k], static_cast<float>(k * 0.125125)) << k;
        EXPECT_EQ(values[k], static_cast<float>(std::pow(k * 0.125, 7.0 / 9.0) * 1.001)) << k;
    }
    EXPECT_EQ(levels[8], 1.001f);
    // A top that is no exact multiple of 8 steps still ends exactly on it.
    ASSERT_TRUE(adjust::powerKnots(0.3f, 2.0, levels, values));
    EXPECT_EQ(levels[8], 0.3f);
    EXPECT_EQ(values[0], 0.0f);
    EXPECT_FALSE(adjust::powerKnots(1.0, -0.5, levels, values));  // 0^-0.5
    EXPECT_FALSE(adjust::powerKnots(1.0, kNaN, levels, values));
    EXPECT_FALSE(adjust::powerKnots(kInf, 1.0, levels, values));
}

// Magnitudes on the knots (steps of M / 8, M = 0.4) take the power exactly,
// those between them the cubic's approximation of it.
TEST(DetailCurve, ReshapesMagnitudesAndKeepsSigns) {
    const std::vector<float> input = {-0.4f, -0.1f, 0.0f, 0.05f, 0.2f, 0.35f, 0.4f, -0.25f, 0.27f, -0.13f};
    const int n = static_cast<int>(input.size());
    for (const float exponent : {0.5f, 1.0f, 2.0f, 0.0f}) {
        SCOPED_TRACE(exponent);
        PlanePtr d = makePlane(n, 1, [&](int x, int) { return input[x]; });
        adjust::detailCurve(*d, exponent);
        for (int x = 0; x < n; ++x) {
            const float m = std::fabs(input[x]);
            const bool onKnot = std::fabs(m / 0.05f - std::nearbyint(m / 0.05f)) < 1e-4f;
            const float expected =
                input[x] == 0.0f ? 0.0f : std::copysign(0.4f * std::pow(m / 0.4f, exponent), input[x]);
            EXPECT_NEAR(d->row(0)[x], expected, onKnot || exponent == 1.0f ? 1e-6f : 4e-3f) << input[x];
        }
    }
    // An exponent without a defined curve leaves the detail as it was.
    for (const float exponent : {-1.0f, kNaN}) {
        PlanePtr d = makePlane(n, 1, [&](int x, int) { return input[x]; });
        adjust::detailCurve(*d, exponent);
        for (int x = 0; x < n; ++x) EXPECT_NEAR(d->row(0)[x], input[x], 1e-7f) << exponent;
    }
}

// The base of one or two grid passes, as a caller of the grid would write
// it.
PlanePtr gridBase(const Plane& in, float r, int s, bool twoPasses) {
    PlanePtr base = copyOf(in);
    BilateralFilter grid;
    if (!twoPasses) {
        EXPECT_EQ(grid.setup(in.width, in.height, s, 0, 0, 1, r), 0);
        EXPECT_EQ(grid.proc(*base, *base, 0.0f), 0);
        return base;
    }
    PlanePtr first = copyOf(in);
    EXPECT_EQ(grid.setup(in.width, in.height, s, 0, 0, 1, r), 0);
    EXPECT_EQ(grid.proc(*first, in, 0.0f), 0);
    EXPECT_EQ(grid.setup(in.width, in.height, s, 0, 0, 1, r / 4), 0);
    EXPECT_EQ(grid.proc(*base, *first, 0.0f), 0);
    return base;
}

PlanePtr structuredPlane(int w, int h, unsigned seed) {
    PlanePtr noise = noisePlane(w, h, -0.05f, 0.05f, seed);
    return makePlane(w, h, [&](int x, int y) {
        return 0.45f + 0.3f * std::sin(0.2f * x + 0.1f * y) + (x > w / 2 ? 0.15f : 0.0f) + noise->row(y)[x];
    });
}

// The three classes split alike; the range step chooses one pass or two.
TEST(BaseDetailSplit, OneSplitForTheThreeAdjustments) {
    const PlanePtr in = structuredPlane(70, 50, 3);
    struct Case {
        float rangeSampling;
        bool twoPasses;
    };
    for (const Case c : {Case{0.02f, false}, Case{0.0499f, false}, Case{0.05f, true}, Case{0.1f, true}}) {
        SCOPED_TRACE(c.rangeSampling);
        const PlanePtr expected = gridBase(*in, c.rangeSampling, 8, c.twoPasses);
        const PlanePtr other = gridBase(*in, c.rangeSampling, 8, !c.twoPasses);
        ASSERT_GT(maxAbsDiff(*expected, *other), 1e-3f);  // the pass count shows

        LAdjust l;
        l.medianPrefilter = 0;
        SAdjust s;
        ToneMap t;
        l.baseRangeSampling = s.baseRangeSampling = t.baseRangeSampling = c.rangeSampling;
        l.baseSpatialSampling = s.baseSpatialSampling = t.baseSpatialSampling = 8;
        const std::function<void(Plane&, Plane&)> splits[] = {[&](Plane& p, Plane& d) { l.smoothBase(p, d); },
                                                              [&](Plane& p, Plane& d) { s.smoothBase(p, d); },
                                                              [&](Plane& p, Plane& d) { t.smoothBase(p, d); }};
        for (const auto& split : splits) {
            PlanePtr base = copyOf(*in);
            Plane detail(70, 50);
            split(*base, detail);
            EXPECT_EQ(pixels<float>(*base), pixels<float>(*expected));
            for (int y = 0; y < 50; ++y)
                for (int x = 0; x < 70; ++x)
                    ASSERT_NEAR(detail.row(y)[x], in->row(y)[x] - base->row(y)[x], 1e-7f) << x << "," << y;
        }
    }
}

// No usable range step: nothing is smoothed and the detail is 0, median or
// not.
TEST(BaseDetailSplit, NoRangeStepLeavesThePlaneAndNoDetail) {
    const PlanePtr in = structuredPlane(30, 20, 4);
    for (const float r : {0.0f, 1e-4f, -0.3f}) {
        SCOPED_TRACE(r);
        PlanePtr base = copyOf(*in);
        Plane detail(30, 20);
        adjust::smoothBase(*base, detail, r, 8, true);
        EXPECT_EQ(pixels<float>(*base), pixels<float>(*in));
        EXPECT_EQ(pixels<float>(detail), std::vector<float>(30 * 20, 0.0f));
    }
}

// The 5x5 cross median needs a plane of five pixels across; a smaller one
// still goes through 16 bits and back.
TEST(BaseDetailSplit, MedianPrefilterOnSmallPlanes) {
    struct Case {
        int w, h;
        bool impulseKept;
    };
    for (const Case c : {Case{4, 6, true}, Case{6, 4, true}, Case{5, 5, false}, Case{9, 7, false}}) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        PlanePtr base = makePlane(c.w, c.h, [](int x, int y) { return x == 2 && y == 2 ? 1.0f : 0.2f; });
        Plane detail(c.w, c.h);
        adjust::smoothBase(*base, detail, 0.04f, 16, true);
        if (c.impulseKept) EXPECT_GT(base->row(2)[2], 0.9f);
        else EXPECT_NEAR(base->row(2)[2], 0.2f, 1e-4f);
        EXPECT_NEAR(base->row(2)[2] + detail.row(2)[2], 1.0f, 1e-6f);
    }
    // A flat 4 x 4 plane: the base is the value rounded to 1/32767 steps.
    const float quantised = std::nearbyint(0.3f * 32767.0f) / 32767.0f;
    for (const bool median : {true, false}) {
        PlanePtr base = makePlane(4, 4, [](int, int) { return 0.3f; });
        Plane detail(4, 4);
        adjust::smoothBase(*base, detail, 0.04f, 16, median);
        EXPECT_NEAR(base->row(1)[1], median ? quantised : 0.3f, 3e-7f) << median;
    }
}

}  // namespace
