// The saturation adjustment: the knot tables, the simple and curve modes,
// the log domain, knot tables the look-up refuses, and the detail layer.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "planes.h"
#include "prim/lut.h"
#include "qvenhlib/detail/sadjust.h"

using namespace qv;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

PlanePtr rowOf(std::initializer_list<float> values) {
    const std::vector<float> v(values);
    return makePlane(static_cast<int>(v.size()), 1, [&](int x, int) { return v[x]; });
}

TEST(SAdjustCurve, KnotsFollowSlopeOffsetAndKnees) {
    struct Case {
        float slope, offset, lowKnee, highKnee;
        float levels[5], values[5];
    };
    const Case cases[] = {
        {2.0f, 0.0f, 0.0f, 0.0f, {0, 0.25f, 0.5f, 0.75f, 1}, {0, 0, 0.5f, 1, 1}},
        {0.5f, 0.0f, 0.1f, 0.1f, {0, 0.1f, 0.5f, 0.9f, 1}, {0, 0.3f, 0.5f, 0.7f, 1}},
        // Steepening with an offset: the ends bend to lowScale lo and
        // 1 - highScale hi.
        {1.5f, 0.05f, 0.1f, 0.2f, {0, 0.2f, 0.5f, 0.25f / 1.5f + 0.5f, 1}, {0.025f, 0.1f, 0.55f, 0.8f, 0.95f}},
        // Flattening with an offset: the ends stay pinned.
        {0.8f, -0.1f, 0.2f, 0.3f, {0, 0.2f, 0.5f, 0.7f, 1}, {0, 0.16f, 0.4f, 0.56f, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.slope << " " << c.offset);
        SAdjust adjust;
        adjust.slope = c.slope;
        adjust.offset = c.offset;
        adjust.lowKnee = c.lowKnee;
        adjust.highKnee = c.highKnee;
        EXPECT_EQ(adjust.setCurve(0.25f, 0.25f), 0);
        EXPECT_EQ(adjust.curveCount, 5);
        for (int i = 0; i < 5; ++i) {
            EXPECT_NEAR(adjust.curveLevels[i], c.levels[i], 1e-6f) << i;
            EXPECT_NEAR(adjust.curveValues[i], c.values[i], 1e-6f) << i;
        }
    }
}

TEST(SAdjust, DefaultsLeaveThePlaneInBothModes) {
    const PlanePtr in = noisePlane(30, 20, 0, 1);
    for (const int mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        PlanePtr plane = copyOf(*in);
        SAdjust adjust;
        adjust.mode = mode;
        adjust.lowKnee = 0.2f;  // knees alone change nothing
        adjust.highKnee = 0.1f;
        EXPECT_EQ(adjust.procNow(*plane), 0);
        EXPECT_EQ(pixels<float>(*plane), pixels<float>(*in));
    }
}

TEST(SAdjust, SimpleModeScalesThenBends) {
    const PlanePtr in = noisePlane(30, 20, 0, 0.9f);
    SAdjust adjust;
    adjust.mode = 0;
    adjust.slope = 1.2f;
    PlanePtr scaled = copyOf(*in);
    adjust.procNow(*scaled);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x) ASSERT_EQ(scaled->row(y)[x], in->row(y)[x] * 1.2f);

    // Bent by s -> M (s / M)^0.8 with M = min(1, the largest value): the
    // values reach above 1 here, so M is 1 and those above stay.
    adjust.detailExponent = 0.8f;
    PlanePtr bent = copyOf(*in);
    adjust.procNow(*bent);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x) {
            const float s = in->row(y)[x] * 1.2f;
            // The cubic through the nine knots strays most near 0.
            ASSERT_NEAR(bent->row(y)[x], s >= 1.0f ? s : std::pow(s, 0.8f), s < 0.25f ? 1e-2f : 2e-3f) << s;
        }
}

TEST(SAdjust, CurveModesMapThroughTheKnots) {
    SAdjust adjust;
    adjust.slope = 2.0f;
    PlanePtr linear = rowOf({0.1f, 0.3f, 0.5f, 0.6f, 0.9f, 1.0f, 1.3f});
    adjust.procNow(*linear);
    const float expected[] = {0.0f, 0.1f, 0.5f, 0.7f, 1.0f, 1.0f, 1.3f};
    for (int x = 0; x < 7; ++x) EXPECT_NEAR(linear->row(0)[x], expected[x], 1e-6f) << x;

    // In the log domain: 2^curve(log2(1 + s)) - 1.
    adjust.mode = 2;
    PlanePtr logDomain = rowOf({0.5f, 0.2f});
    adjust.procNow(*logDomain);
    auto throughLog = [](float s) {
        const double l = std::log2(1.0 + s);
        const double c = l < 0.25 ? 0.0 : l < 0.75 ? 0.5 + 2 * (l - 0.5) : 1.0;
        return static_cast<float>(std::exp2(c) - 1);
    };
    EXPECT_NEAR(logDomain->row(0)[0], throughLog(0.5f), 2e-6f);
    EXPECT_NEAR(logDomain->row(0)[1], throughLog(0.2f), 2e-6f);

    // A saturation of exactly 1 is the last level: left as it is even where
    // the top knot maps below 1.
    adjust.mode = 1;
    adjust.slope = 1.5f;
    adjust.highKnee = 0.2f;
    PlanePtr top = rowOf({1.0f, 0.99f});
    adjust.procNow(*top);
    EXPECT_EQ(top->row(0)[0], 1.0f);
    EXPECT_LT(top->row(0)[1], 0.96f);
}

// An offset beyond a knee folds the curve back (slope 1, offset 0.1,
// lowKnee 0 puts knot 1 at level -0.1, below knot 0): the look-up refuses
// such a table and the plane stays; so does a table of NaN.
TEST(SAdjust, KnotsThatDoNotAscendLeaveThePlane) {
    struct Case {
        float slope, offset, lowKnee, highKnee;
    };
    for (const Case c : {Case{1.0f, 0.1f, 0.0f, 0.0f}, Case{0.5f, 0.0f, 0.7f, 0.5f}, Case{kNaN, 0.0f, 0.0f, 0.0f}}) {
        SCOPED_TRACE(testing::Message() << c.slope << " " << c.offset << " " << c.lowKnee);
        const PlanePtr in = noisePlane(20, 10, 0, 1);
        PlanePtr plane = copyOf(*in);
        SAdjust adjust;
        adjust.slope = c.slope;
        adjust.offset = c.offset;
        adjust.lowKnee = c.lowKnee;
        adjust.highKnee = c.highKnee;
        adjust.detailGain = 2.0f;  // asks for the curve even where the slope does not
        adjust.procNow(*plane);
        EXPECT_EQ(pixels<float>(*plane), pixels<float>(*in));
    }
}

// With the split: curve(base) + gain * detail, the detail curve only when
// the exponent is more than 0.001 from 1.
TEST(SAdjust, SplitAddsTheDetailAfterTheCurve) {
    PlanePtr noise = noisePlane(60, 40, -0.05f, 0.05f, 9);
    const PlanePtr in = makePlane(60, 40, [&](int x, int y) {
        return 0.5f + 0.35f * std::sin(0.15f * x) * std::cos(0.2f * y) + noise->row(y)[x];
    });
    struct Case {
        float exponent;
        bool curved;
    };
    for (const Case c : {Case{1.0f, false}, Case{1.0005f, false}, Case{1.6f, true}}) {
        SCOPED_TRACE(c.exponent);
        SAdjust adjust;
        adjust.slope = 1.5f;
        adjust.baseRangeSampling = 0.04f;
        adjust.baseSpatialSampling = 8;
        adjust.detailGain = 2.0f;
        adjust.detailExponent = c.exponent;
        PlanePtr base = copyOf(*in);
        Plane detail(60, 40);
        adjust.smoothBase(*base, detail);
        adjust.setCurve(0.25f, 0.25f);
        const prim::LinearLut curve(adjust.curveLevels.data(), adjust.curveValues.data(), 5);
        PlanePtr out = copyOf(*in);
        adjust.procNow(*out);
        float worst = 0.0f;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 60; ++x)
                worst = std::fmax(worst, std::fabs(out->row(y)[x] -
                                                   (curve(base->row(y)[x]) + 2.0f * detail.row(y)[x])));
        if (c.curved) EXPECT_GT(worst, 1e-3f);
        else EXPECT_LE(worst, 2e-6f);
    }
}

// The equaliser runs first, as plain cumulative curves over 0..1, when its
// amount and sampling ask for it.
TEST(SAdjust, EqualisationSpreadsTheSaturation) {
    const PlanePtr uniform = noisePlane(80, 60, 0, 1, 12);
    const PlanePtr skewed = makePlane(80, 60, [&](int x, int y) { return std::pow(uniform->row(y)[x], 3.0f); });
    auto belowHalf = [](const Plane& p) {
        int n = 0;
        for (const float v : pixels<float>(p)) n += v < 0.5f;
        return n;
    };
    SAdjust adjust;
    adjust.mode = 0;
    adjust.eqAmount = 1.0f;
    adjust.eqSampling = 40;
    PlanePtr out = copyOf(*skewed);
    adjust.procNow(*out);
    EXPECT_GT(belowHalf(*skewed), 0.75 * 80 * 60);
    EXPECT_NEAR(belowHalf(*out), 0.5 * 80 * 60, 0.06 * 80 * 60);

    adjust.eqSampling = 3;
    PlanePtr skipped = copyOf(*skewed);
    adjust.procNow(*skipped);
    EXPECT_EQ(pixels<float>(*skipped), pixels<float>(*skewed));
}

}  // namespace
