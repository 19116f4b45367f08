// The pipeline's last stages: crop and resample into the output, the level
// stretch, the output enhancement and its argument limits.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "prim/resize.h"
#include "rgbx_set.h"
#include "zazor/srdizoom.h"

using namespace zazor;

namespace {

// The low byte of each generator value fills the pixels, byte 3 included, so one seed gives the
// same picture in every run.
RgbxImage randomRgbx(int w, int h, unsigned seed) {
    RgbxImage img(w, h);
    std::mt19937 rng(seed);
    for (auto& b : img.px) b = static_cast<unsigned char>(rng());
    return img;
}

// A smooth picture with some edges: enhancement has something to work on.
RgbxImage scene(int w, int h) {
    // Byte 0 is a checkerboard of 5 x 7 cells between 60 and 170. Bytes 1 and 2 are sawtooth
    // ramps: `3 * x % 150` groups as (3 * x) % 150, so byte 1 stays within 40..187 and falls back
    // at x = 50, and byte 2 stays within 82..200.
    RgbxImage img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char* p = img.at(x, y);
            p[0] = static_cast<unsigned char>(((x / 5 + y / 7) % 2) ? 170 : 60);
            p[1] = static_cast<unsigned char>(40 + 3 * x % 150);
            p[2] = static_cast<unsigned char>(200 - 2 * y % 120);
            // Byte 3 varies from pixel to pixel, so a stage that moves or mixes it is caught.
            p[3] = static_cast<unsigned char>(x ^ y);
        }
    return img;
}

TEST(CropToOutput, EqualSizeCopiesWholePixels) {
    RgbxImage src = randomRgbx(20, 12, 1);
    RgbxImage dst(14, 7, 0xAB);
    // The four crop numbers are top, bottom, left, right: 12 - 2 - 3 = 7 rows and 20 - 4 - 2 = 14
    // columns remain, the output's size, so no resampling takes place.
    ASSERT_EQ(cropToOutput(src.px.data(), src.stride, 20, 12, 2, 3, 4, 2, dst.px.data(), dst.stride, 14, 7), 1);
    for (int y = 0; y < 7; ++y) {
        for (int x = 0; x < 14; ++x)
            for (int c = 0; c < 4; ++c) ASSERT_EQ(dst.at(x, y)[c], src.at(x + 4, y + 2)[c]);
        // Column 14 is one past the last pixel; it must still hold the fill value.
        EXPECT_EQ(dst.at(14, y)[0], 0xAB) << "stride padding untouched";
    }
}

TEST(CropToOutput, ReductionsBelowThreeTenthsSupersample) {
    RgbxImage src = randomRgbx(720, 40, 2);
    // 200 / 720 = 0.278 lies below the limit of 0.3, 300 / 720 = 0.417 above it.
    const struct {
        int outW;
        prim::Interp mode;
    } cases[] = {{200, prim::Interp::Super}, {300, prim::Interp::Lanczos}};
    for (const auto& c : cases) {
        RgbxImage got(c.outW, 30), want(c.outW, 30);
        ASSERT_EQ(cropToOutput(src.px.data(), src.stride, 720, 40, 5, 5, 0, 0, got.px.data(), got.stride, c.outW, 30), 1);
        // The reference calls the resampler directly, starting at row 5, on the 40 - 5 - 5 = 30
        // rows the crop leaves. The height is unchanged, hence the vertical factor 1.
        ASSERT_EQ(prim::resizeChannels(src.at(0, 5), src.stride, {720, 30}, want.px.data(), want.stride, {c.outW, 30},
                                       c.outW / 720.0, 1.0, c.mode, 4),
                  prim::StsNoErr);
        EXPECT_EQ(got.px, want.px) << c.outW;
    }
}

TEST(CropToOutput, EmptyCropWritesNothing) {
    RgbxImage src = randomRgbx(20, 12, 3);
    RgbxImage dst(10, 10, 0x11);
    const auto before = dst.px;
    // 8 + 12 columns use up the width of 20; in the next call 6 + 6 rows use up the height of 12.
    EXPECT_EQ(cropToOutput(src.px.data(), src.stride, 20, 12, 0, 0, 8, 12, dst.px.data(), dst.stride, 10, 10), 0);
    EXPECT_EQ(cropToOutput(src.px.data(), src.stride, 20, 12, 6, 6, 0, 0, dst.px.data(), dst.stride, 10, 10), 0);
    EXPECT_EQ(dst.px, before);
}

// Bytes 0..2 of every pixel, and byte 3 apart.
std::vector<int> channel(RgbxImage& img, int c) {
    // Rows in order, without the stride padding, so statistics over the result count real pixels.
    std::vector<int> out;
    for (int y = 0; y < img.h; ++y)
        for (int x = 0; x < img.w; ++x) out.push_back(img.at(x, y)[c]);
    return out;
}

TEST(StretchLevels, FlatImageAtStrengthZeroIsUnchanged) {
    // Scale 128 (32640 / 255) leaves a byte as it is. At 0.01 the offset is 0.49 and the quotient
    // 32640 / 254.02 = 128.49, too little to move either off its neutral value.
    for (float s : {0.0f, 0.01f}) {
        RgbxImage img(40, 40, 128);
        const auto before = img.px;
        EXPECT_EQ(stretchLevels_8uAC4(img.px.data(), img.stride, 40, 40, s, s), 1);
        EXPECT_EQ(img.px, before) << s;
    }
}

TEST(StretchLevels, LumaSpanIsStretchedToTheFullRange) {
    // Byte 0 only 16 and 235: offset 16, scale trunc(32640 / 219) = 149.
    RgbxImage img(40, 40, 128);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            img.at(x, y)[0] = x < 20 ? 16 : 235;
            img.at(x, y)[3] = 7;
        }
    ASSERT_EQ(stretchLevels_8uAC4(img.px.data(), img.stride, 40, 40, 1.0f, 0.0f), 1);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            // (235 - 16) * 149 / 128 = 254.9, rounded to 255; 16 lands on 0. Byte 1 keeps its 128
            // because the chroma strength is 0.
            ASSERT_EQ(img.at(x, y)[0], x < 20 ? 0 : 255);
            ASSERT_EQ(img.at(x, y)[1], 128);
            ASSERT_EQ(img.at(x, y)[3], 7);
        }
}

TEST(StretchLevels, StrongStretchOfANarrowHistogramStopsAtScale255) {
    // Flat 128: low 49, high 206. Luma at strength 2: offset 98, quotient
    // 32640 / 59 = 553, limited to 255: (128 - 98) * 255 / 128 = 59.8 -> 60
    // (its low byte, 41, would give 10). Chroma: m = 49, the same scale;
    // offset trunc(98) = 98, then t = (127 - 98) * 255 / 128 = 57 < 127:
    // 97, and (128 - 97) * 255 / 128 = 61.8 -> 62.
    RgbxImage img(40, 40, 128);
    ASSERT_EQ(stretchLevels_8uAC4(img.px.data(), img.stride, 40, 40, 2.0f, 2.0f), 1);
    EXPECT_EQ(img.at(20, 20)[0], 60);
    EXPECT_EQ(img.at(20, 20)[1], 62);
    EXPECT_EQ(img.at(20, 20)[2], 62);
    // Byte 3 started at 128 like the others, so a stretch applied to it would show as 60 or 62.
    EXPECT_EQ(img.at(20, 20)[3], 128);
}

TEST(StretchLevels, NonFiniteStrengthsAreRefused) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // The first element spells out its type so that the braced ones after it can take the same.
    // Either strength being non-finite is enough for a refusal.
    for (auto [l, c] : {std::pair{nan, 0.0f}, {0.0f, inf}, {-inf, 1.0f}}) {
        RgbxImage img = scene(40, 40);
        const auto before = img.px;
        EXPECT_EQ(stretchLevels_8uAC4(img.px.data(), img.stride, 40, 40, l, c), 0);
        EXPECT_EQ(img.px, before);
    }
}

TEST(StretchLevels, StrengthsFarOutOfRangeStayDefined) {
    // Beyond 2 the quotients leave the byte range (or their denominator
    // reaches 0): offsets and scales stop at 0 and 255.
    for (float s : {1.3e3f, 1e30f, -5.0f}) {
        RgbxImage img = scene(40, 40);
        EXPECT_EQ(stretchLevels_8uAC4(img.px.data(), img.stride, 40, 40, s, s), 1) << s;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x) ASSERT_EQ(img.at(x, y)[3], (x ^ y) & 255);
    }
}

TEST(EnhanceOutput, ArgumentLimits) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The rows sit on both sides of each limit: sides from 8, amount up to 10, ratios 0.01 to 10,
    // stretch strengths 0 to 2. The stretch itself accepts strengths above 2; the refusal belongs
    // to this entry.
    const struct {
        int w, h;
        float amount;
        double rw, rh;
        float luma, chroma;
        int result;
    } cases[] = {
        {7, 100, 1, 1, 1, 0, 0, 0},    {8, 8, 1, 1, 1, 0, 0, 1},       {100, 7, 1, 1, 1, 0, 0, 0},
        {16, 16, 10, 1, 1, 0, 0, 1},   {16, 16, 10.5f, 1, 1, 0, 0, 0}, {16, 16, -0.1f, 1, 1, 0, 0, 0},
        {16, 16, nan, 1, 1, 0, 0, 0},  {16, 16, 1, 0.01, 10, 0, 0, 1}, {16, 16, 1, 0.0099, 1, 0, 0, 0},
        {16, 16, 1, 1, 10.01, 0, 0, 0}, {16, 16, 1, 1, nan, 0, 0, 0},  {16, 16, 1, 1, 1, 2.0f, 2.0f, 1},
        {16, 16, 1, 1, 1, 2.01f, 0, 0}, {16, 16, 1, 1, 1, 0, -0.5f, 0}, {16, 16, 1, 1, 1, nan, 0, 0},
    };
    for (const auto& c : cases) {
        RgbxImage img = scene(c.w, c.h);
        const auto before = img.px;
        EXPECT_EQ(enhanceOutput(img.px.data(), img.stride, c.w, c.h, c.amount, c.rw, c.rh, c.luma, c.chroma), c.result)
            << c.w << "x" << c.h << " amount " << c.amount << " ratios " << c.rw << "," << c.rh << " stretch "
            << c.luma << "," << c.chroma;
        if (c.result == 0) {
            EXPECT_EQ(img.px, before);
        }
        // `before` is a plain byte vector, so the pixel's position is worked out by hand from the
        // stride.
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) ASSERT_EQ(img.at(x, y)[3], before[std::size_t(y) * img.stride + 4 * x + 3]);
    }
}

TEST(EnhanceOutput, RatiosBelowFourFifthsCountAsFourFifths) {
    auto run = [](double rw, double rh) {
        RgbxImage img = scene(48, 40);
        EXPECT_EQ(enhanceOutput(img.px.data(), img.stride, 48, 40, 2.0f, rw, rh, 0, 0), 1);
        return img.px;
    };
    EXPECT_EQ(run(0.5, 2.0), run(0.8, 2.0));
    EXPECT_EQ(run(2.0, 0.5), run(2.0, 0.8));
    // Without this the two equalities would also hold for code that ignored the ratios; it shows
    // too that horizontal and vertical are told apart.
    EXPECT_NE(run(0.5, 2.0), run(2.0, 0.8));
}

TEST(EnhanceOutput, SharpensTheLuma) {
    RgbxImage img = scene(48, 40);
    const auto before = channel(img, 0);
    ASSERT_EQ(enhanceOutput(img.px.data(), img.stride, 48, 40, 3.0f, 1.0, 1.0, 0, 0), 1);
    // Edges gain contrast: the spread of the red (luma-carrying) channel grows.
    auto spread = [](const std::vector<int>& v) {
        // Variance as the mean of the squares less the square of the mean.
        double s = 0, q = 0;
        for (int x : v) s += x, q += double(x) * x;
        return q / v.size() - (s / v.size()) * (s / v.size());
    };
    EXPECT_GT(spread(channel(img, 0)), spread(before));
}

TEST(EnhanceOutput, AFailedBufferLeavesTheImage) {
    RgbxImage img = scene(16, 16);
    const auto before = img.px;
    prim::test_hooks::failVectorAllocations(1);
    // EXPECT rather than ASSERT, so that a mismatch still reaches the line that turns the hook
    // off; left on, it would disturb later tests in the same process.
    EXPECT_EQ(enhanceOutput(img.px.data(), img.stride, 16, 16, 1.0f, 1.0, 1.0, 0, 0), 0);
    prim::test_hooks::failVectorAllocations(0);
    EXPECT_EQ(img.px, before);
}

}  // namespace
