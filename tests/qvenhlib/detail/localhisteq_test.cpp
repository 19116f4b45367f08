// Local histogram equalisation: the per-cell clip, flattening and curve
// steps, the curve weight, and whole planes remapped through the curves.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <vector>

#include "planes.h"
#include "qvenhlib/detail/localhisteq.h"
#include "qvutils/errors.h"

using namespace qv;

namespace {

constexpr float kLow = 0.05f, kScale = 0.95f;
// The scale covers only the room left above kLow, so the curves end at 0.05 + 0.95 * 0.95 =
// 0.9525, not at 1.
const float kTop = kLow + kScale * (1 - kLow);  // the top of every curve

TEST(LocalHistEqCells, ClipLevelFollowsClipControl) {
    struct Case {
        const char* what;
        int nz;
        float peak, clipControl, level;
    };
    // nz - 1 bins of 0.25 and one peak: mean m, limit L = 12 m.
    auto m = [](int nz, float peak) { return (peak + (nz - 1) * 0.25f) / nz; };
    // Up to a clip control of 0.8 the level is that fraction of L. Beyond 0.8 it moves from 0.8 L
    // towards the peak: at 0.9 it is halfway, here 322.32 + 677.68 / 2 = 661.16, and at 1 nothing
    // is cut. A level of 1e9 in the table stands for no clipping.
    const float L = 12 * m(30, 1000);
    const Case cases[] = {
        {"1 never clips", 10, 40.0f, 1.0f, 1e9f},
        {"0.05 clips at 0.6 m", 10, 40.0f, 0.05f, 0.6f * m(10, 40)},
        {"0.5 clips at 6 m", 10, 40.0f, 0.5f, 6 * m(10, 40)},
        {"0.8 clips at 9.6 m", 30, 200.0f, 0.8f, 9.6f * m(30, 200)},
        {"0.9 with a peak above L", 30, 1000.0f, 0.9f, 0.8f * L + (1000 - 0.8f * L) * 0.5f},
        {"1 with a peak above L", 30, 1000.0f, 1.0f, 1e9f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> bins(static_cast<std::size_t>(c.nz), 0.25f);
        bins[3] = c.peak;
        const std::vector<float> before = bins;
        histeq::clipCell(bins.data(), c.nz, c.clipControl, 12.0f);
        double excess = 0;
        // What lies above the level is shared out evenly over the nz bins. For nz 10, peak 40 and
        // control 0.05 the level is 2.535, the excess 37.465 and the share 3.7465, so the peak
        // ends at 6.2815, above the level again.
        for (float b : before) excess += std::fmax(b - c.level, 0.0f);
        for (int z = 0; z < c.nz; ++z)
            EXPECT_NEAR(bins[z], std::fmin(before[z], c.level) + excess / c.nz, 1e-3f * c.peak) << z;
        // Clipping only moves counts between bins, so the cell total must stay the same.
        EXPECT_NEAR(std::accumulate(bins.begin(), bins.end(), 0.0),
                    std::accumulate(before.begin(), before.end(), 0.0), 1e-3);
    }
}

TEST(LocalHistEqCells, FlatteningAndCurves) {
    // Two padding bins of 0.25 at either end enclose the data bins 2..5. Flattening sums the whole
    // cell, 13, but divides by the data bins alone, giving a target of 3.25.
    const std::vector<float> cell = {0.25f, 0.25f, 1, 3, 2, 6, 0.25f, 0.25f};  // 13 in all, 4 data bins
    struct Case {
        float amount, keep;  // bins := bins * keep + (1 - keep) * 13 / 4
    };
    // A negative amount acts as 0 and flattens fully, while 0.99 and above keep the cell as it is.
    // At 0.5 the bin of 6 becomes 6 * 0.5 + 0.5 * 3.25 = 4.625, and the padding is blended in the
    // same way.
    for (const Case c : {Case{0, 0}, Case{-1, 0}, Case{0.5f, 0.5f}, Case{0.99f, 1}, Case{3, 1}}) {
        SCOPED_TRACE(c.amount);
        std::vector<float> bins = cell;
        histeq::flattenCell(bins.data(), 8, c.amount);
        for (int z = 0; z < 8; ++z) EXPECT_NEAR(bins[z], cell[z] * c.keep + (1 - c.keep) * 3.25f, 1e-6f) << z;
    }
    // Unit weights: the curve counts the data bins 2..5 (1, 3, 2, 6 of 12)
    // from kLow up to kTop.
    std::vector<float> bins = cell;
    const std::vector<float> weights(8, 1.0f);
    histeq::curveCell(bins.data(), 8, weights.data(), kLow, kScale);
    const float span = kTop - kLow;
    // The padding counts are left out of the divisor, 12 rather than 13. Bins below the data stay
    // at kLow and those above stay at kTop, so with a span of 0.9025 bin 3 gets 0.05 + 0.9025 * 4
    // / 12, about 0.351.
    const float expected[8] = {kLow, kLow, kLow + span / 12, kLow + span * 4 / 12, kLow + span * 6 / 12, kTop, kTop, kTop};
    for (int z = 0; z < 8; ++z) EXPECT_NEAR(bins[z], expected[z], 1e-6f) << z;
}

TEST(LocalHistEq, CurveWeightPeaksAtThePivot) {
    BilateralLocalHistEq eq;
    ASSERT_EQ(eq.setup(50, 50, 10, 0, 0, 1, 0.01f, kLow, kScale, 1.0f, 0.5f), 0);
    // A range step of 0.01 over 0..1 gives 100 data bins, plus two padding bins at each end. A
    // pivot of 0.5 therefore falls on bin 52.
    ASSERT_EQ(eq.nz, 104);
    EXPECT_EQ(eq.curveWeight(52), 2.0f);
    // The bump is exp(-(d / s)^2) for a distance d from the pivot, with s 0.3 times the bins on
    // that side: 0.3 * 52 = 15.6.
    EXPECT_NEAR(eq.curveWeight(0), 1.0f + std::exp(-std::pow(52 / 15.6, 2)), 1e-6);
    // The weight is worked out from the fields at the time of the call, so changing them here
    // needs no new setup.
    eq.curveStrength = -1.0f;  // the far bins rise instead
    EXPECT_EQ(eq.curveWeight(52), 1.0f);
    EXPECT_NEAR(eq.curveWeight(103), 2.0f - std::exp(-std::pow(51 / 15.6, 2)), 1e-6);
    eq.curveStrength = 0.0f;
    for (int z : {0, 30, 52, 103}) EXPECT_EQ(eq.curveWeight(z), 1.0f) << z;
    // Pivot 0.25: a narrow bump below bin 26, a wide one above.
    eq.curveStrength = 1.0f;
    // The pivot moves to bin 26, leaving 78 bins above (s = 23.4) and 26 below (s = 7.8). Ten bins
    // away the weight is about 1.83 above the pivot but only 1.19 below it.
    eq.curvePivot = 0.25f;
    EXPECT_NEAR(eq.curveWeight(36), 1.0f + std::exp(-std::pow(10 / 23.4, 2)), 1e-6);
    EXPECT_NEAR(eq.curveWeight(16), 1.0f + std::exp(-std::pow(10 / 7.8, 2)), 1e-6);
}

// Equalises a copy with a fresh object and a history blend of 0, so the result depends on src and
// the arguments alone and src stays usable as the reference.
PlanePtr remapped(const Plane& src, int s, float r, float amount, float clipControl, float curveStrength = 0) {
    PlanePtr out = copyOf(src);
    BilateralLocalHistEq eq;
    EXPECT_EQ(eq.setup(src.width, src.height, s, 0, 0, 1, r, kLow, kScale, curveStrength, 0.5f), 0);
    EXPECT_EQ(eq.proc(*out, amount, 0.0f, clipControl), 0);
    return out;
}

TEST(LocalHistEq, FlatHistogramsGiveTheStraightRamp) {
    // Odd sizes: the last cell column and row hold fewer pixels.
    const int w = 83, h = 61;
    PlanePtr in = makePlane(w, h, [&](int x, int y) { return static_cast<float>(x + w * y) / (w * h); });
    // The ramp itself stops one step short of 1, so the last pixel is set by hand to cover the top
    // end of the range.
    in->row(h - 1)[w - 1] = 1.0f;
    for (const float r : {0.01f, 0.02f}) {
        SCOPED_TRACE(r);
        // An amount of 0 gives the data bins of a cell equal counts, so the cumulative curve is a
        // straight line whatever the pixels are: 0.5 becomes 0.05 + 0.9025 * 0.5 = 0.50125. The
        // tight tolerance also requires interpolation between bins, not rounding to the nearest
        // one.
        PlanePtr out = remapped(*in, 10, r, 0.0f, 1.0f);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_NEAR(out->row(y)[x], kLow + (kTop - kLow) * in->row(y)[x], 1e-5f) << x << "," << y;
    }
}

TEST(LocalHistEq, RangeEndsMapToTheEndsOfTheCurves) {
    PlanePtr in = noisePlane(64, 48, 0, 1);
    const struct {
        int x, y;
        float value, expected;
    } probes[] = {{10, 10, 1.0f, kTop}, {40, 5, 1.5f, kTop}, {63, 47, 7.0f, kTop},
                  {20, 30, 0.0f, kLow}, {0, 0, -0.5f, kLow}, {5, 40, std::numeric_limits<float>::quiet_NaN(), kLow}};
    // Values outside 0..1 count as the nearer end and NaN as the low end. The ends hold even with
    // clipping and curve weights on, since those alter only the shape between kLow and kTop.
    for (const auto& p : probes) in->row(p.y)[p.x] = p.value;
    PlanePtr out = remapped(*in, 8, 0.01f, 1.0f, 0.5f, 0.7f);
    for (const auto& p : probes) EXPECT_NEAR(out->row(p.y)[p.x], p.expected, 1e-5f) << p.value;
}

// The curves are the cells' cumulative distributions: a skewed plane comes
// out nearly evenly spread over the output span.
TEST(LocalHistEq, EqualisesASkewedPlane) {
    PlanePtr uniform = noisePlane(120, 90, 0, 1, 11);
    PlanePtr skewed = makePlane(120, 90, [&](int x, int y) { return std::pow(uniform->row(y)[x], 3.0f); });
    PlanePtr out = remapped(*skewed, 30, 0.01f, 1.0f, 1.0f);
    const float middle = 0.5f * (kLow + kTop);
    int belowIn = 0, belowOut = 0;
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 120; ++x) {
            belowIn += skewed->row(y)[x] < middle;
            belowOut += out->row(y)[x] < middle;
        }
    // A cube is below 0.50125 when the uniform value is below about 0.79, so roughly 79% of the
    // input starts in the lower half.
    EXPECT_GT(belowIn, 0.75 * 120 * 90);
    EXPECT_NEAR(belowOut, 0.5 * 120 * 90, 0.06 * 120 * 90);
}

TEST(LocalHistEq, HistoryBlendsTheCurves) {
    const int w = 40, h = 30;
    PlanePtr first = noisePlane(w, h, 0, 1, 1);
    PlanePtr second = makePlane(w, h, [&](int x, int y) { return std::pow(first->row(y)[x], 2.0f); });
    const PlanePtr secondAlone = remapped(*second, 8, 0.02f, 1.0f, 1.0f);
    // Runs first and then second through one object and returns the second result. Each call
    // builds its own object, so the blends tested do not affect each other.
    auto afterFirst = [&](float blend, bool setupAgain) {
        BilateralLocalHistEq eq;
        EXPECT_EQ(eq.setup(w, h, 8, 1, 0, 1, 0.02f, kLow, kScale, 0, 0.5f), 0);
        PlanePtr a = copyOf(*first), b = copyOf(*second);
        EXPECT_EQ(eq.proc(*a, 1.0f, 0.3f, 1.0f), 0);
        if (setupAgain) {
            EXPECT_EQ(eq.setup(w, h, 8, 1, 0, 1, 0.02f, kLow, kScale, 0, 0.5f), 0);
        }
        EXPECT_EQ(eq.proc(*b, 1.0f, blend, 1.0f), 0);
        return b;
    };
    // A blend below 0 acts as 0. After another setup even a blend of 2 has no effect, because
    // setup drops the earlier curves and the next plane uses its own.
    EXPECT_LE(maxAbsDiff(*afterFirst(-1.0f, false), *secondAlone), 1e-6f);
    EXPECT_LE(maxAbsDiff(*afterFirst(2.0f, true), *secondAlone), 1e-6f);
    // A blend above 1 acts as 1, so previous is second mapped wholly through the curves of first.
    // If 2 were taken literally, the mean below would not match the half blend.
    const PlanePtr previous = afterFirst(2.0f, false), half = afterFirst(0.5f, false);
    // Makes sure the two sets of curves really differ, otherwise the check of the mean would prove
    // nothing.
    EXPECT_GT(maxAbsDiff(*previous, *secondAlone), 0.05f);
    PlanePtr mean = makePlane(w, h, [&](int x, int y) { return 0.5f * (previous->row(y)[x] + secondAlone->row(y)[x]); });
    EXPECT_LE(maxAbsDiff(*half, *mean), 1e-6f);
}

TEST(LocalHistEq, RefusesPlanesAndReportsSpoiledGrids) {
    BilateralLocalHistEq eq;
    PlanePtr plane = noisePlane(40, 30, 0, 1);
    const auto before = pixels<float>(*plane);
    EXPECT_EQ(eq.proc(*plane, 1.0f, 0.0f, 1.0f), 2);  // never set up
    ASSERT_EQ(eq.setup(40, 31, 8, 1, 0, 1, 0.01f, kLow, kScale, 0, 0.5f), 0);
    EXPECT_EQ(eq.proc(*plane, 1.0f, 0.0f, 1.0f), 2);
    ASSERT_EQ(eq.setup(40, 30, 8, 1, 0, 1, 0.01f, kLow, kScale, 0, 0.5f), 0);
    // The full size matches the setup again, so only the region of interest can cause this
    // refusal.
    plane->setRoi(0, 1);
    EXPECT_EQ(eq.proc(*plane, 1.0f, 0.0f, 1.0f), 2);
    plane->resetRoi();
    EXPECT_EQ(pixels<float>(*plane), before);

    for (int which = 0; which < 3; ++which) {
        SCOPED_TRACE(which);
        ASSERT_EQ(eq.setup(40, 30, 8, 1, 0, 1, 0.01f, kLow, kScale, 0, 0.5f), 0);
        float* const grids[] = {eq.histGrid, eq.auxGrid, eq.historyGrid};
        const std::uint32_t junk = 0;
        // A guard word follows the last of the nx * ny * nz floats of each grid, and overwriting
        // it imitates a write past the end. The braces widen nx first, so the product is formed in
        // 64 bits.
        std::memcpy(grids[which] + std::int64_t{eq.nx} * eq.ny * eq.nz, &junk, sizeof junk);
        int code = 0;
        try {
            eq.release();
        } catch (int e) {
            code = e;
        }
        EXPECT_EQ(code, kErrGridGuard);
        // The pointer is cleared even though release throws, which lets the next round set the
        // same object up again.
        EXPECT_EQ(eq.histGrid, nullptr);
    }
}

}  // namespace
