// The mask pyramid: level sizes and contents, refused level counts, the
// upsampling step, a build that fails part way, and the 2x down-sampler.
#include <gtest/gtest.h>
#include <random>

#include "mask_support.h"
#include "prim/memory.h"
#include "prim/parallel.h"
#include "qvmasklib/maskpyr.h"

using namespace qv;

namespace {

// Owns the five images a pyramid is built from. The pyramid uses them as its level 0 without
// copying, so this object has to outlive it.
struct Level0 {
    MapPtr guide[3], first, second;
    Map* guides[3];
    Level0(int w, int h, unsigned seed = 1) {
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> u(0, 255);
        for (int k = 0; k < 3; ++k) {
            guide[k] = makeMap(w, h, [&](int, int) { return u(rng); });
            guides[k] = guide[k].get();
        }
        // The masks do not depend on the seed, so a second Level0 of the same size can serve as
        // the untouched original.
        first = makeMap(w, h, [&](int x, int y) { return (7 * x + 3 * y) % 256; });
        second = makeMap(w, h, [&](int x, int y) { return (x * y + 11 * x) % 256; });
    }
};

// The 3x3 Gaussian (1 2 1)^T (1 2 1) / 16 of a plane at (x, y), rounded
// half to even.
int gauss3(const Map& m, int x, int y) {
    int sum = 0;
    const int taps[3] = {1, 2, 1};
    for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i) sum += taps[i + 1] * taps[j + 1] * m.row(y + j)[x + i];
    const int q = sum / 16, r = sum % 16;
    return r > 8 || (r == 8 && q % 2) ? q + 1 : q;
}

TEST(MaskPyramid, OddSizesRepeatTheirLastColumnAndRow) {
    Level0 l0(5, 3);
    MaskPyr pyr;
    ASSERT_EQ(pyr.build(l0.guides, l0.first.get(), l0.second.get(), 1), 0);
    const Map& level = *pyr.planes[4][1];
    ASSERT_EQ(level.roiWidth, 3);
    ASSERT_EQ(level.roiHeight, 2);
    const Map& s = *l0.second;
    // Sizes are halved rounding up, 5 x 3 to 3 x 2. The last column would come from source column
    // 4 but repeats column 2, and the second row repeats row 0 in the same way.
    const int expected[2][3] = {{s.row(0)[0], s.row(0)[2], s.row(0)[2]}, {s.row(0)[0], s.row(0)[2], s.row(0)[2]}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(level.row(y)[x], expected[y][x]) << x << "," << y;
}

TEST(MaskPyramid, MasksKeepTheirPixelsAndGuidesAreSmoothed) {
    Level0 l0(37, 29);
    MaskPyr pyr;
    ASSERT_EQ(pyr.build(l0.guides, l0.first.get(), l0.second.get(), 5), 0);
    ASSERT_EQ(pyr.levels, 5);
    const int sizes[6][2] = {{37, 29}, {19, 15}, {10, 8}, {5, 4}, {3, 2}, {2, 1}};
    for (int k = 0; k <= 5; ++k) {
        SCOPED_TRACE(k);
        for (int i = 0; i < 5; ++i) {
            ASSERT_NE(pyr.planes[i][k], nullptr);
            EXPECT_EQ(pyr.planes[i][k]->roiWidth, sizes[k][0]);
            EXPECT_EQ(pyr.planes[i][k]->roiHeight, sizes[k][1]);
        }
        // Inside the decimated area a mask level holds pixel (2^k x, 2^k y).
        const int step = 1 << k;
        for (int y = 0; y < sizes[k][1] && step * y < 29; ++y)
            for (int x = 0; x < sizes[k][0] && step * x < 37; ++x) {
                // An odd size one level below makes the last column or row a repeat. Level 1 is 19
                // wide, and its column 18 holds source column 34 instead of 36.
                if (k > 0 && ((x == sizes[k][0] - 1 && sizes[k - 1][0] % 2) || (y == sizes[k][1] - 1 && sizes[k - 1][1] % 2)))
                    continue;  // repeated from the neighbour
                EXPECT_EQ(pyr.planes[3][k]->row(y)[x], l0.first->row(step * y)[step * x]);
                EXPECT_EQ(pyr.planes[4][k]->row(y)[x], l0.second->row(step * y)[step * x]);
            }
    }
    // Guide level 1: the Gaussian of level 0 at (2x, 2y) inside its frame.
    for (int y = 1; y < 14; ++y)
        for (int x = 1; x < 18; ++x)
            EXPECT_EQ(pyr.planes[0][1]->row(y)[x], gauss3(*l0.guide[0], 2 * x, 2 * y)) << x << "," << y;
    EXPECT_EQ(pyr.planes[2][1]->row(0)[0], l0.guide[2]->row(0)[0]) << "the frame is not smoothed";
}

TEST(MaskPyramid, RefusedCountsKeepThePyramid) {
    Level0 l0(12, 10);
    MaskPyr pyr;
    ASSERT_EQ(pyr.build(l0.guides, l0.first.get(), l0.second.get(), 2), 0);
    Map* kept = pyr.planes[4][2];
    // The previous test builds five levels, so 6 is the first count too many.
    for (int count : {6, -1}) {
        EXPECT_EQ(pyr.build(l0.guides, l0.first.get(), l0.second.get(), count), 1);
        EXPECT_EQ(pyr.levels, 2);
        EXPECT_EQ(pyr.planes[4][2], kept);
    }
    // Zero is a valid count, unlike the two above: the build succeeds and drops the levels made
    // before.
    ASSERT_EQ(pyr.build(l0.guides, l0.first.get(), l0.second.get(), 0), 0);
    EXPECT_EQ(pyr.levels, 0);
    EXPECT_EQ(pyr.planes[4][0], l0.second.get());
    for (int i = 0; i < 5; ++i) EXPECT_EQ(pyr.planes[i][1], nullptr);
    pyr.upsampleLevel(3);  // nothing above level 0: nothing happens
    EXPECT_EQ(samples(*l0.second), samples(*Level0(12, 10).second));
}

TEST(MaskPyramid, UpsamplingStopsAtTheTopLevel) {
    Level0 l0(40, 32);
    MaskPyr pyr;
    ASSERT_EQ(pyr.build(l0.guides, l0.first.get(), l0.second.get(), 3), 0);
    for (int k = 0; k <= 3; ++k) {
        // Each level gets a value of its own, 5, 15, 25 and 200 from the bottom up, so the result
        // shows which level was written and from where.
        Map& m = *pyr.planes[4][k];
        for (int y = 0; y < m.roiHeight; ++y) std::fill_n(m.row(y), m.roiWidth, k == 3 ? 200 : 10 * k + 5);
    }
    // A single call moves one level down only, so levels 1 and 0 must still hold 15 and 5
    // afterwards.
    pyr.upsampleLevel(9);  // as 3: level 3 into level 2
    EXPECT_EQ(pyr.planes[4][2]->row(2)[2], 200);
    EXPECT_EQ(samples(*pyr.planes[4][1]), std::vector<int>(20 * 16, 15));
    EXPECT_EQ(samples(*pyr.planes[4][0]), std::vector<int>(40 * 32, 5));
    pyr.upsampleLevel(1);
    EXPECT_EQ(pyr.planes[4][0]->row(4)[4], 15) << "level 1 written into the caller's mask";
}

TEST(MaskPyramid, AFailedLevelLeavesTheLevelsBuiltBefore) {
    // Level 1 makes eight images (three guide planes with a work image
    // each, two masks); the next allocation fails for good.
    Level0 l0(16, 12);
    MaskPyr pyr;
    // The second argument lets eight allocations through, exactly those of level 1, so the failure
    // strikes at the first image of level 2.
    prim::test_hooks::failImageAllocations(-1, 8);
    int code = 0;
    try {
        pyr.build(l0.guides, l0.first.get(), l0.second.get(), 3);
    } catch (int c) {
        code = c;
    }
    // The hook outlives the pyramid, so it is switched off before any check and cannot fail images
    // that are made later.
    prim::test_hooks::failImageAllocations(0);
    EXPECT_EQ(code, 102);
    EXPECT_EQ(pyr.levels, 1);
    for (int i = 0; i < 5; ++i) {
        EXPECT_NE(pyr.planes[i][1], nullptr);
        EXPECT_EQ(pyr.planes[i][2], nullptr);
    }
    pyr.upsampleLevel(3);  // works on the level that exists
    EXPECT_EQ(pyr.planes[4][0]->row(0)[0], pyr.planes[4][1]->row(0)[0]);
}

TEST(MaskPyramid, OnePixelWideMasksHalveDownTheirColumn) {
    Level0 l0(1, 9);
    MaskPyr pyr;
    ASSERT_EQ(pyr.build(l0.guides, l0.first.get(), l0.second.get(), 4), 0);
    const int heights[5] = {9, 5, 3, 2, 1};
    for (int k = 1; k <= 4; ++k) {
        ASSERT_EQ(pyr.planes[4][k]->roiWidth, 1);
        ASSERT_EQ(pyr.planes[4][k]->roiHeight, heights[k]);
        EXPECT_EQ(pyr.planes[4][k]->row(0)[0], l0.second->row(0)[0]);
    }
    // Row 1 of level 2 is row 2 of level 1 and so row 4 of the source.
    EXPECT_EQ(pyr.planes[3][2]->row(1)[0], l0.first->row(4)[0]);
}

TEST(MaskPyramid, DownsamplerSmoothsOnlyWhenAsked) {
    Level0 l0(11, 9);
    const Map& src = *l0.guide[1];
    // The targets are rounded down from 11 x 9, so every sample, even the last at (8, 6), has all
    // its neighbours on the right and below. Only row 0 and column 0 lack some and are copied
    // unsmoothed.
    Map plain(5, 4), smooth(5, 4);
    EXPECT_EQ(CDnsampleQV2X(l0.guide[1].get(), &plain, false), 1);
    EXPECT_EQ(CDnsampleQV2X(l0.guide[1].get(), &smooth, true), 1);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) {
            EXPECT_EQ(plain.row(y)[x], src.row(2 * y)[2 * x]);
            EXPECT_EQ(smooth.row(y)[x], x == 0 || y == 0 ? src.row(2 * y)[2 * x] : gauss3(src, 2 * x, 2 * y));
        }
}

TEST(MaskPyramid, OneAndEightThreadsBuildTheSameLevels) {
    Level0 l0(301, 203, 4);
    const auto run = [&](int threads) {
        prim::ThreadCountScope threadScope(threads);
        MaskPyr pyr;
        pyr.build(l0.guides, l0.first.get(), l0.second.get(), 4);
        std::vector<int> all;
        // Starts at level 1, because level 0 is the shared input and would be equal in any case.
        for (int k = 1; k <= 4; ++k)
            for (int i = 0; i < 5; ++i) {
                const auto v = samples(*pyr.planes[i][k]);
                all.insert(all.end(), v.begin(), v.end());
            }
        return all;
    };
    EXPECT_EQ(run(1), run(8));
}

}  // namespace
