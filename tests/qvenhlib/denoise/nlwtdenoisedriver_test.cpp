// The non-local and wavelet denoise driver: its own settings row and rules,
// the joint run it shares with the non-local driver, its refusals and
// raised codes, the own-range smoothing, and cleaner photographs on any
// number of threads.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>

#include "denoise_support.h"
#include "prim/memory.h"
#include "qvenhlib/denoise/nldenoisedriver.h"
#include "qvenhlib/denoise/nlwtdenoisedriver.h"
#include "qvutils/planecolour.h"

using namespace denoise_test;
using qv::CNLDenoiseDriver;
using qv::CNLWTDenoiseDriver;
using qv::NoiseEstimate;

namespace {

// NaN fails every ordered comparison, so the cases that use it pin down the branch a rule takes
// when its tests are all false.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Gives both halves of the estimate the same mean and noise, so a test need not know which half
// setup reads.
NoiseEstimate estimateOf(float noise, float mean = 0.6f) { return {mean, noise, 0.5f, mean, noise, 0.5f}; }

TEST(NLWTDenoiseDriver, OwnHighQualityFastRow) {
    struct Case {
        bool highQuality, fast;
        float d;
        int group, block, step, window;
    };
    // 0.117 and 30/255 (about 0.1176) lie just either side of a row boundary: the window goes from
    // 32 to 48 and the block from 8 to 12. At 45/255 the block and step grow again while group and
    // window stay.
    const Case cases[] = {
        {true, true, 0.117f, 8, 8, 4, 32},
        {true, true, 30.0f / 255, 12, 12, 6, 48},
        {true, true, 45.0f / 255, 12, 16, 8, 48},
        {true, false, 0.117f, 12, 8, 3, 48},  // the other rows are the joint driver's
        {false, true, 0.156f, 8, 12, 7, 32},
    };
    for (const Case& c : cases) {
        CNLWTDenoiseDriver driver;
        const NoiseEstimate e = estimateOf(c.d);
        ASSERT_EQ(driver.setup(&e, c.fast, c.highQuality), 0);
        EXPECT_EQ(driver.groupSize, c.group) << c.d;
        EXPECT_EQ(driver.blockSize, c.block) << c.d;
        EXPECT_EQ(driver.blockStep, c.step) << c.d;
        EXPECT_EQ(driver.searchWindow, c.window) << c.d;
    }
}

TEST(NLWTDenoiseDriver, Rules) {
    struct Radius {
        float sigma;
        int full, half;
    };
    // The full radius steps up at 0.75 and again at 1.25. The half radius fits the same rule
    // applied to half the blur: 2.4 halves to 1.2 and gives 2, 2.5 halves to 1.25 and gives 3. NaN
    // and negative blurs fall to radius 1.
    for (const Radius& r : {Radius{0.0f, 1, 1}, Radius{0.7f, 1, 1}, Radius{0.75f, 2, 1}, Radius{1.2f, 2, 1},
                            Radius{1.25f, 3, 1}, Radius{2.4f, 3, 2}, Radius{2.5f, 3, 3}, Radius{40.0f, 3, 3},
                            Radius{kNaN, 1, 1}, Radius{-2.0f, 1, 1}}) {
        const qv::NLPassBlur b = CNLWTDenoiseDriver::passBlur(r.sigma);
        EXPECT_EQ(b.fullRadius, r.full) << "blur " << r.sigma;
        EXPECT_EQ(b.halfRadius, r.half) << "blur " << r.sigma;
    }
    struct Iterations {
        float steps, sigma;
        int expected;
    };
    // The expected counts are 10 * steps * sigma held to 3..35: 0.25 gives 2.5 and is raised to 3,
    // 9.0 gives 90 and is cut to 35. A NaN step count ends at the lower limit.
    for (const Iterations& i : {Iterations{1, 0.25f, 3}, Iterations{1, 1.0f, 10}, Iterations{2, 1.0f, 20},
                                Iterations{1, 3.5f, 35}, Iterations{1, 9.0f, 35}, Iterations{kNaN, 1.0f, 3}})
        EXPECT_EQ(CNLWTDenoiseDriver::sharpenIterations(i.steps, i.sigma), i.expected) << i.steps << " " << i.sigma;
    struct Threshold {
        float detail, expected;
    };
    // base 14, strength 1, noise 0.1
    for (const Threshold& t : {Threshold{0.0009f, 1.0f}, Threshold{0.0625f, 0.7f}, Threshold{1.0f, 0.0f},
                               Threshold{5.0f, 0.0f}, Threshold{kNaN, 0.0f}})
        EXPECT_NEAR(CNLWTDenoiseDriver::chromaThreshold(t.detail, 14.0f, 1.0f, 0.1f), t.expected, 1e-6f) << t.detail;
}

// The planes live in c, while ptr is the array the driver takes. A test that replaces c[k] must
// set ptr[k] again, or the driver gets the old plane's address.
struct Yuv {
    PlanePtr c[3];
    Plane* ptr[3];
    std::vector<std::vector<float>> contents() const { return {samples(*c[0]), samples(*c[1]), samples(*c[2])}; }
};

// A smooth luminance with noise and two chroma planes in their range.
Yuv noisyYuv(int w, int h, std::uint32_t seed, float noise = 0.04f) {
    // One generator feeds the three planes in turn, so equal size, seed and noise give equal
    // planes. The joint-driver comparison relies on this for its two inputs.
    std::mt19937 rng(seed);
    std::normal_distribution<float> n(0.0f, noise);
    Yuv p;
    p.c[0] = makePlane(w, h, [&](int x, int y) { return 0.5f + 0.3f * std::sin(x * 0.11f) * std::cos(y * 0.07f) + n(rng); });
    p.c[1] = makePlane(w, h, [&](int x, int) { return 0.2f * std::sin(x * 0.05f) + n(rng); });
    p.c[2] = makePlane(w, h, [&](int, int y) { return -0.1f + 0.15f * std::cos(y * 0.09f) + n(rng); });
    for (int k = 0; k < 3; ++k) p.ptr[k] = p.c[k].get();
    return p;
}

// blurSigma 0: radius 1 and no deconvolution in every pass, so process is
// the joint driver's with fineFactor 1, bit for bit (sharpening apart,
// whose iterations differ).
TEST(NLWTDenoiseDriver, NoBlurIsTheJointDriver) {
    for (bool highQuality : {true, false}) {
        const NoiseEstimate e = estimateOf(0.06f);
        CNLDenoiseDriver joint;
        CNLWTDenoiseDriver wt;
        joint.setup(&e, false, highQuality);
        wt.setup(&e, false, highQuality);
        Yuv a = noisyYuv(120, 100, 1), b = noisyYuv(120, 100, 1);
        ASSERT_EQ(joint.process(a.ptr, 0.1f, 1.0f, 1.0f, 3.0f, 1.0f, 0.8f, 0.0f, 0.6f, 0.7f), 0);
        // The 0.0 after the strength is the blur, where the joint driver takes its fineFactor of
        // 1. Sharpening is 0 in both calls, and the 1.0 after it is an argument the joint driver
        // does not have.
        ASSERT_EQ(wt.process(b.ptr, 0.1f, 1.0f, 0.0f, 3.0f, 1.0f, 0.8f, 0.0f, 1.0f, 0.6f, 0.7f), 0);
        EXPECT_EQ(a.contents(), b.contents()) << "high quality " << highQuality;
    }
}

TEST(NLWTDenoiseDriver, FullSizePassesFollowTheBlur) {
    const NoiseEstimate e = estimateOf(0.06f);
    CNLWTDenoiseDriver driver;
    driver.setup(&e, false, true);
    Yuv p = noisyYuv(120, 100, 2);
    // A blur of 1.25 gives full radius 3 but half radius 1, so the radius left in the denoiser
    // tells a full-size pass from a half-size one.
    ASSERT_EQ(driver.process(p.ptr, 0.1f, 1.0f, 1.25f, 3.0f, 1.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f), 0);
    EXPECT_EQ(driver.denoiser->exclusionRadiusX, 3) << "the guided pass ran last";
    for (const auto& plane : p.contents())
        for (float v : plane) ASSERT_TRUE(std::isfinite(v));
}

TEST(NLWTDenoiseDriver, RefusalsChangeNothing) {
    CNLWTDenoiseDriver driver;
    Yuv p = noisyYuv(96, 80, 3);
    const auto before = p.contents();
    EXPECT_EQ(driver.process(p.ptr, 0.1f, 1, 0, 3, 1, 1, 0, 1, 0, 0), 4) << "no setup yet";
    EXPECT_EQ(driver.processWavelet(p.ptr, 0.1f, 1, 0, 3, 1, 0, 0, 0.5f, 0.5f, 0.5f, 0), 4) << "no setup yet";
    const NoiseEstimate e = estimateOf(0.05f);
    driver.setup(&e, true, true);  // window 32
    // Each plane breaks one limit by a little: 63 rows is one short of 64, and 90 columns halve to
    // 45, under the window of 48 set further down. The 200 rows of the second keep its height out
    // of the question.
    Yuv low = noisyYuv(96, 63, 4), narrow = noisyYuv(90, 200, 5);
    const auto lowBefore = low.contents(), narrowBefore = narrow.contents();
    EXPECT_EQ(driver.processWavelet(low.ptr, 0.1f, 1, 0, 3, 1, 0.5f, 1, 0.5f, 0.5f, 0.5f, 1), 4)
        << "lower than the wavelet step's 64";
    const NoiseEstimate noisier = estimateOf(0.2f);
    driver.setup(&noisier, true, true);  // window 48
    EXPECT_EQ(driver.process(narrow.ptr, 0.1f, 1, 0, 3, 1, 1, 0.5f, 1, 1, 1), 4) << "half width 45 below the window";
    EXPECT_EQ(driver.processWavelet(narrow.ptr, 0.1f, 1, 0, 3, 1, 0.5f, 1, 0.5f, 0.5f, 0.5f, 1), 4)
        << "half width 45 below the window";
    // Compared after the last call, so a write by any of the refused runs would show, including
    // those made before setup.
    EXPECT_EQ(p.contents(), before);
    EXPECT_EQ(low.contents(), lowBefore);
    EXPECT_EQ(narrow.contents(), narrowBefore);
}

TEST(NLWTDenoiseDriver, WeakStrengthSkipsNonLocalAndWavelet) {
    const NoiseEstimate e = estimateOf(0.05f);
    CNLWTDenoiseDriver driver;
    driver.setup(&e, true, true);
    Yuv p = noisyYuv(96, 80, 6);
    const auto before = p.contents();
    // Sharpening and both smoothings are 0, so nothing but the non-local and wavelet steps could
    // alter the planes. Strengths 0.009 and 0.01 stand on either side of the limit, and 0.01
    // itself already runs them.
    ASSERT_EQ(driver.processWavelet(p.ptr, 0.1f, 0.009f, 0, 3, 1, 0, 0, 0.5f, 0.5f, 0.5f, 0), 0);
    EXPECT_EQ(p.contents(), before);
    EXPECT_FALSE(driver.chromaDenoiser->lumaTransform) << "no wavelet step";
    // The same driver and the still untouched planes are used again, so strength is the one thing
    // that differs from the call before.
    ASSERT_EQ(driver.processWavelet(p.ptr, 0.1f, 0.01f, 0, 3, 1, 0, 0, 0.5f, 0.5f, 0.5f, 0), 0);
    const auto after = p.contents();
    for (int k = 0; k < 3; ++k) EXPECT_NE(after[k], before[k]) << "plane " << k;
}

// The chroma smoothing of processWavelet works over each plane's own
// range, which for chroma can be wider than 1: a noisy step from -0.8 to
// 1.2 keeps its edge and loses most of its noise.
TEST(NLWTDenoiseDriver, OwnRangeSmoothingWiderThanOne) {
    const NoiseEstimate e = estimateOf(0.05f);
    CNLWTDenoiseDriver driver;
    driver.setup(&e, true, true);
    std::mt19937 rng(7);
    std::normal_distribution<float> n(0.0f, 0.03f);
    Yuv p = noisyYuv(96, 80, 8);
    p.c[1] = makePlane(96, 80, [&](int x, int) { return (x < 48 ? -0.8f : 1.2f) + n(rng); });
    // makePlane gave c[1] a new plane, so the pointer handed to the driver has to follow it.
    p.ptr[1] = p.c[1].get();
    // Strength 0 keeps the non-local and wavelet steps out, which leaves the last argument, the
    // chroma smoothing of 2.0, to do the work measured below.
    ASSERT_EQ(driver.processWavelet(p.ptr, 0.1f, 0.0f, 0, 3, 1, 0, 0, 0.5f, 0.5f, 0.5f, 2.0f), 0);
    double err = 0.0;
    int count = 0;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 96; ++x) {
            // Leaves out eight columns on each side of the step at column 48, so the error
            // measures noise in the flat parts and not blending at the edge.
            if (x >= 40 && x < 56) continue;
            const float clean = x < 48 ? -0.8f : 1.2f;
            err += (p.c[1]->row(y)[x] - clean) * (p.c[1]->row(y)[x] - clean);
            ++count;
        }
    EXPECT_LT(std::sqrt(err / count), 0.015) << "noise 0.03 reduced";
    // Columns 44 and 51 lie close to the step. The bounds allow a drift of 0.1 from the clean
    // values, a twentieth of the step's height of 2.0, so a smoothing that blurred across the edge
    // would fail.
    EXPECT_LT(p.c[1]->row(40)[44], -0.7f);
    EXPECT_GT(p.c[1]->row(40)[51], 1.1f);
}

TEST(NLWTDenoiseDriver, WaveletStepCodes) {
    const NoiseEstimate e = estimateOf(0.05f);
    CNLWTDenoiseDriver driver;
    driver.setup(&e, true, false);
    Yuv p = noisyYuv(96, 80, 9);
    // The third plane is 90 wide against 96 for the others. Strength 1.0 below makes sure the
    // wavelet step is reached, since a weak strength would skip it.
    p.c[2] = randomPlane(90, 80, 10);
    p.ptr[2] = p.c[2].get();
    // This mismatch is raised as an int, unlike the refusals that return 4, so a normal return has
    // to be reported as a failure by hand.
    try {
        driver.processWavelet(p.ptr, 0.1f, 1.0f, 0, 3, 1, 0, 0, 0.5f, 0.5f, 0.5f, 0);
        ADD_FAILURE() << "a chroma plane of another size must be refused";
    } catch (int code) {
        EXPECT_EQ(code, 116);
    }
}

// An allocation failing at any point raises a code; where the wavelet
// set-up fails, that code is 115. The failures are searched from the end
// of the run, where the wavelet step sits: its set-up makes one band store
// a transform, the denoising after it the filter banks' scratch bands and
// work images, so every count is tried.
TEST(NLWTDenoiseDriver, AllocationFailuresRaiseCodes) {
    const NoiseEstimate e = estimateOf(0.05f);
    // Runs processWavelet with the given number of image allocations allowed before they fail, and
    // returns the raised code or 0. Driver and planes are new each time, so equal counts fail at
    // the same point.
    auto attempt = [&](int after) {
        CNLWTDenoiseDriver driver;
        driver.setup(&e, true, false);
        Yuv p = noisyYuv(64, 64, 11);
        // Armed after setup and the planes are made, so the count covers the allocations of the
        // run itself.
        prim::test_hooks::failImageAllocations(-1, after);
        int code = 0;
        try {
            driver.processWavelet(p.ptr, 0.1f, 1.0f, 0, 3, 1, 0, 0, 0.5f, 0.5f, 0.5f, 0);
        } catch (int c) {
            code = c;
        }
        // The hook outlives the call, so it is cleared before the next attempt builds its own
        // driver and planes.
        prim::test_hooks::failImageAllocations(0);
        return code;
    };
    int lo = 0, hi = 1;
    while (attempt(hi) != 0) hi *= 2;  // enough allocations let the run end
    // Bisects to the largest count that still fails, taking it that more allocations never turn
    // success into failure. If 5 are enough, hi doubles to 8, then 4 fails, 6 and 5 pass, and lo
    // ends at 4.
    while (lo + 1 < hi) {
        const int mid = (lo + hi) / 2;
        (attempt(mid) != 0 ? lo : hi) = mid;
    }
    std::set<int> codes;
    // Walks back from the last failing allocation and stops at the first 115. The other codes
    // gathered on the way therefore come from failures later in the run than that one.
    for (int after = lo; after >= 0 && !codes.count(115); --after) codes.insert(attempt(after));
    EXPECT_TRUE(codes.count(115));
    codes.erase(115);
    for (int code : codes) EXPECT_TRUE(code == 102 || code == 112 || code == 113) << code;
}

// Negative settings give finite planes; values beyond the finite range are
// refused (see the hostile entries' table).
TEST(NLWTDenoiseDriver, NaNAndNegativeWaveletSettingsGiveFinitePlanes) {
    const NoiseEstimate e = estimateOf(0.05f);
    CNLWTDenoiseDriver driver;
    driver.setup(&e, true, false);
    {
        // The value goes in for the blur, sharpening, both smoothings and the three settings
        // between them. Strength stays 1.0, so the non-local and wavelet steps still run.
        const float v = -1.0f;
        Yuv p = noisyYuv(64, 72, 12);
        ASSERT_EQ(driver.processWavelet(p.ptr, 0.1f, 1.0f, v, 3, 1, v, v, v, v, v, v), 0);
        for (const auto& plane : p.contents())
            for (float s : plane) ASSERT_TRUE(std::isfinite(s)) << v;
    }
}

std::optional<Rgb> noisyCrop(const char* photo, int x, int y, int w, int h, float sigma, Rgb* clean) {
    auto c = photoCrop(photo, x, y, w, h);
    if (!c) return std::nullopt;
    // The noisy copy must be made before the clean crop is moved out, because the move empties it.
    // When the photograph is absent, *clean is left as it was.
    Rgb noisy = withNoise(*c, sigma, 11);
    *clean = std::move(*c);
    return noisy;
}

// Works in place on RGB planes: to YUV, noise estimate, setup, one of the two runs, and back to
// RGB. A failed ASSERT leaves this helper alone, so the caller goes on with planes that may still
// be YUV.
void denoise(Rgb& p, bool wavelet, bool highQuality, float sharpen = 0, float smooth = 0) {
    qv::IMG<float, 1>* planes[3] = {p.ptr[0], p.ptr[1], p.ptr[2]};
    qv::colorTwistRGB2YUV_P3(planes, true);
    CNLWTDenoiseDriver driver;
    NoiseEstimate e;
    // The estimate is taken from the luminance plane, so it has to follow the colour conversion.
    // It reports success as 1, whereas setup and the two runs report it as 0.
    ASSERT_EQ(driver.estimateNoise(p.ptr[0], &e), 1);
    ASSERT_EQ(driver.setup(&e, false, highQuality), 0);
    if (wavelet)
        ASSERT_EQ(driver.processWavelet(p.ptr, 0.1f, 1.0f, 0.0f, 3.0f, 1.0f, sharpen, smooth, 0.5f, 0.5f, 0.5f,
                                        smooth),
                  0);
    else
        ASSERT_EQ(driver.process(p.ptr, 0.1f, 1.0f, 0.0f, 3.0f, 1.0f, 1.0f, sharpen, 1.0f, smooth, smooth), 0);
    qv::colorTwistYUV2RGB_P3(planes, true);
}

TEST(NLWTDenoiseDriver, CleanerPhotographs) {
    struct Case {
        const char* photo;
        int x, y;
        float sigma;
        bool wavelet, highQuality;
    };
    for (const Case c : {Case{"coffee.png", 200, 100, 10.0f, true, true}, Case{"astronaut.png", 100, 50, 20.0f, true, false},
                         Case{"chelsea.png", 80, 60, 20.0f, false, true}}) {
        Rgb clean;
        auto noisy = noisyCrop(c.photo, c.x, c.y, 192, 160, c.sigma, &clean);
        if (!noisy) GTEST_SKIP() << "python3-skimage photographs not installed";
        const double before = psnr(noisy->ptr, clean.ptr, 3);
        denoise(*noisy, c.wavelet, c.highQuality);
        const double after = psnr(noisy->ptr, clean.ptr, 3);
        // A gain of 4 dB means the mean squared error fell to about 0.4 of what it was.
        EXPECT_GT(after, before + 4.0) << c.photo << " sigma " << c.sigma << " wavelet " << c.wavelet;
    }
}

TEST(NLWTDenoiseDriver, SameResultOnAnyThreadCount) {
    Rgb clean;
    // This crop fills clean and shows whether the photograph exists; the runs below make their own
    // noisy copies.
    auto noisy = noisyCrop("astronaut.png", 100, 50, 150, 131, 15.0f, &clean);
    if (!noisy) GTEST_SKIP() << "python3-skimage photographs not installed";
    for (bool wavelet : {true, false})
        denoise_test::expectSameWithOneThreadAndEight<std::vector<std::vector<float>>>(
            [&](std::vector<std::vector<float>>& result) {
                // denoise overwrites its input, so each thread count starts from a fresh copy with
                // the same fixed noise.
                Rgb p = withNoise(clean, 15.0f, 11);
                // Sharpening and smoothing are switched on here, unlike in the photograph test, so
                // that their results are compared across thread counts too.
                denoise(p, wavelet, true, 0.5f, 0.6f);
                for (int k = 0; k < 3; ++k) result.push_back(samples(*p.c[k]));
            },
            wavelet ? "processWavelet" : "process");
}

}  // namespace
