// The non-local denoise driver: its settings table, its refusals, which
// passes run, the chroma grid's floor, and cleaner photographs on any
// number of threads.
#include <gtest/gtest.h>

#include "denoise_support.h"
#include "qvenhlib/denoise/nldenoisedriver.h"
#include "qvenhlib/detail/bilateralgrid.h"
#include "qvutils/planecolour.h"

using namespace denoise_test;
using qv::CNLDenoiseDriver;
using qv::NoiseEstimate;

namespace {

NoiseEstimate estimateOf(float noise, float mean = 0.6f) { return {mean, noise, 0.5f, mean, noise, 0.5f}; }

TEST(NLDenoiseDriver, SettingsTableRowByRow) {
    struct Case {
        bool highQuality, fast;
        float d;
        int group, block, step, window;
    };
    const float below30 = 0.117f, at30 = 30.0f / 255, at45 = 45.0f / 255, at40 = 40.0f / 255;
    const Case cases[] = {
        {true, true, below30, 8, 8, 4, 24},      {true, true, at30, 12, 12, 6, 32},
        {true, true, at45, 12, 16, 8, 48},       {true, false, below30, 12, 8, 3, 48},
        {true, false, at30, 16, 12, 5, 64},      {true, false, 0.17f, 16, 12, 5, 64},
        {true, false, at45, 16, 16, 7, 64},      {false, false, below30, 8, 8, 4, 32},
        {false, false, at30, 12, 12, 6, 48},     {false, false, at45, 12, 16, 8, 48},
        {false, true, at30, 8, 12, 7, 32},       {false, true, 0.156f, 8, 12, 7, 32},
        {false, true, at40, 12, 16, 9, 48},
    };
    for (const Case& c : cases) {
        CNLDenoiseDriver driver;
        const NoiseEstimate e = estimateOf(c.d);
        ASSERT_EQ(driver.setup(&e, c.fast, c.highQuality), 0);
        const std::string row = "hq " + std::to_string(c.highQuality) + " fast " + std::to_string(c.fast) +
                                " d " + std::to_string(c.d);
        EXPECT_EQ(driver.groupSize, c.group) << row;
        EXPECT_EQ(driver.blockSize, c.block) << row;
        EXPECT_EQ(driver.blockStep, c.step) << row;
        EXPECT_EQ(driver.searchWindow, c.window) << row;
        ASSERT_TRUE(driver.denoiser) << row;
        EXPECT_EQ(driver.denoiser->blockWidth, c.block) << row;
        EXPECT_EQ(driver.denoiser->windowWidth, c.window) << row;
        EXPECT_EQ(driver.denoiser->stepX, c.step) << row;
        EXPECT_EQ(driver.denoiser->groupMaximum, c.group) << row;
    }
}

TEST(NLDenoiseDriver, DarkPlanesCountAsNoisier) {
    CNLDenoiseDriver driver;
    // 0.07 at a mean of 0.25 counts as 0.14: the middle class.
    NoiseEstimate e = estimateOf(0.07f, 0.25f);
    driver.setup(&e, false, false);
    EXPECT_EQ(driver.searchWindow, 48);
    EXPECT_EQ(driver.blockSize, 12);
    // A black plane counts as the noisiest, with no division by zero.
    e = estimateOf(0.01f, 0.0f);
    driver.setup(&e, false, false);
    EXPECT_EQ(driver.blockSize, 16);
}

struct Yuv {
    PlanePtr c[3];
    Plane* ptr[3];
};

Yuv randomYuv(int w, int h, std::uint32_t seed) {
    Yuv p;
    p.c[0] = randomPlane(w, h, seed);
    for (int k = 1; k < 3; ++k)
        p.c[k] = makePlane(w, h, [&](int x, int y) { return (p.c[0]->row(y)[(x * 3 + k) % w] - 0.5f) * 0.6f; });
    for (int k = 0; k < 3; ++k) p.ptr[k] = p.c[k].get();
    return p;
}

std::vector<std::vector<float>> contents(const Yuv& p) {
    return {samples(*p.c[0]), samples(*p.c[1]), samples(*p.c[2])};
}

int runDefault(CNLDenoiseDriver& driver, Yuv& p, float strength, float sharpen = 0, float lumaSmooth = 0,
               float chromaSmooth = 0) {
    return driver.process(p.ptr, 0.1f, strength, 1.0f, 3.0f, 1.0f, 1.0f, sharpen, lumaSmooth, chromaSmooth);
}

TEST(NLDenoiseDriver, RefusalsChangeNothing) {
    CNLDenoiseDriver driver;
    Yuv p = randomYuv(40, 60, 1);
    const auto before = contents(p);
    EXPECT_EQ(runDefault(driver, p, 1.0f), 4) << "no setup yet";
    const NoiseEstimate e = estimateOf(0.05f);
    driver.setup(&e, true, true);  // window 24
    ASSERT_EQ(driver.searchWindow, 24);
    EXPECT_EQ(runDefault(driver, p, 1.0f, 1.0f, 1.0f, 1.0f), 4) << "half width 20 < 24";
    Yuv narrow = randomYuv(20, 60, 2);
    const auto narrowBefore = contents(narrow);
    EXPECT_EQ(runDefault(driver, narrow, 1.0f), 4) << "window wider than the plane";
    EXPECT_EQ(contents(p), before);
    EXPECT_EQ(contents(narrow), narrowBefore);
}

TEST(NLDenoiseDriver, WeakStrengthRunsNoNonLocalPass) {
    CNLDenoiseDriver driver;
    const NoiseEstimate e = estimateOf(0.05f);
    driver.setup(&e, true, true);
    Yuv p = randomYuv(64, 56, 3);
    const auto before = contents(p);
    ASSERT_EQ(runDefault(driver, p, 0.009f), 0);
    EXPECT_EQ(contents(p), before) << "nothing else asked for";
    ASSERT_EQ(runDefault(driver, p, 0.01f), 0);
    const auto after = contents(p);
    for (int k = 0; k < 3; ++k) EXPECT_NE(after[k], before[k]) << "plane " << k;
}

// The chroma grid never samples its range finer than 0.0053725503, and the
// luminance grid never finer than 0.005, whatever the overrides say.
TEST(NLDenoiseDriver, RangeFloorsAlsoBindOverrides) {
    CNLDenoiseDriver driver;
    const NoiseEstimate e = estimateOf(0.05f);
    driver.setup(&e, true, true);
    driver.chromaCellOverride = 6.0f;
    driver.chromaRangeOverride = 0.001f;
    driver.lumaCellOverride = 5.0f;
    driver.lumaRangeOverride = 0.001f;
    Yuv p = randomYuv(64, 56, 4);
    Yuv expected = randomYuv(64, 56, 4);
    ASSERT_EQ(runDefault(driver, p, 0.0f), 0);

    qv::BilateralFilter luma, chroma;
    ASSERT_EQ(luma.setup(64, 56, 5, 0, 0.0f, 1.0f, 0.005f), 0);
    luma.proc(*expected.c[0], *expected.c[0], 0.0f);
    ASSERT_EQ(chroma.setup(64, 56, 6, 0, CNLDenoiseDriver::kChromaMin, CNLDenoiseDriver::kChromaMax,
                           CNLDenoiseDriver::kChromaRangeFloor),
              0);
    chroma.proc(*expected.c[1], *expected.c[1], 0.0f);
    chroma.proc(*expected.c[2], *expected.c[2], 0.0f);
    EXPECT_EQ(contents(p), contents(expected));
}

// A noisy photograph crop in Y, U, V as a caller hands it over.
std::optional<Rgb> noisyCrop(const char* photo, int x, int y, int w, int h, float sigma, Rgb* clean) {
    auto c = photoCrop(photo, x, y, w, h);
    if (!c) return std::nullopt;
    Rgb noisy = withNoise(*c, sigma, 11);
    *clean = std::move(*c);
    return noisy;
}

void rgbToYuv(Rgb& p) {
    qv::IMG<float, 1>* planes[3] = {p.ptr[0], p.ptr[1], p.ptr[2]};
    qv::colorTwistRGB2YUV_P3(planes, true);
}
void yuvToRgb(Rgb& p) {
    qv::IMG<float, 1>* planes[3] = {p.ptr[0], p.ptr[1], p.ptr[2]};
    qv::colorTwistYUV2RGB_P3(planes, true);
}

void denoiseYuv(Rgb& p, bool highQuality, float sharpen = 0, float smooth = 0) {
    rgbToYuv(p);
    CNLDenoiseDriver driver;
    NoiseEstimate e;
    ASSERT_EQ(driver.estimateNoise(p.ptr[0], &e), 1);
    ASSERT_EQ(driver.setup(&e, false, highQuality), 0);
    ASSERT_EQ(driver.process(p.ptr, 0.1f, 1.0f, 1.0f, 3.0f, 1.0f, 1.0f, sharpen, smooth, smooth), 0);
    yuvToRgb(p);
}

TEST(NLDenoiseDriver, CleanerPhotographs) {
    struct Case {
        const char* photo;
        int x, y;
        float sigma;
        bool highQuality;
    };
    for (const Case c : {Case{"coffee.png", 200, 100, 10.0f, true}, Case{"astronaut.png", 100, 50, 20.0f, true},
                         Case{"chelsea.png", 80, 60, 20.0f, false}}) {
        Rgb clean;
        auto noisy = noisyCrop(c.photo, c.x, c.y, 192, 160, c.sigma, &clean);
        if (!noisy) GTEST_SKIP() << "python3-skimage photographs not installed";
        const double before = psnr(noisy->ptr, clean.ptr, 3);
        denoiseYuv(*noisy, c.highQuality);
        const double after = psnr(noisy->ptr, clean.ptr, 3);
        EXPECT_GT(after, before + 4.0) << c.photo << " sigma " << c.sigma;
    }
}

TEST(NLDenoiseDriver, SameResultOnAnyThreadCount) {
    Rgb clean;
    auto noisy = noisyCrop("astronaut.png", 100, 50, 150, 131, 15.0f, &clean);
    if (!noisy) GTEST_SKIP() << "python3-skimage photographs not installed";
    denoise_test::expectSameWithOneThreadAndEight<std::vector<std::vector<float>>>(
        [&](std::vector<std::vector<float>>& result) {
            Rgb p = withNoise(clean, 15.0f, 11);
            denoiseYuv(p, true, 0.5f, 0.6f);
            for (int k = 0; k < 3; ++k) result.push_back(samples(*p.c[k]));
        });
}

}  // namespace
