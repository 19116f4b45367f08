// Border replication, band copies, padding and the 8-bit rasterisers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prim/copy.h"
#include "qvutils/borders.h"

using namespace qv;

namespace {

// An image whose pixel (x, y) holds 10 * y + x, with a padded step.
template <class T>
void fillIndex(IMG<T, 1>& img) {
    // The decimal digits of a value name its pixel: 23 is column 3 of row 2. This stays unique
    // while the width is at most 10.
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) prim::rowAt(img.base, img.step, y)[x] = static_cast<T>(10 * y + x);
}

// Coordinates count from base, like those of fillIndex, so an expectation names a whole-image
// position and not one relative to a region.
template <class T>
T at(const IMG<T, 1>& img, int x, int y) { return prim::rowAt(img.base, img.step, y)[x]; }

TEST(Borders, ReplicationCopiesTheInnerPixelsOutward) {
    GIMG<float> g(4, 4);
    fillIndex(g);
    replicateBorder(&g, 1, 1, 1, 1);
    // A width of 1 on each side leaves 11, 12, 21 and 22 as the source. A corner takes the nearest
    // of them: (0, 0) becomes 11 and (3, 3) becomes 22.
    const float expected[4][4] = {{11, 11, 12, 12}, {11, 11, 12, 12}, {21, 21, 22, 22}, {21, 21, 22, 22}};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(at(g, x, y), expected[y][x]) << x << "," << y;
    g.release();
}

// The image overload starts with the left width, the raw one with the top width. So column 0 of
// img takes column 2, giving 32 at (0, 3), while row 0 of raw takes row 2, giving 23 at (3, 0).
TEST(Borders, RawAndImageOverloadsOrderTheirWidthsDifferently) {
    GIMG<float> img(6, 6), raw(6, 6);
    fillIndex(img);
    fillIndex(raw);
    replicateBorder(&img, 2, 0, 0, 0);                                   // left 2
    replicateBorder(raw.data, raw.step, raw.size(), 2, 0, 0, 0);         // top 2
    EXPECT_EQ(at(img, 0, 3), 32);
    EXPECT_EQ(at(img, 0, 0), 2);
    EXPECT_EQ(at(raw, 3, 0), 23);
    EXPECT_EQ(at(raw, 0, 0), 20);
    img.release();
    raw.release();
}

TEST(Borders, ImageOverloadsWorkOnTheRegion) {
    GIMG<unsigned char> g(5, 5);
    fillIndex(g);
    g.setRoi(1, 1);
    // Left 1 and top 1 count from the region's origin, so (1, 1) takes the pixel at (2, 2), and
    // (3, 1) takes the one below it, 23.
    replicateBorder(&g, 1, 1, 0, 0);
    g.resetRoi();
    EXPECT_EQ(at(g, 0, 0), 0) << "outside the region untouched";
    EXPECT_EQ(at(g, 1, 1), 22);
    EXPECT_EQ(at(g, 3, 1), 23);
    g.release();
}

TEST(Borders, ThreeChannelReplicationMovesWholePixels) {
    IMG3<float> c(3, 2);
    for (int y = 0; y < 2; ++y)
        for (int i = 0; i < 9; ++i) c.row(y)[i] = static_cast<float>(100 * y + i);
    // Only the right width is 1: the floats at index 6 to 8 take those at 3 to 5, which are 103 to
    // 105 in row 1.
    replicateBorder(&c, 0, 0, 1, 0);
    EXPECT_EQ(c.row(1)[6], 103);
    EXPECT_EQ(c.row(1)[8], 105);
    c.release();
}

TEST(Borders, CopyBorderBands) {
    GIMG<float> src(5, 4), dst(5, 4);
    fillIndex(src);
    prim::set(-1.0f, dst.data, dst.step, dst.size());
    // Widths run top, bottom, left, right here, another order than in replicateBorder. Right 2
    // covers columns 3 and 4, so column 2 keeps its -1 below the top row.
    copyBorder(&src, &dst, 1, 0, 0, 2);  // top 1, right 2
    EXPECT_EQ(at(dst, 2, 0), 2);
    EXPECT_EQ(at(dst, 4, 3), 34);
    EXPECT_EQ(at(dst, 0, 3), -1) << "the bottom band of width 0 is skipped";
    EXPECT_EQ(at(dst, 2, 2), -1);

    // Float bands follow the source's region: here the 3 x 2 region at
    // (1, 1) into a 3 x 2 destination, whose guard row stays intact.
    GIMG<float> region(3, 2);
    prim::set(-1.0f, region.data, region.step, region.size());
    src.setRoi(1, 1);
    src.roiWidth = 3;
    src.roiHeight = 2;
    // Bottom 1 and right 1: region pixel (0, 1) is source pixel (1, 2), hence 21, and (2, 0) is
    // source pixel (3, 1), hence 13.
    copyBorder(&src, &region, 0, 1, 0, 1);
    EXPECT_EQ(at(region, 0, 1), 21);
    EXPECT_EQ(at(region, 2, 0), 13);
    EXPECT_EQ(at(region, 0, 0), -1);
    EXPECT_NO_THROW(region.release());
    src.resetRoi();

    GIMG<unsigned short> s16(5, 4), d16(5, 4);
    fillIndex(s16);
    prim::set<unsigned short>(999, d16.data, d16.step, d16.size());
    copyBorder(&s16, &d16, 0, 1);  // side 0: only top and bottom
    EXPECT_EQ(at(d16, 3, 0), 3);
    EXPECT_EQ(at(d16, 3, 3), 33);
    EXPECT_EQ(at(d16, 0, 1), 999);
    for (auto* i : {&src, &dst}) i->release();
    s16.release();
    d16.release();
}

TEST(Borders, PadReplicateExtendsTheLastRowAndColumn) {
    GIMG<float> src(3, 2), dst(5, 4);
    fillIndex(src);
    EXPECT_EQ(padReplicate_32f(&src, &dst), 1);
    const float expected[4][5] = {{0, 1, 2, 2, 2}, {10, 11, 12, 12, 12}, {10, 11, 12, 12, 12}, {10, 11, 12, 12, 12}};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(at(dst, x, y), expected[y][x]);
    GIMG<float> small(2, 1);
    // The destination is smaller than the source in both directions, so nothing is extended and
    // the top-left pixels are copied.
    padReplicate_32f(&src, &small);
    EXPECT_EQ(at(small, 1, 0), 1);
    src.release();
    dst.release();
    small.release();
}

// Draws into a zeroed buffer whose step equals its width and shows nonzero bytes as '#'. The plain
// function pointer accepts only lambdas without captures.
std::vector<std::string> raster(int w, int h, void (*draw)(unsigned char*, int)) {
    std::vector<unsigned char> buf(static_cast<std::size_t>(w) * h, 0);
    draw(buf.data(), w);
    std::vector<std::string> rows;
    for (int y = 0; y < h; ++y) {
        std::string r;
        for (int x = 0; x < w; ++x) r += buf[y * w + x] ? '#' : '.';
        rows.push_back(r);
    }
    return rows;
}

TEST(Borders, Rasterisers) {
    EXPECT_EQ(raster(5, 5, [](unsigned char* b, int s) { fillDisc_8u(b, s, 5, 5, 2, 2, 1, 1); }),
              (std::vector<std::string>{".....", "..#..", ".###.", "..#..", "....."}));
    // One row from the centre the half width is sqrt(4 - 1) = 1.73, which is drawn as 2, so three
    // rows are full.
    EXPECT_EQ(raster(5, 5, [](unsigned char* b, int s) { fillDisc_8u(b, s, 5, 5, 2, 2, 2, 1); }),
              (std::vector<std::string>{"..#..", "#####", "#####", "#####", "..#.."}));
    // At x = 2 the line is exactly halfway, at y = 0.5, and the pixel stays in row 0.
    EXPECT_EQ(raster(5, 2, [](unsigned char* b, int s) { drawThickLine_8u(b, s, 5, 2, 0, 0, 4, 1, 0, 1); }),
              (std::vector<std::string>{"###..", "...##"}));
    // The ends come in reverse order, 3 then 1, and columns 1 to 3 are still filled.
    EXPECT_EQ(raster(5, 1, [](unsigned char* b, int s) { fillSpan_8u(b, s, 5, 1, 3, 1, 0, 1); }),
              (std::vector<std::string>{".###."}));
    unsigned char b[5] = {};
    // The first span ends left of column 0 and the second lies in row 1 of a one-row image. The
    // discs are one centred beyond the right edge and one of radius -1. All four calls return 0.
    EXPECT_EQ(fillSpan_8u(b, 5, 5, 1, -4, -1, 0, 1), 0);
    EXPECT_EQ(fillSpan_8u(b, 5, 5, 1, 0, 4, 1, 1), 0);
    EXPECT_EQ(fillDisc_8u(b, 5, 5, 1, 9, 0, 0, 1), 0);
    EXPECT_EQ(fillDisc_8u(b, 5, 5, 1, 0, 0, -1, 1), 0);
}

}  // namespace
