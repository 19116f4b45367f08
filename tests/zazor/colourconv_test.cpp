// Colour conversions: known colours through the chained float products,
// region checks, and the 16-bit entry forms' clipping.
#include <gtest/gtest.h>

#include "planes.h"
#include "zazor/colourconv.h"

using namespace zazor;

namespace {

TEST(ColourConversions, YuvRoundTripsOfGreys) {
    ImageBufC3<float> rgb;
    // The two buffer kinds take their indices in different orders: the interleaved buffer is read
    // as x, y, channel and the planar one as plane, x, y. So at(rgb, 1, 0, c) and at(yuv, 0, 1, 0)
    // both mean the second pixel.
    rgb.alloc(2, 1);
    for (int c = 0; c < 3; ++c) {
        at(rgb, 0, 0, c) = 1.0f;
        at(rgb, 1, 0, c) = 0.5f;
    }
    ImageBuf3<float> yuv(2, 1);
    ASSERT_EQ(convertRGBToYUV_32f_C3P3(rgb, yuv, ImageRect(0, 0, 2, 1)), 1);
    EXPECT_NEAR(at(yuv, 0, 0, 0), 1.0f, 1e-6f);
    EXPECT_NEAR(at(yuv, 1, 0, 0), 0.0f, 1e-6f);
    EXPECT_NEAR(at(yuv, 2, 0, 0), 0.0f, 1e-6f);

    // The second pixel is set by hand to an exact grey, so the way back has no rounding from the
    // first conversion in it and can be compared with EXPECT_EQ. The region starts at x = 1 and
    // covers just this pixel.
    at(yuv, 0, 1, 0) = 0.5f;
    at(yuv, 1, 1, 0) = 0.0f;
    at(yuv, 2, 1, 0) = 0.0f;
    ImageBufC3<float> back;
    back.alloc(2, 1);
    ASSERT_EQ(convertYUVToRGB_32f_P3C3(yuv, back, ImageRect(1, 0, 1, 1)), 1);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(at(back, 1, 0, c), 0.5f);

    // A region one pixel wider than the buffers writes nothing.
    at(back, 0, 0, 0) = -1.0f;
    EXPECT_EQ(convertYUVToRGB_32f_P3C3(yuv, back, ImageRect(0, 0, 3, 1)), 0);
    // Starting at x = 1 with width 2 ends at 3, past the width of 2. The next call fails on the
    // other side, with a negative origin.
    EXPECT_EQ(convertRGBToYUV_32f_C3P3(rgb, yuv, ImageRect(1, 0, 2, 1)), 0);
    EXPECT_EQ(convertRGBToYUV_32f_C3P3(rgb, yuv, ImageRect(-1, 0, 1, 1)), 0);
    EXPECT_EQ(at(back, 0, 0, 0), -1.0f);
}

TEST(ColourConversions, StudioRangeOffsetsFollowTheRange) {
    ImageBuf3<float> planes(2, 1);
    for (int k = 0; k < 3; ++k) {
        at(planes, k, 0, 0) = 0.0f;  // black
        at(planes, k, 1, 0) = 1.0f;  // white
    }
    // The planes are converted in place. With the range 0..1 the offsets are 16/255 = 0.0627451
    // for luma and 128/255 = 0.5019608 for chroma, and white lands at 0.0627451 + 0.859 =
    // 0.9217451.
    ASSERT_EQ(convertRGBToYCbCr_32f_P3(planes, 0.0f, 1.0f), 1);
    EXPECT_NEAR(at(planes, 0, 0, 0), 0.0627451f, 1e-7f);
    EXPECT_NEAR(at(planes, 1, 0, 0), 0.5019608f, 1e-7f);
    EXPECT_NEAR(at(planes, 2, 0, 0), 0.5019608f, 1e-7f);
    EXPECT_NEAR(at(planes, 0, 1, 0), 0.9217451f, 1e-6f);
    EXPECT_NEAR(at(planes, 1, 1, 0), 0.5019608f, 1e-6f);
    EXPECT_NEAR(at(planes, 2, 1, 0), 0.5019608f, 1e-6f);
    ASSERT_EQ(convertYCbCrToRGB_32f_P3(planes, 0.0f, 1.0f), 1);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(at(planes, k, 0, 0), 0.0f, 1e-6f);
        EXPECT_NEAR(at(planes, k, 1, 0), 1.0f, 3e-3f) << "the rounded coefficients give white back within 0.3 %";
    }
}

TEST(ColourConversions, FourSamplePixelsKeepSampleZeroAndClip) {
    // Black, white and a saturated blue whose inverse leaves the range.
    unsigned short px[3][4] = {{77, 0, 0, 0}, {5, 32768, 32768, 32768}, {6, 0, 0, 32768}};
    ASSERT_EQ(convertRGBToYCbCr_16u_AC4(&px[0][0], sizeof px[0] * 3, ImageSize(3, 1)), 1);
    EXPECT_EQ(px[0][0], 77);
    // The offsets scale with the range: 32768 * 0.0627451 is about 2056 and 32768 * 0.5019608
    // about 16448.
    EXPECT_EQ(px[0][1], 2056);
    EXPECT_EQ(px[0][2], 16448);
    EXPECT_EQ(px[0][3], 16448);
    EXPECT_EQ(px[1][0], 5);
    EXPECT_EQ(px[1][1], 30204) << "32768 * (0.257 + 0.504 + 0.098) + 2056";
    // Y = 32768 stored as at most 32768 on the way back: pure white in
    // YCbCr gives R, G, B above the range.
    unsigned short white[4] = {1, 32768, 16448, 16448};
    ASSERT_EQ(convertYCbCrToRGB_16u_AC4(white, 8, ImageSize(1, 1)), 1);
    EXPECT_EQ(white[0], 1);
    for (int c = 1; c <= 3; ++c) EXPECT_EQ(white[c], 32768);
    unsigned short low[4] = {1, 0, 16448, 16448};  // below black
    convertYCbCrToRGB_16u_AC4(low, 8, ImageSize(1, 1));
    for (int c = 1; c <= 3; ++c) EXPECT_EQ(low[c], 0) << "negative results become 0";

    int untouched = 42;
    EXPECT_EQ(convertRGBToYCbCrNoOp(&untouched, 4, ImageSize(1, 1)), 1);
    // The no-op forms return 1 even for a null pointer and an empty size.
    EXPECT_EQ(convertYCbCrToRGBNoOp(nullptr, 0, ImageSize(0, 0)), 1);
    EXPECT_EQ(untouched, 42);
}

TEST(ColourConversions, SixteenBitYuvClipsToTheSampleRange) {
    ImageBuf3<short> yuv(3, 1);
    const short values[3][3] = {{30000, -2000, 100}, {0, 0, 0}, {10000, 0, 0}};  // Y; U; V
    for (int k = 0; k < 3; ++k)
        for (int x = 0; x < 3; ++x) at(yuv, k, x, 0) = values[k][x];
    ImageBufC3<unsigned short> rgb;
    // The output buffer starts without an allocation; the conversion gives it the size of the
    // region.
    ASSERT_EQ(convertYUVToRGB_16s16u_P3C3(yuv, rgb, ImageRect(0, 0, 3, 1)), 1);
    EXPECT_EQ(rgb.size, ImageSize(3, 1));
    // The sum is 41400, but the limit is 32767 although the samples are unsigned short and could
    // hold it.
    EXPECT_EQ(at(rgb, 0, 0, 0), 32767) << "30000 + 1.14 * 10000";
    EXPECT_EQ(at(rgb, 0, 0, 2), 30000);
    EXPECT_EQ(at(rgb, 1, 0, 0), 0) << "negative";
    EXPECT_EQ(at(rgb, 2, 0, 1), 100);
    ImageBufC3<short> signedRgb;
    // The signed form keeps the negative value that the unsigned form turned into 0.
    convertYUVToRGB_16s_P3C3(yuv, signedRgb, ImageRect(0, 0, 3, 1));
    EXPECT_EQ(at(signedRgb, 1, 0, 0), -2000);

    ImageBuf3<short> again;
    ASSERT_EQ(convertRGBToYUV_16u16s_C3P3(rgb, again, ImageRect(0, 0, 3, 1)), 1);
    EXPECT_EQ(at(again, 0, 2, 0), 100);

    short pixels[2][3] = {{1000, 0, 0}, {500, 100, 0}};  // Y U V in place
    // The step of 6 bytes is one pixel of three shorts, so this is a picture 1 wide and 2 high.
    // Results are rounded to nearest: 500 - 39.4 = 460.6 gives 461.
    ASSERT_EQ(convertYUVToRGB_16s_C3IR(&pixels[0][0], 6, 1, 2), 1);
    EXPECT_EQ(pixels[0][0], 1000);
    EXPECT_EQ(pixels[1][2], 703) << "500 + 2.032 * 100";
    EXPECT_EQ(pixels[1][1], 461) << "500 - 0.394 * 100";
}

}  // namespace
