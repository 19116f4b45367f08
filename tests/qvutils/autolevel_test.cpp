// Preview auto-level: the brightening step, channel and component views,
// and the chroma stretch, with exact values.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "prim/colour.h"
#include "qvutils/autolevel.h"

using namespace qv;

namespace {

// An 8-bit RGB image with padded rows (the padding must stay untouched).
struct Rgb {
    // The step has to stay declared ahead of the buffer: members are initialised in declaration
    // order, and the buffer size is computed from the finished step. A row of 2 pixels gives step
    // 11, six bytes of samples and five of 0xEE.
    int w, h, step;
    std::vector<std::uint8_t> bytes;
    Rgb(int w, int h) : w(w), h(h), step(3 * w + 5), bytes(static_cast<std::size_t>(step) * h, 0xEE) {}
    // Pixels listed row by row as {r, g, b}.
    Rgb(int w, int h, std::initializer_list<std::array<int, 3>> px) : Rgb(w, h) {
        // i counts pixels across the rows: with w = 2 the third pixel, i = 2, lands at x = 0, y =
        // 1. A list longer than w * h would write past the buffer; a shorter one leaves 0xEE in
        // the remaining pixels.
        int i = 0;
        for (const auto& p : px) {
            for (int c = 0; c < 3; ++c) at(i % w, i / w)[c] = static_cast<std::uint8_t>(p[c]);
            ++i;
        }
    }
    // Points at the red byte of a pixel, without a range check. Indexing past 2 runs on into the
    // following pixels of the row, which the black image below uses to clear a whole row.
    std::uint8_t* at(int x, int y) { return &bytes[y * step + 3 * x]; }
    std::uint8_t* data() { return bytes.data(); }
};

Rgb meansTwentyThirtyTen() {
    // Channel means 20, 30, 10.
    return Rgb(2, 2, {{4, 12, 10}, {36, 48, 10}, {20, 30, 10}, {20, 30, 10}});
}

TEST(AutoLevel, BrighteningQuantisesTheGainToEighths) {
    Rgb img = meansTwentyThirtyTen();
    // g = 60 / 30.0001, k = 15: every sample times 15/8, halves to even.
    EXPECT_EQ(previewAutoLevel(img.data(), img.step, 2, 2, 60.0f), 1);
    // Eight times the gain is just under 16 and truncates to 15. Then 4 becomes 7.5 and rounds up
    // to 8, while 12 becomes 22.5 and rounds down to 22. Green has the brightest mean and sets the
    // gain for all three channels.
    const Rgb want(2, 2, {{8, 22, 19}, {68, 90, 19}, {38, 56, 19}, {38, 56, 19}});
    EXPECT_EQ(img.bytes, want.bytes);

    // Leaving the image as it was still counts as success here, so these cases return 1. For
    // target 33 the scaled gain is 8.8, which truncates to 8 and multiplies by exactly one.
    const struct {
        float target;
        const char* why;
    } unchanged[] = {{30.0f, "the brightest mean already reaches the target"},
                     {33.0f, "gain 1.1 quantises to 8/8"},
                     {-5.0f, "negative target"}};
    for (const auto& c : unchanged) {
        Rgb same = meansTwentyThirtyTen();
        EXPECT_EQ(previewAutoLevel(same.data(), same.step, 2, 2, c.target), 1);
        EXPECT_EQ(same.bytes, meansTwentyThirtyTen().bytes) << c.why;
    }
    // A target that is not a number is refused, the image as it was.
    Rgb same = meansTwentyThirtyTen();
    EXPECT_EQ(previewAutoLevel(same.data(), same.step, 2, 2, std::nanf("")), 0);
    EXPECT_EQ(same.bytes, meansTwentyThirtyTen().bytes);
}

TEST(AutoLevel, GainStopsAt250Eighths) {
    // The means are 0, so the divisor is only the small addend and the gain hits its limit. Zero
    // times any finite gain is still zero.
    Rgb black(3, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 9; ++x) black.at(0, y)[x] = 0;
    const std::vector<std::uint8_t> blackBytes = black.bytes;
    EXPECT_EQ(previewAutoLevel(black.data(), black.step, 3, 2, 100.0f), 1);
    EXPECT_EQ(black.bytes, blackBytes) << "black stays black";

    // Blue has the largest mean, 3, and 1e30 / 3.0001 is far beyond an int, so the limit has to
    // apply before the gain is converted. At 250/8 = 31.25, the 9 becomes 281.25 and saturates.
    Rgb dim(3, 1, {{1, 2, 9}, {0, 0, 0}, {0, 0, 0}});
    EXPECT_EQ(previewAutoLevel(dim.data(), dim.step, 3, 1, 1e30f), 1);
    EXPECT_EQ(dim.at(0, 0)[0], 31);   // 31.25
    EXPECT_EQ(dim.at(0, 0)[1], 62);   // 62.5, halves to even
    EXPECT_EQ(dim.at(0, 0)[2], 255);  // saturated
}

TEST(AutoLevel, ChannelViewReplicatesOneChannel) {
    Rgb img = meansTwentyThirtyTen();
    // Channel 2 picks green and target 0 leaves out the brightening, so the green samples appear
    // unscaled in all three channels.
    EXPECT_EQ(_qvRGBAutoLevel(img.data(), img.step, 2, 2, 2, 0), 1);
    const Rgb greens(2, 2, {{12, 12, 12}, {48, 48, 48}, {30, 30, 30}, {30, 30, 30}});
    EXPECT_EQ(img.bytes, greens.bytes);

    Rgb red = meansTwentyThirtyTen();
    // The gain is measured on the view, after red has been replicated: 41 / 20.0001 * 8 truncates
    // to 16. Measured on the source, with its brightest mean of 30, it would be 10, and the 36
    // would become 45 instead of 72.
    EXPECT_EQ(_qvRGBAutoLevel(red.data(), red.step, 2, 2, 1, 41), 1);  // red mean 20: k = 16
    const Rgb doubled(2, 2, {{8, 8, 8}, {72, 72, 72}, {40, 40, 40}, {40, 40, 40}});
    EXPECT_EQ(red.bytes, doubled.bytes);

    // Target 60 would brighten this image, so unchanged bytes show that the channel is checked
    // before any work is done.
    for (int channel : {-1, 4}) {
        Rgb same = meansTwentyThirtyTen();
        EXPECT_EQ(_qvRGBAutoLevel(same.data(), same.step, 2, 2, channel, 60), 0);
        EXPECT_EQ(same.bytes, meansTwentyThirtyTen().bytes);
    }
    Rgb one = meansTwentyThirtyTen();
    EXPECT_EQ(_qvRGBAutoLevel(one.data(), one.step, 2, 2, 0, 1), 1);
    EXPECT_EQ(one.bytes, meansTwentyThirtyTen().bytes) << "target 1 is not above 1";
}

// A plane of four values with a padded step.
std::vector<std::uint8_t> plane4(std::initializer_list<int> v) {
    std::vector<std::uint8_t> p(2 * 8, 0xEE);
    int i = 0;
    // The comma puts the increment after the store. The values go to indices 0, 1, 8 and 9; the
    // other twelve bytes stay 0xEE, so comparing whole vectors checks the padding too.
    for (int x : v) p[(i / 2) * 8 + i % 2] = static_cast<std::uint8_t>(x), ++i;
    return p;
}

TEST(AutoLevel, ChromaStretchGrowsDeviationsFromNeutral) {
    // Spread 2.5 above and below; target 7: g = 2, h = 16, deviations doubled.
    auto p = plane4({128, 138, 118, 128});
    // The spread is the excess over 128 averaged over all four samples, 10 / 4 = 2.5. The divisor
    // adds 1 to it, so g = 7 / 3.5 = 2.
    EXPECT_EQ(_qvChromaAutoLevel(p.data(), 8, {2, 2}, 7), 1);
    EXPECT_EQ(p, plane4({128, 148, 108, 128}));

    // The pair shares one gain, from the larger spread above neutral (10).
    auto p1 = plane4({128, 138, 118, 128});
    auto p2 = plane4({128, 168, 128, 128});
    // The second plane's spread is 40 / 4 = 10, so g = 22 / 11 = 2. On its own the first plane
    // would get 22 / 3.5, more than 6; its merely doubled deviations show that the gain is shared.
    EXPECT_EQ(_qvChromaPairAutoLevel(p1.data(), p2.data(), 8, {2, 2}, 22), 1);
    EXPECT_EQ(p1, plane4({128, 148, 108, 128}));
    EXPECT_EQ(p2, plane4({128, 208, 128, 128}));

    // A neutral plane: s = 0, h = min(trunc(8 target), 120).
    const struct {
        int target, value;
    } neutral[] = {{2, 128}, {3, 126}, {15, 120}, {1000, 120}};
    // Neutral is not a fixed point of the stretch: h = 16 keeps 128, but h = 24 gives 126. Targets
    // 15 and 1000 must agree, because 8 * 15 already reaches the limit of 120.
    for (const auto& c : neutral) {
        auto n = plane4({128, 128, 128, 128});
        EXPECT_EQ(_qvChromaAutoLevel(n.data(), 8, {2, 2}, c.target), 1);
        EXPECT_EQ(n, plane4({c.value, c.value, c.value, c.value})) << c.target;
        auto n1 = plane4({128, 128, 128, 128}), n2 = n1;
        EXPECT_EQ(_qvChromaPairAutoLevel(n1.data(), n2.data(), 8, {2, 2}, c.target), 1);
        EXPECT_EQ(n2, plane4({c.value, c.value, c.value, c.value})) << c.target;
    }

    // One plane goes through all three calls, so the single comparison at the end covers both
    // refusals and the accepted target that has no effect.
    auto low = plane4({128, 138, 118, 128});
    EXPECT_EQ(_qvChromaAutoLevel(low.data(), 8, {2, 2}, 0), 0);
    EXPECT_EQ(_qvChromaPairAutoLevel(low.data(), low.data(), 8, {2, 2}, -3), 0);
    EXPECT_EQ(_qvChromaAutoLevel(low.data(), 8, {2, 2}, 1), 1) << "g = 1 / 3.5 is no stretch";
    EXPECT_EQ(low, plane4({128, 138, 118, 128}));
}

// YCbCr planes of an image, for the expected values.
struct Components {
    std::vector<std::uint8_t> y, cb, cr;
};
// The planes are packed, with a row step of img.w and no padding. The expected components come
// from the library's own conversion, so the mode tests check which component is shown and how it
// is replicated.
Components split(Rgb& img) {
    Components c{std::vector<std::uint8_t>(img.w * img.h), std::vector<std::uint8_t>(img.w * img.h),
                 std::vector<std::uint8_t>(img.w * img.h)};
    std::uint8_t* const p[3] = {c.y.data(), c.cb.data(), c.cr.data()};
    prim::rgbToYCbCr(img.data(), img.step, p, img.w, {img.w, img.h});
    return c;
}

// The third pixel is a grey on purpose: its chroma is neutral, which gives the chroma mode a
// result that can be worked out by hand.
Rgb fixture() {
    return Rgb(3, 2, {{200, 30, 40}, {20, 180, 60}, {90, 90, 90}, {10, 20, 250}, {128, 140, 120}, {255, 255, 0}});
}

// Expects a packed plane of w * h values, matched against all three channels of each pixel. The
// padding check reads the first byte after each row's samples, where a write that runs too far
// would land first.
void expectGrey(Rgb& img, const std::vector<std::uint8_t>& plane, const char* what) {
    for (int i = 0; i < img.w * img.h; ++i)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(img.at(i % img.w, i / img.w)[c], plane[i]) << what << " pixel " << i;
    for (int y = 0; y < img.h; ++y) EXPECT_EQ(img.bytes[y * img.step + 3 * img.w], 0xEE) << "padding untouched";
}

TEST(AutoLevel, YCbCrModesShowOneComponent) {
    Rgb src = fixture();
    const Components c = split(src);

    Rgb luma = fixture();
    EXPECT_EQ(rgbToYCbCrAutoLevel(luma.data(), luma.step, 3, 2, 1, 0), 1);
    expectGrey(luma, c.y, "Y");

    Rgb blue = fixture(), red = fixture();
    EXPECT_EQ(rgbToYCbCrAutoLevel(blue.data(), blue.step, 3, 2, 3, 1), 1);
    expectGrey(blue, c.cb, "Cb");
    EXPECT_EQ(rgbToYCbCrAutoLevel(red.data(), red.step, 3, 2, 4, 1), 1);
    expectGrey(red, c.cr, "Cr");

    // Mode 2 without stretch: Y = 128 and the image rebuilt from the chroma.
    Rgb chroma = fixture();
    // Target 1 asks for no stretch, so the chroma reaches the conversion back to RGB unchanged.
    // Each expected pixel is then rebuilt alone, as a 1 x 1 image with the constant luma.
    EXPECT_EQ(rgbToYCbCrAutoLevel(chroma.data(), chroma.step, 3, 2, 2, 1), 1);
    for (int i = 0; i < 6; ++i) {
        const std::uint8_t y = 128;
        const std::uint8_t* const planes[3] = {&y, &c.cb[i], &c.cr[i]};
        std::uint8_t want[3];
        prim::yCbCrToRgb(planes, 1, want, 3, {1, 1});
        for (int k = 0; k < 3; ++k) EXPECT_EQ(chroma.at(i % 3, i / 3)[k], want[k]) << i;
    }
    EXPECT_EQ(chroma.at(2, 0)[0], 130) << "a grey becomes 1.164 x 112";

    // Mode 1 with a target: the Y view, then the brightening step.
    Rgb bright = fixture(), byHand = fixture();
    EXPECT_EQ(rgbToYCbCrAutoLevel(bright.data(), bright.step, 3, 2, 1, 200), 1);
    EXPECT_EQ(rgbToYCbCrAutoLevel(byHand.data(), byHand.step, 3, 2, 1, 0), 1);
    EXPECT_EQ(previewAutoLevel(byHand.data(), byHand.step, 3, 2, 200.0f), 1);
    EXPECT_EQ(bright.bytes, byHand.bytes);

    // Mode 0 is the brightening step alone.
    Rgb m0 = meansTwentyThirtyTen(), direct = meansTwentyThirtyTen();
    EXPECT_EQ(rgbToYCbCrAutoLevel(m0.data(), m0.step, 2, 2, 0, 60), 1);
    previewAutoLevel(direct.data(), direct.step, 2, 2, 60.0f);
    EXPECT_EQ(m0.bytes, direct.bytes);
}

TEST(AutoLevel, GDbDrModesHalveDifferencesTowardZero) {
    // The halves are added to 128. In the first pixel -255 / 2 gives -127 and so 1, where rounding
    // down would give 0. In the second, Dr is -1 / 2 = 0 and so 128, not 127.
    Rgb img(3, 1, {{0, 255, 0}, {10, 11, 12}, {255, 0, 100}});
    Rgb g = img, db = img, dr = img;
    EXPECT_EQ(_qvRGB2GDbDrAutoLevel(g.data(), g.step, 3, 1, 1, 0), 1);
    expectGrey(g, {255, 11, 0}, "G");
    EXPECT_EQ(_qvRGB2GDbDrAutoLevel(db.data(), db.step, 3, 1, 3, 1), 1);
    expectGrey(db, {1, 128, 178}, "Db");
    EXPECT_EQ(_qvRGB2GDbDrAutoLevel(dr.data(), dr.step, 3, 1, 4, 1), 1);
    expectGrey(dr, {1, 128, 255}, "Dr");

    // Mode 2 goes back through the YCbCr conversion with G = 128.
    Rgb back = img;
    // Target 0 is accepted here and means no stretch, although the chroma stretch called directly
    // refuses it. Db takes the place of Cb and Dr that of Cr.
    EXPECT_EQ(_qvRGB2GDbDrAutoLevel(back.data(), back.step, 3, 1, 2, 0), 1);
    const std::uint8_t y = 128, b = 1, r = 1;
    const std::uint8_t* const planes[3] = {&y, &b, &r};
    std::uint8_t want[3];
    prim::yCbCrToRgb(planes, 1, want, 3, {1, 1});
    for (int k = 0; k < 3; ++k) EXPECT_EQ(back.at(0, 0)[k], want[k]);
}

TEST(AutoLevel, RefusedModesAndFailedPlanesLeaveTheImageAlone) {
    for (int mode : {-1, 5}) {
        Rgb a = fixture(), b = fixture();
        EXPECT_EQ(rgbToYCbCrAutoLevel(a.data(), a.step, 3, 2, mode, 60), 0);
        EXPECT_EQ(_qvRGB2GDbDrAutoLevel(b.data(), b.step, 3, 2, mode, 60), 0);
        EXPECT_EQ(a.bytes, fixture().bytes);
        EXPECT_EQ(b.bytes, fixture().bytes);
    }
    Rgb tiny = fixture();
    int code = 0;
    // The height claims far more rows than the buffer holds, so the call has to throw before it
    // reads or writes a pixel. The failure arrives as a plain int; code stays 0 if nothing is
    // thrown.
    try {
        rgbToYCbCrAutoLevel(tiny.data(), tiny.step, 1, 800'000'000, 1, 0);
    } catch (int e) {
        code = e;
    }
    EXPECT_EQ(code, 113);
    EXPECT_EQ(tiny.bytes, fixture().bytes);
    Rgb empty = fixture();
    // Zero width and negative height count as images with no pixels: the calls succeed and must
    // not touch the buffer behind the pointer.
    EXPECT_EQ(rgbToYCbCrAutoLevel(empty.data(), empty.step, 0, 2, 2, 60), 1);
    EXPECT_EQ(previewAutoLevel(empty.data(), empty.step, 3, -1, 60.0f), 1);
    EXPECT_EQ(empty.bytes, fixture().bytes);
}

}  // namespace
