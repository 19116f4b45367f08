// The block grid over a frame and the copies between four-sample images and
// packed three-sample blocks.
#include "zazor/blocktiles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "prim/colour.h"
#include "zazor/colourconv.h"
#include "zazor/tileddrivers.h"

using namespace zazor;

namespace {

// Neighbouring blocks overlap by two margins, so the step is 100 - 2 * 24 = 52. The column count
// is 500 / 52 rounded up, 10, and the last core takes the 500 - 9 * 52 = 32 pixels left; down, 6
// rows leave 300 - 5 * 52 = 40.
TEST(BlockTiles, GridOfOverlappingBlocks) {
    BlockTileIterator it;
    ASSERT_EQ(initBlockTiles(it, 100, 100, 24, 24, 0, 0, 500, 300), 1);
    EXPECT_EQ(it.stepX, 52);
    EXPECT_EQ(it.stepY, 52);
    EXPECT_EQ(it.columns, 10);
    EXPECT_EQ(it.rows, 6);
    EXPECT_EQ(it.lastWidth, 32);
    EXPECT_EQ(it.lastHeight, 40);
    // The position is that of the whole block, margin included: the first core starts at 0, so the
    // block starts at 0 - 24, outside the image.
    EXPECT_EQ(it.x, -24);
    EXPECT_EQ(it.y, -24);
    EXPECT_EQ(it.coreWidth, 52);
    EXPECT_EQ(it.coreHeight, 52);
    // Every image pixel lies in exactly one core.
    std::vector<int> covered(500 * 300, 0);
    int blocks = 0;
    BlockTileIterator last;
    do {
        ++blocks;
        // Copied before the advance, because the loop ends on the call that finds no further block
        // and the checks below concern the last one visited.
        last = it;
        for (int y = 0; y < it.coreHeight; ++y)
            for (int x = 0; x < it.coreWidth; ++x) {
                const int cx = it.x + it.marginX + x, cy = it.y + it.marginY + y;
                ASSERT_TRUE(cx >= 0 && cx < 500 && cy >= 0 && cy < 300) << cx << "," << cy;
                ++covered[static_cast<std::size_t>(cy) * 500 + cx];
            }
    } while (nextBlockTile(it) == 1);
    EXPECT_EQ(blocks, 60);
    EXPECT_EQ(last.x, 444);
    EXPECT_EQ(last.y, 236);
    EXPECT_EQ(last.coreWidth, 32);
    EXPECT_EQ(last.coreHeight, 40);
    EXPECT_EQ(covered, std::vector<int>(500 * 300, 1));
}

// The origin is where the first core starts, so the block starts one margin before it, at 3 - 4 =
// -1 and 5 - 4 = 1. The step is 20 - 2 * 4 = 12, which puts the second column at -1 + 12 = 11.
TEST(BlockTiles, OriginShiftsTheCores) {
    BlockTileIterator it;
    ASSERT_EQ(initBlockTiles(it, 20, 20, 4, 4, 3, 5, 30, 12), 1);
    EXPECT_EQ(it.x, -1);
    EXPECT_EQ(it.y, 1);
    ASSERT_EQ(nextBlockTile(it), 1);
    EXPECT_EQ(it.x, 11);
    EXPECT_EQ(it.coreWidth, 12);
}

// A core of no size never advances; a single column or row has the image's
// own extent as its core.
TEST(BlockTiles, MarginsFillingTheBlockAreRefused) {
    // In turn: a step of 48 - 48 = 0 across, one of 40 - 48 = -8 down, and an image without width.
    // Each must give 0 and leave the 77 in columns.
    const struct {
        int bw, bh, mx, my, w, h;
    } refused[] = {{48, 100, 24, 24, 500, 300}, {100, 40, 24, 24, 500, 300}, {100, 100, 24, 24, 0, 300}};
    for (const auto& k : refused) {
        BlockTileIterator it;
        it.columns = 77;
        EXPECT_EQ(initBlockTiles(it, k.bw, k.bh, k.mx, k.my, 0, 0, k.w, k.h), 0);
        EXPECT_EQ(it.columns, 77) << "untouched";
    }
    BlockTileIterator it;
    ASSERT_EQ(initBlockTiles(it, 100, 100, 24, 24, 0, 0, 40, 300), 1);
    EXPECT_EQ(it.columns, 1);
    EXPECT_EQ(it.coreWidth, 40);
    ASSERT_EQ(nextBlockTile(it), 1);
    EXPECT_EQ(it.row, 1);
    EXPECT_EQ(it.coreWidth, 40);
}

// A frame of four-sample pixels whose colour samples tell their position.
template <class T>
struct Image4 {
    // Every row has 8 samples beyond its pixels, so a copy that takes the width for the stride
    // lands on wrong samples. Keep stride declared before v, whose size is computed from it.
    int w, h, stride;  // stride in samples
    std::vector<T> v;
    Image4(int w, int h) : w(w), h(h), stride(4 * w + 8), v(static_cast<std::size_t>(stride) * h, T(0)) {}
    T* px(int x, int y) { return v.data() + static_cast<std::size_t>(y) * stride + 4 * x; }
};

template <class T>
struct Block3 {
    int w, h, stride;
    std::vector<T> v;
    Block3(int w, int h) : w(w), h(h), stride(3 * w + 6), v(static_cast<std::size_t>(stride) * h, T(0)) {}
    T* px(int x, int y) { return v.data() + static_cast<std::size_t>(y) * stride + 3 * x; }
};

// Bytes 0 to 2 hold x, y and x + y modulo 256, so a copy from the wrong place shows in the values;
// at (119, 199) the sum 318 is stored as 62. Byte 3 is the spare sample when colour starts at 0,
// but the third colour sample when it starts at 1.
Image4<std::uint8_t> positions(int w, int h) {
    Image4<std::uint8_t> image(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = image.px(x, y);
            p[0] = static_cast<std::uint8_t>(x);
            p[1] = static_cast<std::uint8_t>(y);
            p[2] = static_cast<std::uint8_t>(x + y);
            p[3] = 0xEE;
        }
    return image;
}

// Block pixel (i, j) must hold the image pixel at the block's position
// clamped into the image.
void expectEdgeFilled(Block3<std::uint8_t>& block, Image4<std::uint8_t>& image, int bx, int by, int offset) {
    // offset is the first colour sample of an image pixel: 0 when the spare one comes last, 1 when
    // it comes first. A failing ASSERT leaves only this helper; the calling test carries on.
    for (int j = 0; j < block.h; ++j)
        for (int i = 0; i < block.w; ++i) {
            const int sx = std::clamp(bx + i, 0, image.w - 1), sy = std::clamp(by + j, 0, image.h - 1);
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(block.px(i, j)[c], image.px(sx, sy)[offset + c])
                    << i << "," << j << " from " << bx << "," << by;
        }
}

TEST(BlockCopies, BlocksReachingPastAnEdgeRepeatTheEdgePixels) {
    Image4<std::uint8_t> image = positions(120, 200);
    // For a 60 x 90 block in a 120 x 200 image: over the top left corner, flush with it, wholly
    // inside (columns 50 to 109, rows 100 to 189), over the bottom right corner, over the bottom
    // left one and over the top right one.
    const struct { int x, y; } places[] = {{-38, -76}, {0, 0}, {50, 100}, {70, 120}, {-5, 150}, {90, -3}};
    for (const auto& p : places) {
        Block3<std::uint8_t> block(60, 90);
        ASSERT_EQ(copyBlockFromRgbx_8u(block.v.data(), block.stride, block.w, block.h, image.v.data(), image.stride,
                                       image.w, image.h, p.x, p.y),
                  1);
        expectEdgeFilled(block, image, p.x, p.y, 0);
        Block3<std::uint8_t> xrgb(60, 90);
        ASSERT_EQ(copyBlockFromXrgb_8u(xrgb.v.data(), xrgb.stride, xrgb.w, xrgb.h, image.v.data(), image.stride,
                                       image.w, image.h, p.x, p.y),
                  1);
        expectEdgeFilled(xrgb, image, p.x, p.y, 1);
    }
    // Column 120 is the first past the image, so the block shares no pixel with it. The copy then
    // returns 0 and repeats no edge: the 7s stay.
    Block3<std::uint8_t> outside(10, 10);
    outside.v.assign(outside.v.size(), 7);
    EXPECT_EQ(copyBlockFromRgbx_8u(outside.v.data(), outside.stride, 10, 10, image.v.data(), image.stride, image.w,
                                   image.h, 120, 0),
              0);
    EXPECT_EQ(outside.v, std::vector<std::uint8_t>(outside.v.size(), 7));
}

// Blocks out, cores back: the frame is reproduced and the fourth sample of
// every pixel keeps its value.
TEST(BlockCopies, CoresWrittenBackRebuildTheFrame) {
    Image4<std::uint8_t> image = positions(130, 90);
    // offset picks the pair of copies, 0 for colour in samples 0 to 2 and 1 for samples 1 to 3.
    // The output starts as 0x55 throughout, so a write to the spare sample would show.
    for (const int offset : {0, 1}) {
        Image4<std::uint8_t> out(130, 90);
        for (auto& s : out.v) s = 0x55;
        BlockTileIterator it;
        // The step is 40 - 2 * 6 = 28 by 30 - 2 * 5 = 20, giving 5 columns and 5 rows. The last
        // cores are 130 - 112 = 18 wide and 90 - 80 = 10 high, so short cores are written back
        // too.
        ASSERT_EQ(initBlockTiles(it, 40, 30, 6, 5, 0, 0, 130, 90), 1);
        Block3<std::uint8_t> block(40, 30);
        do {
            if (offset == 0) {
                copyBlockFromRgbx_8u(block.v.data(), block.stride, 40, 30, image.v.data(), image.stride, 130, 90, it.x,
                                     it.y);
                // The margin is used twice: added to the block position it places the core in the
                // frame, and as the last two arguments it skips the margin inside the block.
                // Writing only the core keeps one block from overwriting its neighbour's pixels.
                copyBlockToRgbx_8u(out.v.data(), out.stride, it.x + 6, it.y + 5, it.coreWidth, it.coreHeight,
                                   block.v.data(), block.stride, 6, 5);
            } else {
                copyBlockFromXrgb_8u(block.v.data(), block.stride, 40, 30, image.v.data(), image.stride, 130, 90, it.x,
                                     it.y);
                copyBlockToXrgb_8u(out.v.data(), out.stride, it.x + 6, it.y + 5, it.coreWidth, it.coreHeight,
                                   block.v.data(), block.stride, 6, 5);
            }
        } while (nextBlockTile(it));
        for (int y = 0; y < 90; ++y)
            for (int x = 0; x < 130; ++x)
                for (int c = 0; c < 4; ++c) {
                    const bool colour = c >= offset && c < offset + 3;
                    ASSERT_EQ(out.px(x, y)[c], colour ? image.px(x, y)[c] : 0x55) << x << "," << y << " sample " << c;
                }
    }
}

TEST(BlockCopies, SixteenBitMembersClampAndCountStepsInSamples) {
    Image4<std::uint16_t> image(4, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            std::uint16_t* p = image.px(x, y);
            p[0] = 9;
            // Values above 32767 don't fit the signed block, so 40000 here and 32768 below come
            // out as 32767, while 1000 * 2 + 1 = 2001 at (2, 1) passes unchanged.
            p[1] = static_cast<std::uint16_t>(x == 3 ? 40000 : 1000 * x + y);
            p[2] = 32768;
            p[3] = 32767;
        }
    Block3<short> block(6, 3);
    ASSERT_EQ(copyBlockFromXrgb_16u16s(block.v.data(), block.stride, 6, 3, image.v.data(), image.stride, 4, 3, 0, 0),
              1);
    EXPECT_EQ(block.px(3, 1)[0], 32767) << "40000";
    EXPECT_EQ(block.px(5, 2)[0], 32767) << "filled from 40000";
    EXPECT_EQ(block.px(2, 1)[0], 2001);
    EXPECT_EQ(block.px(0, 0)[1], 32767) << "32768";
    EXPECT_EQ(block.px(0, 0)[2], 32767);

    Block3<short> signedBlock(4, 3);
    Image4<short> signedImage(4, 3);
    signedImage.px(1, 2)[1] = -300;
    signedImage.px(1, 2)[3] = 1234;
    ASSERT_EQ(copyBlockFromXrgb_16s(signedBlock.v.data(), signedBlock.stride, 4, 3, signedImage.v.data(),
                                    signedImage.stride, 4, 3, 0, 0),
              1);
    EXPECT_EQ(signedBlock.px(1, 2)[0], -300);
    EXPECT_EQ(signedBlock.px(1, 2)[2], 1234);

    Block3<short> out(2, 1);
    out.px(0, 0)[0] = -5;
    out.px(0, 0)[1] = 0;
    out.px(0, 0)[2] = 32767;
    out.px(1, 0)[0] = 12;
    Image4<std::uint16_t> written(2, 1);
    written.px(0, 0)[0] = 77;
    ASSERT_EQ(copyBlockToXrgb_16s16u(written.v.data(), written.stride, 0, 0, 2, 1, out.v.data(), out.stride, 0, 0), 1);
    EXPECT_EQ(written.px(0, 0)[0], 77) << "sample 0 kept";
    EXPECT_EQ(written.px(0, 0)[1], 0) << "-5";
    EXPECT_EQ(written.px(0, 0)[3], 32767);
    EXPECT_EQ(written.px(1, 0)[1], 12);

    Image4<short> signedOut(2, 1);
    // Writes a single pixel, block (0, 0) to image (1, 0), so image pixel (0, 0) must still hold
    // the 0 it was created with.
    ASSERT_EQ(copyBlockToXrgb_16s(signedOut.v.data(), signedOut.stride, 1, 0, 1, 1, out.v.data(), out.stride, 0, 0), 1);
    EXPECT_EQ(signedOut.px(1, 0)[1], -5);
    EXPECT_EQ(signedOut.px(0, 0)[1], 0) << "outside the part written";
}

TEST(BlockCopies, SwapRedBlueExchangesBytesZeroAndTwo) {
    Image4<std::uint8_t> image = positions(5, 2);
    const Image4<std::uint8_t> before = image;
    // The width given is 4 in an image 5 wide, so the last column must stay. At (2, 1) bytes 0 and
    // 2 go from 2 and 3 to 3 and 2.
    ASSERT_EQ(swapRedBlue_8u_C4(image.v.data(), image.stride, 4, 2), 1);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 5; ++x) {
            const std::uint8_t* b = before.v.data() + static_cast<std::size_t>(y) * before.stride + 4 * x;
            const std::uint8_t* a = image.px(x, y);
            if (x < 4) {
                EXPECT_EQ(a[0], b[2]);
                EXPECT_EQ(a[2], b[0]);
            } else {
                EXPECT_EQ(a[0], b[0]) << "beyond the width";
            }
            EXPECT_EQ(a[1], b[1]);
            EXPECT_EQ(a[3], b[3]);
        }
}

// Colour in bytes 1..3 (8-bit) or samples 1..3 (16-bit); sample 0 is
// carried along.
TEST(FrameColour, ConvertsByPixelTypeInPlace) {
    Image4<std::uint8_t> frame(7, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 7; ++x)
            for (int c = 0; c < 4; ++c) frame.px(x, y)[c] = static_cast<std::uint8_t>(37 * x + 91 * y + 53 * c);
    Image4<std::uint8_t> original = frame;
    const int stride = frame.stride;  // bytes, for 8-bit samples

    // Type 0 selects the 8-bit conversion and type 1 the 16-bit one. Type 2 is accepted with 1 but
    // changes nothing, while 3 and -1 give 0.
    EXPECT_EQ(convertFrameRGBToYCbCr(3, frame.v.data(), stride, 7, 3), 0);
    EXPECT_EQ(convertFrameYCbCrToRGB(-1, frame.v.data(), stride, 7, 3), 0);
    EXPECT_EQ(convertFrameRGBToYCbCr(2, frame.v.data(), stride, 7, 3), 1);
    EXPECT_EQ(frame.v, original.v) << "refused types and type 2 touch nothing";

    ASSERT_EQ(convertFrameRGBToYCbCr(0, frame.v.data(), stride, 7, 3), 1);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 7; ++x) {
            std::uint8_t expected[4] = {0, 0, 0, 0};
            // A one-pixel call starting at sample 1, past the carried sample, puts the expected
            // triple in samples 0 to 2; hence the c + 1 on the frame's side below.
            prim::rgbToYCbCr4(original.px(x, y) + 1, 4, expected, 4, {1, 1});
            EXPECT_EQ(frame.px(x, y)[0], original.px(x, y)[0]);
            for (int c = 0; c < 3; ++c) EXPECT_EQ(frame.px(x, y)[c + 1], expected[c]) << x << "," << y;
        }
    ASSERT_EQ(convertFrameYCbCrToRGB(0, frame.v.data(), stride, 7, 3), 1);
    for (std::size_t i = 0; i < frame.v.size(); ++i) EXPECT_NEAR(frame.v[i], original.v[i], 2) << i;

    Image4<std::uint16_t> wide(5, 2), reference(5, 2);
    for (std::size_t i = 0; i < wide.v.size(); ++i)
        wide.v[i] = reference.v[i] = static_cast<std::uint16_t>(i * 997 % 32769);
    // The frame converters take the stride in bytes, so the count of samples is doubled for 16
    // bits. The direct calls on the reference get the same figure.
    const int wideStride = wide.stride * 2;
    ASSERT_EQ(convertFrameRGBToYCbCr(1, wide.v.data(), wideStride, 5, 2), 1);
    convertRGBToYCbCr_16u_AC4(reference.v.data(), wideStride, ImageSize(5, 2));
    EXPECT_EQ(wide.v, reference.v);
    ASSERT_EQ(convertFrameYCbCrToRGB(1, wide.v.data(), wideStride, 5, 2), 1);
    convertYCbCrToRGB_16u_AC4(reference.v.data(), wideStride, ImageSize(5, 2));
    EXPECT_EQ(wide.v, reference.v);
}

// The drivers' block sizes; an image no larger than the margins leaves no
// core, which the grid refuses.
TEST(TiledBlockSizes, FollowTheImageAndTheCount) {
    // The sign of the height is ignored. The added terms are twice the margin plus one (2 * 38 + 1
    // = 77, 2 * 76 + 1 = 153), so a cell of 720 / 4 = 180 fits in the core of 258 - 76 = 182 and 4
    // columns cover the width.
    const TiledBlockSize pal = deinterlaceBlockSize(720, -576);
    EXPECT_EQ(pal.blockWidth, 258) << "min(720, 180 + 77), raised to even";
    EXPECT_EQ(pal.blockHeight, 268) << "min(576, 115 + 153)";
    EXPECT_EQ(pal.marginX, 38);
    EXPECT_EQ(pal.marginY, 76);
    EXPECT_EQ(pal.cellsX, 4);
    EXPECT_EQ(pal.cellsY, 5);
    BlockTileIterator it;
    EXPECT_EQ(initBlockTiles(it, pal.blockWidth, pal.blockHeight, 38, 76, 0, 0, 720, 576), 1);
    // The block can't be wider than the image's 76, exactly twice the margin of 38, so the step is
    // 0.
    const TiledBlockSize tiny = deinterlaceBlockSize(76, 400);
    EXPECT_EQ(initBlockTiles(it, tiny.blockWidth, tiny.blockHeight, 38, 76, 0, 0, 76, 400), 0);

    const TiledBlockSize seven = temporalFilterBlockSize(720, 576, 7);
    EXPECT_EQ(seven.marginX, 24);
    EXPECT_EQ(seven.cellsX, 15);
    EXPECT_EQ(seven.cellsY, 12);
    EXPECT_EQ(seven.blockWidth, 98) << "48 + 1 + 48, raised to even";
    EXPECT_EQ(seven.blockHeight, 98);
    // An even count, zero, a negative one and 19 all give a width of 0; 17 is still accepted.
    for (const int count : {4, 0, -3, 19}) EXPECT_EQ(temporalFilterBlockSize(720, 576, count).blockWidth, 0) << count;
    EXPECT_GT(temporalFilterBlockSize(720, 576, 17).blockWidth, 0);

    // The same rule with a margin of 26: 720 / 5 = 144 and 576 / 7 = 82, each plus 2 * 26 + 1 =
    // 53.
    const TiledBlockSize zoom = zoom2XBlockSize(720, 576);
    EXPECT_EQ(zoom.cellsX, 5);
    EXPECT_EQ(zoom.cellsY, 7);
    EXPECT_EQ(zoom.blockWidth, 198) << "144 + 53, raised to even";
    EXPECT_EQ(zoom.blockHeight, 136) << "82 + 53, raised to even";
    EXPECT_EQ(zoom.marginX, 26);
}

}  // namespace
