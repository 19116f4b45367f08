// The multi-frame temporal filter: refusals, which candidates it uses, what
// it shows, and the noise it removes from a real photograph.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "video_fixtures.h"
#include "zazor/sharpen.h"
#include "zazor/sr_tempfilt.h"

using namespace zazor;
using video::u8;

namespace {

// With these margins the untouched border on each side is 4r + 8 pixels: 12 for r = 1 and 20 for r
// = 3. The interior checks below rely on those numbers.
constexpr int kMargins[2] = {4, 4};
// Spatial slots first, then temporal slots, the same order as S and T in the refusal table.
constexpr int kSlots[2] = {3, 3};

// 2r + 1 frames of w x h: the pattern moving by (vx, vy) a frame plus
// per-frame noise; frame r is the centre.
struct Window {
    // The shift is (f - r) times the step, so the centre frame is unshifted whatever the radius.
    // The noise seed 7 f + k differs for every frame and plane, yet depends on nothing else, so
    // two Windows built with equal arguments hold equal samples. Several tests compare runs on
    // such twins.
    Window(int r, int w, int h, int vx = 0, int vy = 0, int noiseAmp = 6) : count(2 * r + 1) {
        frames.reset(new ImageBuf3<u8>[count]);
        for (int f = 0; f < count; ++f)
            video::planeSet(frames[f], w, h, [&](int k, int x, int y) {
                return video::pattern(k, x, y, (f - r) * vx, (f - r) * vy) + noise(x, y, 7 * f + k, -noiseAmp, noiseAmp);
            });
    }
    // A copy of frame f.
    void copyOf(int f, ImageBuf3<u8>& out) const { copyImage_8u_P3(frames[f], out); }
    int count;
    std::unique_ptr<ImageBuf3<u8>[]> frames;
};

struct Settings {
    int showWeights = 0;
    float strength = 8.0f, sharpen = 1.0f, base = 0.125f, chroma = 1.0f, balance = 0.62f;
};

// The radius is passed apart from the Window so that a test can hand over one that does not fit
// it. The Window is not const because a run may sharpen its centre frame in place: tests copy the
// centre beforehand and build a fresh Window for a second run.
int run(Window& w, int r, ImageBuf3<u8>& out, const Settings& s = {}, const int* slots = kSlots) {
    return temporalFilter_8u(w.frames.get(), r, out, slots, kMargins, s.showWeights, s.strength, s.sharpen, s.base,
                             s.chroma, s.balance);
}

}  // namespace

TEST(TemporalFilter, UnusableGeometryOrCountsGivePlainCopiesAndZero) {
    // For r = 1 the two borders take 2 x 12 = 24 columns, so width 25 leaves one interior column
    // and is refused, while 26 leaves two and is accepted. The later rows use ample sizes, for
    // example 120 against borders of 2 x 28 for r = 5, so that only the count can be the cause.
    const struct {
        int r, width, S, T, frames, result;
        const char* what;
    } cases[] = {
        {1, 2 * 1 * 4 + 17, 3, 3, 3, 0, "interior one column wide"},
        {1, 2 * 1 * 4 + 18, 3, 3, 3, 1, "interior two columns wide"},
        {1, 48, 6, 7, 3, 0, "thirteen slots"},
        {1, 48, 0, 3, 3, 0, "no spatial slot"},
        {1, 48, 3, 0, 3, 0, "no temporal slot"},
        {5, 120, 3, 3, 11, 0, "eleven frames"},
        {-1, 48, 3, 3, 3, 0, "negative radius"},
    };
    for (const auto& c : cases) {
        // The Window is sized from the frame count, not from c.r, so a negative radius still comes
        // with three real frames. Width serves as height too, which puts both directions at the
        // limit together.
        Window w((c.frames - 1) / 2, c.width, c.width);
        // A negative radius has no centre, and the copy is then expected to be of frame 0.
        const int centre = c.r < 0 ? 0 : c.r;
        ImageBuf3<u8> original, out;
        w.copyOf(centre, original);
        const int slots[2] = {c.S, c.T};
        Settings s;
        // An amount other than 1 makes any sharpening done before the refusal visible in the
        // comparisons below.
        s.sharpen = 1.5f;
        ASSERT_EQ(run(w, c.r, out, s, slots), c.result) << c.what;
        if (c.result == 0) {
            EXPECT_TRUE(video::samePlanes(out, original)) << c.what;
            EXPECT_TRUE(video::samePlanes(w.frames[centre], original)) << c.what << ": nothing sharpened";
        }
    }
}

TEST(TemporalFilter, WeakStrengthCopiesTheCentreUnsharpened) {
    Window w(1, 48, 40);
    ImageBuf3<u8> original, out;
    w.copyOf(1, original);
    Settings s;
    s.strength = 0.5f;
    s.sharpen = 2.0f;
    // A strength this low is a valid request that does no work, so the result is 1 and not the 0
    // of a refusal.
    ASSERT_EQ(run(w, 1, out, s), 1);
    EXPECT_TRUE(video::samePlanes(out, original));
    EXPECT_TRUE(video::samePlanes(w.frames[1], original));
}

// The sign matters: (-4, -4) gets the same sides as (1, 0), while +2 in either direction takes the
// fourth side to 0. Comparing absolute values instead would break the negative rows.
TEST(TemporalFilter, WindowSidesFollowTheSignedDisplacement) {
    const struct {
        int dx, dy, side[4];
    } cases[] = {{0, 0, {7, 5, 5, 3}}, {1, 0, {7, 5, 3, 3}}, {-3, 1, {7, 5, 3, 3}}, {-4, -4, {7, 5, 3, 3}},
                 {2, 0, {7, 5, 3, 0}}, {0, 2, {7, 5, 3, 0}}};
    for (const auto& c : cases)
        for (int j = 1; j <= 4; ++j) EXPECT_EQ(temporalWindowSide(c.dx, c.dy, j), c.side[j - 1]) << c.dx << "," << c.dy;
}

// With one frame only spatial candidates exist; balance 1 drops them
// too, so the interior keeps the sharpened centre.
TEST(TemporalFilter, OneFrameFiltersSpatiallyUnlessBalanceDropsSpatialCandidates) {
    Window w(0, 40, 36, 0, 0, 12);
    ImageBuf3<u8> original, out;
    w.copyOf(0, original);
    Settings s;
    s.sharpen = 1.3f;
    ASSERT_EQ(run(w, 0, out, s), 1);
    EXPECT_FALSE(video::samePlanes(out, original));

    // The first run may have sharpened its centre, so the second needs an untouched twin.
    Window again(0, 40, 36, 0, 0, 12);
    s.balance = 1.0f;
    ASSERT_EQ(run(again, 0, out, s), 1);
    ImageBuf3<u8> sharpened;
    copyImage_8u_P3(original, sharpened);
    SharpenBuffers<u8> buffers;
    // The sharpen setting acts on luma alone; Cb and Cr get the neutral amount 1.0. The comparison
    // covers whole planes, so the border must hold the sharpened centre as well.
    const float amounts[3] = {1.3f, 1.0f, 1.0f};
    sharpen_8u_P3(buffers, sharpened, amounts, 0);
    EXPECT_TRUE(video::samePlanes(out, sharpened));
}

// balance 0: no search, no temporal candidates, so the neighbours'
// content does not matter.
TEST(TemporalFilter, LowBalanceNeverReadsTheNeighbours) {
    Window a(1, 48, 40), b(1, 48, 40);
    // Only the outer frames are replaced. The centre stays equal in both Windows, so any
    // difference in output must come from the neighbours.
    for (int f : {0, 2}) video::planeSet(b.frames[f], 48, 40, [](int, int x, int y) { return (x * 37 + y * 11) % 256; });
    Settings s;
    s.balance = 0.0f;
    ImageBuf3<u8> outA, outB;
    ASSERT_EQ(run(a, 1, outA, s), 1);
    ASSERT_EQ(run(b, 1, outB, s), 1);
    EXPECT_TRUE(video::samePlanes(outA, outB));
    // The same swap at the default balance must change the output; without this half, a filter
    // that ignored neighbours at every balance would pass.
    s.balance = 0.62f;
    Window c(1, 48, 40), d(1, 48, 40);
    for (int f : {0, 2}) video::planeSet(d.frames[f], 48, 40, [](int, int x, int y) { return (x * 37 + y * 11) % 256; });
    ASSERT_EQ(run(c, 1, outA, s), 1);
    ASSERT_EQ(run(d, 1, outB, s), 1);
    EXPECT_FALSE(video::samePlanes(outA, outB)) << "with temporal candidates the neighbours count";
}

// A chroma factor of 8 or less leaves chroma out of the keys: the luma
// result does not depend on the chroma planes.
TEST(TemporalFilter, ChromaEntersTheKeysAboveFactorEight) {
    const auto lumaWith = [](float chroma, int chromaNoise) {
        Window w(1, 48, 40);
        for (int f = 0; f < 3; ++f)
            for (int k = 1; k < 3; ++k)
                for (int y = 0; y < 40; ++y)
                    for (int x = 0; x < 48; ++x)
                        at(w.frames[f], k, x, y) = static_cast<u8>(128 + noise(x, y, 31 * f + k, -chromaNoise, chromaNoise));
        Settings s;
        s.chroma = chroma;
        ImageBuf3<u8> out;
        EXPECT_EQ(run(w, 1, out, s), 1);
        // Only luma is returned, since the output chroma would naturally follow the differing
        // chroma input.
        ImageBuf<u8> y;
        copyPlane_8u_P3C1(out, 0, y);
        return samples(y);
    };
    EXPECT_EQ(lumaWith(0.14f, 0), lumaWith(0.14f, 60)) << "factor trunc(0.14 x 64) = 8";
    EXPECT_NE(lumaWith(1.0f, 0), lumaWith(1.0f, 60));
}

// showWeights: the Y interior becomes the weight map; Cb, Cr and the Y
// frame outside the interior are as without it.
TEST(TemporalFilter, ShowWeightsReplacesOnlyTheLumaInterior) {
    Window a(1, 48, 40), b(1, 48, 40);
    ImageBuf3<u8> plain, shown;
    Settings s;
    ASSERT_EQ(run(a, 1, plain, s), 1);
    s.showWeights = 1;
    ASSERT_EQ(run(b, 1, shown, s), 1);
    // The border is 1 x 4 + 8 = 12, which leaves an interior of 24 x 16 = 384 samples.
    const int x0 = 12, y0 = 12, x1 = 48 - 12, y1 = 40 - 12;
    int differing = 0;
    for (int k = 0; k < 3; ++k)
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 48; ++x) {
                const bool interior = x >= x0 && x < x1 && y >= y0 && y < y1;
                if (k == 0 && interior)
                    differing += at(plain, 0, x, y) != at(shown, 0, x, y);
                else
                    ASSERT_EQ(at(plain, k, x, y), at(shown, k, x, y)) << k << " " << x << "," << y;
            }
    // A weight can happen to equal the filtered sample, so more than half of the interior, over
    // 192 samples, is asked to differ rather than all of it.
    EXPECT_GT(differing, (x1 - x0) * (y1 - y0) / 2);
}

// Seven copies of a photograph's crop with Gaussian noise of sigma 8, still
// and panned one pixel a frame: the filter gains at least 3 dB.
TEST(TemporalFilter, RemovesNoiseFromARealPhotograph) {
    const frames::Frame photo = frames::loadSamplePhoto("astronaut");
    if (photo.empty()) GTEST_SKIP() << frames::missingPhotoMessage("astronaut");
    // The inset is the filter's own border for r = 3, so the 120 x 80 area measured holds filtered
    // samples only.
    const int w = 160, h = 120, inset = 3 * 4 + 8;
    const video::OneThread oneThread;
    for (const int pan : {0, 1}) {
        const std::vector<frames::Frame> clean = frames::panFrames(photo, 7, w, h, 180, 180, pan, 0);
        std::unique_ptr<ImageBuf3<u8>[]> planes(new ImageBuf3<u8>[7]);
        // Each frame gets its own seed. Equal noise in all seven would look like picture content,
        // and averaging could not remove it.
        for (int f = 0; f < 7; ++f) video::toPlanes(video::withNoise(clean[f], 8.0, 1000 + f), planes[f]);
        // Taken before the filter runs, because the run may change the centre frame. Going through
        // the planes and back also gives the noisy picture the same conversion loss as the
        // filtered one.
        const frames::Frame noisy = video::toRgb(planes[3]);
        ImageBuf3<u8> out;
        const int slots[2] = {3, 3};
        ASSERT_EQ(temporalFilter_8u(planes.get(), 3, out, slots, kMargins, 0, 9.0f, 1.0f, 0.125f, 1.0f, 0.62f), 1);
        const frames::Frame filtered = video::toRgb(out);
        const int iw = w - 2 * inset, ih = h - 2 * inset;
        const double before = video::psnr(noisy, inset, inset, clean[3], inset, inset, iw, ih);
        const double after = video::psnr(filtered, inset, inset, clean[3], inset, inset, iw, ih);
        // A gain of 3 dB means that the mean squared error against the clean centre frame is about
        // halved.
        EXPECT_GE(after - before, 3.0) << "pan " << pan << ": " << before << " dB -> " << after << " dB";
    }
}
