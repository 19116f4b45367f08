// Field order detection and the per-channel noise estimate of a frame set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "prim/colour.h"
#include "../support/frame_sequences.h"
#include "zazor/srdizoom.h"

using namespace zazor;

namespace {

// Frames of RGBx pixels with a padded stride.
struct FrameSet {
    // The stride is in bytes and 16 longer than a row, so code that takes 4 w for the row step
    // reads the wrong pixels.
    int w, h, stride;
    std::vector<std::vector<unsigned char>> frames;
    // These point into the buffers of frames. Moving a FrameSet keeps them valid, but a copy's
    // pointers would still lead to the source's buffers.
    std::vector<unsigned char*> pointers;

    FrameSet(int w_, int h_, int n) : w(w_), h(h_), stride(4 * w_ + 16), frames(n) {
        for (auto& f : frames) f.assign(static_cast<std::size_t>(stride) * h, 0);
        for (auto& f : frames) pointers.push_back(f.data());
    }
    unsigned char* px(int i, int x, int y) { return frames[i].data() + static_cast<std::size_t>(y) * stride + 4 * x; }
    void set(int i, int x, int y, int r, int g, int b) {
        unsigned char* p = px(i, x, y);
        p[0] = static_cast<unsigned char>(r), p[1] = static_cast<unsigned char>(g), p[2] = static_cast<unsigned char>(b);
        p[3] = 255;
    }
};

enum class Motion { TopFirst, BottomFirst, Still };

// Eight interlaced frames of a pan across the photograph, 2 pixels right
// and 1 down a field: each field shows the scene at its own time.
FrameSet interlacedPan(const frames::Frame& photo, Motion motion) {
    const int w = 600, h = 420;
    // Sixteen scenes give one for each field time of the eight frames.
    const std::vector<frames::Frame> scene = frames::panFrames(photo, 16, w, h, 0, 0, -2, -1);
    FrameSet set(w, h, 8);
    for (int i = 0; i < 8; ++i)
        for (int y = 0; y < h; ++y) {
            // The first field is the even rows unless the motion is BottomFirst, when it is the
            // odd rows.
            const bool firstField = (y % 2 == 0) == (motion != Motion::BottomFirst);
            // Frame 3 takes its first field from scene 6 and its second from scene 7; the last
            // frame ends at scene 15. Still uses scene 0 throughout, so all eight frames are
            // equal.
            const int t = motion == Motion::Still ? 0 : 2 * i + (firstField ? 0 : 1);
            for (int x = 0; x < w; ++x) {
                const std::uint8_t* s = scene[t].pixel(x, y);
                set.set(i, x, y, s[0], s[1], s[2]);
            }
        }
    return set;
}

TEST(FieldOrder, SmallFramesAreProgressiveWithoutBeingRead) {
    // Null frame pointers would crash the test if a pixel were read. Widths and heights one below
    // 500 x 400 answer 1 (progressive), while three frames of sufficient size are too few and
    // answer -1.
    unsigned char* none[8] = {};
    EXPECT_EQ(detectFieldOrder(none, 8, 4 * 499, 499, 1080, 0.015), 1);
    EXPECT_EQ(detectFieldOrder(none, 8, 4 * 1920, 1920, 399, 0.015), 1);
    EXPECT_EQ(detectFieldOrder(none, 3, 4 * 500, 500, 400, 0.015), -1);
}

TEST(FieldOrder, IdenticalFramesAreProgressive) {
    FrameSet set(500, 400, 4);
    // C++ leaves open the order in which the three arguments below draw from rng. That is harmless
    // here, since the other frames are copies of frame 0.
    std::mt19937 rng(3);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 500; ++x) set.set(0, x, y, rng() & 255, rng() & 255, rng() & 255);
    for (int i = 1; i < 4; ++i) set.frames[i] = set.frames[0];
    // Assigning a vector may replace its buffer, so the pointers are taken again.
    for (int i = 1; i < 4; ++i) set.pointers[i] = set.frames[i].data();
    EXPECT_EQ(detectFieldOrder(set.pointers.data(), 4, set.stride, 500, 400, 0.015), 1);
}

TEST(FieldOrder, PannedPhotographShowsItsFieldOrder) {
    const frames::Frame photo = frames::loadSamplePhoto("motorcycle_left");
    if (photo.empty()) GTEST_SKIP() << frames::missingPhotoMessage("motorcycle_left");
    const struct {
        Motion motion;
        int mode;
    } cases[] = {{Motion::TopFirst, 3}, {Motion::BottomFirst, 2}, {Motion::Still, 1}};
    for (const auto& c : cases) {
        FrameSet set = interlacedPan(photo, c.motion);
        const auto before = set.frames;
        EXPECT_EQ(detectFieldOrder(set.pointers.data(), 8, set.stride, set.w, set.h, 0.015), c.mode);
        EXPECT_EQ(set.frames, before) << "frames are only read";
    }
}

TEST(FieldOrder, AFailedAllocationIsMinusOne) {
    FrameSet set(500, 400, 4);
    // One failure after three successes: the fourth allocation fails.
    prim::test_hooks::failVectorAllocations(1, 3);
    EXPECT_EQ(detectFieldOrder(set.pointers.data(), 4, set.stride, 500, 400, 0.015), -1);
    const std::vector<unsigned char> grey(500 * 400, 9);
    // No real measurement is expected to be -1, so a value still at -1 shows that nothing was
    // written.
    double out[6] = {-1, -1, -1, -1, -1, -1};
    prim::test_hooks::failVectorAllocations(1, 2);
    EXPECT_EQ(measureFieldPair_8u(grey.data(), grey.data(), 500, 500, 400, out), 0);
    EXPECT_EQ(out[0], -1) << "nothing measured";
    // Clears the hook. The same call now succeeds, which shows that the 0 above came from the
    // allocation, and two equal flat pictures measure 0 six times.
    prim::test_hooks::failVectorAllocations(0);
    EXPECT_EQ(measureFieldPair_8u(grey.data(), grey.data(), 500, 500, 400, out), 1);
    for (double m : out) EXPECT_EQ(m, 0);
}

// Luma of a grey level as the conversion gives it.
int lumaOf(int grey) {
    const unsigned char px[4] = {static_cast<unsigned char>(grey), static_cast<unsigned char>(grey),
                                 static_cast<unsigned char>(grey), 0};
    unsigned char ycc[4];
    // Converts a single pixel with the library's own routine, so the expected luma carries the
    // same rounding as the code under test.
    prim::rgbToYCbCr4(px, 4, ycc, 4, {1, 1});
    return ycc[0];
}

TEST(NoiseEstimate, MedianOfTwoColumnDifferences) {
    struct Case {
        // frame is the one the estimate is taken from, count / 2 rounded down: 4 of 8 and 2 of 5.
        // The others are flat, so reading a wrong one would give 254.
        int w, h, count, frame;
    } cases[] = {{64, 48, 8, 4}, {64, 48, 5, 2}, {20, 12, 8, 4}};  // the last with sides of 32 or less
    for (const Case& c : cases) {
        FrameSet set(c.w, c.h, c.count);
        for (int i = 0; i < c.count; ++i)
            for (int y = 0; y < c.h; ++y)
                for (int x = 0; x < c.w; ++x) {
                    // Columns run 60, 60, 180, 180, so samples two apart always differ by 120 and
                    // the median is exact. In luma that is about 120 x 219 / 255 = 103. Adjacent
                    // columns would often differ by 0.
                    const int v = i == c.frame ? ((x / 2) % 2 ? 180 : 60) : 100;  // columns a, a, b, b
                    set.set(i, x, y, v, v, v);
                }
        NoiseEstimate e{3, 3, 3};
        ASSERT_EQ(noiseEstYCbCr(set.pointers.data(), c.count, set.stride, c.w, c.h, e), 1);
        EXPECT_EQ(e.noiseY, std::abs(lumaOf(180) - lumaOf(60))) << c.w << " frame " << c.frame;
        EXPECT_EQ(e.noiseCb, 254) << "greys have no chroma difference";
        EXPECT_EQ(e.noiseCr, 254);
    }
}

TEST(NoiseEstimate, FlatAndClippedDifferencesGive254) {
    FrameSet set(64, 48, 8);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) set.set(4, x, y, 77, 77, 77);
    NoiseEstimate e{3, 3, 3};
    ASSERT_EQ(noiseEstYCbCr(set.pointers.data(), 8, set.stride, 64, 48, e), 1);
    // 254 is the answer when no difference is found, not a sign of strong noise; a frame without
    // noise does not report 0.
    EXPECT_EQ(e.noiseY, 254);
    EXPECT_EQ(e.noiseCb, 254);
    EXPECT_EQ(e.noiseCr, 254);
}

TEST(NoiseEstimate, GaussianNoiseIsFoundAtItsLevel) {
    // Noise of deviation s: |a - b| of two samples has the median 0.954 s.
    FrameSet set(200, 120, 8);
    std::mt19937 rng(5);
    std::normal_distribution<double> n(0, 8);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 200; ++x) {
            // 0 and 255 lie about 16 deviations from 128, so the clamp does not distort the
            // distribution.
            const int v = std::clamp(static_cast<int>(std::lround(128 + n(rng))), 0, 255);
            set.set(4, x, y, v, v, v);
        }
    NoiseEstimate e{3, 3, 3};
    ASSERT_EQ(noiseEstYCbCr(set.pointers.data(), 8, set.stride, 200, 120, e), 1);
    // The expected value is about 6.56, so the tolerance accepts the whole numbers 6 and 7.
    EXPECT_NEAR(e.noiseY, 0.954 * 8 * 0.859, 1.01);  // luma gain 219 / 255
}

TEST(NoiseEstimate, AFailedBufferLeavesTheEstimate) {
    FrameSet set(64, 48, 8);
    // Fails the first, second and third allocation in turn; each must return 0 and leave the
    // caller's starting values of 3 in place.
    for (int after : {0, 1, 2}) {
        prim::test_hooks::failVectorAllocations(1, after);
        NoiseEstimate e{3, 3, 3};
        EXPECT_EQ(noiseEstYCbCr(set.pointers.data(), 8, set.stride, 64, 48, e), 0);
        EXPECT_EQ(e.noiseY, 3.0f);
        EXPECT_EQ(e.noiseCr, 3.0f);
    }
    // The hook is global state, so it is cleared before other tests run.
    prim::test_hooks::failVectorAllocations(0);
}

}  // namespace
