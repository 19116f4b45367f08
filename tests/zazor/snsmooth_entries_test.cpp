// The multi-frame and smoothing-and-edge entry points on interleaved pixels.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "planes.h"
#include "prim/memory.h"
#include "qvutils/errors.h"
#include "zazor/snfilter.h"

using namespace zazor;

namespace {

// Interleaved RGB frames of w x h pixels, rows of 3 w samples.
template <class T>
std::vector<T> rgbFrame(int w, int h, int seed, int lo, int hi) {
    // Channel c draws from seed + c, so frames of consecutive seeds share patterns one channel
    // apart: channel 0 of seed 2 equals channel 1 of seed 1 when the range is the same.
    std::vector<T> f(static_cast<size_t>(3) * w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) f[(static_cast<size_t>(y) * w + x) * 3 + c] = static_cast<T>(noise(x, y, seed + c, lo, hi));
    return f;
}

// ---- multi-frame entry points ----

TEST(FrameWeights, FallOffWithTheDistanceForTwoPositions) {
    // The comparisons below are exact, so the weight two positions away has to be the float
    // product 0.9f * 0.9f; the literal 0.81f is a different float.
    const float near = 0.9f, far = 0.9f * 0.9f;
    EXPECT_EQ(far, 0.80999994f);
    struct Case {
        int index;
        float weights[7];
    };
    // At index 6 only frames 4 and 5 lie within two positions, and the neighbours 7 and 8 would
    // fall past the array; index 2 reaches down to frame 0 exactly.
    const Case cases[] = {
        {6, {1, 1, 1, 1, far, near, 1}},
        {2, {far, near, 1, near, far, 1, 1}},
        {3, {1, far, near, 1, near, far, 1}},  // frames 0 and 6 keep 1
    };
    for (const Case& k : cases) {
        // Left uninitialised on purpose of the check: the function has to write all seven entries,
        // including the ones that stay 1.
        float w[7];
        snFrameWeights(k.index, w);
        for (int i = 0; i < 7; ++i) EXPECT_EQ(w[i], k.weights[i]) << "index " << k.index << " frame " << i;
    }
}

// Owns the pixels and hands out raw pointers to them. Growing the outer vectors moves the inner
// ones but not their heap storage, so pointers taken earlier stay valid. A copied set would still
// point at the original's frames, so build each set in place.
struct FrameSet {
    int w = 28, h = 22;
    std::vector<std::vector<unsigned char>> frames8;
    std::vector<std::vector<unsigned short>> frames16;
    std::vector<void*> pointers;
    std::vector<unsigned char*> pointers8;

    FrameSet(int count, bool is16, int lo = 60, int hi = 190) {
        for (int i = 0; i < count; ++i) {
            // 16-bit samples are the 8-bit range times 128, so the defaults 60 and 190 become 7680
            // and 24320. pointers is filled for both depths, pointers8 only for 8-bit sets.
            if (is16) {
                frames16.push_back(rgbFrame<unsigned short>(w, h, i + 1, lo * 128, hi * 128));
                pointers.push_back(frames16.back().data());
            } else {
                frames8.push_back(rgbFrame<unsigned char>(w, h, i + 1, lo, hi));
                pointers.push_back(frames8.back().data());
                pointers8.push_back(frames8.back().data());
            }
        }
    }
};

// The frame tests pair these with rectangles at (6, 6) in a 28 x 22 image that leave at least 6
// pixels on every side, which is the largest radius the margin test in snfilter_test.cpp expects.
const float kT[3] = {20, 15, 15};
const float kSigma[3] = {1.2f, 1.2f, 1.2f};

TEST(SmoothFrames, RefusesBadCountsAndIndicesButFlagsZeroAsksForNothing) {
    for (const bool eightBit : {true, false}) {
        SCOPED_TRACE(eightBit ? "8u" : "32f");
        // Nine real frames, so the counts 8 and 9 below have valid pointers behind them and a
        // refusal can only come from the argument check.
        FrameSet set(9, false);
        const auto run = [&](int count, int index, int flags) {
            return eightBit ? snSmoothFrames_8u(set.pointers8.data(), count, index, set.w, set.h, 6, 6, 10, 8, kT,
                                                kSigma, 0, flags)
                            : snSmoothFrames_32f(0, set.pointers.data(), count, index, set.w, set.h, 6, 6, 10, 8, kT,
                                                 kSigma, 0, flags);
        };
        const auto before = set.frames8;
        // The same kind of excessive count is accepted here and refused on the next line: with
        // flags 0 the call succeeds before the count matters.
        EXPECT_EQ(run(9, 0, 0), 1);
        EXPECT_EQ(run(8, 0, 5), 0);
        // Index 3 is one past the last of three frames, and -1 is one before the first.
        EXPECT_EQ(run(3, 3, 5), 0);
        EXPECT_EQ(run(3, -1, 5), 0);
        EXPECT_EQ(set.frames8, before);
        EXPECT_EQ(run(3, 1, 5), 1);
        EXPECT_NE(set.frames8[1], before[1]);
        for (int i : {0, 2}) EXPECT_EQ(set.frames8[i], before[i]) << "only the current frame is written";
    }
}

// Flags 16 without 1 and 4: RGB work in SUSAN mode. The 8-bit entry runs
// RGB passes only with bit 2 and leaves the frame; the float one smooths.
TEST(SmoothFrames, RgbWithoutTheSmoothingBit) {
    // Both sets come from the same seeds and hold equal pixels, so the copy taken from a also
    // serves as the reference for b.
    FrameSet a(3, false), b(3, false);
    const auto before = a.frames8[1];
    EXPECT_EQ(snSmoothFrames_8u(a.pointers8.data(), 3, 1, a.w, a.h, 6, 6, 14, 10, kT, kSigma, 0, 16), 1);
    EXPECT_EQ(a.frames8[1], before);
    EXPECT_EQ(snSmoothFrames_32f(0, b.pointers.data(), 3, 1, b.w, b.h, 6, 6, 14, 10, kT, kSigma, 0, 16), 1);
    EXPECT_NE(b.frames8[1], before);
}

// 16-bit frames come back limited to 32766, whatever the path.
TEST(SmoothFrames, SixteenBitOutputStaysAtOrBelow32766) {
    // Covers the luma/chroma conversion alone (1) and with smoothing (5), the same two with the
    // result left in luma and chroma (3 and 7), and smoothing in RGB without and with 16 (4 and
    // 20).
    for (const int flags : {1, 5, 3, 7, 4, 20}) {
        SCOPED_TRACE(flags);
        FrameSet set(3, true, 200, 256);  // samples up to 32768
        ASSERT_EQ(snSmoothFrames_32f(1, set.pointers.data(), 3, 1, set.w, set.h, 6, 6, 14, 10, kT, kSigma, 1, flags),
                  1);
        unsigned short highest = 0;
        for (const unsigned short v : set.frames16[1]) highest = std::max(highest, v);
        EXPECT_LE(highest, 32766);
        // The lower bound keeps the test meaningful: a frame that came back dark or scaled down
        // would satisfy the upper limit alone.
        EXPECT_GE(highest, 32000);
    }
}

// Flags 3 on 16-bit frames: luma, and chroma plus 16384, everywhere; a
// pixel whose U is negative keeps it outside the rectangle too.
TEST(SmoothFrames, OffsetChromaSurvivesOutsideTheRectangle) {
    FrameSet set(1, true);
    unsigned short* px = set.frames16[0].data();
    // A red pixel outside the rectangle: its U is negative.
    const int x = 1, y = 1;
    // Pixel (1, 1) starts at sample (1 * 28 + 1) * 3 = 87 and lies outside the rectangle, which
    // begins at (6, 6).
    unsigned short* red = px + (static_cast<size_t>(y) * set.w + x) * 3;
    red[0] = 20000;
    red[1] = 1000;
    red[2] = 1000;
    ASSERT_EQ(snSmoothFrames_32f(1, set.pointers.data(), 1, 0, set.w, set.h, 6, 6, 14, 10, kT, kSigma, 0, 3), 1);
    EXPECT_NEAR(red[0], 0.299 * 20000 + 0.587 * 1000 + 0.114 * 1000, 1);
    // The terms sum to 16384 - 2940 - 289 + 436 = 13591. Clipping the negative U of -2793 to zero
    // before adding the offset would give 16384 instead.
    EXPECT_NEAR(red[1], 16384 - 0.147 * 20000 - 0.289 * 1000 + 0.436 * 1000, 1);
    EXPECT_NEAR(red[2], 16384 + 0.615 * 20000 - 0.515 * 1000 - 0.100 * 1000, 1);
}

// Luma/chroma without smoothing: a conversion there and back.
TEST(SmoothFrames, ConversionOnlyComesBackClose) {
    FrameSet set(2, false);
    const auto before = set.frames8[1];
    ASSERT_EQ(snSmoothFrames_8u(set.pointers8.data(), 2, 1, set.w, set.h, 6, 6, 14, 10, kT, kSigma, 0, 1), 1);
    for (size_t i = 0; i < before.size(); ++i) ASSERT_NEAR(set.frames8[1][i], before[i], 2) << i;
}

TEST(SmoothFrames, AFailedAllocationLeavesTheFramesUnchanged) {
    for (const int flags : {5, 4}) {
        int failures = 0;
        // Every round builds fresh frames and passes its number to the allocation hook, until a
        // call completes without throwing. The bound of 100 ends the test if the call throws every
        // time.
        for (;; ++failures) {
            ASSERT_LT(failures, 100);
            FrameSet set(3, false);
            const auto before = set.frames8;
            prim::test_hooks::failImageAllocations(2, failures);
            bool thrown = false;
            try {
                snSmoothFrames_8u(set.pointers8.data(), 3, 1, set.w, set.h, 6, 6, 14, 10, kT, kSigma, 1, flags);
            } catch (const qv::MemoryException&) {
                thrown = true;
            }
            // Cleared before the comparison and before the loop can end, so the setting does not
            // leak into later tests.
            prim::test_hooks::failImageAllocations(0);
            if (!thrown) break;
            EXPECT_EQ(set.frames8, before) << "failure " << failures;
        }
        // At least three rounds must have thrown; otherwise a hook that never took effect would
        // let the test pass without checking anything.
        EXPECT_GE(failures, 3);
    }
}

// ---- smoothing-and-edge entry points ----

constexpr int kW = 64, kH = 56;

TEST(SmoothEdge, NeedsSixteenPixelsOfMargin) {
    struct Case {
        int x, y, w, h;
        int result;
    };
    // The image is 64 x 56. A width of 33 from x = 16 ends at 49 and leaves 15 columns; a height
    // of 25 ends at 41 and leaves 15 rows. The last case leaves exactly 16 on all four sides.
    const Case cases[] = {{15, 16, 20, 20, 0}, {16, 15, 20, 20, 0}, {16, 16, 33, 20, 0},
                          {16, 16, 20, 25, 0}, {16, 16, 32, 24, 1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << k.x << "," << k.y << " " << k.w << "x" << k.h);
        auto image = rgbFrame<unsigned char>(kW, kH, 3, 40, 200);
        const auto before = image;
        float t[2] = {8, 4};
        const float sigma[2] = {1, 1};
        EXPECT_EQ(snSmoothEdge_8uYUV(image.data(), kW, kH, k.x, k.y, k.w, 1.0f, 1.0f, 0.0f, k.h, t, sigma, 0),
                  k.result);
        if (!k.result) {
            EXPECT_EQ(image, before);
            // A refused call must return before the thresholds are scaled down; t is declared
            // inside the loop so that each case starts from 8 and 4.
            EXPECT_EQ(t[0], 8);
        }
    }
}

// The edge stage runs when mix > 0.1, gain > 1.04 or gain < 0.96, compared
// in double: a run without it equals the run at gain 1, mix 0.
TEST(SmoothEdge, EdgeStageByGainAndMixWidened) {
    const auto plane = [] {
        std::vector<unsigned char> p(static_cast<size_t>(kW) * kH);
        // A step from 60 to 150 inside the rectangle gives the edge stage something to act on.
        // With noise of up to 20 either way the values stay within 40 to 170, so the cast to a
        // byte cannot wrap.
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) p[static_cast<size_t>(y) * kW + x] = static_cast<unsigned char>((x > 30 ? 150 : 60) + noise(x, y, 5, -20, 20));
        return p;
    };
    const auto run = [&](float gain, float mix) {
        auto p = plane();
        EXPECT_EQ(snSmoothEdge_8u(p.data(), kW, kH, 16, 16, 32, 10.0f, 1.0f, 1.0f, gain, mix, 24, 0), 1);
        return p;
    };
    const auto without = run(1.0f, 0.0f);
    struct Case {
        float gain, mix;
        bool edges;
    };
    // Widening decides the borderline rows. 1.04f is about 1.03999996, not above 1.04, so no
    // edges; 0.96f is about 0.95999998, below 0.96, and 0.1f is about 0.1000000015, above 0.1, so
    // both run the stage. Comparing against float constants would turn the last two around.
    const Case cases[] = {{1.0f, 0.05f, false}, {1.04f, 0.0f, false}, {1.05f, 0.0f, true},
                          {0.96f, 0.0f, true},  {1.0f, 0.2f, true},   {1.0f, 0.1f, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << "gain " << k.gain << " mix " << k.mix);
        EXPECT_EQ(run(k.gain, k.mix) != without, k.edges);
    }
    // Without the edge stage nothing outside the smoothing rectangle moves.
    const auto original = plane();
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            // The smoothing covers the requested rectangle grown by 8 on each side: columns 16..47
            // become 8..55 and rows 16..39 become 8..47.
            const bool inside = x >= 8 && x < 56 && y >= 8 && y < 48;
            const size_t i = static_cast<size_t>(y) * kW + x;
            if (!inside) {
                ASSERT_EQ(without[i], original[i]) << x << "," << y;
            }
        }
}

// extra 2: three passes with t, 0.75 t, 0.5625 t; the three-channel members
// leave 0.421875 t in the caller's array, the one-plane members keep their
// value argument and run the second pass at 0.75 t.
TEST(SmoothEdge, ThresholdsShrinkByAQuarterEachPass) {
    auto rgb8 = rgbFrame<unsigned char>(kW, kH, 3, 40, 200);
    auto rgb16 = rgbFrame<short>(kW, kH, 3, 4000, 20000);
    const float sigma[3] = {1, 1, 1};
    float t2[2] = {8, 4}, t3[3] = {8, 4, 2};
    ASSERT_EQ(snSmoothEdge_8uYUV(rgb8.data(), kW, kH, 16, 16, 32, 1.0f, 1.0f, 0.0f, 24, t2, sigma, 2), 1);
    // 8 * 0.75 * 0.75 * 0.75 = 3.375. The starting values are chosen so that each product is exact
    // in float, which is what allows the equality checks.
    EXPECT_EQ(t2[0], 3.375f);
    EXPECT_EQ(t2[1], 1.6875f);
    ASSERT_EQ(snSmoothEdge_32fRGB(rgb16.data(), kW, kH, 16, 16, 32, 1.0f, 1.0f, 0.0f, 24, t3, sigma, 2), 1);
    EXPECT_EQ(t3[0], 3.375f);
    EXPECT_EQ(t3[1], 1.6875f);
    EXPECT_EQ(t3[2], 0.84375f);
    float none[2] = {8, 4};
    ASSERT_EQ(snSmoothEdge_32fYUV(rgb16.data(), kW, kH, 16, 16, 32, 1.0f, 1.0f, 0.0f, 24, none, sigma, -1), 1);
    EXPECT_EQ(none[0], 8.0f) << "no pass below extra 0";

    const auto plane = [] {
        std::vector<unsigned char> p(static_cast<size_t>(kW) * kH);
        for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<unsigned char>(noise(static_cast<int>(i), 0, 9, 60, 140));
        return p;
    };
    auto twoPasses = plane(), stepwise = plane();
    // Extra 1 means two passes, so the result must match two single-pass calls, the second with 12
    // * 0.75 = 9. Gain 1.2 and mix 0.5 switch the edge stage on, so the match also requires it to
    // run in both passes.
    ASSERT_EQ(snSmoothEdge_8u(twoPasses.data(), kW, kH, 16, 16, 32, 12.0f, 1.5f, 1.0f, 1.2f, 0.5f, 24, 1), 1);
    ASSERT_EQ(snSmoothEdge_8u(stepwise.data(), kW, kH, 16, 16, 32, 12.0f, 1.5f, 1.0f, 1.2f, 0.5f, 24, 0), 1);
    ASSERT_EQ(snSmoothEdge_8u(stepwise.data(), kW, kH, 16, 16, 32, 9.0f, 1.5f, 1.0f, 1.2f, 0.5f, 24, 0), 1);
    EXPECT_EQ(twoPasses, stepwise);
}

// 16-bit results are rounded and saturated to the signed range.
TEST(SmoothEdge, SixteenBitResultsSaturate) {
    std::vector<short> plane(static_cast<size_t>(kW) * kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) plane[static_cast<size_t>(y) * kW + x] = (x / 4 + y / 4) % 2 ? 32767 : -32768;
    ASSERT_EQ(snSmoothEdge_32f(plane.data(), kW, kH, 16, 16, 32, 1000.0f, 1.0f, 1.0f, 3.0f, 0.5f, 24, 0), 1);
    bool high = false, low = false;
    for (const short v : plane) {
        high = high || v == 32767;
        low = low || v == -32768;
    }
    EXPECT_TRUE(high && low);

    // Extreme colours leave the luma/chroma round trip out of range: the
    // conversion back saturates (a float-to-int overflow would show under
    // the sanitizers).
    auto rgb = rgbFrame<short>(kW, kH, 2, -32768, 32767);
    float t[2] = {500, 500};
    const float sigma[2] = {1, 1};
    // By the weights in the offset chroma test, red 32767 with green and blue at -32768 gives a V
    // near 40304, past the 16-bit range before any smoothing.
    ASSERT_EQ(snSmoothEdge_32fYUV(rgb.data(), kW, kH, 16, 16, 32, 1.0f, 2.0f, 0.5f, 24, t, sigma, 0), 1);
}

}  // namespace
