// Complex packing and products, byte scaling with a histogram, border
// tapers, the byte look-up table and power-of-two sizes.
#include "zazor/spectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "planes.h"

using namespace zazor;

namespace {

// The scaling runs both out of place (`product`) and in place (`packed`). The real part is read
// back from the first and the imaginary part from the second. At (4, 2) the packed value is (0, 3)
// and the factor 3, so (0, 9) is due.
TEST(ComplexPlanes, PackMultiplyAndTakeApartOnPaddedRows) {
    // 5 x 3 pixels on buffers wider than the region: the steps are honoured.
    ImageBuf<float> real, factor, re, im;
    plane<float>(real, 9, 3, [](int x, int y) { return float(x - 2 * y); });
    plane<float>(factor, 7, 3, [](int x, int y) { return 0.5f * float(x + y); });
    // Both outputs are one column wider than the region. The -1 in column 5 must survive, which
    // shows that writing stops at the width and not at the row's end.
    plane<float>(re, 6, 3, [](int, int) { return -1.0f; });
    plane<float>(im, 6, 3, [](int, int) { return -1.0f; });
    ImageBuf<Complex32f> packed, product;
    packed.alloc(8, 3);
    product.alloc(11, 3);
    const ImageSize size(5, 3);
    realToComplex_32f(real.data, real.step, packed.data, packed.step, size);
    // Make the imaginary parts non-zero, then scale in place and out of place.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) at(packed, x, y).im = float(y + 1);
    // This must come before the in-place call, which overwrites `packed`. In the other order
    // `product` would carry the factor twice.
    mulComplexByReal_32fc(factor.data, factor.step, packed.data, packed.step, product.data, product.step, size);
    mulComplexByReal_32fc_I(factor.data, factor.step, packed.data, packed.step, size);
    complexRealPart_32f(product.data, product.step, re.data, re.step, size);
    complexImagPart_32f(packed.data, packed.step, im.data, im.step, size);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 6; ++x) {
            const float f = 0.5f * float(x + y);
            EXPECT_EQ(at(re, x, y), x < 5 ? float(x - 2 * y) * f : -1.0f) << x << "," << y;
            EXPECT_EQ(at(im, x, y), x < 5 ? float(y + 1) * f : -1.0f) << x << "," << y;
        }
}

TEST(ScaleToByteHistogram, TruncatesSaturatesAndCounts) {
    ImageBuf<float> image;
    // Row-major 3 x 2 samples, each next to a limit once multiplied by 16: just under 256, exactly
    // 256, below zero, just under 1, not a number, and an ordinary fraction.
    const float values[] = {15.99f, 16.0f, -1.0f, 0.06f, std::numeric_limits<float>::quiet_NaN(), 0.2f};
    plane<float>(image, 3, 2, [&](int x, int y) { return values[y * 3 + x]; });
    ImageBuf<unsigned char> bytes;
    bytes.alloc(3, 2);
    std::vector<int> histogram(256, 0);
    histogram[255] = 10;  // not cleared first
    const ImageSize size(3, 2);
    scaleToByteHistogram_32f8u(image.data, image.step, &size, histogram.data(), bytes.data, bytes.step, 16.0f);
    const unsigned char expected[] = {255, 255, 0, 0, 0, 3};  // 255.84 truncated, 256 and -16 saturated, 0.96, NaN, 3.2
    for (int i = 0; i < 6; ++i) EXPECT_EQ(at(bytes, i % 3, i / 3), expected[i]) << i;
    // The float keeps the unsaturated product 256, while the byte made from it stops at 255.
    EXPECT_FLOAT_EQ(at(image, 1, 0), 256.0f) << "the image is scaled in place";
    // The starting 10 plus the two pixels that ended at 255. Counting follows the stored byte, so
    // the saturated 256 lands in the last bin.
    EXPECT_EQ(histogram[255], 12);
    // Bin 0 takes -16, 0.96 and NaN, so a NaN pixel is counted like any other zero byte.
    EXPECT_EQ(histogram[0], 3);
    EXPECT_EQ(histogram[3], 1);
}

TEST(Spectrum, EmptySizesTouchNothing) {
    ImageBuf<float> image;
    plane<float>(image, 4, 4, [](int x, int y) { return float(x + y + 1); });
    ImageBuf<unsigned char> bytes;
    plane<unsigned char>(bytes, 4, 4, [](int, int) { return static_cast<unsigned char>(9); });
    ImageBuf<Complex32f> complex;
    complex.alloc(4, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) at(complex, x, y) = {2.0f, 3.0f};
    std::vector<int> histogram(256, 0);
    // With this table a mapped byte would turn from 9 into 0, so a stray write by the look-up is
    // visible.
    const unsigned char table[256] = {};
    const ImageRect inner(1, 1, 2, 2);
    // Each dimension is zero in turn while the other stays 4, so a check of only one of them would
    // not pass. The rectangle does not fit these sizes: with width 0 the right margin would be 0 -
    // 3 = -3.
    for (const ImageSize size : {ImageSize(0, 4), ImageSize(4, 0)}) {
        realToComplex_32f(image.data, image.step, complex.data, complex.step, size);
        mulComplexByReal_32fc_I(image.data, image.step, complex.data, complex.step, size);
        complexRealPart_32f(complex.data, complex.step, image.data, image.step, size);
        scaleToByteHistogram_32f8u(image.data, image.step, &size, histogram.data(), bytes.data, bytes.step, 100.0f);
        taperLinear_32fc(complex.data, complex.step, &size, &inner, 0.5f);
        taperTable_32f(image.data, image.step, &size, &inner, 16);
        applyLUT_8u_C1(bytes.data, bytes.step, bytes.data, bytes.step, &size, table);
    }
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(at(image, x, y), float(x + y + 1));
            EXPECT_EQ(at(bytes, x, y), 9);
            EXPECT_EQ(at(complex, x, y).re, 2.0f);
            EXPECT_EQ(at(complex, x, y).im, 3.0f);
        }
    EXPECT_EQ(histogram, std::vector<int>(256, 0));
}

TEST(TaperLinear, FadesTheFrameAndLeavesSidesThatTouchTheEdge) {
    // A 12 x 10 image of (2, -4), rectangle (5, 0, 3, 6): no rows above it
    // (it touches the top), four below, five columns left, four right.
    ImageBuf<Complex32f> image;
    image.alloc(12, 10);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x) at(image, x, y) = {2.0f, -4.0f};
    const ImageSize size(12, 10);
    const ImageRect inner(5, 0, 3, 6);
    taperLinear_32fc(image.data, image.step, &size, &inner, 0.25f);
    // The factor is 1 - 0.25 * distance, held at zero: distance 4 gives exactly 0, and distance 5
    // would give -0.25 without the limit.
    const float factor[] = {0.75f, 0.5f, 0.25f, 0.0f, 0.0f};  // distance 1, 2, 3, 4, 5
    auto rowFactor = [&](int y) { return y < 6 ? 1.0f : factor[y - 6]; };
    // Distance 1 is the column next to the rectangle, at index 0: x = 4 on the left and x = 8 on
    // the right. The far left column x = 0 is at distance 5, index 4.
    auto columnFactor = [&](int x) { return x >= 5 && x < 8 ? 1.0f : factor[x < 5 ? 4 - x : x - 8]; };
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x) {
            // Rows and columns multiply where they meet: (4, 6) gets 0.75 * 0.75 = 0.5625, so its
            // real part is 1.125. These values are exact in binary, which allows the exact
            // comparison below.
            const float f = rowFactor(y) * columnFactor(x);
            EXPECT_EQ(at(image, x, y).re, 2.0f * f) << x << "," << y;
            EXPECT_EQ(at(image, x, y).im, -4.0f * f) << x << "," << y;
        }
}

// At distance d the factor is 1 - (d / 16)^2, held in the table at index d - 1. Distance 8 gives 1
// - 0.25 = 0.75, and distance 16, the outermost pixel, gives 0.
TEST(TaperTable, QuadraticFallOffToZeroAtTheTileEdge) {
    // The bank's tile: 128 x 128 of ones, rectangle (16, 16, 96, 96), depth 16.
    ImageBuf<float> tile;
    plane<float>(tile, 128, 128, [](int, int) { return 1.0f; });
    const ImageSize size(128, 128);
    const ImageRect inner(16, 16, 96, 96);
    taperTable_32f(tile.data, tile.step, &size, &inner, 16);
    EXPECT_FLOAT_EQ(at(tile, 64, 15), 0.9961f);
    EXPECT_FLOAT_EQ(at(tile, 64, 112), 0.9961f);
    EXPECT_FLOAT_EQ(at(tile, 8, 64), 0.75f);  // distance 8
    EXPECT_EQ(at(tile, 64, 0), 0.0f);
    EXPECT_EQ(at(tile, 127, 64), 0.0f);
    EXPECT_FLOAT_EQ(at(tile, 15, 15), 0.9961f * 0.9961f) << "corners take both factors";
    EXPECT_EQ(at(tile, 16, 16), 1.0f);
    // The last pixel of the rectangle, 16 + 96 - 1 = 111, is still untouched; 112 is already at
    // distance 1.
    EXPECT_EQ(at(tile, 111, 111), 1.0f);
    for (int d = 0; d < 16; ++d) {
        const double r = (d + 1) / 16.0;
        // The tolerance is half a unit of the fourth decimal, enough for entries rounded to four
        // places: 1 - 1/256 = 0.99609375 against 0.9961.
        EXPECT_NEAR(taperTable[d], 1.0 - r * r, 5e-5) << d;
    }
    // A shallower depth zeroes from there on; a deeper one than the table
    // counts as the table.
    ImageBuf<float> row;
    const ImageSize wide(40, 1);
    // Twenty columns lie to the left, more than the table's 16 entries, and the single row leaves
    // nothing to fade above or below.
    const ImageRect middle(20, 0, 1, 1);
    for (int depth : {3, 40}) {
        // The taper works in place, so the row is refilled for each depth; otherwise the second
        // pass would multiply the first one's result.
        plane<float>(row, 40, 1, [](int, int) { return 2.0f; });
        taperTable_32f(row.data, row.step, &wide, &middle, depth);
        EXPECT_FLOAT_EQ(at(row, 19, 0), 2 * 0.9961f);
        EXPECT_FLOAT_EQ(at(row, 17, 0), 2 * 0.9648f);
        // x = 16 is at distance 4: past a depth of 3 it is zero, while a depth of 40 still reads
        // the table, 1 - 16/256 = 0.9375. Column 0, at distance 20, is beyond the table and zero
        // for both.
        EXPECT_EQ(at(row, 16, 0), depth == 3 ? 0.0f : 2 * 0.9375f);
        EXPECT_EQ(at(row, 0, 0), 0.0f);
    }
}

TEST(ApplyLut, MapsEveryByte) {
    unsigned char table[256];
    for (int i = 0; i < 256; ++i) table[i] = static_cast<unsigned char>(255 - i / 2);
    ImageBuf<unsigned char> src, dst;
    // Columns 0 to 15 produce each byte value once; column 16 wraps round to 0 to 15 and makes the
    // width odd.
    plane<unsigned char>(src, 17, 16, [](int x, int y) { return static_cast<unsigned char>(x * 16 + y); });
    // Table entries run from 255 down to 128, so a 1 in columns 17 to 19 can only be the original
    // filling.
    plane<unsigned char>(dst, 20, 16, [](int, int) { return static_cast<unsigned char>(1); });
    const ImageSize size(17, 16);
    applyLUT_8u_C1(src.data, src.step, dst.data, dst.step, &size, table);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 20; ++x) EXPECT_EQ(at(dst, x, y), x < 17 ? table[at(src, x, y)] : 1);
}

TEST(PowersOfTwo, SmallestPowerAtLeastTheValue) {
    struct Case {
        int a, log2, power;
    };
    // Values of 1 or less give exponent 0 and power 1. Above 2^30 the exponent is still 31, but
    // 2^31 does not fit a signed int, and the expected power is 0.
    const Case cases[] = {{-5, 0, 1},
                          {0, 0, 1},
                          {1, 0, 1},
                          {2, 1, 2},
                          {3, 2, 4},
                          {100, 7, 128},
                          {128, 7, 128},
                          {129, 8, 256},
                          {1 << 30, 30, 1 << 30},
                          {(1 << 30) + 1, 31, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(log2Ceil(c.a), c.log2) << c.a;
        EXPECT_EQ(nextPow2(c.a), c.power) << c.a;
    }
}

}  // namespace
