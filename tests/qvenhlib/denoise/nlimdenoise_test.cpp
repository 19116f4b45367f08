// The image denoiser: its construction, its refusals and what it writes
// where no group reaches.
#include "qvenhlib/denoise/nlimdenoise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "denoise_support.h"

using namespace qv;
using namespace denoise_test;

namespace {

TEST(NLImDenoiseConstruction, GroupCodeGivesTheGroupMaximum) {
    CNLImDenoise standard;
    EXPECT_EQ(standard.blockWidth, 8);
    EXPECT_EQ(standard.windowWidth, 32);
    EXPECT_EQ(standard.stepX, 3);
    EXPECT_EQ(standard.groupMaximum, 16);
    EXPECT_EQ(standard.exclusionRadiusX, 2);
    EXPECT_EQ(standard.rowLength, 10);

    struct Case {
        int code, clamped, maximum;
    };
    for (const Case& c : {Case{1, 2, 4}, Case{2, 2, 4}, Case{3, 3, 8}, Case{4, 4, 16}, Case{9, 4, 16}}) {
        CNLImDenoise nl(c.code, 1, 10, 32);
        EXPECT_EQ(nl.groupCode, c.clamped) << c.code;
        EXPECT_EQ(nl.groupMaximum, c.maximum) << c.code;
        EXPECT_EQ(nl.groupLength, 10 * c.maximum * 12) << c.code;
    }
}

TEST(NLImDenoiseRefusals, WrongCountsAndSizesChangeNothing) {
    PlanePtr matching = randomPlane(40, 40, 1), other = randomPlane(41, 40, 2), small = randomPlane(20, 20, 3);
    struct Case {
        const char* what;
        int count;
        Plane* input0;
        Plane* output1;
        int block;
        int result;
        int window = 32;
    };
    PlanePtr outputs[2] = {makePlane(40, 40, [](int, int) { return 7.0f; }),
                           makePlane(40, 40, [](int, int) { return 7.0f; })};
    PlanePtr wideOutput = makePlane(41, 40, [](int, int) { return 7.0f; });
    const Case cases[] = {
        {"count 5", 5, matching.get(), outputs[1].get(), 8, 4},
        {"negative count", -1, matching.get(), outputs[1].get(), 8, 4},
        {"input 0 of another size", 2, other.get(), outputs[1].get(), 8, 2},
        {"output 1 of another size", 2, matching.get(), wideOutput.get(), 8, 2},
        {"block 0", 2, matching.get(), outputs[1].get(), 0, 4},
        // Buffers of more floats than an int counts: refused before any is made.
        {"window beyond the buffers", 2, matching.get(), outputs[1].get(), 8, 4, std::numeric_limits<int>::max()},
        {"block beyond the buffers", 2, matching.get(), outputs[1].get(), 20000, 4, 20001},
    };
    for (const Case& c : cases) {
        CNLImDenoise nl(4, 2, c.block, c.window);
        Plane* inputs[5] = {c.input0, matching.get(), matching.get(), matching.get(), matching.get()};
        Plane* outs[5] = {outputs[0].get(), c.output1, outputs[0].get(), outputs[0].get(), outputs[0].get()};
        EXPECT_EQ(nl.denoise(matching.get(), c.count, inputs, outs), c.result) << c.what;
        for (const PlanePtr& out : outputs)
            for (float v : samples(*out)) ASSERT_EQ(v, 7.0f) << c.what;
    }
    CNLImDenoise nl;
    Plane* inputs[1] = {small.get()};
    Plane* outs[1] = {small.get()};
    EXPECT_EQ(nl.denoise(small.get(), 1, inputs, outs), 4) << "a plane smaller than the window";
    EXPECT_EQ(nl.denoise(matching.get(), 0, nullptr, nullptr), 0) << "count 0 matches and writes nothing";
}

// Blocks of 4 every 6 pixels on a plane that repeats every 6 pixels: each
// group is the reference and three exact twins on the same 6-pixel grid,
// so columns and rows 4 and 5 of every period, and the plane's last six,
// are never covered.
bool uncovered(int x, int y) { return x % 6 >= 4 || y % 6 >= 4 || x >= 34 || y >= 34; }

TEST(NLImDenoise, PixelsNoGroupCoversComeOutZero) {
    PlanePtr plane = periodicPlane(40, 40, 6, 9);
    CNLImDenoise nl(2, 2, 4, 14);
    nl.stepX = nl.stepY = 6;
    PlanePtr out = std::make_unique<Plane>(40, 40);
    Plane* inputs[1] = {plane.get()};
    Plane* outs[1] = {out.get()};
    ASSERT_EQ(nl.denoise(plane.get(), 1, inputs, outs), 0);
    int covered = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            if (uncovered(x, y)) {
                ASSERT_EQ(out->row(y)[x], 0.0f) << x << "," << y;
            } else {
                // Four exact twins of a block: shrinking leaves it as it was.
                EXPECT_NEAR(out->row(y)[x], plane->row(y)[x], 2e-3) << x << "," << y;
                ++covered;
            }
        }
    EXPECT_GT(covered, 0);
}

}  // namespace
