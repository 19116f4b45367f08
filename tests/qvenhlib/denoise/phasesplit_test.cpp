// The polyphase split: exact round trips, odd sides, the columns the
// strided merge leaves, the means, and the refusals.
#include <gtest/gtest.h>

#include <array>

#include "denoise_support.h"
#include "qvenhlib/denoise/phasesplit.h"

using namespace denoise_test;
using qv::CPhaseSplit;

namespace {

// Each sample names its own place: 3005 is row 3, column 5. Values this small are exact in a
// float, so tests can compare them with equality.
PlanePtr numbered(int w, int h) {
    return makePlane(w, h, [](int x, int y) { return static_cast<float>(1000 * y + x); });
}

TEST(PhaseSplit, SplitThenMergeIsExact) {
    struct Case {
        int f, w, h, count;
    };
    // The last case has odd sides, 7 x 5 at factor 2, and must still come back whole.
    for (const Case c : {Case{2, 8, 6, 1}, Case{3, 9, 12, 3}, Case{4, 16, 8, 2}, Case{2, 7, 5, 3}}) {
        PlanePtr in[3], out[3];
        Plane *inPtr[3], *outPtr[3];
        for (int p = 0; p < c.count; ++p) {
            in[p] = randomPlane(c.w, c.h, 10 + p);
            // The fill of -1 makes a sample that merge failed to write stand out.
            out[p] = makePlane(c.w, c.h, [](int, int) { return -1.0f; });
            inPtr[p] = in[p].get();
            outPtr[p] = out[p].get();
        }
        CPhaseSplit split(c.count, inPtr, c.f, c.f);
        ASSERT_EQ(split.phaseCount(), c.f * c.f * c.count);
        ASSERT_EQ(split.merge(c.count, outPtr), 0);
        for (int p = 0; p < c.count; ++p)
            EXPECT_EQ(samples(*out[p]), samples(*in[p])) << "f " << c.f << " " << c.w << "x" << c.h << " plane " << p;
    }
}

TEST(PhaseSplit, PhasesHoldTheirSamplesAndShortOnesRepeat) {
    // 7 x 5 at 2 x 2: phases 4 x 3; phase (1, 1) has source columns 1, 3, 5
    // and rows 1, 3: its last column and row repeat their neighbours.
    PlanePtr plane = numbered(7, 5);
    Plane* ptr = plane.get();
    CPhaseSplit split(1, &ptr, 2, 2);
    // Sample (x, y) of this phase is source sample (2x + 1, 2y + 1), so row 1, column 2 holds
    // 3005. Its column 3 would need source column 7, past the last one, 6.
    const Plane& p11 = *split.phase(0, 1, 1);
    ASSERT_EQ(p11.width, 4);
    ASSERT_EQ(p11.height, 3);
    EXPECT_EQ(p11.row(0)[0], 1001.0f);
    EXPECT_EQ(p11.row(1)[2], 3005.0f);
    EXPECT_EQ(p11.row(0)[3], 1005.0f) << "last column repeats";
    EXPECT_EQ(p11.row(2)[1], 3003.0f) << "last row repeats";
    int k, j, p;
    EXPECT_EQ(split.indexToPhase(3, &k, &j, &p), 1);
    EXPECT_EQ(j, 1);
    EXPECT_EQ(p, 0);
    CPhaseSplit three(3, 12, 12, 4, 4);
    // The plane index runs fastest, then the column phase, then the row phase. Index 29 leaves 2
    // when divided by 3, which is the plane; the quotient 9 is 1 + 4 * 2, giving column phase 1
    // and row phase 2.
    EXPECT_EQ(three.indexToPhase(3 * (1 + 4 * 2) + 2, &k, &j, &p), 1);
    EXPECT_EQ(j, 2);
    EXPECT_EQ(p, 2);
}

TEST(PhaseSplit, StridedMergeLeavesTheColumnsPastTheLastPhaseColumn) {
    // f = 3 on 10 x 9: columns 0..8 come from the phases, column 9 keeps
    // what the plane held.
    PlanePtr src = numbered(10, 9);
    Plane* ptr = src.get();
    // Ten columns hold three whole groups of 3 and one left over, which is the column this merge
    // does not reach.
    CPhaseSplit split(1, &ptr, 3, 3);
    PlanePtr out = makePlane(10, 9, [](int, int) { return -5.0f; });
    Plane* outPtr = out.get();
    ASSERT_EQ(split.merge(1, &outPtr), 0);
    for (int y = 0; y < 9; ++y) {
        for (int x = 0; x < 9; ++x) EXPECT_EQ(out->row(y)[x], src->row(y)[x]) << x << "," << y;
        EXPECT_EQ(out->row(y)[9], -5.0f) << "row " << y;
    }
}

TEST(PhaseSplit, AverageOfEqualPhasesIsTheConstant) {
    PlanePtr flat = makePlane(12, 9, [](int, int) { return 0.37f; });
    for (int f : {2, 3, 4}) {
        Plane* ptr = flat.get();
        CPhaseSplit split(1, &ptr, f, f);
        // The target takes its size from a phase image, for example 6 x 5 for 12 x 9 at factor 2.
        // There the short phases repeat their last row, which leaves a constant plane's mean
        // unchanged.
        PlanePtr mean = makePlane(split.phaseImages[0]->width, split.phaseImages[0]->height, [](int, int) { return 9.0f; });
        Plane* m = mean.get();
        ASSERT_EQ(split.average(1, &m), 0);
        for (float v : samples(*mean)) EXPECT_NEAR(v, 0.37f, 1e-6f) << "f " << f;
    }
    // The mean of a ramp's phases at 2 x 2 is the 2 x 2 box mean.
    PlanePtr ramp = numbered(8, 6);
    Plane* ptr = ramp.get();
    CPhaseSplit split(1, &ptr, 2, 2);
    PlanePtr mean = makePlane(4, 3, [](int, int) { return 0.0f; });
    Plane* m = mean.get();
    ASSERT_EQ(split.average(1, &m), 0);
    // The box covers columns 4 and 5 of rows 2 and 3: 2004, 2005, 3004 and 3005 average to 2504.5.
    EXPECT_EQ(mean->row(1)[2], 2000.0f + 4.0f + 500.0f + 0.5f);
}

TEST(PhaseSplit, Refusals) {
    PlanePtr plane = randomPlane(10, 10, 3);
    PlanePtr copy = copyOf(*plane);
    Plane* ptr = plane.get();
    Plane* copyPtr = copy.get();
    // Horizontal factors on either side of the 2, 3 and 4 used elsewhere: merge answers 7 and
    // writes nothing.
    for (int fx : {1, 5}) {
        CPhaseSplit split(1, &ptr, fx, 2);
        EXPECT_EQ(split.merge(1, &copyPtr), 7) << "fx " << fx;
        EXPECT_EQ(samples(*copy), samples(*plane));
    }
    CPhaseSplit split(1, &ptr, 2, 2);
    // The split was built from one plane, so asking it for two is refused with 4.
    Plane* two[2] = {copyPtr, copyPtr};
    EXPECT_EQ(split.merge(2, two), 4);
    EXPECT_EQ(split.average(2, two), 4);
    // Too many phase images, or a factor below 1: no phases at all.
    Plane* three[3] = {ptr, ptr, ptr};
    // The first row asks for 4 * 5 * 3 = 60 phase images; the other two have a factor of 0 and of
    // -1.
    for (auto [fx, fy, count] : {std::array{4, 5, 3}, std::array{0, 2, 1}, std::array{2, -1, 1}}) {
        CPhaseSplit none(count, three, fx, fy);
        EXPECT_EQ(none.phaseCount(), 0);
        EXPECT_EQ(none.phaseImages[0], nullptr);
        EXPECT_EQ(none.average(count, three), 4);
        EXPECT_EQ(none.merge(count, three), 4);
    }
    EXPECT_EQ(samples(*copy), samples(*plane));
}

}  // namespace
