// The rounding, saturation, scale-factor and border conventions that every
// primitive family shares.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "prim/prim.h"

using namespace prim;

namespace {

// Converts a single value as a 1 x 1 image with the default rounding. It also serves as the
// reference for the row conversions below. Steps are in bytes, hence 4 for the float source.
template <class D>
D convertOne(float v) {
    D out{};
    EXPECT_EQ(convert(&v, 4, &out, sizeof(D), {1, 1}), StsNoErr);
    return out;
}

TEST(Conventions, FloatToIntegerRoundsHalvesToEvenAndSaturates) {
    // One input with the result expected in each destination type, held as int so that every
    // type's range fits.
    struct Case { float in; int u8; int s16; int u16; };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Halves go to the even neighbour, so 1.5 and 2.5 both give 2. Rounding comes before the range
    // limit: 32767.5 becomes 32768 in u16 but saturates to 32767 in s16. NaN gives the lowest
    // value of the type.
    const Case cases[] = {
        {0.5f, 0, 0, 0},         {1.5f, 2, 2, 2},          {2.5f, 2, 2, 2},
        {-0.5f, 0, 0, 0},        {-1.5f, 0, -2, 0},        {-2.5f, 0, -2, 0},
        {254.5f, 254, 254, 254}, {255.5f, 255, 256, 256},  {1e9f, 255, 32767, 65535},
        {-1e9f, 0, -32768, 0},   {32767.5f, 255, 32767, 32768}, {65535.5f, 255, 32767, 65535},
        {nan, 0, -32768, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(convertOne<u8>(c.in), c.u8);
        EXPECT_EQ(convertOne<s16>(c.in), c.s16);
        EXPECT_EQ(convertOne<u16>(c.in), c.u16);
    }
    // The same values in a row wide enough for 8-bit conversion's wide path,
    // each in every lane position; scaled too.
    const int n = 45, count = static_cast<int>(std::size(cases));
    std::vector<float> row(n);
    for (int i = 0; i < n; ++i) row[i] = cases[i % count].in;
    std::vector<u8> bytes(n);
    ASSERT_EQ(convert(row.data(), n * 4, bytes.data(), n, {n, 1}), StsNoErr);
    for (int i = 0; i < n; ++i) EXPECT_EQ(bytes[i], cases[i % count].u8) << i;
    // The factor applies before rounding: 1.5 * 0.75 = 1.125 gives 1, whereas rounding first would
    // give 2, then 1.5, then 2 again.
    convertScaledRow(row.data(), 0.75f, bytes.data(), n);
    for (int i = 0; i < n; ++i) EXPECT_EQ(bytes[i], convertOne<u8>(row[i] * 0.75f)) << i;
    // Rows rounded and then limited (the host samples' writers), at the
    // type's top and below it.
    const auto limitedRow = [&](auto limit) {
        using D = decltype(limit);
        std::vector<D> out(n);
        roundSaturateRow(row.data(), out.data(), n, limit);
        // The unary plus promotes a u8 limit to int, so that it prints as a number and not as a
        // character.
        for (int i = 0; i < n; ++i) EXPECT_EQ(out[i], std::min(convertOne<D>(row[i]), limit)) << i << " " << +limit;
    };
    for (u8 limit : {u8{255}, u8{100}}) limitedRow(limit);
    // A limit of -3 lies below zero, so even inputs that round to 0 must come out as -3.
    for (s16 limit : {s16{32767}, s16{1000}, s16{-3}}) limitedRow(limit);
    for (u16 limit : {u16{65535}, u16{32768}}) limitedRow(limit);
    float v = 2.7f;
    u8 out = 0;
    // Round::Zero drops the fraction, so 2.7 becomes 2 where the default would give 3.
    convert(&v, 4, &out, 1, {1, 1}, 1, Round::Zero);
    EXPECT_EQ(out, 2);
}

TEST(Conventions, IntegerArithmeticSaturatesAtBothEnds) {
    u8 a8 = 200, b8 = 100, d8 = 0;
    add(&a8, 1, &b8, 1, &d8, 1, {1, 1});
    EXPECT_EQ(d8, 255);
    sub(&b8, 1, &a8, 1, &d8, 1, {1, 1});  // 100 - 200
    EXPECT_EQ(d8, 0);
    s16 a = 30000, b = 10000, d = 0;
    // The exact sum is 40000, above the s16 maximum. The subtraction after it reaches -40000 and
    // stops at the other end.
    add(&a, 2, &b, 2, &d, 2, {1, 1});
    EXPECT_EQ(d, 32767);
    s16 na = -30000;
    sub(&na, 2, &b, 2, &d, 2, {1, 1});
    EXPECT_EQ(d, -32768);
    u16 ua = 60000, ub = 10000, ud = 0;
    add(&ua, 2, &ub, 2, &ud, 2, {1, 1});
    EXPECT_EQ(ud, 65535);
    sub(&ub, 2, &ua, 2, &ud, 2, {1, 1});
    EXPECT_EQ(ud, 0);
    // The magnitude 32768 does not fit in s16, so the result is capped at 32767 instead of
    // wrapping back to -32768.
    s16 m = -32768;
    absInPlace(&m, 2, {1, 1});
    EXPECT_EQ(m, 32767);
}

TEST(Conventions, ScaleFactorScalesRoundsHalvesToEvenAndSaturates) {
    // The sum a + b is divided by 2 to the power sf, and a negative sf multiplies: 100 with sf -2
    // becomes 400, which saturates in u8 but fits in s16. Operands must lie in 0..255 because both
    // types receive them.
    struct Case { int a; int b; int sf; int u8; int s16; };
    const Case cases[] = {
        {3, 2, 1, 2, 2},        // 2.5 -> 2
        {3, 4, 1, 4, 4},        // 3.5 -> 4
        {200, 40, 4, 15, 15},   // 15
        {200, 56, 4, 16, 16},   // 16
        {255, 1, 8, 1, 1},      // 256 / 256
        {127, 1, 8, 0, 0},      // 0.5 -> 0
        {128, 255, 8, 1, 1},    // 1.49..
        {64, 0, 7, 0, 0},       // 0.5 -> 0
        {192, 0, 7, 2, 2},      // 1.5 -> 2
        {3, 0, -2, 12, 12},     // multiplies
        {100, 0, -2, 255, 400}, // saturates
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << "+" << c.b << " sf " << c.sf);
        u8 a = static_cast<u8>(c.a), b = static_cast<u8>(c.b), d = 0;
        add(&a, 1, &b, 1, &d, 1, {1, 1}, c.sf);
        EXPECT_EQ(d, c.u8);
        s16 sa = static_cast<s16>(c.a), sb = static_cast<s16>(c.b), sd = 0;
        add(&sa, 2, &sb, 2, &sd, 2, {1, 1}, c.sf);
        EXPECT_EQ(sd, c.s16);
    }
    // Negative exact results round halves to even too.
    const int negatives[][3] = {{-3, 1, -2}, {-5, 1, -2}, {-7, 1, -4}, {-6, 2, -2}};
    for (const auto& n : negatives) {
        s16 a = static_cast<s16>(n[0]), z = 0, d = 0;
        add(&a, 2, &z, 2, &d, 2, {1, 1}, n[1]);
        EXPECT_EQ(d, n[2]) << n[0] << " sf " << n[1];
    }
    u8 v = 100;
    // The product 300 has to be held wider than a byte until it is halved. Saturating it first
    // would give 255 / 2, rounded to 128.
    mulC<u8>(3, &v, 1, {1, 1}, 1);  // 300 / 2
    EXPECT_EQ(v, 150);
}

TEST(Conventions, OperandOrderFollowsTheMeaning) {
    float a = 10, b = 4, d = 0;
    sub(&a, 4, &b, 4, &d, 4, {1, 1});
    EXPECT_EQ(d, 6);
    float srcDst = 10;
    // The in-place forms take the right-hand operand first: srcDst becomes srcDst - b, and
    // likewise srcDst / b for the division.
    subInPlace(&b, 4, &srcDst, 4, {1, 1});
    EXPECT_EQ(srcDst, 6);
    div(&a, 4, &b, 4, &d, 4, {1, 1});
    EXPECT_EQ(d, 2.5f);
    srcDst = 10;
    divInPlace(&b, 4, &srcDst, 4, {1, 1});
    EXPECT_EQ(srcDst, 2.5f);
    subC(&a, 4, 3.0f, &d, 4, {1, 1});
    EXPECT_EQ(d, 7);
    float zero = 0;
    // Division by zero is reported through the status, yet the result is still written: 2.5 / 0
    // becomes infinity.
    EXPECT_EQ(divInPlace(&zero, 4, &srcDst, 4, {1, 1}), StsDivByZero);
    EXPECT_TRUE(std::isinf(srcDst));
}

TEST(Conventions, CompareWrites255WhereTheRelationHolds) {
    const float a[4] = {1, 2, 3, 4};
    const float b[4] = {2, 2, 2, 2};
    struct Case { Cmp op; u8 expected[4]; };
    const Case cases[] = {
        {Cmp::Less, {255, 0, 0, 0}},     {Cmp::LessEq, {255, 255, 0, 0}}, {Cmp::Eq, {0, 255, 0, 0}},
        {Cmp::GreaterEq, {0, 255, 255, 255}}, {Cmp::Greater, {0, 0, 255, 255}},
    };
    for (const Case& c : cases) {
        // The outputs start as 7, which is neither 0 nor 255, so an element that was never written
        // is noticed.
        u8 d[4] = {7, 7, 7, 7}, dc[4] = {7, 7, 7, 7};
        compare(a, 8, b, 8, d, 2, {2, 2}, c.op);
        // The constant equals every element of b, so both forms share one expected result. The
        // left operand is a in each, so Less means a < 2.
        compareC(a, 8, 2.0f, dc, 2, {2, 2}, c.op);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(d[i], c.expected[i]);
            EXPECT_EQ(dc[i], c.expected[i]);
        }
    }
}

TEST(Conventions, MaskedCopyCopiesWhereTheMaskIsNonZero) {
    const u16 src[3] = {1, 2, 3};
    u16 dst[3] = {9, 9, 9};
    // The 1 and the 200 show that any non-zero mask byte selects its element, not just 255.
    const u8 mask[3] = {0, 1, 200};
    copyMasked(src, 6, dst, 6, {3, 1}, mask, 3);
    EXPECT_EQ(dst[0], 9);
    EXPECT_EQ(dst[1], 2);
    EXPECT_EQ(dst[2], 3);
}

// A 3 x 2 image framed by two pixels on every side by each border kind.
TEST(Conventions, BorderKindsOnAnAsymmetricImage) {
    const u8 src[2][3] = {{1, 2, 3}, {4, 5, 6}};
    // Each string is one output row, with a digit per pixel.
    struct Case { Border kind; const char* row0; const char* row2; };
    // row 0 is two above the image, row 2 the image's first row.
    const Case cases[] = {
        {Border::Const, "0000000", "0012300"},
        {Border::Repl, "1112333", "1112333"},
        {Border::MirrorR, "5445665", "2112332"},
        {Border::Wrap, "2312312", "2312312"},
    };
    for (const Case& c : cases) {
        u8 dst[6][7];
        // The destination is the 3 x 2 image plus two pixels on each side, 7 x 6, and the image
        // itself starts at row 2, column 2.
        ASSERT_EQ(copyWithBorder(&src[0][0], 3, {3, 2}, &dst[0][0], 7, {7, 6}, 2, 2, c.kind, u8{0}), StsNoErr);
        std::string r0, r2;
        // Adding '0' gives a readable digit only for values up to 9, which the image keeps to.
        for (int x = 0; x < 7; ++x) {
            r0 += static_cast<char>('0' + dst[0][x]);
            r2 += static_cast<char>('0' + dst[2][x]);
        }
        EXPECT_EQ(r0, c.row0) << static_cast<int>(c.kind);
        EXPECT_EQ(r2, c.row2) << static_cast<int>(c.kind);
    }
}

TEST(Conventions, ImageAllocatorPadsAlignsAndRefusesNonPositiveSizes) {
    int step = -1;
    float* p = imageAlloc<float>(100, 50, &step);
    ASSERT_NE(p, nullptr);
    // 100 floats take 400 bytes, padded up to the next multiple of 32. The 300 floats further down
    // take 1200 and become 1216.
    EXPECT_EQ(step, 416);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 32, 0u);
    imageFree(p);
    EXPECT_EQ(imageAlloc<u8>(0, 5, &step), nullptr);
    // A refused size still writes the step, replacing the 416 left by the earlier call.
    EXPECT_EQ(step, 0);
    EXPECT_EQ(imageAlloc<u8>(5, -1, &step), nullptr);
    EXPECT_EQ(step, 0);
    EXPECT_EQ(vectorAlloc<float>(0), nullptr);

    test_hooks::failImageAllocations(1);
    EXPECT_EQ(imageAlloc<float>(300, 50, &step), nullptr);
    EXPECT_EQ(step, 1216) << "a failed allocation still reports the padded step";
    p = imageAlloc<float>(300, 50, &step);
    EXPECT_NE(p, nullptr) << "only one failure was asked for";
    imageFree(p);

    // The second argument is the number of allocations that succeed before the failure.
    test_hooks::failImageAllocations(1, 2);
    void* first = imageAlloc<u8>(8, 8, &step);
    void* second = imageAlloc<u8>(8, 8, &step);
    EXPECT_NE(first, nullptr);
    EXPECT_NE(second, nullptr);
    EXPECT_EQ(imageAlloc<u8>(8, 8, &step), nullptr) << "the third allocation fails";
    void* fourth = imageAlloc<u8>(8, 8, &step);
    EXPECT_NE(fourth, nullptr) << "and only that one";
    for (void* block : {first, second, fourth}) imageFree(block);
}

TEST(Conventions, FillHookFillsEveryNewImageBlockUntilEnded) {
    int step = 0;
    // The last value does not fit in a byte and shows that only its low eight bits, 0x5A, are
    // used.
    for (const int byte : {0x00, 0xFF, 0x15A}) {
        test_hooks::fillNewImageBlocks(byte);
        u8* p = imageAlloc<u8>(7, 3, &step);
        ASSERT_NE(p, nullptr);
        // The loop runs over the full step of all three rows, so the padding must be filled too.
        for (int i = 0; i < step * 3; ++i) ASSERT_EQ(p[i], byte & 0xFF);
        imageFree(p);
    }
    auto* fallback = static_cast<u8*>(fallbackAllocBytes(5));
    ASSERT_NE(fallback, nullptr);
    // The fallback allocator follows the same hook, and the byte still set is the 0x5A from the
    // last pass of the loop.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(fallback[i], 0x5A);
    delete[] fallback;
    // A negative value ends the filling, which would otherwise carry on into tests that run later
    // in the same process.
    test_hooks::fillNewImageBlocks(-1);
}

TEST(Conventions, BadOperandsAreRefusedBeforeAnyWrite) {
    u8 buf[4] = {1, 2, 3, 4};
    EXPECT_EQ(set<u8>(9, buf, 2, {0, 2}), StsSizeErr);
    EXPECT_EQ(set<u8>(9, buf, 2, {2, -1}), StsSizeErr);
    EXPECT_EQ(set<u8>(9, nullptr, 2, {2, 2}), StsNullPtrErr);
    // A step of one byte is shorter than the two-byte row, so the rows would overlap.
    EXPECT_EQ(set<u8>(9, buf, 1, {2, 2}), StsStepErr);
    EXPECT_EQ(copy<u8>(buf, 2, nullptr, 2, {2, 2}), StsNullPtrErr);
    // The first and last bytes still hold their initial values after all the refused calls.
    EXPECT_EQ(buf[0], 1);
    EXPECT_EQ(buf[3], 4);
}

}  // namespace
