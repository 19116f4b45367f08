// The Laplacian pyramid: padded level sizes, refusals, exact rebuilding,
// the detail of a Gaussian level and the reuse of its images.
#include <gtest/gtest.h>

#include <cmath>

#include "denoise_support.h"
#include "qvenhlib/denoise/lappyramid.h"

using namespace denoise_test;
using qv::CLapPyramid;

namespace {

// A pyramid built with n levels holds n + 1 images, so the loop includes index p.levels; the
// finest size comes first.
std::vector<std::pair<int, int>> levelSizes(const CLapPyramid& p) {
    std::vector<std::pair<int, int>> s;
    for (int i = 0; i <= p.levels; ++i) s.emplace_back(p.levelImages[i]->width, p.levelImages[i]->height);
    return s;
}

TEST(LapPyramid, PaddedLevelSizes) {
    CLapPyramid p;
    PlanePtr plane = randomPlane(100, 60, 1);
    ASSERT_EQ(p.build(*plane, 3, false), 0);
    // Three halvings need sides divisible by 8, so 100 x 60 is padded to 104 x 64 and the coarsest
    // image is 13 x 8.
    EXPECT_EQ(levelSizes(p), (std::vector<std::pair<int, int>>{{104, 64}, {52, 32}, {26, 16}, {13, 8}}));
    // Level 0 is the plane, its last column and row repeated.
    const Plane& level0 = *p.levelImages[0];
    // Columns 100 to 103 and rows 60 to 63 are padding, so these two samples must equal column 99
    // and row 59; the third lies inside the plane.
    EXPECT_EQ(level0.row(10)[103], plane->row(10)[99]);
    EXPECT_EQ(level0.row(63)[103], plane->row(59)[99]);
    EXPECT_EQ(level0.row(5)[50], plane->row(5)[50]);

    PlanePtr square = randomPlane(64, 64, 2);
    ASSERT_EQ(p.build(*square, 1, true), 0);
    EXPECT_EQ(levelSizes(p), (std::vector<std::pair<int, int>>{{64, 64}, {32, 32}}));
}

TEST(LapPyramid, LevelCountRefusedWithNothingChanged) {
    CLapPyramid p;
    PlanePtr plane = randomPlane(32, 32, 3);
    ASSERT_EQ(p.build(*plane, 2, false), 0);
    Plane* level0 = p.levelImages[0];
    // Asking for the other kind (true) as well would expose a flag stored before the count is
    // checked.
    for (int n : {0, 8, -1}) {
        EXPECT_EQ(p.build(*plane, n, true), 4) << n;
        EXPECT_EQ(p.levels, 2);
        EXPECT_FALSE(p.laplacian);
        EXPECT_EQ(p.levelImages[0], level0);
    }
    CLapPyramid empty;
    EXPECT_EQ(empty.collapse(*plane), 4);
    EXPECT_EQ(empty.getDetail(0, *plane), 4);
}

TEST(LapPyramid, CollapseRebuildsThePlane) {
    // Seven levels pad 100 x 60 to 128 x 128, whose coarsest image is a single sample.
    for (int levels : {1, 3, 7}) {
        CLapPyramid p;
        PlanePtr plane = randomPlane(100, 60, 4);
        ASSERT_EQ(p.build(*plane, levels, true), 0);
        // The padded border never reaches out, whatever it holds.
        Plane out(100, 60);
        ASSERT_EQ(p.collapse(out), 0);
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 100; ++x)
                ASSERT_NEAR(out.row(y)[x], plane->row(y)[x], 1e-5f) << levels << " levels at " << x << "," << y;
        // Collapsing again adds the expansions a second time.
        ASSERT_EQ(p.collapse(out), 0);
        // Collapse works inside the level images, so each one needs a fresh build. The sum runs
        // over 6000 samples, so 100 means an average shift of about 0.017, far above the 1e-5
        // rounding allowance.
        double moved = 0;
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 100; ++x) moved += std::fabs(out.row(y)[x] - plane->row(y)[x]);
        EXPECT_GT(moved, 100.0);
    }
}

TEST(LapPyramid, DetailOfAGaussianLevel) {
    PlanePtr plane = randomPlane(48, 40, 5);
    CLapPyramid p;
    ASSERT_EQ(p.build(*plane, 2, false), 0);
    // A deep copy is needed because a successful getDetail overwrites level 0.
    const PlanePtr level0 = copyOf(*p.levelImages[0]);
    // 48 x 40 is already divisible by 4, so level 0 has no padding and matches detail exactly;
    // wrong is one row short and gets its own code, 2.
    Plane wrong(48, 39), detail(48, 40);
    EXPECT_EQ(p.getDetail(0, wrong), 2);
    EXPECT_EQ(p.getDetail(2, detail), 4) << "the coarsest level has no detail";
    EXPECT_EQ(p.getDetail(-1, detail), 4);
    EXPECT_EQ(samples(*p.levelImages[0]), samples(*level0)) << "refusals change nothing";
    ASSERT_EQ(p.getDetail(0, detail), 0);
    // Level 0 now holds the expansion; with the detail it gives level 0 back.
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 48; ++x)
            ASSERT_NEAR(p.levelImages[0]->row(y)[x] + detail.row(y)[x], level0->row(y)[x], 1e-6f);

    // In this kind the finer levels already hold differences, so there is no Gaussian level to
    // take detail from.
    CLapPyramid laplacian;
    ASSERT_EQ(laplacian.build(*plane, 2, true), 0);
    EXPECT_EQ(laplacian.getDetail(0, detail), 4);
}

TEST(LapPyramid, SameArgumentsReuseEveryImage) {
    PlanePtr plane = randomPlane(50, 30, 6);
    CLapPyramid p;
    ASSERT_EQ(p.build(*plane, 2, true), 0);
    Plane* images[3] = {p.levelImages[0], p.levelImages[1], p.levelImages[2]};
    // Sample pointers are kept too, since an image could stay while its buffer was reallocated.
    const float* pixels[3] = {images[0]->data, images[1]->data, images[2]->data};
    PlanePtr other = randomPlane(51, 29, 7);  // the same padded size, 52 x 32
    ASSERT_EQ(p.build(*other, 2, true), 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(p.levelImages[i], images[i]);
        EXPECT_EQ(p.levelImages[i]->data, pixels[i]);
    }
    // Another kind makes new images of the same sizes.
    ASSERT_EQ(p.build(*other, 2, false), 0);
    // Only sizes are compared, because a new image may land at a freed address.
    EXPECT_EQ(levelSizes(p), (std::vector<std::pair<int, int>>{{52, 32}, {26, 16}, {13, 8}}));
}

}  // namespace
