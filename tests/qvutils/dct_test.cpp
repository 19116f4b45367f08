// The DCT kernels against the O(n^2) definitions, their round trips, and the
// block and stack layouts.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "prim/parallel.h"
#include "qvutils/dct.h"

using namespace qv;

namespace {

const double kPi = 3.14159265358979323846;

// Deterministic samples in -8..8 with fractions.
std::vector<float> samples(int n, int seed) {
    std::vector<float> v(n);
    unsigned s = 12345u + seed;
    for (float& x : v) {
        // The unsigned state wraps on overflow, which is well defined, so a seed gives the same
        // samples on any platform with 32-bit unsigned. Bits 8 to 19 give 0..4095, which becomes
        // -8 to just under 8 in steps of 1/256.
        s = s * 1103515245u + 12345u;
        x = static_cast<float>((s >> 8) % 4096) / 256.0f - 8.0f;
    }
    return v;
}

// Naive 1-D transforms of n points at stride `stride`, in double.
void naiveUnnormalised(std::vector<double>& v, int offset, int stride, bool inverse) {
    double in[8], out[8];
    // The inputs are copied out first, because the results go back to the same positions of v.
    for (int i = 0; i < 8; ++i) in[i] = v[offset + i * stride];
    for (int k = 0; k < 8; ++k) {
        double sum = 0;
        for (int n = 0; n < 8; ++n) {
            // The forward sum weights all terms by 2, while the inverse weights term 0 by 1 and
            // the rest by 2. One pass each way therefore multiplies by 2 * 8 = 16, which gives
            // 16^2 = 256 for a block and 16^3 = 4096 for a stack.
            if (inverse) sum += (n == 0 ? 1.0 : 2.0) * in[n] * std::cos(kPi * (2 * k + 1) * n / 16);
            else sum += 2.0 * in[n] * std::cos(kPi * (2 * n + 1) * k / 16);
        }
        out[k] = sum;
    }
    for (int i = 0; i < 8; ++i) v[offset + i * stride] = out[i];
}

// N may be at most 8, the size of the local arrays. The factors sqrt(1/N) and sqrt(2/N) make the
// transform orthonormal, so it keeps the sum of squares.
void naiveOrthonormal(std::vector<double>& v, int offset, int stride, int N) {
    double in[8], out[8];
    for (int i = 0; i < N; ++i) in[i] = v[offset + i * stride];
    for (int k = 0; k < N; ++k) {
        double sum = 0;
        for (int n = 0; n < N; ++n) sum += in[n] * std::cos(kPi * (2 * n + 1) * k / (2 * N));
        out[k] = sum * (k == 0 ? std::sqrt(1.0 / N) : std::sqrt(2.0 / N));
    }
    for (int i = 0; i < N; ++i) v[offset + i * stride] = out[i];
}

std::vector<double> widen(const std::vector<float>& v) { return {v.begin(), v.end()}; }

// got must hold at least want.size() floats. A failed ASSERT leaves only this helper, and the
// calling test goes on.
void expectNear(const float* got, const std::vector<double>& want, double tolerance) {
    for (size_t i = 0; i < want.size(); ++i) ASSERT_NEAR(got[i], want[i], tolerance) << "element " << i;
}

TEST(Dct8, MatchesTheDefinitionContiguousAndStrided) {
    for (int seed = 0; seed < 4; ++seed) {
        const std::vector<float> x = samples(8, seed);
        std::vector<double> want = widen(x);
        naiveUnnormalised(want, 0, 1, false);
        float out[8];
        dct8(out, x.data());
        // Samples are at most 8 in size, so a coefficient reaches at most 2 * 8 * 8 = 128; the
        // tolerance is relative to that.
        expectNear(out, want, 2e-5 * 128);

        // Strided, then in place with equal strides.
        std::vector<float> spread(8 * 3, -1.0f), result(8 * 5, 7.0f);
        for (int i = 0; i < 8; ++i) spread[i * 3] = x[i];
        // The destination stride, 5, comes before the source stride, 3. The results must equal the
        // contiguous ones exactly, and the 7 at index 1 shows that the gaps are not written.
        dct8Stride(result.data(), spread.data(), 5, 3);
        for (int k = 0; k < 8; ++k) EXPECT_EQ(result[k * 5], out[k]);
        EXPECT_EQ(result[1], 7.0f);
        dct8Stride(spread.data(), spread.data(), 3, 3);
        for (int k = 0; k < 8; ++k) EXPECT_EQ(spread[k * 3], out[k]);
        EXPECT_EQ(spread[1], -1.0f);
    }
    float flat[8] = {3, 3, 3, 3, 3, 3, 3, 3};
    dct8(flat, flat);
    // The DC term is 2 * (8 * 3) = 48.
    EXPECT_EQ(flat[0], 48.0f);
    for (int k = 1; k < 8; ++k) EXPECT_NEAR(flat[k], 0.0f, 1e-5);
}

TEST(Dct8x8, RowsColumnsAndInverseGive256TimesTheBlock) {
    const std::vector<float> block = samples(64, 7);
    float coeff[64];
    // The rows go from the block into coeff, then dct8x8Cols works on coeff in place. Both steps
    // are needed for the full two-dimensional transform.
    for (int r = 0; r < 8; ++r) dct8(coeff + 8 * r, block.data() + 8 * r);
    dct8x8Cols(coeff, coeff);
    std::vector<double> want = widen(block);
    for (int r = 0; r < 8; ++r) naiveUnnormalised(want, 8 * r, 1, false);
    for (int c = 0; c < 8; ++c) naiveUnnormalised(want, c, 8, false);
    // Two passes can each gain a factor of 16, so samples of size 8 reach 8 * 256 = 2048, the
    // scale of this tolerance.
    expectNear(coeff, want, 1e-5 * 2048);

    float back[64];
    idct8x8(back, coeff);
    for (int i = 0; i < 64; ++i) EXPECT_NEAR(back[i], 256.0f * block[i], 256 * 2e-4);
    idct8x8(coeff, coeff);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(coeff[i], back[i]) << "in place gives the same";
}

TEST(Dct8x8, BlocksCoverOnlyWholeBlocks) {
    // The step counts floats, not bytes. A width of 20 and a height of 17 hold two whole blocks
    // each way, so columns 16 to 19 and row 16 are left over, and columns 20 to 23 are padding.
    const int W = 20, H = 17, step = 24;
    const std::vector<float> src = samples(step * H, 3);
    std::vector<float> dst(step * H, -5.0f);
    dct8x8Blocks(dst.data(), src.data(), step, H, W);
    for (int by = 0; by < 2; ++by)
        for (int bx = 0; bx < 2; ++bx) {
            float block[64];
            // The reference uses the same kernels on one block at a time, which is why the
            // comparison can be exact.
            for (int r = 0; r < 8; ++r) dct8(block + 8 * r, &src[(by * 8 + r) * step + bx * 8]);
            dct8x8Cols(block, block);
            for (int r = 0; r < 8; ++r)
                for (int c = 0; c < 8; ++c) ASSERT_EQ(dst[(by * 8 + r) * step + bx * 8 + c], block[8 * r + c]);
        }
    for (int y = 0; y < H; ++y)
        for (int x = 16; x < step; ++x) ASSERT_EQ(dst[y * step + x], -5.0f) << x << "," << y;
    for (int x = 0; x < step; ++x) ASSERT_EQ(dst[16 * step + x], -5.0f);

    // In place, left-over samples keep their source values: (9, 8) lies in the last block and is
    // transformed, while row 16 is unchanged.
    std::vector<float> inPlace = src;
    dct8x8Blocks(inPlace.data(), inPlace.data(), step, H, W);
    EXPECT_EQ(inPlace[8 * step + 9], dst[8 * step + 9]);
    EXPECT_EQ(inPlace[16 * step], src[16 * step]);

    std::vector<float> narrow(step * H, -5.0f);
    // A width of 7 holds no whole block, so nothing is written.
    dct8x8Blocks(narrow.data(), src.data(), step, H, 7);
    for (float v : narrow) ASSERT_EQ(v, -5.0f);
}

TEST(Dct8x8x8, UnnormalisedInverseOfTheForwardIs4096Times) {
    std::vector<float> stack(512, 0.0f);
    // The inverse gives term 0 a weight of 1 in all three directions, so a lone DC value appears
    // unchanged in all 512 samples.
    stack[0] = 2.5f;
    idct8x8x8(stack.data());
    for (float v : stack) ASSERT_EQ(v, 2.5f);

    const std::vector<float> x = samples(512, 11);
    std::vector<double> coeff = widen(x);
    // Sample (slice s, row r, column c) is at 64 * s + 8 * r + c. The three loops thus transform
    // along strides 1, 8 and 64, and the last one runs across the slices.
    for (int s = 0; s < 8; ++s)
        for (int r = 0; r < 8; ++r) naiveUnnormalised(coeff, 64 * s + 8 * r, 1, false);
    for (int s = 0; s < 8; ++s)
        for (int c = 0; c < 8; ++c) naiveUnnormalised(coeff, 64 * s + c, 8, false);
    for (int p = 0; p < 64; ++p) naiveUnnormalised(coeff, p, 64, false);
    std::vector<float> work(coeff.begin(), coeff.end());
    idct8x8x8(work.data());
    for (int i = 0; i < 512; ++i) ASSERT_NEAR(work[i], 4096.0 * x[i], 4096 * 5e-4) << i;
}

TEST(Dct4, OrthonormalAgainstTheDefinition) {
    const std::vector<float> x = samples(16, 5);
    float block[16];
    std::copy(x.begin(), x.end(), block);
    dct4x4(block);
    std::vector<double> want = widen(x);
    for (int r = 0; r < 4; ++r) naiveOrthonormal(want, 4 * r, 1, 4);
    for (int c = 0; c < 4; ++c) naiveOrthonormal(want, c, 4, 4);
    expectNear(block, want, 1e-5 * 16);

    float cols[16];
    // This form transforms the columns alone, so the reference has no row pass.
    dct4x4Cols(cols, x.data());
    std::vector<double> colsWant = widen(x);
    for (int c = 0; c < 4; ++c) naiveOrthonormal(colsWant, c, 4, 4);
    expectNear(cols, colsWant, 1e-5 * 16);

    // Four values at stride 3 occupy indices 0, 3, 6 and 9.
    float strided[12] = {};
    for (int i = 0; i < 4; ++i) strided[3 * i] = x[i];
    dct4Stride(strided, 3);
    std::vector<double> rowWant = widen(x);
    naiveOrthonormal(rowWant, 0, 1, 4);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(strided[3 * i], rowWant[i], 1e-5 * 16);

    float flat[16];
    std::fill(flat, flat + 16, 1.5f);
    dct4x4(flat);
    // An orthonormal 4-point pass multiplies a constant by sqrt(4) = 2, so two passes turn 1.5
    // into 6.
    EXPECT_EQ(flat[0], 6.0f);
    for (int i = 1; i < 16; ++i) EXPECT_NEAR(flat[i], 0.0f, 1e-6);
}

TEST(Dct8x8x8, OrthonormalStackTransformRoundTripsAndKeepsEnergy) {
    const std::vector<float> x = samples(512, 2);
    std::vector<float> stack = x;
    nDCT8x8x8(stack.data());
    std::vector<double> want = widen(x);
    for (int s = 0; s < 8; ++s)
        for (int r = 0; r < 8; ++r) naiveOrthonormal(want, 64 * s + 8 * r, 1, 8);
    for (int s = 0; s < 8; ++s)
        for (int c = 0; c < 8; ++c) naiveOrthonormal(want, 64 * s + c, 8, 8);
    for (int p = 0; p < 64; ++p) naiveOrthonormal(want, p, 64, 8);
    expectNear(stack.data(), want, 1e-4);

    // An orthonormal transform keeps the sum of squares, so this ratio exposes a wrong scale
    // factor in any direction.
    double energyIn = 0, energyOut = 0;
    for (int i = 0; i < 512; ++i) {
        energyIn += static_cast<double>(x[i]) * x[i];
        energyOut += static_cast<double>(stack[i]) * stack[i];
    }
    EXPECT_NEAR(energyOut / energyIn, 1.0, 1e-5);

    nIDCT8x8x8(stack.data());
    for (int i = 0; i < 512; ++i) ASSERT_NEAR(stack[i], x[i], 2e-5) << i;

    // Constant slices: only the DC survives, 8 * 0.35355338 * 8 c.
    std::vector<float> flat(512, 0.5f);
    // The expected DC is 64 * 0.35355338 * 0.5 = 11.31, the same as 0.5 * sqrt(512).
    nDCT8x8x8(flat.data());
    EXPECT_NEAR(flat[0], 64 * 0.35355338f * 0.5f, 1e-4);
    for (int i = 1; i < 512; ++i) ASSERT_NEAR(flat[i], 0.0f, 1e-5);
}

TEST(Dct8x8x8, InsideAParallelLoopGivesTheSameResult) {
    const int count = 4;
    std::vector<float> outside = samples(512 * count, 9), inside = outside;
    for (int b = 0; b < count; ++b) nDCT8x8x8(&outside[512 * b]);
    prim::ThreadCountScope four(4);
    prim::parallelFor(0, count, [&](int b) {
        // An iteration touches only its own 512 floats, so the stacks can be processed at the same
        // time.
        nDCT8x8x8(&inside[512 * b]);
        nIDCT8x8x8(&inside[512 * b]);
        nDCT8x8x8(&inside[512 * b]);
    });
    // The outside stacks had one forward pass. Adding an inverse and another forward pass gives
    // them the same sequence of operations as the inside ones; otherwise the rounding would differ
    // and the exact comparison could fail.
    std::vector<float> twice = outside;
    for (int b = 0; b < count; ++b) {
        nIDCT8x8x8(&twice[512 * b]);
        nDCT8x8x8(&twice[512 * b]);
    }
    EXPECT_EQ(inside, twice);
}

TEST(Dct8x8x8, SerialFormsGiveTheSameBits) {
    std::vector<float> threaded = samples(512, 4), serial = threaded;
    nDCT8x8x8(threaded.data());
    // The serial forms are compared bit for bit, first after the forward transform and then after
    // the inverse of that result.
    nDCT8x8x8Serial(serial.data());
    EXPECT_EQ(serial, threaded);
    nIDCT8x8x8(threaded.data());
    nIDCT8x8x8Serial(serial.data());
    EXPECT_EQ(serial, threaded);
}

}  // namespace
