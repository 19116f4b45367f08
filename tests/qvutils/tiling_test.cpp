// The shared pieces of the band tilers: grid, walk, ramps, band buffers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "band_callbacks.h"
#include "qvutils/errors.h"
#include "qvutils/tiling.h"

using namespace qv;

// An allocation too large to be had must come back empty under the
// address sanitizer too, as it does from the general allocator.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
    // The sanitizer runtime finds this function by name at start-up, hence the C linkage and
    // default visibility. Without the option an oversized request would end the process before the
    // allocation error below could be caught.
    return "allocator_may_return_null=1";
}

namespace {

TEST(Tiling, RoundUps) {
    // Columns: the input, the next multiple of 16, the next even number. Values that already fit
    // stay put, as 1680 = 105 * 16 does.
    const int cases[][3] = {{0, 0, 0}, {1, 16, 2}, {15, 16, 16}, {16, 16, 16}, {17, 32, 18}, {1680, 1680, 1680}};
    for (const auto& c : cases) {
        EXPECT_EQ(roundUp16(c[0]), c[1]) << c[0];
        EXPECT_EQ(roundUpEven(c[0]), c[2]) << c[0];
    }
}

TEST(Tiling, BlockSplitFollowsItsThreeRules) {
    struct Case { int length, nominal; float overlap; int count, block, step; };
    // Two tiles: for 2000 the block 1680 is 2000 / 1.2 = 1666.7 rounded up to 16, and the step
    // 1008 is 0.6 of it. More tiles: for 3000 the step is (3000 - 1280) / 3 = 573.3, cut to 573,
    // plus 1 = 574.
    const Case cases[] = {
        {1, 1280, 0.4f, 1, 16, 16},         // one tile, rounded up to 16
        {1919, 1280, 0.4f, 1, 1920, 1920},  // just below 1.5 nominal
        {1920, 1280, 0.4f, 2, 1600, 960},   // exactly 1.5 nominal: two tiles
        {2000, 1280, 0.4f, 2, 1680, 1008},
        {1000, 640, 0.4f, 2, 848, 512},
        {3000, 1280, 0.4f, 4, 1280, 574},   // n tiles
        {5000, 1280, 0.4f, 6, 1280, 745},
        {6000, 1280, 0.4f, 7, 1280, 787},
        {5184, 1280, 0.0f, 4, 1280, 1280},  // step s + 1 would reach the block: block x (1 - overlap)
    };
    for (const Case& c : cases) {
        int block = -1, step = -1;
        EXPECT_EQ(computeBlockSplit(c.length, c.nominal, c.overlap, &block, &step), c.count) << c.length;
        EXPECT_EQ(block, c.block) << c.length;
        EXPECT_EQ(step, c.step) << c.length;
    }
}

// The tile origins of a walk along one side.
std::vector<int> walk(int length, int block, int step) {
    // Height, block height and vertical step are 1, so there is a single band and the walk ends at
    // the right edge.
    const TileGrid grid{length, 1, block, 1, step, 1};
    int x = 0, y = 0, written = 0, prev = 0;
    // The first tile is entered by hand, because advanceTile moves on before it reports a
    // position.
    std::vector<int> origins = {0};
    while (advanceTile(grid, x, y, written, prev)) origins.push_back(x);
    return origins;
}

TEST(Tiling, WalkAlignsTheLastTileToTheEdge) {
    // The second tile would start at 1008 and end at 2688, so it is pulled back to 2000 - 1680 =
    // 320. In the last case the block is longer than the side and the origin stays at 0, not -9.
    EXPECT_EQ(walk(2000, 1680, 1008), (std::vector<int>{0, 320}));
    EXPECT_EQ(walk(3000, 1280, 574), (std::vector<int>{0, 574, 1148, 1720}));
    EXPECT_EQ(walk(7, 16, 16), (std::vector<int>{0}));

    // Moving down starts a band: x back to 0, the band just left remembered.
    const TileGrid grid{100, 50, 64, 32, 36, 18};
    // This is the last tile of its band, since 36 + 64 reaches the width 100. The 32 expected in
    // prev is the block height of the band just left.
    int x = 36, y = 0, written = 100, prev = 0;
    ASSERT_TRUE(advanceTile(grid, x, y, written, prev));
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 18);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(prev, 32);
    // In the second band 18 + 32 = 50 is already the full height, so there is nowhere left to go.
    x = 36;
    EXPECT_FALSE(advanceTile(grid, x, y, written, prev));
}

TEST(Tiling, EveryGridCoversItsSideAndEnds) {
    // Negative, zero and NaN settings are included on purpose: the split has to give a usable grid
    // for them too.
    const int nominals[] = {-5, 0, 16, 30, 100, 640, 1280};
    const float overlaps[] = {-1.0f, 0.0f, 0.1f, 0.4f, 0.9f, 0.99f, 2.0f, std::nanf("")};
    for (int length = 1; length < 4000; length += 37)
        for (int nominal : nominals)
            for (float overlap : overlaps) {
                int block = 0, step = 0;
                computeBlockSplit(length, nominal, overlap, &block, &step);
                // Checked before walking, because a step of 0 would keep the walk on the same tile
                // for ever.
                ASSERT_GT(step, 0);
                const std::vector<int> origins = walk(length, block, step);
                ASSERT_LT(origins.size(), 5000u);
                int covered = 0;
                for (int x : origins) {
                    // Each origin may lie at most at the end of what earlier tiles covered;
                    // overlap is fine, a gap is not.
                    ASSERT_LE(x, covered) << "a gap before " << x;
                    ASSERT_GE(x, 0);
                    covered = std::max(covered, x + block);
                }
                ASSERT_GE(covered, length) << length << " " << nominal << " " << overlap;
            }
}

TEST(Tiling, BlendRamps) {
    // Lengths 1 to 3 give (i + 1) / (n + 1), so no weight is 0 or 1; an empty ramp becomes the
    // single weight 1.
    EXPECT_EQ(blendRamp(0, -0.05f), std::vector<float>{1.0f});
    EXPECT_EQ(blendRamp(1, -0.05f), std::vector<float>{0.5f});
    // The vectors are compared exactly, so these five-digit constants are the expected weights,
    // not 1/3 and 2/3.
    EXPECT_EQ(blendRamp(2, -0.05f), (std::vector<float>{0.33333f, 0.66667f}));
    EXPECT_EQ(blendRamp(3, 0.0f), (std::vector<float>{0.25f, 0.5f, 0.75f}));
    // From zero upwards the second argument gives a straight line, whatever its size; the negative
    // one used below bends it.
    EXPECT_EQ(blendRamp(5, 0.0f), (std::vector<float>{0.0f, 0.25f, 0.5f, 0.75f, 1.0f}));
    EXPECT_EQ(blendRamp(5, 0.3f), (std::vector<float>{0.0f, 0.25f, 0.5f, 0.75f, 1.0f}));
    for (int n : {4, 7, 64, 513}) {
        const std::vector<float> w = blendRamp(n, -0.05f);
        ASSERT_EQ(w.size(), static_cast<std::size_t>(n));
        EXPECT_EQ(w.front(), 0.0f);
        EXPECT_EQ(w.back(), 1.0f);
        for (int i = 1; i < n; ++i) ASSERT_GE(w[i], w[i - 1]) << n;
        // S-shaped: slower than the straight line at the start, the middle
        // near one half.
        if (n >= 7) {
            // Half of the straight line's first step: for n = 7 the weight must stay under 0.083,
            // where the line has 0.167.
            EXPECT_LT(w[1], 0.5f / (n - 1)) << n;
        }
        if (n >= 64) {
            // For even n the index n / 2 lies just past the middle, 32 of 63 for n = 64, hence the
            // tolerance.
            EXPECT_NEAR(w[n / 2], 0.5f, 0.05f) << n;
        }
    }
}

TEST(Tiling, BandBuffersComeFromTheCallbacksOrTheFallback) {
    BandCallbacks c;
    CallbackBuffer* b = createCallbackBuffer(100, BandCallbacks::alloc, BandCallbacks::release, &c);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->fromCallback);
    // One byte more than asked for is allocated, to hold the guard byte 'm' right behind the 100
    // usable ones.
    EXPECT_EQ(c.lastSize, 101u);
    EXPECT_EQ(b->data[100], 'm');
    releaseCallbackBuffer(b);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(c.frees, 1);

    // A refused allocation falls back to the general allocator, and fromCallback records which
    // side has to free the block.
    c.refuse = true;
    b = createCallbackBuffer(100, BandCallbacks::alloc, BandCallbacks::release, &c);
    EXPECT_FALSE(b->fromCallback);
    releaseCallbackBuffer(b);
    EXPECT_EQ(c.frees, 1) << "a fallback block never reaches freeProc";

    c.refuse = false;
    b = createCallbackBuffer(100, BandCallbacks::alloc, nullptr, &c);
    EXPECT_FALSE(b->fromCallback) << "both callbacks or none";
    // Still the 1 from the first buffer: without a release callback the allocation callback is not
    // asked.
    EXPECT_EQ(c.allocations, 1);
    releaseCallbackBuffer(b);

    int code = 0;
    try {
        // 2^61 bytes cannot be had, and the failure arrives as a thrown int, not as a null
        // pointer.
        createCallbackBuffer(std::int64_t{1} << 61, nullptr, nullptr, nullptr);
    } catch (int e) {
        code = e;
    }
    EXPECT_EQ(code, kErrStripAlloc);
}

TEST(Tiling, AChangedGuardByteIsReportedAtRelease) {
    BandCallbacks c;
    CallbackBuffer* b = createCallbackBuffer(40, BandCallbacks::alloc, BandCallbacks::release, &c);
    // Index 40 is the guard byte of a 40-byte buffer, so this imitates a write one past the end.
    b->data[40] = 0;
    int code = 0;
    try {
        releaseCallbackBuffer(b);
    } catch (int e) {
        code = e;
    }
    EXPECT_EQ(code, kErrStripGuard);
    ASSERT_NE(b, nullptr) << "the buffer stays with its owner";
    // Discarding frees the block without the guard check, which is how an owner gets rid of a
    // damaged buffer after the throw.
    discardCallbackBuffer(b);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(c.frees, 1);
}

TEST(Tiling, BandRowsAreCountedInSixtyFourBits) {
    // 180000 bytes of samples already divide by 8 and still gain 8, while 15 bytes become 16.
    EXPECT_EQ(bandRowBytes(3 * 30000, 2), 180008);
    EXPECT_EQ(bandRowBytes(3 * 5, 1), 16);
    // The samples alone take 2400000000 bytes, more than the 2147483647 a signed 32-bit count can
    // hold.
    EXPECT_EQ(bandRowBytes(3 * 400000000LL, 2), 2400000008LL);
    EXPECT_EQ(paddedBandRowBytes(30001, 2), 60016);
    EXPECT_EQ(paddedBandRowBytes(3 * 400000001LL, 2), 2400000016LL);
}

TEST(Tiling, BandBlendsOnHostSamples) {
    // Column cross-fade: old * (1 - w) + tile * w over the ramp's columns.
    float tile[4] = {100, 100, 100, 7};
    // The band is interleaved with 3 samples a pixel, so the old values are 0 and 50, at indices 0
    // and 3; the nines belong to other channels and must not be read. The second column gives 50 *
    // 0.5 + 100 * 0.5 = 75.
    const std::uint8_t band[8] = {0, 9, 9, 50, 9, 9, 0, 0};
    crossFadeRow(tile, band, 3, std::vector<float>{0.0f, 0.5f});
    EXPECT_EQ(tile[0], 0.0f);
    EXPECT_EQ(tile[1], 75.0f);
    EXPECT_EQ(tile[2], 100.0f) << "beyond the ramp";

    // Writing rounds halves to even and saturates.
    const float values[4] = {2.5f, 3.5f, -4.0f, 70000.0f};
    std::uint16_t out[12] = {};
    writeRowToBand(values, out, 3, 4);
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[3], 4);
    EXPECT_EQ(out[6], 0);
    EXPECT_EQ(out[9], 65535);
    EXPECT_EQ(out[1], 0) << "other samples untouched";

    // The flush truncates in the cross-faded rows and copies the others.
    const std::int16_t from[3][2] = {{-10, 100}, {-21, 7}, {5, 6}};
    std::int16_t to[3][2] = {{0, 0}, {0, 100}, {1, 1}};
    // The strides are in bytes: two 16-bit samples make 4. Row 1 has weight 0.25, so its second
    // sample is 100 * 0.75 + 7 * 0.25 = 76.75, cut to 76. Row 2 lies past the ramp and is copied.
    flushBand(&from[0][0], 4, &to[0][0], 4, 2, 3, 2, std::vector<float>{0.5f, 0.25f});
    EXPECT_EQ(to[0][0], -5);
    EXPECT_EQ(to[0][1], 50);
    EXPECT_EQ(to[1][0], -5) << "-5.25 truncates toward zero";
    EXPECT_EQ(to[1][1], 76);
    EXPECT_EQ(to[2][0], 5);
    EXPECT_EQ(to[2][1], 6);
}

}  // namespace
