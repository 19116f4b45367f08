// Colour twists, luma and HLS on plane triples.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

#include "../support/plane_triple.h"
#include "qvutils/planecolour.h"

using namespace qv;

namespace {

using Plane = GIMG<float>;

// Feeds the in-place conversions a picture with a different pattern in each channel, so swapped
// planes or shifted pixels change the result. Values run from 0 to 1 in steps of 0.1 and repeat
// after 11 pixels; pixel (3, 2) gets 0.3, 0.2 and 0.9. As the twists and HLS conversions overwrite
// their planes, the tests build a second Triple from the same function to compare with.
void grid(int x, int y, float* v) {
    v[0] = static_cast<float>(x % 11) / 10.0f;
    v[1] = static_cast<float>(y % 11) / 10.0f;
    v[2] = static_cast<float>((x + 3 * y) % 11) / 10.0f;
}

TEST(ColourTwist, GreysAndPrimariesWithAndWithoutOffsets) {
    const float greys[4] = {0.0f, 0.25f, 0.5f, 1.0f};
    Triple t(4, 3, [&](int x, int y, float* v) {
        v[0] = v[1] = v[2] = greys[x];
        // The comma keeps all three assignments under the if. Row 0 stays grey, row 1 becomes red
        // and row 2 blue.
        if (y == 1) v[0] = 1, v[1] = v[2] = 0;  // red
        if (y == 2) v[0] = v[1] = 0, v[2] = 1;  // blue
    });
    Triple u(4, 1, [&](int x, int, float* v) { v[0] = v[1] = v[2] = greys[x]; });
    EXPECT_EQ(colorTwistRGB2YUV_P3(t.ptr, false), 1);
    EXPECT_EQ(colorTwistRGB2YUV_P3(u.ptr, true), 1);
    for (int x = 0; x < 4; ++x) {
        EXPECT_NEAR(t.at(0, x, 0), greys[x], 1e-6);
        // A grey multiplies the sum of a chroma row, which is about 0, so only the offset is left,
        // whatever the grey level.
        EXPECT_NEAR(t.at(1, x, 0), 0.61176f, 2e-6) << "each chroma row sums to 0 within 1e-6";
        EXPECT_NEAR(t.at(2, x, 0), 0.53725f, 2e-6);
        EXPECT_NEAR(u.at(1, x, 0), 0.0001f * greys[x], 1e-6) << "without offsets the rows sum to 0.0001";
        EXPECT_NEAR(u.at(2, x, 0), 0.0001f * greys[x], 1e-6);
    }
    EXPECT_NEAR(t.at(0, 0, 1), 0.299f, 1e-6);
    // A pure primary picks out one matrix column: the value minus the offset is the coefficient.
    // For red that is 0.48114 - 0.61176 = -0.13062.
    EXPECT_NEAR(t.at(1, 0, 1), 0.48114f, 1e-6);
    EXPECT_NEAR(t.at(2, 0, 1), 0.91013f, 1e-6);
    EXPECT_NEAR(t.at(0, 0, 2), 0.114f, 1e-6);
    EXPECT_NEAR(t.at(1, 0, 2), 0.99882f, 1e-6);
    EXPECT_NEAR(t.at(2, 0, 2), 0.476611f, 1e-6);
}

TEST(ColourTwist, ForwardThenInverseReturnsTheInput) {
    struct Case {
        bool noOffsets;
        float tolerance;
    };
    // The flag must be the same in both directions, or the offsets would be added and not taken
    // off again. The wider tolerance belongs to the form without offsets, where even greys leave
    // up to 0.0001 in the chroma planes.
    for (const Case c : {Case{false, 5e-5f}, Case{true, 2.3e-4f}}) {
        Triple t(23, 19, grid), ref(23, 19, grid);
        colorTwistRGB2YUV_P3(t.ptr, c.noOffsets);
        colorTwistYUV2RGB_P3(t.ptr, c.noOffsets);
        for (int k = 0; k < 3; ++k)
            for (int y = 0; y < 19; ++y)
                for (int x = 0; x < 23; ++x) ASSERT_NEAR(t.at(k, x, y), ref.at(k, x, y), c.tolerance);
    }
}

TEST(ColourTwist, PlanesOfOtherStepsAndMovedRegions) {
    // A plane with its own row step gives the same result.
    Triple same(9, 7, grid), wider(9, 7, grid, 5);
    colorTwistRGB2YUV_P3(same.ptr, false);
    colorTwistRGB2YUV_P3(wider.ptr, false);
    for (int k = 0; k < 3; ++k)
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 9; ++x) ASSERT_EQ(same.at(k, x, y), wider.at(k, x, y));
    // A moved region is twisted over that region only.
    Triple moved(9, 7, grid), ref(9, 7, grid), full(9, 7, grid);
    // The region now starts at (2, 1) and covers 7 x 6 of the 9 x 7 pixels. It is reset before the
    // checks, which go over the whole plane and expect the other 21 pixels to be unchanged.
    for (auto* p : moved.ptr) p->setRoi(2, 1);
    colorTwistRGB2YUV_P3(moved.ptr, false);
    for (auto* p : moved.ptr) p->resetRoi();
    colorTwistRGB2YUV_P3(full.ptr, false);
    for (int k = 0; k < 3; ++k)
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 9; ++x)
                ASSERT_EQ(moved.at(k, x, y), (x >= 2 && y >= 1) ? full.at(k, x, y) : ref.at(k, x, y)) << x << "," << y;
}

TEST(Luma, WeightedSumInOrderOverTheLumaRegion) {
    Triple t(6, 5, grid);
    Plane luma(6, 5), small(3, 2);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) luma.row(y)[x] = -1.0f;
    rgbPlanesToLuma(t.ptr[0], t.ptr[1], t.ptr[2], &luma);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) {
            // Compared exactly, so the order of the additions matters: float sums are rounded at
            // each step, and adding blue earlier could change the last bit.
            const float expected = (0.299f * t.at(0, x, y) + 0.587f * t.at(1, x, y)) + 0.114f * t.at(2, x, y);
            ASSERT_EQ(luma.row(y)[x], expected);
        }
    // A smaller luma plane takes only its own region.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) small.row(y)[x] = -1.0f;
    // Narrows the region without changing the buffer, so column 2 still exists and must keep its
    // -1, a value no sum of these inputs can give.
    small.roiWidth = 2;
    rgbPlanesToLumaP3(t.ptr, &small);
    EXPECT_EQ(small.row(0)[1], luma.row(0)[1]);
    EXPECT_EQ(small.row(1)[1], luma.row(1)[1]);
    EXPECT_EQ(small.row(0)[2], -1.0f);
    small.release();
    luma.release();
}

TEST(Hls, RoundTripAndClampingOnTheWayBack) {
    Triple t(23, 19, grid), ref(23, 19, grid);
    EXPECT_EQ(rgbToHlsP3(t.ptr), 1);
    EXPECT_EQ(hlsToRgbP3(t.ptr), 1);
    for (int k = 0; k < 3; ++k)
        for (int y = 0; y < 19; ++y)
            for (int x = 0; x < 23; ++x) ASSERT_NEAR(t.at(k, x, y), ref.at(k, x, y), 2e-6);

    // Out-of-range H, L, S are clamped before the conversion; NaN stays.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Rows are H, L, S. In the first, H 1.25 is limited to 1, which is red; wrapping it to 0.25
    // would give a yellowish green. The others become L 1 (white), S 0 (grey 0.4) and L 0 (black).
    const float hls[5][3] = {{1.25f, 0.5f, 1.0f}, {0.0f, 2.0f, 0.5f}, {0.3f, 0.4f, -1.0f}, {-0.5f, -1.0f, 3.0f},
                             {0.0f, nan, 0.5f}};
    const float rgb[5][3] = {{1, 0, 0}, {1, 1, 1}, {0.4f, 0.4f, 0.4f}, {0, 0, 0}, {nan, nan, nan}};
    Triple c(5, 1, [&](int x, int, float* v) {
        for (int k = 0; k < 3; ++k) v[k] = hls[x][k];
    });
    hlsToRgbP3(c.ptr);
    for (int x = 0; x < 5; ++x)
        for (int k = 0; k < 3; ++k) {
            // NaN compares false with everything, so EXPECT_NEAR could not accept it. A clamp
            // built from min and max can replace NaN by a limit, depending on the argument order,
            // and this check would notice.
            if (std::isnan(rgb[x][k])) EXPECT_TRUE(std::isnan(c.at(k, x, 0)));
            else EXPECT_NEAR(c.at(k, x, 0), rgb[x][k], 1e-6) << x << " " << k;
        }
}

}  // namespace
