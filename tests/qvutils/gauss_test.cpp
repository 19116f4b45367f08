// Gaussian kernels, the in-place separable blur, the bordered separable
// filters and the kernel record.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "prim/border.h"
#include "prim/copy.h"
#include "qvutils/gauss.h"

using namespace qv;

namespace {

float& at(IMG<float, 1>& img, int x, int y) { return img.row(y)[x]; }

TEST(GaussKernels, TapsAreSampledGaussiansSummingToOne) {
    float k5[5];
    computeGaussFilter(k5, 5, 1.0f);
    // Five taps sit at offsets -2 to 2 with weights exp(-d*d/2): 0.1353, 0.6065, 1, 0.6065,
    // 0.1353. Divided by their sum 2.4837 they become about 0.0545, 0.2442, 0.4026 and the mirror
    // image.
    const double e2 = std::exp(-2.0), e05 = std::exp(-0.5);
    const double sum = 1 + 2 * e05 + 2 * e2;
    EXPECT_NEAR(k5[0], e2 / sum, 1e-7);
    EXPECT_NEAR(k5[1], e05 / sum, 1e-7);
    EXPECT_NEAR(k5[2], 1 / sum, 1e-7);
    EXPECT_EQ(k5[0], k5[4]);
    EXPECT_NEAR(k5[0] + k5[1] + k5[2] + k5[3] + k5[4], 1.0f, 1e-6);

    // Four taps sit at offsets -2, -1, 0, 1.
    float k4[4];
    computeGaussFilter(k4, 4, 1.0f);
    // Index 2 is offset 0. Ratios to it cancel the normalising sum, so the sampled weights show
    // directly.
    EXPECT_NEAR(k4[0] / k4[2], e2, 1e-6);
    EXPECT_NEAR(k4[3] / k4[2], e05, 1e-6);
    EXPECT_EQ(k4[1], k4[3]);

    // A tiny or zero sigma leaves the centre alone, never NaN.
    float k3[3];
    // At this sigma the neighbour weight is exp(-500000), which underflows to 0, so the centre is
    // exactly 1. At sigma 0 the plain formula would divide 0 by 0 at the centre.
    computeGaussFilter(k3, 3, 1e-3f);
    EXPECT_EQ(k3[1], 1.0f);
    computeGaussFilter(k3, 3, 0.0f);
    EXPECT_EQ(k3[0], 0.0f);
    EXPECT_EQ(k3[1], 1.0f);

    short s5[5];
    // The integer form scales to a peak of 1000 and returns the sum of its taps, here 2482. Taps
    // are cut, not rounded: 606.53 becomes 606.
    EXPECT_EQ(computeGaussFilter(s5, 5, 1000, 1.0f), 135 + 606 + 1000 + 606 + 135);
    EXPECT_EQ(s5[0], 135);
    EXPECT_EQ(s5[1], 606);
}

// An impulse in the middle of a 41x41 plane.
struct Impulse {
    // Twenty samples lie on each side of the centre, well beyond the reach of 8 that the longest
    // kernel, 17 taps, has.
    GIMG<float> img{41, 41};
    Impulse() {
        prim::set(0.0f, img.data, img.step, img.size());
        at(img, 20, 20) = 1.0f;
    }
    ~Impulse() { img.release(); }
    // Half-widths of the non-zero area around the impulse.
    int reachX() { int r = 0; while (r < 20 && at(img, 21 + r, 20) != 0) ++r; return r; }
    // The count starts beside the centre and goes one way. The bound is tested before the read, so
    // the last index touched is 21 + 19 = 40, the edge of the plane.
    int reachY() { int r = 0; while (r < 20 && at(img, 20, 21 + r) != 0) ++r; return r; }
};

TEST(GaussBlur, KernelLengthsDependOnDirection) {
    struct Case { float sx, sy; int result, reachX, reachY; };
    // In each of these cases the result equals the larger of the two reaches, and 0 means that no
    // pass ran. Equal sigmas can still give a longer kernel down the columns than along the rows.
    const Case cases[] = {
        {0.39f, 0.0f, 0, 0, 0},  // at most 0.4: no pass
        {0.4f, 0.4f, 2, 2, 2},   // the float 0.4 lies above the double 0.4
        {0.41f, 0.0f, 2, 2, 0}, // rows only, 5 taps
        {1.0f, 1.0f, 3, 2, 3},  // 5 taps along rows, 7 along columns
        {1.5f, 1.5f, 4, 3, 4},
        {2.0f, 2.0f, 5, 4, 5},  // 9 and 11
        {0.5f, 0.5f, 2, 2, 2},
        {4.0f, 3.5f, 8, 8, 8},  // both reach 17 taps
        {10.0f, 10.0f, 8, 8, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sx << " " << c.sy);
        // A fresh impulse for each case, since the blur works in place.
        Impulse p;
        EXPECT_EQ(guassFilter(&p.img, c.sx, c.sy), c.result);
        EXPECT_EQ(p.reachX(), c.reachX);
        EXPECT_EQ(p.reachY(), c.reachY);
    }
}

TEST(GaussBlur, ImpulseResponseIsTheProductOfTheTwoKernels) {
    Impulse p;
    ASSERT_EQ(guassFilter(&p.img, 2.0f, 2.0f), 5);
    // For sigma 2 the column kernel has 11 taps (radius 5) and the row kernel 9 (radius 4).
    float kV[11], kH[9];
    computeGaussFilter(kV, 11, 2.0f);
    computeGaussFilter(kH, 9, 2.0f);
    // Exact equality holds because a single sample of 1 leaves one non-zero term in each sum: the
    // first pass yields the bare tap and the second multiplies it once.
    for (int dy = -5; dy <= 5; ++dy)
        for (int dx = -4; dx <= 4; ++dx) EXPECT_EQ(at(p.img, 20 + dx, 20 + dy), kH[dx + 4] * kV[dy + 5]);
}

TEST(GaussBlur, EdgeBandsKeepTheOtherPassOnly) {
    // On 30 samples a column radius of 5 leaves rows 5 to 24 as the interior, and a row radius of
    // 4 leaves columns 4 to 25.
    GIMG<float> img(30, 30);
    prim::set(0.0f, img.data, img.step, img.size());
    at(img, 15, 1) = 1.0f;  // inside the top band of the column pass (radius 5)
    at(img, 1, 15) = 1.0f;  // inside the left band of the row pass (radius 4)
    guassFilter(&img, 2.0f, 2.0f);
    EXPECT_NE(at(img, 15, 1), 0.0f);
    EXPECT_EQ(at(img, 15, 2), 0.0f) << "row 2 is copied, not filtered down the column";
    // Row 6 reads rows 1 to 11 and so meets the impulse; row 7 starts at row 2 and misses it.
    EXPECT_NE(at(img, 15, 6), 0.0f) << "row 6 is the last interior row that reads row 1";
    EXPECT_EQ(at(img, 15, 7), 0.0f);
    EXPECT_EQ(at(img, 2, 15), 0.0f) << "column 2 keeps the column pass only";
    // Column 1 lies in the band that the row pass copies, yet the column pass still spreads the
    // impulse down to row 16.
    EXPECT_NE(at(img, 1, 16), 0.0f);
    img.release();
}

TEST(GaussBlur, StaysInsideTheRegionAndSkipsPassesThatDoNotFit) {
    GIMG<float> img(24, 24);
    prim::set(7.0f, img.data, img.step, img.size());
    at(img, 12, 12) = 100.0f;
    // Three samples are taken off each side, which leaves an 18 x 18 region covering 3 to 20 both
    // ways. The 15-tap column kernel of sigma 3 fits into it, hence the result 7.
    img.setRoi(3, 3);
    img.roiWidth -= 3;
    img.roiHeight -= 3;
    EXPECT_EQ(guassFilter(&img, 3.0f, 3.0f), 7);
    img.resetRoi();
    // These two samples lie just outside the region, left of it and below it, and must keep their
    // value.
    EXPECT_EQ(at(img, 2, 12), 7.0f);
    EXPECT_EQ(at(img, 12, 21), 7.0f);
    EXPECT_LT(at(img, 12, 12), 100.0f);
    img.release();

    // Sigma 2 needs 9 samples across and 11 down, and 6 x 4 offers neither, so the plane must come
    // back unchanged.
    GIMG<float> flat(6, 4);
    prim::set(1.0f, flat.data, flat.step, flat.size());
    at(flat, 2, 2) = 5.0f;
    EXPECT_EQ(guassFilter(&flat, 2.0f, 2.0f), 0) << "neither kernel fits";
    EXPECT_EQ(at(flat, 2, 2), 5.0f);
    flat.release();

    // Twenty samples hold the 9 row taps but four rows cannot hold 11, so the result is the row
    // radius 4.
    GIMG<float> wide(20, 4);
    prim::set(1.0f, wide.data, wide.step, wide.size());
    EXPECT_EQ(guassFilter(&wide, 2.0f, 2.0f), 4) << "rows only";
    wide.release();
}

// The separable filter against a direct double sum over an image extended
// by the primitive layer's own bordered copy. In constant mode the rows
// outside the image enter the column pass as the border value itself.
double reference(const std::vector<float>& ext, int extW, int pad, int H, bool constant, float borderValue, int x,
                 int y, const std::vector<float>& kV, const std::vector<float>& kH) {
    // This is a true convolution, with the kernel reversed: of three taps, tap 0 weighs row y + 1
    // and tap 2 row y - 1. Four column taps cover rows y + 2 down to y - 1.
    const int hV = static_cast<int>(kV.size()) / 2;
    // An even row kernel leans the other way from a column one: four taps give 4 / 2 - 1 = 1 and
    // cover x + 1 down to x - 2.
    const int aH = static_cast<int>(kH.size()) / 2 - (kH.size() % 2 == 0 ? 1 : 0);
    double sum = 0;
    for (size_t j = 0; j < kV.size(); ++j) {
        const int row = y + hV - static_cast<int>(j);
        double filtered = 0;
        // The difference shows when the row taps do not sum to 1: with {1, 2, 4} a filtered border
        // row would be 7 * 2.5 = 17.5, not 2.5.
        if (constant && (row < 0 || row >= H)) {
            filtered = borderValue;
        } else {
            for (size_t i = 0; i < kH.size(); ++i)
                filtered += static_cast<double>(kH[i]) *
                            ext[static_cast<size_t>(row + pad) * extW + x + pad + aH - static_cast<int>(i)];
        }
        sum += kV[j] * filtered;
    }
    return sum;
}

TEST(SeparableFilter, MatchesADirectSumForEveryBorderMode) {
    // The pad of 4 exceeds the reach of 2 that the longest kernels have, so the direct sum stays
    // inside the extended image.
    const int W = 7, H = 6, pad = 4;
    std::vector<float> src(W * H);
    for (int i = 0; i < W * H; ++i) src[i] = static_cast<float>((i * 13) % 17) - 3.5f;
    // Asymmetric kernels pin the orientation; an even one pins the reach.
    const std::vector<std::vector<float>> kernels = {{1, 2, 4}, {0.5f, 1, 3, 2, 0.25f}, {1, 3, 2, 5}};
    // The position in this list is the mode number handed to the filter, so the order matters.
    const prim::Border kinds[] = {prim::Border::Const, prim::Border::Repl, prim::Border::MirrorR, prim::Border::Wrap};
    const float borderValue = 2.5f;
    for (int mode = 0; mode < 4; ++mode) {
        const int extW = W + 2 * pad, extH = H + 2 * pad;
        std::vector<float> ext(extW * extH);
        prim::copyWithBorder(src.data(), W * 4, {W, H}, ext.data(), extW * 4, {extW, extH}, pad, pad, kinds[mode],
                             borderValue);
        for (const auto& kV : kernels)
            for (const auto& kH : kernels) {
                SCOPED_TRACE(testing::Message() << "mode " << mode << " kV " << kV.size() << " kH " << kH.size());
                std::vector<float> dst(W * H, -99.0f);
                ASSERT_EQ(separableFilterBorder_32f(src.data(), W * 4, dst.data(), W * 4, {W, H}, kV.data(),
                                                    static_cast<int>(kV.size()), borderValue, kH.data(),
                                                    static_cast<int>(kH.size()), mode),
                          0);
                for (int y = 0; y < H; ++y)
                    for (int x = 0; x < W; ++x)
                        ASSERT_NEAR(dst[y * W + x],
                                    reference(ext, extW, pad, H, mode == 0, borderValue, x, y, kV, kH), 1e-3)
                            << x << "," << y;
            }
    }
}

TEST(SeparableFilter, UnknownModeWritesNothing) {
    float src[4] = {1, 2, 3, 4}, dst[4] = {-1, -1, -1, -1};
    const float k[3] = {0.25f, 0.5f, 0.25f};
    // Modes 0 to 3 exist. One above and one below are refused before any output is written, which
    // the -1 marks confirm.
    EXPECT_EQ(separableFilterBorder_32f(src, 8, dst, 8, {2, 2}, k, 3, 0, k, 3, 5), kBorderModeError);
    EXPECT_EQ(separableFilterBorder_32f(src, 8, dst, 8, {2, 2}, k, 3, 0, k, 3, -1), kBorderModeError);
    for (float v : dst) EXPECT_EQ(v, -1);
    const short s[4] = {1, 2, 3, 4};
    short d[4] = {};
    const short ks[3] = {1, 2, 1};
    EXPECT_EQ(separableFilterBorder_16s(s, 4, d, 4, {2, 2}, ks, 3, ks, 3, 4, 0, 1), kBorderModeError);
}

TEST(SeparableFilter, SixteenBitPassesDivideAndRoundEach) {
    // Samples 0 0 2 6 6 along one direction, constant along the other;
    // [1 2 1] / 4 with replicated borders gives 0, 0.5 -> 0, 2.5 -> 2, 5, 6.
    const short line[5] = {0, 0, 2, 6, 6};
    // Position 2 is (0 + 2*2 + 6) / 4 = 2.5, and both halves go to the even neighbour. Along the
    // constant direction the sum is 4v / 4 = v, so what is seen is the rounding of one pass.
    const short expected[5] = {0, 0, 2, 5, 6};
    const short k[3] = {1, 2, 1};
    short rows[3][5], cols[5][3], out[25];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 5; ++j) rows[i][j] = cols[j][i] = line[j];
    // Steps are in bytes: five shorts take 10, three take 6. The last argument is the divisor.
    ASSERT_EQ(separableFilterBorder_16s(&rows[0][0], 10, out, 10, {5, 3}, k, 3, k, 3, 1, 0, 4), 0);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(out[y * 5 + x], expected[x]) << "row pass " << x << "," << y;
    ASSERT_EQ(separableFilterBorder_16s(&cols[0][0], 6, out, 6, {3, 5}, k, 3, k, 3, 1, 0, 4), 0);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(out[y * 3 + x], expected[y]) << "column pass " << x << "," << y;
    EXPECT_EQ(separableFilterBorder_16s(&rows[0][0], 10, out, 10, {5, 3}, k, 3, k, 3, 1, 0, 0),
              prim::StsBadArg);
}

TEST(GaussKernelRecord, SizeLimitsAndMirroredApplication) {
    GaussKernel g;
    EXPECT_EQ(g.size, 0);
    // Sizes 3 to 512 are accepted. A refusal returns 4 and leaves the record as it was: no kernel
    // here, the 3-tap one after the attempt with 513.
    EXPECT_EQ(g.setKernel(2, 1.0f), 4);
    EXPECT_EQ(g.kernel, nullptr);
    ASSERT_EQ(g.setKernel(3, 1.0f), 0);
    const float centre = g.kernel[1];
    EXPECT_EQ(g.setKernel(513, 1.0f), 4);
    EXPECT_EQ(g.size, 3);
    EXPECT_EQ(g.kernel[1], centre);
    EXPECT_EQ(g.setKernel(512, 30.0f), 0);
    ASSERT_EQ(g.setKernel(3, 1.0f), 0);

    // Rows 0, 1, 2, ... : the row above the first is the first itself.
    GIMG<float> src(6, 5), dst(6, 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) at(src, x, y) = static_cast<float>(y);
    EXPECT_EQ(g.apply(&src, &dst), 0);
    const float* k = g.kernel;
    EXPECT_NEAR(at(dst, 3, 0), (k[0] + k[1]) * 0 + k[2] * 1, 1e-6);
    EXPECT_NEAR(at(dst, 0, 2), 2.0f, 1e-6);
    // The row below the last is the last itself, so the value 4 counts twice and row 3 once.
    EXPECT_NEAR(at(dst, 5, 4), k[0] * 4 + k[1] * 4 + k[2] * 3, 1e-6);

    // A constant plane stays constant everywhere, borders included.
    ASSERT_EQ(g.setKernel(9, 2.0f), 0);
    prim::set(3.0f, src.data, src.step, src.size());
    g.apply(&src, &dst);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) EXPECT_NEAR(at(dst, x, y), 3.0f, 1e-5);
    src.release();
    dst.release();
}

}  // namespace
