// Host pixels to display pixels: copy and resize paths, sample mapping,
// layouts, what is written and what is left alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "prim/resize.h"
#include "qvutils/preview.h"

using namespace qv;

namespace {

// A host image with padded rows; layouts 5 and 6 carry a sentinel in
// sample 0 that must never reach the display.
struct Host {
    // The order matters, as members are initialised in the order declared: rowBytes needs samples
    // and sampleBytes, and bytes needs rowBytes. Layout 6 with a width of 5 gives 5 * 4 * 2 + 10 =
    // 50 bytes a row. Codes without a case of their own get three one-byte samples.
    int code, w, h, samples, sampleBytes, rowBytes;
    std::vector<std::uint8_t> bytes;
    Host(int code, int w, int h)
        : code(code), w(w), h(h), samples(code == 5 || code == 6 ? 4 : code == 7 || code == 8 ? 1 : 3),
          sampleBytes(code == 3 || code == 6 || code == 8 ? 2 : 1), rowBytes(w * samples * sampleBytes + 10),
          bytes(static_cast<std::size_t>(rowBytes) * h, 0xB7) {}
    // Stores v at the sample's width and drops higher bits. In layout 6, sample 2 of pixel 1
    // starts (4 + 2) * 2 = 12 bytes into its row. The memcpy writes two bytes into a byte buffer
    // without a cast to a wider pointer.
    void setSample(int x, int y, int s, unsigned v) {
        std::uint8_t* p = &bytes[y * rowBytes + (x * samples + s) * sampleBytes];
        if (sampleBytes == 2) {
            const auto v16 = static_cast<std::uint16_t>(v);
            std::memcpy(p, &v16, 2);
        } else {
            *p = static_cast<std::uint8_t>(v);
        }
    }
    // Needs a layout with three or four samples. With one sample per pixel, green and blue would
    // land on the following pixels.
    void set(int x, int y, unsigned r, unsigned g, unsigned b) {
        const int first = samples == 4 ? 1 : 0;
        if (samples == 4) setSample(x, y, 0, sampleBytes == 2 ? 0xDEAD : 0xEE);
        setSample(x, y, first, r);
        setSample(x, y, first + 1, g);
        setSample(x, y, first + 2, b);
    }
    // Points into bytes without owning them, so the Host must outlive the call that uses the
    // result.
    HostPixels pixels() const { return {code, bytes.data(), rowBytes, w, h}; }
};

// The same colours in every layout: a pattern that differs per channel.
Host pattern(int code, int w, int h) {
    Host img(code, w, h);
    // Sixteen-bit samples are shown after a shift by 7, so a factor of 128 makes each layout show
    // the same colours: 255 * 128 = 32640 is shown as 255.
    const unsigned scale = img.sampleBytes == 2 ? 128 : 1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.set(x, y, ((x * 40 + y * 7) % 256) * scale, ((y * 50 + 3) % 256) * scale, ((x * y * 9) % 256) * scale);
    return img;
}

// A destination with 8 padding bytes per row, filled with 0xC3. Written pixels get alpha 255, so
// an alpha that is still 0xC3 marks a pixel that was left alone.
struct Display {
    int w, h, step;
    std::vector<std::uint8_t> bytes;
    Display(int w, int h) : w(w), h(h), step(4 * w + 8), bytes(static_cast<std::size_t>(step) * h, 0xC3) {}
    const std::uint8_t* px(int x, int y) const { return &bytes[y * step + 4 * x]; }
    int from(const Host& img, float scale) {
        return hostToDisplay(img.pixels(), bytes.data(), step, w, h, scale);
    }
};

TEST(Preview, CopyWritesBlueGreenRedOpaqueAndMapsSixteenBitSamples) {
    Host img8(1, 2, 1);
    img8.set(0, 0, 10, 20, 30);
    img8.set(1, 0, 255, 0, 128);
    Display d(2, 1);
    ASSERT_EQ(d.from(img8, 1.0f), 1);
    const std::uint8_t want8[8] = {30, 20, 10, 255, 128, 0, 255, 255};
    EXPECT_EQ(std::memcmp(d.px(0, 0), want8, 8), 0);

    // The shown value is the host value shifted right by 7 and limited to 255: 127 gives 0, 128
    // gives 1, 32639 gives 254, and 32768 would give 256 without the limit.
    const struct {
        unsigned host, shown;
    } mapping[] = {{0, 0}, {127, 0}, {128, 1}, {255, 1}, {16384, 128}, {32639, 254},
                   {32640, 255}, {32767, 255}, {32768, 255}, {65535, 255}};
    for (int code : {3, 6}) {
        for (const auto& m : mapping) {
            Host img(code, 1, 1);
            img.set(0, 0, m.host, 0, m.host);
            Display e(1, 1);
            ASSERT_EQ(e.from(img, 1.0f), 1);
            EXPECT_EQ(e.px(0, 0)[0], m.shown) << m.host;
            EXPECT_EQ(e.px(0, 0)[1], 0);
            EXPECT_EQ(e.px(0, 0)[2], m.shown) << m.host;
            EXPECT_EQ(e.px(0, 0)[3], 255);
        }
    }
}

TEST(Preview, FactorChoosesCopyOrResize) {
    // Factors within about 0.01 of 1 count as no scaling. NaN, infinity, zero and negative factors
    // also fall back to the copy instead of failing.
    const struct {
        float scale;
        bool scales;
    } cases[] = {{1.0f, false}, {0.99f, false}, {1.01f, false}, {0.989f, true}, {1.011f, true}, {0.5f, true},
                 {2.0f, true},  {std::nanf(""), false}, {0.0f, false}, {-2.0f, false},
                 {std::numeric_limits<float>::infinity(), false}};
    for (const auto& c : cases) {
        EXPECT_EQ(previewScales(c.scale), c.scales) << c.scale;
        // A copy writes the image's area only; a resize fills the destination.
        const Host img = pattern(1, 3, 2);
        Display d(5, 4);
        ASSERT_EQ(d.from(img, c.scale), 1);
        // Pixel (4, 3) lies outside the 3 x 2 image, so only a resize can reach it.
        EXPECT_EQ(d.px(4, 3)[3], c.scales ? 255 : 0xC3) << c.scale;
    }
}

TEST(Preview, CopyCoversTheCommonAreaAndNothingElse) {
    const Host img = pattern(3, 5, 4);
    Display big(7, 6);
    ASSERT_EQ(big.from(img, 1.0f), 1);
    for (int y = 0; y < big.h; ++y)
        for (int x = 0; x < big.w; ++x)
            EXPECT_EQ(big.px(x, y)[3], x < 5 && y < 4 ? 255 : 0xC3) << x << "," << y;

    Display small(3, 2);
    ASSERT_EQ(small.from(img, 1.0f), 1);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) EXPECT_EQ(std::memcmp(small.px(x, y), big.px(x, y), 4), 0);
        EXPECT_EQ(small.bytes[y * small.step + 12], 0xC3) << "row padding untouched";
    }
    Display none(0, 3);
    // An empty or negative area is not an error: the call returns 1 with nothing to copy.
    EXPECT_EQ(hostToDisplay(img.pixels(), none.bytes.data(), 0, -1, 3, 1.0f), 1);
}

TEST(Preview, LayoutsWithoutThreeColoursAreRefusedUntouched) {
    for (int code : {7, 8, 0, 2, 4, 9, -1}) {
        Host img(code, 2, 2);
        // One factor for each path, as both must refuse the layout before writing anything.
        for (float scale : {1.0f, 2.0f}) {
            Display d(4, 4);
            EXPECT_EQ(d.from(img, scale), -3) << code;
            EXPECT_EQ(d.bytes, std::vector<std::uint8_t>(d.bytes.size(), 0xC3));
        }
    }
}

TEST(Preview, FourSampleLayoutsReadTheirColourSamples) {
    for (auto [three, four] : {std::pair{1, 5}, std::pair{3, 6}}) {
        for (float scale : {1.0f, 1.7f, 0.6f}) {
            Display a(9, 7), b(9, 7);
            ASSERT_EQ(a.from(pattern(three, 9, 7), scale), 1);
            ASSERT_EQ(b.from(pattern(four, 9, 7), scale), 1);
            // Compares whole buffers, padding included. If the sentinel in sample 0 were taken for
            // a colour, the channels would shift and the buffers differ.
            EXPECT_EQ(a.bytes, b.bytes) << three << " vs " << four << " at " << scale;
        }
    }
}

TEST(Preview, ResizeIsTheBilinearResizeOfEachChannel) {
    for (int code : {1, 3}) {
        for (float scale : {1.5f, 0.5f}) {
            const Host img = pattern(code, 11, 8);
            // lround takes halves away from zero: 11 * 1.5 = 16.5 gives 17 and 11 * 0.5 = 5.5
            // gives 6.
            const int w = static_cast<int>(std::lround(11 * scale)), h = static_cast<int>(std::lround(8 * scale));
            Display d(w, h);
            ASSERT_EQ(d.from(img, scale), 1);
            for (int c = 0; c < 3; ++c) {
                // The channel as display values, resized on its own.
                std::vector<std::uint8_t> plane(11 * 8), want(static_cast<std::size_t>(w) * h);
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 11; ++x) {
                        const std::uint8_t* p = &img.bytes[y * img.rowBytes + (x * 3 + c) * img.sampleBytes];
                        unsigned v = p[0];
                        if (img.sampleBytes == 2) {
                            std::uint16_t v16;
                            std::memcpy(&v16, p, 2);
                            // Samples are reduced to 8 bits before the resize. Resizing the 16-bit
                            // values first would round differently, and the comparison below is
                            // exact.
                            v = std::min(v16 >> 7, 255);
                        }
                        plane[y * 11 + x] = static_cast<std::uint8_t>(v);
                    }
                ASSERT_EQ(prim::resize(plane.data(), 11, {11, 8}, want.data(), w, {w, h}, scale, scale),
                          prim::StsNoErr);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) EXPECT_EQ(d.px(x, y)[2 - c], want[y * w + x]) << c;
            }
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) EXPECT_EQ(d.px(x, y)[3], 255);
                EXPECT_EQ(d.bytes[y * d.step + 4 * w], 0xC3) << "row padding untouched";
            }
        }
    }
}

TEST(Preview, PlaneThatCannotBeAllocatedRaisesBeforeAnyWrite) {
    const Host img = pattern(1, 4, 2);
    Display d(4, 2);
    int code = 0;
    try {
        // The factor 2 selects the resize path, and the height is far beyond the two rows that d
        // holds, so the call must fail before it writes. The error arrives as a thrown int; if
        // nothing is thrown, code stays 0 and the check below fails.
        hostToDisplay(img.pixels(), d.bytes.data(), d.step, 4, std::numeric_limits<int>::max(), 2.0f);
    } catch (int e) {
        code = e;
    }
    EXPECT_EQ(code, 113);
    EXPECT_EQ(d.bytes, std::vector<std::uint8_t>(d.bytes.size(), 0xC3));
}

}  // namespace
