// Host pixel layouts: queries, host <-> float converters, plane exports.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "qvutils/hostlayout.h"

using namespace qv;

namespace {

// A host buffer of `w` x `h` pixels in a layout, rows padded by 6 bytes.
struct HostImage {
    // Members are initialised in the order they are declared, and the size of bytes is computed
    // from rowBytes, so rowBytes has to stay ahead of it.
    int code, w, h, rowBytes;
    std::vector<std::uint8_t> bytes;
    HostImage(int code, int w, int h)
        : code(code), w(w), h(h), rowBytes(w * pixelBytes(code) + 6),
          bytes(static_cast<std::size_t>(rowBytes) * h, 0xA5) {}
    static int pixelBytes(int code) {
        // Layouts 5 and 6 hold four samples per pixel, 7 and 8 hold one; other codes, unknown ones
        // included, count as three.
        const int samples = (code == 5 || code == 6) ? 4 : (code == 7 || code == 8) ? 1 : 3;
        return samples * psBytesPerSample(code);
    }
    std::uint8_t* px(int x, int y) { return psPixelAddress(code, bytes.data(), rowBytes, x, y); }
    // s counts from the start of the pixel, so in layouts 5 and 6 index 0 is the sample ahead of
    // the colours.
    unsigned sample(int x, int y, int s) {
        std::uint8_t* p = px(x, y);
        return psBytesPerSample(code) == 2 ? reinterpret_cast<std::uint16_t*>(p)[s] : p[s];
    }
    void setSample(int x, int y, int s, unsigned v) {
        std::uint8_t* p = px(x, y);
        if (psBytesPerSample(code) == 2) reinterpret_cast<std::uint16_t*>(p)[s] = static_cast<std::uint16_t>(v);
        else p[s] = static_cast<std::uint8_t>(v);
    }
};

// In the four-sample layouts the colours are samples 1 to 3.
int firstColour(int code) { return (code == 5 || code == 6) ? 1 : 0; }

// Every host value of the layout's range, one per sample position.
HostImage everyValue(int code) {
    // Sixteen-bit host samples run from 0 to 32768 inclusive, which makes 32769 values.
    const unsigned range = psBytesPerSample(code) == 2 ? 32769 : 256;
    // The row count is rounded up so that the whole range fits: 32769 values need 255 rows of 129,
    // and 256 values need 2.
    HostImage img(code, 129, static_cast<int>((range + 128) / 129));
    const int colours = psChannelCount(code);
    // The step of 97 per channel gives the three samples of a pixel different values, so swapped
    // channels would be noticed.
    for (int y = 0; y < img.h; ++y)
        for (int x = 0; x < img.w; ++x)
            for (int k = 0; k < colours; ++k)
                img.setSample(x, y, firstColour(code) + k, (static_cast<unsigned>(y * img.w + x) + 97u * k) % range);
    return img;
}

TEST(HostLayout, Queries) {
    struct Case { int code, channels, bytes, colourPixel; };
    // Grey layouts have one channel but a colour pixel size of 0. Unknown codes report no
    // channels, yet still one byte per sample.
    const Case cases[] = {{1, 3, 1, 3}, {3, 3, 2, 6}, {5, 3, 1, 4}, {6, 3, 2, 8}, {7, 1, 1, 0},
                          {8, 1, 2, 0}, {0, 0, 1, 0}, {2, 0, 1, 0}, {4, 0, 1, 0}, {9, 0, 1, 0}, {-1, 0, 1, 0}};
    std::uint8_t base[512];
    for (const Case& c : cases) {
        EXPECT_EQ(psChannelCount(c.code), c.channels) << c.code;
        EXPECT_EQ(psBytesPerSample(c.code), c.bytes) << c.code;
        EXPECT_EQ(psColorPixelBytes(c.code), c.colourPixel) << c.code;
        EXPECT_EQ(psPixelAddress(c.code, base, 100, 3, 2) == nullptr, c.channels == 0) << c.code;
    }
    // Two rows of 100 bytes plus three pixels of one byte make 203; with 8-byte pixels the offset
    // is 200 + 24.
    EXPECT_EQ(psPixelAddress(7, base, 100, 3, 2), base + 203);
    EXPECT_EQ(psPixelAddress(6, base, 100, 3, 2), base + 224);
}

TEST(HostLayout, EveryHostValueSurvivesTheRoundTripInEveryLayout) {
    // Values survive because reading adds 0.49 and writing rounds to nearest: v + 0.49 goes back
    // to v, as the offset stays below a half. Each reading path is paired with a writer and
    // compared with the source.
    for (int code : {1, 3, 5, 6}) {
        SCOPED_TRACE(code);
        HostImage src = everyValue(code);
        HostImage planar(code, src.w, src.h), inter(code, src.w, src.h);
        GIMG<float> p0(src.w, src.h), p1(src.w, src.h), p2(src.w, src.h);
        GIMG<float>* planes[3] = {&p0, &p1, &p2};
        ASSERT_EQ(psRegionToFloatP3(code, src.px(0, 0), src.rowBytes, planes), 1);
        ASSERT_EQ(psFloatP3ToHost(planes, code, planar.px(0, 0), planar.rowBytes), 1);
        IMG3<float> c3(src.w, src.h);
        ASSERT_EQ(psRegionToFloatC3(code, src.bytes.data(), src.rowBytes, 0, 0, &c3), 1);
        ASSERT_EQ(psFloatC3ToHost(&c3, code, inter.px(0, 0), inter.rowBytes), 1);
        // The tiles' block reader takes RGB pixels apart on a path of its own.
        const bool rgb = code == kHostRGB8 || code == kHostRGB16;
        HostImage tiled(code, src.w, src.h);
        if (rgb) {
            GIMG<float> b0(src.w, src.h), b1(src.w, src.h), b2(src.w, src.h);
            GIMG<float>* blocks[3] = {&b0, &b1, &b2};
            ASSERT_EQ(psBlockToFloatP3(code, src.bytes.data(), src.rowBytes, src.w, src.h, 0, 0, blocks), 1);
            ASSERT_EQ(psFloatP3ToHost(blocks, code, tiled.px(0, 0), tiled.rowBytes), 1);
            for (auto* p : blocks) p->release();
        }
        // Mismatches are counted and checked once, so a broken converter gives one failure instead
        // of tens of thousands.
        int bad = 0;
        for (int y = 0; y < src.h; ++y)
            for (int x = 0; x < src.w; ++x)
                for (int k = 0; k < 3; ++k) {
                    const int s = firstColour(code) + k;
                    bad += planar.sample(x, y, s) != src.sample(x, y, s);
                    bad += inter.sample(x, y, s) != src.sample(x, y, s);
                    // For the four-sample layouts rgb is false and tiled still holds its fill
                    // bytes, so the comparison is skipped.
                    bad += rgb && tiled.sample(x, y, s) != src.sample(x, y, s);
                }
        EXPECT_EQ(bad, 0);
        for (auto* p : planes) p->release();
        c3.release();
    }
    for (int code : {7, 8}) {
        SCOPED_TRACE(code);
        HostImage src = everyValue(code);
        HostImage out(code, src.w, src.h);
        GIMG<float> f(src.w, src.h);
        ASSERT_EQ(psGreyToFloat(code, src.bytes.data(), src.rowBytes, &f), 1);
        ASSERT_EQ(psFloatToGrey(&f, code, out.bytes.data(), out.rowBytes), 1);
        int bad = 0;
        for (int y = 0; y < src.h; ++y)
            for (int x = 0; x < src.w; ++x) bad += out.sample(x, y, 0) != src.sample(x, y, 0);
        EXPECT_EQ(bad, 0);
        f.release();
    }
}

TEST(HostLayout, ReadingAppliesTheOffset) {
    HostImage h8(1, 2, 1), h16(3, 1, 1);
    h8.setSample(0, 0, 0, 0);
    h8.setSample(1, 0, 0, 255);
    h16.setSample(0, 0, 0, 32768);
    GIMG<float> a(2, 1), b(2, 1), c(2, 1), d(1, 1), e(1, 1), f(1, 1);
    GIMG<float>* p8[3] = {&a, &b, &c};
    GIMG<float>* p16[3] = {&d, &e, &f};
    psRegionToFloatP3(1, h8.px(0, 0), h8.rowBytes, p8);
    psRegionToFloatP3(3, h16.px(0, 0), h16.rowBytes, p16);
    // Reading yields (v + 0.49) / 256 for 8 bits: 0.49 / 256 = 0.0019141 and 255.49 / 256 =
    // 0.9980078. For 16 bits it is 32768.49 / 32768, slightly above 1.
    EXPECT_NEAR(a.row(0)[0], 0.0019141, 1e-7);
    EXPECT_NEAR(a.row(0)[1], 0.9980078, 1e-7);
    EXPECT_NEAR(d.row(0)[0], 1.0000149, 1e-7);
}

TEST(HostLayout, WritingRoundsHalvesToEvenAndLimitsSixteenBit) {
    struct Case { int code; float in; unsigned out; };
    // Writing scales by 256 or 32768, rounds and limits. In 8 bits 1.0 becomes 256 and is held at
    // 255, while 2.5 goes to 2 and 3.5 to 4. In 16 bits 1.5 becomes 49152 and is held at 32768,
    // although the type could store it.
    const Case cases[] = {{1, 1.0f, 255}, {3, 1.0f, 32768}, {3, 1.5f, 32768}, {1, -0.01f, 0},
                          {3, -0.01f, 0}, {1, 2.5f / 256, 2},  {1, 3.5f / 256, 4}, {8, 1.5f, 32768}};
    for (const Case& c : cases) {
        HostImage host(c.code, 1, 1);
        const int colours = psChannelCount(c.code);
        // Grey layouts have a writer of their own, which takes a single plane.
        if (colours == 3) {
            GIMG<float> r(1, 1), g(1, 1), b(1, 1);
            GIMG<float>* planes[3] = {&r, &g, &b};
            for (auto* p : planes) p->row(0)[0] = c.in;
            psFloatP3ToHost(planes, c.code, host.px(0, 0), host.rowBytes);
        } else {
            GIMG<float> grey(1, 1);
            grey.row(0)[0] = c.in;
            psFloatToGrey(&grey, c.code, host.px(0, 0), host.rowBytes);
        }
        EXPECT_EQ(host.sample(0, 0, 0), c.out) << c.code << " " << c.in;
    }
}

TEST(HostLayout, FourSampleLayoutsNeverTouchSampleZero) {
    HostImage host(6, 2, 1);
    // 60000 lies above the 16-bit limit of 32768, so a writer that merely limited this sample
    // would be caught as well.
    host.setSample(0, 0, 0, 60000);
    host.setSample(1, 0, 0, 12345);
    IMG3<float> c3(2, 1);
    for (int i = 0; i < 6; ++i) c3.row(0)[i] = 5.0f;
    psFloatC3ToHost(&c3, 6, host.px(0, 0), host.rowBytes);
    EXPECT_EQ(host.sample(0, 0, 0), 60000u);
    EXPECT_EQ(host.sample(1, 0, 0), 12345u);
    // The last colour sample did receive the limited 5.0, so the pixel was written and sample 0
    // was passed over.
    EXPECT_EQ(host.sample(1, 0, 3), 32768u);
    c3.release();
}

TEST(HostLayout, BlocksAtTheImageEdgeRepeatTheLastValidPixels) {
    HostImage host(1, 16, 16);
    // The remainder by 251 keeps the values within 8 bits, and neighbouring rows and columns
    // differ, so a repeated edge can be told from a shifted one.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            for (int k = 0; k < 3; ++k) host.setSample(x, y, k, static_cast<unsigned>(y * 16 + x) % 251);
    GIMG<float> a(12, 12), b(12, 12), c(12, 12);
    GIMG<float>* planes[3] = {&a, &b, &c};
    // A 12 x 12 block at (8, 8) of a 16 x 16 image has 8 x 8 valid pixels; the other four columns
    // and rows repeat column and row 15.
    ASSERT_EQ(psBlockToFloatP3(1, host.bytes.data(), host.rowBytes, 16, 16, 8, 8, planes), 1);
    GIMG<float> ga(12, 12), gb(12, 12), gc(12, 12);
    GIMG<float>* noOffset[3] = {&ga, &gb, &gc};
    // The colour block reader leaves the 0.49 out: host value 100 becomes 100 / 256 here and
    // 100.49 / 256 above.
    ASSERT_EQ(psColorBlockToFloatP3(1, host.bytes.data(), host.rowBytes, 16, 16, 8, 8, noOffset), 1);
    auto hostValue = [](int x, int y) { return static_cast<float>((y * 16 + x) % 251); };
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x) {
            const int ix = std::min(8 + x, 15), iy = std::min(8 + y, 15);
            EXPECT_FLOAT_EQ(a.row(y)[x], (hostValue(ix, iy) + 0.49f) / 256) << x << "," << y;
            EXPECT_FLOAT_EQ(ga.row(y)[x], hostValue(ix, iy) / 256) << x << "," << y;
        }
    IMG3<float> c3(12, 12);
    ASSERT_EQ(psBlockToFloatC3(1, host.bytes.data(), host.rowBytes, 16, 16, 8, 8, &c3), 1);
    // The far corner of the block falls back to pixel (15, 15), whose value is 255 % 251 = 4,
    // giving 4.49 / 256. The index 11 * 3 + 2 picks its third channel.
    EXPECT_FLOAT_EQ(c3.row(11)[11 * 3 + 2], (hostValue(15, 15) + 0.49f) / 256);
    for (auto* p : {&a, &b, &c, &ga, &gb, &gc}) p->release();
    c3.release();
}

TEST(HostLayout, RefusedCodesTouchNothing) {
    HostImage host(1, 2, 2);
    // The copy includes the row padding, so a stray write there would be noticed too.
    const std::vector<std::uint8_t> before = host.bytes;
    GIMG<float> a(2, 2), b(2, 2), c(2, 2);
    a.row(0)[0] = 0.25f;
    GIMG<float>* planes[3] = {&a, &b, &c};
    IMG3<float> c3(2, 2);
    for (int code : {0, 2, 4, 9, -7}) {
        EXPECT_EQ(psFloatP3ToHost(planes, code, host.bytes.data(), host.rowBytes), 0);
        EXPECT_EQ(psFloatC3ToHost(&c3, code, host.bytes.data(), host.rowBytes), 0);
        EXPECT_EQ(psRegionToFloatP3(code, host.bytes.data(), host.rowBytes, planes), 0);
        EXPECT_EQ(psFloatToGrey(&a, code, host.bytes.data(), host.rowBytes), 0);
    }
    EXPECT_EQ(psFloatToGrey(&a, 1, host.bytes.data(), host.rowBytes), 0) << "colour code to a grey writer";
    // Layout 5 is a valid colour layout elsewhere, but this block reader accepts RGB pixels only.
    EXPECT_EQ(psBlockToFloatP3(5, host.bytes.data(), host.rowBytes, 2, 2, 0, 0, planes), 0);
    EXPECT_EQ(psGreyToFloat(3, host.bytes.data(), host.rowBytes, &a), 0);
    EXPECT_EQ(host.bytes, before);
    EXPECT_EQ(a.row(0)[0], 0.25f) << "a refused writer does not scale its source";
    for (auto* p : planes) p->release();
    c3.release();
}

TEST(HostLayout, FetchPlanesKeepsOrReplacesTheCallersPlanes) {
    HostImage host(1, 8, 8);
    // The slots cover three cases: a plane of the right size, one of the wrong size and none. The
    // planes are on the heap because the call may replace them and the caller deletes whatever is
    // there at the end.
    GIMG<float>* planes[3] = {new GIMG<float>(4, 4), new GIMG<float>(3, 3), nullptr};
    GIMG<float>* kept = planes[0];
    EXPECT_EQ(psFetchPlanes(1, host.bytes.data(), host.rowBytes, 8, 8, 2, 2, 4, 4, planes), 3);
    // A plane that already has the requested size is reused, so the caller's pointer stays valid.
    EXPECT_EQ(planes[0], kept);
    for (auto* p : planes) {
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->width, 4);
        EXPECT_EQ(p->height, 4);
    }
    // Planes can therefore change even though the call returns 0, and the caller must read the
    // slots again.
    EXPECT_EQ(psFetchPlanes(7, host.bytes.data(), host.rowBytes, 8, 8, 0, 0, 2, 5, planes), 0);
    EXPECT_EQ(planes[2]->height, 5) << "the slots are resized even for a refused code";
    for (auto*& p : planes) releaseAndDelete(p);
}

TEST(HostLayout, PlaneConversionsBetweenEightBitAndTheHostScale) {
    const std::uint8_t in[4] = {0, 1, 255, 128};
    std::uint16_t mid[4];
    EXPECT_EQ(planeU8toU15(in, 4, 4, 1, mid, 8), 1);
    // Eight bits widen as (v + 1) * 128, so 0 becomes 128, not 0, and 255 reaches the full 32768.
    EXPECT_EQ(mid[0], 128);
    EXPECT_EQ(mid[1], 256);
    EXPECT_EQ(mid[2], 32768);
    struct Case { std::uint16_t in; std::uint8_t out; };
    // The way back is v / 128 - 1 with halves to even, held to 0..255: 192 gives 0.5 and so 0, 320
    // gives 1.5 and so 2, 32704 gives 254.5 and so 254. An input of 0 gives -1 and is held at 0.
    const Case cases[] = {{0, 0},     {192, 0},     {193, 1},     {320, 2},
                          {32704, 254}, {32705, 255}, {65535, 255}, {128, 0}};
    for (const Case& c : cases) {
        std::uint8_t out = 77;
        EXPECT_EQ(planeU15toU8(&c.in, 2, 1, 1, &out, 1), 1);
        EXPECT_EQ(out, c.out) << c.in;
    }
    std::uint8_t all[256], back[256];
    std::uint16_t wide[256];
    for (int v = 0; v < 256; ++v) all[v] = static_cast<std::uint8_t>(v);
    planeU8toU15(all, 256, 256, 1, wide, 512);
    planeU15toU8(wide, 512, 256, 1, back, 256);
    // (v + 1) * 128 / 128 - 1 is exactly v, so no rounding is involved on the round trip.
    for (int v = 0; v < 256; ++v) EXPECT_EQ(back[v], v);
    EXPECT_EQ(planeU15toU8(nullptr, 2, 1, 1, back, 1), 0);
}

TEST(HostLayout, CanAllocateFloatImages) {
    EXPECT_TRUE(canAllocateFloatImages(10, 10, 0));
    EXPECT_TRUE(canAllocateFloatImages(10, 10, 20));
    // 2^30 by 4 is 2^32 pixels, or 16 GiB of floats. That count wraps to 0 in 32 bits, so the size
    // has to be worked out in a wider type to be refused.
    EXPECT_FALSE(canAllocateFloatImages(1 << 30, 4, 1));
}

}  // namespace
