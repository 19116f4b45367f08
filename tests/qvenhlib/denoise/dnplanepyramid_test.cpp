// The 16-bit plane pyramid: build and collapse, folding, expansion and the
// refused level counts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "blockmatch_support.h"
#include "prim/copy.h"
#include "qvenhlib/denoise/dnplanepyramid.h"

using namespace qv;

namespace {

using Plane16 = GIMG<short>;

// Grey levels on the denoiser's 16-bit scale (0..32767).
std::unique_ptr<Plane16> toPlane16(const Plane& grey) {
    // Adding 0.5 before the truncating cast rounds to the nearest step for input that is not
    // negative: 0.5 becomes 16383.5 + 0.5 = 16384. Input has to stay within 0..1 for the result to
    // fit the scale.
    auto p = std::make_unique<Plane16>(grey.width, grey.height);
    for (int y = 0; y < grey.height; ++y)
        for (int x = 0; x < grey.width; ++x) p->row(y)[x] = static_cast<short>(grey.row(y)[x] * 32767.0f + 0.5f);
    return p;
}

std::unique_ptr<Plane16> photoPlane() {
    PlanePtr tile = photoTile("camera.png", 101, 77, 301, 203);
    // Null is passed on, and the caller reports the case as skipped.
    return tile ? toPlane16(*tile) : nullptr;
}

std::unique_ptr<Plane16> texturePlane(int w, int h) {
    PlanePtr noise = noisePlane(w, h, 0.0f, 0.3f, 2);
    PlanePtr p = makePlane(w, h, [&](int x, int y) { return 0.1f + 0.5f * x / w + 0.1f * y / h + noise->row(y)[x]; });
    return toPlane16(*p);
}

// The vector holds rows of roiWidth values without padding, as regionPixels packs them, so it must
// come from a region of the same size.
int maxDifference(const Plane16& a, const std::vector<short>& b) {
    int worst = 0;
    for (int y = 0; y < a.roiHeight; ++y)
        for (int x = 0; x < a.roiWidth; ++x)
            worst = std::max(worst, std::abs(a.row(y)[x] - b[static_cast<size_t>(y) * a.roiWidth + x]));
    return worst;
}

// Build and collapse lose only the rounding of the 16-bit levels: the detail
// is taken against the expansion of the unrounded reduction while the
// collapse expands the rounded level, so each level can add one step to the
// error of the levels below it (at most `levels` steps at the plane), and
// few pixels move by more than one.
void expectReconstructed(const Plane16& p, const std::vector<short>& original, int levels, double withinOne,
                         const char* what) {
    int worst = 0, near = 0;
    for (int y = 0; y < p.roiHeight; ++y)
        for (int x = 0; x < p.roiWidth; ++x) {
            // Both shorts are promoted to int before the subtraction, so even the widest
            // difference does not overflow.
            const int d = std::abs(p.row(y)[x] - original[static_cast<size_t>(y) * p.roiWidth + x]);
            worst = std::max(worst, d);
            near += d <= 1;
        }
    EXPECT_LE(worst, levels) << what;
    // withinOne is a fraction of the region: 0.99 of a 257 x 131 plane asks for 33331 of its 33667
    // pixels.
    EXPECT_GE(near, withinOne * p.roiWidth * p.roiHeight) << what;
}

// Packs the region of interest row by row, dropping whatever lies between the end of one row and
// the start of the next.
std::vector<short> regionPixels(const Plane16& p) {
    std::vector<short> v;
    for (int y = 0; y < p.roiHeight; ++y) v.insert(v.end(), p.row(y), p.row(y) + p.roiWidth);
    return v;
}

TEST(PlanePyramid, BuildThenCollapseReturnsThePlaneUpToTheRoundingOfTheLevels) {
    struct Case {
        const char* name;
        std::unique_ptr<Plane16> plane;
    };
    // 257 x 131 does not halve evenly; with rounding up, the levels are 129 x 66, 65 x 33 and 33 x
    // 17.
    Case cases[] = {{"photograph", photoPlane()}, {"texture of odd size", texturePlane(257, 131)}};
    for (Case& c : cases) {
        if (!c.plane) {
            std::printf("%s: skipped, python3-skimage is not installed\n", c.name);
            continue;
        }
        // Has to be copied before the pyramid is built, because the constructor replaces the
        // plane's content with detail.
        const std::vector<short> original = regionPixels(*c.plane);
        CDnPlanePyramid pyramid(c.plane.get(), 3);
        ASSERT_EQ(pyramid.levelCount, 3);
        // Level 0 is the caller's plane itself, not a copy: building and collapsing both write
        // into it, so it must outlive the pyramid's use.
        EXPECT_EQ(pyramid.levels[0], c.plane.get());
        for (int i = 1; i <= 3; ++i) {
            EXPECT_EQ(pyramid.levels[i]->width, (pyramid.levels[i - 1]->roiWidth + 1) / 2) << c.name;
            EXPECT_EQ(pyramid.levels[i]->height, (pyramid.levels[i - 1]->roiHeight + 1) / 2) << c.name;
        }
        // Level 0 now holds detail only, far from the plane.
        EXPECT_GT(maxDifference(*c.plane, original), 1000) << c.name;
        // The return value is the index of the level that is now the top, and it stays at 0 once
        // only the plane is left.
        EXPECT_EQ(pyramid.collapseTop(), 2);
        EXPECT_EQ(pyramid.collapseTop(), 1);
        EXPECT_EQ(pyramid.collapseTop(), 0);
        EXPECT_EQ(pyramid.collapseTop(), 0) << "nothing left to collapse";
        // A collapsed level leaves a null entry, so no pointer to a level taken earlier may be
        // used after this.
        for (int i = 1; i <= 7; ++i) EXPECT_EQ(pyramid.levels[i], nullptr);
        expectReconstructed(*c.plane, original, 3, 0.99, c.name);
    }
}

TEST(PlanePyramid, WorksOnTheRegionOfAPlaneOnly) {
    auto image = texturePlane(90, 70);
    const std::vector<short> whole = pixels<short>(*image);
    image->setRoi(7, 5);
    // Set after setRoi, so that the region is exactly columns 7 to 67 and rows 5 to 51.
    image->roiWidth = 61;
    image->roiHeight = 47;
    const std::vector<short> region = regionPixels(*image);
    {
        CDnPlanePyramid pyramid(image.get(), 2);
        // Sized from the region and not from the 90 x 70 plane: (61 + 1) / 2 = 31 and (47 + 1) / 2
        // = 24.
        EXPECT_EQ(pyramid.levels[1]->width, 31);
        EXPECT_EQ(pyramid.levels[1]->height, 24);
        pyramid.collapseTop();
        pyramid.collapseTop();
    }
    expectReconstructed(*image, region, 2, 0.99, "region");
    // Lifts the region again so that the copy below lines up with the one taken before it was set.
    image->resetRoi();
    const std::vector<short> after = pixels<short>(*image);
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 90; ++x)
            if (x < 7 || x >= 68 || y < 5 || y >= 52) {
                // Outside the region the samples must be identical, without the rounding allowance
                // that applies inside it.
                ASSERT_EQ(after[y * 90 + x], whole[y * 90 + x]) << x << "," << y;
            }
}

TEST(PlanePyramid, SevenLevelsReachOneSample) {
    auto plane = texturePlane(20, 13);
    const std::vector<short> original = pixels<short>(*plane);
    // The widths run 20, 10, 5, 3, 2, 1, 1, 1 and the heights 13, 7, 4, 2, 1, 1, 1, 1, so the last
    // two levels halve a single sample into a single sample.
    CDnPlanePyramid pyramid(plane.get(), 7);
    ASSERT_EQ(pyramid.levelCount, 7);
    EXPECT_EQ(pyramid.levels[5]->width, 1);
    EXPECT_EQ(pyramid.levels[7]->height, 1);
    for (int expected = 6; expected >= 0; --expected) ASSERT_EQ(pyramid.collapseTop(), expected);
    expectReconstructed(*plane, original, 7, 0.9, "seven levels");
}

TEST(PlanePyramid, NoLevelsAndTooManyLevelsLeaveThePlane) {
    for (int levels : {0, 8, 12}) {
        auto plane = texturePlane(40, 30);
        const std::vector<short> original = pixels<short>(*plane);
        CDnPlanePyramid pyramid(plane.get(), levels);
        // No levels asked for counts as 0, a refused count as -1; in both cases the calls below do
        // nothing and return 0.
        EXPECT_EQ(pyramid.levelCount, levels == 0 ? 0 : -1);
        for (int i = 1; i <= 7; ++i) EXPECT_EQ(pyramid.levels[i], nullptr);
        Plane16 out(40, 30);
        EXPECT_EQ(pyramid.expandLevel(out, 999), 0);
        EXPECT_EQ(pyramid.foldLevel(1), 0);
        EXPECT_EQ(pyramid.collapseTop(), 0);
        // Exact equality: with no level built, not even rounding may touch the plane.
        EXPECT_EQ(pixels<short>(*plane), original) << levels;
    }
}

TEST(PlanePyramid, ExpandLevelWritesOnlyIntoTheSizeOfTheLevelBelow) {
    auto plane = texturePlane(45, 33);
    // The levels measure 23 x 17, 12 x 9 and 6 x 5.
    CDnPlanePyramid pyramid(plane.get(), 3);
    // Level 3 is 6 x 5; the level below, 12 x 9.
    Plane16 wrong(12, 8), right(12, 9);
    // 77 marks the cells, so that a refused call can be told from one that wrote.
    prim::set<short>(77, wrong.data, wrong.step, wrong.size());
    prim::set<short>(77, right.data, right.step, right.size());
    EXPECT_EQ(pyramid.expandLevel(wrong, 999), 0);
    EXPECT_EQ(pixels<short>(wrong), std::vector<short>(12 * 8, 77));
    // A limit of 999 lies above every level, so the top one, level 3, is expanded; the result 2
    // names the level whose size was filled.
    EXPECT_EQ(pyramid.expandLevel(right, 999), 2);
    EXPECT_NE(pixels<short>(right), std::vector<short>(12 * 9, 77));
    // maxLevel picks a lower level: level 1 expands to the plane's size.
    Plane16 full(45, 33);
    prim::set<short>(77, full.data, full.step, full.size());
    // Here 0 is the index of the level below level 1, but a refusal also returns 0; only the
    // changed samples in the next line show that the expansion took place.
    EXPECT_EQ(pyramid.expandLevel(full, 1), 0);
    EXPECT_NE(pixels<short>(full), std::vector<short>(45 * 33, 77));
    // Level 1 needs a 45 x 33 target, so the 12 x 9 one that suited level 3 is refused; with a
    // limit of 0 there is no level to expand.
    EXPECT_EQ(pyramid.expandLevel(right, 1), 0);
    EXPECT_EQ(pyramid.expandLevel(wrong, 0), 0);
}

TEST(PlanePyramid, FoldingMovesALevelDownWithoutChangingTheCollapse) {
    auto plane = texturePlane(64, 48);
    const std::vector<short> original = pixels<short>(*plane);
    CDnPlanePyramid pyramid(plane.get(), 3);
    EXPECT_EQ(pyramid.foldLevel(0), 0);
    EXPECT_EQ(pyramid.foldLevel(3), 0) << "the top level is collapsed, not folded";
    EXPECT_EQ(pyramid.foldLevel(1), 3);
    // The detail of level 1 has moved into level 0, which leaves zeros in its place. The level
    // itself remains, so three collapses are still needed to reach the plane.
    EXPECT_EQ(pixels<short>(*pyramid.levels[1]), std::vector<short>(32 * 24, 0));
    for (int i = 0; i < 3; ++i) pyramid.collapseTop();
    // Level 2 now reaches the plane through a zeroed level 1: the same sum,
    // rounded once more.
    expectReconstructed(*plane, original, 4, 0.98, "folded");

    auto single = texturePlane(30, 20);
    CDnPlanePyramid one(single.get(), 1);
    // Taken after the constructor, which has already turned the plane into detail; the refused
    // fold must leave both levels exactly as they are now.
    const std::vector<short> level0 = pixels<short>(*single), level1 = pixels<short>(*one.levels[1]);
    // With a single level, level 1 is also the top, so it is refused just as level 3 was above.
    EXPECT_EQ(one.foldLevel(1), 0);
    EXPECT_EQ(pixels<short>(*single), level0);
    EXPECT_EQ(pixels<short>(*one.levels[1]), level1);
}

}  // namespace
