// The median-prefiltered base/detail split, its three-plane driver and the
// median-bilateral smoother.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "planes.h"
#include "qvenhlib/detail/basedetail.h"

using namespace qv;

namespace {

TEST(BaseDetailSampling, StrengthSetsBothSamplings) {
    struct Case {
        float strength, rangeSampling;
        int spatialSampling;
    };
    // The rows fit a range sampling of strength / 1.4 held between 0.005 and 0.2: 0.1 gives
    // 0.0714286, while 1.0 stops at 0.2 and -3 counts as 0. The spatial sampling fits 16 + 800
    // times the range sampling, cut to a whole number: 0.0714286 gives 73.14, so 73.
    const Case cases[] = {
        {0.0f, 0.005f, 20}, {0.1f, 0.0714286f, 73}, {1.0f, 0.2f, 176}, {-3.0f, 0.005f, 20}, {0.2f, 0.142857f, 130},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strength);
        float r;
        int s;
        BilateralBaseDetail::samplingFor(c.strength, &r, &s);
        EXPECT_NEAR(r, c.rangeSampling, 1e-6f);
        EXPECT_EQ(s, c.spatialSampling);
    }
}

TEST(BaseDetailSplit, BaseAndDetailRebuildAPhotograph) {
    PlanePtr photo = samplePhoto("camera.png");
    if (!photo) GTEST_SKIP() << "scikit-image's sample photographs are not installed";
    // The split overwrites its first argument with the base, so the photograph itself is kept for
    // the comparison.
    PlanePtr base = copyOf(*photo);
    Plane detail(photo->width, photo->height);
    BilateralBaseDetail splitter;
    ASSERT_EQ(splitter.split(*base, detail, 0.1f), 0);
    // Sums of the absolute steps between horizontal neighbours, a measure of how much structure
    // each picture holds.
    double edgesIn = 0, edgesBase = 0;
    for (int y = 0; y < photo->height; ++y)
        for (int x = 0; x < photo->width; ++x) {
            ASSERT_NEAR(base->row(y)[x] + detail.row(y)[x], photo->row(y)[x], 1e-5f) << x << "," << y;
            if (x > 0) {
                edgesIn += std::fabs(photo->row(y)[x] - photo->row(y)[x - 1]);
                edgesBase += std::fabs(base->row(y)[x] - base->row(y)[x - 1]);
            }
        }
    EXPECT_LT(edgesBase, 0.5 * edgesIn);  // the base is the smooth part
}

// The median runs on the range [rangeMin, rangeMax] quantised to 16 bits:
// a flat plane comes back within half a quantisation step.
TEST(BaseDetailSplit, QuantisesOverItsOwnRange) {
    struct Case {
        float lo, hi, value;
    };
    // The ranges differ in width and offset, so a split that assumed 0 .. 1 would fail. The value
    // 2.0 lies on rangeMax itself and must not wrap round at the top 16-bit code. For -2 .. 2 a
    // step is 4 / 65535, about 6.1e-5, and half of it about 3.1e-5.
    const Case cases[] = {{0, 1, 0.37f}, {0.5f, 1.5f, 0.9f}, {-2, 2, -1.3f}, {-2, 2, 2.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lo << " " << c.hi << " " << c.value);
        PlanePtr base = makePlane(31, 27, [&](int, int) { return c.value; });
        Plane detail(31, 27);
        BilateralBaseDetail splitter;
        splitter.rangeMin = c.lo;
        splitter.rangeMax = c.hi;
        ASSERT_EQ(splitter.split(*base, detail, 0.5f), 0);
        const float halfStep = (c.hi - c.lo) / 65535 / 2;
        for (int y = 0; y < 27; ++y)
            for (int x = 0; x < 31; ++x) {
                ASSERT_NEAR(base->row(y)[x], c.value, halfStep + 1e-5f);
                // Tighter than the bound on the base, because the detail takes up whatever the
                // quantisation moved.
                ASSERT_NEAR(base->row(y)[x] + detail.row(y)[x], c.value, 1e-6f);
            }
    }
}

TEST(BaseDetailSplit, RefusesWithoutChangingAnything) {
    PlanePtr plane = noisePlane(40, 30, 0, 1);
    PlanePtr detail = noisePlane(40, 30, 0, 1, 9);
    const auto planeBefore = pixels<float>(*plane), detailBefore = pixels<float>(*detail);
    BilateralBaseDetail splitter;
    detail->roiWidth = 39;
    EXPECT_EQ(splitter.split(*plane, *detail, 0.1f), 2);
    plane->setRoi(1, 0);  // same region size as the detail's, but not the whole plane
    EXPECT_EQ(splitter.split(*plane, *detail, 0.1f), 2);
    plane->resetRoi();
    detail->resetRoi();
    // An empty range leaves no quantisation step to divide by. It has its own code, 5, apart from
    // the 2 for regions that do not fit.
    splitter.rangeMax = splitter.rangeMin;
    EXPECT_EQ(splitter.split(*plane, *detail, 0.1f), 5);
    EXPECT_EQ(pixels<float>(*plane), planeBefore);
    EXPECT_EQ(pixels<float>(*detail), detailBefore);

    PlanePtr other = noisePlane(40, 29, 0, 1);
    const float strengths[3] = {0.1f, 0.1f, 0.1f};
    // The first two planes match each other and only the third is a row short, so the sizes must
    // be compared before the first plane is split.
    EXPECT_EQ(splitBaseDetail3(strengths, *plane, *detail, *other), 2);
    EXPECT_EQ(pixels<float>(*plane), planeBefore);
}

TEST(SplitBaseDetail3, EachPlaneComesBackAsItWentIn) {
    for (const int side : {64, 3}) {  // 3: too small for the median to have an inside
        SCOPED_TRACE(side);
        // The planes are one row lower than wide, 64 x 63 and 3 x 2, so that swapped dimensions
        // would show.
        PlanePtr p[3] = {noisePlane(side, side - 1, 0, 1, 1), noisePlane(side, side - 1, 0, 1, 2),
                         noisePlane(side, side - 1, 0, 1, 3)};
        PlanePtr in[3] = {copyOf(*p[0]), copyOf(*p[1]), copyOf(*p[2])};
        // One strength at the lower limit of the samplings, one between the limits and one at the
        // upper limit.
        const float strengths[3] = {0.0f, 0.1f, 1.0f};
        ASSERT_EQ(splitBaseDetail3(strengths, *p[0], *p[1], *p[2]), 0);
        for (int i = 0; i < 3; ++i) EXPECT_LE(maxAbsDiff(*p[i], *in[i]), 1e-5f) << i;
    }
}

// The plane as MedianBilateral quantises it: v * 32767 rounded to 16 bits.
short quantised(float v) { return static_cast<short>(std::nearbyint(v * 32767.0f)); }

TEST(MedianBilateral, MedianLeavesTheOuterTwoPixelsQuantised) {
    const int w = 23, h = 17;
    for (const int mode : {3, 5}) {
        SCOPED_TRACE(mode);
        PlanePtr in = noisePlane(w, h, 0, 1, 4);
        PlanePtr plane = copyOf(*in);
        MedianBilateral smoother;
        smoother.medianMode = mode;
        // The return is 4 although the plane has changed: the median is written back before the
        // range sampling is refused. The expected values therefore come from the untouched copy
        // in.
        EXPECT_EQ(smoother.proc(*plane), 4);  // rangeSampling 0: the median alone
        auto q = [&](int x, int y) { return quantised(in->row(y)[x]); };
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                short expected = q(x, y);
                // Two pixels are left out on each side in both modes, though the cross of mode 3
                // reaches only one pixel from its centre.
                if (x >= 2 && y >= 2 && x < w - 2 && y < h - 2) {
                    // The cross of five samples for mode 3. The other four places stay unused
                    // until mode 5 fills them with the samples two pixels away, and n keeps them
                    // out of the median.
                    std::array<short, 9> v{q(x, y), q(x - 1, y), q(x + 1, y), q(x, y - 1), q(x, y + 1)};
                    int n = 5;
                    if (mode == 5) {
                        v[5] = q(x - 2, y), v[6] = q(x + 2, y), v[7] = q(x, y - 2), v[8] = q(x, y + 2);
                        n = 9;
                    }
                    // Puts the middle value in its sorted place: element 2 of 5, or element 4 of
                    // 9.
                    std::nth_element(v.begin(), v.begin() + n / 2, v.begin() + n);
                    expected = v[n / 2];
                }
                // Compared exactly, so the factor is written as a product with 1 / 32767; a
                // division by 32767 could round differently in the last bit.
                ASSERT_EQ(plane->row(y)[x], expected * (1.0f / 32767.0f)) << x << "," << y;
            }
    }
}

TEST(MedianBilateral, RefusesBadParameters) {
    PlanePtr in = noisePlane(20, 20, 0, 1);
    struct Case {
        int mode;
        float rangeSampling;
        int spatialSampling;
        bool planeKept;
    };
    const Case cases[] = {
        {7, 0.1f, 8, true},    // no such median: refused before anything
        {0, 0.0f, 8, true},    // no median, and a range sampling of 0
        {0, 0.004f, 8, true},  // not above 0.004
        {0, 0.1f, 3, true},    // cells of 3 pixels or fewer
        {3, 0.1f, 3, false},   // refused after the median
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " " << c.rangeSampling << " " << c.spatialSampling);
        PlanePtr plane = copyOf(*in);
        MedianBilateral smoother;
        smoother.medianMode = c.mode;
        smoother.rangeSampling = c.rangeSampling;
        smoother.spatialSampling = c.spatialSampling;
        EXPECT_EQ(smoother.proc(*plane), 4);
        // A return of 4 alone does not tell a caller that the plane is unchanged. In the last row
        // the median of mode 3 has already been stored when the cell size is refused.
        EXPECT_EQ(maxAbsDiff(*plane, *in) == 0.0f, c.planeKept);
    }
    // A region that is not the whole plane gives 2 and leaves the samples alone, even with a
    // usable range sampling.
    PlanePtr plane = copyOf(*in);
    plane->setRoi(2, 2);
    MedianBilateral smoother;
    smoother.rangeSampling = 0.1f;
    EXPECT_EQ(smoother.proc(*plane), 2);
    plane->resetRoi();
    EXPECT_EQ(maxAbsDiff(*plane, *in), 0.0f);
}

TEST(MedianBilateral, SmoothsTheMedianOnTheGridAndFollowsPlaneSizes) {
    PlanePtr in = noisePlane(70, 50, 0, 1, 6);
    PlanePtr medianOnly = copyOf(*in);
    MedianBilateral median;
    median.medianMode = 5;
    // The expected plane is built in two steps: the median alone, which ends with 4 because no
    // range sampling is set, then one grid pass in place over its result.
    ASSERT_EQ(median.proc(*medianOnly), 4);
    BilateralFilter grid;
    ASSERT_EQ(grid.setup(70, 50, 8, 0, 0, 1, 0.1f), 0);
    ASSERT_EQ(grid.proc(*medianOnly, *medianOnly, 0.0f), 0);

    MedianBilateral smoother;
    smoother.medianMode = 5;
    // The spatial sampling is left at its default, which has to be the 8 given to the grid above
    // for the planes to be equal.
    smoother.rangeSampling = 0.1f;
    PlanePtr plane = copyOf(*in);
    ASSERT_EQ(smoother.proc(*plane), 0);
    EXPECT_EQ(pixels<float>(*plane), pixels<float>(*medianOnly));

    // The same smoother goes from 70 x 50 to 31 x 31 and then 4 x 4, so its buffer must be resized
    // between calls. At 4 x 4 no pixel lies two away from every border, yet the call still
    // succeeds.
    for (const int side : {31, 4}) {
        PlanePtr other = noisePlane(side, side, 0, 1);
        EXPECT_EQ(smoother.proc(*other), 0) << side;
        EXPECT_EQ(smoother.medianIn->width, side);
    }
}

}  // namespace
