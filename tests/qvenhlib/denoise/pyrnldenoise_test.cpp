// The pyramid non-local denoiser: its per-level tables, its refusals, the
// level noise measurement, the detail gain, and cleaner photographs on any
// number of threads.
#include <gtest/gtest.h>

#include <cstring>

#include "denoise_support.h"
#include "qvenhlib/denoise/nlimdenoise.h"
#include "qvenhlib/denoise/pyrnldenoise.h"

using namespace denoise_test;
using qv::CPyrNLDenoise;

namespace {

using Image = qv::IMG3<float>;

std::unique_ptr<Image> imageOf(const Rgb& rgb) {
    const int w = rgb.c[0]->width, h = rgb.c[0]->height;
    auto image = std::make_unique<Image>(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k) image->row(y)[3 * x + k] = rgb.c[k]->row(y)[x];
    return image;
}

std::unique_ptr<Image> randomImage(int w, int h, std::uint32_t seed) {
    Rgb rgb;
    for (int k = 0; k < 3; ++k) {
        rgb.c[k] = randomPlane(w, h, seed + k);
        rgb.ptr[k] = rgb.c[k].get();
    }
    return imageOf(rgb);
}

std::vector<float> contents(const Image& image) {
    std::vector<float> v;
    for (int y = 0; y < image.height; ++y) v.insert(v.end(), image.row(y), image.row(y) + 3 * image.width);
    return v;
}

TEST(PyrNLDenoise, DefaultTablesEveryEntryDefined) {
    CPyrNLDenoise d;
    EXPECT_EQ(d.levels, 3);
    // Levels 0..2 run groups of up to 16, 16 and 8 blocks.
    const int groups[3] = {16, 16, 8};
    for (int j = 0; j < 3; ++j) {
        qv::CNLImDenoise nl(d.groupCode[j], d.exclusionRadius[j], d.block[j], d.window[j]);
        EXPECT_EQ(nl.groupMaximum, groups[j]) << j;
    }
    EXPECT_EQ(std::vector<int>(d.block, d.block + 3), (std::vector<int>{12, 8, 6}));
    EXPECT_EQ(std::vector<int>(d.step, d.step + 3), (std::vector<int>{5, 3, 2}));
    EXPECT_EQ(std::vector<int>(d.window, d.window + 3), (std::vector<int>{64, 32, 24}));
    // The entries below the tuned ones hold the deepest tuned value.
    for (int j = 4; j < 8; ++j) {
        EXPECT_EQ(d.groupCode[j], 2);
        EXPECT_EQ(d.block[j], 4);
        EXPECT_EQ(d.step[j], 1);
        EXPECT_EQ(d.window[j], 16);
        EXPECT_EQ(d.detailGain[j], 1.0f);
        EXPECT_EQ(d.levelNoise[2][j], 0.002f);
    }
}

TEST(PyrNLDenoise, RefusalsLeaveTheImage) {
    auto image = randomImage(100, 100, 1);
    const auto before = contents(*image);
    CPyrNLDenoise d;
    // 100 x 100 pads to 104: level 3 is 13 wide, less than 16 past its
    // margin of 1, so the measurement refuses.
    EXPECT_EQ(d.denoise(*image, true), 7);
    EXPECT_EQ(contents(*image), before);
    for (float& f : {std::ref(d.factors[2]), std::ref(d.factors[3]), std::ref(d.factors[4])}) f = 0.05f;
    EXPECT_EQ(d.denoise(*image, false), 0);
    EXPECT_EQ(contents(*image), before);
    d.factors[3] = 0.1f;
    d.levels = 5;
    EXPECT_EQ(d.denoise(*image, false), 4) << "beyond the tuned tables";
    d.levels = 3;
    d.window[1] = 60;  // level 1 is 52 wide
    EXPECT_EQ(d.denoise(*image, false), 4);
    EXPECT_EQ(contents(*image), before);
    d.window[1] = 32;
    EXPECT_EQ(d.denoise(*image, false), 0);
    EXPECT_NE(contents(*image), before);
}

TEST(PyrNLDenoise, LevelNoiseMeasurement) {
    CPyrNLDenoise d;
    // Margins 12, 6, 3, 1: 100 x 100 fails at level 3 of the first channel;
    // the levels measured before keep their results, the rest their values.
    auto small = randomImage(100, 100, 2);
    ASSERT_EQ(d.analyse(*small), 0);
    EXPECT_EQ(d.estimateLevelNoise(), 0);
    for (int j = 0; j < 3; ++j) EXPECT_NE(d.levelNoise[0][j], 0.002f) << j;
    EXPECT_EQ(d.levelNoise[0][3], 0.002f);
    EXPECT_EQ(d.levelNoise[1][0], 0.002f);

    // A black image has no mid-tone pixel: the first bin, k = 1.
    auto black = std::make_unique<Image>(140, 140);
    for (int y = 0; y < 140; ++y) std::memset(black->row(y), 0, 140 * 3 * sizeof(float));
    ASSERT_EQ(d.analyse(*black), 0);
    EXPECT_EQ(d.estimateLevelNoise(), 1);
    for (int c = 0; c < 3; ++c)
        for (int j = 0; j <= 3; ++j) EXPECT_FLOAT_EQ(d.levelNoise[c][j], -1.048f / 2550) << c << "," << j;

    // Finer levels carry more of added noise.
    auto noisy = randomImage(140, 140, 3);
    ASSERT_EQ(d.analyse(*noisy), 0);
    EXPECT_GT(d.levelNoise[1][0], d.levelNoise[1][2]);

    d.levels = 6;
    EXPECT_EQ(d.analyse(*noisy), 4) << "no offset for level 6";
}

TEST(PyrNLDenoise, DetailGain) {
    auto source = randomImage(100, 100, 4);
    const auto input = contents(*source);
    const auto run = [&](float gain0) {
        CPyrNLDenoise d;
        d.detailGain[0] = gain0;
        auto image = randomImage(100, 100, 4);
        EXPECT_EQ(d.denoise(*image, false), 0);
        return contents(*image);
    };
    const auto plain = run(1.0f);
    EXPECT_EQ(run(1.0005f), plain) << "a gain within 0.001 of 1 is not applied";
    // Level 0 adds its denoised detail directly: at gain 0.5 the result is
    // the mean of the results at gains 0 and 1.
    const auto none = run(0.0f), half = run(0.5f);
    for (std::size_t i = 0; i < plain.size(); ++i)
        ASSERT_NEAR(half[i], 0.5f * (none[i] + plain[i]), 1e-5f) << i;
    EXPECT_NE(none, plain);
}

TEST(PyrNLDenoise, CoarsestLevelPassesThrough) {
    auto image = randomImage(128, 96, 5);
    qv::GIMG<float> red(128, 96);
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 128; ++x) red.row(y)[x] = image->row(y)[3 * x];
    qv::CLapPyramid reference;
    reference.build(red, 3, true);
    CPyrNLDenoise d;
    ASSERT_EQ(d.denoise(*image, false), 0);
    EXPECT_EQ(samples(*d.pyramids[0]->levelImages[3]), samples(*reference.levelImages[3]));
}

// The denoiser keeps its strengths at their defaults, whose noise caps
// (0.005) suit light noise: 4 levels of 255 here.
TEST(PyrNLDenoise, CleanerPhotographsOnAnyThreadCount) {
    auto clean = photoCrop("coffee.png", 150, 80, 200, 160);
    if (!clean) GTEST_SKIP() << "python3-skimage photographs not installed";
    double before = 0, after = 0;
    denoise_test::expectSameWithOneThreadAndEight<std::vector<float>>([&](std::vector<float>& result) {
        Rgb noisy = withNoise(*clean, 4.0f, 21);
        before = psnr(noisy.ptr, clean->ptr, 3);
        auto image = imageOf(noisy);
        CPyrNLDenoise d;
        ASSERT_EQ(d.denoise(*image, true), 0);
        result = contents(*image);
        for (int y = 0; y < 160; ++y)
            for (int x = 0; x < 200; ++x)
                for (int k = 0; k < 3; ++k) noisy.c[k]->row(y)[x] = image->row(y)[3 * x + k];
        after = psnr(noisy.ptr, clean->ptr, 3);
    });
    EXPECT_GT(after, before + 0.8);
}

}  // namespace
