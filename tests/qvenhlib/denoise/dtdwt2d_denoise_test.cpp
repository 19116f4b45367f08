// The single-plane wavelet denoiser: both gain laws against a shrinkage
// done by hand on the transform, planes it must leave alone, its set-up,
// noise actually removed, and the same result for any thread count.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "denoise_support.h"
#include "qvenhlib/denoise/dtdwt2d_denoise.h"

using qv::CDTDWT2d;
using qv::CDTDWT2dDenoise;
using qv::GIMG;

using denoise_test::copyOf;
using denoise_test::samples;

namespace {

// A textured plane that is not a multiple of the working size.
std::unique_ptr<GIMG<float>> texture(int w, int h, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0, 0.05f);
    auto p = std::make_unique<GIMG<float>>(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p->row(y)[x] = 0.5f + 0.3f * std::sin(0.21f * x) * std::cos(0.13f * y) + (x / 9 % 2) * 0.2f + noise(rng);
    return p;
}

// The plane shrunk by hand: every detail coefficient w times gain(|w|^2).
std::vector<float> shrunkByHand(const GIMG<float>& plane, int levels, const std::function<double(double)>& gain) {
    CDTDWT2d t(plane.width, plane.height, levels);
    EXPECT_EQ(t.bandA->load(plane.data, plane.step, plane.width, plane.height), 0);
    EXPECT_EQ(t.forward(), 0);
    for (int level = 0; level < levels; ++level)
        for (int o = 0; o < 6; ++o) {
            GIMG<float>& re = *t.getBand(level, o, true);
            GIMG<float>& im = *t.getBand(level, o, false);
            for (int y = 0; y < re.roiHeight; ++y)
                for (int x = 0; x < re.roiWidth; ++x) {
                    const double g = gain(double(re.row(y)[x]) * re.row(y)[x] + double(im.row(y)[x]) * im.row(y)[x]);
                    re.row(y)[x] = static_cast<float>(re.row(y)[x] * g);
                    im.row(y)[x] = static_cast<float>(im.row(y)[x] * g);
                }
        }
    EXPECT_EQ(t.inverse(false), 0);
    GIMG<float> out(plane.width, plane.height);
    t.bandA->store(out.data, out.step, out.width, out.height);
    std::vector<float> v = samples(out);
    out.release();
    return v;
}

void expectClose(const std::vector<float>& got, const std::vector<float>& expected, double tolerance) {
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], expected[i], tolerance) << "sample " << i;
}

double ramp(double m2, double low, double high) {
    return std::clamp((m2 - low * low) / (high * high + 1e-10 - low * low), 0.0, 1.0);
}

TEST(WaveletDenoise, GainLawsShrinkEachCoefficientByItsMagnitude) {
    struct Case {
        const char* name;
        bool garrote;
        float a, b;  // lambda, or the low and high thresholds
        std::function<double(double)> gain;
    };
    const Case cases[] = {
        {"garrote", true, 0.04f, 0, [](double m2) { return std::max(m2 - 0.04 * 0.04, 0.0) / (m2 + 1e-14); }},
        {"ramp", false, 0.02f, 0.08f, [](double m2) { return ramp(m2, 0.02, 0.08); }},
        {"hard threshold", false, 0.05f, 0.05f, [](double m2) { return m2 <= 0.05 * 0.05 ? 0.0 : 1.0; }},
        {"low 0", false, 0, 0.1f, [](double m2) { return std::min(m2 / (0.1 * 0.1 + 1e-10), 1.0); }},
        {"low above high", false, 0.06f, 0.01f, [](double m2) { return ramp(m2, 0.06, 0.06 + 1e-7); }},
    };
    const auto source = texture(75, 50, 5);
    CDTDWT2dDenoise dn;
    ASSERT_EQ(dn.setup(75, 50, 3), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto plane = copyOf(*source);
        ASSERT_EQ(c.garrote ? dn.Smooth(*plane, c.a) : dn.denoise(*plane, c.a, c.b), 0);
        expectClose(samples(*plane), shrunkByHand(*source, 3, c.gain), 1e-5);
        EXPECT_NE(samples(*plane), samples(*source)) << "something was shrunk";
    }
    // low above high is the ramp up to low + 1e-7, exactly.
    const auto swapped = copyOf(*source), explicitHigh = copyOf(*source);
    dn.denoise(*swapped, 0.06f, 0.01f);
    dn.denoise(*explicitHigh, 0.06f, 0.06f + 1e-7f);
    EXPECT_EQ(samples(*swapped), samples(*explicitHigh));
}

TEST(WaveletDenoise, PlanesWithoutDetailToRemoveComeBackUnchanged) {
    CDTDWT2dDenoise dn;
    ASSERT_EQ(dn.setup(75, 50, 4), 0);
    const auto constant = std::make_unique<GIMG<float>>(75, 50);
    for (int y = 0; y < 50; ++y) std::fill_n(constant->row(y), 75, 0.4f);
    for (bool garrote : {true, false}) {
        const auto p = copyOf(*constant);
        ASSERT_EQ(garrote ? dn.Smooth(*p, 0.1f) : dn.denoise(*p, 0.05f, 0.1f), 0);
        expectClose(samples(*p), samples(*constant), 1e-5);
    }
    const auto source = texture(75, 50, 9);
    const auto p = copyOf(*source);
    ASSERT_EQ(dn.Smooth(*p, 0), 0) << "lambda 0";
    expectClose(samples(*p), samples(*source), 1e-5);
}

TEST(WaveletDenoise, RefusesPlanesOfAnotherSizeUntouched) {
    CDTDWT2dDenoise dn;
    const auto p = texture(40, 30, 1);
    const std::vector<float> before = samples(*p);
    EXPECT_EQ(dn.denoise(*p, 0.1f, 0.2f), 4) << "no set-up";
    ASSERT_EQ(dn.setup(40, 32, 2), 0);
    EXPECT_EQ(dn.Smooth(*p, 0.1f), 4);
    EXPECT_EQ(dn.denoise(*p, 0.1f, 0.2f), 4);
    // 40 x 30 at 6 levels: 30 rows are below half of the 128-row working
    // band, which the band refuses; the transform must not run.
    ASSERT_EQ(dn.setup(40, 30, 6), 0);
    EXPECT_EQ(dn.denoise(*p, 0.1f, 0.2f), 4);
    EXPECT_EQ(dn.Smooth(*p, 0.1f), 4);
    EXPECT_EQ(samples(*p), before);
}

TEST(WaveletDenoise, SetupKeepsOrRebuildsTheTransform) {
    CDTDWT2dDenoise dn;
    ASSERT_EQ(dn.setup(64, 48, 3), 0);
    dn.transform->bandA->image->status = 555;  // marks this transform
    ASSERT_EQ(dn.setup(64, 48, 3), 0);
    EXPECT_EQ(dn.transform->bandA->image->status, 555) << "same set-up keeps it";
    ASSERT_EQ(dn.setup(64, 48, 2), 0);
    EXPECT_NE(dn.transform->bandA->image->status, 555) << "another level count rebuilds it";
    EXPECT_EQ(dn.levels, 2);
    EXPECT_THROW(dn.setup(64, 48, 8), int);
    EXPECT_EQ(dn.transform, nullptr);
    EXPECT_EQ(dn.width, 0);
    EXPECT_EQ(dn.setup(0, 48, 2), 9) << "an empty plane has no transform";
    EXPECT_EQ(dn.transform, nullptr);
    EXPECT_EQ(dn.height, 0);
}

// Mean squared error against a clean plane.
double mse(const std::vector<float>& a, const std::vector<float>& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    return sum / a.size();
}

std::unique_ptr<GIMG<float>> noisyPhoto(int w, int h, float sigma, std::vector<float>* clean) {
    auto photo = denoise_test::photoLuminance("astronaut.png", w, h);
    if (!photo) return nullptr;
    *clean = samples(*photo);
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(0, sigma);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) photo->row(y)[x] += noise(rng);
    return photo;
}

TEST(WaveletDenoise, RemovesNoiseFromAPhotograph) {
    std::vector<float> clean;
    const float sigma = 0.08f;
    const auto noisy = noisyPhoto(256, 200, sigma, &clean);
    if (!noisy) GTEST_SKIP() << "python3-skimage's photographs are not installed";
    const double before = mse(samples(*noisy), clean);
    CDTDWT2dDenoise dn;
    ASSERT_EQ(dn.setup(256, 200, 4), 0);
    const auto ramped = copyOf(*noisy), garrote = copyOf(*noisy);
    ASSERT_EQ(dn.denoise(*ramped, 2.5f * sigma, 4 * sigma), 0);
    ASSERT_EQ(dn.Smooth(*garrote, 2.5f * sigma), 0);
    EXPECT_LT(mse(samples(*ramped), clean), before / 4) << "more than 6 dB better";
    EXPECT_LT(mse(samples(*garrote), clean), before / 4);
}

// Small enough for the calling thread alone, and large enough for the team.
TEST(WaveletDenoise, SameResultForAnyThreadCount) {
    for (const auto& [w, h] : {std::pair{260, 190}, std::pair{420, 330}}) {
        const auto source = texture(w, h, 21);
        denoise_test::expectSameWithOneThreadAndEight<std::vector<float>>(
            [&, w = w, h = h](std::vector<float>& result) {
                CDTDWT2dDenoise dn;
                ASSERT_EQ(dn.setup(w, h, 5), 0);
                const auto p = copyOf(*source);
                ASSERT_EQ(dn.denoise(*p, 0.03f, 0.09f), 0);
                ASSERT_EQ(dn.Smooth(*p, 0.02f), 0);
                result = samples(*p);
            },
            std::to_string(w) + " x " + std::to_string(h));
    }
}

}  // namespace
