// Frame conversions between four-sample frames (xRGB and RGBx), packed RGB
// frames and planes: edge replication of blocks, clipping of write-backs,
// the untouched fourth sample, the luma and colour formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "planes.h"
#include "prim/colour.h"
#include "zazor/frameconv.h"
#include "zazor/wrappers.h"

using namespace zazor;

namespace {

using u8 = unsigned char;
using u16 = unsigned short;

// A W x H four-sample frame, red at `redAt`, the unused sample set to 0xA5
// so that writers which touch it show.
struct Frame {
    int w, h, redAt;
    std::vector<u8> px;
    // Seven bytes beyond the last pixel keep the filler value, so a writer that runs past the
    // frame shows.
    Frame(int w, int h, int redAt) : w(w), h(h), redAt(redAt), px(4 * w * h + 7, 0xA5) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c)
                    colour(x, y)[c] = static_cast<u8>(noise(x, y, c, 0, 255));
    }
    // The row length in bytes, which for 8-bit samples equals the number of samples.
    int step() const { return 4 * w; }
    // Points at red; green and blue are the next two samples in either layout.
    u8* colour(int x, int y) { return &px[4 * (y * w + x) + redAt]; }
    // The unused sample comes first when red is at 1, and last when red is at 0.
    u8 unused(int x, int y) const { return px[4 * (y * w + x) + (redAt == 1 ? 0 : 3)]; }
};

// Every block reader, on either layout, as "read the block at (x, y) into
// an 8-bit plane of w x h" (one plane of its result).
using Reader = std::function<int(Frame&, int x, int y, ImageBuf<u8>& out)>;

template <int RedAt>
std::vector<std::pair<std::string, Reader>> readers() {
    // Each entry reduces its function to one 8-bit plane, a different one from entry to entry, so
    // a single test can compare them all. The block's size is taken from out, which the caller
    // must have allocated; the result is 1 for a block read and 0 for one refused.
    return {
        {"luma", [](Frame& f, int x, int y, ImageBuf<u8>& out) {
             return xrgbToLuma_8u_C1<RedAt>(f.px.data(), f.step(), f.w, f.h, x, y, out);
         }},
        {"YCbCr_P3 Cr", [](Frame& f, int x, int y, ImageBuf<u8>& out) {
             // The scratch buffer starts empty, so this entry also relies on the function to size
             // it.
             ImageBuf3<u8> ycc(out.size.width, out.size.height), scratch;
             const int r = xrgbToYCbCr_8u_P3<RedAt>(f.px.data(), f.step(), f.w, f.h, x, y, ycc, scratch);
             copyPlane_8u_P3C1(ycc, 2, out);
             return r;
         }},
        {"YCbCrBufs Cb", [](Frame& f, int x, int y, ImageBuf<u8>& out) {
             ImageBuf<u8> Y, Cr;
             Y.alloc(out.size.width, out.size.height);
             Cr.alloc(out.size.width, out.size.height);
             ImageBuf3<u8> scratch(3, 3);  // too small: brought to the block
             return xrgbToYCbCrBufs_8u<RedAt>(f.px.data(), f.step(), f.w, f.h, x, y, Y, out, Cr, scratch);
         }},
        {"planes green", [](Frame& f, int x, int y, ImageBuf<u8>& out) {
             ImageBuf3<float> planes(out.size.width, out.size.height);
             ImageBuf<u8> scratch;
             const int r = xrgbToPlanes_8u32f<RedAt>(f.px.data(), f.step(), f.w, f.h, x, y, planes, scratch);
             for (int j = 0; j < out.size.height; ++j)
                 for (int i = 0; i < out.size.width; ++i) at(out, i, j) = static_cast<u8>(at(planes, 1, i, j));
             return r;
         }},
        {"copyBlock", [](Frame& f, int x, int y, ImageBuf<u8>& out) {
             ImageBuf<u8> red;  // the red samples as a plane of the frame's size
             plane<u8>(red, f.w, f.h, [&](int i, int j) { return f.colour(i, j)[0]; });
             return copyBlockReplicate_8u_C1(red, x, y, out);
         }},
    };
}

// Each reader is its own reference: the whole frame is read once as a block at the origin, and
// every smaller block must match it at clamped coordinates. The check is therefore about placement
// and replication, not about the colour formulas.
TEST(FrameBlocks, ReadersRepeatTheNearestFrameRowAndColumnOutside) {
    const int W = 13, H = 11, w = 6, h = 6;
    for (int redAt : {kRedAtXrgb, kRedAtRgbx}) {
        Frame f(W, H, redAt);
        // The red offset is a template argument, so the run-time value has to choose between two
        // instantiations.
        const auto list = redAt == 1 ? readers<1>() : readers<0>();
        for (const auto& [name, read] : list) {
            ImageBuf<u8> whole;
            whole.alloc(W, H);
            ASSERT_EQ(read(f, 0, 0, whole), 1) << name;
            // Inside, left of the frame, 5 rows past the bottom, the far
            // corner, ending exactly on the last row and column.
            const std::pair<int, int> origins[] = {{3, 2}, {-3, 1}, {2, H - h + 5}, {W - 2, -4}, {W - w, H - h}};
            for (auto [x0, y0] : origins) {
                ImageBuf<u8> block;
                block.alloc(w, h);
                ASSERT_EQ(read(f, x0, y0, block), 1) << name;
                for (int j = 0; j < h; ++j)
                    for (int i = 0; i < w; ++i) {
                        // For the block at (-3, 1), columns i = 0 to 3 all map to frame column 0
                        // and i = 4 to column 1. At (2, 10), one row is inside the frame and the
                        // other five repeat it.
                        const int sx = std::clamp(x0 + i, 0, W - 1), sy = std::clamp(y0 + j, 0, H - 1);
                        ASSERT_EQ(at(block, i, j), at(whole, sx, sy))
                            << name << " redAt " << redAt << " block (" << x0 << "," << y0 << ") at " << i << ","
                            << j;
                    }
            }
            ImageBuf<u8> block;
            block.alloc(w, h);
            // x = W leaves no column in common with the frame.
            EXPECT_EQ(read(f, W, 0, block), 0) << name << ": a block beside the frame is refused";
        }
    }
    ImageBuf<u8> luma;
    luma.alloc(2, 2);
    // A null source is refused in the same way, with 0 and no exception.
    EXPECT_EQ(xrgbToLuma_8u_C1(nullptr, 4, 1, 1, 0, 0, luma), 0);
}

// White and black pin the studio range at 235 and 16. The remaining pixels must agree exactly with
// plane 0 of the colour conversion, so the two functions cannot drift apart. Both are called with
// their default layout, which has to match the xRGB frame.
TEST(FrameBlocks, LumaIsTheStudioYOfTheColourForm) {
    const int W = 9, H = 4;
    Frame f(W, H, kRedAtXrgb);
    for (int c = 0; c < 3; ++c) f.colour(0, 0)[c] = 255;
    for (int c = 0; c < 3; ++c) f.colour(1, 0)[c] = 0;
    ImageBuf<u8> luma;
    luma.alloc(W, H);
    ImageBuf3<u8> ycc(W, H), scratch;
    ASSERT_EQ(xrgbToLuma_8u_C1(f.px.data(), f.step(), W, H, 0, 0, luma), 1);
    ASSERT_EQ(xrgbToYCbCr_8u_P3(f.px.data(), f.step(), W, H, 0, 0, ycc, scratch), 1);
    EXPECT_EQ(at(luma, 0, 0), 235);
    EXPECT_EQ(at(luma, 1, 0), 16);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) EXPECT_EQ(at(luma, x, y), at(ycc, 0, x, y));
}

// The writers: values, the write rule's clipping and refusals, and the
// fourth sample of every pixel left as it was.
TEST(FrameBlocks, WritersClipToTheFrameAndLeaveTheFourthSample) {
    const int W = 1000, H = 3;
    // The planes hold x + 50 * k, at most 99 + 100 = 199, so nothing wraps in 8 bits and each
    // column and plane can be recognised.
    ImageBuf3<u8> planes(100, 3), scratch(100, 3);
    for (int k = 0; k < 3; ++k)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 100; ++x) at(planes, k, x, y) = static_cast<u8>(x + 50 * k);
    for (int redAt : {kRedAtXrgb, kRedAtRgbx}) {
        Frame f(W, H, redAt);
        const std::vector<u8> before = f.px;
        // Writes the 100 x 3 block with its left edge at x. With convert 0 the planes' values are
        // stored without colour conversion, which makes the clipping checks exact.
        auto write = [&](int x, int convert) {
            return redAt == 1 ? yCbCrToXrgb_8u_P3<1>(planes, 0, 0, f.px.data(), f.step(), W, H, x, 0, 100, 3,
                                                     convert, scratch)
                              : yCbCrToXrgb_8u_P3<0>(planes, 0, 0, f.px.data(), f.step(), W, H, x, 0, 100, 3,
                                                     convert, scratch);
        };
        EXPECT_EQ(write(1000, 0), 0);
        EXPECT_EQ(f.px, before) << "a refused write touches nothing";
        // Of the 100 columns, 50 fit between 950 and the right edge at 1000. They must be the
        // first 50 of the planes, and the call still reports success.
        ASSERT_EQ(write(950, 0), 1);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                ASSERT_EQ(f.unused(x, y), 0xA5) << x << "," << y;
                const u8 red = f.colour(x, y)[0];
                if (x >= 950) ASSERT_EQ(red, x - 950) << "the planes' values unchanged";
                else ASSERT_EQ(red, before[4 * (y * W + x) + redAt]) << "left of the block untouched";
            }
        EXPECT_EQ(f.px[4 * W * H], 0xA5) << "nothing past the frame";
        // The converting path is run too, but just for the fourth sample; its colours are covered
        // by the round-trip test.
        ASSERT_EQ(write(0, 1), 1);
        for (int x = 0; x < 100; ++x) EXPECT_EQ(f.unused(x, 1), 0xA5);
    }
}

TEST(FrameBlocks, FloatPlanesRoundAndSaturateIntoEitherLayout) {
    // Covers both ends and both sides of a half: -3 saturates to 0, 127.4 goes down to 127, 127.6
    // goes up to 128, where truncation would give 127, and 300 saturates to 255.
    const float values[] = {-3.0f, 127.4f, 127.6f, 300.0f};
    const int want[] = {0, 127, 128, 255};
    ImageBuf3<float> planes(4, 1);
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 4; ++i) at(planes, k, i, 0) = values[i];
    ImageBuf<u8> scratch;
    scratch.alloc(4, 1);
    std::vector<u8> rgbx(16, 0xA5);
    ASSERT_EQ(planesToXrgb_32f8u<kRedAtRgbx>(planes, 0, 0, rgbx.data(), 16, 4, 1, 0, 0, 4, 1, scratch), 1);
    for (int i = 0; i < 4; ++i) {
        for (int c = 0; c < 3; ++c) EXPECT_EQ(rgbx[4 * i + c], want[i]);
        EXPECT_EQ(rgbx[4 * i + 3], 0xA5);
    }
}

// Each direction rounds to 8 bits, so the round trip is close but not exact. The fourth sample
// must keep the filler that the destination was given beforehand.
TEST(FrameBlocks, ColourRoundTripsWithinTwoOnEitherDepth) {
    const int W = 16, H = 12;
    Frame f(W, H, kRedAtRgbx);
    ImageBuf3<u8> ycc(W, H), scratch(W, H);
    ASSERT_EQ(xrgbToYCbCr_8u_P3<kRedAtRgbx>(f.px.data(), f.step(), W, H, 0, 0, ycc, scratch), 1);
    std::vector<u8> back(f.px.size(), 0xA5);
    ASSERT_EQ(yCbCrToXrgb_8u_P3<kRedAtRgbx>(ycc, 0, 0, back.data(), f.step(), W, H, 0, 0, W, H, 1, scratch), 1);
    for (std::size_t i = 0; i < 4u * W * H; ++i)
        if (i % 4 == 3) ASSERT_EQ(back[i], 0xA5);
        else ASSERT_NEAR(back[i], f.px[i], 2) << i;

    // 16-bit on the host scale: white (32768) must stay white, not wrap.
    std::vector<u16> px(4 * W * H, 7);
    // 32768 is one more than a short can hold, and taken directly as one it would become -32768.
    // The samples are therefore unsigned here, and red follows the unused sample at index 1.
    for (int i = 0; i < W * H; ++i)
        for (int c = 0; c < 3; ++c) px[4 * i + 1 + c] = i == 0 ? 32768 : static_cast<u16>(noise(i, c, 3, 0, 32768));
    ImageBuf<short> Y, Cb, Cr;
    Y.alloc(W, H);
    Cb.alloc(W, H);
    Cr.alloc(W, H);
    ImageBuf3<short> s16(W, H);
    // The step is in bytes: four samples of two bytes make 8 * W.
    ASSERT_EQ(xrgbToYCbCrBufs_16s(px.data(), 8 * W, W, H, 0, 0, Y, Cb, Cr, s16), 1);
    // For white this comes to about 28148 + 2056 = 30204. Equal red, green and blue have no
    // colour, so Cb sits at its neutral level of about 16448.
    EXPECT_NEAR(at(Y, 0, 0), 0.859 * 32768.0 + 16.0 / 255.0 * 32767.0, 1.0);
    EXPECT_NEAR(at(Cb, 0, 0), 128.0 / 255.0 * 32767.0, 2.0);
    std::vector<u16> back16(px.size(), 7);
    ASSERT_EQ(yCbCrBufsToXrgb_16s(Y, Cb, Cr, 0, 0, back16.data(), 8 * W, W, H, 0, 0, W, H, 1, s16), 1);
    // The reference is capped at 32767, since the white written as 32768 comes back one lower at
    // best.
    for (std::size_t i = 0; i < px.size(); ++i)
        if (i % 4 == 0) ASSERT_EQ(back16[i], 7);
        else ASSERT_NEAR(back16[i], std::min<int>(px[i], 32767), 40) << i;  // three-decimal matrices
}

TEST(PackedFrames, ConvertAndCopyBothWays) {
    const int W = 10, H = 6;
    std::vector<u8> rgb(3 * W * H);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<u8>(noise(static_cast<int>(i), 1, 2, 0, 255));
    ImageBuf3<u8> ycc(W, H), scratch;
    rgbToYCbCr_8u_C3P3(rgb.data(), 3 * W, W, H, ycc, scratch);
    u8 one[3];
    // Pixel (5, 2) starts at index 3 * (2 * 10 + 5) = 75. Converting it alone gives an exact
    // reference for that place in the planes.
    prim::detail::rgbToYCbCrPixel(rgb[3 * (2 * W + 5)], rgb[3 * (2 * W + 5) + 1], rgb[3 * (2 * W + 5) + 2], one[0],
                                  one[1], one[2]);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(at(ycc, k, 5, 2), one[k]);
    std::vector<u8> back(rgb.size());
    EXPECT_EQ(yCbCrToRgb_8u_P3C3(ycc, back.data(), W, H, 1, scratch), 1);
    for (std::size_t i = 0; i < rgb.size(); ++i) ASSERT_NEAR(back[i], rgb[i], 2);
    // Without conversion the packed pixel holds Y, Cb and Cr in place of red, green and blue, so
    // index 76 is the Cb sample.
    EXPECT_EQ(yCbCrToRgb_8u_P3C3(ycc, back.data(), W, H, 0, scratch), 1);
    EXPECT_EQ(back[3 * (2 * W + 5) + 1], one[1]) << "convert 0 writes the planes as they are";

    std::vector<short> rgb16(3 * W * H);
    for (std::size_t i = 0; i < rgb16.size(); ++i)
        rgb16[i] = static_cast<short>(noise(static_cast<int>(i), 4, 5, 0, 32767));
    rgb16[0] = -500;  // below 0 counts as 0
    ImageBuf3<short> yuv(W, H);
    // The step here counts samples, not bytes: 3 * W is one full row of shorts.
    rgbToYUV_16s_C3P3(rgb16.data(), 3 * W, W, H, yuv);
    std::vector<short> back16(rgb16.size());
    yuvToRgb_16s_P3C3(yuv, back16.data(), W, H, 1);
    // Compared with 0 and not with -500, which is why the loop below starts at 1.
    EXPECT_NEAR(back16[0], 0, 16);
    // The three-decimal matrices are not exact inverses at this depth.
    for (std::size_t i = 1; i < rgb16.size(); ++i) ASSERT_NEAR(back16[i], rgb16[i], 16) << i;
    yuvToRgb_16s_P3C3(yuv, back16.data(), W, H, 0);
    // Index 3 is the first sample of pixel (1, 0), so it must equal plane 0 there exactly.
    EXPECT_EQ(back16[3], at(yuv, 0, 1, 0));
}

}  // namespace
