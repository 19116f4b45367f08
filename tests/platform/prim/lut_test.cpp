// Palette and piecewise-linear look-ups on regions inside padded buffers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "prim/lut.h"

using namespace prim;

namespace {

// A region of w x h samples inside a buffer two samples wider, filled with
// a sentinel around it.
template <class T>
struct Padded {
    // stride counts samples, while step() gives bytes. It has to stay declared before v, because
    // members are initialized in declaration order and v is sized from it.
    int w, h, stride;
    std::vector<T> v;
    Padded(int w, int h, T fill) : w(w), h(h), stride(w + 2), v(static_cast<std::size_t>(stride) * h, fill) {}
    int step() const { return stride * static_cast<int>(sizeof(T)); }
    T& at(int x, int y) { return v[static_cast<std::size_t>(y) * stride + x]; }
    // The region starts at the buffer's first sample, so the padding lies to the right of each
    // row, at x = w and w + 1.
    T* roi() { return v.data(); }
    Size size() const { return {w, h}; }
};

TEST(LutPalette, MapsEverySampleThroughTheTable) {
    std::vector<u8> table8(256);
    for (int i = 0; i < 256; ++i) table8[static_cast<std::size_t>(i)] = static_cast<u8>(255 - i);
    Padded<u8> src(256, 2, 0), dst(256, 2, 77);
    for (int x = 0; x < 256; ++x) src.at(x, 0) = src.at(x, 1) = static_cast<u8>(x);
    ASSERT_EQ(lutPalette(src.roi(), src.step(), dst.roi(), dst.step(), src.size(), table8.data(), 8), StsNoErr);
    // The second row is the telling one: a routine that ignored the steps and took the rows as
    // packed would be two samples off here.
    for (int x = 0; x < 256; ++x) ASSERT_EQ(dst.at(x, 1), 255 - x);
    EXPECT_EQ(dst.at(257, 1), 77) << "beyond the region";

    std::vector<u16> table16(65536);
    // The inputs 40000 and 65535 need the top bit of the index; 65535 maps to 0xAAAA.
    for (int i = 0; i < 65536; ++i) table16[static_cast<std::size_t>(i)] = static_cast<u16>(i ^ 0x5555);
    Padded<u16> s16(5, 1, 0), d16(5, 1, 9);
    const u16 in[5] = {0, 1, 300, 40000, 65535};
    for (int x = 0; x < 5; ++x) s16.at(x, 0) = in[x];
    ASSERT_EQ(lutPalette(s16.roi(), s16.step(), d16.roi(), d16.step(), s16.size(), table16.data(), 16), StsNoErr);
    for (int x = 0; x < 5; ++x) EXPECT_EQ(d16.at(x, 0), in[x] ^ 0x5555);
}

// 8-bit samples through a palette of four-byte entries, on padded rows.
TEST(LutPalette, EightBitSamplesIntoThirtyTwoBitEntries) {
    std::vector<std::uint32_t> table(256);
    // Entry 1 is 0x010203A0, four different bytes, so a lost or swapped byte shows. The product
    // exceeds 32 bits only at entry 255, where unsigned arithmetic wraps by rule.
    for (int i = 0; i < 256; ++i) table[static_cast<std::size_t>(i)] = 0x01020300u * static_cast<unsigned>(i) + 0xA0u;
    Padded<u8> src(256, 2, 0);
    Padded<std::uint32_t> dst(256, 2, 7);
    for (int x = 0; x < 256; ++x) src.at(x, 0) = src.at(x, 1) = static_cast<u8>(255 - x);
    ASSERT_EQ(lutPalette(src.roi(), src.step(), dst.roi(), dst.step(), src.size(), table.data(), 8), StsNoErr);
    for (int x = 0; x < 256; ++x) ASSERT_EQ(dst.at(x, 1), table[static_cast<std::size_t>(255 - x)]);
    EXPECT_EQ(dst.at(256, 1), 7u) << "beyond the region";
}

TEST(LutPalette, SmallerTablesIndexByTheLowBitsAndBadSizesAreRefused) {
    const u8 table[4] = {10, 20, 30, 40};
    // With a 2-bit table the low two bits select: 5 & 3 = 1 gives 20 and 254 & 3 = 2 gives 30.
    // Unmasked, 254 would read far beyond the four entries.
    u8 src[4] = {0, 5, 254, 3}, dst[4] = {1, 1, 1, 1};
    ASSERT_EQ(lutPalette(src, 4, dst, 4, {4, 1}, table, 2), StsNoErr);
    EXPECT_EQ(dst[0], 10);
    EXPECT_EQ(dst[1], 20);
    EXPECT_EQ(dst[2], 30);
    EXPECT_EQ(dst[3], 40);
    u8 untouched[4] = {1, 1, 1, 1};
    // Zero bits and more bits than the sample has are both refused: 9 for bytes here, 17 for
    // 16-bit samples below.
    EXPECT_EQ(lutPalette(src, 4, untouched, 4, {4, 1}, table, 0), StsBadArg);
    EXPECT_EQ(lutPalette(src, 4, untouched, 4, {4, 1}, table, 9), StsBadArg);
    EXPECT_EQ(lutPalette(src, 4, untouched, 4, {4, 1}, static_cast<const u8*>(nullptr), 8), StsNullPtrErr);
    u16 s16[1] = {0}, d16[1] = {7};
    const u16 t16[2] = {1, 2};
    EXPECT_EQ(lutPalette(s16, 2, d16, 2, {1, 1}, t16, 17), StsBadArg);
    EXPECT_EQ(untouched[0], 1);
    EXPECT_EQ(d16[0], 7);
}

TEST(LutLinear, InterpolatesBetweenNeighbouringLevels) {
    // The last segment falls by 6 over a length of 3, so 2.5 gives 10 - 1.5 * 2 = 7. Inputs below
    // 0 or above 4 come back unchanged.
    const f32 levels[4] = {0.0f, 1.0f, 1.0f, 4.0f}, values[4] = {1.0f, 3.0f, 10.0f, 4.0f};
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    struct Case {
        f32 in, out;
    };
    // Two equal levels make a jump: from 1 on, the later pair holds.
    const Case cases[] = {{0.0f, 1.0f},  {0.25f, 1.5f}, {0.999f, 2.998f}, {1.0f, 10.0f}, {2.5f, 7.0f},
                          {3.999f, 4.002f}, {4.0f, 4.0f}, {7.0f, 7.0f},     {-0.5f, -0.5f}};
    // dst is one sample wider than src, so the two steps differ and column 9 is a sentinel
    // directly after the region.
    Padded<f32> src(9, 1, 0.0f), dst(10, 1, -9.0f);
    for (int x = 0; x < 9; ++x) src.at(x, 0) = cases[x].in;
    ASSERT_EQ(lutLinear(src.roi(), src.step(), dst.roi(), dst.step(), src.size(), levels, values, 4), StsNoErr);
    for (int x = 0; x < 9; ++x) EXPECT_NEAR(dst.at(x, 0), cases[x].out, 1e-5f) << cases[x].in;
    EXPECT_EQ(dst.at(9, 0), -9.0f);

    // The results are exact in binary: 0.5 gives 1 + 0.5 * 2 = 2 and 2 gives 10 - 2 = 8. NaN
    // belongs to no segment and stays NaN.
    f32 inPlace[3] = {0.5f, nan, 2.0f};
    ASSERT_EQ(lutLinearInPlace(inPlace, 12, {3, 1}, levels, values, 4), StsNoErr);
    EXPECT_EQ(inPlace[0], 2.0f);
    EXPECT_TRUE(std::isnan(inPlace[1]));
    EXPECT_EQ(inPlace[2], 8.0f);

    // The single-value form gives the same curve.
    const LinearLut curve(levels, values, 4);
    // A constructor has no return value, so the object reports on its table through status().
    ASSERT_EQ(curve.status(), StsNoErr);
    EXPECT_EQ(curve(2.5f), 7.0f);
    EXPECT_EQ(curve(9.0f), 9.0f);
}

TEST(LutLinear, RefusesTablesItCannotFollow) {
    const f32 values[3] = {1, 2, 3};
    // NaN compares false with everything, so a check for falling neighbours alone would let it
    // through.
    const f32 falling[3] = {0, 2, 1}, nanLevel[3] = {0, std::numeric_limits<f32>::quiet_NaN(), 2};
    const f32 infinite[3] = {0, 1, std::numeric_limits<f32>::infinity()}, rising[3] = {0, 1, 2};
    f32 v[2] = {0.5f, 1.5f};
    EXPECT_EQ(lutLinearInPlace(v, 8, {2, 1}, falling, values, 3), StsBadArg);
    EXPECT_EQ(lutLinearInPlace(v, 8, {2, 1}, nanLevel, values, 3), StsBadArg);
    EXPECT_EQ(lutLinearInPlace(v, 8, {2, 1}, infinite, values, 3), StsBadArg);
    EXPECT_EQ(lutLinearInPlace(v, 8, {2, 1}, rising, values, 1), StsSizeErr);
    EXPECT_EQ(lutLinearInPlace(v, 8, {2, 1}, rising, nullptr, 3), StsNullPtrErr);
    // With the rising levels these samples would become 1.5 and 2.5, so equality shows that no
    // refused call wrote in place.
    EXPECT_EQ(v[0], 0.5f);
    EXPECT_EQ(v[1], 1.5f);
}

// 16-bit samples: outside the levels unchanged, lines rounded halves to
// even, coinciding levels step to the later value, falling ones refused.
TEST(LutLinear, SixteenBitSamplesThroughIntPairs) {
    const s32 levels[5] = {-10, 0, 4, 4, 1000};
    const s32 values[5] = {100, 200, 1, 30000, -32768};
    // Traced: 2 gives 200 - 199 / 2 = 100.5, rounded to 100, and 502 gives 30000 - 62768 / 2 =
    // -1384. The last level, 1000, already counts as outside and keeps its value instead of
    // becoming -32768.
    const s16 in[10] = {-11, -10, -5, 0, 2, 3, 4, 502, 999, 1000};
    const s16 expected[10] = {-11, 100, 150, 200, 100, 51, 30000, -1384, -32705, 1000};
    Padded<s16> src(10, 2, 0), dst(10, 2, 7);
    for (int x = 0; x < 10; ++x) src.at(x, 1) = in[x];
    ASSERT_EQ(lutLinear(src.roi(), src.step(), dst.roi(), dst.step(), src.size(), levels, values, 5), StsNoErr);
    for (int x = 0; x < 10; ++x) EXPECT_EQ(dst.at(x, 1), expected[x]) << in[x];
    EXPECT_EQ(dst.at(11, 1), 7) << "beyond the region";
    // 0.5 between 0 and 1: halves go to even.
    const s32 halfLevels[2] = {0, 2}, halfValues[2] = {0, 1}, evenValues[2] = {1, 2};
    // Both table pairs are needed: 0.5 must go down to 0 and 1.5 up to 2, which neither rounding
    // halves up nor rounding them down would satisfy.
    s16 one[1] = {1}, out[1] = {9};
    lutLinear(one, 2, out, 2, {1, 1}, halfLevels, halfValues, 2);
    EXPECT_EQ(out[0], 0);
    lutLinear(one, 2, out, 2, {1, 1}, halfLevels, evenValues, 2);
    EXPECT_EQ(out[0], 2);
    const s32 falling[3] = {0, 5, 4};
    out[0] = 9;
    EXPECT_EQ(lutLinear(one, 2, out, 2, {1, 1}, falling, values, 3), StsBadArg);
    EXPECT_EQ(out[0], 9);
}

}  // namespace
