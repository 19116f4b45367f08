// The primitives of the effect's stages: the float colour twist and HLS,
// Sobel derivatives, Canny lines, the cubic table and the Bartlett window,
// against per-pixel references and pinned values, on padded steps and
// regions inside larger buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "prim/prim.h"

using namespace prim;

namespace {

// Tests the image primitives for colour conversion, Sobel derivatives, Canny lines, cubic table
// lookup and the Bartlett window. Expected values come from short reference loops, from
// hand-computed numbers, or from a second form of the same operation that must agree bit for bit.
// Images mostly sit in Framed buffers, whose sentinel border reveals writes outside the region.
// The filters that need scratch memory follow one order: ask for the buffer size, allocate, then
// call.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A w x h image with a padded row step and a sentinel frame around the
// region of interest, which starts at (frame, frame).
template <class T>
struct Framed {
    // stride counts elements, while step() gives the bytes that the primitives take.
    int w, h, frame, stride;
    std::vector<T> v;
    // Three extra elements follow the right frame, so even with frame 0 a row is longer than w.
    // For w = 5 and frame = 1 the stride is 10. The member stride must be declared before v, whose
    // size uses it.
    Framed(int w, int h, int frame, T fill) : w(w), h(h), frame(frame), stride(w + 2 * frame + 3),
                                              v(static_cast<std::size_t>(stride) * (h + 2 * frame), fill) {}
    int step() const { return stride * static_cast<int>(sizeof(T)); }
    // Coordinates are relative to the region, so the frame is reached with -frame up to w + frame
    // - 1, and likewise for y. With frame 1, at(-1, -1) is the first element of the buffer.
    T& at(int x, int y) { return v[static_cast<std::size_t>(y + frame) * stride + x + frame]; }
    T at(int x, int y) const { return v[static_cast<std::size_t>(y + frame) * stride + x + frame]; }
    T* roi() { return &at(0, 0); }
    Size size() const { return {w, h}; }
};

// ---- colour ----

TEST(ColourTwist, AppliesTheMatrixInPlaceInsideTheRegion) {
    // Each row holds three weights and an offset. The first two rows read planes other than the
    // one they write, so an in-place version that stored one result before reading all three
    // inputs would fail.
    const f32 m[3][4] = {{0.5f, -1.0f, 2.0f, 0.25f}, {1.0f, 0.0f, 0.0f, -1.0f}, {0.1f, 0.2f, 0.3f, 0.0f}};
    Framed<f32> a(5, 3, 1, -7.0f), b(5, 3, 1, -7.0f), c(5, 3, 1, -7.0f);
    std::mt19937 rng(3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            // Multiples of 1/64 are exact in single precision, so the inputs carry no rounding of
            // their own.
            a.at(x, y) = static_cast<f32>(rng() % 100) / 64.0f;
            b.at(x, y) = static_cast<f32>(rng() % 100) / 64.0f;
            c.at(x, y) = static_cast<f32>(rng() % 100) / 64.0f;
        }
    // The call overwrites its inputs, so the expected values are computed from these copies.
    const Framed<f32> a0 = a, b0 = b, c0 = c;
    f32* planes[3] = {a.roi(), b.roi(), c.roi()};
    ASSERT_EQ(colorTwistP3InPlace(planes, a.step(), a.size(), m), StsNoErr);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            const f32 p = a0.at(x, y), q = b0.at(x, y), r = c0.at(x, y);
            // The comparison is exact, so the order of the additions matters: the three products
            // from left to right, then the offset.
            EXPECT_EQ(a.at(x, y), m[0][0] * p + m[0][1] * q + m[0][2] * r + m[0][3]);
            EXPECT_EQ(b.at(x, y), m[1][0] * p + m[1][1] * q + m[1][2] * r + m[1][3]);
            EXPECT_EQ(c.at(x, y), m[2][0] * p + m[2][1] * q + m[2][2] * r + m[2][3]);
        }
    EXPECT_EQ(a.at(-1, -1), -7.0f);
    EXPECT_EQ(c.at(5, 2), -7.0f) << "nothing right of the region";
    EXPECT_EQ(b.at(0, 3), -7.0f) << "nothing below the region";
}

struct HlsCase {
    // Hue, lightness and saturation all use a scale of 0 to 1; a hue of 1/3 is a third of the
    // circle.
    f32 r, g, b, h, l, s;
};

TEST(Hls, KnownColoursOnTheUnitScale) {
    // For {0.2, 0.4, 0.6} the largest is 0.6 and the smallest 0.2: lightness (0.6 + 0.2) / 2 =
    // 0.4, saturation 0.4 / 0.8 = 0.5. Blue is largest, so the hue is (4 + (0.2 - 0.4) / 0.4) / 6
    // = 7/12. Grey has no hue, and 0 is expected for it.
    const HlsCase cases[] = {
        {1, 0, 0, 0, 0.5f, 1},            {0, 1, 0, 1.0f / 3, 0.5f, 1},     {0, 0, 1, 2.0f / 3, 0.5f, 1},
        {1, 1, 0, 1.0f / 6, 0.5f, 1},     {1, 0, 1, 5.0f / 6, 0.5f, 1},     {0.3f, 0.3f, 0.3f, 0, 0.3f, 0},
        {0.2f, 0.4f, 0.6f, 7.0f / 12, 0.4f, 0.5f}, {1, 0.5f, 0.5f, 0, 0.75f, 1},
        {0.625f, 0.375f, 0.375f, 0, 0.5f, 0.25f},
    };
    for (const HlsCase& c : cases) {
        const f32 rgb[3] = {c.r, c.g, c.b};
        f32 hls[3], back[3];
        ASSERT_EQ(rgbToHls(rgb, 12, hls, 12, {1, 1}), StsNoErr);
        EXPECT_NEAR(hls[0], c.h, 1e-6) << c.r << " " << c.g << " " << c.b;
        EXPECT_NEAR(hls[1], c.l, 1e-6);
        EXPECT_NEAR(hls[2], c.s, 1e-6);
        ASSERT_EQ(hlsToRgb(hls, 12, back, 12, {1, 1}), StsNoErr);
        EXPECT_NEAR(back[0], c.r, 1e-6);
        EXPECT_NEAR(back[1], c.g, 1e-6);
        EXPECT_NEAR(back[2], c.b, 1e-6);
    }
}

TEST(Hls, PlanarFormsMatchThePixelFormsOverAColourGrid) {
    // Every colour of an 11-step grid, as planes and as interleaved pixels.
    const int n = 11 * 11 * 11;
    std::vector<f32> rgb(3 * n), planes(3 * n);
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k) {
            // Reads i as a three-digit number in base 11, red lowest: i = 125 gives digits 4, 0, 1
            // and so the colour (0.4, 0, 0.1).
            const int digit = k == 0 ? i % 11 : k == 1 ? i / 11 % 11 : i / 121;
            rgb[3 * i + k] = planes[k * n + i] = static_cast<f32>(digit) / 10.0f;
        }
    std::vector<f32> hls(3 * n), back(3 * n);
    ASSERT_EQ(rgbToHls(rgb.data(), 12 * n, hls.data(), 12 * n, {n, 1}), StsNoErr);
    ASSERT_EQ(hlsToRgb(hls.data(), 12 * n, back.data(), 12 * n, {n, 1}), StsNoErr);
    // The three planes lie one after another in a single vector, each being one row of n floats,
    // hence the step of 4 * n bytes.
    f32* p[3] = {planes.data(), planes.data() + n, planes.data() + 2 * n};
    ASSERT_EQ(rgbToHlsP3InPlace(p, 4 * n, {n, 1}), StsNoErr);
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k) {
            // The two forms must agree exactly, while the round trip below is only held to a
            // tolerance.
            ASSERT_EQ(planes[k * n + i], hls[3 * i + k]) << i;
            ASSERT_GE(hls[3 * i + k], 0.0f);
            ASSERT_LE(hls[3 * i + k], 1.0f + 1e-6f) << "within rounding of the unit scale";
            ASSERT_NEAR(back[3 * i + k], rgb[3 * i + k], 2e-6) << "round trip of colour " << i;
        }
    // The planes now hold the same HLS bits as the interleaved array, so converting them back must
    // reproduce its RGB result exactly.
    ASSERT_EQ(hlsToRgbP3InPlace(p, 4 * n, {n, 1}), StsNoErr);
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k) ASSERT_EQ(planes[k * n + i], back[3 * i + k]);
}

TEST(Hls, AnyFloatIsSafe) {
    const f32 inf = std::numeric_limits<f32>::infinity();
    // The fifth colour has maximum 1.5 and minimum 0.5, so the saturation divides by 2 - 1.5 - 0.5
    // = 0. The last is black and gives an ordinary lightness of 0.
    const f32 in[6][3] = {{kNaN, 0.5f, 0.2f}, {inf, 0, 0}, {-inf, 1, 0}, {2, -1, 0.5f}, {1.5f, 0.5f, 0.5f}, {0, 0, 0}};
    f32 out[6][3], back[6][3];
    ASSERT_EQ(rgbToHls(&in[0][0], 18 * 4, &out[0][0], 18 * 4, {6, 1}), StsNoErr);
    // Feeds the NaN and infinite results of the first conversion into the second; only its status
    // is checked.
    ASSERT_EQ(hlsToRgb(&out[0][0], 18 * 4, &back[0][0], 18 * 4, {6, 1}), StsNoErr);
    EXPECT_EQ(out[5][1], 0.0f);
    // M + m = 2 with M > m divides by zero in the formula: an infinite
    // saturation, no crash.
    EXPECT_TRUE(std::isinf(out[4][2]));
}

// The planar forms work four pixels at a time: each lane must give the
// one-pixel form's bits, whatever the floats (NaN, infinities, signed
// zeros, values off the unit scale, every tie between the components).
TEST(Hls, PlanarFormsGiveThePixelFormsBitsOnAnyFloats) {
    const f32 inf = std::numeric_limits<f32>::infinity();
    const f32 specials[] = {kNaN, inf, -inf, 0.0f, -0.0f, 0.5f, 1.0f, 2.0f, -1.0f, 1e-30f, 0.25f, 0.75f};
    std::mt19937 rng(31);
    std::uniform_real_distribution<f32> wide(-0.5f, 1.5f);
    // 4001 leaves one pixel over after steps of four and also after steps of eight, so the tail
    // code runs in both cases.
    const int n = 4001;  // a tail beyond the four-pixel steps
    std::vector<f32> pixels(3 * n);
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k) {
            // One draw in eight takes a special value, one copies another component, the rest are
            // ordinary. The copy for component 0 reads component 2, which is still 0 at that
            // point, so it yields a zero rather than a tie.
            const unsigned draw = rng() % 8;
            pixels[3 * i + k] = draw == 0   ? specials[rng() % std::size(specials)]
                                : draw == 1 ? pixels[3 * i + (k + 2) % 3]  // ties with a neighbour
                                            : wide(rng);
        }
    // Splits interleaved pixels into planes, converts those in place and returns them. It checks
    // with EXPECT because ASSERT cannot be used in a function that returns a value.
    auto planar = [&](const std::vector<f32>& interleaved, bool toHls) {
        std::vector<f32> planes(3 * n);
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < 3; ++k) planes[k * n + i] = interleaved[3 * i + k];
        f32* p[3] = {planes.data(), planes.data() + n, planes.data() + 2 * n};
        EXPECT_EQ(toHls ? rgbToHlsP3InPlace(p, 4 * n, {n, 1}) : hlsToRgbP3InPlace(p, 4 * n, {n, 1}), StsNoErr);
        return planes;
    };
    // Compares bytes because == would reject equal NaNs and accept 0 for -0. A failing ASSERT
    // leaves only this lambda, not the test.
    auto sameBits = [&](const std::vector<f32>& planes, const std::vector<f32>& interleaved, const char* what) {
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < 3; ++k)
                ASSERT_EQ(std::memcmp(&planes[k * n + i], &interleaved[3 * i + k], sizeof(f32)), 0)
                    << what << " pixel " << i << " component " << k << ": " << interleaved[3 * i + k] << " vs "
                    << planes[k * n + i];
    };
    // With the eight-pixel lanes where the processor has them, and without.
    for (bool withoutAvx2 : {false, true}) {
        SCOPED_TRACE(withoutAvx2);
        // Set before any conversion of the round, so the pixel form and the planar form are both
        // run under the same setting.
        test_hooks::filterWithoutAvx2(withoutAvx2);
        std::vector<f32> hls(3 * n), rgb(3 * n);
        ASSERT_EQ(rgbToHls(pixels.data(), 12 * n, hls.data(), 12 * n, {n, 1}), StsNoErr);
        sameBits(planar(pixels, true), hls, "to HLS");
        // Back from the HLS values and from the raw floats read as HLS.
        for (const std::vector<f32>* in : {&hls, &pixels}) {
            ASSERT_EQ(hlsToRgb(in->data(), 12 * n, rgb.data(), 12 * n, {n, 1}), StsNoErr);
            sameBits(planar(*in, false), rgb, "to RGB");
        }
        // The clamped form: as thresholdLT(0) and thresholdGT(1) and then the
        // conversion.
        std::vector<f32> planes(3 * n), clamped = pixels;
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < 3; ++k) planes[k * n + i] = pixels[3 * i + k];
        f32* p[3] = {planes.data(), planes.data() + n, planes.data() + 2 * n};
        ASSERT_EQ(clampedHlsToRgbP3InPlace(p, 4 * n, {n, 1}), StsNoErr);
        // The interleaved array is treated as one row of 3 * n samples, since the clamp is the
        // same for all three components.
        ASSERT_EQ(thresholdLT(clamped.data(), 12 * n, {3 * n, 1}, 0.0f), StsNoErr);
        ASSERT_EQ(thresholdGT(clamped.data(), 12 * n, {3 * n, 1}, 1.0f), StsNoErr);
        ASSERT_EQ(hlsToRgb(clamped.data(), 12 * n, rgb.data(), 12 * n, {n, 1}), StsNoErr);
        sameBits(planes, rgb, "clamped to RGB");
    }
    // The switch outlasts this test, so it is turned back for the tests that follow.
    test_hooks::filterWithoutAvx2(false);
}

// ---- Sobel ----

// Direct reference: the separable mask as one 2-D sum over the bordered
// source.
std::vector<int> sobelReference(Framed<u8>& src, int mask, bool xDerivative, Border border, u8 value) {
    // s smooths and d differentiates; the 2-D mask is their product. With 8-bit input the largest
    // size of a sum is 16 * 3 * 255 = 12240 for mask 5, which fits the 16-bit destination.
    static const int s3[3] = {1, 2, 1}, d3[3] = {-1, 0, 1};
    static const int s5[5] = {1, 4, 6, 4, 1}, d5[5] = {-1, -2, 0, 2, 1};
    const int* s = mask == 3 ? s3 : s5;
    const int* d = mask == 3 ? d3 : d5;
    const int r = mask / 2;
    std::vector<int> out(static_cast<std::size_t>(src.w) * src.h);
    for (int y = 0; y < src.h; ++y)
        for (int x = 0; x < src.w; ++x) {
            int sum = 0;
            for (int j = 0; j < mask; ++j)
                for (int i = 0; i < mask; ++i) {
                    // A negative index from borderIndex means that the position has no source
                    // pixel, and the constant value is used instead.
                    const int sx = borderIndex(x + i - r, src.w, border), sy = borderIndex(y + j - r, src.h, border);
                    const int v = (sx < 0 || sy < 0) ? value : src.at(sx, sy);
                    // The taps are not flipped: d[0] = -1 belongs to the leftmost or topmost
                    // pixel, so brightness rising to the right or downwards gives a positive sum.
                    sum += (xDerivative ? s[j] * d[i] : s[i] * d[j]) * v;
                }
            out[static_cast<std::size_t>(y) * src.w + x] = sum;
        }
    return out;
}

TEST(Sobel, BothDerivativesMatchTheReferenceForEveryMaskAndBorder) {
    // The frame holds 255 rather than border values, so a filter that reads real memory beyond the
    // region instead of applying the border rule gives a different result.
    Framed<u8> src(11, 9, 2, 255);
    std::mt19937 rng(5);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 11; ++x) src.at(x, y) = static_cast<u8>(rng() % 256);
    for (int mask : {3, 5})
        for (Border border : {Border::Repl, Border::Const, Border::MirrorR})
            for (bool dx : {true, false}) {
                // The buffer size depends on the mask as well as on the image, so it is asked for
                // again in each round.
                int bytes = 0;
                ASSERT_EQ(sobelBufferSize(src.size(), mask, &bytes), StsNoErr);
                std::vector<u8> buffer(bytes);
                Framed<s16> dst(11, 9, 1, 1234);
                // The border value 7 is passed for every border kind, and the reference gets the
                // same one.
                const Status st = dx ? filterSobelNegVertBorder(src.roi(), src.step(), dst.roi(), dst.step(),
                                                                src.size(), mask, border, 7, buffer.data())
                                     : filterSobelHorizBorder(src.roi(), src.step(), dst.roi(), dst.step(),
                                                              src.size(), mask, border, 7, buffer.data());
                ASSERT_EQ(st, StsNoErr);
                const std::vector<int> ref = sobelReference(src, mask, dx, border, 7);
                for (int y = 0; y < 9; ++y)
                    for (int x = 0; x < 11; ++x)
                        ASSERT_EQ(dst.at(x, y), ref[y * 11 + x])
                            << "mask " << mask << " dx " << dx << " border " << static_cast<int>(border) << " at "
                            << x << "," << y;
                EXPECT_EQ(dst.at(-1, 0), 1234);
                EXPECT_EQ(dst.at(11, 8), 1234);
            }
}

TEST(Sobel, AStepGivesFourOrFortyEightTimesItsHeight) {
    // Columns 0 to 3 are 0 and columns 4 to 7 are 10, the same in every row, so the vertical
    // derivative has to be 0.
    Framed<u8> src(8, 5, 0, 0);
    for (int y = 0; y < 5; ++y)
        for (int x = 4; x < 8; ++x) src.at(x, y) = 10;
    for (int mask : {3, 5}) {
        int bytes = 0;
        sobelBufferSize(src.size(), mask, &bytes);
        std::vector<u8> buffer(bytes);
        Framed<s16> gx(8, 5, 0, 0), gy(8, 5, 0, 0);
        filterSobelNegVertBorder(src.roi(), src.step(), gx.roi(), gx.step(), src.size(), mask, Border::Repl, 0,
                                 buffer.data());
        filterSobelHorizBorder(src.roi(), src.step(), gy.roi(), gy.step(), src.size(), mask, Border::Repl, 0,
                               buffer.data());
        // At column 3 the mask of 3 sees one bright column: 1 * 10 times the smoothing sum 4 gives
        // 40. The mask of 5 sees two, with weights 2 and 1: 3 * 10 * 16 = 480.
        EXPECT_EQ(gx.at(3, 2), mask == 3 ? 40 : 480) << "brighter to the right is positive";
        EXPECT_EQ(gx.at(0, 2), 0);
        EXPECT_EQ(gy.at(3, 2), 0);
    }
    int bytes = 0;
    // An even mask has no centre pixel and is refused.
    EXPECT_EQ(sobelBufferSize({8, 5}, 4, &bytes), StsBadArg);
}

// The one-pass magnitude against what the gradient edges did with the two
// derivative planes: absolute values, a scaled sum, 8 bits. A wide image
// (rows cross the primitive's 256-column chunks), every mask, border and
// the scales in use around the edge ones; in place too.
TEST(Sobel, MagnitudeInOnePassEqualsTheDerivativesCombined) {
    const int w = 300, h = 7;
    Framed<u8> src(w, h, 1, 99);
    std::mt19937 rng(8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) src.at(x, y) = static_cast<u8>(rng() % 4 == 0 ? rng() % 256 : (x * 7 + y) % 256);
    for (int mask : {3, 5})
        for (Border border : {Border::Repl, Border::Const})
            for (int scaleBits : {0, 1, 2, 5}) {
                SCOPED_TRACE(testing::Message() << "mask " << mask << " border " << static_cast<int>(border)
                                                << " scale " << scaleBits);
                int bytes = 0;
                ASSERT_EQ(sobelBufferSize(src.size(), mask, &bytes), StsNoErr);
                std::vector<u8> buffer(bytes);
                Framed<s16> gx(w, h, 0, 0), gy(w, h, 0, 0);
                filterSobelNegVertBorder(src.roi(), src.step(), gx.roi(), gx.step(), src.size(), mask, border, 3,
                                         buffer.data());
                filterSobelHorizBorder(src.roi(), src.step(), gy.roi(), gy.step(), src.size(), mask, border, 3,
                                       buffer.data());
                // Both absolute values must be taken before the sum, or derivatives of opposite
                // sign would cancel.
                absInPlace(gx.roi(), gx.step(), gx.size());
                absInPlace(gy.roi(), gy.step(), gy.size());
                // The sum ends up in gy, which is the plane converted to 8 bits next.
                addInPlace(gx.roi(), gx.step(), gy.roi(), gy.step(), gy.size(), scaleBits);
                Framed<u8> expected(w, h, 0, 0);
                convert(gy.roi(), gy.step(), expected.roi(), expected.step(), gy.size());

                Framed<u8> out(w, h, 1, 77);
                ASSERT_EQ(sobelMagnitude8u(src.roi(), src.step(), out.roi(), out.step(), src.size(), mask, scaleBits,
                                           border, 3, buffer.data()),
                          StsNoErr);
                // Source and destination are the same region here. A row overwritten before its
                // neighbours have read it would change their results, so this run fails if the
                // primitive does not keep the old rows.
                Framed<u8> inPlace = src;
                sobelMagnitude8u(inPlace.roi(), inPlace.step(), inPlace.roi(), inPlace.step(), src.size(), mask,
                                 scaleBits, border, 3, buffer.data());
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        ASSERT_EQ(out.at(x, y), expected.at(x, y)) << x << "," << y;
                        ASSERT_EQ(inPlace.at(x, y), expected.at(x, y)) << x << "," << y;
                    }
                EXPECT_EQ(out.at(-1, 0), 77);
                EXPECT_EQ(out.at(w, h - 1), 77);
            }
}

// ---- Canny ----

// dx given per column (the same in every row unless changed), dy 0.
std::vector<u8> cannyOf(const std::vector<std::vector<s16>>& dxRows, const std::vector<std::vector<s16>>& dyRows,
                        f32 low, f32 high) {
    // Packs the rows without padding, so the steps are 2 * w bytes for the derivatives and w for
    // the output. There must be at least one row, and all rows need the width of the first.
    const int h = static_cast<int>(dxRows.size()), w = static_cast<int>(dxRows[0].size());
    std::vector<s16> dx, dy;
    for (int y = 0; y < h; ++y) {
        dx.insert(dx.end(), dxRows[y].begin(), dxRows[y].end());
        dy.insert(dy.end(), dyRows[y].begin(), dyRows[y].end());
    }
    int bytes = 0;
    EXPECT_EQ(cannyBufferSize({w, h}, &bytes), StsNoErr);
    // The output starts at 77, neither of the two values expected from the filter, so a pixel left
    // unwritten is noticed.
    std::vector<u8> buffer(bytes), out(static_cast<std::size_t>(w) * h, 77);
    EXPECT_EQ(canny(dx.data(), 2 * w, dy.data(), 2 * w, out.data(), w, {w, h}, low, high, buffer.data()), StsNoErr);
    return out;
}

TEST(Canny, OnePixelLinesGrowFromStrongPixelsThroughWeakOnes) {
    // Ridge at column 3 strong in row 0 only; ridge at column 7 weak
    // throughout; a plateau of two equal maxima at columns 10 and 11.
    const int w = 13, h = 5;
    std::vector<std::vector<s16>> dx(h), dy(h, std::vector<s16>(w, 0));
    // With limits 5 and 30, column 3 starts at 40 in row 0, and its 20s below join through that
    // pixel. Column 7 also has 20s but touches no strong pixel and vanishes. The 10s and 8s beside
    // the ridges pass the low limit but are no maxima. Of the equal pair of 35s only the first
    // column is kept.
    for (int y = 0; y < h; ++y) dx[y] = {0, 0, 10, static_cast<s16>(y == 0 ? 40 : 20), 10, 0, 8, 20, 8, 0, 35, 35, 0};
    const std::vector<u8> out = cannyOf(dx, dy, 5.0f, 30.0f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            EXPECT_EQ(out[y * w + x], (x == 3 || x == 10) ? 255 : 0) << x << "," << y;
    // Nothing above the high threshold: no edges at all; NaN: none either.
    for (u8 v : cannyOf(dx, dy, 5.0f, 50.0f)) EXPECT_EQ(v, 0);
    for (u8 v : cannyOf(dx, dy, kNaN, kNaN)) EXPECT_EQ(v, 0);
}

TEST(Canny, DirectionsAndTheImageEdge) {
    // A vertical gradient (dy) makes a horizontal line; a diagonal gradient
    // (dx = dy) compares along the down-right diagonal; magnitudes outside
    // count as 0, so the outermost pixels can be edges.
    const int w = 5, h = 5;
    // With dx zero everywhere the gradient is purely vertical, so each pixel is compared with
    // those above and below it.
    std::vector<std::vector<s16>> zero(h, std::vector<s16>(w, 0));
    std::vector<std::vector<s16>> dy = zero;
    // Row 0 has 30 against 0 outside the image and 10 below, so it is kept; row 1 loses to it.
    dy[0] = {30, 30, 30, 30, 30};
    dy[1] = {10, 10, 10, 10, 10};
    std::vector<u8> out = cannyOf(zero, dy, 5.0f, 20.0f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) EXPECT_EQ(out[y * w + x], y == 0 ? 255 : 0) << x << "," << y;

    // Along the gradient's own diagonal a pixel must beat both neighbours:
    // only the stronger (1, 1) does.
    std::vector<std::vector<s16>> d = zero;
    // (0, 0) and (2, 2) lose to the 60 between them. (3, 3) and (4, 4) merely equal the pixel
    // before them on the diagonal, which is not enough; the same tie rule keeps column 10 and
    // drops column 11 in the test above.
    for (int i = 0; i < 5; ++i) d[i][i] = 40;
    d[1][1] = 60;
    out = cannyOf(d, d, 5.0f, 50.0f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) EXPECT_EQ(out[y * w + x], (x == 1 && y == 1) ? 255 : 0) << x << "," << y;
}

// ---- cubic table ----

TEST(LutCubic, FollowsTheCubicThroughTheNearestFourPoints) {
    // Points on x^3: the cubic through any four of them is x^3 itself.
    const f32 levels[5] = {0, 1, 2, 3, 4}, values[5] = {0, 1, 8, 27, 64};
    // The first six samples lie inside the table and the last is its first level. 4.0 is the last
    // level, and -1 and NaN are outside. The covered range includes the first level but not the
    // last.
    const f32 in[10] = {0.5f, 1.5f, 2.0f, 2.75f, 3.5f, 3.999f, 4.0f, -1.0f, kNaN, 0.0f};
    Framed<f32> img(10, 1, 1, -3.0f);
    for (int x = 0; x < 10; ++x) img.at(x, 0) = in[x];
    ASSERT_EQ(lutCubicInPlace(img.roi(), img.step(), img.size(), levels, values, 5), StsNoErr);
    for (int x = 0; x < 6; ++x) EXPECT_NEAR(img.at(x, 0), std::pow(in[x], 3.0), 1e-4) << in[x];
    EXPECT_EQ(img.at(2, 0), 8.0f) << "a level gives its value exactly";
    EXPECT_EQ(img.at(9, 0), 0.0f);
    // The table would give 64 here; the sample keeps its own 4 because the range ends before the
    // last level.
    EXPECT_EQ(img.at(6, 0), 4.0f) << "the last level and beyond stay";
    EXPECT_EQ(img.at(7, 0), -1.0f) << "below the first level stays";
    EXPECT_TRUE(std::isnan(img.at(8, 0)));
    EXPECT_EQ(img.at(-1, 0), -3.0f);
}

TEST(LutCubic, TablesThatAreNotStrictlyIncreasingChangeNothing) {
    const f32 flat[9] = {}, values[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const f32 nanLevels[5] = {0, 1, kNaN, 3, 4};
    f32 v[3] = {0.0f, 0.5f, -0.5f};
    EXPECT_EQ(lutCubicInPlace(v, 12, {3, 1}, flat, values, 9), StsBadArg);
    EXPECT_EQ(lutCubicInPlace(v, 12, {3, 1}, nanLevels, values, 5), StsBadArg);
    // A cubic needs four points, so three levels are refused for their number although they do
    // increase.
    EXPECT_EQ(lutCubicInPlace(v, 12, {3, 1}, values, values, 3), StsSizeErr);
    EXPECT_EQ(v[0], 0.0f);
    EXPECT_EQ(v[1], 0.5f);
    // Levels whose distances multiply below the smallest float still
    // interpolate.
    const f32 close[4] = {0, 1e-30f, 2e-30f, 3e-30f}, ramp[4] = {0, 1, 2, 3};
    // Halfway between the second and third level on a straight ramp, so the answer is 1.5. Three
    // distances of about 1e-30 multiplied together would be 0 in single precision, whereas their
    // ratios are ordinary numbers.
    f32 w = 1.5e-30f;
    EXPECT_EQ(lutCubicInPlace(&w, 4, {1, 1}, close, ramp, 4), StsNoErr);
    EXPECT_NEAR(w, 1.5f, 1e-5);
}

TEST(LutCubic, FindsTheIntervalOfEverySampleOnUnevenLevels) {
    // Levels crowded at one end and sparse at the other, so the search
    // meets intervals much shorter and much longer than an even share;
    // samples on, just beside and between the levels.
    std::vector<f32> levels, values;
    for (int i = 0; i < 31; ++i) {
        // The levels run from -1 to 3. The first gap is 4 / 27000, about 0.00015, and the last
        // about 0.39, against an even share of 4 / 30, about 0.13.
        levels.push_back(static_cast<f32>(std::pow(i / 30.0, 3.0) * 4.0 - 1.0));
        values.push_back(static_cast<f32>(std::sin(i * 0.7)));
    }
    std::vector<f32> in;
    for (f32 l : levels) {
        in.push_back(l);
        // The closest floats on either side of a level show whether the search picks the right
        // interval at its very ends.
        in.push_back(std::nextafter(l, -10.0f));
        in.push_back(std::nextafter(l, 10.0f));
    }
    for (int i = 0; i <= 1000; ++i) in.push_back(-1.0f + 4.0f * i / 1000.0f);
    std::vector<f32> out = in;
    const int n = static_cast<int>(out.size());
    ASSERT_EQ(lutCubicInPlace(out.data(), n * 4, {n, 1}, levels.data(), values.data(), 31), StsNoErr);
    for (int x = 0; x < n; ++x) {
        const f32 v = in[x];
        // Samples below the first level, at the last or above it must come back unchanged.
        if (!(v >= levels[0] && v < levels[30])) {
            EXPECT_EQ(out[x], v);
            continue;
        }
        // A plain downward scan finds the last level not above v. The check above guarantees that
        // it stops at 0 at the latest and that 29 is the highest interval needed.
        int k = 29;
        while (levels[k] > v) --k;
        // Takes one point before the interval and two after it, shifted inwards at the ends: k =
        // 10 uses points 9 to 12, k = 0 uses 0 to 3, and k = 29 uses 27 to 30.
        const int j0 = std::clamp(k - 1, 0, 27);
        if (v == levels[k]) {
            EXPECT_EQ(out[x], values[k]) << v;
            continue;
        }
        // Lagrange's form of the cubic: each value is weighted by a product that is 1 at its own
        // level and 0 at the other three. Dividing factor by factor in double keeps the closely
        // spaced levels accurate.
        double sum = 0;
        for (int j = 0; j < 4; ++j) {
            double term = values[j0 + j];
            for (int m = 0; m < 4; ++m)
                if (m != j) term *= (static_cast<double>(v) - levels[j0 + m]) / (static_cast<double>(levels[j0 + j]) - levels[j0 + m]);
            sum += term;
        }
        EXPECT_NEAR(out[x], sum, 1e-5) << v;
    }
}

// ---- Bartlett window ----

TEST(WinBartlett, MultipliesByTheTriangleOfEachSide) {
    Framed<f32> img(5, 4, 1, 9.0f);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) img.at(x, y) = 3.0f;
    ASSERT_EQ(winBartlettSepInPlace(img.roi(), img.step(), img.size()), StsNoErr);
    // The weight is 1 - |2x / (w - 1) - 1|, so for five columns it rises from 0 to 1 at the middle
    // and falls back to 0.
    const f32 wx[5] = {0, 0.5f, 1, 0.5f, 0};
    // An even side has no sample at the peak: four rows give 0, 2/3, 2/3, 0. The fractions are
    // written out as the formula so that they round as single-precision values do.
    const f32 wy[4] = {0, 1 - std::fabs(2.0f / 3.0f - 1), 1 - std::fabs(4.0f / 3.0f - 1), 0};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(img.at(x, y), 3.0f * (wx[x] * wy[y])) << x << "," << y;
    EXPECT_EQ(img.at(5, 0), 9.0f);
    // By the same formula a side of two would consist of its two zero ends alone; the primitive
    // refuses it.
    EXPECT_EQ(winBartlettSepInPlace(img.roi(), img.step(), {2, 4}), StsSizeErr);
}

}  // namespace
