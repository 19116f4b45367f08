// Multi-frame 2x super-resolution kernels: refusals, the unmerged paths,
// the diagnostic view.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "video_fixtures.h"
#include "zazor/phase2x.h"
#include "zazor/sr_2xframe.h"

using namespace zazor;
using video::u8;

namespace {

// Half-pixel offsets of the four output phases, with k = 2 * y + x: phase 0 lies on the centre's
// own samples, phase 1 half a pixel to the right, phase 2 half a pixel down, phase 3 both.
constexpr int kPX[4] = {0, 1, 0, 1}, kPY[4] = {0, 0, 1, 1};

// 2b + 1 three-plane frames (the pattern moving by (1, 0) a frame, noise).
struct Window3 {
    Window3(int count, int w, int h) : count(count), frames(new ImageBuf3<u8>[count]) {
        for (int f = 0; f < count; ++f)
            video::planeSet(frames[f], w, h, [&](int k, int x, int y) {
                // The noise seed 7 * f + k differs for each frame and plane (frame 1 uses 7, 8 and
                // 9), so a copy taken from the wrong frame does not compare equal.
                return video::pattern(k, x, y, f, 0) + noise(x, y, 7 * f + k, -5, 5);
            });
    }
    int count;
    // The window owns its frames; the kernels get the bare pointer, so the window must outlive the
    // call.
    std::unique_ptr<ImageBuf3<u8>[]> frames;
};

// The same as single luma planes, 8-bit or 16-bit (16-bit samples x 128).
template <class T>
struct WindowY {
    WindowY(int count, int w, int h) : frames(new ImageBuf<T>[count]) {
        for (int f = 0; f < count; ++f)
            plane<T>(frames[f], w, h, [&](int x, int y) {
                // The factor 128 keeps byte-range samples inside a short: 255 becomes 32640, below
                // the limit of 32767.
                return static_cast<T>((video::pattern(0, x, y, f, 0) + noise(x, y, f, -5, 5)) * (sizeof(T) == 2 ? 128 : 1));
            });
    }
    std::unique_ptr<ImageBuf<T>[]> frames;
};

struct Phases3 {
    Phases3(int w, int h) {
        // Filled beforehand so that an output the kernel fails to write keeps 0xEE and fails the
        // comparison with the expected picture.
        for (auto& p : p) video::planeSet(p, w, h, [](int, int, int) { return 0xEE; });
    }
    ImageBuf3<u8> p[4];
};

// The four-element arrays hold one entry per phase. The default strength 6 is high enough for
// merging; tests lower it to 0.5 or 0.51 to switch a phase off.
struct Params {
    float strength[4] = {6, 6, 6, 6}, base[4] = {0.1f, 0.1f, 0.1f, 0.1f}, chroma[4] = {1, 1, 1, 1};
    float balance[4] = {0.62f, 0.62f, 0.62f, 0.62f};
    int slots[2] = {3, 3};
};

// Passes the four phases in the order of `kPX` and `kPY`, so index k means the same offset in the
// outputs and in the references.
int run5(Window3& w, int b, Phases3& o, const Params& p, int show = 0, float sharpen = 1.2f) {
    return sr_2X_5YFrameYCbCr(w.frames.get(), b, o.p[0], o.p[1], o.p[2], o.p[3], sharpen, p.strength, p.base,
                              p.chroma, p.slots, p.balance, show);
}

}  // namespace

TEST(SuperResolution2x, RefusalsGivePlainCopiesOfTheCentre) {
    // Each row breaks one condition and leaves the others valid: b = 5 still gets its full 11
    // frames, and 6 + 7 slots make the thirteen. A width of 45 leaves one column between margins
    // of 22.
    const struct {
        int frames, b, w, h, S, T;
        const char* what;
    } cases[] = {
        {11, 5, 64, 64, 3, 3, "b = 5"},        {7, 3, 45, 64, 3, 3, "45 wide"}, {7, 3, 64, 45, 3, 3, "45 high"},
        {7, 3, 64, 64, 6, 7, "thirteen slots"}, {7, -1, 64, 64, 3, 3, "negative b"},
    };
    for (const auto& c : cases) {
        Window3 w(c.frames, c.w, c.h);
        Params p;
        p.slots[0] = c.S, p.slots[1] = c.T;
        Phases3 o(c.w, c.h);
        // A negative b names no frame, and the copies are then expected from frame 0.
        const int centre = c.b < 0 ? 0 : c.b;
        ASSERT_EQ(run5(w, c.b, o, p), 0) << c.what;
        // A refusal returns 0 but still fills all four phases with the centre, so a caller has a
        // usable picture without checking the result.
        for (const auto& ph : o.p) EXPECT_TRUE(video::samePlanes(ph, w.frames[centre])) << c.what;
    }
}

TEST(SuperResolution2x, SinglePlaneMembersRefuseWidth53AndOtherCentres) {
    Params p;
    for (const auto& c : {std::array<int, 3>{53, 64, 3}, std::array<int, 3>{64, 64, 2}, std::array<int, 3>{64, 64, 4}}) {
        // Nine frames give centre 4 its full window of 2 * 4 + 1, so that case is refused for its
        // centre and not for want of frames.
        WindowY<u8> w8(9, c[0], c[1]);
        // These buffers start without a size; the refusing call has to allocate them as well as
        // fill them.
        ImageBuf<u8> o8[4];
        EXPECT_EQ(sr_2X_5YFrameYCbCr_ring(w8.frames.get(), c[2], o8[0], o8[1], o8[2], o8[3], 1.2f, p.strength, p.base,
                                          p.slots, p.balance, 0),
                  0);
        for (const auto& ph : o8) EXPECT_EQ(samples(ph), samples(w8.frames[c[2]]));
        WindowY<short> w16(9, c[0], c[1]);
        ImageBuf<short> o16[4];
        EXPECT_EQ(sr_2X_5YFrameYCbCr_16s(w16.frames.get(), c[2], o16[0], o16[1], o16[2], o16[3], 1.2f, p.strength,
                                         p.base, p.slots, p.balance, 0),
                  0);
        for (const auto& ph : o16) EXPECT_EQ(samples(ph), samples(w16.frames[c[2]]));
    }
}

// Every strength below 0.51: nothing is sharpened, phase 0 is the centre,
// phases 1 to 3 its plain interpolations.
TEST(SuperResolution2x, WeakStrengthsGiveCopyAndInterpolations) {
    Window3 w(7, 64, 60);
    // Full copies of the inputs, taken before the call, to show that the kernel leaves its source
    // frames unchanged.
    std::unique_ptr<ImageBuf3<u8>[]> before(new ImageBuf3<u8>[7]);
    for (int f = 0; f < 7; ++f) copyImage_8u_P3(w.frames[f], before[f]);
    Params p;
    for (float& s : p.strength) s = 0.5f;
    Phases3 o(64, 60);
    // The strong sharpening value 2 would show if it were applied. The result is 1, since having
    // nothing to merge is not a refusal.
    ASSERT_EQ(run5(w, 3, o, p, 0, 2.0f), 1);
    for (int f = 0; f < 7; ++f) EXPECT_TRUE(video::samePlanes(w.frames[f], before[f]));
    EXPECT_TRUE(video::samePlanes(o.p[0], w.frames[3]));
    for (int k = 1; k < 4; ++k) {
        Phases3 ref(64, 60);
        interpolatePhase2x_8u_P3(w.frames[3], ref.p[k], kPX[k], kPY[k]);
        EXPECT_TRUE(video::samePlanes(o.p[k], ref.p[k])) << "phase " << k;
    }
}

// One frame: spatial candidates only; merged phases differ from the plain
// interpolation inside the work region only, and showWeights changes the
// chroma planes there and nothing else.
TEST(SuperResolution2x, OneFrameMergesSpatiallyAndShowsMapsInTheChroma) {
    const int w = 64, h = 60, m = 22;
    Params p;
    // Two windows with the same contents, one for each run, so that neither run can affect the
    // other's input.
    Window3 a(1, w, h), b(1, w, h);
    Phases3 plain(w, h), shown(w, h);
    ASSERT_EQ(run5(a, 0, plain, p), 1);
    ASSERT_EQ(run5(b, 0, shown, p, 1), 1);
    for (int k = 0; k < 4; ++k) {
        Phases3 ref(w, h);
        interpolatePhase2x_8u_P3(b.frames[0], ref.p[k], kPX[k], kPY[k]);
        int mergedDiffers = 0;
        for (int c = 0; c < 3; ++c)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // With a margin of 22 the work region is columns 22 to 41 and rows 22 to 37 of
                    // the 64 x 60 picture.
                    const bool inside = x >= m && x < w - m && y >= m && y < h - m;
                    if (!inside) {
                        ASSERT_EQ(at(plain.p[k], c, x, y), at(ref.p[k], c, x, y)) << k << " " << c;
                        ASSERT_EQ(at(shown.p[k], c, x, y), at(ref.p[k], c, x, y));
                    } else if (c == 0) {
                        ASSERT_EQ(at(shown.p[k], 0, x, y), at(plain.p[k], 0, x, y));
                        // Counted and not asserted for each pixel, because merging may well return
                        // the interpolated value at some of them.
                        mergedDiffers += at(plain.p[k], 0, x, y) != at(ref.p[k], 0, x, y);
                    }
                }
        EXPECT_GT(mergedDiffers, 0) << "phase " << k;
        // Luma and everything outside the region were just found equal, so the difference can only
        // lie in the chroma inside it.
        EXPECT_FALSE(video::samePlanes(plain.p[k], shown.p[k]));
    }
}

TEST(SuperResolution2x, SevenFrameKernelRefusesAndKeepsInterpolations) {
    // `count` is the number of candidates: 0 and 9 are refused, 1 is accepted. A height of 37
    // leaves one row between margins of 18.
    const struct {
        int b, w, h, count, result;
        const char* what;
    } cases[] = {
        {3, 45, 60, 4, 0, "45 wide"},  {3, 64, 37, 4, 0, "37 high"}, {3, 64, 60, 0, 0, "no candidate"},
        {3, 64, 60, 9, 0, "nine"},     {2, 64, 60, 4, 0, "b = 2"},   {3, 64, 60, 1, 1, "one candidate"},
    };
    Params p;
    for (const auto& c : cases) {
        Window3 w(7, c.w, c.h);
        Phases3 o(c.w, c.h);
        ASSERT_EQ(sr_2X_7YFrameYCbCr(w.frames.get(), c.b, o.p[0], o.p[1], o.p[2], o.p[3], p.strength, p.base, c.count,
                                     0),
                  c.result)
            << c.what;
        if (c.result == 0) {
            for (const auto& ph : o.p) EXPECT_TRUE(video::samePlanes(ph, w.frames[c.b])) << c.what;
        }
    }
    Window3 w(7, 64, 60);
    Phases3 o(64, 60);
    // The limit itself still counts as weak: at exactly 0.51 no phase is merged, yet the call
    // succeeds and gives the interpolations.
    for (float& s : p.strength) s = 0.51f;
    ASSERT_EQ(sr_2X_7YFrameYCbCr(w.frames.get(), 3, o.p[0], o.p[1], o.p[2], o.p[3], p.strength, p.base, 4, 0), 1);
    for (int k = 0; k < 4; ++k) {
        Phases3 ref(64, 60);
        interpolatePhase2x_8u_P3(w.frames[3], ref.p[k], kPX[k], kPY[k]);
        EXPECT_TRUE(video::samePlanes(o.p[k], ref.p[k])) << "phase " << k;
    }
}

// showWeights with phase 3 not merged: a zero map in every Cr work region.
TEST(SuperResolution2x, SevenFrameWeightViewIsZeroWithoutPhaseThree) {
    Window3 w(7, 64, 60);
    Phases3 o(64, 60);
    Params p;
    // Only phase 3 is switched off; phases 0 to 2 keep strength 6 and are merged, but their Cr
    // planes must show zeros too.
    p.strength[3] = 0.5f;
    ASSERT_EQ(sr_2X_7YFrameYCbCr(w.frames.get(), 3, o.p[0], o.p[1], o.p[2], o.p[3], p.strength, p.base, 4, 1), 1);
    for (const auto& ph : o.p)
        for (int y = 18; y < 60 - 18; ++y)
            for (int x = 22; x < 64 - 22; ++x) ASSERT_EQ(prim::pixelAt(ph.plane[2], ph.step, x, y)[0], 0);
}
