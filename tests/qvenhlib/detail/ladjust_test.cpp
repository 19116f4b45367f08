// The local lightness adjustment: the brightness curve, the order of
// equalisation and split, the detail gain, and the region of interest.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include "filterchecks.h"
#include "prim/core.h"
#include "qvenhlib/detail/ladjust.h"
#include "qvenhlib/detail/localhisteq.h"

using namespace qv;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

PlanePtr rampPlane(int w, int h) {
    return makePlane(w, h, [&](int x, int y) { return static_cast<float>(x + w * y) / (w * h - 1); });
}

PlanePtr structuredPlane(int w, int h, unsigned seed) {
    PlanePtr noise = noisePlane(w, h, -0.05f, 0.05f, seed);
    return makePlane(w, h, [&](int x, int y) {
        return 0.45f + 0.3f * std::sin(0.2f * x + 0.1f * y) + (x > w / 2 ? 0.15f : 0.0f) + noise->row(y)[x];
    });
}

// On the knots (steps of 1.001 / 8) the curve is the power itself; between
// them the cubic follows it closely except near 0.
TEST(LAdjustBrightness, CurveIsThePowerOfTheBrightness) {
    struct Case {
        float brightness;
        double exponent;
    };
    // b > 0: (4.5 - b) / 4.5; b <= 0: 1 - b.
    for (const Case c : {Case{1.0f, 3.5 / 4.5}, Case{2.25f, 0.5}, Case{-1.0f, 2.0}, Case{0.0f, 1.0}}) {
        SCOPED_TRACE(c.brightness);
        struct Probe {
            float value, tolerance;
        };
        const Probe probes[] = {{static_cast<float>(2 * 0.125125), 1e-6f}, {static_cast<float>(5 * 0.125125), 1e-6f},
                                {0.45f, 2e-3f}, {0.8f, 1e-3f}, {1.0f, 1e-3f}, {1.001f, 0.0f}, {1.2f, 0.0f},
                                {-0.2f, 0.0f}};
        const int n = static_cast<int>(std::size(probes));
        PlanePtr plane = makePlane(n, 1, [&](int x, int) { return probes[x].value; });
        LAdjust adjust;
        adjust.brightness = c.brightness;
        EXPECT_EQ(adjust.brightnessProc(*plane), 0);
        for (int x = 0; x < n; ++x) {
            const float v = probes[x].value;
            // y = 1.001 (x / 1.001)^g inside the table, values beyond it kept.
            const float expected =
                v < 0.0f || v >= 1.001f ? v : static_cast<float>(1.001 * std::pow(v / 1.001, c.exponent));
            EXPECT_NEAR(plane->row(0)[x], expected, probes[x].tolerance) << v;
        }
    }
}

TEST(LAdjustBrightness, UndefinedExponentLeavesThePlane) {
    for (const float b : {4.5f, 6.0f, kNaN}) {
        SCOPED_TRACE(b);
        PlanePtr plane = rampPlane(16, 4);
        const auto before = pixels<float>(*plane);
        LAdjust adjust;
        adjust.brightness = b;
        EXPECT_EQ(adjust.brightnessProc(*plane), prim::StsBadArg);
        adjust.eqAmount = 0.0f;
        EXPECT_EQ(adjust.procNow(*plane), std::isnan(b) ? 4 : 0);
        EXPECT_EQ(pixels<float>(*plane), before);
    }
}

TEST(LAdjust, DefaultsOnlyBrighten) {
    PlanePtr plane = makePlane(8, 8, [](int, int) { return 0.5f; });
    LAdjust adjust;
    EXPECT_EQ(adjust.procNow(*plane), 0);
    EXPECT_NEAR(plane->row(3)[3], 0.5833f, 1e-3f);

    const PlanePtr in = structuredPlane(40, 30, 1);
    PlanePtr viaProc = copyOf(*in), viaCurve = copyOf(*in);
    adjust.procNow(*viaProc);
    adjust.brightnessProc(*viaCurve);
    EXPECT_EQ(pixels<float>(*viaProc), pixels<float>(*viaCurve));
}

TEST(LAdjust, NeutralSettingsLeaveThePlane) {
    const PlanePtr in = structuredPlane(40, 30, 2);
    PlanePtr plane = copyOf(*in);
    LAdjust adjust;
    adjust.brightness = 0.0f;
    adjust.eqAmount = 0.5f;
    adjust.eqSampling = 3;  // too fine: no equalisation
    EXPECT_EQ(adjust.procNow(*plane), 0);
    EXPECT_EQ(pixels<float>(*plane), pixels<float>(*in));
    // A split asked for by splitFirst alone, without a range step, adds a
    // detail of 0.
    adjust.splitFirst = 1;
    EXPECT_EQ(adjust.procNow(*plane), 0);
    EXPECT_EQ(pixels<float>(*plane), pixels<float>(*in));
}

TEST(LAdjust, DetailGainScalesTheDetailOverTheBase) {
    const PlanePtr in = structuredPlane(70, 50, 5);
    struct Case {
        float gain, rangeSampling;
    };
    for (const Case c : {Case{2.0f, 0.1f}, Case{2.0f, 0.02f}, Case{0.0f, 0.1f}}) {
        SCOPED_TRACE(testing::Message() << c.gain << " " << c.rangeSampling);
        LAdjust adjust;
        adjust.brightness = 0.0f;
        adjust.detailGain = c.gain;
        adjust.baseRangeSampling = c.rangeSampling;
        adjust.baseSpatialSampling = 8;
        PlanePtr base = copyOf(*in);
        Plane detail(70, 50);
        adjust.smoothBase(*base, detail);
        PlanePtr out = copyOf(*in);
        adjust.procNow(*out);
        for (int y = 0; y < 50; ++y)
            for (int x = 0; x < 70; ++x)
                ASSERT_NEAR(out->row(y)[x], base->row(y)[x] + c.gain * detail.row(y)[x], 2e-6f) << x << "," << y;
    }
}

PlanePtr equalised(const Plane& in, int sampling) {
    PlanePtr out = copyOf(in);
    BilateralLocalHistEq eq;
    EXPECT_EQ(eq.setup(in.width, in.height, sampling, 0, 0, 1, 0.01f, 0.05f, 0.05f, 1.0f, 0.4f), 0);
    EXPECT_EQ(eq.proc(*out, 1.0f, 0.0f, 0.05f), 0);
    return out;
}

// splitFirst 0 equalises the whole plane and splits afterwards, so base +
// detail give the equalised plane back; splitFirst 1 equalises the base
// alone and adds the detail unequalised.
TEST(LAdjust, SplitFirstEqualisesOnlyTheBase) {
    const PlanePtr in = structuredPlane(80, 60, 6);
    LAdjust adjust;
    adjust.brightness = 0.0f;
    adjust.eqAmount = 1.0f;
    adjust.eqSampling = 20;
    adjust.baseRangeSampling = 0.04f;
    adjust.baseSpatialSampling = 8;

    PlanePtr whole = copyOf(*in);
    adjust.procNow(*whole);
    EXPECT_LE(maxAbsDiff(*whole, *equalised(*in, 20)), 1e-6f);

    adjust.splitFirst = 1;
    PlanePtr base = copyOf(*in);
    Plane detail(80, 60);
    adjust.smoothBase(*base, detail);
    const PlanePtr eqBase = equalised(*base, 20);
    PlanePtr out = copyOf(*in);
    adjust.procNow(*out);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 80; ++x)
            ASSERT_NEAR(out->row(y)[x], eqBase->row(y)[x] + detail.row(y)[x], 1e-6f) << x << "," << y;
}

// The defaults eqLow 0.05 and eqHigh 0.95 squeeze the plane into 0.05 ..
// 0.0975; a sampling of 3 or less skips the equalisation.
TEST(LAdjust, EqualisationSpanAndSampling) {
    const PlanePtr in = rampPlane(60, 40);
    LAdjust adjust;
    adjust.brightness = 0.0f;
    adjust.eqAmount = 1.0f;
    adjust.eqSampling = 10;
    PlanePtr out = copyOf(*in);
    adjust.procNow(*out);
    const std::vector<float> v = pixels<float>(*out);
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    EXPECT_GE(*lo, 0.05f - 1e-6f);
    EXPECT_LE(*hi, 0.0975f + 1e-6f);
    EXPECT_GT(*hi - *lo, 0.04f);

    adjust.eqSampling = 3;
    PlanePtr skipped = copyOf(*in);
    adjust.procNow(*skipped);
    EXPECT_EQ(pixels<float>(*skipped), pixels<float>(*in));
}

// Only the region is adjusted, as if it were a plane of its own.
TEST(LAdjust, WorksOnTheRegionOfInterest) {
    const PlanePtr in = structuredPlane(90, 70, 7);
    LAdjust adjust;
    adjust.eqAmount = 0.8f;
    adjust.eqSampling = 12;
    adjust.baseRangeSampling = 0.08f;
    adjust.baseSpatialSampling = 8;
    adjust.detailGain = 1.5f;
    adjust.detailExponent = 0.7f;

    expectRegionProcessedAlone(*in, 7, 5, 11, 9, [&](Plane& plane) { adjust.procNow(plane); });
}

}  // namespace
