// The 2x2 box mean and the five-tap pyramid layers of the primitive layer.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "prim/prim.h"

using namespace prim;

namespace {

// Checks the 2x2 box mean and both pyramid directions against slow references, which work out one
// output sample at a time in double from the five weights. The reference for each direction reads
// the same input as the primitive; for the upward one that is the layer the downward call has just
// produced, so an error made going down does not count against going up. Other tests use an
// impulse, a constant and refused sizes, whose results are known without the references.
constexpr float kKernel[5] = {0.05f, 0.25f, 0.4f, 0.25f, 0.05f};

// A plane of w x h floats with a padded row step, filled with `fill`.
struct Plane {
    // stride must stay declared before v, whose size depends on it. The five spare samples make
    // the step differ from the width.
    Plane(int w, int h, float fill = 0.0f) : w(w), h(h), stride(w + 5), v(static_cast<size_t>(stride) * h, fill) {}
    float& at(int x, int y) { return v[static_cast<size_t>(y) * stride + x]; }
    float at(int x, int y) const { return v[static_cast<size_t>(y) * stride + x]; }
    int step() const { return stride * static_cast<int>(sizeof(float)); }
    Size size() const { return {w, h}; }
    int w, h, stride;
    std::vector<float> v;
};

Plane noise(int w, int h, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    Plane p(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p.at(x, y) = u(rng);
    return p;
}

// Repeats the edge for any distance outside: with n = 7, -2 gives 0 and 8 gives 6.
int clampTo(int i, int n) { return i < 0 ? 0 : (i >= n ? n - 1 : i); }

// The layers from their formulas, in double, the source extended by
// repeating its edges.
double downAt(const Plane& s, int x, int y) {
    double sum = 0.0;
    // The taps cover source columns 2x + 2 down to 2x - 2, centred on 2x. At x = 0 these are 2, 1,
    // 0, -1, -2, and the last two read column 0 again.
    for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 5; ++i)
            sum += static_cast<double>(kKernel[j]) * kKernel[i] *
                   s.at(clampTo(2 * x + 2 - i, s.w), clampTo(2 * y + 2 - j, s.h));
    return sum;
}

double upAt(const Plane& s, int x, int y) {
    double sum = 0.0;
    // Only taps of the same parity as the position meet a coarse sample, which also makes the
    // halving below exact. Even positions use 0.05 + 0.4 + 0.05 and odd ones 0.25 + 0.25, 0.5
    // either way, so two directions leave a quarter and the factor 4 restores the level.
    for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 5; ++i)
            if ((x - i) % 2 == 0 && (y - j) % 2 == 0)
                sum += 4.0 * kKernel[j] * kKernel[i] * s.at(clampTo((x + 2 - i) / 2, s.w), clampTo((y + 2 - j) / 2, s.h));
    return sum;
}

TEST(BoxFilter2x2, MeansEachSampleWithItsRightAndLowerNeighbours) {
    // Samples 1, 2, 4, 8, ...: every mean is exact and says which it met.
    Plane src(4, 3);
    // Each sample is its own power of two, so a sum identifies its four terms: output (0, 0) must
    // be 51 / 4 = 12.75. The source is one sample larger each way because the box reads to the
    // right and below.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) src.at(x, y) = static_cast<float>(1 << (4 * y + x));
    Plane dst(3, 2, -1.0f);
    ASSERT_EQ(filterBox2x2(src.v.data(), src.step(), dst.v.data(), dst.step(), {3, 2}), StsNoErr);
    EXPECT_EQ(dst.at(0, 0), (1 + 2 + 16 + 32) / 4.0f);
    EXPECT_EQ(dst.at(2, 1), (64 + 128 + 1024 + 2048) / 4.0f);
    EXPECT_EQ(filterBox2x2(src.v.data(), src.step(), dst.v.data(), dst.step(), {0, 2}), StsSizeErr);
}

TEST(PyramidLayers, DownAndUpFollowTheirFormulasOnOddSizesAndLongRows) {
    // One sample alone makes every tap fall on the repeated edge; the others mix odd and even
    // sides, with one long row and one tall plane.
    const Size sizes[] = {{1, 1}, {2, 3}, {7, 5}, {8, 8}, {301, 9}, {9, 530}};
    for (const Size& size : sizes) {
        const Plane src = noise(size.width, size.height, 3);
        const Size coarse = pyramidLayerDownSize(size);
        EXPECT_EQ(coarse.width, (size.width + 1) / 2);
        EXPECT_EQ(coarse.height, (size.height + 1) / 2);
        Plane down(coarse.width, coarse.height);
        ASSERT_EQ(pyramidLayerDown(src.v.data(), src.step(), size, down.v.data(), down.step(), kKernel), StsNoErr);
        for (int y = 0; y < coarse.height; ++y)
            for (int x = 0; x < coarse.width; ++x)
                ASSERT_NEAR(down.at(x, y), downAt(src, x, y), 2e-6) << size.width << "x" << size.height;
        // Both finer sizes a coarse side allows.
        for (const Size& fine : {size, Size{2 * coarse.width, 2 * coarse.height}}) {
            // A width of 7 has a coarse width of 4, which goes back to 7 or to 8. For even sides
            // the two sizes agree.
            Plane up(fine.width, fine.height);
            ASSERT_EQ(pyramidLayerUp(down.v.data(), down.step(), coarse, up.v.data(), up.step(), fine, kKernel),
                      StsNoErr);
            for (int y = 0; y < fine.height; ++y)
                for (int x = 0; x < fine.width; ++x)
                    ASSERT_NEAR(up.at(x, y), upAt(down, x, y), 4e-6) << fine.width << "x" << fine.height;
        }
    }
}

TEST(PyramidLayers, AnImpulseShowsTheKernelAndTheGain) {
    Plane impulse(9, 9);
    impulse.at(4, 4) = 1.0f;
    Plane down(5, 5);
    ASSERT_EQ(pyramidLayerDown(impulse.v.data(), impulse.step(), {9, 9}, down.v.data(), down.step(), kKernel),
              StsNoErr);
    // Coarse column x meets the impulse at tap 2x - 2: column 2 at the centre weight, columns 1
    // and 3 at the outer ones, and column 0 at no tap.
    EXPECT_FLOAT_EQ(down.at(2, 2), 0.4f * 0.4f);
    EXPECT_FLOAT_EQ(down.at(1, 2), 0.05f * 0.4f);
    EXPECT_FLOAT_EQ(down.at(3, 3), 0.05f * 0.05f);
    EXPECT_EQ(down.at(0, 2), 0.0f);

    Plane point(3, 3);
    point.at(1, 1) = 1.0f;
    Plane up(6, 6, -1.0f);
    ASSERT_EQ(pyramidLayerUp(point.v.data(), point.step(), {3, 3}, up.v.data(), up.step(), {6, 6}, kKernel),
              StsNoErr);
    // The point at coarse 1 reaches fine column x through tap x, so columns 0 to 4 show the kernel
    // and column 5 gets nothing. The test on x and y also keeps the index inside the five weights.
    // The -1 fill proves the zeros were written.
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_FLOAT_EQ(up.at(x, y), x < 5 && y < 5 ? 4.0f * kKernel[x] * kKernel[y] : 0.0f) << x << "," << y;
}

// The weights add up to 1 and edges repeat, so a flat plane must stay flat right up to its
// borders, within float rounding.
TEST(PyramidLayers, AConstantSurvivesBothWays) {
    const Plane flat(13, 6, 0.75f);
    Plane down(7, 3), up(13, 6);
    ASSERT_EQ(pyramidLayerDown(flat.v.data(), flat.step(), {13, 6}, down.v.data(), down.step(), kKernel), StsNoErr);
    ASSERT_EQ(pyramidLayerUp(down.v.data(), down.step(), {7, 3}, up.v.data(), up.step(), {13, 6}, kKernel), StsNoErr);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 7; ++x) EXPECT_NEAR(down.at(x, y), 0.75f, 1e-6f);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 13; ++x) EXPECT_NEAR(up.at(x, y), 0.75f, 1e-6f);
}

TEST(PyramidLayers, UpRefusesFinerSizesTheCoarseOneCannotCome) {
    const Plane coarse(4, 3, 1.0f);
    // Larger than every size tried, so a call that wrongly went ahead would still write inside the
    // buffer.
    Plane fine(10, 8, -1.0f);
    // A 4 x 3 layer can come only from widths 7 or 8 and heights 5 or 6. These are too large both
    // ways, too narrow, too low and empty.
    for (const Size& size : {Size{9, 7}, Size{6, 6}, Size{8, 4}, Size{0, 6}})
        EXPECT_EQ(pyramidLayerUp(coarse.v.data(), coarse.step(), {4, 3}, fine.v.data(), fine.step(), size, kKernel),
                  StsSizeErr)
            << size.width << "x" << size.height;
    EXPECT_EQ(fine.at(0, 0), -1.0f);
}

}  // namespace
