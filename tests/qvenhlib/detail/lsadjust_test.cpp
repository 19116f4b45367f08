// The unsharp mask and the lightness-saturation driver on HLS.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "filterchecks.h"
#include "prim/colourf.h"
#include "qvenhlib/detail/lsadjust.h"
#include "qvenhlib/detail/unsharpen.h"

using namespace qv;

namespace {

// B + amount (p - B), B the 7-tap Gaussian along columns, then rows, with
// coordinates clamped to the plane: a direct reading in double.
std::vector<double> unsharpReference(const Plane& p, double amount, double radius) {
    const int w = p.width, h = p.height;
    double taps[7], sum = 0;
    // The radius is the standard deviation in pixels. At 0.85 the taps run 1, 0.50, 0.063, 0.002
    // outwards from the centre. The assignment is evaluated first, so each tap is stored and then
    // added to the sum.
    for (int j = 0; j < 7; ++j) sum += taps[j] = std::exp(-(j - 3.0) * (j - 3.0) / (2 * radius * radius));
    // Clamping repeats the border pixel, so near an edge it is counted with the weight of several
    // taps.
    auto at = [&](int x, int y) { return static_cast<double>(p.row(std::clamp(y, 0, h - 1))[std::clamp(x, 0, w - 1)]); };
    std::vector<double> out(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double blur = 0;
            for (int i = 0; i < 7; ++i)
                for (int j = 0; j < 7; ++j) blur += taps[i] * taps[j] * at(x + i - 3, y + j - 3);
            // The weights are products of two taps, so together they add up to the square of the
            // tap sum.
            blur /= sum * sum;
            // An amount of 1 gives the pixel back, less than 1 blurs and more sharpens: a blur of
            // 0.5, a pixel of 0.7 and an amount of 1.7 give 0.84.
            out[static_cast<std::size_t>(y) * w + x] = blur + amount * (at(x, y) - blur);
        }
    return out;
}

// Works on a copy because the mask writes in place. A result of 0 is also expected when the
// settings leave nothing to do.
PlanePtr unsharpened(const Plane& in, float amount, float radius) {
    PlanePtr out = copyOf(in);
    Unsharpen mask;
    mask.amount = amount;
    mask.radius = radius;
    EXPECT_EQ(mask.proc(*out), 0);
    return out;
}

TEST(Unsharpen, MaskWithReplicatedBorders) {
    const PlanePtr in = noisePlane(11, 8, 0, 1, 5);
    struct Case {
        float amount, radius;
    };
    // 0.45 is below what the driver passes, but the mask itself takes it.
    for (const Case c : {Case{1.7f, 0.85f}, Case{0.4f, 2.0f}, Case{3.0f, 0.45f}}) {
        SCOPED_TRACE(testing::Message() << c.amount << " " << c.radius);
        const PlanePtr out = unsharpened(*in, c.amount, c.radius);
        const std::vector<double> expected = unsharpReference(*in, c.amount, c.radius);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 11; ++x) ASSERT_NEAR(out->row(y)[x], expected[y * 11 + x], 2e-6) << x << "," << y;
    }
}

TEST(Unsharpen, NeutralAmountOrSmallRadiusLeaveThePlane) {
    const PlanePtr in = noisePlane(11, 8, 0, 1, 6);
    struct Case {
        float amount, radius;
    };
    // The comparison is exact, so the mask has to be skipped: blurring and adding back could
    // already change the last bits. An amount within 0.0009 of 1 counts as neutral, and so does a
    // radius of 0.4, whereas 0.45 above still sharpens.
    for (const Case c : {Case{1.0f, 1.0f}, Case{1.0009f, 1.0f}, Case{2.0f, 0.4f}}) {
        SCOPED_TRACE(testing::Message() << c.amount << " " << c.radius);
        const PlanePtr out = unsharpened(*in, c.amount, c.radius);
        EXPECT_EQ(pixels<float>(*out), pixels<float>(*in));
    }
}

// The mask sees the region as a plane of its own; outside it nothing moves.
TEST(Unsharpen, WorksOnTheRegionOfInterest) {
    const PlanePtr in = noisePlane(20, 15, 0, 1, 8);
    Unsharpen mask;
    mask.amount = 2.0f;
    mask.radius = 1.2f;
    // The taps reach three pixels to each side, so reading beyond the region would change the
    // pixels near its edge.
    expectRegionProcessedAlone(*in, 3, 2, 5, 4, [&](Plane& plane) { mask.proc(plane); });
}

using Image = IMG3<float>;

// Builds a one-row image from hue, lightness and saturation triples in 0..1. They are first stored
// in the channels as they are and then converted to RGB in place.
std::unique_ptr<Image> imageFromHls(const std::vector<std::array<float, 3>>& hls) {
    auto image = std::make_unique<Image>(static_cast<int>(hls.size()), 1);
    for (std::size_t i = 0; i < hls.size(); ++i)
        for (int c = 0; c < 3; ++c) image->row(0)[3 * i + c] = hls[i][c];
    prim::hlsToRgb(image->data, image->step, image->data, image->step, image->roiSize());
    return image;
}

std::array<float, 3> hlsAt(const Image& image, int x) {
    std::array<float, 3> hls;
    // Converts a single pixel of row 0. The destination step of 12 bytes is one packed row of
    // three floats.
    prim::rgbToHls(image.row(0) + 3 * x, image.step, hls.data(), 12, {1, 1});
    return hls;
}

// The defaults brighten the lightness (0.5 becomes about 0.583) and leave
// hue and saturation.
TEST(LSAdjust, DefaultsBrightenOnly) {
    auto image = imageFromHls({{0.0f, 0.5f, 0.0f}, {0.1f, 0.45f, 0.6f}, {0.7f, 0.3f, 0.25f}});
    // The reference is read back from the image, so rounding in the first conversion to RGB does
    // not count against the adjustment.
    const std::array<float, 3> before[] = {hlsAt(*image, 0), hlsAt(*image, 1), hlsAt(*image, 2)};
    LSAdjust adjust;
    EXPECT_EQ(adjust.proc(*image), 0);
    for (int x = 0; x < 3; ++x) {
        const std::array<float, 3> after = hlsAt(*image, x);
        EXPECT_NEAR(after[0], before[x][0], 1e-5f) << x;
        // The default brightness of 1 gives the exponent (4.5 - 1) / 4.5, which takes 0.45 to
        // about 0.5375. The tolerance is wider than for the hue because the curve is interpolated
        // between knots.
        EXPECT_NEAR(after[1], 1.001f * std::pow(before[x][1] / 1.001f, 3.5f / 4.5f), 3e-3f) << x;
        EXPECT_NEAR(after[2], before[x][2], 1e-4f) << x;
    }
    // The first pixel is grey, so its red channel is the lightness itself.
    EXPECT_NEAR(image->row(0)[0], 0.5833f, 1e-3f);
}

// One wrap back into 0..1 in either direction.
TEST(LSAdjust, HueShiftWrapsOnce) {
    struct Case {
        float hue, shift, expected;
    };
    // The first two cases leave the range, 1.15 returning as 0.15 and -0.15 as 0.85; the last two
    // stay inside and must not wrap.
    for (const Case c : {Case{0.9f, 0.25f, 0.15f}, Case{0.1f, -0.25f, 0.85f}, Case{0.3f, 0.25f, 0.55f},
                         Case{0.6f, -0.25f, 0.35f}}) {
        SCOPED_TRACE(testing::Message() << c.hue << " " << c.shift);
        // The colour needs saturation, since a grey pixel would lose its hue on the way through
        // RGB.
        auto image = imageFromHls({{c.hue, 0.5f, 0.8f}});
        LSAdjust adjust;
        adjust.lightness.brightness = 0.0f;
        adjust.hueShift = c.shift;
        adjust.proc(*image);
        const std::array<float, 3> after = hlsAt(*image, 0);
        EXPECT_NEAR(after[0], c.expected, 1e-5f);
        EXPECT_NEAR(after[1], 0.5f, 1e-5f);
        EXPECT_NEAR(after[2], 0.8f, 1e-5f);
    }
}

// A grey step: the sharpened lightness overshoots 0..1 and is clamped
// before the lightness adjustment sees it; a radius of 0.5 sharpens
// nothing.
TEST(LSAdjust, SharpensTheLightnessAndClampsIt) {
    const int w = 12;
    // The adjustment overwrites its image, so each case gets a new one. Equal channels mean zero
    // saturation, and the lightness can then be read from any of them.
    auto grey = [&] {
        auto image = std::make_unique<Image>(w, 1);
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) image->row(0)[3 * x + c] = x < w / 2 ? 0.05f : 0.95f;
        return image;
    };
    PlanePtr lightness = makePlane(w, 1, [&](int x, int) { return x < w / 2 ? 0.05f : 0.95f; });
    Unsharpen mask;
    mask.amount = 2.5f;
    mask.radius = 0.85f;
    mask.proc(*lightness);
    // Confirms that this step really leaves 0..1, about 1.31 on the bright side and -0.31 on the
    // dark side, as the clamp would otherwise go untested.
    ASSERT_GT(lightness->row(0)[w / 2], 1.0f);
    ASSERT_LT(lightness->row(0)[w / 2 - 1], 0.0f);

    struct Case {
        float radius;
        bool sharpened;
    };
    for (const Case c : {Case{0.85f, true}, Case{0.5f, false}}) {
        SCOPED_TRACE(c.radius);
        auto image = grey();
        LSAdjust adjust;
        // A brightness of 0 passes values outside 0..1 through unchanged, so the lightness curve
        // cannot be what limits them.
        adjust.lightness.brightness = 0.0f;
        adjust.sharpenAmount = 2.5f;
        adjust.sharpenRadius = c.radius;
        adjust.proc(*image);
        for (int x = 0; x < w; ++x) {
            // The expected value is the mask run alone and then clamped. At a radius of 0.5 it is
            // the plain step: the driver has its own limit, higher than that of the mask, which
            // still sharpens at 0.45.
            const float l = c.sharpened ? std::clamp(lightness->row(0)[x], 0.0f, 1.0f) : (x < w / 2 ? 0.05f : 0.95f);
            for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(image->row(0)[3 * x + ch], l, 1e-6f) << x;
        }
    }
}

}  // namespace
