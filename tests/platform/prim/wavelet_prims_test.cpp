// The primitives under the wavelet filter bank: the two multi-rate FIR
// passes against their formulas and their column forms against them, the magnitude of a complex pair and the
// float transpose.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "prim/resize.h"
#include "prim/signal.h"

using namespace prim;

namespace {

// The filter tests compare the row passes with direct double-precision sums, then use those row
// passes as the reference for the column passes, so the first two tests carry the third. Inputs
// are random but seeded, and buffers for the row formulas are cut to the exact border the filters
// may read. The magnitude and transpose tests use values whose answers are known or whose position
// can be told from the value. Bit-for-bit comparisons guard the order of float operations as well
// as the mathematics.
std::vector<float> randomValues(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v) x = dist(rng);
    return v;
}

// Lengths around the passes' stack chunk and the vector width.
const int kLengths[] = {1, 2, 3, 7, 255, 256, 257, 600};

TEST(WaveletFir, DecimateIsTheFormulaReadingOnlyItsBorder) {
    const std::vector<float> taps = randomValues(kFirTaps, 1);
    for (int n : kLengths) {
        // Exactly src[-4] .. src[2n + 3]: AddressSanitizer sees any other read.
        std::vector<float> row = randomValues(2 * n + 8, 2 + n);
        // The offset gives the filter its four samples of left border, so negative indices down to
        // -4 are valid.
        const float* src = row.data() + 4;
        std::vector<float> out(n);
        ASSERT_EQ(firDecimate2(src, taps.data(), out.data(), n), StsNoErr);
        for (int c = 0; c < n; ++c) {
            double expected = 0;
            // Output c starts at source sample 2c + 5 and walks backwards, one sample per tap. The
            // last output, c = n - 1, therefore reaches 2n + 3, the final element of the row.
            for (int k = 0; k < kFirTaps; ++k) expected += double(taps[k]) * src[2 * c + 5 - k];
            ASSERT_NEAR(out[c], expected, 1e-5) << "length " << n << " output " << c;
        }
    }
}

TEST(WaveletFir, InterpolateIsTheFormulaOnTheZeroInterleavedRowAndAddsOnRequest) {
    const std::vector<float> taps = randomValues(kFirTaps, 3);
    for (int n : kLengths) {
        // Exactly src[-2] .. src[n + 1].
        std::vector<float> row = randomValues(n + 4, 4 + n);
        const float* src = row.data() + 2;
        // This stands for the row with a zero after each sample. The parity test comes first, so
        // negative even indices divide exactly: -4 reads src[-2], while -5 is a zero and reads
        // nothing.
        const auto u = [&](int i) { return i % 2 == 0 ? double(src[i / 2]) : 0.0; };
        std::vector<float> out(2 * n);
        ASSERT_EQ(firInterpolate2(src, n, taps.data(), out.data()), StsNoErr);
        std::vector<float> added = randomValues(2 * n, 5 + n);
        // The adding form overwrites its destination, so the starting values are kept for the
        // check.
        const std::vector<float> before = added;
        ASSERT_EQ(firInterpolate2Add(src, n, taps.data(), added.data()), StsNoErr);
        for (int c = 0; c < 2 * n; ++c) {
            double expected = 0;
            // The highest index, 2n + 3, is odd and so a zero; the highest sample read comes from
            // 2n + 2, which is src[n + 1].
            for (int k = 0; k < kFirTaps; ++k) expected += double(taps[k]) * u(c + 4 - k);
            ASSERT_NEAR(out[c], expected, 1e-5) << "length " << n << " output " << c;
            // The equality is exact, so the filtered value must be completed first and added once.
            // Adding tap by tap onto the destination would round differently.
            ASSERT_EQ(added[c], out[c] + before[c]) << "the sum added onto the destination";
        }
    }
}

// The column forms against the row forms along each column (gathered into
// a row): the same bits, which lets the filter bank skip its transposes.
TEST(WaveletFir, ColumnFormsGiveTheRowFormsAlongEachColumnBitForBit) {
    const std::vector<float> taps = randomValues(kFirTaps, 6);
    // The step is in bytes and the rows are 40 samples apart, three more than the width, which is
    // itself no multiple of four.
    const int width = 37, rows = 24, step = 40 * sizeof(float);
    // Rows -4 .. rows + 3 of a plane 40 samples a row apart.
    std::vector<float> plane = randomValues(40 * (rows + 8), 7);
    // Row numbers run from -4 to rows + 3, which is the border that the decimation needs above and
    // below.
    const auto at = [&](int y) { return plane.data() + 40 * (y + 4); };
    for (int x = 0; x < width; ++x) {
        std::vector<float> column(rows + 8);
        for (int y = -4; y < rows + 4; ++y) column[y + 4] = at(y)[x];
        std::vector<float> decimated(rows / 2), interpolated(2 * rows), added(2 * rows, 0.25f);
        ASSERT_EQ(firDecimate2(column.data() + 4, taps.data(), decimated.data(), rows / 2), StsNoErr);
        ASSERT_EQ(firInterpolate2(column.data() + 4, rows, taps.data(), interpolated.data()), StsNoErr);
        ASSERT_EQ(firInterpolate2Add(column.data() + 4, rows, taps.data(), added.data()), StsNoErr);
        // Output c is centred on row 2c and reads up to five rows further. The last one, c = 11,
        // ends at row 27, the last row of the plane.
        for (int c = 0; c < rows / 2; ++c) {
            float out[width];
            ASSERT_EQ(firDecimate2Column(at(2 * c), step, taps.data(), out, width), StsNoErr);
            // The call filters the full width, but only column x is compared in this pass of the
            // outer loop, since only that column was gathered.
            ASSERT_EQ(out[x], decimated[c]) << "column " << x << " output " << c;
        }
        // Input row p yields output rows 2p and 2p + 1 together, both computed from rows p - 2 to
        // p + 2.
        for (int p = 0; p < rows; ++p) {
            float even[width], odd[width], evenAdded[width], oddAdded[width];
            // The same starting value as in the row form's destination makes the accumulated
            // results comparable bit for bit.
            std::fill_n(evenAdded, width, 0.25f);
            std::fill_n(oddAdded, width, 0.25f);
            ASSERT_EQ(firInterpolate2Column(at(p), step, taps.data(), even, odd, width, false), StsNoErr);
            ASSERT_EQ(firInterpolate2Column(at(p), step, taps.data(), evenAdded, oddAdded, width, true), StsNoErr);
            ASSERT_EQ(even[x], interpolated[2 * p]) << "column " << x << " input " << p;
            ASSERT_EQ(odd[x], interpolated[2 * p + 1]) << "column " << x << " input " << p;
            ASSERT_EQ(evenAdded[x], added[2 * p]);
            ASSERT_EQ(oddAdded[x], added[2 * p + 1]);
        }
    }
}

// Each call has one fault and is otherwise well formed, so the status can only come from that
// fault. The column interpolation needs both of its outputs.
TEST(WaveletFir, RefusesEmptyAndNullOperands) {
    float taps[kFirTaps] = {}, row[16] = {}, out[16];
    EXPECT_EQ(firDecimate2(row + 4, taps, out, 0), StsSizeErr);
    EXPECT_EQ(firDecimate2(nullptr, taps, out, 1), StsNullPtrErr);
    EXPECT_EQ(firInterpolate2(row + 2, 0, taps, out), StsSizeErr);
    EXPECT_EQ(firInterpolate2(row + 2, 1, nullptr, out), StsNullPtrErr);
    EXPECT_EQ(firInterpolate2Add(row + 2, 0, taps, out), StsSizeErr);
    EXPECT_EQ(firDecimate2Column(row + 4, 4, taps, out, 0), StsSizeErr);
    EXPECT_EQ(firInterpolate2Column(row + 2, 4, taps, out, nullptr, 1, false), StsNullPtrErr);
    EXPECT_EQ(magnitude(row, row, out, 0), StsSizeErr);
    EXPECT_EQ(magnitude(row, nullptr, out, 1), StsNullPtrErr);
}

TEST(Magnitude, OfTwoRealArrays) {
    const float re[] = {3, -5, 0};
    float im[] = {4, 12, -2};
    float out[3];
    ASSERT_EQ(magnitude(re, im, out, 3), StsNoErr);
    EXPECT_FLOAT_EQ(out[0], 5);
    EXPECT_FLOAT_EQ(out[1], 13);
    EXPECT_FLOAT_EQ(out[2], 2);
    // The output replaces the imaginary parts, so each must be read before its magnitude is
    // stored.
    ASSERT_EQ(magnitude(re, im, im, 3), StsNoErr) << "in place";
    EXPECT_FLOAT_EQ(im[1], 13);
}

TEST(Transpose, EverySampleLandsMirroredAcrossTheDiagonal) {
    // Sizes across the four-row blocks and the row bands, one large enough
    // to be shared among threads; padded steps on both sides; spread over
    // the threads or kept on the calling thread.
    const Size sizes[] = {{1, 1}, {1, 5}, {5, 1}, {33, 70}, {64, 32}, {300, 257}, {700, 401}};
    for (Size size : sizes)
        for (int nthreads : {0, 1}) {
            // Steps are in bytes. The destination's row length follows the source height because
            // width and height trade places.
            const int srcStep = (size.width + 3) * 4, dstStep = (size.height + 5) * 4;
            std::vector<float> src(static_cast<std::size_t>(size.width + 3) * size.height);
            // Each source value is its own index, padding included. The largest buffer has 704 *
            // 401 = 282,304 samples, below 2^24, so every index is exact in float and no two are
            // equal.
            for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<float>(i);
            // No source value is negative, so -1 marks a destination sample that was never
            // written.
            std::vector<float> dst(static_cast<std::size_t>(size.height + 5) * size.width, -1.0f);
            ASSERT_EQ(transpose(src.data(), srcStep, dst.data(), dstStep, size, nthreads), StsNoErr);
            for (int y = 0; y < size.height; ++y)
                for (int x = 0; x < size.width; ++x)
                    ASSERT_EQ(dst[static_cast<std::size_t>(x) * (size.height + 5) + y],
                              src[static_cast<std::size_t>(y) * (size.width + 3) + x])
                        << size.width << "x" << size.height << " at " << x << "," << y;
            for (int x = 0; x < size.width; ++x)
                ASSERT_EQ(dst[static_cast<std::size_t>(x) * (size.height + 5) + size.height], -1.0f) << "padding";
        }
    float one = 0;
    EXPECT_EQ(transpose(&one, 4, &one, 4, {0, 1}), StsSizeErr);
    // The element type is spelled out because it cannot be deduced from nullptr.
    EXPECT_EQ(transpose<float>(nullptr, 4, &one, 4, {1, 1}), StsNullPtrErr);
}

}  // namespace
