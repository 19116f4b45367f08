// Linear filters, vector fills and the 8x8 block DCT of the primitive layer.
// Kernels with taps 1, 10, 100, ... and samples 1..9 make every output a
// number whose digits say which sample met which tap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "prim/prim.h"

using namespace prim;

namespace {

// A plane with a frame of `frame` samples on every side and a padded step;
// `at(x, y)` addresses the inner region, origin() its first sample.
template <class T>
struct Framed {
    // The stride adds three samples to the framed width, so a filter that takes the width for the
    // row step reads or writes the wrong place.
    Framed(int w, int h, int frame, T fill = T{})
        : w(w),
          h(h),
          frame(frame),
          stride(w + 2 * frame + 3),
          pix(static_cast<size_t>(stride) * (h + 2 * frame), fill) {}
    // Coordinates may run from -frame to the size plus frame - 1, and nothing checks them. With
    // width 4 and frame 1 the stride is 9, so at(0, 0) is index 10 and at(-1, 0) is index 9.
    T& at(int x, int y) { return pix[static_cast<size_t>(y + frame) * stride + x + frame]; }
    T* origin() { return &at(0, 0); }
    // The filters take steps in bytes: a stride of 9 floats gives 36.
    int step() const { return stride * static_cast<int>(sizeof(T)); }
    // The stride must stay declared before pix, because members are initialised in declaration
    // order and the size of pix is computed from it.
    int w, h, frame, stride;
    // Frame and padding are stored here too, so comparing two pix vectors also compares what lies
    // beyond the rows.
    std::vector<T> pix;
};

template <class T>
class RowColumnFilters : public ::testing::Test {};
using SampleTypes = ::testing::Types<float, s16, s32>;
TYPED_TEST_SUITE(RowColumnFilters, SampleTypes);

// The body runs once per sample type. Float samples take float taps and both integer types take
// int taps, so one kernel literal serves all three.
TYPED_TEST(RowColumnFilters, ConvolveWithTheKernelFlippedAroundTheAnchor) {
    using T = TypeParam;
    using K = std::conditional_t<std::is_floating_point_v<T>, float, int>;
    // Row 0..5 of samples 1..6 (frame included): src(x) = x + 2 for x = -1..4.
    Framed<T> src(4, 1, 1);
    for (int x = -1; x <= 4; ++x) src.at(x, 0) = static_cast<T>(x + 2);
    const K kernel[3] = {1, 10, 100};
    Framed<T> dst(4, 1, 0);
    // The last two arguments are the kernel length and the anchor. Tap i meets src(x + anchor -
    // i), which is why the first tap takes the rightmost sample; without a divisor argument the
    // sum stays undivided.
    ASSERT_EQ(filterRow(src.origin(), src.step(), dst.origin(), dst.step(), {4, 1}, kernel, 3, 1), StsNoErr);
    // dst(x) = 1 * src(x + 1) + 10 * src(x) + 100 * src(x - 1)
    EXPECT_EQ(dst.at(0, 0), static_cast<T>(3 + 20 + 100));
    EXPECT_EQ(dst.at(3, 0), static_cast<T>(6 + 50 + 400));
    // Anchor 0: the filter reaches two samples left and none right.
    ASSERT_EQ(filterRow(src.origin(), src.step(), dst.origin(), dst.step(), {3, 1}, kernel, 2, 0), StsNoErr);
    // Only the first two taps are used here: tap 0 meets src(0) = 2 and tap 1 meets src(-1) = 1.
    EXPECT_EQ(dst.at(0, 0), static_cast<T>(2 + 10));

    // The same ramp stands upright, so the column filter must give the row filter's numbers: tap 0
    // meets the sample below and tap 2 the one above.
    Framed<T> col(1, 4, 1);
    for (int y = -1; y <= 4; ++y) col.at(0, y) = static_cast<T>(y + 2);
    Framed<T> out(1, 4, 0);
    ASSERT_EQ(filterColumn(col.origin(), col.step(), out.origin(), out.step(), {1, 4}, kernel, 3, 1), StsNoErr);
    EXPECT_EQ(out.at(0, 0), static_cast<T>(3 + 20 + 100));
    EXPECT_EQ(out.at(0, 3), static_cast<T>(6 + 50 + 400));
}

TEST(Filter, GeneralFilterConvolvesInBothDirections) {
    Framed<float> src(3, 3, 1);
    // The tens digit names the row and the units digit the column, both counted from the frame, so
    // swapped axes change the result. For dst(0, 0) the samples are 22, 21, 12 and 11, giving
    // 22000 + 2100 + 120 + 11 = 24231.
    for (int y = -1; y <= 3; ++y)
        for (int x = -1; x <= 3; ++x) src.at(x, y) = static_cast<float>(10 * (y + 1) + (x + 1));
    // 2x2 kernel, anchor (1, 1): reaches one sample right and one row down.
    const float kernel[4] = {1000, 100, 10, 1};
    Framed<float> dst(3, 3, 0);
    ASSERT_EQ(filter(src.origin(), src.step(), dst.origin(), dst.step(), {3, 3}, kernel, {2, 2}, {1, 1}), StsNoErr);
    // dst(x, y) = 1000 s(x+1, y+1) + 100 s(x, y+1) + 10 s(x+1, y) + s(x, y)
    auto s = [&](int x, int y) { return src.at(x, y); };
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(dst.at(x, y), 1000 * s(x + 1, y + 1) + 100 * s(x, y + 1) + 10 * s(x + 1, y) + s(x, y));
}

TEST(Filter, IntegerSumsDivideHalvesToEvenAndSaturate) {
    struct Case { s16 in; int tap; int divisor; s16 out; };
    // Exact halves go to the even neighbour: 1/2 gives 0, 3/2 and 5/2 both give 2, and -3/2 gives
    // -2. Saturation comes after the division: 30000 * 3 / 2 is 45000, clamped to 32767, whereas
    // clamping the sum first would give about 16383.
    const Case cases[] = {
        {1, 1, 2, 0},   {3, 1, 2, 2},   {5, 1, 2, 2},  {-1, 1, 2, 0}, {-3, 1, 2, -2},
        {7, 1, 4, 2},   {30000, 3, 1, 32767},          {-30000, 3, 1, -32768},
        {30000, 3, 2, 32767},           {10, 3, 3, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        s16 out = 0;
        // A single tap at anchor 0 reads just the sample itself, so one variable can serve as a
        // whole image without a frame.
        ASSERT_EQ(filterRow(&c.in, 2, &out, 2, {1, 1}, &c.tap, 1, 0, c.divisor), StsNoErr);
        EXPECT_EQ(out, c.out);
    }
    u8 in8 = 200, out8 = 0;
    const int two = 2;
    // The undivided product is 400, which has to saturate at the u8 limit.
    filterColumn(&in8, 1, &out8, 1, {1, 1}, &two, 1, 0);
    EXPECT_EQ(out8, 255);
}

TEST(Filter, RefusesBadKernelsBeforeWriting) {
    // The -1 fill is the marker for the last check: a refused call must leave dst as it was.
    float src[4] = {1, 2, 3, 4}, dst[4] = {-1, -1, -1, -1};
    const float k[2] = {1, 1};
    // An anchor must be smaller than the kernel length, so 2 is out of range for two taps.
    EXPECT_EQ(filterRow(src + 1, 16, dst, 16, {2, 1}, k, 2, 2), StsBadArg);
    // With no taps anchor 0 is out of range as well, yet the size error is the one reported.
    EXPECT_EQ(filterRow(src + 1, 16, dst, 16, {2, 1}, k, 0, 0), StsSizeErr);
    // The final argument is the divisor, and zero is refused.
    EXPECT_EQ(filterRow(src + 1, 16, dst, 16, {2, 1}, k, 2, 1, 0), StsBadArg);
    // The cast gives the null pointer the kernel's element type, which a bare nullptr does not
    // carry.
    EXPECT_EQ(filterRow(src + 1, 16, dst, 16, {2, 1}, static_cast<const float*>(nullptr), 2, 1), StsNullPtrErr);
    EXPECT_EQ(filterColumn(src + 1, 16, dst, 16, {0, 1}, k, 2, 1), StsSizeErr);
    // The anchor is checked on each axis: x = 0 fits the width of 2, but y = 1 does not fit the
    // height of 1.
    EXPECT_EQ(filter(src + 1, 16, dst, 16, {2, 1}, k, {2, 1}, {0, 1}), StsBadArg);
    EXPECT_EQ(dst[0], -1);
}

TEST(Filter, BorderPipelineExtendsEachRowByItsKind) {
    // Row 1 2 3 4, taps 1, 10, 100, 1000, 10000 at anchor 2:
    // dst(x) = s(x+2) + 10 s(x+1) + 100 s(x) + 1000 s(x-1) + 10000 s(x-2).
    const float row[4] = {1, 2, 3, 4};
    // Each sample is a single digit, so no sum carries and every output can be read as the five
    // samples it used, leftmost first.
    const float kernel[5] = {1, 10, 100, 1000, 10000};
    struct Case { Border kind; float first; float last; };
    // For Const the first output is 3 + 20 + 100 + 5000 + 50000. MirrorR repeats the edge sample:
    // position -1 reads 1 and position -2 reads 2.
    const Case cases[] = {
        {Border::Const, 55123, 23455},    // outside reads 5
        {Border::Repl, 11123, 23444},     // 1 1 | 1 2 3 4 | 4 4
        {Border::MirrorR, 21123, 23443},  // 2 1 | 1 2 3 4 | 4 3
        {Border::Wrap, 34123, 23412},     // 3 4 | 1 2 3 4 | 1 2
    };
    int bytes = 0;
    ASSERT_EQ(filterRowBorderPipelineBufferSize<float>({4, 1}, 5, &bytes), StsNoErr);
    // Eight floats are one row of 4 plus the two samples that five taps reach past each end.
    EXPECT_EQ(bytes, 8 * 4);
    std::vector<std::uint8_t> buffer(bytes);
    for (const Case& c : cases) {
        float out[4] = {};
        // The output goes through one pointer per row rather than a base address and a step.
        float* rows[1] = {out};
        ASSERT_EQ(filterRowBorderPipeline(row, 16, rows, {4, 1}, kernel, 5, 2, c.kind, 5.0f, buffer.data()), StsNoErr);
        EXPECT_EQ(out[0], c.first) << static_cast<int>(c.kind);
        EXPECT_EQ(out[3], c.last) << static_cast<int>(c.kind);
    }
    // A one-sample row still has a mirror and a wrap: every read lands on it.
    float one = 7, out = 0;
    float* rows[1] = {&out};
    ASSERT_EQ(filterRowBorderPipeline(&one, 4, rows, {1, 1}, kernel, 5, 2, Border::MirrorR, 0.0f, buffer.data()),
              StsNoErr);
    EXPECT_EQ(out, 7 * 11111.0f);
}

TEST(Filter, ColumnPipelineMeetsTheTopRowWithTheLastTap) {
    // Rows 1..4 through pointers, the first and last given twice.
    s16 r[4][2] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}};
    // Four output rows and three taps need 4 + 3 - 1 = 6 pointers. The call takes no anchor: the
    // caller sets it, and the border, by choosing which rows to list.
    const s16* rows[6] = {r[0], r[0], r[1], r[2], r[3], r[3]};
    const s16 kernel[3] = {1, 10, 100};
    int bytes = 0;
    ASSERT_EQ(filterColumnPipelineBufferSize<s16>({2, 4}, 3, &bytes), StsNoErr);
    std::vector<std::uint8_t> buffer(bytes);
    s16 dst[4][2] = {};
    // Output row y combines rows[y] to rows[y + 2], with tap i on rows[y + 2 - i]. Row 0 therefore
    // sees 1, 1, 2 from the top and gives 100 + 10 + 2.
    ASSERT_EQ(filterColumnPipeline(rows, &dst[0][0], 4, {2, 4}, kernel, 3, buffer.data()), StsNoErr);
    EXPECT_EQ(dst[0][0], 2 + 10 + 100);
    EXPECT_EQ(dst[1][1], 3 + 20 + 100);
    EXPECT_EQ(dst[3][0], 4 + 40 + 300);
    ASSERT_EQ(filterColumnPipeline(rows, &dst[0][0], 4, {2, 4}, kernel, 3, buffer.data(), 4), StsNoErr);
    EXPECT_EQ(dst[0][0], 28) << "112 / 4";
    EXPECT_EQ(filterColumnPipeline(rows, &dst[0][0], 4, {2, 4}, kernel, 3, nullptr), StsNullPtrErr);
}

TEST(Filter, FixedGaussianMasks) {
    Framed<u8> impulse(5, 5, 2, 0);
    // The 3x3 mask divides by 16, so an impulse of 16 prints its taps: 4 in the centre, 2 at the
    // sides and 1 at the corners.
    impulse.at(2, 2) = 16;
    Framed<u8> out(5, 5, 0);
    ASSERT_EQ(filterGauss(impulse.origin(), impulse.step(), out.origin(), out.step(), {5, 5}, GaussMask::Size3x3),
              StsNoErr);
    EXPECT_EQ(out.at(2, 2), 4);
    EXPECT_EQ(out.at(1, 2), 2);
    EXPECT_EQ(out.at(1, 1), 1);
    EXPECT_EQ(out.at(0, 0), 0);
    impulse.at(2, 2) = 8;  // the corners get 0.5: halves go to even
    filterGauss(impulse.origin(), impulse.step(), out.origin(), out.step(), {5, 5}, GaussMask::Size3x3);
    EXPECT_EQ(out.at(1, 1), 0);
    // A side tap of 2 gives 8 * 2 / 16 = 1 exactly, so no rounding is involved here.
    EXPECT_EQ(out.at(2, 1), 1);

    // The 5x5 mask, read back from an impulse of its divisor.
    const s16 taps[5][5] = {{2, 7, 12, 7, 2}, {7, 31, 52, 31, 7}, {12, 52, 127, 52, 12}, {7, 31, 52, 31, 7},
                            {2, 7, 12, 7, 2}};
    Framed<s16> big(5, 5, 2, 0);
    // The 25 taps add up to 571, which is also the divisor, so each output equals its tap without
    // rounding. The value does not fit in u8, hence the s16 and float planes.
    big.at(2, 2) = 571;
    Framed<s16> bigOut(5, 5, 0);
    ASSERT_EQ(filterGauss(big.origin(), big.step(), bigOut.origin(), bigOut.step(), {5, 5}, GaussMask::Size5x5),
              StsNoErr);
    Framed<float> f(5, 5, 2, 0.0f);
    f.at(2, 2) = 571;
    Framed<float> fo(5, 5, 0);
    filterGauss(f.origin(), f.step(), fo.origin(), fo.step(), {5, 5}, GaussMask::Size5x5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) {
            EXPECT_EQ(bigOut.at(x, y), taps[y][x]) << x << "," << y;
            // The float result may carry rounding from the division, so it gets a tolerance where
            // the integer one must match exactly.
            EXPECT_NEAR(fo.at(x, y), taps[y][x], 1e-4) << x << "," << y;
        }
    // 8-bit: 255 * 127 / 571 = 56.7 at the centre.
    Framed<u8> bright(5, 5, 2, 0);
    bright.at(2, 2) = 255;
    filterGauss(bright.origin(), bright.step(), out.origin(), out.step(), {5, 5}, GaussMask::Size5x5);
    EXPECT_EQ(out.at(2, 2), 57);
    EXPECT_EQ(out.at(0, 0), 1) << "255 * 2 / 571 = 0.89";
}

// The integer paths on 32-bit sums against the exact quotient: every sum
// divided with halves to even, then saturated.
template <class T>
T exactFiltered(const std::vector<std::int64_t>& samples, const std::vector<int>& kernel, int divisor) {
    // Sample i is multiplied by tap i as given; any flip of the kernel is left to the caller, who
    // orders the samples. The 64-bit sum cannot overflow with the kernels used here.
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < kernel.size(); ++i) sum += kernel[i] * samples[i];
    // q = floor(sum / divisor), then halves to even
    std::int64_t q = sum >= 0 ? sum / divisor : -((-sum + divisor - 1) / divisor);
    // Since q is the floor, the remainder is never negative for a positive divisor, and doubling
    // it allows a comparison with no fraction. For -1 / 2, q is -1 and r2 equals the divisor; q is
    // odd, so it moves up to 0. For -3 / 2, q is -2, already even, and stays.
    const std::int64_t r2 = 2 * (sum - q * divisor);
    if (r2 > divisor || (r2 == divisor && (q & 1))) ++q;
    // The clamp must come before the cast, which would otherwise wrap a large quotient.
    return static_cast<T>(std::clamp<std::int64_t>(q, std::numeric_limits<T>::lowest(), std::numeric_limits<T>::max()));
}

// The result type has to be void because a fatal ASSERT returns from the function it stands in.
template <class T>
void expectExactIntegerFilters() {
    struct Case { std::vector<int> kernel; int divisor; };
    // The fifth kernel can reach 32767 * 32767 + 32768 * 32768 + 1000 * 32767 = 2180185113 with
    // s16 samples, past the largest 32-bit int. The sixth adds up to 2556 and can reach 2556 *
    // 32767, about 83.8 million.
    const Case cases[] = {
        {{0, 5, 69, 310, 512, 310, 69, 5, 0}, 1280},  // a nine-tap Gaussian
        {{1, 2, 1}, 4},                                // a power of two: ties on every other sum
        {{1, 2, 1}, 1},                                // saturates
        {{-1, 3, -1}, 3},                              // negative taps
        {{32767, -32768, 1000}, 7},                    // too wide for 32 bits with 16-bit samples
        {{511, 511, 512, 511, 511}, 2556},             // 16-bit sums beyond 2^23: divided through double
    };
    // A fixed seed repeats the same samples on every run, so a failure can be reproduced.
    std::mt19937 rng(7);
    const int lo = std::numeric_limits<T>::lowest(), hi = std::numeric_limits<T>::max();
    for (const Case& c : cases) {
        const int n = static_cast<int>(c.kernel.size()), anchor = n / 2;
        // A frame of n samples is wider than the n / 2 the kernel reaches. The width is 9 * 32 +
        // 16 + 1, which leaves a remainder after any power-of-two vector width.
        Framed<T> src(305, 3, n);
        for (T& v : src.pix) {
            // On average a quarter of the samples are the type's lowest or highest value, which
            // drives sums to their extremes far more often than uniform values would.
            const unsigned r = rng() % 8;
            v = static_cast<T>(r == 0   ? lo
                               : r == 1 ? hi
                                        : lo + static_cast<int>(rng() % static_cast<unsigned>(hi - lo + 1)));
        }
        Framed<T> rows(305, 3, 0), cols(305, 3, 0);
        ASSERT_EQ(filterRow(src.origin(), src.step(), rows.origin(), rows.step(), {305, 3}, c.kernel.data(), n, anchor,
                            c.divisor),
                  StsNoErr);
        ASSERT_EQ(filterColumn(src.origin(), src.step(), cols.origin(), cols.step(), {305, 3}, c.kernel.data(), n,
                               anchor, c.divisor),
                  StsNoErr);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 305; ++x) {
                std::vector<std::int64_t> alongRow, alongColumn;
                for (int i = 0; i < n; ++i) {
                    // Samples are gathered from the far side inwards, so entry i is the one that
                    // tap i meets under the flipped kernel.
                    alongRow.push_back(src.at(x + anchor - i, y));
                    alongColumn.push_back(src.at(x, y + anchor - i));
                }
                ASSERT_EQ(rows.at(x, y), exactFiltered<T>(alongRow, c.kernel, c.divisor)) << c.divisor << " " << x;
                ASSERT_EQ(cols.at(x, y), exactFiltered<T>(alongColumn, c.kernel, c.divisor)) << c.divisor << " " << x;
            }
    }
}

template <class T>
void expectExactFixedMasks() {
    static const int k3[9] = {1, 2, 1, 2, 4, 2, 1, 2, 1};
    static const int k5[25] = {2, 7, 12, 7, 2, 7, 31, 52, 31, 7, 12, 52, 127, 52, 12, 7, 31, 52, 31, 7, 2, 7, 12, 7, 2};
    std::mt19937 rng(3);
    // 305 wide: whole runs of 32 and of 16 outputs and a scalar tail.
    Framed<T> src(305, 3, 2);
    // The cast keeps the low bits of each random number, which covers the whole range of T, and
    // fills the frame as well.
    for (T& v : src.pix) v = static_cast<T>(rng());
    for (GaussMask mask : {GaussMask::Size3x3, GaussMask::Size5x5}) {
        const bool small = mask == GaussMask::Size3x3;
        const int side = small ? 3 : 5, r = side / 2;
        const int* taps = small ? k3 : k5;
        Framed<T> out(305, 3, 0);
        ASSERT_EQ(filterGauss(src.origin(), src.step(), out.origin(), out.step(), {305, 3}, mask), StsNoErr);
        const std::vector<int> kernel(taps, taps + side * side);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 305; ++x) {
                std::vector<std::int64_t> window;
                // The window is read top left to bottom right, in the order of the tap tables.
                // Both masks are symmetric, so flipping them would change nothing.
                for (int j = -r; j <= r; ++j)
                    for (int i = -r; i <= r; ++i) window.push_back(src.at(x + i, y + j));
                ASSERT_EQ(out.at(x, y), exactFiltered<T>(window, kernel, small ? 16 : 571)) << side << " " << x;
            }
    }
}

// Both vector paths: the one for processors with AVX2 and the one without.
TEST(Filter, IntegerFiltersGiveTheExactQuotient) {
    for (bool withoutAvx2 : {false, true}) {
        SCOPED_TRACE(withoutAvx2);
        // The switch outlives this call and affects later filter calls, so it is set back after
        // the loop. A fatal failure inside a helper leaves only that helper, so the reset is still
        // reached.
        test_hooks::filterWithoutAvx2(withoutAvx2);
        expectExactIntegerFilters<u8>();
        expectExactIntegerFilters<s16>();
        expectExactFixedMasks<u8>();
        expectExactFixedMasks<s16>();
    }
    test_hooks::filterWithoutAvx2(false);
}

// The float filters on 256-bit registers sum tap by tap as the portable
// loops do: the same bits, not merely close.
TEST(Filter, FloatFiltersGiveTheSameBitsOnEveryPath) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> value(-3.0f, 7.0f);
    Framed<float> src(305, 4, 3);
    for (float& v : src.pix) v = value(rng);
    // The taps are not symmetric, and their products need rounding, so a different order of
    // addition or a fused multiply-add could change the last bits.
    const float kernel[7] = {0.01f, -0.2f, 0.3f, 1.7f, 0.3f, 0.25f, -0.06f};
    std::vector<float> results[2];
    for (int pass = 0; pass < 2; ++pass) {
        test_hooks::filterWithoutAvx2(pass == 1);
        Framed<float> rows(305, 4, 0), cols(305, 4, 0), both(305, 4, 0);
        filterRow(src.origin(), src.step(), rows.origin(), rows.step(), {305, 4}, kernel, 7, 3);
        // The arguments after the kernel are length 7, anchor 3 and divisor 3, so the division is
        // compared between the paths too.
        filterColumn(src.origin(), src.step(), cols.origin(), cols.step(), {305, 4}, kernel, 7, 3, 3);
        // The 3x2 kernel takes the first six of the seven taps.
        filter(src.origin(), src.step(), both.origin(), both.step(), {305, 4}, kernel, {3, 2}, {1, 1});
        results[pass] = rows.pix;
        results[pass].insert(results[pass].end(), cols.pix.begin(), cols.pix.end());
        results[pass].insert(results[pass].end(), both.pix.begin(), both.pix.end());
    }
    test_hooks::filterWithoutAvx2(false);
    // Vector equality allows no tolerance, and one comparison covers all three filters because
    // their planes were appended in the same order.
    EXPECT_EQ(results[0], results[1]);
}

// The centre-anchored square filter is filter() with a faster loop for
// 7 x 7 and 9 x 9 kernels: the same bits on every width (32-wide steps,
// 8-wide steps and single outputs) and on processors with and without AVX2.
TEST(Filter, SquareFilterGivesTheGeneralFiltersBits) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> value(-300.0f, 700.0f);
    for (int side : {5, 7, 9}) {
        std::vector<float> kernel(static_cast<size_t>(side) * side);
        for (float& k : kernel) k = value(rng) / 1000.0f;  // not symmetric: a flip would show
        // The widths 45 and 77 split into one or two steps of 32, one of 8 and five single
        // outputs; 8 and 1 exercise the smaller steps alone.
        for (int width : {1, 8, 45, 77}) {
            // The frame is exactly the kernel's reach on each side: 2, 3 or 4 samples.
            Framed<float> src(width, 3, side / 2);
            for (float& v : src.pix) v = value(rng);
            for (bool withoutAvx2 : {false, true}) {
                SCOPED_TRACE(testing::Message() << "side " << side << " width " << width << " without AVX2 "
                                                << withoutAvx2);
                test_hooks::filterWithoutAvx2(withoutAvx2);
                Framed<float> general(width, 3, 0), square(width, 3, 0);
                ASSERT_EQ(filter(src.origin(), src.step(), general.origin(), general.step(), {width, 3},
                                 kernel.data(), {side, side}, {side / 2, side / 2}),
                          StsNoErr);
                // There is no anchor argument: the centre is implied, so the general call above
                // must pass side / 2 on both axes to be comparable.
                ASSERT_EQ(filterSquare(src.origin(), src.step(), square.origin(), square.step(), {width, 3},
                                       kernel.data(), side),
                          StsNoErr);
                EXPECT_EQ(square.pix, general.pix);
            }
            test_hooks::filterWithoutAvx2(false);
        }
    }
}

TEST(Vector, SetAndZeroFillExactlyTheLength) {
    float v[5] = {9, 9, 9, 9, 9};
    EXPECT_EQ(vectorSet(2.5f, v, 4), StsNoErr);
    EXPECT_EQ(v[3], 2.5f);
    EXPECT_EQ(v[4], 9);
    s16 s[3] = {1, 2, 3};
    EXPECT_EQ(vectorZero(s, 2), StsNoErr);
    EXPECT_EQ(s[1], 0);
    EXPECT_EQ(s[2], 3);
    // An empty length is an error here, not a call that quietly does nothing.
    EXPECT_EQ(vectorZero(s, 0), StsSizeErr);
    EXPECT_EQ(vectorZero(static_cast<s16*>(nullptr), 2), StsNullPtrErr);
}

TEST(Vector, ArithmeticFollowsTheOperandOrderAndRunsInPlace) {
    float a[3] = {6, 1, -4};
    const float b[3] = {2, 4, 0};
    float d[3];
    EXPECT_EQ(vectorSub(a, b, d, 3), StsNoErr);
    EXPECT_EQ(d[0], 4);
    EXPECT_EQ(d[1], -3);
    // The status acts as a warning: 6 / 2 is still stored, and -4 / 0 leaves an infinity in its
    // own element.
    EXPECT_EQ(vectorDiv(a, b, d, 3), StsDivByZero) << "a zero divisor is reported, the rest computed";
    EXPECT_EQ(d[0], 3);
    EXPECT_TRUE(std::isinf(d[2]));
    // Source and destination are the same array. It becomes 5, 0, -5, and the threshold below then
    // raises the -5 to 0.
    EXPECT_EQ(vectorSubC(a, 1.0f, a, 3), StsNoErr);
    EXPECT_EQ(a[0], 5);
    EXPECT_EQ(vectorThresholdLT(a, 0.0f, a, 3), StsNoErr);
    EXPECT_EQ(a[2], 0);
    EXPECT_EQ(vectorMulC(a, 2.0f, a, 0), StsSizeErr);
    EXPECT_EQ(vectorAdd(a, static_cast<const float*>(nullptr), d, 3), StsNullPtrErr);
}

TEST(Vector, DoubleToFloatSaturatesAndReductionsAccumulateInDouble) {
    const double big[3] = {1e300, -1e300, std::numeric_limits<double>::infinity()};
    float f[3];
    // Finite values outside the float range are limited to the largest float of their sign, while
    // a true infinity stays infinite.
    EXPECT_EQ(vectorConvert(big, f, 3), StsNoErr);
    EXPECT_EQ(f[0], std::numeric_limits<float>::max());
    EXPECT_EQ(f[1], -std::numeric_limits<float>::max());
    EXPECT_TRUE(std::isinf(f[2]));
    // 2^24 + 1 ones: a float accumulator would stop at 2^24.
    std::vector<float> ones((1 << 24) + 1, 1.0f);
    double sum = 0, dot = 0;
    EXPECT_EQ(vectorSum(ones.data(), static_cast<int>(ones.size()), &sum), StsNoErr);
    EXPECT_EQ(sum, 16777217.0);
    EXPECT_EQ(vectorDot(ones.data(), ones.data(), 4, &dot), StsNoErr);
    EXPECT_EQ(dot, 4.0);
}

// The direct double sum serves as the reference: u is the frequency along x and v along y. Each
// zero frequency is scaled by sqrt(1/2), which makes the transform orthonormal.
double naiveDct(const float* f, int u, int v) {
    const double pi = 3.14159265358979323846;
    double sum = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            sum += f[y * 8 + x] * std::cos((2 * x + 1) * u * pi / 16) * std::cos((2 * y + 1) * v * pi / 16);
    const double cu = u == 0 ? std::sqrt(0.5) : 1.0, cv = v == 0 ? std::sqrt(0.5) : 1.0;
    return cu * cv / 4 * sum;
}

TEST(BlockDct, MatchesTheDefinitionAndInvertsIt) {
    float block[64], orig[64];
    // The transform works in place, so the input is kept apart for the reference and for the round
    // trip.
    for (int i = 0; i < 64; ++i) orig[i] = block[i] = static_cast<float>((i * 37) % 23) - 11.0f + 0.25f * (i % 3);
    ASSERT_EQ(dct8x8Fwd(block), StsNoErr);
    // Coefficients are stored with the vertical frequency as the row, so index 1 is the first
    // horizontal frequency.
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) EXPECT_NEAR(block[v * 8 + u], naiveDct(orig, u, v), 2e-5) << u << "," << v;
    ASSERT_EQ(dct8x8Inv(block), StsNoErr);
    for (int i = 0; i < 64; ++i) EXPECT_NEAR(block[i], orig[i], 1e-5);

    float flat[64];
    for (float& f : flat) f = 3.0f;
    dct8x8Fwd(flat);
    // The 64 samples add up to 192, and the two zero-frequency factors with the quarter make 1/8,
    // hence 24. A constant block has no other frequency, so the next coefficient is near zero.
    EXPECT_NEAR(flat[0], 24.0f, 1e-5) << "8 times the constant";
    EXPECT_NEAR(flat[1], 0.0f, 1e-5);
    EXPECT_EQ(dct8x8Fwd(nullptr), StsNullPtrErr);
}

}  // namespace
