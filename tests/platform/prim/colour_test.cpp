// BT.601 video-range conversions between interleaved RGB and YCbCr planes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "prim/colour.h"
#include "prim/copy.h"

using namespace prim;

namespace {

// Three samples of one pixel, in the order of the conversion at hand: R, G, B or Y, Cb, Cr or Y,
// U, V. They are ints so that failures print as numbers rather than characters.
struct Triple {
    int a, b, c;
};

// One pixel through the planar conversion, with padded plane rows.
Triple toYCbCr(Triple rgb) {
    // The casts keep only the low eight bits, so callers must pass samples in 0..255.
    const u8 px[3] = {static_cast<u8>(rgb.a), static_cast<u8>(rgb.b), static_cast<u8>(rgb.c)};
    // Each plane row has eight bytes for a one-pixel image, so the step of 8 passed below is
    // larger than the width.
    u8 planes[3][8] = {};
    u8* const dst[3] = {planes[0], planes[1], planes[2]};
    // ASSERT_EQ would return void, which a function returning a Triple cannot do, so a failed
    // status is recorded and the helper carries on with the zeroed planes.
    EXPECT_EQ(rgbToYCbCr(px, 3, dst, 8, {1, 1}), StsNoErr);
    return {planes[0][0], planes[1][0], planes[2][0]};
}

// The inverse of toYCbCr for one pixel. Each plane is a single local byte, hence the source step
// of 1.
Triple toRgb(Triple ycc) {
    const u8 y = static_cast<u8>(ycc.a), cb = static_cast<u8>(ycc.b), cr = static_cast<u8>(ycc.c);
    const u8* const src[3] = {&y, &cb, &cr};
    u8 px[3] = {};
    EXPECT_EQ(yCbCrToRgb(src, 1, px, 3, {1, 1}), StsNoErr);
    return {px[0], px[1], px[2]};
}

// Pure red shows how the expected values arise: Y = 0.257 * 255 + 16 = 81.5, rounded to 82; Cb =
// -0.148 * 255 + 128 = 90.3, rounded to 90; Cr = 0.439 * 255 + 128 = 239.9, rounded to 240. Black
// and white mark the ends of video-range luma, 16 and 235.
TEST(Colour, RgbToYCbCrPinnedValues) {
    const struct {
        Triple rgb, ycc;
    } cases[] = {
        {{0, 0, 0}, {16, 128, 128}},     {{255, 255, 255}, {235, 128, 128}}, {{255, 0, 0}, {82, 90, 240}},
        {{0, 255, 0}, {145, 54, 34}},    {{0, 0, 255}, {41, 240, 110}},      {{10, 200, 90}, {128, 108, 52}},
        {{128, 128, 128}, {126, 128, 128}},
    };
    for (const auto& c : cases) {
        const Triple got = toYCbCr(c.rgb);
        EXPECT_EQ(got.a, c.ycc.a) << c.rgb.a << "," << c.rgb.b << "," << c.rgb.c;
        EXPECT_EQ(got.b, c.ycc.b) << c.rgb.a << "," << c.rgb.b << "," << c.rgb.c;
        EXPECT_EQ(got.c, c.ycc.c) << c.rgb.a << "," << c.rgb.b << "," << c.rgb.c;
    }
}

// Every colour of a grid with the given spacing, as one image whose rows
// hold the (r, g) pairs and whose columns step through b.
struct Grid {
    // These must stay declared before the vectors: members are initialised in declaration order,
    // and the vector sizes are computed from w and h.
    int n, w, h;
    // The source image, its three planes, and the image converted back from them. back takes its
    // size from rgb, so it has to follow it.
    std::vector<u8> rgb, y, cb, cr, back;
    // The spacing should divide 255 if the grid is to reach full intensity. A spacing of 5 gives n
    // = 52 levels, 0 to 255, in an image 52 wide and 2704 high.
    explicit Grid(int spacing)
        : n(255 / spacing + 1), w(n), h(n * n), rgb(static_cast<std::size_t>(3) * w * h), y(w * h), cb(w * h),
          cr(w * h), back(rgb.size()) {
        // The pixel index is read as a three-digit number in base n, with red the highest digit
        // and blue the lowest. For n = 52 and spacing 5, i = 2757 splits into 1, 1, 1 and gives
        // the colour (5, 5, 5).
        for (int i = 0; i < w * h; ++i) {
            rgb[3 * i] = static_cast<u8>((i / (n * n)) * spacing);
            rgb[3 * i + 1] = static_cast<u8>((i / n % n) * spacing);
            rgb[3 * i + 2] = static_cast<u8>((i % n) * spacing);
        }
        // Both conversions run here, forward and then back from the planes just written, so a test
        // can read y, cb, cr and back as soon as the grid exists. All rows are tightly packed.
        u8* const planes[3] = {y.data(), cb.data(), cr.data()};
        EXPECT_EQ(rgbToYCbCr(rgb.data(), 3 * w, planes, w, {w, h}), StsNoErr);
        const u8* const in[3] = {y.data(), cb.data(), cr.data()};
        EXPECT_EQ(yCbCrToRgb(in, w, back.data(), 3 * w, {w, h}), StsNoErr);
    }
};

TEST(Colour, RgbToYCbCrFollowsTheDecimalFormulaAndKeepsGreysNeutral) {
    const Grid g(5);
    // Only the largest deviation is kept and checked once, which avoids three assertions for each
    // of the 140608 colours.
    double worst = 0;
    for (int i = 0; i < g.w * g.h; ++i) {
        const double r = g.rgb[3 * i], gr = g.rgb[3 * i + 1], b = g.rgb[3 * i + 2];
        worst = std::max({worst, std::fabs(g.y[i] - (0.257 * r + 0.504 * gr + 0.098 * b + 16)),
                          std::fabs(g.cb[i] - (-0.148 * r - 0.291 * gr + 0.439 * b + 128)),
                          std::fabs(g.cr[i] - (0.439 * r - 0.368 * gr - 0.071 * b + 128))});
    }
    // Correct rounding is at most one half away from the exact value. The extra 1e-9 absorbs the
    // error of the double arithmetic in the reference formula.
    EXPECT_LE(worst, 0.5 + 1e-9) << "exact ties of the decimal formula may go either way";
    // The weights of each chroma formula sum to zero, for example -0.148 - 0.291 + 0.439, so equal
    // channels must cancel and leave exactly the offset of 128.
    for (int v = 0; v < 256; ++v) {
        const Triple got = toYCbCr({v, v, v});
        EXPECT_EQ(got.b, 128);
        EXPECT_EQ(got.c, 128);
    }
}

// With the usual BT.601 inverse, {255, 255, 255} puts red and blue far above 255, where they
// clamp, while green is 1.164 * 239 - 0.392 * 127 - 0.813 * 127 = 125.2. For {0, 0, 0} red and
// blue fall below zero and green is 135.6, rounded to 136.
TEST(Colour, YCbCrToRgbClampsAndInvertsWithinTwo) {
    const struct {
        Triple ycc, rgb;
    } cases[] = {
        {{16, 128, 128}, {0, 0, 0}},     {{235, 128, 128}, {255, 255, 255}}, {{255, 255, 255}, {255, 125, 255}},
        {{0, 0, 0}, {0, 136, 0}},        {{81, 90, 240}, {254, 0, 0}},       {{100, 60, 200}, {213, 66, 0}},
    };
    for (const auto& c : cases) {
        const Triple got = toRgb(c.ycc);
        EXPECT_EQ(got.a, c.rgb.a);
        EXPECT_EQ(got.b, c.rgb.b);
        EXPECT_EQ(got.c, c.rgb.c);
    }
    const Grid g(3);
    int worst = 0;
    // The bytes are promoted to int before the subtraction, so the difference keeps its sign and
    // cannot wrap.
    for (std::size_t i = 0; i < g.rgb.size(); ++i) worst = std::max(worst, std::abs(g.back[i] - g.rgb[i]));
    // Each plane is rounded by up to one half. For blue, the usual inverse weights turn that into
    // at most 0.5 * 1.164 + 0.5 * 2.017 = 1.6, which rounds to a difference of 2.
    EXPECT_LE(worst, 2);
}

TEST(Colour, PlanesOnPaddedStepsAndOddSizes) {
    // Rows of 21 RGB bytes lie 26 bytes apart and plane rows of 7 bytes lie 16 apart, so a
    // conversion that mistakes the width for the step reads or writes the wrong place.
    const int w = 7, h = 5, rgbStep = 3 * w + 5, planeStep = w + 9;
    std::vector<u8> rgb(static_cast<std::size_t>(rgbStep) * h, 0xEE);
    // Only the image bytes get the pattern and the padding keeps 0xEE. Sums above 255 wrap, the
    // largest being 37 * 4 + 11 * 20 = 368, stored as 112.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < 3 * w; ++x) rgb[y * rgbStep + x] = static_cast<u8>(37 * y + 11 * x);
    std::vector<u8> planes(static_cast<std::size_t>(planeStep) * h * 3, 0xEE);
    // The three planes share one buffer, each taking planeStep * h = 80 bytes, so they start at
    // offsets 0, 80 and 160.
    u8* const p[3] = {planes.data(), planes.data() + planeStep * h, planes.data() + 2 * planeStep * h};
    // The checks below are meaningless without converted planes, so a failure here ends the test.
    ASSERT_EQ(rgbToYCbCr(rgb.data(), rgbStep, p, planeStep, {w, h}), StsNoErr);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const u8* s = &rgb[y * rgbStep + 3 * x];
            // The one-pixel conversion is the reference, which makes the result independent of
            // where in a row the pixel stands.
            const Triple one = toYCbCr({s[0], s[1], s[2]});
            EXPECT_EQ(p[0][y * planeStep + x], one.a);
            EXPECT_EQ(p[2][y * planeStep + x], one.c);
        }
        EXPECT_EQ(p[1][y * planeStep + w], 0xEE) << "padding untouched";
    }
    std::vector<u8> back(rgb.size(), 0xEE);
    const u8* const cp[3] = {p[0], p[1], p[2]};
    ASSERT_EQ(yCbCrToRgb(cp, planeStep, back.data(), rgbStep, {w, h}), StsNoErr);
    for (int y = 0; y < h; ++y) {
        // The tolerance is the round-trip bound that the grid test establishes.
        for (int x = 0; x < 3 * w; ++x) EXPECT_NEAR(back[y * rgbStep + x], rgb[y * rgbStep + x], 2);
        EXPECT_EQ(back[y * rgbStep + 3 * w], 0xEE) << "padding untouched";
    }
    // A null plane table and an empty width are each reported by their own status.
    EXPECT_EQ(rgbToYCbCr(rgb.data(), rgbStep, nullptr, planeStep, {w, h}), StsNullPtrErr);
    EXPECT_EQ(yCbCrToRgb(cp, planeStep, back.data(), rgbStep, {0, h}), StsSizeErr);
}

TEST(Colour, InterleavedYCbCrToRgbInPlaceMatchesThePlanarForm) {
    const int w = 6, h = 4, step = 3 * w + 4, planeStep = w + 3;
    std::vector<u8> ycc(static_cast<std::size_t>(step) * h, 0xEE);
    std::vector<u8> planes(static_cast<std::size_t>(planeStep) * h * 3);
    const u8* const p[3] = {planes.data(), planes.data() + planeStep * h, planes.data() + 2 * planeStep * h};
    // The same samples go into both layouts, interleaved and planar, so the two overloads must
    // give identical output.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k) {
                const u8 v = static_cast<u8>(53 * y + 29 * x + 97 * k);  // reaches both saturations
                ycc[y * step + 3 * x + k] = v;
                planes[k * planeStep * h + y * planeStep + x] = v;
            }
    // The padding starts as 0xEE here as well as in ycc, which lets the single vector comparison
    // below cover pixels and padding together.
    std::vector<u8> expected(ycc.size(), 0xEE);
    ASSERT_EQ(yCbCrToRgb(p, planeStep, expected.data(), step, {w, h}), StsNoErr);
    // Source and destination are the same buffer with the same step, so all three samples of a
    // pixel must be read before any of them is overwritten.
    ASSERT_EQ(yCbCrToRgb(ycc.data(), step, ycc.data(), step, {w, h}), StsNoErr);
    EXPECT_EQ(ycc, expected) << "same values, padding untouched";
    // The cast selects the interleaved overload; a bare nullptr would also fit the one that takes
    // an array of plane pointers.
    EXPECT_EQ(yCbCrToRgb(static_cast<const u8*>(nullptr), step, ycc.data(), step, {w, h}), StsNullPtrErr);
}

// Planes to planes and the grey of four-sample pixels run the interleaved
// form's formula: same values on a padded, odd-sized block.
TEST(Colour, PlanarFormsAndFourSampleGreyMatchTheInterleavedForm) {
    const int w = 7, h = 5, rgbStep = 3 * w, planeStep = w + 9, quadStep = 4 * w + 3;
    std::vector<u8> rgb(static_cast<std::size_t>(rgbStep) * h), quad(static_cast<std::size_t>(quadStep) * h, 0xEE);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                const u8 v = static_cast<u8>(37 * y + 11 * x + 85 * c);
                rgb[y * rgbStep + 3 * x + c] = v;
                // Sample 0 of each pixel stays 0xEE, so a grey computed from the wrong sample does
                // not match.
                quad[y * quadStep + 4 * x + 1 + c] = v;  // xRGB: red at sample 1
            }
    // Sizes the store for three padded planes, fills it with 0xEE and returns the plane pointers.
    // They stay valid only while the vector is not resized or reassigned.
    auto planesOf = [&](std::vector<u8>& store) {
        store.assign(static_cast<std::size_t>(planeStep) * h * 3, 0xEE);
        return std::vector<u8*>{store.data(), store.data() + planeStep * h, store.data() + 2 * planeStep * h};
    };
    std::vector<u8> want, split, got, back;
    const std::vector<u8*> wp = planesOf(want), sp = planesOf(split), gp = planesOf(got), bp = planesOf(back);
    ASSERT_EQ(rgbToYCbCr(rgb.data(), rgbStep, wp.data(), planeStep, {w, h}), StsNoErr);
    // Splitting the image first gives the planar overload the same pixels that the interleaved one
    // has just converted.
    ASSERT_EQ(interleavedToPlanar(rgb.data(), rgbStep, sp.data(), planeStep, {w, h}), StsNoErr);
    const u8* const rgbPlanes[3] = {sp[0], sp[1], sp[2]};
    ASSERT_EQ(rgbToYCbCr(rgbPlanes, planeStep, gp.data(), planeStep, {w, h}), StsNoErr);
    // Both stores began as 0xEE, so this compares the padding as well as the samples.
    EXPECT_EQ(got, want);
    const u8* const yccPlanes[3] = {gp[0], gp[1], gp[2]};
    ASSERT_EQ(yCbCrToRgb(yccPlanes, planeStep, bp.data(), planeStep, {w, h}), StsNoErr);
    std::vector<u8> inter(rgb.size());
    ASSERT_EQ(yCbCrToRgb(yccPlanes, planeStep, inter.data(), rgbStep, {w, h}), StsNoErr);
    std::vector<u8> grey(static_cast<std::size_t>(planeStep) * h, 0xEE);
    // Starting one byte in makes red the first sample of every pixel. The fourth sample of the
    // last pixel then lands at offset 28, within the three padding bytes of the 31-byte row.
    ASSERT_EQ(greyOfFourSamples(quad.data() + 1, quadStep, grey.data(), planeStep, {w, h}), StsNoErr);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < 3; ++c) EXPECT_EQ(bp[c][y * planeStep + x], inter[y * rgbStep + 3 * x + c]);
            // The grey is the luma without its video-range offset of 16: where Y is 235 the grey
            // is 219.
            EXPECT_EQ(grey[y * planeStep + x] + 16, wp[0][y * planeStep + x]) << x << "," << y;
        }
        EXPECT_EQ(grey[y * planeStep + w], 0xEE) << "padding untouched";
    }
    EXPECT_EQ(greyOfFourSamples(nullptr, quadStep, grey.data(), planeStep, {w, h}), StsNullPtrErr);
}

// ---- analogue YUV with offset chroma ----

TEST(Colour, YuvFollowsTheDecimalFormulaKeepsGreysAndRoundTrips) {
    // The same colour grid as Grid(5), 52 levels per channel, but laid out as a single row of
    // 140608 pixels.
    const int spacing = 5, n = 255 / spacing + 1, count = n * n * n;
    std::vector<u8> rgb(3 * count);
    for (int i = 0; i < count; ++i) {
        rgb[3 * i] = static_cast<u8>((i / (n * n)) * spacing);
        rgb[3 * i + 1] = static_cast<u8>((i / n % n) * spacing);
        rgb[3 * i + 2] = static_cast<u8>((i % n) * spacing);
    }
    std::vector<u8> yuv(rgb.size()), back(rgb.size());
    ASSERT_EQ(rgbToYuv(rgb.data(), 3 * count, yuv.data(), 3 * count, {count, 1}), StsNoErr);
    double worst = 0;
    for (int i = 0; i < count; ++i) {
        const double r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
        const double y = 0.299 * r + 0.587 * g + 0.114 * b;
        // U stays within the byte range, since 0.436 * 255 + 128 is 239.2 at most and its mirror
        // is 16.8. V does not: it runs from -28.8 to 284.8, so the reference has to be clamped as
        // the stored byte is.
        const double u = std::clamp(-0.147 * r - 0.289 * g + 0.436 * b + 128, 0.0, 255.0);
        const double v = std::clamp(0.615 * r - 0.515 * g - 0.100 * b + 128, 0.0, 255.0);
        worst = std::max({worst, std::fabs(yuv[3 * i] - y), std::fabs(yuv[3 * i + 1] - u),
                          std::fabs(yuv[3 * i + 2] - v)});
    }
    EXPECT_LE(worst, 0.5 + 1e-9);
    ASSERT_EQ(yuvToRgb(yuv.data(), 3 * count, back.data(), 3 * count, {count, 1}), StsNoErr);
    int far = 0;
    for (std::size_t i = 0; i < rgb.size(); ++i) far = std::max(far, std::abs(back[i] - rgb[i]));
    // V saturates for saturated reds and greens; greys and mild colours come back.
    EXPECT_GT(far, 2);
    // The Y weights sum to one and those of U and V to zero, so a grey keeps its value in Y, has
    // neutral chroma and returns exactly. Both calls also run in place.
    for (int v = 0; v < 256; ++v) {
        u8 px[3] = {static_cast<u8>(v), static_cast<u8>(v), static_cast<u8>(v)};
        ASSERT_EQ(rgbToYuv(px, 3, px, 3, {1, 1}), StsNoErr);
        EXPECT_EQ(px[0], v);
        EXPECT_EQ(px[1], 128);
        EXPECT_EQ(px[2], 128);
        ASSERT_EQ(yuvToRgb(px, 3, px, 3, {1, 1}), StsNoErr);
        EXPECT_TRUE(px[0] == v && px[1] == v && px[2] == v) << v;
    }
    // Pinned: pure red, and a yellow whose V leaves the byte range.
    u8 red[3] = {255, 0, 0}, yuvRed[3];
    ASSERT_EQ(rgbToYuv(red, 3, yuvRed, 3, {1, 1}), StsNoErr);
    // 0.299 * 255 is 76.2, U is 128 - 0.147 * 255 = 90.5, which rounds up to 91, and V saturates.
    EXPECT_EQ(yuvRed[0], 76);
    EXPECT_EQ(yuvRed[1], 91);
    EXPECT_EQ(yuvRed[2], 255);
    u8 rgbBack[3];
    const u8 yuvIn[3] = {100, 60, 200};
    ASSERT_EQ(yuvToRgb(yuvIn, 3, rgbBack, 3, {1, 1}), StsNoErr);
    EXPECT_EQ(rgbBack[0], 182);  // 100 + 1.14 * 72
    EXPECT_EQ(rgbBack[1], 85);   // 100 + 0.394 * 68 - 0.581 * 72
    // U is 68 below neutral, and the usual blue factor of about 2.03 takes 138 from 100, so the
    // result clamps at zero.
    EXPECT_EQ(rgbBack[2], 0);
}

TEST(Colour, YuvPlanarFormsMatchTheInterleavedOneOnPaddedSteps) {
    const int w = 7, h = 5, rgbStep = 3 * w + 5, planeStep = w + 9;
    std::vector<u8> rgb(static_cast<std::size_t>(rgbStep) * h, 0xEE);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < 3 * w; ++x) rgb[y * rgbStep + x] = static_cast<u8>(37 * y + 11 * x);
    // The in-place call works on a copy because the untouched image is still needed as input for
    // the planar form.
    std::vector<u8> inPlace = rgb;
    ASSERT_EQ(rgbToYuv(inPlace.data(), rgbStep, inPlace.data(), rgbStep, {w, h}), StsNoErr);
    std::vector<u8> planes(static_cast<std::size_t>(planeStep) * h * 3, 0xEE);
    u8* const p[3] = {planes.data(), planes.data() + planeStep * h, planes.data() + 2 * planeStep * h};
    ASSERT_EQ(rgbToYuv(rgb.data(), rgbStep, p, planeStep, {w, h}), StsNoErr);
    for (int y = 0; y < h; ++y) {
        // This has to run before inPlace is converted back to RGB further down, while it still
        // holds YUV.
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k) EXPECT_EQ(p[k][y * planeStep + x], inPlace[y * rgbStep + 3 * x + k]);
        EXPECT_EQ(p[1][y * planeStep + w], 0xEE) << "padding untouched";
        EXPECT_EQ(inPlace[y * rgbStep + 3 * w], 0xEE) << "padding untouched";
    }
    std::vector<u8> fromPlanes(rgb.size(), 0xEE);
    const u8* const cp[3] = {p[0], p[1], p[2]};
    ASSERT_EQ(yuvToRgb(cp, planeStep, fromPlanes.data(), rgbStep, {w, h}), StsNoErr);
    ASSERT_EQ(yuvToRgb(inPlace.data(), rgbStep, inPlace.data(), rgbStep, {w, h}), StsNoErr);
    // Padding is 0xEE in both buffers, so equality also shows that neither conversion wrote past
    // its rows.
    EXPECT_EQ(fromPlanes, inPlace);
    // The cast picks the overload that writes planes, as a bare nullptr would fit the interleaved
    // one too.
    EXPECT_EQ(rgbToYuv(rgb.data(), rgbStep, static_cast<u8* const*>(nullptr), planeStep, {w, h}), StsNullPtrErr);
    EXPECT_EQ(yuvToRgb(cp, planeStep, fromPlanes.data(), rgbStep, {0, h}), StsSizeErr);
}

}  // namespace

// Analogue YUV with the chroma offset by 128.
namespace {

// Works like toYCbCr, but through the planar YUV conversion, with the same limits on its input.
Triple toYuv(Triple rgb) {
    const u8 px[3] = {static_cast<u8>(rgb.a), static_cast<u8>(rgb.b), static_cast<u8>(rgb.c)};
    u8 planes[3][8] = {};
    u8* const dst[3] = {planes[0], planes[1], planes[2]};
    EXPECT_EQ(rgbToYuv(px, 3, dst, 8, {1, 1}), StsNoErr);
    return {planes[0][0], planes[1][0], planes[2][0]};
}

Triple backToRgb(Triple yuv) {
    const u8 y = static_cast<u8>(yuv.a), u = static_cast<u8>(yuv.b), v = static_cast<u8>(yuv.c);
    const u8* const src[3] = {&y, &u, &v};
    u8 px[3] = {};
    EXPECT_EQ(prim::yuvToRgb(src, 8, px, 3, {1, 1}), StsNoErr);
    return {px[0], px[1], px[2]};
}

TEST(Colour, YuvFollowsTheDecimalFormulaSaturatesAndInverts) {
    // Steps of 15 reach 255 exactly, giving 18 levels per channel and 5832 colours.
    for (int r = 0; r < 256; r += 15)
        for (int g = 0; g < 256; g += 15)
            for (int b = 0; b < 256; b += 15) {
                const Triple yuv = toYuv({r, g, b});
                const double y = 0.299 * r + 0.587 * g + 0.114 * b;
                const double u = -0.147 * r - 0.289 * g + 0.436 * b + 128;
                const double v = 0.615 * r - 0.515 * g - 0.100 * b + 128;
                // Slightly more than one half, to leave room for ties and for the error of the
                // reference arithmetic.
                ASSERT_NEAR(yuv.a, y, 0.51);
                ASSERT_NEAR(yuv.b, std::clamp(u, 0.0, 255.0), 0.51);
                ASSERT_NEAR(yuv.c, std::clamp(v, 0.0, 255.0), 0.51);
                if (r == g && g == b) {
                    ASSERT_TRUE(yuv.b == 128 && yuv.c == 128 && yuv.a == r);
                }
                // Only colours whose V was not clamped can be recovered. U needs no such test
                // because it never leaves the byte range.
                if (v > 0 && v < 255) {
                    const Triple back = backToRgb(yuv);
                    ASSERT_NEAR(back.a, r, 2);
                    ASSERT_NEAR(back.b, g, 2);
                    ASSERT_NEAR(back.c, b, 2);
                }
            }
    EXPECT_EQ(toYuv({255, 0, 0}).c, 255) << "V of pure red saturates";
    // Red is 128 + 1.14 * 127 = 272.8 and blue is higher still, so both clamp at 255.
    const Triple magenta = backToRgb({128, 255, 255});
    EXPECT_EQ(magenta.a, 255);
    EXPECT_EQ(magenta.c, 255);
}

}  // namespace
