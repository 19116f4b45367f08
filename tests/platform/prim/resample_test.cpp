// Resizing of 8- and 16-bit images of one to four channels with the cubic,
// 3-lobe Lanczos and supersampling kernels.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "prim/parallel.h"
#include "prim/resize.h"

using namespace prim;

namespace {

// The tests run resizeChannels on small images and compare the output with values derived by hand,
// with the single-channel resize or with another run of the same call. Img owns the samples with
// padded rows, randomImg fills one from a seed, and resized allocates the destination, makes the
// call and checks its status. Padding and fresh destinations hold 0x5A, so a stray write shows up
// as a changed value.
template <class T>
struct Img {
    // The step counts bytes, while w and ch count pixels and samples. It must stay declared before
    // v, in the order the constructor initialises them.
    int w, h, ch, step;
    std::vector<T> v;
    Img(int w_, int h_, int ch_, int pad = 3)
        : w(w_), h(h_), ch(ch_), step(static_cast<int>((w_ * ch_ + pad) * sizeof(T))),
          v(static_cast<std::size_t>(w_ * ch_ + pad) * h_, T(0x5A)) {}
    // The byte step is divided back to samples. With x = 0 the channel argument can run over a
    // whole row, so at(0, y, w * ch) is the first padding sample.
    T& at(int x, int y, int c = 0) { return v[static_cast<std::size_t>(y) * (step / sizeof(T)) + x * ch + c]; }
    Size size() const { return {w, h}; }
};

// Only the w * ch samples of a row are drawn; the padding keeps its 0x5A. The seed fixes the
// generator, but the distribution's algorithm belongs to the standard library, so no test may pin
// the drawn values.
template <class T>
Img<T> randomImg(int w, int h, int ch, unsigned seed, int lo, int hi) {
    Img<T> img(w, h, ch);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(lo, hi);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * ch; ++x) img.at(0, y, x) = static_cast<T>(d(rng));
    return img;
}

// A wrong status is recorded without stopping, and the destination comes back even after a
// refusal, which lets the last test inspect it.
template <class T>
Img<T> resized(Img<T>& src, int dw, int dh, double fx, double fy, Interp mode, Status expect = StsNoErr) {
    Img<T> dst(dw, dh, src.ch);
    EXPECT_EQ(resizeChannels(src.v.data(), src.step, src.size(), dst.v.data(), dst.step, dst.size(), fx, fy, mode,
                             src.ch),
              expect);
    return dst;
}

// Linear is absent because resizeChannels refuses it with StsBadArg.
const Interp kModes[] = {Interp::Cubic, Interp::Lanczos, Interp::Super};

// Weights that do not sum to one would shift the level, and distinct values per channel reveal
// mixed channels. Sizes truncate: factor 0.13 turns 23 x 17 into 2 x 2.
TEST(ResizeChannels, ConstantImagesStayConstant) {
    for (Interp mode : kModes)
        for (int ch : {1, 3, 4})
            for (double f : {0.13, 0.28, 0.42, 0.77, 1.0, 1.6, 2.0}) {
                Img<u8> src(23, 17, ch);
                for (int y = 0; y < 17; ++y)
                    for (int x = 0; x < 23 * ch; ++x) src.at(0, y, x) = static_cast<u8>(200 + x % ch);
                const int dw = std::max(1, int(23 * f)), dh = std::max(1, int(17 * f));
                Img<u8> out = resized(src, dw, dh, f, f, mode);
                for (int y = 0; y < dh; ++y) {
                    for (int x = 0; x < dw; ++x)
                        for (int c = 0; c < ch; ++c)
                            ASSERT_EQ(out.at(x, y, c), 200 + c) << int(mode) << " ch " << ch << " f " << f;
                    ASSERT_EQ(out.at(0, y, dw * ch), 0x5A) << "row padding untouched";
                }
            }
}

// Both kernels are one at distance zero and zero at the other whole distances, so on an unshifted
// grid each sample depends on itself alone.
TEST(ResizeChannels, LanczosAndCubicAtFactorOneCopy) {
    auto src = randomImg<u8>(19, 11, 4, 3, 0, 255);
    for (Interp mode : {Interp::Cubic, Interp::Lanczos}) {
        Img<u8> out = resized(src, 19, 11, 1.0, 1.0, mode);
        for (int y = 0; y < 11; ++y)
            for (int x = 0; x < 19 * 4; ++x) ASSERT_EQ(out.at(0, y, x), src.at(0, y, x));
    }
}

TEST(ResizeChannels, SupersamplingAveragesTheCoveredSamples) {
    // The offset of 30 per row makes the mean depend on which rows are taken, not just on the
    // columns.
    Img<u8> src(6, 3, 1);
    const int row[6] = {0, 1, 2, 4, 10, 20};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 6; ++x) src.at(x, y) = static_cast<u8>(row[x] + 30 * y);
    // Halving columns only: pairs (0,1) (2,4) (10,20) -> 0.5 -> 0 (even), 3, 15.
    Img<u8> half = resized(src, 3, 3, 0.5, 1.0, Interp::Super);
    EXPECT_EQ(half.at(0, 0), 0);
    EXPECT_EQ(half.at(1, 0), 3);
    EXPECT_EQ(half.at(2, 0), 15);
    // A third of the rows and columns: one mean of each 3 x 3 block.
    Img<u8> third = resized(src, 2, 1, 1.0 / 3, 1.0 / 3, Interp::Super);
    EXPECT_EQ(third.at(0, 0), 31);  // (3 + 93 + 183) / 9 = 31
    EXPECT_EQ(third.at(1, 0), 41);  // (34 + 124 + 214) / 9 = 41.3
    // 2/3: destination pixel 0 covers samples 0 and half of 1.
    Img<u8> two = resized(src, 4, 3, 2.0 / 3, 1.0, Interp::Super);
    EXPECT_EQ(two.at(0, 0), 0);   // (0 + 0.5) / 1.5
    EXPECT_EQ(two.at(1, 0), 2);   // (0.5 + 2) / 1.5 = 1.67
}

// Each channel of the interleaved result must equal a separate run on that channel through the
// single-channel resize, which ties the two entry points together exactly, rounding included.
TEST(ResizeChannels, ChannelsAreResampledAlikeAndApart) {
    for (Interp mode : kModes) {
        auto src = randomImg<u8>(31, 21, 4, 5, 0, 255);
        Img<u8> four = resized(src, 13, 9, 13.0 / 31, 9.0 / 21, mode);
        for (int c = 0; c < 4; ++c) {
            Img<u8> plane(31, 21, 1);
            for (int y = 0; y < 21; ++y)
                for (int x = 0; x < 31; ++x) plane.at(x, y) = src.at(x, y, c);
            Img<u8> one(13, 9, 1);
            ASSERT_EQ(resize(plane.v.data(), plane.step, plane.size(), one.v.data(), one.step, one.size(), 13.0 / 31,
                             9.0 / 21, mode),
                      StsNoErr);
            for (int y = 0; y < 9; ++y)
                for (int x = 0; x < 13; ++x) ASSERT_EQ(four.at(x, y, c), one.at(x, y)) << int(mode) << " c " << c;
        }
    }
}

// The float result is the reference for the 8-bit one, with columns enlarged and rows reduced in
// one call.
TEST(ResizeChannels, CubicFollowsTheFloatKernel) {
    auto src = randomImg<u8>(12, 10, 3, 8, 0, 255);
    Img<u8> out = resized(src, 29, 7, 29.0 / 12, 0.7, Interp::Cubic);
    for (int c = 0; c < 3; ++c) {
        std::vector<f32> plane(120), want(29 * 7);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 12; ++x) plane[y * 12 + x] = src.at(x, y, c);
        ASSERT_EQ(resize(plane.data(), 48, {12, 10}, want.data(), 29 * 4, {29, 7}, 29.0 / 12, 0.7, Interp::Cubic),
                  StsNoErr);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 29; ++x) {
                // Cubic weights can be negative, so the float result may leave 0..255; the 8-bit
                // output saturates there. The tolerance is half a level for rounding plus a little
                // slack, so a tie may go either way.
                const float w = std::clamp(want[y * 29 + x], 0.0f, 255.0f);
                ASSERT_NEAR(out.at(x, y, c), w, 0.5001f) << x << "," << y;
            }
    }
}

TEST(ResizeChannels, SixteenBitKeepsSignAndSaturates) {
    Img<s16> step(8, 1, 1);
    for (int x = 0; x < 8; ++x) step.at(x, 0) = x < 4 ? -32768 : 32767;
    Img<s16> out = resized(step, 16, 1, 2.0, 1.0, Interp::Lanczos);
    EXPECT_EQ(out.at(0, 0), -32768);
    EXPECT_EQ(out.at(15, 0), 32767);
    // The Lanczos lobes overshoot next to the step and saturate instead of wrapping.
    bool sawMin = false;
    for (int x = 0; x < 16; ++x) sawMin |= out.at(x, 0) == -32768;
    EXPECT_TRUE(sawMin);
    // With centres aligned, output 7 lies at 7.5 / 2 - 0.5 = 3.25 and output 8 at 3.75, on either
    // side of the edge at 3.5. A wrapped overshoot would flip the sign and fail here.
    for (int x = 0; x < 8; ++x) EXPECT_LE(out.at(x, 0), 0) << x;
    for (int x = 8; x < 16; ++x) EXPECT_GE(out.at(x, 0), 0) << x;
}

TEST(ResizeChannels, ResultsDoNotDependOnTheThreadCount) {
    auto src = randomImg<u8>(900, 500, 4, 11, 0, 255);
    // The scope object holds the thread count until the lambda returns, so it covers the resize
    // and ends before the next run.
    const auto on = [&](int threads, Interp mode) {
        ThreadCountScope scope(threads);
        return resized(src, 700, 400, 700.0 / 900, 0.8, mode);
    };
    for (Interp mode : kModes) {
        const Img<u8> one = on(1, mode), many = on(4, mode);
        // Whole buffers are compared, padding included.
        EXPECT_EQ(one.v, many.v) << int(mode);
    }
}

TEST(ResizeChannels, RefusalsWriteNothing) {
    auto src = randomImg<u8>(8, 8, 4, 1, 0, 255);
    Img<u8> untouched(4, 4, 4);
    // A fresh 4 x 4 x 4 image is all 0x5A, so equality means that neither samples nor padding were
    // written.
    auto same = [&](const Img<u8>& d) { return d.v == untouched.v; };
    EXPECT_TRUE(same(resized(src, 4, 4, 0.5, 0.5, Interp::Linear, StsBadArg)));
    EXPECT_TRUE(same(resized(src, 4, 4, 0.0, 0.5, Interp::Lanczos, StsBadArg)));
    Img<u8> two(4, 4, 2);
    EXPECT_EQ(resizeChannels(src.v.data(), src.step, src.size(), two.v.data(), two.step, two.size(), 0.5, 0.5,
                             Interp::Super, 2),
              StsChannelErr);
    // The failure is switched on for this one call and set back to 0 right after it, so that it
    // does not reach later tests.
    test_hooks::failVectorAllocations(1);
    EXPECT_TRUE(same(resized(src, 4, 4, 0.5, 0.5, Interp::Lanczos, StsMemAllocErr)));
    test_hooks::failVectorAllocations(0);
}

}  // namespace
