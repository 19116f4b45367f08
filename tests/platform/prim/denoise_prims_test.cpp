// The float cubic resize, the 5x5 Gaussian reduction and expansion, the
// integer histograms and grey from RGB: pinned values and a direct
// reference on small planes with padded steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "prim/colourf.h"
#include "prim/pyramid.h"
#include "prim/resize.h"
#include "prim/stats.h"

using namespace prim;

namespace {

// A float plane with a padded row (the padding must stay as it was).
struct FPlane {
    int w, h, stride;
    std::vector<f32> v;
    FPlane(int w, int h, f32 fill = 0.0f) : w(w), h(h), stride(w + 5), v(static_cast<std::size_t>(stride) * h, fill) {}
    f32& at(int x, int y) { return v[static_cast<std::size_t>(y) * stride + x]; }
    f32 at(int x, int y) const { return v[static_cast<std::size_t>(y) * stride + x]; }
    int step() const { return stride * 4; }
    Size size() const { return {w, h}; }
};

FPlane randomPlane(int w, int h, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<f32> u(0.0f, 1.0f);
    FPlane p(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p.at(x, y) = u(rng);
    return p;
}

double catmullRom(double t, int j) {
    const double t2 = t * t, t3 = t2 * t;
    switch (j) {
        case 0: return (-t3 + 2 * t2 - t) / 2;
        case 1: return (3 * t3 - 5 * t2 + 2) / 2;
        case 2: return (-3 * t3 + 4 * t2 + t) / 2;
        default: return (t3 - t2) / 2;
    }
}

// The resize computed the long way, in double.
double cubicReference(const FPlane& s, int x, int y, double f) {
    const auto pos = [](int i, double f, int n) { return std::clamp((i + 0.5) / f - 0.5, 0.0, n - 1.0); };
    const double sx = pos(x, f, s.w), sy = pos(y, f, s.h);
    const int ix = static_cast<int>(sx), iy = static_cast<int>(sy);
    double sum = 0;
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
            const int cx = std::clamp(ix - 1 + i, 0, s.w - 1), cy = std::clamp(iy - 1 + j, 0, s.h - 1);
            sum += catmullRom(sx - ix, i) * catmullRom(sy - iy, j) * s.at(cx, cy);
        }
    return sum;
}

FPlane resized(const FPlane& s, int dw, int dh, double f) {
    FPlane d(dw, dh, -7.0f);
    EXPECT_EQ(resize(s.v.data(), s.step(), s.size(), d.v.data(), d.step(), d.size(), f, f), StsNoErr);
    for (int y = 0; y < dh; ++y) EXPECT_EQ(d.at(dw, y), -7.0f) << "padding of row " << y;
    return d;
}

TEST(CubicResize, MatchesTheCatmullRomReference) {
    struct Case {
        int sw, sh, dw, dh;
        double f;
    };
    for (const Case c : {Case{9, 7, 18, 14, 2.0}, Case{10, 8, 20, 16, 2.0}, Case{9, 7, 4, 3, 0.5},
                         Case{10, 8, 5, 4, 0.5}, Case{9, 7, 5, 4, 0.5}}) {
        const FPlane s = randomPlane(c.sw, c.sh, 3);
        const FPlane d = resized(s, c.dw, c.dh, c.f);
        for (int y = 0; y < c.dh; ++y)
            for (int x = 0; x < c.dw; ++x)
                ASSERT_NEAR(d.at(x, y), cubicReference(s, x, y, c.f), 2e-6)
                    << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << " at " << x << "," << y;
    }
}

TEST(CubicResize, PinnedWeightsAndExactConstants) {
    // One bright sample: at x2 the output beside it carries the product of
    // the two centre weights 0.8671875 (exact in single precision).
    FPlane impulse(8, 8);
    impulse.at(4, 4) = 1.0f;
    const FPlane up = resized(impulse, 16, 16, 2.0);
    EXPECT_EQ(up.at(8, 8), 0.8671875f * 0.8671875f);
    EXPECT_EQ(up.at(9, 9), 0.8671875f * 0.8671875f);
    EXPECT_EQ(up.at(10, 8), 0.2265625f * 0.8671875f);
    EXPECT_EQ(up.at(7, 8), 0.2265625f * 0.8671875f);
    EXPECT_EQ(up.at(11, 8), -0.0703125f * 0.8671875f);  // the overshoot of the kernel
    // Halving: the output pixel between samples 4 and 5 weighs them 0.5625.
    const FPlane down = resized(impulse, 4, 4, 0.5);
    EXPECT_EQ(down.at(2, 2), 0.5625f * 0.5625f);
    EXPECT_EQ(down.at(1, 2), -0.0625f * 0.5625f);

    FPlane flat(7, 5, 0.3f);
    for (int y = 0; y < 5; ++y) flat.at(6 + 1, y) = 0.0f;  // padding differs; never read
    for (double f : {2.0, 0.5}) {
        const int dw = f > 1 ? 14 : 4, dh = f > 1 ? 10 : 3;
        const FPlane d = resized(flat, dw, dh, f);
        for (int y = 0; y < dh; ++y)
            for (int x = 0; x < dw; ++x) ASSERT_EQ(d.at(x, y), 0.3f) << "factor " << f;
    }
}

TEST(CubicResize, EdgesAndRefusals) {
    const FPlane s = randomPlane(6, 5, 9);
    const FPlane d = resized(s, 12, 10, 2.0);
    // The first and last destination samples sit beyond the source centres
    // and read the clamped position: the corner samples themselves.
    EXPECT_EQ(d.at(0, 0), s.at(0, 0));
    EXPECT_EQ(d.at(11, 9), s.at(5, 4));
    FPlane out(4, 4);
    EXPECT_EQ(resize(s.v.data(), s.step(), s.size(), out.v.data(), out.step(), out.size(), 0.0, 0.5), StsBadArg);
    EXPECT_EQ(resize(s.v.data(), s.step(), s.size(), out.v.data(), out.step(), out.size(), 0.5, NAN), StsBadArg);
    EXPECT_EQ(resize(s.v.data(), s.step(), s.size(), out.v.data(), out.step(), out.size(), 0.5, 0.5, Interp::Linear),
              StsBadArg);
    EXPECT_EQ(out.at(0, 0), 0.0f) << "a refusal writes nothing";
}

// The 5x5 Gaussian pyramid steps from their definition: blur with
// (1 4 6 4 1) / 16 on replicated edges and keep the even samples; spread
// onto the even samples of the doubled grid and blur with 4x the kernel,
// the coarse plane's edges repeated.
TEST(GaussPyramid, DownAndUpFollowTheBinomialKernel) {
    const double k[5] = {1 / 16.0, 4 / 16.0, 6 / 16.0, 4 / 16.0, 1 / 16.0};
    const FPlane s = randomPlane(11, 8, 5);
    FPlane down(6, 4, -7.0f);
    ASSERT_EQ(pyrDownGauss5x5(s.v.data(), s.step(), s.size(), down.v.data(), down.step()), StsNoErr);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
            double sum = 0;
            for (int j = 0; j < 5; ++j)
                for (int i = 0; i < 5; ++i)
                    sum += k[i] * k[j] * s.at(std::clamp(2 * x + i - 2, 0, 10), std::clamp(2 * y + j - 2, 0, 7));
            ASSERT_NEAR(down.at(x, y), sum, 1e-6) << x << "," << y;
        }
    EXPECT_EQ(down.at(6, 0), -7.0f);

    const FPlane c = randomPlane(5, 4, 6);
    FPlane up(10, 8, -7.0f);
    ASSERT_EQ(pyrUpGauss5x5(c.v.data(), c.step(), c.size(), up.v.data(), up.step()), StsNoErr);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 10; ++x) {
            double sum = 0;
            for (int j = 0; j < 5; ++j)
                for (int i = 0; i < 5; ++i) {
                    const int fx = x + 2 - i, fy = y + 2 - j;  // fine position of the tap
                    if (fx % 2 != 0 || fy % 2 != 0) continue;  // zeros between samples
                    sum += 4 * k[i] * k[j] * c.at(std::clamp(fx / 2, 0, 4), std::clamp(fy / 2, 0, 3));
                }
            ASSERT_NEAR(up.at(x, y), sum, 1e-6) << x << "," << y;
        }
    EXPECT_EQ(up.at(10, 7), -7.0f);
}

TEST(Histogram, RangeBinsHalfOpenOn16Bit) {
    const std::vector<s16> v = {-5, -1, 0, 1, 2, 9, 10, 10, 32767, -32768, 4};
    const int w = 4, h = 3, stride = 5;  // 11 samples in three padded rows
    std::vector<s16> img(stride * h, 77);
    for (std::size_t i = 0; i < v.size(); ++i) img[(i / w) * stride + i % w] = v[i];
    img[2 * stride + 3] = 100;  // the twelfth sample
    const s32 levels[4] = {-1, 1, 10, 32767};
    s32 hist[3] = {-9, -9, -9};
    ASSERT_EQ(histogramRange(img.data(), stride * 2, {w, h}, hist, levels, 4), StsNoErr);
    // [-1, 1): -1, 0; [1, 10): 1, 2, 9, 4; [10, 32767): 10, 10, 100. -5,
    // -32768 and 32767 fall into no bin; the padding value 77 is not read.
    EXPECT_EQ(hist[0], 2);
    EXPECT_EQ(hist[1], 4);
    EXPECT_EQ(hist[2], 3);
    const s32 falling[3] = {0, 5, 5};
    EXPECT_EQ(histogramRange(img.data(), stride * 2, {w, h}, hist, falling, 3), StsBadArg);
}

TEST(Histogram, EvenLevelsOn8Bit) {
    std::vector<u8> img(256);
    for (int i = 0; i < 256; ++i) img[i] = static_cast<u8>(i);
    std::vector<s32> unit(256);
    ASSERT_EQ(histogramEven(img.data(), 16, {16, 16}, unit.data(), 257, 0, 256), StsNoErr);
    EXPECT_TRUE(std::all_of(unit.begin(), unit.end(), [](s32 n) { return n == 1; }));
    // Levels 0, 2, 5, 7, 10 (floor of k * 10 / 4).
    s32 hist[4];
    ASSERT_EQ(histogramEven(img.data(), 16, {16, 16}, hist, 5, 0, 10), StsNoErr);
    EXPECT_EQ(hist[0], 2);
    EXPECT_EQ(hist[1], 3);
    EXPECT_EQ(hist[2], 2);
    EXPECT_EQ(hist[3], 3);
}

TEST(RgbToGray, WeightsInOrderWithPaddedSteps) {
    const int w = 3, h = 2;
    std::vector<f32> rgb(static_cast<std::size_t>(3 * w + 2) * h);
    std::mt19937 rng(4);
    std::uniform_real_distribution<f32> u(0.0f, 1.0f);
    for (f32& s : rgb) s = u(rng);
    FPlane grey(w, h, -7.0f);
    ASSERT_EQ(rgbToGray(rgb.data(), (3 * w + 2) * 4, grey.v.data(), grey.step(), {w, h}), StsNoErr);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const f32* p = &rgb[static_cast<std::size_t>(y) * (3 * w + 2) + 3 * x];
            EXPECT_EQ(grey.at(x, y), 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2]);
        }
    EXPECT_EQ(grey.at(w, 0), -7.0f);
}

}  // namespace
