// Sign flips, YUV conversions between interleaved pixels and planes, the
// host plane transfers, noise propagation and the thread cap.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "prim/copy.h"
#include "prim/parallel.h"
#include "qvutils/converters.h"

using namespace qv;

namespace {

// Three owning 16-bit planes of one size, released at the end.
struct Planes {
    // p keeps the image objects alive, while ptr holds the same three addresses as the plain array
    // that the converters take.
    std::unique_ptr<GIMG<short>> p[3];
    GIMG<short>* ptr[3];
    // The default fill of -7 marks samples that no converter has written, which the margin checks
    // rely on.
    Planes(int w, int h, short fill = -7) {
        for (int k = 0; k < 3; ++k) {
            p[k] = std::make_unique<GIMG<short>>(w, h);
            prim::set(fill, p[k]->data, p[k]->step, p[k]->size());
            ptr[k] = p[k].get();
        }
    }
    // The pixel buffers are released here, while the image objects still exist; the unique_ptr
    // members delete those objects after this body.
    ~Planes() {
        for (auto& q : p) q->release();
    }
    short at(int k, int x, int y) { return p[k]->row(y)[x]; }
    void put(int k, int x, int y, short v) { p[k]->row(y)[x] = v; }
};

TEST(SignFlip, SignedAndUnsignedSixteenBitSwapHalves) {
    // A row has five samples, so the step is 10 bytes, but the size covers only four. The 99 in
    // the fifth column must survive.
    std::int16_t s[2][5] = {{-32768, -1, 0, 32767, 99}, {1, 2, 3, 4, 99}};
    const prim::Size size{4, 2};
    qvIppi16sTo16u(s, 10, size);
    // The conversion ran in place, so the same memory is now read as unsigned. It adds 32768
    // modulo 65536: -1 becomes 32767 and 0 becomes 32768. Index 5 is the first sample of the
    // second row, where 1 becomes 32769.
    auto* u = reinterpret_cast<std::uint16_t*>(s);
    EXPECT_EQ(u[0], 0);
    EXPECT_EQ(u[1], 32767);
    EXPECT_EQ(u[2], 32768);
    EXPECT_EQ(u[3], 65535);
    EXPECT_EQ(s[0][4], 99) << "outside the region";
    EXPECT_EQ(u[5], 32769);
    qvIppi16uTo16s(s, 10, size);
    EXPECT_EQ(s[0][0], -32768);
    EXPECT_EQ(s[0][3], 32767);
    EXPECT_EQ(s[1][0], 1);
}

TEST(YuvConversion, EightBitKnownColours) {
    struct Case { std::uint8_t r, g, b; short y, u, v; };
    // Eight-bit input is scaled by 128, so white has Y = 255 * 128 = 32640. For red, Y = 0.299 *
    // 32640 = 9759.36, U = -9759.36 * 0.492 = -4801.6 and V = (32640 - 9759.36) * 0.877 = 20066.3,
    // all truncated toward zero.
    const Case cases[] = {
        {255, 255, 255, 32640, 0, 0},
        {255, 0, 0, 9759, -4801, 20066},
        {0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const std::uint8_t px[3] = {c.r, c.g, c.b};
        Planes pl(1, 1);
        qvRGBToYUV(px, 3, 1, 1, pl.ptr);
        EXPECT_EQ(pl.at(0, 0, 0), c.y);
        EXPECT_EQ(pl.at(1, 0, 0), c.u);
        EXPECT_EQ(pl.at(2, 0, 0), c.v);
    }
    struct Back { short y, u, v; std::uint8_t r, g, b; };
    // Red is (Y + 1.14 * V) / 128. In the second case that is 15960 / 128 = 124.7, stored as 124.
    // In the third it is 32634.2 / 128 = 254.95, stored as 254, so pure red does not come back as
    // 255.
    const Back back[] = {
        {32640, 0, 0, 255, 255, 255},
        {0, 0, 14000, 124, 0, 0},      // green limited from about -63.5
        {9759, -4801, 20066, 254, 0, 0},  // every step truncates
    };
    for (const Back& b : back) {
        Planes pl(1, 1);
        pl.put(0, 0, 0, b.y);
        pl.put(1, 0, 0, b.u);
        pl.put(2, 0, 0, b.v);
        std::uint8_t px[3] = {};
        qvYUVToRGB(pl.ptr, px, 3, 1, 1);
        EXPECT_EQ(px[0], b.r);
        EXPECT_EQ(px[1], b.g);
        EXPECT_EQ(px[2], b.b);
    }
}

TEST(YuvConversion, SmallImageSitsCentredWithRepeatedMargins) {
    // 3 x 2 pixels into 5 x 4 planes: origin (1, 1).
    std::uint8_t img[2][3 * 3 + 2];
    // Only the nine pixel bytes of a row are set; the two bytes after them are padding, which
    // makes the step 11.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            for (int k = 0; k < 3; ++k) img[y][3 * x + k] = static_cast<std::uint8_t>(10 * y + x + 1);
    Planes pl(5, 4);
    qvRGBToYUV(&img[0][0], sizeof img[0], 3, 2, pl.ptr);
    // Grey pixels: Y = 128 * value (the luma weights sum to 1 within rounding).
    auto grey = [&](int x, int y) { return pl.at(0, x, y) / 128; };
    // Plane position (1, 1) holds image pixel (0, 0), of value 1, and (3, 2) holds image pixel (2,
    // 1), of value 10 + 2 + 1 = 13.
    EXPECT_EQ(grey(1, 1), 1);
    EXPECT_EQ(grey(3, 2), 13);
    EXPECT_EQ(grey(0, 0), grey(1, 1)) << "corner takes the nearest image corner";
    EXPECT_EQ(grey(4, 3), grey(3, 2));
    EXPECT_EQ(grey(2, 0), grey(2, 1));
    EXPECT_EQ(grey(2, 3), grey(2, 2));
    EXPECT_EQ(grey(4, 1), grey(3, 1));
    // Grey input gives Y of about 128 or more and U and V close to 0, so a -7 could only be the
    // constructor's fill.
    for (int k = 0; k < 3; ++k)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x) ASSERT_NE(pl.at(k, x, y), -7) << "every margin sample is filled";

    // Back out of the same centred block; a larger request is limited.
    std::uint8_t out[2][3 * 3 + 2] = {};
    qvYUVToRGB(pl.ptr, &out[0][0], sizeof out[0], 3, 2);
    for (int x = 0; x < 9; ++x) EXPECT_NEAR(out[1][x], img[1][x], 1);
    EXPECT_EQ(out[0][9], 0) << "padding untouched";
}

TEST(YuvConversion, SixteenBitFormsAndPlanesInPlace) {
    const std::int16_t px[3] = {20000, 10000, 5000};
    Planes pl(1, 1);
    qvRGBToYUV(px, 6, 1, 1, pl.ptr);
    // Sixteen-bit samples are not scaled. The exact sum is 5980 + 5870 + 570 = 12420, a whole
    // number, so a rounding difference in the last bit could truncate to 12419. The grouping of
    // the additions is therefore part of the expected value.
    const float y = (0.299f * 20000 + 0.587f * 10000) + 0.114f * 5000;
    EXPECT_EQ(pl.at(0, 0, 0), static_cast<short>(y));
    EXPECT_EQ(pl.at(1, 0, 0), static_cast<short>((5000 - y) * 0.492f));
    EXPECT_EQ(pl.at(2, 0, 0), static_cast<short>((20000 - y) * 0.877f));
    std::int16_t back[3] = {};
    // Red comes back as 12420 + 1.14 * 6647 = 19997, 3 below the input.
    qvYUVToRGB(pl.ptr, back, 6, 1, 1);
    // The decimal coefficients are not an exact inverse pair.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(back[k], px[k], 10);

    // In place: the same numbers, and the way back limits to 0..32767.
    Planes q(2, 1);
    for (int k = 0; k < 3; ++k) q.put(k, 0, 0, px[k]);
    // The three planes are both input and output, so a pixel's R, G and B must all be read before
    // its Y, U and V are stored.
    qvP3RGB2YUV(q.ptr);
    EXPECT_EQ(q.at(0, 0, 0), pl.at(0, 0, 0));
    EXPECT_EQ(q.at(2, 0, 0), pl.at(2, 0, 0));
    q.put(0, 1, 0, 30000);
    q.put(1, 1, 0, 0);
    q.put(2, 1, 0, 20000);  // R = 52800, G about 18380, B = 30000
    q.put(0, 0, 0, 100);
    q.put(1, 0, 0, -5000);
    q.put(2, 0, 0, 0);  // B = 100 - 10160 < 0
    qvP3YUV2RGB(q.ptr);
    EXPECT_EQ(q.at(0, 1, 0), 32767);
    EXPECT_EQ(q.at(1, 1, 0), static_cast<short>(30000.0f - 0.581f * 20000.0f));
    EXPECT_EQ(q.at(2, 0, 0), 0);
    // A negative U raises green: 100 + 0.394 * 5000 = 2070.
    EXPECT_EQ(q.at(1, 0, 0), static_cast<short>(100.0f - 0.394f * -5000.0f));
}

TEST(HostPlaneTransfer, ScalesAndLimits) {
    const std::uint16_t host16[3] = {32768, 100, 0};
    Planes pl(3, 3);
    // The first argument selects the host sample size: 1 for 16 bits and 0 for 8 bits. In
    // qvRGBP3ToPS the same flag follows the planes.
    qvRGBPSToP3(1, host16, 6, 1, 1, pl.ptr);
    EXPECT_EQ(pl.at(0, 1, 1), 32767) << "centred at (1, 1); 32768 becomes 32767";
    EXPECT_EQ(pl.at(1, 1, 1), 100);
    EXPECT_EQ(pl.at(0, 0, 0), -7) << "margins untouched";

    const std::uint8_t host8[3] = {255, 1, 0};
    // Eight-bit samples are multiplied by 128, so 255 becomes 32640 and 1 becomes 128.
    qvRGBPSToP3(0, host8, 3, 1, 1, pl.ptr);
    EXPECT_EQ(pl.at(0, 1, 1), 32640);
    EXPECT_EQ(pl.at(1, 1, 1), 128);

    pl.put(0, 1, 1, 32767);
    pl.put(1, 1, 1, 127);
    pl.put(2, 1, 1, -5);
    std::uint8_t out8[3] = {9, 9, 9};
    // The way back divides by 128 and truncates: 32767 gives 255 and 127 gives 0, while -5 is
    // limited to 0. The output starts at 9, so the zeros must have been written.
    qvRGBP3ToPS(pl.ptr, 0, out8, 3, 1, 1);
    EXPECT_EQ(out8[0], 255);
    EXPECT_EQ(out8[1], 0);
    EXPECT_EQ(out8[2], 0);
    std::uint16_t out16[3] = {};
    qvRGBP3ToPS(pl.ptr, 1, out16, 6, 1, 1);
    EXPECT_EQ(out16[0], 32767);
    EXPECT_EQ(out16[1], 127);
    EXPECT_EQ(out16[2], 0);

    // A host image larger than the planes is limited to the top-left part.
    std::vector<std::uint8_t> big(5 * 5 * 3, 2);
    // Pixel (2, 2) holds 200 and pixel (3, 3) holds 100. A centred 3 x 3 crop would put the 100 at
    // plane position (2, 2), so finding 200 there tells the two kinds of crop apart.
    big[(2 * 5 + 2) * 3] = 200;
    big[(3 * 5 + 3) * 3] = 100;
    Planes small(3, 3);
    qvRGBPSToP3(0, big.data(), 15, 5, 5, small.ptr);
    EXPECT_EQ(small.at(0, 2, 2), 200 * 128);
    EXPECT_EQ(small.at(0, 0, 0), 2 * 128);
}

TEST(YuvConversion, OneThreadAndManyAgree) {
    // Large enough for the converters to share the rows among threads.
    const int w = 300, h = 200;
    std::vector<std::uint8_t> img(w * 3 * h);
    for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<std::uint8_t>((i * 7919) >> 3);
    // The planes exceed the image by 4 columns and 2 rows, so the comparison also covers margins,
    // with the image at (2, 1).
    Planes many(w + 4, h + 2), one(w + 4, h + 2);
    qvRGBToYUV(img.data(), w * 3, w, h, many.ptr);
    {
        // The inner block ends this scope, so the one-thread setting covers only the second
        // conversion and not the way back below.
        prim::ThreadCountScope single(1);
        qvRGBToYUV(img.data(), w * 3, w, h, one.ptr);
    }
    for (int k = 0; k < 3; ++k)
        for (int y = 0; y < h + 2; ++y)
            for (int x = 0; x < w + 4; ++x) ASSERT_EQ(many.at(k, x, y), one.at(k, x, y));
    std::vector<std::uint8_t> back(img.size());
    qvYUVToRGB(many.ptr, back.data(), w * 3, w, h);
    for (size_t i = 0; i < img.size(); ++i) ASSERT_NEAR(back[i], img[i], 2);
}

TEST(NoisePropagation, ThroughTheYuvMatrixAndBack) {
    const float rgb[3] = {1, 1, 1};
    float yuv[3], back[3];
    rgbNoiseToYuvNoise(rgb, yuv);
    // Independent noise adds in squares: sqrt(0.299^2 + 0.587^2 + 0.114^2) = 0.66856. The way back
    // must therefore undo the squared weights; applying the inverse colour matrix to the
    // amplitudes would not return 1.
    EXPECT_NEAR(yuv[0], 0.66856f, 1e-4);
    EXPECT_NEAR(yuv[1], 0.54335f, 1e-4);
    EXPECT_NEAR(yuv[2], 0.80836f, 1e-4);
    yuvNoiseToRgbNoise(yuv, back);
    for (float v : back) EXPECT_NEAR(v, 1.0f, 1e-4);
    const float pureY[3] = {1, 0, 0};
    yuvNoiseToRgbNoise(pureY, back);
    EXPECT_EQ(back[0], 0.0f) << "a negative variance counts as none";
}

TEST(ThreadCount, LimitSavesAndRestoreReturns) {
    const int original = prim::threadCount();
    // With no saved count, restoring sets 4, so this call must come before limitThreadCount. The
    // original count is then put back by hand, because the later expectations compare with it.
    restoreThreadCount();
    EXPECT_EQ(prim::threadCount(), 4) << "nothing saved yet";
    prim::setThreadCount(original);
    limitThreadCount(1);
    EXPECT_EQ(prim::threadCount(), 1);
    restoreThreadCount();
    EXPECT_EQ(prim::threadCount(), original);
    limitThreadCount(original + 5);
    EXPECT_EQ(prim::threadCount(), original) << "a cap above the current count changes nothing";
    // A cap of 0 is raised to 1.
    limitThreadCount(0);
    EXPECT_EQ(prim::threadCount(), 1);
    prim::setThreadCount(0);
}

}  // namespace
