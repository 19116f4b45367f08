// The oriented-filter wavelet denoise: its kernel table, the sums of even
// responses that small and large thresholds give, zero and small planes,
// n = 0, and cleaner photographs on any thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "denoise_support.h"
#include "qvenhlib/denoise/wltdenoise.h"
#include "qvenhlib/detail/basedetail.h"

using namespace denoise_test;
using qv::wltEvenKernel;
using qv::wltOddKernel;

namespace {

// The kernels are read as 81 taps stored row after row, so the centre tap (4, 4) is element 40.
float tap(const float* k, int row, int col) { return k[row * 9 + col]; }

TEST(WltKernels, GivenTapsAndSymmetries) {
    const float column[9] = {0.0211f, 0.0351f, 0.0577f, 0.0828f, 0.0943f, 0.0828f, 0.0577f, 0.0351f, 0.0211f};
    const float row[9] = {0.0117f, -0.0180f, 0.0301f, -0.0648f, 0, 0.0648f, -0.0301f, 0.0180f, -0.0117f};
    // Only the centre column of the even kernel and the centre row of the odd one are given. The
    // tolerance of 5e-5 is half a unit of their fourth decimal, so a table rounded to four places
    // still passes.
    for (int i = 0; i < 9; ++i) {
        EXPECT_NEAR(tap(wltEvenKernel(0), i, 4), column[i], 5e-5f) << i;
        EXPECT_NEAR(tap(wltOddKernel(0), 4, i), row[i], 5e-5f) << i;
    }
    for (int o = 0; o < 8; ++o) {
        float sum = 0;
        for (int r = 0; r < 9; ++r)
            for (int c = 0; c < 9; ++c) {
                sum += tap(wltEvenKernel(o), r, c);
                // Both symmetries are exact, with (0, 0) paired with (8, 8). At the centre the odd
                // kernel is compared with its own negative, which forces that tap to be 0.
                EXPECT_EQ(tap(wltEvenKernel(o), r, c), tap(wltEvenKernel(o), 8 - r, 8 - c)) << o;
                EXPECT_EQ(tap(wltOddKernel(o), r, c), -tap(wltOddKernel(o), 8 - r, 8 - c)) << o;
                // 4 is 0 transposed (the odd kernel negated), 6 is 2 mirrored.
                EXPECT_NEAR(tap(wltEvenKernel(4), r, c), tap(wltEvenKernel(0), c, r), 3e-4f);
                EXPECT_NEAR(tap(wltOddKernel(4), r, c), -tap(wltOddKernel(0), c, r), 3e-4f);
                EXPECT_NEAR(tap(wltEvenKernel(6), r, c), tap(wltEvenKernel(2), r, 8 - c), 1e-4f);
                EXPECT_NEAR(tap(wltOddKernel(6), r, c), tap(wltOddKernel(2), r, 8 - c), 1e-4f);
            }
        // The even taps do not cancel, so a flat area of value 1 answers with 0.07 to 0.18 in each
        // orientation instead of vanishing.
        EXPECT_GE(sum, 0.07f) << o;
        EXPECT_LE(sum, 0.18f) << o;
    }
    // Orientation 2's even kernel follows the main diagonal.
    EXPECT_GT(tap(wltEvenKernel(2), 3, 3), tap(wltEvenKernel(2), 3, 5));
}

struct Yuv {
    PlanePtr c[3];
    Plane* ptr[3];
    // Each plane gets its own seed, and subtracting 0.5 before scaling makes the samples signed.
    // An amplitude of 0 gives planes of zeros. The pointers in ptr refer to planes owned by c, so
    // they are good only while this object lives.
    Yuv(int w, int h, std::uint32_t seed, float amplitude) {
        for (int k = 0; k < 3; ++k) {
            PlanePtr r = randomPlane(w, h, seed + k);
            c[k] = makePlane(w, h, [&](int x, int y) { return amplitude * (r->row(y)[x] - 0.5f); });
            ptr[k] = c[k].get();
        }
    }
};

// The sum over orientations 0 .. n - 1 of the plane's even responses
// inside the 4-sample frame; the frame holds 0 (luminance) or the plane.
std::vector<float> evenSum(const Plane& p, int n, bool frameFromPlane) {
    const int w = p.width, h = p.height;
    std::vector<float> sum(static_cast<std::size_t>(w) * h, 0.0f);
    for (int o = 0; o < n; ++o)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // A 9x9 kernel reaches 4 samples to each side, so outside this frame all reads
                // below stay within the plane. With w = 40 the filtered columns are 4 to 35, which
                // read columns 0 to 39.
                const bool frame = x < 4 || y < 4 || x >= w - 4 || y >= h - 4;
                float v = 0;
                if (frame) {
                    v = frameFromPlane ? p.row(y)[x] : 0.0f;
                } else {
                    // A convolution: tap (0, 0) meets the sample at (y + 4, x + 4) and tap (8, 8)
                    // the one at (y - 4, x - 4). As the even kernels are point symmetric, a
                    // correlation would give the same sum up to rounding.
                    for (int j = 0; j < 9; ++j)
                        for (int i = 0; i < 9; ++i) v += tap(wltEvenKernel(o), j, i) * p.row(y + 4 - j)[x + 4 - i];
                }
                // Frame samples are added once per orientation too, so with n = 8 a frame taken
                // from the plane ends at 8 times the plane's value.
                sum[static_cast<std::size_t>(y) * w + x] += v;
            }
    return sum;
}

TEST(ZdwltDn, ThresholdsBetweenTheEvenSumAndItsTenth) {
    struct Case {
        int n;
        float params[2];
        float scale, tolerance;
    };
    // Thresholds of 0 must return the plain sum of responses, hence scale 1. Thresholds of 1e6 lie
    // far above any response to planes of amplitude 0.2, and then a tenth of the sum is left.
    for (const Case c : {Case{8, {0.0f, 0.0f}, 1.0f, 1e-3f}, Case{3, {0.0f, 0.0f}, 1.0f, 5e-4f},
                         Case{5, {1e6f, 1e6f}, 0.1f, 1e-6f}}) {
        Yuv planes(40, 33, 5, 0.2f);
        std::vector<float> expected[3];
        // Computed before the call, because zdwltDn writes its result over the planes it is given.
        for (int k = 0; k < 3; ++k) expected[k] = evenSum(*planes.c[k], c.n, k > 0);
        int n = c.n;
        ASSERT_EQ(qv::zdwltDn(n, planes.ptr, c.params), 1);
        for (int k = 0; k < 3; ++k) {
            const std::vector<float> got = samples(*planes.c[k]);
            // A chroma frame is gained by the luminance's, whose response is
            // 0 there: compared inside the frame only. The chroma bands take
            // the luminance's gains, whose 5e-5 threshold weighs where the
            // luminance is weak: a looser bound.
            const int w = planes.c[k]->width, h = planes.c[k]->height, edge = k > 0 ? 4 : 0;
            double worst = 0;
            for (int y = edge; y < h - edge; ++y)
                for (int x = edge; x < w - edge; ++x) {
                    const std::size_t i = static_cast<std::size_t>(y) * w + x;
                    worst = std::max(worst, std::fabs(static_cast<double>(got[i]) - c.scale * expected[k][i]));
                }
            // For n = 8 this allows 1e-3 on the luminance and 1e-2 on the chroma planes.
            EXPECT_LT(worst, k > 0 ? 10 * c.tolerance : c.tolerance) << "n " << c.n << " plane " << k;
        }
    }
}

TEST(ZdwltDn, ZeroSmallAndEmpty) {
    const float params[2] = {0.02f, 0.01f};
    for (int n : {1, 8, 12}) {
        Yuv zero(30, 30, 1, 0.0f);
        ASSERT_EQ(qv::zdwltDn(n, zero.ptr, params), 1);
        for (int k = 0; k < 3; ++k)
            for (float v : samples(*zero.c[k])) ASSERT_EQ(v, 0.0f) << "n " << n;
    }
    // 25 is the smallest side that is processed. A single side of 24 is enough for a return of 0
    // with the plane untouched, while 25 x 25 returns 1 and changes it.
    for (auto [w, h, result] : {std::array{24, 25, 0}, std::array{25, 24, 0}, std::array{25, 25, 1}}) {
        Yuv planes(w, h, 2, 0.2f);
        const std::vector<float> before = samples(*planes.c[0]);
        int n = 8;
        EXPECT_EQ(qv::zdwltDn(n, planes.ptr, params), result) << w << "x" << h;
        if (result == 0) EXPECT_EQ(samples(*planes.c[0]), before);
        else EXPECT_NE(samples(*planes.c[0]), before);
    }
    // n above 8 uses 8.
    Yuv a(30, 30, 3, 0.2f), b(30, 30, 3, 0.2f);
    // The equal seeds give a and b the same samples, so a difference after the calls could come
    // only from the orientation count.
    int eight = 8, twelve = 12;
    qv::zdwltDn(eight, a.ptr, params);
    qv::zdwltDn(twelve, b.ptr, params);
    EXPECT_EQ(samples(*a.c[1]), samples(*b.c[1]));
    // n = 0: the three planes become 0.
    Yuv c(30, 30, 4, 0.2f);
    int none = 0;
    ASSERT_EQ(qv::zdwltDn(none, c.ptr, params), 1);
    for (int k = 0; k < 3; ++k)
        for (float v : samples(*c.c[k])) ASSERT_EQ(v, 0.0f);
}

TEST(WltDenoise, NoOrientationsGiveTheBilateralBases) {
    auto clean = photoCrop("astronaut.png", 120, 40, 64, 48);
    if (!clean) GTEST_SKIP() << "python3-skimage photographs not installed";
    // Noise of sigma 0 serves as a way to copy the crop. Two copies are needed because both the
    // denoiser and the splitter overwrite their input.
    Rgb image = withNoise(*clean, 0.0f, 1);
    Rgb bases = withNoise(*clean, 0.0f, 1);
    const float params[2] = {0.05f, 0.02f};
    int n = 0;
    ASSERT_EQ(qv::wltDenoise(n, image.ptr, params), 0);
    qv::BilateralBaseDetail splitter;
    for (int k = 0; k < 3; ++k) {
        Plane detail(64, 48);
        // The split leaves the base in its first argument, and the detail is thrown away, as n = 0
        // turns it to zeros in the denoiser. The strength is 1.5 times the first parameter, here
        // 0.075, and any other factor would break the exact comparison below.
        splitter.split(*bases.c[k], detail, 1.5f * params[0]);
        EXPECT_EQ(samples(*image.c[k]), samples(*bases.c[k])) << "plane " << k;
    }
    // Planes of 24 or less come back as they came, up to the rounding of
    // the split and of the colour twists.
    auto small = photoCrop("astronaut.png", 120, 40, 24, 30);
    // The crop is 24 wide but 30 high: one short side is enough to keep the detail from being
    // filtered.
    Rgb tiny = withNoise(*small, 5.0f, 2);
    const std::vector<float> before = samples(*tiny.c[2]);
    int eight = 8;
    qv::wltDenoise(eight, tiny.ptr, params);
    const std::vector<float> after = samples(*tiny.c[2]);
    for (std::size_t i = 0; i < before.size(); ++i) ASSERT_NEAR(after[i], before[i], 1e-4f);
}

TEST(WltDenoise, CleanerPhotographsOnAnyThreadCount) {
    auto clean = photoCrop("astronaut.png", 100, 60, 160, 128);
    if (!clean) GTEST_SKIP() << "python3-skimage photographs not installed";
    // Declared outside the lambda so that the check after the runs can read them. Each run
    // overwrites both, so the last run's values are compared.
    double before = 0, after = 0;
    denoise_test::expectSameWithOneThreadAndEight<std::vector<float>>([&](std::vector<float>& result) {
        // The noisy picture is made anew from the same seed in each run, since wltDenoise works in
        // place. If it were shared, a second run would start from the first one's result and the
        // bits would differ.
        Rgb noisy = withNoise(*clean, 10.0f, 41);
        before = psnr(noisy.ptr, clean->ptr, 3);
        const float params[2] = {10.0f / 255, 2.5f / 255};
        int n = 8;
        ASSERT_EQ(qv::wltDenoise(n, noisy.ptr, params), 0);
        after = psnr(noisy.ptr, clean->ptr, 3);
        // The planes are joined end to end, so one comparison covers all 3 * 160 * 128 = 61440
        // samples.
        for (int k = 0; k < 3; ++k) {
            std::vector<float> s = samples(*noisy.c[k]);
            result.insert(result.end(), s.begin(), s.end());
        }
    });
    EXPECT_GT(after, before + 2.0);
}

}  // namespace
