// The oriented filters' entry points on a caller's buffer: margins, block
// addressing, the 8-bit scaling, the planar enhancement pipeline's flags,
// fields; and the frame conversions they go through.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "planes.h"
#include "prim/colour.h"
#include "prim/memory.h"
#include "prim/parallel.h"
#include "qvio/formats.h"
#include "zazor/colourconv.h"
#include "zazor/frameconv.h"
#include "zazor/zdwl_1s.h"
#include "zazor/zdwl_entry.h"
#include "zdwl_fixtures.h"

// A field buffer too large to be had must come back empty under the
// address sanitizer too, as it does from the general allocator.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
    // AddressSanitizer looks this function up by its unmangled name at start-up, hence extern "C"
    // and the default visibility. Without the option it would abort on an oversized request
    // instead of returning null.
    return "allocator_may_return_null=1";
}

using namespace zazor;

namespace {

const float kSigma[2] = {1.5f, 1.5f};
const float kWeights[8] = {1.0f, 0.8f, 1.2f, 1.0f, 0.9f, 1.1f, 1.0f, 0.7f};
const float kThr12[12] = {8, 8, 8, 7, 7, 7, 6, 6, 6, 5, 5, 5};
const float kSlope12[12] = {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};
const float kUpper[4] = {1.2f, 1.2f, 1.3f, 1.4f};

// A buffer of n samples with the texture's structure: 8-bit (0..255) or
// 16-bit (0..32767), interleaved `channels` a pixel.
template <class T>
std::vector<T> picture(int W, int H, int channels) {
    // The size is widened to size_t before multiplying, so W * H * channels is not computed in
    // int.
    std::vector<T> v(static_cast<size_t>(W) * H * channels);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            for (int c = 0; c < channels; ++c) {
                // Each channel asks for its own texture (c + 1), so swapped channels show up in
                // the comparisons. A value of 1100 becomes (1100 - 1000) / 8 = 12 in 8 bits and
                // 8800 in 16 bits; 2900 becomes 237 and 23200.
                const int t = texture(x, y, c + 1);  // about 1100..2900
                v[(static_cast<size_t>(y) * W + x) * channels + c] =
                    static_cast<T>(sizeof(T) == 1 ? std::clamp((t - 1000) / 8, 0, 255) : t * 8);
            }
    return v;
}

// ---- margins ----

TEST(EdgeEntryPoints, AMarginOnePixelShortIsRefusedUntouched) {
    const int W = 60, H = 50;
    struct Call {
        const char* name;
        // The margin the call needs on every side of its w x h region: 8 for the edge and enhance
        // calls, 12 for the two multi-scale filters. The tested positions below are derived from
        // it.
        int m;
        std::function<int(std::vector<short>&, int x, int y, int w, int h)> run;
    };
    const Call calls[] = {
        {"edge", 8,
         [&](std::vector<short>& b, int x, int y, int w, int h) {
             // The single-plane entry points take a pointer to the block's corner, the margin
             // already subtracted, while x and y still give the region's place in the W x H image
             // for the margin test.
             return zdwlEdge_C1(1, &b[(y - 8) * W + x - 8], W, H, x, y, 400, 1.2f, 0.5f, 0.1f, 1.0f, w, h, 0, kSigma,
                                8, 0, kWeights);
         }},
        {"filterC1", 12,
         [&](std::vector<short>& b, int x, int y, int w, int h) {
             return zdwlFilter_C1(1, &b[(y - 12) * W + x - 12], W, H, x, y, 0.05f, w, h, 0, kThr12, kSlope12, kUpper,
                                  8, 3);
         }},
        {"filterC3", 12,
         [&](std::vector<short>& b, int x, int y, int w, int h) {
             // Unlike the single-plane calls, the interleaved ones get the start of the whole
             // buffer and find the block themselves from x.
             return zdwlFilter_C3(1, b.data(), W, H, x, y, 0.05f, w, h, 0, kThr12, kSlope12, kUpper, 8, 3);
         }},
        {"enhance", 8,
         [&](std::vector<short>& b, int x, int y, int w, int h) {
             const float cs[2] = {0.5f, 0.5f};
             return zdwlEnhance_16s_P3(1, b.data(), W, H, x, y, 400, 1.2f, 0.5f, 0.1f, 1, 0, 1, 1, w, h, 0, kSigma, 8,
                                       5, cs, 1.0f, 0, kWeights);
         }},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(c.name);
        const int m = c.m, w = 20, h = 16;
        // One three-channel buffer serves every call; the single-plane calls use its first W * H
        // samples as their image.
        std::vector<short> buf = picture<short>(W, H, 3);
        const std::vector<short> before = buf;
        // Short on the left, top, right, bottom.
        EXPECT_EQ(c.run(buf, m - 1, m, w, h), 0);
        EXPECT_EQ(c.run(buf, m, m - 1, w, h), 0);
        // For the edge call x is 60 - 8 - 20 + 1 = 33, so the block would end at 33 + 20 + 8 = 61,
        // one column past the width of 60.
        EXPECT_EQ(c.run(buf, W - m - w + 1, m, w, h), 0);
        EXPECT_EQ(c.run(buf, m, H - m - h + 1, w, h), 0);
        EXPECT_EQ(c.run(buf, m, m, -1, h), 0);
        EXPECT_EQ(buf, before);
        // One pixel back is the last position that fits: 32 + 20 + 8 = 60 for the edge call. It
        // must succeed and change the buffer, which shows that the refusals above came from the
        // margin and not from some other argument.
        EXPECT_EQ(c.run(buf, W - m - w, H - m - h, w, h), 1);
        EXPECT_NE(buf, before);
    }
}

// ---- block addressing ----

TEST(EdgeEntryPoints, FilterC3ReadsTheBlockFromTheBuffersFirstPixelOn) {
    const int W = 64, H = 52, w = 24, h = 20;
    // With x = 12 the block starts at column 0, so an ignored x would pass unnoticed; x = 20 moves
    // the start to column 8 and tells the two apart. The row is 0 both times because y is 12, the
    // margin itself.
    for (int x : {12, 20}) {
        std::vector<short> buf = picture<short>(W, H, 3);
        ImageBuf3<short> block(w + 24, h + 24);
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < h + 24; ++j)
                for (int i = 0; i < w + 24; ++i) at(block, k, i, j) = buf[3 * (j * W + x - 12 + i) + k];
        // The planar core run on a separate copy of the block gives both the expected samples and
        // the expected return value.
        const int want = zdwlMultiScale_16s_P3(block, 0, kThr12, kSlope12, kUpper, 4, 0.05f, 2);
        ASSERT_EQ(zdwlFilter_C3(1, buf.data(), W, H, x, 12, 0.05f, w, h, 0, kThr12, kSlope12, kUpper, 4, 2), want);
        // The margins are compared as well as the region, so the entry point must write back the
        // full (w + 24) x (h + 24) block just as the core left it.
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < h + 24; ++j)
                for (int i = 0; i < w + 24; ++i)
                    ASSERT_EQ(buf[3 * (j * W + x - 12 + i) + k], at(block, k, i, j)) << x << " " << i << "," << j;
    }
}

TEST(EdgeEntryPoints, EdgeAndFilterC1ReadTheBlockFromData) {
    // The block's corner is at (22, 12), well away from the origin, so an entry point that added x
    // and y to the data pointer a second time would read other samples and fail.
    const int W = 70, H = 50, x = 30, y = 20, w = 20, h = 14;
    std::vector<short> buf = picture<short>(W, H, 1);
    ImageBuf<short> block;
    plane<short>(block, w + 16, h + 16, [&](int i, int j) { return buf[(y - 8 + j) * W + x - 8 + i]; });
    // With 0 passed just before kWeights, zdwlEdge_C1 must match this core sample for sample. The
    // core receives neither the 0.5f nor kWeights, so those two may not affect the result in this
    // mode.
    const int want = zdwlEdgeCore_16s_C1(block, kSigma, 2, 8, 400, 3.0f, 1.3f, 0.1f);
    ASSERT_EQ(zdwlEdge_C1(1, &buf[(y - 8) * W + x - 8], W, H, x, y, 400, 1.3f, 0.5f, 0.1f, 0.0f, w, h, 2, kSigma, 8, 0,
                          kWeights),
              want);
    for (int j = 0; j < h + 16; ++j)
        for (int i = 0; i < w + 16; ++i) ASSERT_EQ(buf[(y - 8 + j) * W + x - 8 + i], at(block, i, j));
}

// ---- 8-bit scaling ----

TEST(EdgeEntryPoints, EightBitFiltersAreLosslessWhenTheCoreRefuses) {
    const int W = 60, H = 56;
    std::vector<unsigned char> c1 = picture<unsigned char>(W, H, 1), c3 = picture<unsigned char>(W, H, 3);
    const std::vector<unsigned char> c1Before = c1, c3Before = c3;
    // The 5 and the 6 stand where the succeeding calls pass 4 or 8 orientations, and they make the
    // filter return 0. Whatever scaling was done before that must leave each byte as it was.
    EXPECT_EQ(zdwlFilter_C1(0, c1.data(), W, H, 12, 12, 0.05f, 36, 32, 0, kThr12, kSlope12, kUpper, 5, 3), 0);
    EXPECT_EQ(zdwlFilter_C3(0, c3.data(), W, H, 12, 12, 0.05f, 36, 32, 0, kThr12, kSlope12, kUpper, 6, 3), 0);
    EXPECT_EQ(c1, c1Before);
    EXPECT_EQ(c3, c3Before);
    // The 8-bit path is the 16-bit one on samples times 64.
    std::vector<short> wide(c1.begin(), c1.end());
    // The largest product is 255 * 64 = 16320, which fits a short.
    for (short& v : wide) v = static_cast<short>(v * 64);
    float thr64[4];
    // Thresholds are in sample units, so they scale with the samples: 8 becomes 512 and 7 becomes
    // 448. The slopes and upper gains are passed unscaled to both calls.
    for (int i = 0; i < 4; ++i) thr64[i] = kThr12[i] * 64;
    ASSERT_EQ(zdwlFilter_C1(1, wide.data(), W, H, 12, 12, 0.05f, 36, 32, 0, thr64, kSlope12, kUpper, 4, 2), 1);
    ASSERT_EQ(zdwlFilter_C1(0, c1.data(), W, H, 12, 12, 0.05f, 36, 32, 0, kThr12, kSlope12, kUpper, 4, 2), 1);
    for (size_t i = 0; i < c1.size(); ++i) {
        // nearbyint rounds halves to even in the default rounding mode, so 96 / 64 = 1.5 gives 2
        // but 160 / 64 = 2.5 also gives 2. The clamp matches the saturation of filtered values
        // outside a byte's range.
        const int r = static_cast<int>(std::nearbyint(wide[i] / 64.0));
        ASSERT_EQ(c1[i], std::clamp(r, 0, 255)) << i;
    }
}

TEST(EdgeEntryPoints, EdgeStrengthComparesTheWidenedFloat) {
    const int W = 50, H = 44;
    // Each run starts from a fresh picture, and both sample types come back as ints so that one
    // lambda serves both depths. The 34 x 28 region with its margins of 8 covers the whole 50 x 44
    // image.
    auto run = [&](float strength, int is16) {
        std::vector<unsigned char> b8 = picture<unsigned char>(W, H, 1);
        std::vector<short> b16 = picture<short>(W, H, 1);
        void* data = is16 ? static_cast<void*>(b16.data()) : static_cast<void*>(b8.data());
        zdwlEdge_C1(is16, data, W, H, 8, 8, 300, 1.3f, 0.5f, 0.1f, strength, 34, 28, 0, kSigma, 4, 1, kWeights);
        return is16 ? std::vector<int>(b16.begin(), b16.end()) : std::vector<int>(b8.begin(), b8.end());
    };
    for (int is16 : {0, 1}) {
        const std::vector<int> plain = run(0.0f, is16);
        // 1.0999999f is the float just below 1.1f. As a double it is about 1.0999999, under 1.1,
        // so the strength has no effect. 1.1f widens to about 1.10000002, over 1.1, so it does.
        // Comparing in float with a strict "greater than 1.1f" would make the next check fail.
        EXPECT_EQ(run(1.0999999f, is16), plain);
        EXPECT_NE(run(1.1f, is16), plain);
        EXPECT_NE(run(1.2f, is16), plain);
        if (!is16) {
            for (int v : run(3.0f, 0)) ASSERT_TRUE(v >= 0 && v <= 255);
        }
    }
}

// ---- the planar enhancement pipeline ----

struct EnhanceCall {
    // As the tests below use them, bit 1 of flags converts to luma and chroma, bit 2 leaves the
    // output in that form, and bit 4 turns the filtering on. The default 5 filters in luma and
    // chroma and converts back.
    int is16 = 1, flags = 5, weighted = 0;
    float chromaSigma[2] = {0.5f, 0.5f};
    float chromaScale = 1.0f, strength = 1.0f, amount = 1.0f, coring = 0.0f, baseAmount = 1.0f;
    // The default block fills the picture exactly: 8 + 32 + 8 = 48 across and 8 + 24 + 8 = 40
    // down. Enlarging w or h alone therefore breaks the margin rule and the call is refused.
    int W = 48, H = 40, x = 8, y = 8, w = 32, h = 24;
    int run(void* data) const {
        return zdwlEnhance_16s_P3(is16, data, W, H, x, y, 400, 1.2f, 0.6f, 0.1f, amount, coring, baseAmount,
                                  chromaScale, w, h, 0, kSigma, 8, flags, chromaSigma, strength, weighted, kWeights);
    }
    // A new picture is made for every call, so one object can be run again after a field is
    // changed and compared with its earlier output.
    std::vector<short> on16() const {
        std::vector<short> b = picture<short>(W, H, 3);
        result = run(b.data());
        return b;
    }
    // Mutable because on16() is const. It holds the last return value from on16(), and -1 before
    // the first; calling run() directly does not update it.
    mutable int result = -1;
};

TEST(PlanarEnhance, ChromaStageThresholds) {
    EnhanceCall base;
    base.flags = 7;  // luma and offset chroma written back: the chroma is visible as it is
    const std::vector<short> plain = base.on16();
    struct Case {
        float sigma, scale;
        bool same;
    };
    // With amount 2 over base amount 1 a chroma stage that runs shows
    // itself; with both 1 the coring gives its input back, so only the
    // multiplication could change the chroma.
    for (const Case c : {Case{0.51f, 1.0f, true}, Case{0.52f, 1.0f, false}, Case{0.5f, 1.0005f, false}}) {
        // The reference was made with amount 1, so equality in the 0.51 case also requires that
        // amount 2 changes nothing in the luma.
        EnhanceCall e = base;
        e.chromaSigma[0] = e.chromaSigma[1] = c.sigma;
        e.chromaScale = c.scale;
        e.amount = 2.0f;
        const std::vector<short> got = e.on16();
        if (c.same) EXPECT_EQ(got, plain) << c.sigma << " " << c.scale;
        else EXPECT_NE(got, plain) << c.sigma << " " << c.scale;
    }
    EnhanceCall unscaled = base;
    // This scale is enough to start the chroma stage, as the third case showed, but in quarter
    // steps 4 * 1.0005 = 4.002 becomes 4, a factor of 1. With amount back at 1 the output must not
    // change.
    unscaled.chromaScale = 1.0005f;
    EXPECT_EQ(unscaled.on16(), plain);
    // 1.3 scales the chroma by 5/4 (quarter steps), around the offset.
    EnhanceCall scaled = base;
    scaled.chromaScale = 1.3f;
    const std::vector<short> got = scaled.on16();
    for (size_t i = 0; i < got.size(); i += 3) {
        // Scaling the chroma must leave the luma sample exactly as it was.
        ASSERT_EQ(got[i], plain[i]);
        for (int k = 1; k <= 2; ++k) {
            const int c = plain[i + k] - 16384;
            // A sample at either end of the range may have been clipped on output, so the chroma
            // behind it is unknown and no expected value can be worked out. An unclipped 16784 is
            // 400 from the offset and should become 16384 + 500 = 16884.
            if (plain[i + k] <= 0 || plain[i + k] >= 32767) continue;
            const int want = std::clamp(static_cast<int>(std::nearbyint(c * 5 / 4.0)) + 16384, 0, 32767);
            ASSERT_NEAR(got[i + k], want, 1) << i;
        }
    }
}

TEST(PlanarEnhance, FlagsChooseTheWorkAndTheOutput) {
    const EnhanceCall base;
    const std::vector<short> input = picture<short>(base.W, base.H, 3);
    // With x and y equal to the margin of 8, the block starts at the buffer's first pixel, so
    // block and buffer coordinates are the same here.
    auto block = [&](const std::vector<short>& b, int i, int j, int k) { return b[3 * (j * base.W + i) + k]; };

    // flags 1: converted to luma and chroma and back, no filtering, 0.
    EnhanceCall convertOnly = base;
    convertOnly.flags = 1;
    const std::vector<short> there = convertOnly.on16();
    EXPECT_EQ(convertOnly.result, 0);
    // Going to luma and chroma and back rounds in both directions, so a difference of up to 2 is
    // accepted.
    for (size_t i = 0; i < input.size(); ++i) ASSERT_NEAR(there[i], input[i], 2);

    // flags 3: luma, and chroma + 16384, clamped to 0..32767.
    EnhanceCall yuvOut = base;
    yuvOut.flags = 3;
    const std::vector<short> yuv = yuvOut.on16();
    ImageBufC3<unsigned short> rgb;
    rgb.alloc(base.w + 16, base.h + 16);
    for (int j = 0; j < base.h + 16; ++j)
        for (int i = 0; i < base.w + 16; ++i)
            for (int k = 0; k < 3; ++k) at(rgb, i, j, k) = block(input, i, j, k);
    ImageBuf3<short> planes(base.w + 16, base.h + 16);
    // The expected values come from the library's own conversion, so this part pins down the
    // offset, the clamp and the interleaving, not the colour matrix.
    convertRGBToYUV_16u16s_C3P3(rgb, planes, ImageRect(0, 0, planes.size));
    for (int j = 0; j < base.h + 16; ++j)
        for (int i = 0; i < base.w + 16; ++i)
            for (int k = 0; k < 3; ++k)
                ASSERT_EQ(block(yuv, i, j, k), std::clamp(at(planes, k, i, j) + (k ? 16384 : 0), 0, 32767));

    // flags 4: the colour planes filtered, clamped to 0..32767 even where
    // the filter overshoots at black and white.
    std::vector<short> extremes = input;
    // i / 3 / W is the row, which gives horizontal stripes of three black rows and four white
    // ones. Strong sharpening overshoots at their borders.
    for (size_t i = 0; i < extremes.size(); ++i) extremes[i] = (i / 3 / base.W) % 7 < 3 ? 0 : 32767;
    EnhanceCall colour = base;
    colour.flags = 4;
    colour.strength = 3.0f;
    colour.run(extremes.data());
    EXPECT_EQ(colour.run(extremes.data()), 1);
    // A short cannot exceed 32767, so only the lower bound needs a check. An overshoot above white
    // that wrapped around would also appear here as a negative sample.
    for (short v : extremes) ASSERT_GE(v, 0);

    // flags 5 with neutral chroma: only the luma is filtered, sharpening
    // touches plane 0 alone.
    EnhanceCall luma = base;
    const std::vector<short> lumaOnly = luma.on16();
    EXPECT_EQ(luma.result, 1);
    EXPECT_NE(lumaOnly, input);
    // Outside the block nothing moves.
    for (int j = 0; j < base.H; ++j)
        for (int i = 0; i < base.W; ++i)
            if (i >= base.w + 16 || j >= base.h + 16) {
                for (int k = 0; k < 3; ++k) ASSERT_EQ(block(lumaOnly, i, j, k), block(input, i, j, k));
            }
}

TEST(PlanarEnhance, StrengthThresholdOnLumaAndColourWork) {
    // Flags 5 filters the luma and flags 4 the colour planes, and both paths must switch at the
    // same strength as zdwlEdge_C1, between 1.0999999f and 1.1f.
    for (int flags : {5, 4}) {
        EnhanceCall e;
        e.flags = flags;
        e.weighted = 1;
        const std::vector<short> plain = e.on16();
        e.strength = 1.0999999f;
        EXPECT_EQ(e.on16(), plain) << flags;
        e.strength = 1.1f;
        EXPECT_NE(e.on16(), plain) << flags;
        e.strength = 1.2f;
        EXPECT_NE(e.on16(), plain) << flags;
    }
}

TEST(PlanarEnhance, EightBitPathsStayInRange) {
    for (int flags : {1, 3, 4, 5, 7}) {
        EnhanceCall e;
        e.is16 = 0;
        e.flags = flags;
        e.strength = 2.0f;
        e.chromaScale = 1.3f;
        std::vector<unsigned char> b = picture<unsigned char>(e.W, e.H, 3);
        const std::vector<unsigned char> before = b;
        // The return value tells whether filtering was done: flags 1 and 3 only convert and give
        // 0, while 4, 5 and 7 give 1.
        EXPECT_EQ(e.run(b.data()), flags & 4 ? 1 : 0);
        // Pure conversion must come back within 3 levels even though a strength of 2 and a chroma
        // scale of 1.3 are set, so neither may act without bit 4.
        if (flags == 1)
            for (size_t i = 0; i < b.size(); ++i) ASSERT_NEAR(b[i], before[i], 3) << i;
        else EXPECT_NE(b, before) << flags;
    }
}

TEST(PlanarEnhance, FieldModeWorksOnEachFieldAndLeavesAnOddLastRow) {
    EnhanceCall e;
    e.H = 41;  // odd: the last row belongs to no field
    e.h = 20;
    e.y = 9;   // field rows 4..: the margin test sees y / 2 = 4
    e.is16 = 1;
    std::vector<short> whole = picture<short>(e.W, e.H, 3);
    // Region rows 16..23 are rows 8..11 of each field.
    EXPECT_EQ(zdwlEnhance_16u_C3(1, whole.data(), e.W, e.H, 8, 16, 400, 1.2f, 0.6f, 0.1f, 1, 0, 1, 1, 32, 8, 0, kSigma,
                                 8, 5, e.chromaSigma, 1.0f, 1, 0, kWeights),
              1);
    const std::vector<short> input = picture<short>(e.W, e.H, 3);
    std::vector<short> expected = input;
    const int fieldH = e.H / 2;
    std::vector<short> field(3 * e.W * fieldH);
    for (int parity = 0; parity < 2; ++parity) {
        // Each field has 41 / 2 = 20 rows. Parity 0 takes rows 0, 2 .. 38 and parity 1 rows 1, 3
        // .. 39, so the second pass reads nothing the first one wrote.
        extractField_16sC3(parity, expected.data(), e.W, e.H, field.data());
        // Region row 16 and height 8 are halved to 8 and 4 for a field. 8 + 4 + 8 = 20 uses the
        // field's full height, the tightest fit the margin rule allows.
        zdwlEnhance_16s_P3(1, field.data(), e.W, fieldH, 8, 8, 400, 1.2f, 0.6f, 0.1f, 1, 0, 1, 1, 32, 4, 0, kSigma, 8,
                           5, e.chromaSigma, 1.0f, 0, kWeights);
        insertField_16sC3(parity, expected.data(), e.W, e.H, field.data());
    }
    EXPECT_EQ(whole, expected);
    const size_t last = static_cast<size_t>(3) * e.W * (e.H - 1);
    EXPECT_TRUE(std::equal(whole.begin() + last, whole.end(), input.begin() + last));
    // fieldMode 0 is the plain pipeline.
    std::vector<short> plain = input, direct = input;
    EXPECT_EQ(zdwlEnhance_16u_C3(1, plain.data(), e.W, e.H, 8, 8, 400, 1.2f, 0.6f, 0.1f, 1, 0, 1, 1, 32, 24, 0, kSigma,
                                 8, 5, e.chromaSigma, 1.0f, 0, 0, kWeights),
              1);
    zdwlEnhance_16s_P3(1, direct.data(), e.W, e.H, 8, 8, 400, 1.2f, 0.6f, 0.1f, 1, 0, 1, 1, 32, 24, 0, kSigma, 8, 5,
                       e.chromaSigma, 1.0f, 0, kWeights);
    EXPECT_EQ(plain, direct);
}

TEST(PlanarEnhance, AFieldBufferThatCannotBeHadThrows402) {
    EnhanceCall e;
    std::vector<short> whole = picture<short>(e.W, e.H, 3);
    const std::vector<short> before = whole;
    // The picture and its copy are made before the failure is armed, and it is disarmed before
    // they are compared, so the call itself is what runs under it.
    prim::test_hooks::failVectorAllocations(1);
    try {
        zdwlEnhance_16u_C3(1, whole.data(), e.W, e.H, 8, 16, 400, 1.2f, 0.6f, 0.1f, 1, 0, 1, 1, 32, 8, 0, kSigma, 8, 5,
                           kSigma, 1.0f, 1, 0, kWeights);
        ADD_FAILURE() << "no exception";
    } catch (int code) {
        // The error is thrown as a plain int, so a handler for std::exception would not catch it.
        EXPECT_EQ(code, 402);
    }
    prim::test_hooks::failVectorAllocations(0);
    EXPECT_EQ(whole, before);
}

// ---- four-scale denoise of an xRGB block ----

TEST(DenoiseEntry, BordersRefusalsAndTheUntouchedChannel) {
    const int W = 40, H = 36;
    std::vector<unsigned short> src = picture<unsigned short>(W, H, 4);
    // Channel 0 of the source gets its own marker. If it were copied across, dst would show 4242
    // instead of its fill of 7.
    for (size_t i = 0; i < src.size(); i += 4) src[i] = 4242;
    auto call = [&](int mode, std::vector<unsigned short>& dst, int x, int y, int w, int h) {
        // The gain floor 0.05f sits between x and y in the argument list. The strides are in
        // bytes: four channels of two bytes make 8 * W.
        return zdwlDenoise_RGB(mode, src.data(), 8 * W, W, H, x, 0.05f, y, w, h, dst.data(), 8 * W, kThr12, kSlope12,
                               kUpper, 4, 2);
    };
    // The fill of 7 lies far below the source samples, which start at about 8800, so written and
    // unwritten pixels are easy to tell apart.
    std::vector<unsigned short> dst(src.size(), 7);
    const std::vector<unsigned short> untouched = dst;
    // Region at the image's corner: the margin is replicated, only the
    // region is written, channel 0 of dst keeps its value.
    ASSERT_EQ(call(1, dst, 0, 0, 16, 12), 1);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const size_t p = 4 * (static_cast<size_t>(y) * W + x);
            EXPECT_EQ(dst[p], 7);
            if (x >= 16 || y >= 12) ASSERT_EQ(dst[p + 1], 7) << x << "," << y;
            else ASSERT_NE(dst[p + 1], 7);
        }
    // Refusals: mode, position, empty regions, blocks off the image.
    dst = untouched;
    // A negative x or y is not refused as such. At x = -100 even the region plus its margin of 20
    // ends at -100 + 8 + 20 = -72, so no part of the block touches the image.
    for (auto [mode, x, y, w, h] : std::vector<std::array<int, 5>>{
             {2, 4, 4, 8, 8}, {-1, 4, 4, 8, 8}, {1, W + 1, 4, 8, 8}, {1, 4, H + 1, 8, 8}, {1, 4, 4, 0, 8},
             {1, 4, 4, 8, -2}, {1, -100, 4, 8, 8}, {0, 4, -90, 8, 8}})
        EXPECT_EQ(call(mode, dst, x, y, w, h), 0) << mode << " " << x << " " << y << " " << w << " " << h;
    EXPECT_EQ(dst, untouched);
    // A region reaching past the far edges is clipped on writing.
    ASSERT_EQ(call(1, dst, 30, 30, 20, 20), 1);
    EXPECT_NE(dst, untouched);
}

TEST(DenoiseEntry, EightBitMatchesSixteenBitPlanes) {
    const int W = 32, H = 30;
    std::vector<unsigned char> src = picture<unsigned char>(W, H, 4), dst(src.size(), 0);
    ASSERT_EQ(zdwlDenoise_RGB(0, src.data(), 4 * W, W, H, 6, 0.05f, 5, 20, 18, dst.data(), 4 * W, kThr12, kSlope12,
                              kUpper, 4, 2),
              1);
    // Same planes through the library's own steps.
    ImageBuf3<float> planes(60, 58);
    ImageBuf<unsigned char> scratch;
    // The denoise works with a margin of 20 on each side: 20 + 40 = 60 columns and 18 + 40 = 58
    // rows, starting at (-14, -15). The part outside the image is filled by replication.
    ASSERT_EQ(xrgbToPlanes_8u32f(src.data(), 4 * W, W, H, 6 - 20, 5 - 20, planes, scratch), 1);
    zdwldn4scale_32fRGB_P3IR(planes, kThr12, kSlope12, kUpper, 4, 2, 0.05f);
    std::vector<unsigned char> want(src.size(), 0);
    // Reading the planes from (20, 20) skips the margin. The target starts at zero like dst, so
    // channel 0 and the pixels outside the region take part in the comparison too.
    ASSERT_EQ(planesToXrgb_32f8u(planes, 20, 20, want.data(), 4 * W, W, H, 6, 5, 20, 18, scratch), 1);
    EXPECT_EQ(dst, want);
}

// ---- frame conversions ----

TEST(FrameConversions, BlocksReplicateTheNearestRowsAndColumns) {
    const int W = 6, H = 5;
    std::vector<unsigned char> src(4 * W * H);
    for (int i = 0; i < W * H; ++i)
        for (int c = 0; c < 4; ++c) src[4 * i + c] = static_cast<unsigned char>(10 * c + i);
    ImageBuf3<float> planes(5, 4);
    ImageBuf<unsigned char> scratch;
    // Starting at -3, the five columns read source columns 0, 0, 0, 0, 1 and all four rows read
    // row 0. The scratch buffer is passed in unallocated and takes the block's size.
    ASSERT_EQ(xrgbToPlanes_8u32f(src.data(), 4 * W, W, H, -3, -3, planes, scratch), 1);
    EXPECT_EQ(scratch.size, ImageSize(5, 4));
    for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 5; ++i) {
                const int sx = std::max(i - 3, 0), sy = std::max(j - 3, 0);
                // Plane k holds channel k + 1, because channel 0 of each pixel is skipped.
                ASSERT_EQ(at(planes, k, i, j), 10 * (k + 1) + sy * W + sx) << k << " " << i << "," << j;
            }
    // Past the far corner too, 16-bit.
    std::vector<unsigned short> s16(src.begin(), src.end());
    for (auto& v : s16) v = static_cast<unsigned short>(v * 200);
    ImageBuf<unsigned short> scratch16;
    // From (4, 3) the columns read 4, 5, 5, 5, 5 and the rows 3, 4, 4, 4. The last sample is 200 *
    // (30 + 4 * 6 + 5) = 11800.
    ASSERT_EQ(xrgbToPlanes_16u32f(s16.data(), 8 * W, W, H, 4, 3, planes, scratch16), 1);
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 5; ++i) {
            const int sx = std::min(4 + i, W - 1), sy = std::min(3 + j, H - 1);
            ASSERT_EQ(at(planes, 2, i, j), 200 * (30 + sy * W + sx));
        }
    EXPECT_EQ(xrgbToPlanes_8u32f(nullptr, 4 * W, W, H, 0, 0, planes, scratch), 0);
    EXPECT_EQ(xrgbToPlanes_8u32f(src.data(), 4 * W, W, H, W, 0, planes, scratch), 0);   // off the right
    // Rows -4..-1 all lie above the image, so there is nothing to replicate from; the start at -3
    // worked because its last row was row 0.
    EXPECT_EQ(xrgbToPlanes_8u32f(src.data(), 4 * W, W, H, 0, -4, planes, scratch), 0);  // above
}

TEST(FrameConversions, PlanesBackKeepByteZeroAndClip) {
    const int W = 5, H = 4;
    ImageBuf3<float> planes(4, 3);
    for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 4; ++i) at(planes, k, i, j) = k * 100.0f + 10 * j + i + (k == 2 ? 200.4f : 0.5f);
    ImageBuf<unsigned char> scratch;
    scratch.alloc(4, 3);
    std::vector<unsigned char> dst(4 * W * H, 9);
    // Three columns are asked for from x = 3, but only 3 and 4 exist in a width of 5, so the third
    // is dropped and the call still succeeds.
    ASSERT_EQ(planesToXrgb_32f8u(planes, 1, 1, dst.data(), 4 * W, W, H, 3, 2, 3, 2, scratch), 1);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const unsigned char* p = &dst[4 * (y * W + x)];
            EXPECT_EQ(p[0], 9);
            if (x >= 3 && y >= 2) {  // a 2 x 2 part: clipped at the right and bottom
                const int i = x - 3 + 1, j = y - 2 + 1;
                // Halves round to even: 11.5 and 12.5 both become 12, and 21.5 and 22.5 both
                // become 22.
                EXPECT_EQ(p[1], static_cast<int>(std::nearbyint(10 * j + i + 0.5f)));
                EXPECT_EQ(p[3], 255);  // saturated
            } else {
                EXPECT_EQ(p[1], 9);
            }
        }
    // A destination corner outside the image is refused even where part of the area would land on
    // it, as at (-1, 0). Clipping applies only past the right and bottom edges.
    for (auto [x, y] : std::vector<std::pair<int, int>>{{-1, 0}, {0, -1}, {W, 0}, {0, H}})
        EXPECT_EQ(planesToXrgb_32f8u(planes, 0, 0, dst.data(), 4 * W, W, H, x, y, 2, 2, scratch), 0);
    // A part beyond the planes is refused rather than read past them.
    EXPECT_EQ(planesToXrgb_32f8u(planes, 3, 0, dst.data(), 4 * W, W, H, 0, 0, 2, 2, scratch), 0);
    // 16-bit: limited to 32768 in the planes themselves, negatives to 0.
    at(planes, 0, 0, 0) = 40000.0f;
    at(planes, 1, 0, 0) = -5.0f;
    ImageBuf<unsigned short> s16;
    s16.alloc(4, 3);
    std::vector<unsigned short> d16(4 * W * H, 9);
    ASSERT_EQ(planesToXrgb_32f16u(planes, 0, 0, d16.data(), 8 * W, W, H, 0, 0, 1, 1, s16), 1);
    EXPECT_EQ(d16[0], 9);
    EXPECT_EQ(d16[1], 32768);
    EXPECT_EQ(d16[2], 0);
    // The limit is written back into the caller's planes, so they no longer hold the original
    // values after a 16-bit conversion.
    EXPECT_EQ(at(planes, 0, 0, 0), 32768.0f);
}

TEST(FrameConversions, FieldsTakeEverySecondRow) {
    const int W = 2, H = 5;
    std::vector<unsigned char> image(3 * W * H);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<unsigned char>(i);
    std::vector<unsigned char> field(3 * W * (H / 2));
    extractField_8uC3(1, image.data(), W, H, field.data());
    // A row is 2 * 3 = 6 samples, so parity 1 picks row 1 (6..11) and row 3 (18..23).
    EXPECT_EQ(field, (std::vector<unsigned char>{6, 7, 8, 9, 10, 11, 18, 19, 20, 21, 22, 23}));
    for (auto& v : field) v = static_cast<unsigned char>(v + 100);
    insertField_8uC3(0, image.data(), W, H, field.data());
    // Parity 0 puts the field's rows into rows 0 and 2. Sample 12 gets the field's seventh value,
    // 18 + 100 = 118, while row 1, from sample 6, keeps its own.
    EXPECT_EQ(image[0], 106);
    EXPECT_EQ(image[12], 118);
    EXPECT_EQ(image[6], 6);
    EXPECT_EQ(image[24], 24);  // the odd last row
}

// ---- a photograph, on one thread and on many ----

TEST(EdgeEntryOnAPhotograph, OneThreadAndEightGiveTheSameResults) {
    const char* kPhoto = "/usr/lib/python3/dist-packages/skimage/data/coffee.png";
    if (!std::filesystem::exists(kPhoto)) GTEST_SKIP() << kPhoto << " is not installed (python3-skimage)";
    const qvio::Image photo = qvio::loadPng(kPhoto, qvio::Limits{});
    // A 320 x 240 region of the photograph, large enough for the row loops
    // to use threads.
    const int W = photo.width, H = photo.height;
    auto run = [&](int threads) {
        prim::ThreadCountScope scope(threads);
        // The copy takes all rows in one range from row(0), which relies on the image storing them
        // one after another without padding.
        std::vector<unsigned char> px(photo.row(0), photo.row(0) + 3 * W * H);
        // The filter's block is 296 + 24 = 320 by 216 + 24 = 240. Its result stays in px and is
        // the input of the enhancement, so a difference in either step reaches the final
        // comparison.
        zdwlFilter_C3(0, px.data(), W, H, 12, 12, 0.05f, 296, 216, 2, kThr12, kSlope12, kUpper, 8, 3);
        const float cs[2] = {1.0f, 1.0f};
        // The chroma sigma, chroma scale and strength all lie above the limits tested earlier, so
        // those optional stages are run on threads as well. The block reaches column 100 + 304 + 8
        // = 412 and row 332, which the photograph must be large enough to hold.
        zdwlEnhance_16s_P3(0, px.data(), W, H, 100, 100, 6, 1.2f, 0.6f, 0.1f, 2, 1, 1, 1.3f, 304, 224, 0, kSigma, 8,
                           5, cs, 1.5f, 1, kWeights);
        return px;
    };
    const std::vector<unsigned char> one = run(1);
    // The bytes must match exactly, with no tolerance: how the work is divided among threads may
    // not influence a single sample.
    EXPECT_EQ(run(8), one);
}

}  // namespace
