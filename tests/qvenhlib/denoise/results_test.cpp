// What both denoisers deliver: cleaner photographs at every noise level,
// the same result on any number of threads, and a defined result for
// parameters no caller should pass.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

#include "denoise_support.h"
#include "qvenhlib/denoise/nlimdenoise.h"
#include "qvenhlib/denoise/nlimdncn.h"

using namespace qv;
using namespace denoise_test;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

Rgb emptyLike(const Rgb& rgb) {
    Rgb out;
    for (int k = 0; k < 3; ++k) {
        out.c[k] = std::make_unique<Plane>(rgb.c[k]->width, rgb.c[k]->height);
        out.ptr[k] = out.c[k].get();
    }
    return out;
}

// RGB through the multi-plane denoiser as the three-plane driver runs it:
// matched on green and the mean of red and blue, the gain from the
// luminance, all three planes filtered.
Rgb denoiseColour(const Rgb& noisy, float sigma) {
    CNLImDnCn nl(12, 1, 10, 32);
    nl.stepX = nl.stepY = 4;
    nl.setParams(2, 0.11f, 1.2f, 3.0f, sigma, 1.5f, 0.03f, 1.5f, 0.0f);
    PlanePtr redBlue = makePlane(noisy.c[0]->width, noisy.c[0]->height,
                                 [&](int x, int y) { return (noisy.c[0]->row(y)[x] + noisy.c[2]->row(y)[x]) * 0.5f; });
    PlanePtr pilot = luminance(noisy);
    Rgb out = emptyLike(noisy);
    Plane* matching[2] = {noisy.c[1].get(), redBlue.get()};
    Plane* inputs[3] = {noisy.c[0].get(), noisy.c[1].get(), noisy.c[2].get()};
    EXPECT_EQ(nl.denoise(2, matching, pilot.get(), nullptr, 3, inputs, out.ptr), 0);
    return out;
}

// RGB through the image denoiser, matched on the luminance.
Rgb denoiseImage(const Rgb& noisy, float sigma) {
    CNLImDenoise nl(4, 2, 10, 32);
    nl.stepX = nl.stepY = 4;
    nl.groupFactor = 2.5f;
    for (int k = 0; k < 3; ++k) nl.noiseCaps[k] = sigma;
    PlanePtr matching = luminance(noisy);
    Rgb out = emptyLike(noisy);
    Plane* inputs[3] = {noisy.c[0].get(), noisy.c[1].get(), noisy.c[2].get()};
    EXPECT_EQ(nl.denoise(matching.get(), 3, inputs, out.ptr), 0);
    return out;
}

TEST(DenoisePhotographs, BothDenoisersRaisePsnrAtEveryNoiseLevel) {
    struct Crop {
        const char* photo;
        int x, y, w, h;
    };
    const Crop crops[] = {
        {"astronaut.png", 120, 40, 256, 256}, {"coffee.png", 200, 100, 256, 200}, {"chelsea.png", 100, 60, 192, 192}};
    for (const Crop& crop : crops) {
        auto clean = photoCrop(crop.photo, crop.x, crop.y, crop.w, crop.h);
        if (!clean) GTEST_SKIP() << "python3-skimage's sample photographs are not installed";
        for (float sigma8 : {10.0f, 20.0f, 30.0f}) {
            const Rgb noisy = withNoise(*clean, sigma8, 7);
            const double before = psnr(noisy.ptr, clean->ptr, 3);
            const double colour = psnr(denoiseColour(noisy, sigma8 / 255.0f).ptr, clean->ptr, 3);
            const double image = psnr(denoiseImage(noisy, sigma8 / 255.0f).ptr, clean->ptr, 3);
            EXPECT_GT(colour, before + 3.0) << crop.photo << " sigma " << sigma8;
            EXPECT_GT(image, before + 3.0) << crop.photo << " sigma " << sigma8;
        }
    }
}

// A smooth picture with edges and Gaussian noise, tall enough for many
// bands of blocks.
Rgb syntheticNoisy(int w, int h) {
    Rgb clean;
    for (int k = 0; k < 3; ++k) {
        clean.c[k] = makePlane(w, h, [&](int x, int y) {
            return 0.4f + 0.2f * std::sin(0.05f * x * (k + 1)) + ((x / 17 + y / 23) % 2 ? 0.2f : 0.0f);
        });
        clean.ptr[k] = clean.c[k].get();
    }
    return withNoise(clean, 20.0f, 5);
}

TEST(DenoiseThreads, OneThreadAndEightGiveTheSameBits) {
    const Rgb noisy = syntheticNoisy(96, 301);
    const std::function<Rgb()> runs[] = {[&] { return denoiseColour(noisy, 20.0f / 255.0f); },
                                         [&] { return denoiseImage(noisy, 20.0f / 255.0f); }};
    const char* names[] = {"planes", "interleaved image"};
    for (int i = 0; i < 2; ++i)
        denoise_test::expectSameWithOneThreadAndEight<std::vector<std::vector<float>>>(
            [&](std::vector<std::vector<float>>& planes) {
                const Rgb result = runs[i]();
                for (int k = 0; k < 3; ++k) planes.push_back(samples(*result.c[k]));
            },
            names[i]);
}

// The editor's preview and another caller may denoise at the same time: the
// two denoisers on two threads at once (each making and running its own
// FFT plans through the shared planner) give what each gives alone.
TEST(DenoiseThreads, TwoDenoisersAtOnceGiveTheirOwnResults) {
    const Rgb noisy = syntheticNoisy(96, 140);
    const auto samplesOf = [](const Rgb& rgb) {
        std::vector<std::vector<float>> planes;
        for (int k = 0; k < 3; ++k) planes.push_back(samples(*rgb.c[k]));
        return planes;
    };
    const auto colourAlone = samplesOf(denoiseColour(noisy, 20.0f / 255.0f));
    const auto imageAlone = samplesOf(denoiseImage(noisy, 20.0f / 255.0f));
    std::vector<std::vector<float>> colour, image;
    std::thread other([&] { image = samplesOf(denoiseImage(noisy, 20.0f / 255.0f)); });
    colour = samplesOf(denoiseColour(noisy, 20.0f / 255.0f));
    other.join();
    EXPECT_TRUE(colour == colourAlone);
    EXPECT_TRUE(image == imageAlone);
}

// The largest difference from the input, or NaN when a result is not finite.
float largestChange(Plane* const* outputs, Plane* const* inputs, int count) {
    float largest = 0.0f;
    for (int k = 0; k < count; ++k)
        for (int y = 0; y < outputs[k]->height; ++y)
            for (int x = 0; x < outputs[k]->width; ++x) {
                const float v = outputs[k]->row(y)[x];
                if (!std::isfinite(v)) return kNaN;
                largest = std::max(largest, std::fabs(v - inputs[k]->row(y)[x]));
            }
    return largest;
}

// Values beyond the finite range are refused (4) before anything is done.
TEST(DenoiseHostileParameters, NoThresholdPassesTheGroupsAndOtherValuesStayFinite) {
    const Rgb noisy = syntheticNoisy(64, 64);
    struct Case {
        const char* what;
        std::function<void(CNLImDenoise&)> image;
        std::function<int(CNLImDnCn&)> colour;
        bool passes;  // no threshold: every group passes whole, the result is the input
        bool refused = false;
    };
    auto colourParams = [](float strength, float ramp, float noise, float factor) {
        return [=](CNLImDnCn& nl) { return nl.setParams(1, 0.11f, strength, ramp, noise, factor, 0.03f, 1.5f, 0.0f); };
    };
    auto imageParams = [](float strength, float ramp, float cap) {
        return [=](CNLImDenoise& nl) {
            for (int k = 0; k < 3; ++k) {
                nl.strengths[k] = strength;
                nl.noiseCaps[k] = cap;
            }
            nl.rampFactor = ramp;
        };
    };
    const Case cases[] = {
        {"noise 0", imageParams(1.2f, 3.0f, 0.0f), colourParams(1.2f, 3.0f, 0.0f, 1.5f), true},
        {"negative noise", imageParams(1.2f, 3.0f, -0.1f), colourParams(1.2f, 3.0f, -0.1f, 1.5f), true},
        {"strength not a number", imageParams(kNaN, 3.0f, 0.08f), colourParams(kNaN, 3.0f, 0.08f, 1.5f), true, true},
        {"ramp top 1", imageParams(1.2f, 1.0f, 0.08f), colourParams(1.2f, 1.0f, 0.08f, 1.5f), true},
        {"noise not a number", imageParams(1.2f, 3.0f, kNaN), colourParams(1.2f, 3.0f, kNaN, kNaN), false, true},
        {"huge strength", imageParams(1e30f, 3.0f, 0.08f), colourParams(1e30f, 3.0f, 0.08f, 1e30f), false},
    };
    Plane* inputs[3] = {noisy.c[0].get(), noisy.c[1].get(), noisy.c[2].get()};
    PlanePtr luma = luminance(noisy);
    for (const Case& c : cases) {
        CNLImDenoise image(4, 2, 8, 24);
        c.image(image);
        Rgb out = emptyLike(noisy);
        ASSERT_EQ(image.denoise(luma.get(), 3, inputs, out.ptr), c.refused ? 4 : 0) << c.what;
        CNLImDnCn colour(12, 1, 8, 24);
        ASSERT_EQ(c.colour(colour), c.refused ? 4 : 0) << c.what;
        if (c.refused) continue;
        const float imageChange = largestChange(out.ptr, inputs, 3);
        EXPECT_TRUE(std::isfinite(imageChange)) << "image denoiser: " << c.what;
        if (c.passes) {
            EXPECT_LT(imageChange, 1e-5f) << "image denoiser: " << c.what;
        }

        Rgb out2 = emptyLike(noisy);
        Plane* matching[1] = {luma.get()};
        ASSERT_EQ(colour.denoise(1, matching, luma.get(), nullptr, 3, inputs, out2.ptr), 0) << c.what;
        const float colourChange = largestChange(out2.ptr, inputs, 3);
        EXPECT_TRUE(std::isfinite(colourChange)) << "multi-plane denoiser: " << c.what;
        if (c.passes) {
            EXPECT_LT(colourChange, 1e-5f) << "multi-plane denoiser: " << c.what;
        }
    }
}

}  // namespace
