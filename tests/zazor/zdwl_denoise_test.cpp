// The four-scale denoise and its split, and what every oriented filter owes
// a caller: the same results on one thread as on many (on a photograph),
// and a failed allocation anywhere, inside the parallel orientation loop
// too, reported as MemoryException with the picture left alone.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "prim/memory.h"
#include "prim/parallel.h"
#include "qvio/formats.h"
#include "qvutils/errors.h"
#include "zazor/wrappers.h"
#include "zazor/zvgauss11.h"
#include "../support/threads.h"
#include "zdwl_fixtures.h"

using namespace zazor;

namespace {

const float kWeights[8] = {1.0f, 0.8f, 1.2f, 1.0f, 0.9f, 1.1f, 1.0f, 0.7f};
const float kThresholds[12] = {8, 8, 8, 7, 7, 7, 6, 6, 6, 5, 5, 5};
const float kSlopes[12] = {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};
const float kUppers[4] = {1.0f, 1.0f, 1.1f, 1.2f};

void texturedFloatPlanes(ImageBuf3<float>& image, int w, int h) {
    image.release();
    image.alloc(w, h);
    for (int k = 0; k < 3; ++k)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) at(image, k, x, y) = texture(x, y, k + 1);
}

std::vector<float> denoised(int scales, int orientations = 8, const float* thresholds = kThresholds,
                            float lower = 0.05f, const float* uppers = kUppers) {
    ImageBuf3<float> image;
    texturedFloatPlanes(image, 48, 40);
    EXPECT_EQ(zdwldn4scale_32fRGB_P3IR(image, thresholds, kSlopes, uppers, orientations, scales, lower), 1);
    return samples3(image);
}

TEST(FourScaleDenoise, ScaleCountsOutsideTwoToFourMeanFour) {
    const std::vector<float> four = denoised(4);
    for (int s : {1, 7, 9}) EXPECT_EQ(denoised(s), four) << s;
    EXPECT_NE(denoised(3), four);
}

// The planes' low-pass at sigma_0 (the columns its blur cannot reach keep
// the picture).
std::vector<float> lowPassOf(int scales) {
    ImageBuf3<float> image, low;
    texturedFloatPlanes(image, 48, 40);
    guassLPFHPF(image, low, zdwlScaleSigmas(scales)[0]);
    return samples3(low);
}

// A threshold no energy reaches and a floor of 0: every band is dropped and
// the picture becomes its sigma_0 low-pass.
TEST(FourScaleDenoise, UnreachableThresholdsLeaveTheLowPass) {
    std::vector<float> huge(12, 1e30f);
    for (int scales : {2, 4}) {
        SCOPED_TRACE(scales);
        EXPECT_EQ(denoised(scales, 4, huge.data(), 0.0f), lowPassOf(scales));
    }
}

// Gains of 1 in every band: the low-pass plus the even kernels' sum applied
// to the detail, which is close to the picture.
TEST(FourScaleDenoise, UnitGainsGiveTheLowPassPlusTheEvenSumOfTheDetail) {
    const float ones[4] = {1, 1, 1, 1};
    for (int orientations : {4, 8}) {
        SCOPED_TRACE(orientations);
        ImageBuf3<float> picture, low;
        texturedFloatPlanes(picture, 48, 40);
        const std::vector<float> input = samples3(picture);
        guassLPFHPF(picture, low, zdwlScaleSigmas(4)[0]);  // picture now holds the detail
        const std::vector<float> result = denoised(4, orientations, kThresholds, 1.0f, ones);
        double error = 0, lowError = 0;
        for (int k = 0; k < 3; ++k) {
            std::vector<double> detail;
            for (int y = 0; y < 40; ++y)
                for (int x = 0; x < 48; ++x) detail.push_back(at(picture, k, x, y));
            const std::vector<double> sum = evenSumFiltered(detail, 48, 40, orientations);
            for (int y = 8; y < 32; ++y)
                for (int x = 8; x < 40; ++x) {
                    const size_t i = static_cast<size_t>(k) * 48 * 40 + y * 48 + x;
                    EXPECT_NEAR(result[i], at(low, k, x, y) + sum[y * 48 + x], 0.01);
                    error += std::abs(result[i] - input[i]);
                    lowError += std::abs(at(low, k, x, y) - input[i]);
                }
        }
        EXPECT_LT(error, 0.25 * lowError) << "the detail comes back";
    }
}

// low + detail is the picture; a sigma that does not blur leaves no
// detail; what the low-pass buffer held before never shows.
TEST(FourScaleDenoise, SplitKeepsThePictureAndIgnoresTheBuffersOldContent) {
    for (float sigma : {0.75f, 3.0f, 6.0f, 0.4f, 0.39999998f}) {
        SCOPED_TRACE(sigma);
        ImageBuf3<float> image, low;
        texturedFloatPlanes(image, 48, 40);
        const std::vector<float> input = samples3(image);
        low.alloc(48, 40);
        setImage_32f_P3(low, std::numeric_limits<float>::quiet_NaN());
        EXPECT_EQ(guassLPFHPF(image, low, sigma), 1);
        const std::vector<float> detail = samples3(image), lows = samples3(low);
        for (size_t i = 0; i < input.size(); ++i) {
            ASSERT_FALSE(std::isnan(detail[i])) << i;
            EXPECT_NEAR(detail[i] + lows[i], input[i], 1e-3);
            if (sigma < 0.4f) {
                EXPECT_EQ(detail[i], 0.0f);
            }
        }
    }
}

// ---- threads and failures ----

const char* kPhoto = "/usr/lib/python3/dist-packages/skimage/data/coffee.png";

class OnAPhotograph : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(kPhoto)) GTEST_SKIP() << kPhoto << " is not installed (python3-skimage)";
        photo = qvio::loadPng(kPhoto, qvio::Limits{});
    }
    // Channel c of a 320 x 240 crop of the photograph (large enough for the
    // row loops to use threads), in the engine's 15-bit scale.
    static constexpr int kW = 320, kH = 240;
    void greyPlane(ImageBuf<short>& image, int c) const {
        plane<short>(image, kW, kH, [&](int x, int y) { return static_cast<short>(photo.row(y)[3 * x + c] * 128); });
    }
    void rgbPlanes(ImageBuf3<float>& image) const {
        image.release();
        image.alloc(kW, kH);
        for (int k = 0; k < 3; ++k)
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) at(image, k, x, y) = photo.row(y)[3 * x + k];
    }

    qvio::Image photo;
};

TEST_F(OnAPhotograph, OneThreadAndEightGiveTheSameResults) {
    const float sigma[2] = {2.0f, 2.0f};
    const std::vector<std::function<std::vector<short>()>> planeFilters = {
        [&] {
            ImageBuf<short> image;
            greyPlane(image, 1);
            zdwledge_16s_C1IR(image, sigma, 2, kWeights, 8, 400, 1.3f, 0.6f, 0.1f);
            return samples(image);
        },
        [&] {
            ImageBuf<short> image;
            greyPlane(image, 0);
            zdwledgeAccent_16s_C1IR(image, sigma, 0, 2, kWeights, 4, 300, 1.1f);
            return samples(image);
        },
        [&] {
            ImageBuf<short> image;
            greyPlane(image, 2);
            zdwlEdgeCore_16s_C1(image, sigma, 1, 8, 400, 3, 1.4f, 0.2f);
            return samples(image);
        },
    };
    for (size_t i = 0; i < planeFilters.size(); ++i) {
        SCOPED_TRACE(i);
        const std::vector<short> one = onThreads(1, planeFilters[i]);
        EXPECT_EQ(onThreads(8, planeFilters[i]), one);
        EXPECT_EQ(onThreads(3, planeFilters[i]), one);
    }
    const auto denoise = [&] {
        ImageBuf3<float> image;
        rgbPlanes(image);
        zdwldn4scale_32fRGB_P3IR(image, kThresholds, kSlopes, kUppers, 8, 4, 0.05f);
        return samples3(image);
    };
    const std::vector<float> one = onThreads(1, denoise);
    EXPECT_EQ(onThreads(8, denoise), one);
}

// Every allocation a call makes is failed in turn, on one thread and on
// eight: each failure reaches the caller as MemoryException (the parallel
// orientation loops' per-thread planes included, on whichever threads join
// the loop) with the picture as it was, or only median-filtered for calls
// with a median; past the last allocation the call succeeds.
TEST(OrientedFilterFailures, AFailedAllocationAnywhereLeavesThePictureAlone) {
    const float sigma[2] = {2.0f, 2.0f};
    struct Call {
        std::string name;
        int medianType;
        int leastFailures;  // the calling thread's three planes of the orientation loops, at least
        std::function<int(ImageBuf<short>&)> run;
    };
    const std::vector<Call> calls = {
        {"edge", 0, 3,
         [&](ImageBuf<short>& im) { return zdwledge_16s_C1IR(im, sigma, 0, kWeights, 8, 60, 1.3f, 0.6f, 0.1f); }},
        {"accent", 0, 3,
         [&](ImageBuf<short>& im) { return zdwledgeAccent_16s_C1IR(im, sigma, 0, 1, kWeights, 8, 60, 1.1f); }},
        {"edge with median", 2, 3,
         [&](ImageBuf<short>& im) { return zdwledge_16s_C1IR(im, sigma, 2, kWeights, 4, 60, 1.3f, 0.6f, 0.1f); }},
        {"core with median", 3, 1,
         [&](ImageBuf<short>& im) { return zdwlEdgeCore_16s_C1(im, sigma, 3, 8, 60, 3, 1.4f, 0.2f); }},
        {"multi-scale", 0, 1,
         [&](ImageBuf<short>& im) { return zdwlMultiScale_16s_C1(im, 0, kThresholds, kSlopes, kUppers, 8, 0.1f, 3); }},
    };
    for (int threads : {1, 8}) {
        for (const Call& call : calls) {
            SCOPED_TRACE(call.name + " on " + std::to_string(threads) + " threads");
            prim::ThreadCountScope scope(threads);
            ImageBuf<short> original, medianOnly;
            texturePlane(original, 64, 48);
            texturePlane(medianOnly, 64, 48);
            if (call.medianType) medianFilter_16s_C1(medianOnly, call.medianType);
            int failures = 0;
            for (;; ++failures) {
                ASSERT_LT(failures, 200) << "the call never succeeded";
                ImageBuf<short> image;
                texturePlane(image, 64, 48);
                prim::test_hooks::failImageAllocations(2, failures);
                bool thrown = false;
                try {
                    EXPECT_EQ(call.run(image), 1);
                } catch (const qv::MemoryException&) {
                    thrown = true;
                }
                prim::test_hooks::failImageAllocations(0);
                if (!thrown) break;
                const std::vector<short> after = samples(image);
                EXPECT_TRUE(after == samples(original) || after == samples(medianOnly)) << "failure " << failures;
            }
            EXPECT_GE(failures, call.leastFailures);
        }
    }

    // The denoise allocates everything before it touches the planes.
    prim::ThreadCountScope eight(8);
    ImageBuf3<float> original;
    texturedFloatPlanes(original, 48, 40);
    for (int failures = 0;; ++failures) {
        ASSERT_LT(failures, 100);
        ImageBuf3<float> image;
        texturedFloatPlanes(image, 48, 40);
        prim::test_hooks::failImageAllocations(2, failures);
        bool thrown = false;
        try {
            zdwldn4scale_32fRGB_P3IR(image, kThresholds, kSlopes, kUppers, 4, 2, 0.05f);
        } catch (const qv::MemoryException&) {
            thrown = true;
        }
        prim::test_hooks::failImageAllocations(0);
        if (!thrown) break;
        EXPECT_EQ(samples3(image), samples3(original)) << failures;
    }
}

}  // namespace
