// The 3-D DCT group filter against a plain reference written from its
// definition (sharing only the stack transform), its branches and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "blockmatch_support.h"
#include "qvenhlib/denoise/dct3dfilter.h"
#include "qvutils/dct.h"

using namespace qv;

namespace {

// Seeds both sums of the weighted mean. A pixel in no block ends as kEpsilon * value / kEpsilon,
// its own value, and the divisor cannot be zero. Where a block does land, its weight of at least
// 1/513 swamps the seed.
constexpr float kEpsilon = 1e-7f;

// Thresholds that grow with frequency, as the denoiser's tables do.
std::vector<float> rampTable() {
    // One 8 x 8 frequency table serves all eight layers of a stack. Entries run from 0.5 at u = v
    // = 0 to 0.5 + 0.125 * 14 = 2.25 at u = v = 7.
    std::vector<float> t(64);
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) t[v * 8 + u] = 0.5f + 0.125f * static_cast<float>(u + v);
    return t;
}

// Group by group from the definition: thresholds, gain and weights, the
// tile accumulated in double.
std::vector<double> reference(const Plane& tile, const CBMMatchGrid& grid, const std::vector<float>& table,
                              float scale, float gainWeight) {
    const int w = tile.width, h = tile.height;
    std::vector<double> num(static_cast<size_t>(w) * h), den(num.size(), kEpsilon);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) num[static_cast<size_t>(y) * w + x] = kEpsilon * tile.row(y)[x];
    // Each group owns eight consecutive entries of matchIndex. An entry is a block's top-left
    // corner packed as row * posWidth + column: with posWidth 13, entry 27 means row 2, column 1.
    // posWidth counts block positions, not pixels, so it must not be swapped for the tile width.
    for (int q = 0; q < grid.refCols * grid.refRows; ++q) {
        float stack[512];
        const int* match = grid.matchIndex + q * 8;
        for (int l = 0; l < 8; ++l)
            for (int m = 0; m < 8; ++m)
                for (int c = 0; c < 8; ++c)
                    stack[l * 64 + m * 8 + c] = tile.row(match[l] / grid.posWidth + m)[match[l] % grid.posWidth + c];
        nDCT8x8x8Serial(stack);
        int kept = 0;
        double total = 0.0, keptSum = 0.0;
        for (int i = 0; i < 512; ++i) {
            // i % 64 reuses the table for every layer, so entry 0 governs eight coefficients (0,
            // 64, ... 448), not the DC alone.
            const float t = table[i % 64] * scale;
            total += stack[i];
            // Both comparisons are strict. A coefficient equal to its threshold survives, and for
            // t <= 0 the interval is empty, so a zero or negative scale removes nothing.
            if (-t < stack[i] && stack[i] < t) {
                stack[i] = 0.0f;
            } else {
                ++kept;
                keptSum += stack[i];
            }
        }
        if (gainWeight > 0.05f) {
            // The gain pays back part of the sum lost to thresholding. With total 12, keptSum 10
            // and weight 0.6 it is about 0.2 * 0.6 + 1 = 1.12 and gets applied; a ratio of 1.05
            // gives 1.03, which stays under the 1.05 start. The 0.001 keeps an empty group from
            // dividing by zero. The loop starts at 1, so the DC is not scaled.
            const double gain = std::min(1.25, (total / (keptSum + 0.001) - 1.0) * gainWeight + 1.0);
            if (gain > 1.05)
                for (int i = 1; i < 512; ++i) stack[i] = static_cast<float>(stack[i] * gain);
        }
        nIDCT8x8x8Serial(stack);
        // Groups with few survivors count for more: none kept gives weight 1, all 512 kept gives
        // 1/513. The added 1 keeps the all-zero group finite.
        const double weight = 1.0 / (kept + 1);
        for (int l = 0; l < 8; ++l)
            for (int m = 0; m < 8; ++m)
                for (int c = 0; c < 8; ++c) {
                    const size_t at = static_cast<size_t>(match[l] / grid.posWidth + m) * w + match[l] % grid.posWidth + c;
                    num[at] += weight * stack[l * 64 + m * 8 + c];
                    den[at] += weight;
                }
    }
    for (size_t i = 0; i < num.size(); ++i) num[i] /= den[i];
    return num;
}

// The waves alone span 0.1 to 0.8, which gives the matcher similar blocks, while the noise makes
// those blocks differ. 29 x 24 leaves 22 x 17 block positions.
PlanePtr testTile() {
    PlanePtr noise = noisePlane(29, 24, -0.08f, 0.08f, 17);
    return makePlane(29, 24, [&](int x, int y) {
        return 0.45f + 0.35f * std::sin(0.3f * x) * std::cos(0.2f * y) + noise->row(y)[x];
    });
}

// Matches as the denoiser's passes make them.
void matchTile(Plane& tile, CBMMatchGrid& grid, int step) {
    // The grid must be shaped before the matcher fills it. ASSERT_EQ needs a void function and on
    // failure leaves only this helper; the calling test carries on.
    shapeGrid(grid, tile.width, tile.height, step);
    CImBMAnn matcher(2, 24, 0.5f);
    ASSERT_EQ(matcher.proc(tile, grid), 1);
}

PlanePtr filtered(const Plane& input, const CBMMatchGrid& grid, const std::vector<float>& table, float scale,
                  float gainWeight) {
    // Works on a copy, so callers can pass the same tile through several settings and still
    // compare with the input. Success is 1 from setup but 0 from filterGroup, and the scale given
    // to filterGroup stays readable in thresholdScale.
    PlanePtr out = copyOf(input);
    CDCT3DFilter filter;
    EXPECT_EQ(filter.setup(grid, table.data(), gainWeight), 1);
    EXPECT_EQ(filter.filterGroup(*out, grid, scale), 0);
    EXPECT_EQ(filter.thresholdScale, scale);
    return out;
}

TEST(GroupFilter, FollowsTheDefinitionOnEveryBranch) {
    PlanePtr tile = testTile();
    CBMMatchGrid grid;
    matchTile(*tile, grid, 3);
    const std::vector<float> ramp = rampTable();
    // With the DC removed the gain meets its limit in every group.
    std::vector<float> withoutDc = ramp;
    // At scale 0.12 this becomes a threshold of 1.2e5, far beyond the entry-0 coefficients of a
    // tile with values below 1. Those carry most of the sum, so total / keptSum grows large.
    withoutDc[0] = 1e6f;
    struct Case {
        const char* name;
        // A reference, so both tables have to outlive the case list.
        const std::vector<float>& table;
        float scale, gainWeight;
    };
    const Case cases[] = {
        {"scale 0: every coefficient survives", ramp, 0.0f, 0.0f},
        {"thresholds between the coefficients", ramp, 0.12f, 0.0f},
        {"thresholds with a gain below its start", ramp, 0.12f, 0.6f},
        {"gain at its limit", withoutDc, 0.12f, 0.6f},
        {"thresholds above every coefficient", ramp, 1e6f, 0.0f},
        {"negative thresholds remove nothing", ramp, -0.12f, 0.0f},
    };
    for (const Case& c : cases) {
        const std::vector<float>& table = c.table;
        PlanePtr out = filtered(*tile, grid, table, c.scale, c.gainWeight);
        // The reference reads the untouched tile and sums in double, so the tolerance of 2e-5 has
        // to absorb only float rounding in the filter.
        const auto want = reference(*tile, grid, table, c.scale, c.gainWeight);
        for (int y = 0; y < tile->height; ++y)
            for (int x = 0; x < tile->width; ++x)
                ASSERT_NEAR(out->row(y)[x], want[static_cast<size_t>(y) * tile->width + x], 2e-5)
                    << c.name << " at " << x << "," << y;
    }
}

TEST(GroupFilter, ScaleZeroReturnsTheTileAndHugeThresholdsZeroTheBlocks) {
    PlanePtr tile = testTile();
    CBMMatchGrid grid;
    matchTile(*tile, grid, 2);
    const std::vector<float> table = rampTable();
    PlanePtr kept = filtered(*tile, grid, table, 0.0f, 0.0f);
    // At scale 0 every coefficient passes the strict test, so each block returns from the forward
    // and inverse transforms with rounding error only, and averaging equal values changes nothing.
    EXPECT_LT(maxAbsDiff(*kept, *tile), 1e-5f);
    PlanePtr zeroed = filtered(*tile, grid, table, 1e6f, 0.0f);
    std::vector<bool> covered(static_cast<size_t>(tile->width) * tile->height, false);
    for (int e = 0; e < gridEntries(grid); ++e)
        for (int m = 0; m < 8; ++m)
            for (int c = 0; c < 8; ++c)
                covered[static_cast<size_t>(grid.matchIndex[e] / grid.posWidth + m) * tile->width +
                        grid.matchIndex[e] % grid.posWidth + c] = true;
    for (int y = 0; y < tile->height; ++y)
        for (int x = 0; x < tile->width; ++x)
            if (covered[static_cast<size_t>(y) * tile->width + x]) {
                // By the reference's formula a group with nothing kept has weight 1 and adds 0. A
                // pixel of 0.8 under one block becomes 0.8e-7 / (1 + 1e-7), about 8e-8: tiny, but
                // not exactly 0.
                ASSERT_LT(std::fabs(zeroed->row(y)[x]), 1e-6f) << x << "," << y;
            } else {
                ASSERT_FLOAT_EQ(zeroed->row(y)[x], tile->row(y)[x]) << x << "," << y;
            }
}

TEST(GroupFilter, GainRunsOnlyAboveAWeightOfFivePercent) {
    PlanePtr tile = testTile();
    CBMMatchGrid grid;
    matchTile(*tile, grid, 3);
    // A DC threshold above every DC removes most of each group's sum, so
    // that any gain weight, 0.05 included, would reach the gain's limit.
    std::vector<float> table = rampTable();
    table[0] = 1e6f;
    const auto plain = pixels<float>(*filtered(*tile, grid, table, 0.12f, 0.0f));
    // Exact equality: at 0.05 the gain step must be skipped altogether, not merely come out small.
    // At 0.06 it needs total / keptSum above 1 + 0.05 / 0.06, about 1.83, to start, which the
    // missing DC provides.
    EXPECT_EQ(pixels<float>(*filtered(*tile, grid, table, 0.12f, 0.05f)), plain);
    EXPECT_NE(pixels<float>(*filtered(*tile, grid, table, 0.12f, 0.06f)), plain);
}

TEST(GroupFilter, ACoefficientExactlyAtItsThresholdSurvives) {
    // A constant tile: every group holds one coefficient worth keeping, its
    // DC. With the DC's threshold exactly at that DC the group survives as
    // the constant; a hair above, it becomes zeros.
    PlanePtr tile = makePlane(20, 18, [](int, int) { return 0.5f; });
    CBMMatchGrid grid;
    matchTile(*tile, grid, 4);
    float stack[512];
    std::fill_n(stack, 512, 0.5f);
    // The threshold comes from the same transform the filter applies to a constant stack, so the
    // two floats agree bit for bit whatever the transform's scaling. Filtering at scale 1 keeps
    // the product exact too.
    nDCT8x8x8Serial(stack);
    std::vector<float> table(64, 1.0f);
    table[0] = stack[0];
    PlanePtr at = filtered(*tile, grid, table, 1.0f, 0.0f);
    // The next float up is the smallest step that puts the DC strictly inside the removal
    // interval.
    table[0] = std::nextafter(stack[0], 1e9f);
    PlanePtr above = filtered(*tile, grid, table, 1.0f, 0.0f);
    // Three samples into the first matched block, so the pixel is certain to be covered wherever
    // the matcher placed it.
    const int x = grid.matchIndex[0] % grid.posWidth + 3, y = grid.matchIndex[0] / grid.posWidth + 3;
    EXPECT_NEAR(at->row(y)[x], 0.5f, 1e-5f);
    EXPECT_NEAR(above->row(y)[x], 0.0f, 1e-6f);
}

TEST(GroupFilter, PixelsOfNoMatchedBlockKeepTheirValue) {
    // One group of blocks within the top-left 10 x 10 samples of a 20 x 16
    // tile; everything else is covered by nothing.
    PlanePtr tile = noisePlane(20, 16, 0.0f, 1.0f, 4);
    CBMMatchGrid grid;
    // A step as wide as the tile should leave one reference block; the assertion below confirms it
    // before eight entries are written by hand.
    shapeGrid(grid, 20, 16, 20);
    ASSERT_EQ(grid.refCols * grid.refRows, 1);
    // With 13 positions per row these are rows 0 to 2 and columns 0 to 2; 15, for instance, is row
    // 1, column 2. Together the blocks cover 99 of the 100 corner samples, all but (9, 9), since
    // position 28 is not listed.
    const int positions[8] = {0, 1, 2, 13, 14, 15, 26, 27};
    std::copy(positions, positions + 8, grid.matchIndex);
    PlanePtr out = filtered(*tile, grid, rampTable(), 0.2f, 0.0f);
    int changed = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 20; ++x)
            if (x >= 10 || y >= 10) {
                ASSERT_FLOAT_EQ(out->row(y)[x], tile->row(y)[x]) << x << "," << y;
            } else {
                changed += out->row(y)[x] != tile->row(y)[x];
            }
    EXPECT_GT(changed, 50);
}

TEST(GroupFilter, RefusalsLeaveTheTileAlone) {
    PlanePtr tile = testTile();
    CBMMatchGrid grid;
    matchTile(*tile, grid, 3);
    const std::vector<float> table = rampTable();

    CDCT3DFilter fresh;
    EXPECT_EQ(fresh.filterGroup(*tile, grid, 0.1f), 4) << "no set-up";

    for (const auto& [blockSize, k] : {std::pair{7, 8}, std::pair{8, 7}, std::pair{9, 9}}) {
        // Only one property departs from the accepted 8 and 8 in the first two pairs, and both do
        // in the third. blockSize is overwritten after shaping, so the grid's other fields stay as
        // shaped.
        CBMMatchGrid odd;
        shapeGrid(odd, tile->width, tile->height, 3, k);
        odd.blockSize = blockSize;
        CDCT3DFilter filter;
        EXPECT_EQ(filter.setup(odd, table.data(), 0.0f), 0) << blockSize << " " << k;
        EXPECT_EQ(filter.coefTable, nullptr);
        EXPECT_EQ(filter.stack, nullptr);
        // Uses the valid grid, so the refusal can come only from the missing set-up.
        EXPECT_EQ(filter.filterGroup(*tile, grid, 0.1f), 4) << "after a refused set-up";
    }

    CDCT3DFilter filter;
    ASSERT_EQ(filter.setup(grid, table.data(), 0.0f), 1);
    // 0.3 differs from the 0.1 passed below, so a refused call that stored its scale before
    // checking would show.
    filter.setThresholdScale(0.3f);
    const auto before = pixels<float>(*tile);
    struct Refusal {
        const char* name;
        int width, height;
        void (*spoil)(CBMMatchGrid&);
    };
    // Each entry spoils one property. posWidth * posHeight is the first index past the end, and
    // entry 9 belongs to the second group, so the checks must cover later groups before the first
    // one is written. Two extra positions per row would let a block start at column 23 and reach
    // past 29 pixels.
    const Refusal refusals[] = {
        {"a narrower tile", 28, 24, [](CBMMatchGrid&) {}},
        {"a taller tile", 29, 25, [](CBMMatchGrid&) {}},
        {"a position beyond the positions", 29, 24, [](CBMMatchGrid& g) { g.matchIndex[5] = g.posWidth * g.posHeight; }},
        {"a negative position", 29, 24, [](CBMMatchGrid& g) { g.matchIndex[9] = -1; }},
        {"a block past the right edge", 29, 24, [](CBMMatchGrid& g) { g.posWidth += 2; }},
        {"seven blocks a group", 29, 24, [](CBMMatchGrid& g) { g.k = 7; }},
    };
    for (const Refusal& r : refusals) {
        CBMMatchGrid spoiled;
        matchTile(*tile, spoiled, 3);
        r.spoil(spoiled);
        // The modulo wraps the extra row of the taller tile back to row 0, so no read leaves the
        // source.
        PlanePtr other = makePlane(r.width, r.height, [&](int x, int y) { return tile->row(y % 24)[x % 29]; });
        const auto otherBefore = pixels<float>(*other);
        EXPECT_EQ(filter.filterGroup(*other, spoiled, 0.1f), 4) << r.name;
        EXPECT_EQ(pixels<float>(*other), otherBefore) << r.name;
        EXPECT_EQ(filter.thresholdScale, 0.3f) << r.name;
    }
    EXPECT_EQ(pixels<float>(*tile), before);

    filter.release();
    EXPECT_EQ(filter.filterGroup(*tile, grid, 0.1f), 4) << "after release";
}

}  // namespace
