// Wavelet band images: the periodic fill around a loaded plane, refusals,
// construction sizes, transposes and sums of whole bordered images.
#include <gtest/gtest.h>

#include <vector>

#include "qvenhlib/denoise/dtdwt2d_band.h"

using qv::CDTDWT2dBand;

namespace {

// A plane whose sample (x, y) is 1000 y + x, in rows padded past the width.
struct CodedPlane {
    int width, height, stride;
    std::vector<float> samples;
    // The three padding cells of each row hold -7, which no sample can have, so code that ignores
    // the row step reads a wrong value. Sample values are distinct as long as the width stays at
    // or below 1000.
    CodedPlane(int w, int h) : width(w), height(h), stride(w + 3), samples(static_cast<std::size_t>(stride) * h, -7) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) samples[static_cast<std::size_t>(y) * stride + x] = 1000.0f * y + x;
    }
    // The step is in bytes, at four to a float.
    int step() const { return stride * 4; }
};

// The remainder of a negative number is negative or zero in C++, hence the added period: for -1
// and 60 it goes -1, 59, 59.
int wrap(int v, int period) { return ((v % period) + period) % period; }

// Every cell of the band, border included, against the periodic
// continuation of a coded plane of period pw x ph.
void expectPeriodic(const CDTDWT2dBand& band, int pw, int ph) {
    const int b = band.border;
    for (int y = -b; y < band.bandHeight() + b; ++y)
        for (int x = -b; x < band.bandWidth() + b; ++x)
            ASSERT_EQ(band.row(y)[x], 1000.0f * wrap(y, ph) + wrap(x, pw)) << "at column " << x << " row " << y;
}

TEST(WaveletBand, LoadRepeatsASmallerPlaneFromItsFirstColumnAndRow) {
    // 100 x 60 into 128 x 64: columns 100..132 repeat 0..32, -5..-1 are
    // 95..99; rows 60..68 repeat 0..8, -5..-1 are 55..59.
    CDTDWT2dBand band(128, 64, 0, 5);
    CodedPlane plane(100, 60);
    ASSERT_EQ(band.load(plane.samples.data(), plane.step(), 100, 60), 0);
    expectPeriodic(band, 100, 60);
    // Column 128 is 28 past the first repeat at column 100.
    EXPECT_EQ(band.row(0)[128], 28.0f);
    // Row 68 repeats row 8 and column -5 repeats column 95, hence 8 * 1000 + 95.
    EXPECT_EQ(band.row(68)[-5], 8095.0f);
}

TEST(WaveletBand, LoadCutsALargerPlaneAndFillsTheBorderFromTheBand) {
    CDTDWT2dBand band(16, 8, 0, 5);
    CodedPlane plane(40, 30);
    ASSERT_EQ(band.load(plane.samples.data(), plane.step(), 40, 30), 0);
    // The period is the band's 16 x 8 and not the plane's 40 x 30: column 16 must hold column 0
    // again, although the plane has a column 16 of its own.
    expectPeriodic(band, 16, 8);
}

TEST(WaveletBand, BordersOfTinyInteriorsStayPeriodic) {
    // Interiors narrower than the border: x[-1] = x[1], x[-2] = x[0], ...
    for (int size : {2, 4}) {
        CDTDWT2dBand band(size, size, 0, 5);
        CodedPlane plane(size, size);
        ASSERT_EQ(band.loadImage(qv::GIMG<float>(size, size, plane.samples.data(), plane.step())), 0);
        expectPeriodic(band, size, size);
        // wrapBorder refreshes from the interior alone.
        band.row(0)[-1] = band.row(-3)[2] = 99;
        // Both damaged cells lie in the border, one left of the interior and one above it, so
        // refreshing from the interior has to restore them.
        band.wrapBorder();
        expectPeriodic(band, size, size);
    }
}

TEST(WaveletBand, LoadRefusesAPlaneBelowHalfTheBand) {
    CDTDWT2dBand band(128, 64, 0, 5);
    CodedPlane half(64, 32);
    ASSERT_EQ(band.load(half.samples.data(), half.step(), 64, 32), 0) << "exactly half is accepted";
    CodedPlane narrow(50, 64);
    // One side below half is enough to refuse: 50 columns are fewer than 64 although the rows
    // suffice, and below, 31 rows are fewer than 32.
    EXPECT_EQ(band.load(narrow.samples.data(), narrow.step(), 50, 64), 2);
    CodedPlane low(128, 31);
    EXPECT_EQ(band.load(low.samples.data(), low.step(), 128, 31), 2);
    expectPeriodic(band, 64, 32);  // as the accepted load left it
}

TEST(WaveletBand, ConstructionSizes) {
    EXPECT_THROW(CDTDWT2dBand(101, 64, 0, 5), int);
    try {
        CDTDWT2dBand(128, 63, 1, 5);
        // Reached only when the constructor did not throw.
        FAIL();
    } catch (int code) {
        EXPECT_EQ(code, 2);
    }
    // With a third argument of 3 both sides are halved, while 0 further down keeps the full size.
    CDTDWT2dBand half(128, 64, 3, 5);
    EXPECT_EQ(half.bandWidth(), 64);
    EXPECT_EQ(half.bandHeight(), 32);
    // 64 columns, two borders of 5 and one extra column make 75; the height follows in the same
    // way, 32 + 10 + 1 = 43.
    EXPECT_EQ(half.image->width, 75);
    EXPECT_EQ(half.image->height, 43);
    EXPECT_EQ(half.image->roiWidth, 64);
    EXPECT_EQ(half.image->roiHeight, 32);
    // The step is in bytes, so dividing it by 4 counts floats: the interior starts five rows down
    // and five columns in.
    EXPECT_EQ(half.image->data, half.image->base + 5 * half.image->step / 4 + 5) << "interior origin";
    CDTDWT2dBand full(128, 64, 0, 5);
    EXPECT_EQ(full.bandWidth(), 128);
    EXPECT_EQ(full.image->width, 139);
}

TEST(WaveletBand, StoreCopiesTheCommonPart) {
    CDTDWT2dBand band(16, 8, 0, 5);
    CodedPlane plane(16, 8);
    ASSERT_EQ(band.load(plane.samples.data(), plane.step(), 16, 8), 0);
    CodedPlane out(20, 10);
    // No sample of the band is negative, so -1 marks the cells that store must leave alone beyond
    // the common 16 x 8 part.
    std::fill(out.samples.begin(), out.samples.end(), -1.0f);
    ASSERT_EQ(band.store(out.samples.data(), out.step(), 20, 10), 0);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x)
            ASSERT_EQ(out.samples[static_cast<std::size_t>(y) * out.stride + x], x < 16 && y < 8 ? 1000.0f * y + x : -1)
                << x << "," << y;
}

TEST(WaveletBand, TransposeMovesTheWholeBorderedImage) {
    CDTDWT2dBand wide(64, 32, 0, 5), tall(32, 64, 0, 5), same(64, 32, 0, 5);
    CodedPlane plane(64, 32);
    ASSERT_EQ(wide.load(plane.samples.data(), plane.step(), 64, 32), 0);
    ASSERT_TRUE(wide.transposeTo(tall));
    // The loops run five cells past the interior on each side, so the borders and corners must be
    // transposed too.
    for (int y = -5; y < 37; ++y)
        for (int x = -5; x < 69; ++x) ASSERT_EQ(tall.row(x)[y], wide.row(y)[x]) << x << "," << y;
    EXPECT_EQ(tall.image->roiWidth, 32) << "interior region restored";
    EXPECT_EQ(wide.image->roiWidth, 64);
    // The target needs the sides swapped, so a band of the same 64 x 32 shape is refused, and so
    // is one with the right interior but another border width.
    EXPECT_FALSE(wide.transposeTo(same));
    CDTDWT2dBand otherBorder(32, 64, 0, 4);
    EXPECT_FALSE(wide.transposeTo(otherBorder));
    CDTDWT2dBand square(32, 32, 0, 5);
    EXPECT_FALSE(square.transposeTo(square)) << "a band cannot be transposed onto itself";
}

TEST(WaveletBand, AddSumsWholeImagesOfTheSameSize) {
    // The second band is made for 16 x 8 but halved by its third argument, so its interior is 8 x
    // 4 like that of the first.
    CDTDWT2dBand a(8, 4, 0, 5), b(16, 8, 1, 5), other(8, 6, 0, 5);
    EXPECT_TRUE(a.sameSize(b)) << "the interiors count, not the type";
    CodedPlane plane(8, 4);
    a.load(plane.samples.data(), plane.step(), 8, 4);
    b.load(plane.samples.data(), plane.step(), 8, 4);
    ASSERT_TRUE(a.add(b));
    // Both bands were loaded from the same plane, so each sum is twice the untouched operand,
    // border included.
    for (int y = -5; y < 9; ++y)
        for (int x = -5; x < 13; ++x) ASSERT_EQ(a.row(y)[x], 2 * b.row(y)[x]) << x << "," << y;
    EXPECT_FALSE(a.add(other));
    EXPECT_EQ(a.image->roiHeight, 4);
}

}  // namespace
