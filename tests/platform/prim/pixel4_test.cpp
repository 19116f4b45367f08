// Primitives on three of four samples (the video pipeline's RGBx pixels):
// colour conversions, arithmetic, histograms; the L2 norm; added Gaussian
// noise; the vector-allocation failure hook.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "prim/arith.h"
#include "prim/colour.h"
#include "prim/noise.h"
#include "prim/parallel.h"
#include "prim/stats.h"

using namespace prim;

namespace {

// w x h four-byte pixels with a padded step, random content.
struct Rgbx {
    int w, h, step;
    std::vector<u8> v;
    // The generator fills the padding and the fourth samples too; a fixed seed gives the same
    // bytes on every run.
    Rgbx(int w_, int h_, unsigned seed) : w(w_), h(h_), step(4 * w_ + 12), v(static_cast<std::size_t>(step) * h_) {
        std::mt19937 rng(seed);
        for (auto& b : v) b = static_cast<u8>(rng());
    }
    u8* px(int x, int y) { return v.data() + static_cast<std::size_t>(y) * step + 4 * x; }
    Size size() const { return {w, h}; }
};

// The three-channel conversions, run on a packed copy of the same pixels, serve as the reference;
// the four-sample forms must then give the same bytes, once in place and once into another image.
TEST(Pixel4Colour, MatchesThePlanarConversionsAndLeavesSampleThreeAlone) {
    Rgbx src(13, 7, 1);
    std::vector<u8> rgb(13 * 7 * 3), planes(3 * 13 * 7), back(13 * 7 * 3);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 13; ++x)
            for (int c = 0; c < 3; ++c) rgb[(y * 13 + x) * 3 + c] = src.px(x, y)[c];
    // Each plane takes 13 * 7 = 91 bytes, so the three start at 0, 91 and 182.
    u8* p[3] = {planes.data(), planes.data() + 91, planes.data() + 182};
    ASSERT_EQ(rgbToYCbCr(rgb.data(), 39, p, 13, {13, 7}), StsNoErr);

    Rgbx ycc = src;  // in place
    // The fourth samples get known values, at most 12 + 6 = 18, so any change made by the in-place
    // conversion shows.
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 13; ++x) ycc.px(x, y)[3] = static_cast<u8>(x + y);
    ASSERT_EQ(rgbToYCbCr4(ycc.v.data(), ycc.step, ycc.v.data(), ycc.step, ycc.size()), StsNoErr);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 13; ++x) {
            for (int c = 0; c < 3; ++c) ASSERT_EQ(ycc.px(x, y)[c], p[c][y * 13 + x]);
            ASSERT_EQ(ycc.px(x, y)[3], x + y);
        }

    const u8* cp[3] = {p[0], p[1], p[2]};
    ASSERT_EQ(yCbCrToRgb(cp, 13, back.data(), 39, {13, 7}), StsNoErr);
    Rgbx out(13, 7, 2);
    // This copy keeps the destination's random fourth samples. The later check expects those, not
    // the x + y held by the source, so copying the whole pixel across would fail. It indexes v
    // directly because px() is not const.
    const Rgbx before = out;
    ASSERT_EQ(yCbCrToRgb4(ycc.v.data(), ycc.step, out.v.data(), out.step, out.size()), StsNoErr);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 13; ++x) {
            for (int c = 0; c < 3; ++c) ASSERT_EQ(out.px(x, y)[c], back[(y * 13 + x) * 3 + c]);
            ASSERT_EQ(out.px(x, y)[3], before.v[static_cast<std::size_t>(y) * out.step + 4 * x + 3]);
        }
}

// The weights are 1225, 2404 and 467, which add up to 4096, so white stays at 255. Adding 2048
// before the shift by 12 rounds to nearest: one unit of red gives 3273 >> 12 = 0, two give 4498 >>
// 12 = 1.
TEST(Pixel4Colour, GreyWeightsIn4096thsRoundHalvesUp) {
    struct Case {
        u8 r, g, b, grey;
    } cases[] = {
        {255, 255, 255, 255}, {0, 0, 0, 0}, {1, 0, 0, 0},  // 1225 < 2048
        {2, 0, 0, 1},                                       // 2450 + 2048 = 4498
        {0, 1, 0, 1},                                       // 2404 >= 2048
        {100, 50, 200, 82},                                 // (122500 + 120200 + 93400 + 2048) >> 12
    };
    for (const Case& c : cases) {
        // The fourth sample, 99, must not enter the grey value, and grey starts at 7 so that even
        // an expected 0 has to be written.
        const u8 px[4] = {c.r, c.g, c.b, 99};
        u8 grey = 7;
        ASSERT_EQ(rgbToGray4(px, 4, &grey, 1, {1, 1}), StsNoErr);
        EXPECT_EQ(grey, c.grey) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    }
}

TEST(Pixel4Arith, ThreeOfFourSamplesWithScaleAndSaturation) {
    // Pixels: a = {10, 200, 3, 77}, b = {20, 100, 2, 55}.
    const u8 a[8] = {10, 200, 3, 77, 255, 1, 250, 9};
    // The fourth samples of a and b differ from the 42 and 43 already in d, which must come
    // through both operations.
    const u8 b[8] = {20, 100, 2, 55, 255, 2, 10, 8};
    u8 d[8] = {0, 0, 0, 42, 0, 0, 0, 43};
    // Negative differences stop at 0: 10 - 20 and 1 - 2 both give 0.
    ASSERT_EQ(sub3of4(a, 8, b, 8, d, 8, {2, 1}), StsNoErr);
    EXPECT_EQ(std::vector<int>(d, d + 8), (std::vector<int>{0, 100, 1, 42, 0, 0, 240, 43}));
    // The sum must be held in more than 8 bits before it is halved: 255 + 255 = 510 gives 255, not
    // a clipped 127 or 128. Halves go to the even neighbour, so 2.5 and 1.5 both become 2.
    ASSERT_EQ(add3of4(a, 8, b, 8, d, 8, {2, 1}, 1), StsNoErr);  // (10+20)/2, 300/2, 5/2 -> 2 (even)
    EXPECT_EQ(std::vector<int>(d, d + 8), (std::vector<int>{15, 150, 2, 42, 255, 2, 130, 43}));

    u8 v[8] = {16, 235, 3, 5, 200, 1, 1, 6};
    const u8 off[3] = {16, 16, 2};
    // This works in place, and the next call scales its result, so the order of the two matters. 1
    // - 16 and 1 - 2 stop at 0.
    ASSERT_EQ(subC3of4(off, v, 8, {2, 1}), StsNoErr);
    EXPECT_EQ(std::vector<int>(v, v + 8), (std::vector<int>{0, 219, 1, 5, 184, 0, 0, 6}));
    const u8 scale[3] = {149, 149, 192};  // 128ths with scale factor 7
    ASSERT_EQ(mulC3of4(scale, v, 8, {2, 1}, 7), StsNoErr);
    // 219 * 149 / 128 = 254.93 -> 255; 1 * 192 / 128 = 1.5 -> 2; 184 * 149 / 128 = 214.19 -> 214.
    EXPECT_EQ(std::vector<int>(v, v + 8), (std::vector<int>{0, 255, 2, 5, 214, 0, 0, 6}));
}

TEST(Pixel4Stats, HistogramOfThreeSamplesAndL2Norm) {
    const u8 px[12] = {0, 255, 7, 1, 0, 255, 7, 2, 3, 4, 7, 3};
    // The bins start at -1 so that the checks for 0 and for the total also prove that the call
    // clears them before counting.
    std::vector<s32> h0(256, -1), h1(256, -1), h2(256, -1);
    s32* const hist[3] = {h0.data(), h1.data(), h2.data()};
    // 257 levels from 0 to 256 bound 256 bins of width one, so a sample's value is its bin.
    ASSERT_EQ(histogramEven3of4(px, 12, {3, 1}, hist, 257, 0, 256), StsNoErr);
    EXPECT_EQ(h0[0], 2);
    EXPECT_EQ(h0[3], 1);
    EXPECT_EQ(h1[255], 2);
    EXPECT_EQ(h1[4], 1);
    EXPECT_EQ(h2[7], 3);
    EXPECT_EQ(h0[1] + h0[2], 0) << "sample 3 is not counted";
    // Three pixels with three counted samples each make 9; counting the fourth samples would make
    // 12.
    long total = 0;
    for (int k = 0; k < 256; ++k) total += h0[k] + h1[k] + h2[k];
    EXPECT_EQ(total, 9);

    const u8 plane[6] = {3, 4, 0, 99, 0, 0};  // 2 x 2 region with a step of 3
    f64 norm = 0;
    // The region passed is one row of two samples, so the norm is sqrt(9 + 16) = 5; the 99 starts
    // the next row and stays out of it.
    ASSERT_EQ(normL2(plane, 3, {2, 1}, &norm), StsNoErr);
    EXPECT_DOUBLE_EQ(norm, 5.0);
    const u8 big[2] = {255, 255};
    ASSERT_EQ(normL2(big, 2, {2, 1}, &norm), StsNoErr);
    EXPECT_DOUBLE_EQ(norm, std::sqrt(2.0) * 255);
}

// ---- noise ----

template <class T>
std::vector<T> noisyPlane(int w, int h, T base, T sd, std::uint32_t seed, int threads, bool threeOfFour) {
    const int ch = threeOfFour ? 4 : 1;
    std::vector<T> v(static_cast<std::size_t>(w) * h * ch, base);
    ThreadCountScope scope(threads);
    // The step is in bytes: a row of 600 four-sample u8 pixels takes 2400, a row of 600 single s16
    // samples 1200.
    const Status s = threeOfFour ? addRandGauss3of4<T>(v.data(), w * ch * int(sizeof(T)), {w, h}, T{0}, sd, seed)
                                 : addRandGauss<T>(v.data(), w * int(sizeof(T)), {w, h}, T{0}, sd, seed);
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and does not
    // compile in a function that returns one.
    EXPECT_EQ(s, StsNoErr);
    return v;
}

TEST(Noise, RepeatableForASeedAndIndependentOfThreads) {
    // Large enough for the rows to be spread over threads.
    const auto one = noisyPlane<u8>(600, 300, 128, 20, 1234, 1, true);
    // The same seed on four threads must match the single-threaded plane byte for byte, so noise
    // may depend on the seed and the sample's position but not on how rows are shared out. The
    // next seed must give another plane.
    EXPECT_EQ(one, noisyPlane<u8>(600, 300, 128, 20, 1234, 4, true));
    EXPECT_NE(one, noisyPlane<u8>(600, 300, 128, 20, 1235, 4, true));
    const auto s16one = noisyPlane<s16>(600, 300, 0, 300, 9, 1, false);
    EXPECT_EQ(s16one, noisyPlane<s16>(600, 300, 0, 300, 9, 3, false));
    for (std::size_t i = 3; i < one.size(); i += 4) ASSERT_EQ(one[i], 128) << "sample 3 untouched";
}

TEST(Noise, MeanAndDeviationOfEachForm) {
    struct Case {
        bool threeOfFour;
        bool sixteen;
        double sd;
    } cases[] = {{true, false, 25}, {false, false, 10}, {true, true, 1000}, {false, true, 3}};
    for (const Case& c : cases) {
        double sum = 0, sq = 0, n = 0;
        // Only the count and the sums of values and squares are kept; the deviation comes from
        // them as the root of the mean square less the squared mean.
        auto add = [&](double d) { sum += d, sq += d * d, n += 1; };
        if (c.sixteen) {
            const auto v = noisyPlane<s16>(256, 256, 0, static_cast<s16>(c.sd), 77, 2, c.threeOfFour);
            for (std::size_t i = 0; i < v.size(); ++i)
                if (!c.threeOfFour || i % 4 != 3) add(v[i]);
        } else {
            const auto v = noisyPlane<u8>(256, 256, 128, static_cast<u8>(c.sd), 77, 2, c.threeOfFour);
            // The u8 planes start from 128, which leaves room on both sides: at a deviation of 25,
            // the limit 255 lies about five deviations away, so saturation hardly shifts the
            // figures. The base is taken off again before summing.
            for (std::size_t i = 0; i < v.size(); ++i)
                if (!c.threeOfFour || i % 4 != 3) add(v[i] - 128.0);
        }
        const double mean = sum / n, sd = std::sqrt(sq / n - mean * mean);
        // The constant 0.02 keeps the bound from getting too tight at small deviations: for 3 it
        // is 0.08. Rounding to integers adds about 1/12 to the variance, turning 3 into about
        // 3.014, well within the 0.06 allowed below.
        EXPECT_NEAR(mean, 0, 0.02 * c.sd + 0.02) << c.sd;
        EXPECT_NEAR(sd, c.sd, 0.02 * c.sd) << c.sd;
    }
}

TEST(Noise, SaturatesAndFollowsTheDocumentedCounter) {
    std::vector<u8> white(4 * 50, 255);
    ASSERT_EQ(addRandGauss3of4<u8>(white.data(), 200, {50, 1}, 0, 30, 5), StsNoErr);
    int below = 0;
    // Of the 200 bytes, 150 receive noise and somewhat under half of those should fall below 255,
    // so more than 20 is a loose bound. The fourth samples stay at 255 and add nothing.
    for (std::size_t i = 0; i < white.size(); ++i) below += white[i] < 255;
    EXPECT_GT(below, 20) << "no wrap-around past 255, and the lower half still shows";

    // Sample n of the region gets round(v + mean + sd * z(seed, n)).
    std::vector<s16> v(8, 1000);
    // Eight bytes make a row of four samples, and n runs on across rows: the second row starts at
    // n = 4. The 1005 below is the base 1000 plus the mean 5.
    ASSERT_EQ(addRandGauss<s16>(v.data(), 8, {4, 2}, 5, 100, 42), StsNoErr);
    for (int n = 0; n < 8; ++n)
        EXPECT_EQ(v[n], static_cast<s16>(std::nearbyint(1005 + 100 * detail::gaussianAt(42, n)))) << n;
}

TEST(VectorAllocHook, FailsTheChosenVectorAllocationsOnly) {
    // One allocation is let through, then one fails, so the third succeeds again.
    test_hooks::failVectorAllocations(1, 1);
    void* first = vectorAllocBytes(64);
    void* second = vectorAllocBytes(64);
    void* third = vectorAllocBytes(64);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    test_hooks::failVectorAllocations(-1);
    int step = 0;
    void* image = imageAllocBytes(64, 2, &step);
    EXPECT_NE(image, nullptr) << "images are counted apart";
    EXPECT_EQ(vectorAlloc<float>(4), nullptr);
    // The hook's state outlasts the call, so it has to be reset here or later vector allocations
    // in this process would go on failing.
    test_hooks::failVectorAllocations(0);
    void* again = vectorAllocBytes(64);
    EXPECT_NE(again, nullptr);
    for (void* p : {first, third, again}) vectorFree(p);
    imageFree(image);
}

}  // namespace
