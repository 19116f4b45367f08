// The detail pyramid: level sizes, smoothing and decimation, odd sizes,
// the levels after a failure, and bringing a result back down.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "prim/memory.h"
#include "qvenhlib/detail/detailpyr.h"

using namespace qv;

namespace {

using Plane = GIMG<unsigned short>;

// The generator's int is narrowed to 16 bits, so each test keeps its values below 65536. Only the
// w by h samples are set; padding stays as allocated.
std::unique_ptr<Plane> plane(int w, int h, const std::function<int(int, int)>& f) {
    auto p = std::make_unique<Plane>(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p->row(y)[x] = static_cast<unsigned short>(f(x, y));
    return p;
}

// Copies the region of interest alone, row by row, so row padding never takes part in a
// comparison.
std::vector<unsigned short> samples(const Plane& img) {
    std::vector<unsigned short> v;
    for (int y = 0; y < img.roiHeight; ++y) v.insert(v.end(), img.row(y), img.row(y) + img.roiWidth);
    return v;
}

TEST(DetailPyr, LevelsHalveRoundingUpAndRepeatTheOddEdge) {
    // A linear ramp survives the 3x3 Gaussian unchanged, so each level is
    // the ramp at twice the slope, except where an odd size repeats its last
    // column or row.
    auto guide = plane(100, 60, [](int x, int y) { return 100 * x + 7 * y; });
    auto result = plane(100, 60, [](int, int) { return 0; });
    DetailPyr pyr;
    ASSERT_EQ(pyr.build(guide.get(), result.get(), 3), 0);
    EXPECT_EQ(pyr.levels, 3);
    EXPECT_EQ(pyr.guide[0], guide.get());
    EXPECT_EQ(pyr.result[0], result.get());
    // Entry 0 is the base. Each further size is (n + 1) / 2, so 25 x 15 gives 13 x 8, the one step
    // here that starts from odd sizes.
    const int sizes[4][2] = {{100, 60}, {50, 30}, {25, 15}, {13, 8}};
    for (int k = 1; k <= 3; ++k) {
        ASSERT_NE(pyr.guide[k], nullptr);
        EXPECT_EQ(pyr.guide[k]->roiWidth, sizes[k][0]);
        EXPECT_EQ(pyr.guide[k]->roiHeight, sizes[k][1]);
        EXPECT_EQ(pyr.result[k]->roiWidth, sizes[k][0]);
        EXPECT_EQ(pyr.result[k]->roiHeight, sizes[k][1]);
        const int scale = 1 << k;
        for (int y = 0; y < sizes[k][1]; ++y)
            for (int x = 0; x < sizes[k][0]; ++x) {
                // Level 3 has 13 columns but the 25 of level 2 supply only 12 full pairs, so
                // column 12 repeats column 11. In row 0 it holds 8 * 1100 = 8800, where the ramp
                // itself would give 9600. Row 7 repeats row 6 likewise.
                const int sx = k == 3 && x == 12 ? 11 : x, sy = k == 3 && y == 7 ? 6 : y;
                ASSERT_EQ(pyr.guide[k]->row(y)[x], scale * (100 * sx + 7 * sy)) << "level " << k << " " << x << "," << y;
            }
    }
}

TEST(DetailPyr, SmoothsTheInteriorAndCopiesTheRing) {
    // The three spikes sit on even coordinates, so decimation keeps them. (2, 2) is an interior
    // sample with zero neighbours and drops to 1600 * 4 / 16 = 400, while (0, 0) and (2, 0) lie on
    // the ring and arrive at full height.
    auto guide = plane(8, 6, [](int x, int y) {
        if (x == 2 && y == 2) return 1600;
        if (x == 0 && y == 0) return 1000;
        return x == 2 && y == 0 ? 800 : 0;
    });
    auto result = plane(8, 6, [](int, int) { return 0; });
    DetailPyr pyr;
    ASSERT_EQ(pyr.build(guide.get(), result.get(), 1), 0);
    EXPECT_EQ(pyr.guide[1]->row(1)[1], 400) << "the centre tap of the 3x3 Gaussian is 4/16";
    EXPECT_EQ(pyr.guide[1]->row(0)[0], 1000) << "the outer ring is not filtered";
    EXPECT_EQ(pyr.guide[1]->row(0)[1], 800);
}

TEST(DetailPyr, TinyBasesKeepEveryLevelInside) {
    struct Case {
        int w, h;
    };
    // Three halvings bring a side of 5 down through 3 and 2 to 1, so each of these bases ends in a
    // 1 x 1 level. The corner belongs to the unfiltered ring, which is why its value must reach
    // level 3 unchanged.
    for (const Case c : {Case{1, 1}, Case{1, 5}, Case{5, 1}, Case{2, 2}, Case{3, 3}}) {
        auto guide = plane(c.w, c.h, [](int x, int y) { return 1000 + 10 * x + y; });
        auto result = plane(c.w, c.h, [](int, int) { return 0; });
        DetailPyr pyr;
        ASSERT_EQ(pyr.build(guide.get(), result.get(), 3), 0) << c.w << "x" << c.h;
        EXPECT_EQ(pyr.guide[3]->roiWidth, 1);
        EXPECT_EQ(pyr.guide[3]->roiHeight, 1);
        EXPECT_EQ(pyr.guide[3]->row(0)[0], guide->row(0)[0]) << c.w << "x" << c.h;
        for (int k = 1; k <= 3; ++k) pyr.result[k]->row(0)[0] = 5;
        // No value is checked after the upsampling. The release that follows is the check: it
        // throws when a level was written past its end, and that would fail the test.
        for (int k = 3; k >= 1; --k) pyr.upsampleLevel(k);
        pyr.release();
    }
}

TEST(DetailPyr, NoLevelsOwnNothingAndBadCountsChangeNothing) {
    auto guide = plane(20, 12, [](int x, int) { return 100 * x; });
    auto result = plane(20, 12, [](int x, int y) { return x + y; });
    const auto before = samples(*result);
    DetailPyr pyr;
    EXPECT_EQ(pyr.levels, -1);
    ASSERT_EQ(pyr.build(guide.get(), result.get(), 0), 0);
    EXPECT_EQ(pyr.levels, 0);
    for (int k = 1; k < 4; ++k) EXPECT_EQ(pyr.guide[k], nullptr);
    // With zero levels there is nothing to bring down, so every number, negative or too large,
    // must leave the caller's base result alone.
    for (int L : {-1, 0, 1, 3, 7}) pyr.upsampleLevel(L);
    EXPECT_EQ(samples(*result), before);

    ASSERT_EQ(pyr.build(guide.get(), result.get(), 2), 0);
    // The pointer is kept to show that a refused count returns 1 before the existing levels are
    // freed or made again.
    Plane* level1 = pyr.guide[1];
    EXPECT_EQ(pyr.build(guide.get(), result.get(), 4), 1);
    EXPECT_EQ(pyr.build(guide.get(), result.get(), -1), 1);
    EXPECT_EQ(pyr.levels, 2);
    EXPECT_EQ(pyr.guide[1], level1);
    pyr.release();
    EXPECT_EQ(pyr.levels, -1);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(pyr.guide[k], nullptr);
        EXPECT_EQ(pyr.result[k], nullptr);
    }
}

TEST(DetailPyr, UpsamplingCarriesTheCoarsestResultDown) {
    // The images are handed back through references because the pyramid uses the caller's planes
    // as level 0 and does not copy them. Level 1 gets 9 and the base 7, so any sample that was not
    // overwritten from the coarsest 20000 can be recognised.
    const auto build = [](DetailPyr& pyr, std::unique_ptr<Plane>& guide, std::unique_ptr<Plane>& result) {
        guide = plane(40, 28, [](int x, int y) { return x < 20 ? 3000 + y : 40000; });
        result = plane(40, 28, [](int, int) { return 7; });
        ASSERT_EQ(pyr.build(guide.get(), result.get(), 2), 0);
        for (int k = 1; k <= 2; ++k)
            for (int y = 0; y < pyr.result[k]->roiHeight; ++y)
                for (int x = 0; x < pyr.result[k]->roiWidth; ++x) pyr.result[k]->row(y)[x] = k == 2 ? 20000 : 9;
    };
    DetailPyr a, b;
    std::unique_ptr<Plane> ga, ra, gb, rb;
    build(a, ga, ra);
    build(b, gb, rb);
    a.upsampleLevel(5);
    b.upsampleLevel(2);
    EXPECT_EQ(samples(*a.result[1]), samples(*b.result[1])) << "5 on two levels acts as 2";
    // A constant coarse result stays constant whatever weights the guide's edge gives, so an
    // interior sample must be exactly 20000.
    EXPECT_EQ(a.result[1]->row(6)[6], 20000);
    for (int v : samples(*ra)) ASSERT_EQ(v, 7) << "the base is not touched yet";
    a.upsampleLevel(1);
    EXPECT_EQ(ra->row(10)[10], 20000);
    EXPECT_EQ(ra->row(27)[39], 7) << "the margin the upsampler does not write keeps its contents";
}

TEST(DetailPyr, AFailedLevelLeavesOnlyCompletedLevels) {
    // The first level cannot be made: no image can be allocated.
    auto guide = plane(16, 10, [](int x, int) { return x; });
    auto result = plane(16, 10, [](int, int) { return 0; });
    DetailPyr pyr;
    // Both base images are made before this call, since they need allocations that work.
    prim::test_hooks::failImageAllocations(-1);
    try {
        pyr.build(guide.get(), result.get(), 2);
        // ADD_FAILURE lets the test run on to the line that switches allocations back on. FAIL
        // would return here and leave them failing for later tests.
        ADD_FAILURE() << "no error raised";
    } catch (int code) {
        EXPECT_EQ(code, 102);
    }
    prim::test_hooks::failImageAllocations(0);
    EXPECT_EQ(pyr.levels, 0);
    pyr.upsampleLevel(2);
    pyr.release();
}

TEST(DetailPyr, ReleaseReportsAnOverwrittenLevelAfterFreeingAll) {
    auto guide = plane(16, 10, [](int x, int) { return x; });
    auto result = plane(16, 10, [](int, int) { return 0; });
    DetailPyr pyr;
    ASSERT_EQ(pyr.build(guide.get(), result.get(), 3), 0);
    // A level in the middle is damaged, so the null pointers checked at the end show that release
    // went on to free the others before it threw.
    Plane* level = pyr.result[1];
    level->row(level->height)[0] = 0;  // past the last row
    try {
        pyr.release();
        FAIL() << "no error raised";
    } catch (int code) {
        EXPECT_EQ(code, 103);
    }
    EXPECT_EQ(pyr.levels, -1);
    EXPECT_EQ(pyr.result[1], nullptr);
    EXPECT_EQ(pyr.guide[3], nullptr);
}

}  // namespace
