// SUSAN smoothing: the published kernel, the region family of one plane and
// of stacked planes, the interleaved, guided and frame members, their run
// functions, refusals, allocation failures, threads and the vector path.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "prim/parallel.h"
#include "qvutils/errors.h"
#include "../support/threads.h"
#include "susan_pictures.h"
#include "zazor/qvsnfilter.h"

using namespace zazor;
using namespace susan_fixtures;

namespace {

// NaN makes every ordered comparison false, so a plain test for sigma <= 0 would let it through.
// The tables below list it beside zero and negative numbers for that reason.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The cast comes first so that the product is formed in size_t. The result counts pixels: for
// interleaved RGB the callers multiply it by 3 and add the channel.
std::size_t pixelIndex(int x, int y, int width) { return static_cast<std::size_t>(y) * width + x; }

// Returns an owned copy of the table, so no test has to release it. The copy is 516 bytes with the
// entry for difference 0 at index 258, hence a difference d is at 258 + d for d from -258 to 257.
// The kernel is handed data() + 258 for the same reason.
Bytes formTwoTable(int t) {
    std::uint8_t* base = nullptr;
    susanBrightnessLut(&base, t, 2);
    // The pointer from susanBrightnessLut is the middle of the table, not its start, so the copy
    // reaches 258 bytes to either side. It has to be taken before the release.
    Bytes table(base - 258, base + 258);
    susanReleaseBrightnessLut(base);
    return table;
}

// ---- radius ---------------------------------------------------------------------------

TEST(SusanRadius, FollowsOneAndAHalfSigmaHeldToOneToSix) {
    // The expected radius is trunc(1.5 * sigma) + 1, held to 1 to 6. 0.6 gives trunc(0.9) + 1 = 1,
    // 2/3 lands on 1.0 and gives 2, and 3.4 gives trunc(5.1) + 1 = 6. Zero, negative numbers and
    // NaN end at 1, infinity at 6.
    const struct {
        float sigma;
        int radius;
    } cases[] = {{0.6f, 1},   {0.7f, 2}, {2.0f / 3.0f, 2}, {3.3f, 5}, {3.4f, 6},
                 {100.0f, 6}, {0.0f, 1}, {-3.0f, 1},       {kNaN, 1}, {std::numeric_limits<float>::infinity(), 6}};
    for (const auto& c : cases) EXPECT_EQ(susanMaskRadius(c.sigma), c.radius) << "sigma " << c.sigma;

    // The two sigmas have the radii 1 and 4, so the count decides the answer: both give 4, the
    // first alone gives 1.
    const float sigmas[] = {0.5f, 2.0f};
    EXPECT_EQ(susanMaxMaskRadius(sigmas, 2), 4);
    EXPECT_EQ(susanMaxMaskRadius(sigmas, 1), 1);
    // With no sigmas the answer is 0, a value below every real radius. A negative count is treated
    // the same way, and the null array is then not read.
    EXPECT_EQ(susanMaxMaskRadius(sigmas, 0), 0);
    EXPECT_EQ(susanMaxMaskRadius(nullptr, -1), 0);
}

// ---- the published kernel -----------------------------------------------------------------

TEST(SusanKernel, AcceptsDistanceThresholdsUpToFifteen) {
    const Bytes table = formTwoTable(20);
    // dt 15: mask size trunc(22.5) + 1 = 23, the picture must exceed 46.
    Picture p = noise(47, 48, 90, 110);
    // The width of 47 is the smallest that exceeds twice the mask size of 23. The refused case
    // with width 46 below is the other side of this limit.
    EXPECT_EQ(susanSmoothingKernel(0, p.data(), 47, 48, table.data() + 258, 15.0f), 1);

    // The height stays at 60, above the limit of 46, so a refusal comes from the dt or from the
    // width in the row and not from the height.
    const struct {
        float dt;
        int width;
    } refused[] = {{15.01f, 60}, {16.0f, 60}, {15.0f, 46}, {0.0f, 60}, {-1.0f, 60}, {kNaN, 60}};
    for (const auto& c : refused) {
        Picture q = noise(c.width, 60, 0, 255);
        // The kernel works in place, so a copy is needed to show that a refusal leaves every
        // sample as it was.
        const Bytes before = q.px;
        EXPECT_EQ(susanSmoothingKernel(0, q.data(), c.width, 60, table.data() + 258, c.dt), 0) << "dt " << c.dt;
        EXPECT_EQ(q.px, before);
    }
    // The 3x3 option still refuses a dt above 15.
    Picture q = noise(20, 20, 0, 255);
    EXPECT_EQ(susanSmoothingKernel(1, q.data(), 20, 20, table.data() + 258, 15.5f), 0);
    // A 3x3 picture is the smallest one the 3x3 option takes: it holds one pixel with a full ring
    // of neighbours. A width of 2 has none and is refused.
    EXPECT_EQ(susanSmoothingKernel(1, q.data(), 3, 3, table.data() + 258, 1.0f), 1);
    EXPECT_EQ(susanSmoothingKernel(1, q.data(), 2, 3, table.data() + 258, 1.0f), 0);
}

TEST(SusanKernel, FlatPictureAndLoneOutlier) {
    const Bytes table = formTwoTable(20);
    for (int threeByThree : {0, 1}) {
        Picture p = flat(24, 24, 77);
        ASSERT_EQ(susanSmoothingKernel(threeByThree, p.data(), 24, 24, table.data() + 258, 2.0f), 1);
        EXPECT_EQ(p.px, flat(24, 24, 77).px) << "option " << threeByThree;

        // 2.2 t above its neighbours: nothing similar, the neighbours' median.
        Picture q = flat(24, 24, 100);
        // The difference of 44 to the neighbours is so far above t 20 that their table entries are
        // zero. The weighted mean then has no weight to divide by, and the kernel falls back to
        // the median.
        q.at(12, 12) = 144;
        // This odd neighbour tells a median from a mean. The eight neighbours are seven times 100
        // and once 90: their median is 100, while their plain mean would be 98.75.
        q.at(11, 11) = 90;
        ASSERT_EQ(susanSmoothingKernel(threeByThree, q.data(), 24, 24, table.data() + 258, 2.0f), 1);
        EXPECT_EQ(q.at(12, 12), 100) << "option " << threeByThree;
    }
}

TEST(SusanKernel, LeavesTheNucleusOutOfTheMean) {
    // A step of 10 at t 20: the pixel left of the step averages its left
    // neighbours (100) with its right ones (110) at the 3x3 mask, without
    // its own value: (3 * 100 * 100 + 2 * 100 * 100 ... ) worked out below.
    const Bytes table = formTwoTable(20);
    // Columns 0 to 3 hold 100 and columns 4 to 7 hold 110, so row 4 has a pixel on each side of
    // the step with a full 3x3 ring around it.
    Picture p = makePicture(8, 8, 1, [](int x, int, int) { return x < 4 ? 100 : 110; });
    ASSERT_EQ(susanSmoothingKernel(1, p.data(), 8, 8, table.data() + 258, 1.0f), 1);
    // Column 3: neighbours 5 x 100 (entry 100) and 3 x 110 (entry 77):
    // (5*100*100 + 3*77*110) / (5*100 + 3*77) = 75410 / 731 = 103.
    const int e = table[258 + 10];
    // The expected values below are built on this entry, so the test stops here if the table
    // differs. 77 agrees with 100 * exp(-(10 / 20)^2) = 77.88 cut to a whole number.
    ASSERT_EQ(e, 77);
    // With the nucleus counted in, the mean would be (6*100*100 + 3*77*110) / (600 + 231) = 85410
    // / 831 = 102, so the integer result of 103 does tell the two rules apart.
    EXPECT_EQ(p.at(3, 4), (5 * 100 * 100 + 3 * e * 110) / (5 * 100 + 3 * e));
    // The mirror case: (55000 + 23100) / 731 = 106. Counting the nucleus would give 89100 / 831 =
    // 107.
    EXPECT_EQ(p.at(4, 4), (5 * 100 * 110 + 3 * e * 100) / (5 * 100 + 3 * e));
}

// ---- directional medians ------------------------------------------------------------------

TEST(SusanDirectionalMedian, KeepsLinesAndRemovesSpikes) {
    // Each row crosses a horizontal and a vertical triple through the centre. In the spike row
    // both triples span 240 (10 to 250), their medians are 12 along the row and 14 along the
    // column, and the expected 12 shows that the row wins an even contest.
    const struct {
        const char* name;
        int left, right, up, down, centre;
        int expected;
    } cases[] = {
        {"horizontal line", 200, 200, 0, 0, 200, 200},
        {"vertical line", 0, 0, 200, 200, 200, 200},
        {"spike", 10, 12, 10, 14, 250, 12},
        {"tie takes the row", 10, 30, 30, 10, 20, 20},
        {"column deviates less", 0, 100, 50, 52, 51, 51},
    };
    for (const auto& c : cases) {
        Picture p = flat(3, 3, 0);
        // Only the cross around the centre is set. The corners stay 0, so a median over the whole
        // 3x3 block would give other results for the lines.
        p.at(0, 1) = c.left, p.at(2, 1) = c.right, p.at(1, 0) = c.up, p.at(1, 2) = c.down, p.at(1, 1) = c.centre;
        Bytes out = p.px;
        // The region is the single pixel (1, 1), the one place in a 3x3 picture with a neighbour
        // on all four sides. It is sample 4 of the output.
        ASSERT_EQ(directionalMedian3_8u_C1(p.data(), out.data(), 3, 3, 1, 1, 1, 1), 1);
        EXPECT_EQ(out[4], c.expected) << c.name;
    }
    Picture p = flat(5, 5, 0);
    Bytes out = p.px;
    // A region that starts at column 0 has no left neighbour to read. In the next call the rows 1
    // to 4 reach the last row of five, so the row below is missing while a column on the right is
    // still there.
    EXPECT_EQ(directionalMedian3_8u_C1(p.data(), out.data(), 5, 5, 0, 1, 2, 2), 0) << "no frame on the left";
    EXPECT_EQ(directionalMedian3_8u_C1(p.data(), out.data(), 5, 5, 1, 1, 3, 4), 0) << "no frame below";
}

// The same choice as within a plane, with the plane direction in place of the row. Here an even
// contest goes to the column, so the planes have to be strictly better to be used.
TEST(SusanDirectionalMedian, AcrossPlanesOnlyWhenStrictlyCalmer) {
    // Three planes of 1 x 3; the middle sample of plane 1 against the column
    // (rows 0 and 2) and the planes before and after.
    const struct {
        int up, down, before, after, centre, expected;
    } cases[] = {
        {200, 200, 0, 0, 200, 200},  // a line along the column: kept
        {0, 0, 200, 200, 200, 200},  // a line across planes: kept
        {10, 30, 30, 10, 20, 20},    // tie: the column's median
        {0, 100, 50, 52, 51, 51},    // planes deviate less
    };
    for (const auto& c : cases) {
        Bytes stack(9, 0);
        // Plane k starts at sample 3 * k because a plane is one column of three rows. Samples 3
        // and 5 are therefore above and below the centre, and samples 1 and 7 are the same row in
        // the planes before and after.
        stack[3 + 0] = c.up, stack[3 + 2] = c.down, stack[0 + 1] = c.before, stack[6 + 1] = c.after;
        stack[3 + 1] = c.centre;
        Bytes out = stack;
        ASSERT_EQ(directionalMedian3_8u_Pn(stack.data(), out.data(), 1, 3, 0, 1, 1, 1, 1), 1);
        EXPECT_EQ(out[4], c.expected);
    }
    Bytes stack(9, 0), out(9, 0);
    // The centre needs a plane on both sides, so plane 0 is refused. In the next call two rows
    // starting at row 1 reach the end of the plane and leave none below.
    EXPECT_EQ(directionalMedian3_8u_Pn(stack.data(), out.data(), 1, 3, 0, 1, 0, 1, 1), 0) << "no plane before";
    EXPECT_EQ(directionalMedian3_8u_Pn(stack.data(), out.data(), 1, 3, 0, 1, 1, 2, 1), 0) << "no row after";
}

// ---- one plane --------------------------------------------------------------------------------

TEST(SusanRegion, LoneOutlierStaysWithoutTheMedian) {
    Picture p = flat(20, 20, 100);
    p.at(10, 10) = 144;
    Bytes out = p.px;
    // The region member has no fallback to a median: when no neighbour has weight the sample
    // stays. The published kernel turns the same outlier into 100.
    ASSERT_EQ(susan_smoothing_8uC1(p.data(), out.data(), 20, 20, 4, 4, 2.0f, 12, 12, 20), 1);
    EXPECT_EQ(out, p.px) << "nothing similar to the outlier; it is not similar to anything";

    Picture q = p;
    // Mind the argument order: the run takes width, sigma, height, while the single pass above
    // takes sigma, width, height. Swapped numbers would convert silently between int and float.
    ASSERT_EQ(susanSmoothingRun_8uC1(q.data(), 20, 20, 4, 4, 12, 2.0f, 12, 20, 1, 0), 1);
    EXPECT_EQ(q.px, p.px);
    // The last argument turns on the directional median. It sees 100, 144, 100 along the row and
    // the column, so the smoothing starts from 100.
    ASSERT_EQ(susanSmoothingRun_8uC1(q.data(), 20, 20, 4, 4, 12, 2.0f, 12, 20, 1, 1), 1);
    EXPECT_EQ(q.at(10, 10), 100) << "the median removes it first";
}

// The accepted region leaves exactly r on each side: 4 + 12 + 4 = 20 columns and 4 + 8 + 4 = 16
// rows. One column or row more gives 21 or 17 and is refused. An empty region is accepted, a
// negative size is not.
TEST(SusanRegion, MarginsOfTheRunAndFitOfTheKernel) {
    // sigma 2: r = 4. Region sizes and positions against a 20 x 16 picture.
    const struct {
        const char* name;
        int x0, y0, w, h;
        int accepted;
    } cases[] = {
        {"margin r on every side", 4, 4, 12, 8, 1}, {"left margin r - 1", 3, 4, 12, 8, 0},
        {"top margin r - 1", 4, 3, 12, 8, 0},       {"right margin r - 1", 4, 4, 13, 8, 0},
        {"bottom margin r - 1", 4, 4, 12, 9, 0},    {"region at the border", 0, 0, 20, 16, 0},
        {"negative size", 4, 4, -1, 8, 0},          {"empty", 4, 4, 0, 0, 1},
    };
    const Picture p = noise(20, 16, 0, 255);
    for (const auto& c : cases) {
        Picture run = p;
        EXPECT_EQ(susanSmoothingRun_8uC1(run.data(), 20, 16, c.x0, c.y0, c.w, 2.0f, c.h, 30, 2, 1), c.accepted)
            << c.name;
        Bytes out = p.px;
        EXPECT_EQ(susan_smoothing_8uC1(p.px.data(), out.data(), 20, 16, c.x0, c.y0, 2.0f, c.w, c.h, 30), c.accepted)
            << c.name;
        // The run was called with the median on, so this also shows that the region is checked
        // before the median writes anything.
        if (!c.accepted) {
            EXPECT_EQ(run.px, p.px) << c.name;
            EXPECT_EQ(out, p.px) << c.name;
        }
    }
    // A mask wider than the picture: r = 6 needs 13 columns.
    Picture narrow = noise(12, 20, 0, 255);
    Bytes out = narrow.px;
    // The margins alone would allow this call, since 6 + 0 + 6 = 12 columns. It is refused by the
    // mask, which spans 2 * 6 + 1 = 13.
    EXPECT_EQ(susan_smoothing_8uC1(narrow.data(), out.data(), 12, 20, 6, 6, 5.0f, 0, 8, 30), 0);
}

TEST(SusanRegion, RefusesThresholdsAndSigmasThatAreNoPositiveNumbers) {
    const struct {
        int t;
        float sigma;
    } cases[] = {{0, 2.0f}, {-5, 2.0f}, {20, 0.0f}, {20, -1.0f}, {20, kNaN}};
    const Picture p = noise(24, 24, 0, 255);
    const float weight[2] = {1.0f, 0.5f};
    // The region leaves 6 pixels on every side, which is enough for the largest radius. A refusal
    // can therefore come only from the threshold or the sigma.
    for (const auto& c : cases) {
        Picture q = p;
        Bytes out = p.px;
        EXPECT_EQ(susan_smoothing_8uC1(p.px.data(), out.data(), 24, 24, 6, 6, c.sigma, 12, 12, c.t), 0);
        // The median is on, so an unchanged q below also proves that the numbers are checked
        // before the first step of the run.
        EXPECT_EQ(susanSmoothingRun_8uC1(q.data(), 24, 24, 6, 6, 12, c.sigma, 12, c.t, 2, 1), 0);
        Bytes stack = p.px;
        stack.insert(stack.end(), p.px.begin(), p.px.end());
        EXPECT_EQ(susan_smoothing_8uPn(stack.data(), out.data(), 24, 24, 2, 6, c.sigma, 6, 12, 12, c.t, weight), 0);
        EXPECT_EQ(susanSmoothingRun_8uPn(stack.data(), 24, 24, 2, 1, 6, c.sigma, 6, 12, 12, c.t, weight, 2, 1), 0);
        const int t3[3] = {c.t, c.t, c.t};
        const float s3[3] = {c.sigma, c.sigma, c.sigma};
        Picture rgb = noise(24, 24, 0, 255, 3, 3);
        const Bytes rgbBefore = rgb.px;
        EXPECT_EQ(susanSmoothingRun_8uC3(rgb.data(), 24, 24, 6, 6, 12, 12, t3, s3, 2, 1), 0);
        EXPECT_EQ(susanSmoothingRun_8uCn(rgb.data(), 3, 24, 24, 6, 6, 12, 12, t3, s3, 2, 1), 0);
        EXPECT_EQ(rgb.px, rgbBefore);
        EXPECT_EQ(out, p.px);
        EXPECT_EQ(q.px, p.px);
        // The expected stack is built again from p, because the run was given the stack itself to
        // write into.
        EXPECT_EQ(stack, [&] {
            Bytes s = p.px;
            s.insert(s.end(), p.px.begin(), p.px.end());
            return s;
        }());
    }
}

// The numbers fit a factor of 0.75^(1 / (passes - 1)), cut to a whole number after each step. For
// three passes it is 0.866: 20 gives 17.3, so 17, and 17 gives 14.7, so 14. Cutting at the end
// alone would give 15 for the last pass.
TEST(SusanRegion, PassesLowerTheThresholdGeometrically) {
    const Picture p = noise(40, 30, 60, 160, 11);
    Picture run = p;
    ASSERT_EQ(susanSmoothingRun_8uC1(run.data(), 40, 30, 5, 5, 30, 2.0f, 20, 20, 3, 0), 1);

    // The same passes by hand: neighbours from the untouched picture,
    // thresholds 20, 17, 14.
    Bytes byHand = p.px;
    // byHand is input and output at once: it carries the value of each pixel from pass to pass,
    // while the neighbours come from p every time.
    for (int t : {20, 17, 14})
        ASSERT_EQ(susan_smoothing_8uC1(p.px.data(), byHand.data(), 40, 30, 5, 5, 2.0f, 30, 20, t), 1);
    EXPECT_EQ(run.px, byHand);

    // The control: three passes that all use 20. If it equalled the run, the comparison above
    // could not show that the threshold falls.
    Bytes constant = p.px;
    for (int i = 0; i < 3; ++i) susan_smoothing_8uC1(p.px.data(), constant.data(), 40, 30, 5, 5, 2.0f, 30, 20, 20);
    EXPECT_NE(run.px, constant) << "the fixture must tell the thresholds apart";
}

TEST(SusanRegion, SamePictureAsSourceReadsAnUntouchedCopy) {
    const Picture p = noise(30, 30, 0, 255, 5);
    Bytes apart = p.px;
    ASSERT_EQ(susan_smoothing_8uC1(p.px.data(), apart.data(), 30, 30, 4, 4, 2.0f, 22, 22, 40), 1);
    Picture same = p;
    // Rows written early must not serve as neighbours for later ones, or the result would depend
    // on the order of the work. The member has to give what it gives with a separate source.
    ASSERT_EQ(susan_smoothing_8uC1(same.data(), same.data(), 30, 30, 4, 4, 2.0f, 22, 22, 40), 1);
    EXPECT_EQ(same.px, apart);
}

// ---- stacked planes -------------------------------------------------------------------------

TEST(SusanStacked, RunWritesTheCurrentPlanesResultOverPlaneZero) {
    const int w = 24, h = 20;
    Bytes stack;
    for (unsigned k = 0; k < 3; ++k) {
        // The ranges rise by 20 from plane to plane and the seeds differ, so using the wrong plane
        // as the current one changes the result.
        const Picture plane = noise(w, h, 40 + 20 * k, 140 + 20 * k, 20 + k);
        stack.insert(stack.end(), plane.px.begin(), plane.px.end());
    }
    const float weight[3] = {0.5f, 0.75f, 1.0f};
    const Bytes before = stack;
    Bytes run = stack;
    // One pass without the median and with plane 2 as the current one, so that a single call of
    // the plain member can reproduce it.
    ASSERT_EQ(susanSmoothingRun_8uPn(run.data(), w, h, 3, 2, 4, 2.0f, 4, 16, 12, 30, weight, 1, 0), 1);

    const std::size_t plane = static_cast<std::size_t>(w) * h;
    // The output starts as plane 2 because the member takes the pixel to be smoothed from there
    // and leaves the margins alone.
    Bytes expected(before.begin() + 2 * plane, before.end());
    ASSERT_EQ(susan_smoothing_8uPn(before.data(), expected.data(), w, h, 3, 4, 2.0f, 4, 16, 12, 30, weight), 1);
    // The whole plane is compared, margins included: outside the region plane 0 receives the
    // samples of plane 2 unchanged.
    EXPECT_EQ(Bytes(run.begin(), run.begin() + plane), expected);
    EXPECT_EQ(Bytes(run.begin() + plane, run.end()), Bytes(before.begin() + plane, before.end()))
        << "planes 1 and 2 keep their samples";
    // Guards the test itself: had the smoothing changed nothing, a plain copy of plane 2 would
    // pass the checks above.
    EXPECT_NE(expected, Bytes(before.begin() + 2 * plane, before.end()));

    // Three planes have the indices 0 to 2, so 3 and -1 are refused. The call without planes after
    // that is refused too.
    EXPECT_EQ(susanSmoothingRun_8uPn(run.data(), w, h, 3, 3, 4, 2.0f, 4, 16, 12, 30, weight, 1, 0), 0);
    EXPECT_EQ(susanSmoothingRun_8uPn(run.data(), w, h, 3, -1, 4, 2.0f, 4, 16, 12, 30, weight, 1, 0), 0);
    Bytes out(plane);
    EXPECT_EQ(susan_smoothing_8uPn(run.data(), out.data(), w, h, 0, 4, 2.0f, 4, 16, 12, 30, weight), 0);
}

// Flat stacks at the widest mask: a pixel's sums over many planes or frames
// pass 2^31 and must still give the plain mean. (The planes' sums go through
// single-precision products, exact here for samples of 128.)
TEST(SusanSums, ManyPlanesAndFramesAtLargeSigmaKeepTheMean) {
    const int w = 20, h = 20, planes = 16;
    const Bytes stack(static_cast<std::size_t>(w) * h * planes, 128);
    const std::vector<float> weight(planes, 1.0f);
    // The output starts one level below the stack. The difference of 1 keeps the neighbours
    // similar, and a result of 128 shows that the pixel was really written.
    Bytes out(static_cast<std::size_t>(w) * h, 127);
    ASSERT_EQ(susan_smoothing_8uPn(stack.data(), out.data(), w, h, planes, 6, 100.0f, 6, 8, 8, 20, weight.data()), 1);
    EXPECT_EQ(out[pixelIndex(10, 10, w)], 128);

    const int count = 8;
    // A pixel holds its frames one after another, each with three channels, so the block takes
    // count * 3 bytes for every pixel.
    const Bytes frames(static_cast<std::size_t>(w) * h * count * 3, 255);
    const int t[3] = {20, 20, 20};
    const float sigma[3] = {100.0f, 100.0f, 100.0f};
    for (bool guided : {false, true}) {
        Bytes dst(static_cast<std::size_t>(w) * h * 3, 254);
        const int done =
            guided ? susanSmoothingFramesGuided_8uC3(frames.data(), dst.data(), w, h, count, 6, 6, 8, 8, t, sigma)
                   : susanSmoothingFrames_8uC3(frames.data(), dst.data(), w, h, count, 6, 6, 8, 8, t, sigma);
        ASSERT_EQ(done, 1);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(dst[pixelIndex(10, 10, w) * 3 + c], 255) << "guided " << guided;
    }
}

// ---- interleaved channels and frames ------------------------------------------------------

// Channel c of an interleaved picture as a plane, and back.
Bytes channelOf(const Bytes& px, int channels, int c) {
    // channels is the stride and c the first sample. The output has one sample per pixel, the
    // layout that the one-plane members expect.
    Bytes plane;
    for (std::size_t i = c; i < px.size(); i += channels) plane.push_back(px[i]);
    return plane;
}

void setChannel(Bytes& px, int channels, int c, const Bytes& plane) {
    // The picture must already hold plane.size() * channels samples, since they are overwritten
    // and not appended.
    for (std::size_t i = 0; i < plane.size(); ++i) px[i * channels + c] = plane[i];
}

// Every channel of dst over the region: the directional median of that
// channel of src.
void medianEachChannel(const Bytes& src, Bytes& dst, int channels, int w, int h, int x0, int y0, int rw, int rh) {
    // out starts from dst, so samples outside the region keep what dst had. The ASSERT in this
    // helper ends only the helper on failure; the calling test goes on with a partly filled dst.
    for (int c = 0; c < channels; ++c) {
        const Bytes in = channelOf(src, channels, c);
        Bytes out = channelOf(dst, channels, c);
        ASSERT_EQ(directionalMedian3_8u_C1(in.data(), out.data(), w, h, x0, y0, rw, rh), 1);
        setChannel(dst, channels, c, out);
    }
}

TEST(SusanColour, GuidedRunPassesChannelZeroAloneThenAll) {
    const int w = 30, h = 24;
    const Picture p = noise(w, h, 50, 200, 3, 3);
    const int t[3] = {20, 30, 25};
    const float sigma[3] = {1.0f, 2.0f, 1.5f};  // radius 4

    Picture one = p;
    // A run of one pass consists of the final pass alone, which smooths all three channels. That
    // is why the call by hand has 0 as its last argument.
    ASSERT_EQ(susanSmoothingRun_8uC3(one.data(), w, h, 4, 4, 22, 16, t, sigma, 1, 0), 1);
    Bytes byHand = p.px;
    ASSERT_EQ(susanSmoothingGuided_8uC3(p.px.data(), byHand.data(), w, h, 4, 4, 22, 16, t, sigma, 0), 1);
    EXPECT_EQ(one.px, byHand);

    Picture three = p;
    ASSERT_EQ(susanSmoothingRun_8uC3(three.data(), w, h, 4, 4, 22, 16, t, sigma, 3, 0), 1);
    byHand = p.px;
    // The factor for three passes is 0.866, applied to the value already cut: 30 gives 25.98, so
    // 25, then 21.65, so 21. 25 gives 21.65, so 21, then 18.19, so 18.
    const int lowered1[3] = {17, 25, 21}, lowered2[3] = {14, 21, 18};
    susanSmoothingGuided_8uC3(p.px.data(), byHand.data(), w, h, 4, 4, 22, 16, t, sigma, 1);
    const Bytes afterGuideOnly = byHand;
    EXPECT_EQ(channelOf(afterGuideOnly, 3, 1), channelOf(p.px, 3, 1)) << "guide only leaves channels 1 and 2";
    susanSmoothingGuided_8uC3(p.px.data(), byHand.data(), w, h, 4, 4, 22, 16, lowered1, sigma, 1);
    // Channels 1 and 2 change only in this last call, by a guide that has been smoothed twice.
    // Passing 0 earlier would smooth them more than once.
    susanSmoothingGuided_8uC3(p.px.data(), byHand.data(), w, h, 4, 4, 22, 16, lowered2, sigma, 0);
    EXPECT_EQ(three.px, byHand);
    EXPECT_EQ(t[0], 20) << "the caller's thresholds are not written";
}

TEST(SusanColour, PerChannelRunAndItsChannelLimit) {
    const int w = 26, h = 22;
    // Five entries, because the calls with five channels below are given these arrays too. The
    // largest radius belongs to sigma 2.0 and sets the margin of 4 used throughout.
    const int t[5] = {20, 25, 30, 35, 40};
    const float sigma[5] = {1.0f, 1.5f, 2.0f, 0.8f, 1.2f};  // radius 4
    for (int n = 1; n <= 4; ++n) {
        const Picture p = noise(w, h, 40, 220, 30 + n, n);
        Picture run = p;
        ASSERT_EQ(susanSmoothingRun_8uCn(run.data(), n, w, h, 4, 4, 18, 14, t, sigma, 2, 1), 1) << n;
        Bytes byHand = p.px;
        // The median goes into byHand while p stays as it was, since both smoothing passes still
        // take their neighbours from the picture before the median.
        medianEachChannel(p.px, byHand, n, w, h, 4, 4, 18, 14);
        ASSERT_EQ(susanSmoothing_8uCn(p.px.data(), byHand.data(), n, w, h, 4, 4, 18, 14, t, sigma), 1);
        // 25 * 0.75 = 18.75, 30 * 0.75 = 22.5 and 35 * 0.75 = 26.25 are cut, not rounded.
        const int lowered[4] = {15, 18, 22, 26};  // 0.75 after one step
        ASSERT_EQ(susanSmoothing_8uCn(p.px.data(), byHand.data(), n, w, h, 4, 4, 18, 14, lowered, sigma), 1);
        EXPECT_EQ(run.px, byHand) << n << " channels";
    }
    // The per-channel C3 kernel is the four-channel member at three.
    const Picture rgb = noise(w, h, 0, 255, 9, 3);
    Bytes a = rgb.px, b = rgb.px;
    susanSmoothing_8uC3(rgb.px.data(), a.data(), w, h, 4, 4, 18, 14, t, sigma);
    susanSmoothing_8uCn(rgb.px.data(), b.data(), 3, w, h, 4, 4, 18, 14, t, sigma);
    EXPECT_EQ(a, b);

    // Five channels: the kernel refuses, the run does the median alone.
    const Picture five = noise(w, h, 0, 255, 50, 5);
    Bytes out = five.px;
    EXPECT_EQ(susanSmoothing_8uCn(five.px.data(), out.data(), 5, w, h, 4, 4, 18, 14, t, sigma), 0);
    EXPECT_EQ(out, five.px);
    Picture run = five;
    // The run reports success although its smoothing passes do nothing here. A caller with more
    // than four channels cannot learn from the result that only the median was applied.
    EXPECT_EQ(susanSmoothingRun_8uCn(run.data(), 5, w, h, 4, 4, 18, 14, t, sigma, 2, 0), 1);
    EXPECT_EQ(run.px, five.px);
    EXPECT_EQ(susanSmoothingRun_8uCn(run.data(), 5, w, h, 4, 4, 18, 14, t, sigma, 2, 1), 1);
    Bytes medianOnly = five.px;
    medianEachChannel(five.px, medianOnly, 5, w, h, 4, 4, 18, 14);
    EXPECT_EQ(run.px, medianOnly);
    EXPECT_EQ(susanSmoothing_8uCn(five.px.data(), out.data(), 0, w, h, 4, 4, 18, 14, t, sigma), 0);
}

TEST(SusanColour, GuidedMembersSmoothAcrossAChromaEdgeWithoutALumaStep) {
    const int w = 24, h = 16;
    // Channel 1 jumps by 80 at column 12, four times the threshold, while channels 0 and 2 are
    // flat at 100.
    const Picture p = makePicture(w, h, 3, [](int x, int, int c) { return c == 1 ? (x < 12 ? 60 : 140) : 100; });
    const int t[3] = {20, 20, 20};
    const float sigma[3] = {2.0f, 2.0f, 2.0f};
    Bytes guided = p.px, perChannel = p.px;
    ASSERT_EQ(susanSmoothingGuided_8uC3(p.px.data(), guided.data(), w, h, 4, 4, 16, 8, t, sigma, 0), 1);
    ASSERT_EQ(susanSmoothing_8uC3(p.px.data(), perChannel.data(), w, h, 4, 4, 16, 8, t, sigma), 1);
    EXPECT_EQ(perChannel, p.px) << "each channel by its own differences keeps the edge";
    // The pixels on either side of the edge. Channel 0 shows no difference there, so the guided
    // member gives both sides of the edge weight and the two values move towards each other.
    const int left = guided[pixelIndex(11, 8, w) * 3 + 1], right = guided[pixelIndex(12, 8, w) * 3 + 1];
    EXPECT_GT(left, 60);
    EXPECT_LT(right, 140);
    EXPECT_EQ(channelOf(guided, 3, 0), channelOf(p.px, 3, 0));

    // The same over frames: two copies of the picture.
    Bytes frames;
    // Both copies of a pixel are stored next to each other before the next pixel begins, as the
    // frame members expect.
    for (std::size_t i = 0; i < p.px.size(); i += 3)
        for (int f = 0; f < 2; ++f) frames.insert(frames.end(), p.px.begin() + i, p.px.begin() + i + 3);
    Bytes guidedFrames = p.px, perChannelFrames = p.px;
    ASSERT_EQ(susanSmoothingFramesGuided_8uC3(frames.data(), guidedFrames.data(), w, h, 2, 4, 4, 16, 8, t, sigma), 1);
    ASSERT_EQ(susanSmoothingFrames_8uC3(frames.data(), perChannelFrames.data(), w, h, 2, 4, 4, 16, 8, t, sigma), 1);
    EXPECT_EQ(guidedFrames, guided) << "two equal frames weigh as one";
    EXPECT_EQ(perChannelFrames, p.px);
}

// A block of `count` frames of w x h RGB: frame f is the picture shifted
// right by f pixels (edge repeated).
Bytes frameBlock(const Picture& p, int count) {
    // Sample c of frame f at pixel i ends up at (i * count + f) * 3 + c. The const_cast is there
    // because at() has no const form; the picture is only read.
    Bytes block;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            for (int f = 0; f < count; ++f)
                for (int c = 0; c < 3; ++c) block.push_back(const_cast<Picture&>(p).at(std::max(0, x - f), y, c));
    return block;
}

TEST(SusanFrames, RunFlagsChooseTheVariantAndTheMedian) {
    const int w = 28, h = 22, count = 3, current = 1;
    const Picture p = noise(w, h, 30, 220, 77, 3);
    const Bytes block = frameBlock(p, count);
    const int t[3] = {25, 35, 30};
    const float sigma[3] = {1.5f, 2.0f, 1.0f};  // radius 4
    // With two passes the factor is 0.75, again cut: 18.75, 26.25 and 22.5.
    const int lowered[3] = {18, 26, 22};        // after one of two passes

    // Bit 0x10 chooses the guided variant and bit 0x01 the median. With 0x20 alone neither is set,
    // which gives smoothing of each channel without a median.
    const struct {
        int flags;
        bool guided, median;
    } cases[] = {{0x11, true, true}, {0x10, true, false}, {0x01, false, true}, {0x20, false, false}};
    std::vector<Bytes> results;
    for (const auto& c : cases) {
        // The zeros must not survive. The comparison below covers the whole picture, so the run
        // has to copy the current frame into the margins as well.
        Bytes dst(static_cast<std::size_t>(w) * h * 3, 0);
        ASSERT_EQ(susanSmoothingRunFrames_8uC3(dst.data(), block.data(), w, h, count, 4, 4, 20, 14, current, t, sigma,
                                               2, c.flags),
                  1);
        Bytes copy(dst.size());
        for (std::size_t i = 0; i < copy.size() / 3; ++i)
            for (int k = 0; k < 3; ++k) copy[i * 3 + k] = block[(i * count + current) * 3 + k];
        Bytes byHand = copy;
        if (c.median) medianEachChannel(copy, byHand, 3, w, h, 4, 4, 20, 14);
        // The first of the two passes works inside the current frame with the full thresholds, the
        // last one across the frames with the lowered ones. The guided variant treats channel 0
        // alone until that last pass.
        if (c.guided) {
            susanSmoothingGuided_8uC3(copy.data(), byHand.data(), w, h, 4, 4, 20, 14, t, sigma, 1);
            susanSmoothingFramesGuided_8uC3(block.data(), byHand.data(), w, h, count, 4, 4, 20, 14, lowered, sigma);
        } else {
            susanSmoothing_8uC3(copy.data(), byHand.data(), w, h, 4, 4, 20, 14, t, sigma);
            susanSmoothingFrames_8uC3(block.data(), byHand.data(), w, h, count, 4, 4, 20, 14, lowered, sigma);
        }
        EXPECT_EQ(dst, byHand) << "flags " << c.flags;
        results.push_back(dst);
    }
    // These two differ in the median, the next two in the guide. Without the checks, flags that
    // had no effect could go unnoticed.
    EXPECT_NE(results[0], results[1]);
    EXPECT_NE(results[1], results[3]);

    // One frame: the spatial passes, no frame pass.
    const Bytes single = frameBlock(p, 1);
    Bytes dst(p.px.size(), 0);
    // Two passes are asked for, but the last one belongs to the frames and is dropped with a
    // single frame. What is left is one spatial pass at the thresholds as given.
    ASSERT_EQ(susanSmoothingRunFrames_8uC3(dst.data(), single.data(), w, h, 1, 4, 4, 20, 14, 0, t, sigma, 2, 0x20), 1);
    Bytes byHand = p.px;
    susanSmoothing_8uC3(p.px.data(), byHand.data(), w, h, 4, 4, 20, 14, t, sigma);
    EXPECT_EQ(dst, byHand);
    EXPECT_EQ(susanSmoothingFrames_8uC3(single.data(), dst.data(), w, h, 1, 4, 4, 20, 14, t, sigma), 0);

    EXPECT_EQ(susanSmoothingRunFrames_8uC3(dst.data(), block.data(), w, h, count, 4, 4, 20, 14, 3, t, sigma, 2, 0x20),
              0);
    // The left margin of 3 is less than the radius of 4 that the largest sigma needs.
    EXPECT_EQ(susanSmoothingRunFrames_8uC3(dst.data(), block.data(), w, h, count, 3, 4, 20, 14, 0, t, sigma, 2, 0x20),
              0);
}

// ---- allocation failures, threads, the vector path, small pictures -------------------------

TEST(SusanFailures, FailedWorkingAllocationThrowsTheUnitsCodeAndLeavesThePicture) {
    const int w = 32, h = 28;
    const Picture grey = noise(w, h, 0, 255, 1);
    const Picture rgb = noise(w, h, 0, 255, 2, 3);
    const Bytes block = frameBlock(rgb, 2);
    const Bytes stack = [&] {
        Bytes s = grey.px;
        s.insert(s.end(), grey.px.begin(), grey.px.end());
        return s;
    }();
    // Built before any guard is alive, since making the table allocates as well and would throw.
    const Bytes table = formTwoTable(20);
    const int t[3] = {20, 20, 20};
    const float sigma[3] = {1.5f, 1.5f, 1.5f};
    const float weight[2] = {1.0f, 1.0f};

    // start is a reference, so the pictures it names have to outlive the array. They are locals
    // declared above it.
    struct Case {
        const char* name;
        std::function<void(Bytes&)> call;  // on a copy of `start`
        const Bytes& start;
    };
    const Case cases[] = {
        {"qvsn smoothing", [](Bytes& p) { qvsn_8u(p.data(), 32, 28, 0, 0, 0, 2.0f, 0, 20, 0, 0, 1850, 2650); },
         grey.px},
        {"qvsn edges", [](Bytes& p) { qvsn_8u(p.data(), 32, 28, 1, 0, 0, 2.0f, 0, 20, 1, 0, 1850, 2650); }, grey.px},
        {"qvsn edge response", [](Bytes& p) { qvsn_8u(p.data(), 32, 28, 1, 1, 0, 2.0f, 0, 20, 1, 0, 1850, 2650); },
         grey.px},
        {"qvsn corners", [](Bytes& p) { qvsn_8u(p.data(), 32, 28, 2, 0, 0, 2.0f, 0, 20, 0, 0, 1850, 2650); }, grey.px},
        {"published kernel", [&](Bytes& p) { susanSmoothingKernel(0, p.data(), 32, 28, table.data() + 258, 2.0f); },
         grey.px},
        {"one plane", [&](Bytes& p) { susan_smoothing_8uC1(grey.px.data(), p.data(), 32, 28, 4, 4, 1.5f, 20, 20, 20); },
         grey.px},
        {"one plane, same picture",
         [&](Bytes& p) { susan_smoothing_8uC1(p.data(), p.data(), 32, 28, 4, 4, 1.5f, 20, 20, 20); }, grey.px},
        {"one plane run", [](Bytes& p) { susanSmoothingRun_8uC1(p.data(), 32, 28, 4, 4, 20, 1.5f, 20, 20, 2, 1); },
         grey.px},
        {"stacked planes",
         [&](Bytes& p) { susan_smoothing_8uPn(stack.data(), p.data(), 32, 28, 2, 4, 1.5f, 4, 20, 20, 20, weight); },
         grey.px},
        {"stacked run",
         [&](Bytes& p) { susanSmoothingRun_8uPn(p.data(), 32, 28, 2, 1, 4, 1.5f, 4, 20, 20, 20, weight, 2, 1); },
         stack},
        {"channels", [&](Bytes& p) { susanSmoothing_8uCn(rgb.px.data(), p.data(), 3, 32, 28, 4, 4, 20, 20, t, sigma); },
         rgb.px},
        {"channels run", [&](Bytes& p) { susanSmoothingRun_8uCn(p.data(), 3, 32, 28, 4, 4, 20, 20, t, sigma, 2, 1); },
         rgb.px},
        {"guided",
         [&](Bytes& p) { susanSmoothingGuided_8uC3(rgb.px.data(), p.data(), 32, 28, 4, 4, 20, 20, t, sigma, 0); },
         rgb.px},
        {"guided run", [&](Bytes& p) { susanSmoothingRun_8uC3(p.data(), 32, 28, 4, 4, 20, 20, t, sigma, 2, 1); },
         rgb.px},
        {"frames",
         [&](Bytes& p) { susanSmoothingFrames_8uC3(block.data(), p.data(), 32, 28, 2, 4, 4, 20, 20, t, sigma); },
         rgb.px},
        {"frames run",
         [&](Bytes& p) {
             // The current frame is frame 1, which is shifted against rgb. Had the run copied it
             // out before allocating, the picture would differ from its start.
             susanSmoothingRunFrames_8uC3(p.data(), block.data(), 32, 28, 2, 4, 4, 20, 20, 1, t, sigma, 2, 0x11);
         },
         rgb.px},
    };
    for (const Case& c : cases) {
        Bytes picture = c.start;
        // The guard lives for one turn of the loop, so the next case starts with working
        // allocation. It affects the primitives' allocator, not the vectors of the test.
        const NoMemory noMemory;
        EXPECT_EQ(thrownCode([&] { c.call(picture); }), qv::kErrSusanWork) << c.name;
        EXPECT_EQ(picture, c.start) << c.name;
    }
    const NoMemory noMemory;
    std::uint8_t* base = nullptr;
    // The table has a code of its own, and the pointer stays null, so there is nothing to release
    // after the failure.
    EXPECT_EQ(thrownCode([&] { susanBrightnessLut(&base, 20, 6); }), 403);
    EXPECT_EQ(base, nullptr);
}

TEST(SusanThreads, OneThreadAndEightGiveTheSameResultOnAPhotograph) {
    const auto camera = photo("camera.png", 1);
    const auto astronaut = photo("astronaut.png", 3);
    if (!camera || !astronaut) GTEST_SKIP() << "scikit-image's sample photographs are not installed";
    const auto grey = std::optional(crop(*camera, 128, 64, 256, 256));
    const auto rgb = std::optional(crop(*astronaut, 160, 40, 256, 256));
    const int gw = grey->width, gh = grey->height, cw = rgb->width, ch = rgb->height;
    // Planes 1 and 2 are the picture moved by one and two samples, wrapping round at the end. They
    // are similar enough to take part in the means but not equal.
    const Bytes stack = [&] {
        Bytes s = grey->px;
        for (int k = 1; k < 3; ++k)
            for (std::size_t i = 0; i < grey->px.size(); ++i) s.push_back(grey->px[(i + k) % grey->px.size()]);
        return s;
    }();
    const Bytes block = frameBlock(*rgb, 3);
    const int t[3] = {20, 25, 30};
    const float sigma[3] = {2.0f, 1.5f, 2.5f};
    const float weight[3] = {0.5f, 1.0f, 0.75f};

    const struct {
        const char* name;
        std::function<Bytes()> run;
    } cases[] = {
        {"qvsn smoothing",
         [&] {
             // Every run starts from a fresh copy. Working on the shared picture would hand the
             // second thread count an already smoothed one.
             Bytes p = grey->px;
             qvsn_8u(p.data(), gw, gh, 0, 0, 0, 4.0f, 0, 20, 0, 0, 1850, 2650);
             return p;
         }},
        {"qvsn edge response",
         [&] {
             Bytes p = grey->px;
             qvsn_8u(p.data(), gw, gh, 1, 1, 0, 4.0f, 0, 20, 0, 0, 1850, 2650);
             return p;
         }},
        {"one plane run",
         [&] {
             // 1.5 * 3.5 = 5.25 gives the radius 6, hence the margin of 6 and a region smaller by
             // 12 each way.
             Bytes p = grey->px;
             susanSmoothingRun_8uC1(p.data(), gw, gh, 6, 6, gw - 12, 3.5f, gh - 12, 20, 3, 1);
             return p;
         }},
        {"stacked run",
         [&] {
             Bytes p = stack;
             susanSmoothingRun_8uPn(p.data(), gw, gh, 3, 1, 4, 2.0f, 4, gw - 8, gh - 8, 20, weight, 2, 1);
             return p;
         }},
        {"channels run",
         [&] {
             Bytes p = rgb->px;
             susanSmoothingRun_8uCn(p.data(), 3, cw, ch, 4, 4, cw - 8, ch - 8, t, sigma, 2, 1);
             return p;
         }},
        {"guided run",
         [&] {
             Bytes p = rgb->px;
             susanSmoothingRun_8uC3(p.data(), cw, ch, 4, 4, cw - 8, ch - 8, t, sigma, 2, 1);
             return p;
         }},
        {"frames run",
         [&] {
             Bytes p(rgb->px.size());
             susanSmoothingRunFrames_8uC3(p.data(), block.data(), cw, ch, 3, 4, 4, cw - 8, ch - 8, 1, t, sigma, 2,
                                          0x11);
             return p;
         }},
    };
    for (const auto& c : cases) {
        // One thread sets the reference. A split of the rows that let one part read what another
        // had already written would show up as a difference with eight.
        const Bytes one = onThreads(1, c.run);
        EXPECT_EQ(onThreads(8, c.run), one) << c.name;
    }
}

// The vector path (32 pixels a step, byte look-ups) against the portable
// one, on thresholds that need one to eight table chunks and one it cannot
// read, masks of every radius, and rows that leave a tail.
TEST(SusanVectorPath, EqualsThePortablePath) {
    const auto camera = photo("camera.png", 1);
    // Without the photograph, noise of the same size takes its place, so this test need not be
    // skipped.
    const Picture picture = camera ? crop(*camera, 200, 80, 131, 97) : noise(131, 97, 0, 255, 4);
    const Picture noisy = noise(101, 77, 0, 255, 8);
    const int thresholds[] = {3, 12, 20, 40, 59, 60, 200};
    const prim::ThreadCountScope threads(1);  // the paths are compared, not the threads
    const float sigmas[] = {0.5f, 2.0f, 4.0f};
    for (const Picture* p : {&picture, &noisy}) {
        const int w = p->width, h = p->height;
        for (int t : thresholds)
            for (float sigma : sigmas) {
                const int r = susanMaskRadius(sigma);
                // The order matters: the first call runs on the vector path, then the guard
                // switches to the portable one for the rest of the lambda. Its destructor turns
                // the vector path on again before the next comparison.
                const auto both = [&](const std::function<void(Bytes&)>& call) {
                    Bytes fast = p->px, portable = p->px;
                    call(fast);
                    const PortablePath slow;
                    call(portable);
                    return std::make_pair(fast, portable);
                };
                auto [a, b] = both([&](Bytes& out) {
                    // The region starts one row lower than it must and ends three columns early.
                    // For radius 1 at width 131 it is 126 wide: three steps of 32 and a tail of
                    // 30.
                    susan_smoothing_8uC1(p->px.data(), out.data(), w, h, r, r + 1, sigma, w - 2 * r - 3, h - 2 * r - 2,
                                         t);
                });
                EXPECT_EQ(a, b) << "one plane, t " << t << " sigma " << sigma;
                const Bytes stack = [&] {
                    Bytes s = p->px;
                    // The second plane is the picture back to front, so the two planes have
                    // different neighbours at the same place.
                    s.insert(s.end(), p->px.rbegin(), p->px.rend());
                    return s;
                }();
                const float weight[2] = {0.8f, 0.6f};
                std::tie(a, b) = both([&](Bytes& out) {
                    susan_smoothing_8uPn(stack.data(), out.data(), w, h, 2, r, sigma, r, w - 2 * r, h - 2 * r, t,
                                         weight);
                });
                EXPECT_EQ(a, b) << "stacked, t " << t << " sigma " << sigma;
                const Bytes table = formTwoTable(t);
                std::tie(a, b) = both([&](Bytes& out) {
                    // Both options run in place, the 3x3 one on the result of the first, so a
                    // difference in either call reaches the comparison.
                    susanSmoothingKernel(0, out.data(), w, h, table.data() + 258, 2.0f * sigma);
                    susanSmoothingKernel(1, out.data(), w, h, table.data() + 258, 1.0f);
                });
                EXPECT_EQ(a, b) << "published kernel, t " << t << " dt " << 2.0f * sigma;
            }
    }
}

TEST(SusanSmallPictures, EveryMemberGivesADefinedResult) {
    const int t[3] = {20, 20, 20};
    const float sigma[3] = {2.0f, 2.0f, 2.0f};  // radius 4: a mask of 9
    const float weight[2] = {1.0f, 1.0f};
    for (int size : {1, 2, 3, 7, 9, 10}) {
        const Picture p = noise(size, size, 0, 255, 60 + size);
        for (int mode : {0, 1, 2})
            for (int option : {0, 1})
                for (int threshold : {0, 20}) {
                    Picture q = p;
                    // qvsn_8u takes no region and is expected to accept every size, even a single
                    // pixel, as well as a threshold of 0.
                    EXPECT_EQ(qvsn_8u(q.data(), size, size, mode, option, option, 2.0f, option, threshold, 1, option,
                                      1850, 2650),
                              1);
                }
        // The region is size - 8 wide: 1 at size 9, just the pixel the mask fits around, and 2 at
        // size 10. At 7 and below it is negative, so the region members refuse.
        const int expected = size >= 9 ? 1 : 0;
        Picture q = p;
        EXPECT_EQ(susanSmoothingRun_8uC1(q.data(), size, size, 4, 4, size - 8, 2.0f, size - 8, 20, 2, 1), expected);
        Bytes stack = p.px;
        stack.insert(stack.end(), p.px.begin(), p.px.end());
        EXPECT_EQ(
            susanSmoothingRun_8uPn(stack.data(), size, size, 2, 1, 4, 2.0f, 4, size - 8, size - 8, 20, weight, 2, 1),
            expected);
        Picture rgb = noise(size, size, 0, 255, 61, 3);
        EXPECT_EQ(susanSmoothingRun_8uC3(rgb.data(), size, size, 4, 4, size - 8, size - 8, t, sigma, 2, 1), expected);
        Bytes dst(rgb.px.size());
        const Bytes block = frameBlock(rgb, 2);
        EXPECT_EQ(susanSmoothingRunFrames_8uC3(dst.data(), block.data(), size, size, 2, 4, 4, size - 8, size - 8, 0, t,
                                               sigma, 2, 0x11),
                  expected);
    }
}

}  // namespace
