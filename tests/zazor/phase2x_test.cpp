// The 2x phases by interpolating kernels and by means, and the 2x
// enlargement of a region by means.
#include "prim/parallel.h"
#include "zazor/phase2x.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "planes.h"

using namespace zazor;

namespace {

// The kernels as printed, [row][column], for the reference convolution.
struct Kernel {
    // kernelSum runs i to rows and j to cols with no check against k, so these two must equal the
    // real extents of the table. The entries of each table below add up to its divisor, which
    // keeps a constant picture constant.
    int cols, rows, divisor;
    std::vector<std::vector<int>> k;
};

// px picks the width and py the height: a zero offset gives seven taps on that axis, a half-pixel
// offset six. The tables are function-local statics, built on first use, so the returned reference
// stays valid for the whole run. Any nonzero argument counts as one here, so refused phases such
// as 2 or -1 must not be looked up.
const Kernel& kernelOf(int px, int py) {
    // Symmetric in both axes. The row sums are 4, -31, 76, 926, 76, -31, 4, together 1024, and the
    // column sums are the same.
    static const Kernel k00{7,
                            7,
                            1024,
                            {{0, 0, 1, 2, 1, 0, 0},
                             {0, 2, -6, -23, -6, 2, 0},
                             {1, -6, -18, 122, -18, -6, 1},
                             {2, -23, 122, 724, 122, -23, 2},
                             {1, -6, -18, 122, -18, -6, 1},
                             {0, 2, -6, -23, -6, 2, 0},
                             {0, 0, 1, 2, 1, 0, 0}}};
    // Six rows, with the two heaviest in the middle, so the result lies halfway between two source
    // rows. The row sums 15, -105, 602 and their mirror images add up to 1024.
    static const Kernel k01{7,
                            6,
                            1024,
                            {{0, 1, 4, 5, 4, 1, 0},
                             {0, 1, -32, -43, -32, 1, 0},
                             {2, -18, 67, 500, 67, -18, 2},
                             {2, -18, 67, 500, 67, -18, 2},
                             {0, 1, -32, -43, -32, 1, 0},
                             {0, 1, 4, 5, 4, 1, 0}}};
    // The transpose of k01: row i here is column i there. A change to one table has to be made in
    // the other as well.
    static const Kernel k10{6,
                            7,
                            1024,
                            {{0, 0, 2, 2, 0, 0},
                             {1, 1, -18, -18, 1, 1},
                             {4, -32, 67, 67, -32, 4},
                             {5, -43, 500, 500, -43, 5},
                             {4, -32, 67, 67, -32, 4},
                             {1, 1, -18, -18, 1, 1},
                             {0, 0, 2, 2, 0, 0}}};
    // The row sums 14, -104, 604 and their mirror images add up to 1028, not 1024. The divisor
    // follows that sum, and divided() uses the same number to recognise this kernel.
    static const Kernel k11{6,
                            6,
                            1028,
                            {{0, 2, 5, 5, 2, 0},
                             {2, -12, -42, -42, -12, 2},
                             {5, -42, 339, 339, -42, 5},
                             {5, -42, 339, 339, -42, 5},
                             {2, -12, -42, -42, -12, 2},
                             {0, 2, 5, 5, 2, 0}}};
    // The digits in the names are px, then py, so k10 is the horizontal half-pixel and k01 the
    // vertical one.
    return px ? (py ? k11 : k10) : (py ? k01 : k00);
}

// The exact convolution sum at (x, y), anchor (3, 3).
template <class T>
std::int64_t kernelSum(const ImageBuf<T>& src, int x, int y, const Kernel& k) {
    // The source index falls as the kernel index rises, as a true convolution requires. Seven taps
    // read x + 3 down to x - 3; six taps read x + 3 down to x - 2, where the middle pair j = 2 and
    // j = 3 lands on x + 1 and x. Rows work the same way. There is no bounds check, so the caller
    // must keep x and y at least three samples away from every edge.
    std::int64_t sum = 0;
    for (int i = 0; i < k.rows; ++i)
        for (int j = 0; j < k.cols; ++j) sum += std::int64_t{k.k[i][j]} * at(src, x + 3 - j, y + 3 - i);
    return sum;
}

// sum / divisor to nearest, halves to even; 1028 through the float product.
double divided(std::int64_t sum, int divisor) {
    // The float steps are part of the expected result. 1/1028 has no exact float value, and sums
    // of 16-bit samples can pass 2^24, beyond which a float no longer holds every integer. An
    // exact double division could therefore round some sums differently.
    if (divisor == 1028) return std::nearbyint(static_cast<double>(static_cast<float>(sum) * (1.0f / 1028.0f)));
    // Dividing by 1024 is exact in double, so halves are real halves: 1536 / 1024 = 1.5 gives 2
    // and 2560 / 1024 = 2.5 also gives 2. nearbyint follows the current rounding mode, which is to
    // even by default.
    return std::nearbyint(static_cast<double>(sum) / divisor);
}

// Expects a value that is already rounded to a whole number, since the cast would drop any
// fraction. The clamp has to come before the cast, because converting an out-of-range double to an
// integer type is undefined.
template <class T>
T saturated(double v) {
    // The range is chosen by size alone, so T has to be unsigned char or short; a signed 8-bit
    // type would get the wrong limits.
    const double lo = sizeof(T) == 1 ? 0 : -32768, hi = sizeof(T) == 1 ? 255 : 32767;
    return static_cast<T>(v < lo ? lo : (v > hi ? hi : v));
}

// Pairs of px and py. Phase (0, 0) must stay first: the test of tiny pictures starts at index 1 to
// skip it.
constexpr int kPhases[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};

// The expected picture has two parts: the saturated reference convolution in the interior, and the
// old fill value everywhere else. The fills 7 and -7 show up any write into the three-sample
// frame.
TEST(InterpolatePhase, MatchesTheDirectConvolutionAndLeavesTheFrame) {
    // Odd sizes, full-range noise (so sums saturate both ways), a
    // destination larger than the source with its own step.
    for (const auto& phase : kPhases) {
        const int px = phase[0], py = phase[1];
        const Kernel& k = kernelOf(px, py);
        ImageBuf<unsigned char> src8, dst8;
        plane<unsigned char>(src8, 301, 23,
                             [](int x, int y) { return static_cast<unsigned char>(noise(x, y, 1, 0, 255)); });
        plane<unsigned char>(dst8, 320, 25, [](int, int) { return static_cast<unsigned char>(7); });
        ImageBuf<short> src16, dst16;
        plane<short>(src16, 37, 300, [](int x, int y) { return static_cast<short>(noise(x, y, 2, -32768, 32767)); });
        plane<short>(dst16, 37, 300, [](int, int) { return static_cast<short>(-7); });
        // A return of 1 means the call was accepted; refused arguments give 0.
        ASSERT_EQ(interpolatePhase2x_8u_C1(src8, dst8, px, py), 1);
        ASSERT_EQ(interpolatePhase2x_16s_C1(src16, dst16, px, py), 1);
        int wrong8 = 0, wrong16 = 0;
        // Walks the whole 320 x 25 destination, not just the 301 x 23 source area, so a write to
        // the right of or below the picture counts as wrong too.
        for (int y = 0; y < dst8.size.height; ++y)
            for (int x = 0; x < dst8.size.width; ++x) {
                // The last inside column is 297, whose farthest read is column 300, the last of
                // the source. The frame is three samples wide on every side in all phases, even
                // where a six-tap kernel reaches only two samples back. The conditional below also
                // keeps kernelSum from reading outside the source.
                const bool inside = x >= 3 && x < 301 - 3 && y >= 3 && y < 23 - 3;
                const int expected =
                    inside ? saturated<unsigned char>(divided(kernelSum(src8, x, y, k), k.divisor)) : 7;
                wrong8 += at(dst8, x, y) != expected;
            }
        for (int y = 0; y < 300; ++y)
            for (int x = 0; x < 37; ++x) {
                const bool inside = x >= 3 && x < 37 - 3 && y >= 3 && y < 300 - 3;
                const int expected = inside ? saturated<short>(divided(kernelSum(src16, x, y, k), k.divisor)) : -7;
                wrong16 += at(dst16, x, y) != expected;
            }
        EXPECT_EQ(wrong8, 0) << px << "," << py;
        EXPECT_EQ(wrong16, 0) << px << "," << py;
    }
}

// The absolute entries add up to at most 1796, for k11, so samples of magnitude 3000 give results
// of at most 1796 * 3000 / 1028, about 5241. Nothing can clip and hide a rounding difference,
// which is why the comparison does without saturated().
TEST(InterpolatePhase, ModerateSixteenBitValuesRoundAsTheKernelSaysNotSaturate) {
    // Sums well inside the range, so rounding (halves to even, 1028 through
    // the float reciprocal) decides every sample.
    for (const auto& phase : kPhases) {
        const Kernel& k = kernelOf(phase[0], phase[1]);
        ImageBuf<short> src, dst;
        plane<short>(src, 64, 40, [](int x, int y) { return static_cast<short>(noise(x, y, 5, -3000, 3000)); });
        plane<short>(dst, 64, 40, [](int, int) { return short{0}; });
        interpolatePhase2x_16s_C1(src, dst, phase[0], phase[1]);
        int wrong = 0;
        // Covers the interior only, x from 3 to 60 and y from 3 to 36, where kernelSum stays
        // within the source.
        for (int y = 3; y < 37; ++y)
            for (int x = 3; x < 61; ++x) wrong += at(dst, x, y) != divided(kernelSum(src, x, y, k), k.divisor);
        EXPECT_EQ(wrong, 0) << phase[0] << "," << phase[1];
    }
}

TEST(InterpolatePhase, ThreePlanesAreThreeSinglePlanes) {
    ImageBuf3<unsigned char> src(40, 30), dst(40, 30);
    // A different seed for each plane makes the planes differ, so results from a wrong or swapped
    // plane would be noticed.
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) at(src, p, x, y) = static_cast<unsigned char>(noise(x, y, 10 + p, 0, 255));
    for (const auto& phase : kPhases) {
        ASSERT_EQ(interpolatePhase2x_8u_P3(src, dst, phase[0], phase[1]), 1);
        for (int p = 0; p < 3; ++p) {
            ImageBuf<unsigned char> one, out;
            plane<unsigned char>(one, 40, 30, [&](int x, int y) { return at(src, p, x, y); });
            // The single-plane destination starts as a copy of the three-plane result. The
            // interpolation does not write the frame, so without this copy the frame samples would
            // hold unrelated values and be counted as differences.
            plane<unsigned char>(out, 40, 30, [&](int x, int y) { return at(dst, p, x, y); });
            interpolatePhase2x_8u_C1(one, out, phase[0], phase[1]);
            int differ = 0;
            for (int y = 0; y < 30; ++y)
                for (int x = 0; x < 40; ++x) differ += at(out, x, y) != at(dst, p, x, y);
            EXPECT_EQ(differ, 0) << "plane " << p;
        }
    }
}

TEST(InterpolatePhase, AlternatingColumns) {
    // Columns 0, 200, 0, 200, ...: the half-pixel kernel centred between two
    // columns gives their mean; the whole-pixel kernel is not the identity
    // (its column sums are 4, -31, 76, 926, 76, -31, 4): 200 * 864 / 1024
    // on a bright column and 200 * 160 / 1024 on a dark one.
    ImageBuf<unsigned char> src, dst;
    plane<unsigned char>(src, 20, 12, [](int x, int) { return static_cast<unsigned char>(x % 2 ? 200 : 0); });
    dst.alloc(20, 12);
    interpolatePhase2x_8u_C1(src, dst, 1, 0);
    // The column sums of k10 are 15, -105, 602, 602, -105, 15. Either set of alternate columns
    // adds up to 512, so every sample is 200 * 512 / 1024 = 100, whichever column it starts from.
    for (int x = 3; x < 17; ++x) EXPECT_EQ(at(dst, x, 5), 100) << x;
    interpolatePhase2x_8u_C1(src, dst, 0, 0);
    // 168.75 rounds to 169 and 31.25 to 31. On a bright column the weights are 926 - 31 - 31 =
    // 864, on a dark one 4 + 76 + 76 + 4 = 160.
    for (int x = 3; x < 17; ++x) EXPECT_EQ(at(dst, x, 5), x % 2 ? 169 : 31) << x;
}

TEST(InterpolatePhase, StepEdgesOvershootIntoSaturation) {
    // A vertical step from the lowest to the highest sample: the kernels'
    // negative lobes push the samples beside it past both ends.
    ImageBuf<unsigned char> src8, dst8;
    plane<unsigned char>(src8, 16, 9, [](int x, int) { return static_cast<unsigned char>(x < 8 ? 0 : 255); });
    dst8.alloc(16, 9);
    ImageBuf<short> src16, dst16;
    plane<short>(src16, 16, 9, [](int x, int) { return static_cast<short>(x < 8 ? -32768 : 32767); });
    dst16.alloc(16, 9);
    for (const auto& phase : kPhases) {
        interpolatePhase2x_8u_C1(src8, dst8, phase[0], phase[1]);
        interpolatePhase2x_16s_C1(src16, dst16, phase[0], phase[1]);
        const Kernel& k = kernelOf(phase[0], phase[1]);
        // Unclamped sums of the 8-bit source, kept to prove that the input really leaves the
        // range. Otherwise a result of 0 or 255 could simply come from the flat parts of the step.
        std::int64_t lowest = 0, highest = 0;
        // Each extreme starts at the opposite end of its range, so the final value has to come
        // from a sample that was read.
        int lo8 = 255, hi8 = 0, lo16 = 32767, hi16 = -32768;
        for (int x = 3; x < 13; ++x) {
            // Phase (0, 0) at x = 6 sees only columns 8 and 9 bright, with weights -31 and 4, so
            // the sum is -27 * 255 = -6885. At x = 9 the same two weights fall on the dark side,
            // which leaves 1051 * 255, above 1024 * 255.
            lowest = std::min(lowest, kernelSum(src8, x, 4, k));
            highest = std::max(highest, kernelSum(src8, x, 4, k));
            lo8 = std::min<int>(lo8, at(dst8, x, 4));
            hi8 = std::max<int>(hi8, at(dst8, x, 4));
            lo16 = std::min<int>(lo16, at(dst16, x, 4));
            hi16 = std::max<int>(hi16, at(dst16, x, 4));
        }
        EXPECT_LT(lowest, 0) << "the dark side really overshoots";
        EXPECT_GT(highest, 255 * k.divisor) << "the bright side really overshoots";
        EXPECT_EQ(lo8, 0);
        EXPECT_EQ(hi8, 255);
        EXPECT_EQ(lo16, -32768);
        EXPECT_EQ(hi16, 32767);
    }
}

// Both families have to reproduce a flat picture: the kernels because their entries add up to the
// divisor, the means because the mean of equal values is that value.
TEST(Phase2x, ConstantStaysConstantInEveryPhaseOfBothFamilies) {
    for (const auto& phase : kPhases) {
        ImageBuf<unsigned char> src8, dst8;
        plane<unsigned char>(src8, 12, 10, [](int, int) { return static_cast<unsigned char>(100); });
        dst8.alloc(12, 10);
        ImageBuf3<short> src16(11, 9), dst16(11, 9);
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < 9; ++y)
                for (int x = 0; x < 11; ++x) at(src16, p, x, y) = 100;
        interpolatePhase2x_8u_C1(src8, dst8, phase[0], phase[1]);
        interpolatePhase2x_16s_P3(src16, dst16, phase[0], phase[1]);
        // The interior shared by both pictures: 11 x 9 is the smaller one, and without its
        // three-sample frame it leaves x from 3 to 7 and y from 3 to 5.
        for (int y = 3; y < 6; ++y)
            for (int x = 3; x < 8; ++x) {
                EXPECT_EQ(at(dst8, x, y), 100);
                for (int p = 0; p < 3; ++p) EXPECT_EQ(at(dst16, p, x, y), 100);
            }
        averagePhase2x_8u_C1(src8, dst8, phase[0], phase[1]);
        averagePhase2x_16s_P3(src16, dst16, phase[0], phase[1]);
        // The means leave only the last column and row unwritten, so the range grows to 10 x 8,
        // again set by the smaller picture.
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 10; ++x) {
                EXPECT_EQ(at(dst8, x, y), 100);
                for (int p = 0; p < 3; ++p) EXPECT_EQ(at(dst16, p, x, y), 100);
            }
    }
}

// A refusal returns 0 and must happen before anything is written, so the destinations are compared
// in full with their earlier contents.
TEST(Phase2x, RefusedPhasesAndDestinationsLeaveEverythingAsItWas) {
    ImageBuf<unsigned char> src, dst, small;
    plane<unsigned char>(src, 12, 12, [](int x, int y) { return static_cast<unsigned char>(x * 10 + y); });
    plane<unsigned char>(dst, 12, 12, [](int, int) { return static_cast<unsigned char>(9); });
    plane<unsigned char>(small, 11, 12, [](int, int) { return static_cast<unsigned char>(9); });
    const std::vector<unsigned char> before = samples(dst);
    // Three of the pairs have one valid coordinate, so each axis has to be checked by itself,
    // below 0 as well as above 1.
    const int refused[][2] = {{2, 0}, {0, -1}, {-1, 1}, {1, 2}};
    for (const auto& phase : refused) {
        EXPECT_EQ(interpolatePhase2x_8u_C1(src, dst, phase[0], phase[1]), 0);
        EXPECT_EQ(averagePhase2x_8u_C1(src, dst, phase[0], phase[1]), 0);
        EXPECT_EQ(samples(dst), before);
    }
    // A destination smaller than the source.
    EXPECT_EQ(interpolatePhase2x_8u_C1(src, small, 1, 1), 0);
    // A half-pixel phase is used on purpose: for the means, (0, 0) is a copy that brings the
    // destination to the source's size, as the three-plane case further down shows.
    EXPECT_EQ(averagePhase2x_8u_C1(src, small, 1, 0), 0);
    EXPECT_EQ(samples(small), std::vector<unsigned char>(11 * 12, 9));
}

// Having nothing to compute is not a refusal: the calls return 1 and write no sample.
TEST(Phase2x, PicturesTooSmallForTheKernelGetNothing) {
    // 6 wide: no interior for the interpolating kernels; one row: none for
    // the means.
    ImageBuf<short> src, dst;
    plane<short>(src, 6, 20, [](int x, int y) { return static_cast<short>(x + y); });
    plane<short>(dst, 6, 20, [](int, int) { return short{-1}; });
    // With width 6, no x satisfies both x >= 3 and x < 3. Phase (0, 0) belongs here too, because
    // for this family it is a filter and not a copy.
    for (const auto& phase : kPhases) EXPECT_EQ(interpolatePhase2x_16s_C1(src, dst, phase[0], phase[1]), 1);
    EXPECT_EQ(samples(dst), std::vector<short>(120, -1));
    plane<short>(src, 9, 1, [](int x, int) { return static_cast<short>(x); });
    plane<short>(dst, 9, 1, [](int, int) { return short{-1}; });
    // Starts at 1 because phase (0, 0) of the means is a plain copy and would fill the row. Phase
    // (1, 0) writes nothing either, although it needs no row below: the last row is left out in
    // all three phases.
    for (int p = 1; p < 4; ++p) EXPECT_EQ(averagePhase2x_16s_C1(src, dst, kPhases[p][0], kPhases[p][1]), 1);
    EXPECT_EQ(samples(dst), std::vector<short>(9, -1));
}

TEST(AveragePhase, MeansRoundHalvesToEvenAndLeaveTheLastRowAndColumn) {
    // Rows (1 2 3) over (2 3 5): m(1, 2) = 2, m(2, 3) = 2, m(3, 5) = 4.
    ImageBuf<unsigned char> src, dst;
    // The pairs are chosen for their halves: 1.5 goes up to 2 but 2.5 goes down to 2, so rounding
    // halves upwards would give 3 and fail.
    const int values[2][3] = {{1, 2, 3}, {2, 3, 5}};
    plane<unsigned char>(src, 3, 2, [&](int x, int y) { return static_cast<unsigned char>(values[y][x]); });
    struct Case {
        int px, py;
        int expected[2][3];  // 0 marks an unwritten sample
    };
    const Case cases[] = {
        {1, 0, {{2, 2, 0}, {0, 0, 0}}},  // m(1, 2), m(2, 3)
        {0, 1, {{2, 2, 0}, {0, 0, 0}}},  // m(1, 2), m(2, 3)
        {1, 1, {{2, 3, 0}, {0, 0, 0}}},  // m(m(2, 3), m(1, 2)) = m(2, 2); m(m(3, 5), m(2, 3)) = m(4, 2)
    };
    for (const Case& c : cases) {
        // Refilled for every case so that no sample survives from the previous one. Zero can mark
        // unwritten samples because all source values are at least 1, and so are their means.
        plane<unsigned char>(dst, 3, 2, [](int, int) { return static_cast<unsigned char>(0); });
        EXPECT_EQ(averagePhase2x_8u_C1(src, dst, c.px, c.py), 1);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) EXPECT_EQ(at(dst, x, y), c.expected[y][x]) << c.px << c.py << " " << x << y;
    }
    // Signed means round the same way: m(-2, -1) = -2, m(0, -1) = 0.
    ImageBuf<short> s16, d16;
    // The lower row is -1 throughout. The means -1.5 and -0.5 must become -2 and 0: rounding down
    // would give -1 for the second, and truncating would give -1 for the first. The 5 stands in
    // the last column, which is not written.
    const short top[4] = {-2, 0, -1, 5};
    plane<short>(s16, 4, 2, [&](int x, int y) { return static_cast<short>(y ? -1 : top[x]); });
    plane<short>(d16, 4, 2, [](int, int) { return short{9}; });
    EXPECT_EQ(averagePhase2x_16s_C1(s16, d16, 0, 1), 1);
    EXPECT_EQ(at(d16, 0, 0), -2);
    EXPECT_EQ(at(d16, 1, 0), 0);
    EXPECT_EQ(at(d16, 2, 0), -1);
    // Phase (0, 0) is a copy into a destination brought to the source's size.
    ImageBuf3<unsigned char> three(5, 4), copy(2, 2);
    // The values are distinct: y stays below 5 within a column step, and 4 * 5 + 3 = 23 stays
    // below the plane step of 50. A misplaced sample or plane therefore changes the value read at
    // the far corner.
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x) at(three, p, x, y) = static_cast<unsigned char>(p * 50 + x * 5 + y);
    EXPECT_EQ(averagePhase2x_8u_P3(three, copy, 0, 0), 1);
    // Has to stop the test on failure, because the next loop reads (4, 3), which lies outside the
    // original 2 x 2 copy.
    ASSERT_EQ(copy.size, ImageSize(5, 4));
    for (int p = 0; p < 3; ++p) EXPECT_EQ(at(copy, p, 4, 3), p * 50 + 23);
}

TEST(Upsample2xAverage, BothDirectionsOnOnePixel) {
    // The pixel 10, its right neighbour 20, below 30, diagonal 40.
    ImageBuf<unsigned char> src, dst;
    const int values[2][2] = {{10, 20}, {30, 40}};
    plane<unsigned char>(src, 2, 2, [&](int x, int y) { return static_cast<unsigned char>(values[y][x]); });
    plane<unsigned char>(dst, 2, 2, [](int, int) { return static_cast<unsigned char>(0); });
    // The region is a single pixel, but the source needs 2 x 2 because the right, lower and
    // diagonal neighbours are read as well. The last sample is the mean of m(10, 20) = 15 and
    // m(30, 40) = 35, which is 25.
    ASSERT_EQ(upsample2xAverage_8u_C1(src, 1, 1, 0, 0, dst, 2), 1);
    EXPECT_EQ(at(dst, 0, 0), 10);
    EXPECT_EQ(at(dst, 1, 0), 15);
    EXPECT_EQ(at(dst, 0, 1), 20);
    EXPECT_EQ(at(dst, 1, 1), 25);
}

TEST(Upsample2xAverage, RegionsOfAnImage) {
    // A 3 x 2 region at (1, 2) of a noisy 6 x 6 image, both types, 8 and
    // 16 bits, against the rule written out.
    ImageBuf<unsigned char> src8, dst8;
    plane<unsigned char>(src8, 6, 6, [](int x, int y) { return static_cast<unsigned char>(noise(x, y, 3, 0, 255)); });
    ImageBuf<short> src16, dst16;
    plane<short>(src16, 6, 6, [](int x, int y) { return static_cast<short>(noise(x, y, 4, -32768, 32767)); });
    // The sum is taken in int, so two 16-bit samples cannot overflow. Dividing by 2.0 keeps the
    // half for nearbyint to round to even.
    auto m = [](int a, int b) { return static_cast<int>(std::nearbyint((a + b) / 2.0)); };
    // Type 1 doubles the rows only, type 2 doubles both directions.
    for (int type : {1, 2}) {
        // 6 x 4 is exactly what type 2 needs for a 3 x 2 region. Type 1 fills only the left three
        // columns, and the fill value 1 shows that the others stay untouched.
        plane<unsigned char>(dst8, 6, 4, [](int, int) { return static_cast<unsigned char>(1); });
        plane<short>(dst16, 6, 4, [](int, int) { return short{1}; });
        ASSERT_EQ(upsample2xAverage_8u_C1(src8, 3, 2, 1, 2, dst8, type), 1);
        ASSERT_EQ(upsample2xAverage_16s_C1(src16, 3, 2, 1, 2, dst16, type), 1);
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 3; ++i) {
                // A generic lambda, so that the same rule serves both sample types. Its parameters
                // are passed by reference and hide no outer names. The farthest read is (4, 4),
                // one step beyond the region and still within the image.
                auto check = [&](auto& src, auto& dst) {
                    const int s = at(src, 1 + i, 2 + j), right = at(src, 2 + i, 2 + j);
                    const int below = at(src, 1 + i, 3 + j), diagonal = at(src, 2 + i, 3 + j);
                    if (type == 1) {
                        EXPECT_EQ(at(dst, i, 2 * j), s);
                        EXPECT_EQ(at(dst, i, 2 * j + 1), m(s, below));
                        EXPECT_EQ(at(dst, 3 + i, 2 * j), 1) << "type 1 writes width samples a row";
                    } else {
                        EXPECT_EQ(at(dst, 2 * i, 2 * j), s);
                        EXPECT_EQ(at(dst, 2 * i + 1, 2 * j), m(s, right));
                        EXPECT_EQ(at(dst, 2 * i, 2 * j + 1), m(s, below));
                        // The means are nested and rounded twice, which can differ from one mean
                        // of four: for 2, 3 over 3, 3 it is m(2, 3) = 2, then m(2, 3) = 2, while
                        // 11 / 4 = 2.75 would round to 3.
                        EXPECT_EQ(at(dst, 2 * i + 1, 2 * j + 1), m(m(s, right), m(below, diagonal)));
                    }
                };
                check(src8, dst8);
                check(src16, dst16);
            }
    }
}

TEST(Upsample2xAverage, RefusesWhatItCannotReadOrWrite) {
    ImageBuf<unsigned char> src, dst;
    plane<unsigned char>(src, 4, 4, [](int x, int y) { return static_cast<unsigned char>(x + y); });
    plane<unsigned char>(dst, 8, 8, [](int, int) { return static_cast<unsigned char>(77); });
    struct Case {
        // The region's size comes before its position, as in the call; there the destination
        // stands between y and type.
        int width, height, x, y, type;
    };
    // The region has to leave room for the neighbours. Width 3 at x = 1 covers columns 1 to 3 and
    // needs column 4, which a 4-wide image lacks; height 4 from row 0 needs row 4 in the same way.
    const Case refused[] = {
        {2, 2, 0, 0, 0},  {2, 2, 0, 0, 3},   // types
        {3, 2, 1, 0, 2},                     // the column right of the region is past the image
        {4, 4, 0, 0, 1},                     // the row below is past the image
        {2, 2, -1, 0, 1}, {2, 2, 0, -1, 2},  // outside on the left and the top
    };
    for (const Case& c : refused) EXPECT_EQ(upsample2xAverage_8u_C1(src, c.width, c.height, c.x, c.y, dst, c.type), 0);
    ImageBuf<unsigned char> narrow;
    plane<unsigned char>(narrow, 5, 8, [](int, int) { return static_cast<unsigned char>(77); });
    // Type 2 needs 2 * 3 = 6 columns and finds 5. Type 1 needs just 3 columns by 6 rows, so the
    // same destination is accepted next.
    EXPECT_EQ(upsample2xAverage_8u_C1(src, 3, 3, 0, 0, narrow, 2), 0);
    EXPECT_EQ(upsample2xAverage_8u_C1(src, 3, 3, 0, 0, narrow, 1), 1) << "rows only fit 3 wide";
    EXPECT_EQ(samples(dst), std::vector<unsigned char>(64, 77));
}

TEST(Phase2x, ResultsDoNotDependOnTheThreadCount) {
    ImageBuf3<unsigned char> src(500, 300), many(500, 300), one(500, 300);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < 300; ++y)
            for (int x = 0; x < 500; ++x) at(src, p, x, y) = static_cast<unsigned char>(noise(x, y, p, 0, 255));
    ImageBuf<unsigned char> big, upMany, upOne;
    plane<unsigned char>(big, 500, 300,
                         [](int x, int y) { return static_cast<unsigned char>(noise(x, y, 9, 0, 255)); });
    upMany.alloc(1000, 600);
    upOne.alloc(1000, 600);
    for (const auto& phase : kPhases) {
        {
            // The braces end this object's lifetime before the single-thread run begins, so the
            // two settings do not overlap.
            prim::ThreadCountScope eight(8);
            interpolatePhase2x_8u_P3(src, many, phase[0], phase[1]);
            // The region covers columns 1 to 498 and rows 1 to 298, so its right and lower
            // neighbours are the last column and row of the source.
            upsample2xAverage_8u_C1(big, 498, 298, 1, 1, upMany, 2);
        }
        {
            prim::ThreadCountScope single(1);
            interpolatePhase2x_8u_P3(src, one, phase[0], phase[1]);
            upsample2xAverage_8u_C1(big, 498, 298, 1, 1, upOne, 2);
        }
        // Only the interior is compared. The frame is never written, and the test gives neither
        // destination a starting value there.
        for (int p = 0; p < 3; ++p)
            for (int y = 3; y < 297; ++y)
                for (int x = 3; x < 497; ++x) ASSERT_EQ(at(many, p, x, y), at(one, p, x, y));
        // The region of 498 x 298 yields 996 x 596 samples. The rest of each 1000 x 600
        // destination is not written and so is not compared.
        for (int y = 0; y < 596; ++y)
            for (int x = 0; x < 996; ++x) ASSERT_EQ(at(upMany, x, y), at(upOne, x, y));
    }
}

}  // namespace
