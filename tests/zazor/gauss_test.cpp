// The Gaussian unit: kernel tables and generators, the nine-tap, float,
// 16-bit-path and 7-tap blurs, their margins and their refusals.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "planes.h"
#include "prim/filter.h"
#include "prim/parallel.h"
#include "reference.h"
#include "zazor/zvgauss11.h"

using namespace zazor;

namespace {

// A tap is 512 * exp(-d * d / (2 * sigma * sigma)) cut down to an integer, and the divisor is the
// sum of the taps. For sigma 1, distance 1 gives 310.5 -> 310, distance 2 gives 69.3 -> 69 and
// distance 3 gives 5.7 -> 5, so the divisor is 512 + 2 * (310 + 69 + 5) = 1280. Sigma 0 and NaN
// leave the centre tap alone.
TEST(GaussKernels, IntegerTapsAndTheirDivisor) {
    struct Case { int n; float sigma; std::vector<int> taps; int divisor; };
    const Case cases[] = {
        {9, 0.41f, {0, 0, 0, 26, 512, 26, 0, 0, 0}, 564},
        {9, 0.4f, {0, 0, 0, 22, 512, 22, 0, 0, 0}, 556},
        {9, 1.0f, {0, 5, 69, 310, 512, 310, 69, 5, 0}, 1280},
        {9, 2.5f, {142, 249, 371, 472, 512, 472, 371, 249, 142}, 2980},
        {9, 100.0f, {511, 511, 511, 511, 512, 511, 511, 511, 511}, 4600},
        {4, 1.0f, {69, 310, 512, 310}, 1201},  // even: one more tap left of the centre
        {3, 0.0f, {0, 512, 0}, 512},
        {3, std::numeric_limits<float>::quiet_NaN(), {0, 512, 0}, 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sigma);
        // The taps start at -1, so one that is never written cannot pass for a computed 0.
        std::vector<int> taps(static_cast<std::size_t>(c.n), -1);
        EXPECT_EQ(computeGauss(taps.data(), c.n, c.sigma), c.divisor);
        EXPECT_EQ(taps, c.taps);
    }
    int untouched = -1;
    // A length of 0 returns a divisor of 0 and must not touch the pointer's target.
    EXPECT_EQ(computeGauss(&untouched, 0, 1.0f), 0);
    EXPECT_EQ(untouched, -1);

    float f[5];
    computeGauss(f, 5, 1.0f);
    // The float form divides by the sum itself, so its taps add up to 1: sum is about 2.4837 here,
    // which makes the centre tap about 0.4026.
    const double e2 = std::exp(-2.0), e05 = std::exp(-0.5), sum = 1 + 2 * e05 + 2 * e2;
    EXPECT_NEAR(f[0], e2 / sum, 1e-7);
    EXPECT_NEAR(f[1], e05 / sum, 1e-7);
    EXPECT_NEAR(f[2], 1 / sum, 1e-7);
}

// Finite values below the table take row 0 and values above it take the last row, up to 2e8. From
// 3e8 on, and for NaN and both infinities, the result is row 0 again, so a huge sigma does not
// mean the widest kernel.
TEST(GaussKernels, SigmaRowsServeTheirBand) {
    struct Case { float sigma; int row; };
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {{0.63f, 0}, {0.64f, 0}, {0.65f, 1},  {1.0f, 4},   {1.05f, 5},  {1.5f, 9},
                          {2.44f, 19}, {3.0f, 19}, {0.2f, 0},  {-7.0f, 0},  {2e8f, 19},  {3e8f, 0},
                          {1e30f, 0}, {inf, 0},   {-inf, 0}, {std::numeric_limits<float>::quiet_NaN(), 0}};
    // Both sides are compared as addresses, so the lookup must return a pointer into the table and
    // not a copy of the row.
    for (const Case& c : cases) EXPECT_EQ(gaussKernelBySigma(c.sigma), gauss7SigmaTable[c.row]) << c.sigma;
    EXPECT_EQ(gauss7SigmaTable[5][3], 0.3991f);
    EXPECT_EQ(gauss7SigmaTable[19][0], 0.0887f);
    for (const auto& row : gauss7SigmaTable) {
        float s = 0;
        for (float t : row) s += t;
        EXPECT_NEAR(s, 1.0f, 2.5e-4f);
    }
    // The type codes are not in order of sigma: 3 is sigma 4, 4 is sigma 2.
    const float centre[5] = {0.3989423f, 0.1596759f, 0.1031526f, 0.1994746f, 0.08754474f};
    // Index t is type code t + 1. The centres are larger than 0.3989 / sigma where the 17 taps cut
    // off a visible tail: for sigma 4 that is 0.0997, raised to 0.1031526 so that the row still
    // sums to 1.
    for (int t = 0; t < 5; ++t) {
        EXPECT_FLOAT_EQ(gauss17Kernels[t][8], centre[t]);
        float s = 0;
        for (float v : gauss17Kernels[t]) s += v;
        EXPECT_NEAR(s, 1.0f, 1e-6f);
    }
    // The far tails are compared exactly because they are much too small to show in the sum check
    // above.
    EXPECT_EQ(gauss17Kernels[0][1], 9.13e-12f);
    EXPECT_EQ(gauss17Kernels[0][16], 1e-14f);
}

// Widening to int lets 8-bit and 16-bit results be compared with the same integer reference.
template <class T>
std::vector<int> asInts(const ImageBuf<T>& b) {
    const std::vector<T> s = samples(b);
    return std::vector<int>(s.begin(), s.end());
}

// The limits lo and hi serve twice: as the range of the noise and as the limits handed to the
// reference. The callers pass the full range of T, so extreme samples take part.
template <class T>
void expectNineTapMatchesTheReference(int lo, int hi) {
    const int w = 37, h = 23;
    ImageBuf<T> image, work;
    plane<T>(image, w, h, [&](int x, int y) { return static_cast<T>(noise(x, y, 4, lo, hi)); });
    // The input is copied first because the filter overwrites the image, and the later passes need
    // the same start values.
    const std::vector<int> in = asInts(image);
    // A larger work plane full of other data: the result must not depend on it.
    plane<T>(work, w + 5, h + 2, [](int, int) { return static_cast<T>(99); });
    ASSERT_EQ(guass9Filter(image, work, 1.3f, 2.2f), 1);
    EXPECT_EQ(asInts(image), nineTapReference(in, w, h, 1.3f, 2.2f, lo, hi));
    EXPECT_EQ(work.size, ImageSize(w + 5, h + 2)) << "a filtering pass does not resize the work plane";
    // Columns only: the whole work plane comes back, side columns included;
    // the image keeps its size next to a larger work plane.
    ImageBuf<T> again;
    plane<T>(again, w, h, [&](int x, int y) { return static_cast<T>(in[y * w + x]); });
    // A sigma of 0.3 along the rows is below the 0.4 limit, so only the column pass runs and the
    // result comes from the work plane.
    ASSERT_EQ(guass9Filter(again, work, 0.3f, 2.2f), 1);
    EXPECT_EQ(again.size, ImageSize(w, h));
    EXPECT_EQ(asInts(again), nineTapReference(in, w, h, 0.3f, 2.2f, lo, hi));
    ImageBuf<T> own;
    plane<T>(own, w, h, [&](int x, int y) { return static_cast<T>(in[y * w + x]); });
    // This form is given no work plane and must produce the same samples as the one with the
    // oversized plane.
    ASSERT_EQ(guass9Filter(own, 1.3f, 2.2f), 1);
    EXPECT_EQ(asInts(own), nineTapReference(in, w, h, 1.3f, 2.2f, lo, hi));
}

TEST(NineTapBlur, EqualsColumnsThenRowsWithCopiedMargins) {
    expectNineTapMatchesTheReference<unsigned char>(0, 255);
    expectNineTapMatchesTheReference<short>(-32768, 32767);
}

TEST(NineTapBlur, SigmaRuleAndKernelsAlongTheRightAxis) {
    // A 16-bit impulse of the divisor gives the taps themselves.
    struct Case { float sx, sy; int divisor; int tap; };
    // The sample next to the impulse becomes divisor * tap / divisor, for example 564 * 26 / 564 =
    // 26. Sigma 0.4 itself still filters; 0.3 leaves its axis alone.
    const Case cases[] = {{0.41f, 0.3f, 564, 26}, {0.4f, 0.3f, 556, 22}, {0.3f, 0.41f, 564, 26}};
    for (const Case& c : cases) {
        ImageBuf<short> image, work;
        plane<short>(image, 11, 11, [&](int x, int y) { return static_cast<short>(x == 5 && y == 5 ? c.divisor : 0); });
        work.alloc(11, 11);
        ASSERT_EQ(guass9Filter(image, work, c.sx, c.sy), 1);
        const bool rows = c.sx >= 0.4f;
        EXPECT_EQ(at(image, 5, 5), 512);
        EXPECT_EQ(rows ? at(image, 4, 5) : at(image, 5, 4), c.tap);
        EXPECT_EQ(rows ? at(image, 5, 4) : at(image, 4, 5), 0);
        // With rows only, the work plane holds the plain copy, so the impulse is still 564 or 556
        // there. With columns only, it holds the filtered centre, 512.
        EXPECT_EQ(at(work, 5, 5), rows ? c.divisor : 512) << "the column pass (or its copy) is in the work plane";
    }
    ImageBuf<unsigned char> image, work;
    plane<unsigned char>(image, 12, 12,
                         [](int x, int y) { return static_cast<unsigned char>(noise(x, y, 2, 0, 255)); });
    plane<unsigned char>(work, 12, 12, [](int, int) { return static_cast<unsigned char>(7); });
    const std::vector<unsigned char> before = samples(image);
    // With both sigmas under the limit the result is 0, and neither the image nor the work plane
    // may be written.
    EXPECT_EQ(guass9Filter(image, work, 0.39f, 0.39f), 0);
    EXPECT_EQ(samples(image), before);
    EXPECT_EQ(samples(work), std::vector<unsigned char>(144, 7));
    EXPECT_EQ(guass9Filter(image, 0.2f, 0.4f - 1e-7f), 0);

    // Too small for the mask: the row pass of an 8-wide image writes nothing.
    ImageBuf<unsigned char> narrow;
    // Nine taps need four neighbours on each side, which no column of an 8-wide image has. The
    // call still returns 1, so the result alone does not say that samples changed.
    plane<unsigned char>(narrow, 8, 12, [](int x, int y) { return static_cast<unsigned char>(x * 30 + y); });
    const std::vector<unsigned char> narrowBefore = samples(narrow);
    EXPECT_EQ(guass9Filter(narrow, 2.0f, 0.3f), 1);
    EXPECT_EQ(samples(narrow), narrowBefore);
    ImageBuf<short> tiny;
    plane<short>(tiny, 5, 3, [](int x, int y) { return static_cast<short>(x * 300 - y); });
    const std::vector<short> tinyBefore = samples(tiny);
    EXPECT_EQ(guass9Filter(tiny, 2.0f, 2.0f), 1);
    EXPECT_EQ(samples(tiny), tinyBefore);

    // A work plane too small for the column pass is refused.
    ImageBuf<unsigned char> smallWork;
    // One row fewer than the image's 12 is enough for a refusal, and the image must then stay as
    // it was.
    smallWork.alloc(12, 11);
    EXPECT_EQ(guass9Filter(image, smallWork, 1.0f, 1.0f), 0);
    EXPECT_EQ(samples(image), before);
}

TEST(NineTapBlur, PlaneZeroAndThreePlaneForms) {
    ImageBuf3<unsigned char> source(14, 12);
    for (int k = 0; k < 3; ++k)
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 14; ++x) at(source, k, x, y) = static_cast<unsigned char>(noise(x, y, k, 0, 255));
    ImageBuf<unsigned char> plane0, dst, work;
    plane<unsigned char>(plane0, 14, 12, [&](int x, int y) { return at(source, 0, x, y); });
    plane<unsigned char>(dst, 14, 12, [](int, int) { return static_cast<unsigned char>(1); });
    work.alloc(14, 12);
    // The result 0 means only that nothing was blurred: the destination still receives plane 0 of
    // the source.
    EXPECT_EQ(guass9Filter(source, dst, work, 0.3f, 0.3f), 0);
    EXPECT_EQ(samples(dst), samples(plane0));
    // Columns only: the destination is the whole column-filtered work plane.
    ASSERT_EQ(guass9Filter(source, dst, work, 0.3f, 1.5f), 1);
    ImageBuf<unsigned char> expected;
    plane<unsigned char>(expected, 14, 12, [&](int x, int y) { return at(plane0, x, y); });
    ImageBuf<unsigned char> scratch;
    scratch.alloc(14, 12);
    guass9Filter(expected, scratch, 0.3f, 1.5f);
    EXPECT_EQ(samples(dst), samples(expected));

    // Each array holds one sigma per plane. In the first all three are below 0.4; in the second
    // only plane 1 reaches it.
    const float none[3] = {0.3f, 0.2f, 0.4f - 1e-7f}, some[3] = {0.3f, 1.2f, 0.1f};
    ImageBuf3<short> s16(14, 12);
    for (int k = 0; k < 3; ++k)
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 14; ++x) at(s16, k, x, y) = static_cast<short>(noise(x, y, k, -500, 500));
    EXPECT_EQ(gauss9Filter_16s_P3(s16, none, none), 0);
    // For the same sigmas the 16-bit form returns 0 and this 8-bit form returns 1, so callers
    // cannot read the two results alike.
    EXPECT_EQ(gauss9Filter_8u_P3(source, none, none, work), 1);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 14; ++x) ASSERT_EQ(at(source, 0, x, y), at(plane0, x, y));
    // Plane 1 blurred along the rows only, the others left.
    ASSERT_EQ(gauss9Filter_8u_P3(source, some, none, work), 1);
    ImageBuf<unsigned char> p1;
    plane<unsigned char>(p1, 14, 12, [](int x, int y) { return static_cast<unsigned char>(noise(x, y, 1, 0, 255)); });
    // This single-plane blur uses the row sigma that plane 1 gets and no column pass, so it is the
    // reference for plane 1.
    guass9Filter(p1, 1.2f, 0.0f);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 14; ++x) {
            ASSERT_EQ(at(source, 1, x, y), at(p1, x, y)) << x << "," << y;
            ASSERT_EQ(at(source, 2, x, y), noise(x, y, 2, 0, 255));
        }
}

// The length is trunc(3 * sigma), made even by dropping the low bit, plus 3, held to 5..17. Sigma
// 4.5 gives 13 -> 12 + 3 = 15 taps, half width 7; sigma 4.67 gives 14 + 3 = 17, half width 8;
// sigma 50 stays at 17.
TEST(FloatBlur, KernelLengthFollowsThreeSigma) {
    struct Case { float sigma; int halfWidth; };
    const Case cases[] = {{0.45f, 2}, {0.5f, 2}, {1.0f, 2}, {1.5f, 3}, {2.0f, 4},  {2.5f, 4},
                          {3.0f, 5},  {4.0f, 7}, {4.5f, 7}, {4.67f, 8}, {50.0f, 8}};
    ImageBuf3<float> src(40, 30);
    for (int k = 0; k < 3; ++k)
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) at(src, k, x, y) = static_cast<float>(noise(x, y, k, 0, 1000));
    for (const Case& c : cases) {
        ImageBuf3<float> dst(40, 30), viaWork(40, 30);
        // The source has no negative samples and the weights are positive, so -1 can only mean a
        // sample that was not written.
        for (int k = 0; k < 3; ++k)
            for (int y = 0; y < 30; ++y)
                for (int x = 0; x < 40; ++x) at(dst, k, x, y) = at(viaWork, k, x, y) = -1.0f;
        ImageBuf<float> work;
        work.alloc(40, 30);
        ASSERT_EQ(guassFilter(src, dst, c.sigma), 1);
        ASSERT_EQ(guassFilter(src, viaWork, work, c.sigma), 1);
        for (int k = 0; k < 3; ++k) {
            // Columns 0 to halfWidth - 1 on the left and from 40 - halfWidth on the right stay
            // unwritten. Rows 0 and 29 are written between them, as the outer rows skip only the
            // column pass.
            EXPECT_EQ(at(dst, k, c.halfWidth - 1, 0), -1.0f) << c.sigma;
            EXPECT_NE(at(dst, k, c.halfWidth, 0), -1.0f) << c.sigma;
            EXPECT_EQ(at(dst, k, 40 - c.halfWidth, 29), -1.0f) << c.sigma;
            for (int y = 0; y < 30; ++y)
                for (int x = 0; x < 40; ++x) ASSERT_EQ(at(dst, k, x, y), at(viaWork, k, x, y));
        }
    }
    ImageBuf3<float> dst(40, 30);
    at(dst, 0, 20, 20) = 5.0f;
    EXPECT_EQ(guassFilter(src, dst, 0.4f - 1e-7f), 0);
    EXPECT_EQ(at(dst, 0, 20, 20), 5.0f);
}

// The blur runs strip by strip, over threads for large planes: every
// sample equals the whole-plane passes' (column pass with the outer rows
// copied, then the row pass from column h), on one thread and on many, and
// in place too.
TEST(FloatBlur, StripsGiveTheWholePlanePassesBits) {
    const int w = 203, h = 741;  // several strips and a short last one; large enough for threads
    ImageBuf<float> src, work, viaPlane;
    plane<float>(src, w, h, [](int x, int y) { return static_cast<float>(noise(x, y, 9, -500, 1500)) * 0.37f; });
    work.alloc(w, h);
    for (float sigma : {0.75f, 3.0f, 6.0f}) {
        SCOPED_TRACE(sigma);
        // The same length rule is worked out again here for the reference: 0.75 gives 2 + 3 = 5
        // taps, 3.0 gives 8 + 3 = 11, and 6.0 gives 21, cut to 17.
        int n = static_cast<int>(std::trunc(3.0 * static_cast<double>(sigma)));
        n = std::clamp((n & ~1) + 3, 5, 17);
        const int half = n / 2;
        float kernel[17];
        computeGauss(kernel, n, sigma);
        ImageBuf<float> columns, expected;
        // The column plane starts as a copy of the source because the column pass writes only h -
        // 2 * half rows; the first and last half rows must enter the row pass unfiltered.
        plane<float>(columns, w, h, [&](int x, int y) { return at(src, x, y); });
        plane<float>(expected, w, h, [](int, int) { return -7.0f; });
        prim::filterColumn(prim::rowAt(src.data, src.step, half), src.step, prim::rowAt(columns.data, columns.step, half),
                           columns.step, {w, h - 2 * half}, kernel, n, half);
        prim::filterRow(columns.data + half, columns.step, expected.data + half, expected.step, {w - 2 * half, h}, kernel,
                        n, half);
        for (int threads : {1, 8}) {
            prim::ThreadCountScope scope(threads);
            // The plane is refilled for each thread count, so samples left by the previous run
            // cannot stand in for ones this run failed to write.
            plane<float>(viaPlane, w, h, [](int, int) { return -7.0f; });
            ASSERT_EQ(guassFilterPlane(src.data, src.step, viaPlane.data, viaPlane.step, work.data, work.step, src.size,
                                       sigma),
                      1);
            EXPECT_EQ(samples(viaPlane), samples(expected)) << threads << " threads";

            // In place: the same samples, the outer columns keep the source.
            plane<float>(viaPlane, w, h, [&](int x, int y) { return at(src, x, y); });
            ASSERT_EQ(guassFilterPlane(viaPlane.data, viaPlane.step, viaPlane.data, viaPlane.step, work.data,
                                       work.step, src.size, sigma),
                      1);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // In place, the outer columns show the source where the separate destination
                    // showed -7, since no pass writes them.
                    const bool outer = x < half || x >= w - half;
                    ASSERT_EQ(at(viaPlane, x, y), outer ? at(src, x, y) : at(expected, x, y))
                        << threads << " threads, in place, " << x << "," << y;
                }
        }
    }
}

// The two axes count differently: sigma 2.0 gives 5 down the columns but 4 along the rows, and
// with both axes active the larger value is returned.
TEST(FloatBlur, SixteenBitPathReturnsTheWiderUnfilteredFrame) {
    struct Case { float sx, sy; int result; };
    const Case cases[] = {{1.0f, 1.0f, 3}, {0.3f, 2.0f, 5}, {2.0f, 0.3f, 4}, {5.0f, 5.0f, 8}, {0.3f, 0.4f - 1e-7f, 0}};
    for (const Case& c : cases) {
        ImageBuf<float> image;
        // The corner sample is beyond the short range and must come back as 32767. The 0.4 added
        // to the others makes them fractional, so the rounding to 16 bits is visible.
        plane<float>(image, 30, 30, [](int x, int y) {
            return x == 0 && y == 0 ? 40000.7f : 0.4f + static_cast<float>(noise(x, y, 3, 0, 99));
        });
        EXPECT_EQ(guassFilter(image, c.sx, c.sy), c.result) << c.sx << " " << c.sy;
        if (c.result == 0) {
            EXPECT_EQ(at(image, 0, 0), 40000.7f) << "nothing touched";
        } else {
            EXPECT_EQ(at(image, 0, 0), 32767.0f) << "16-bit samples come back";
            for (float v : samples(image)) ASSERT_EQ(v, std::round(v));
        }
    }
}

TEST(FloatBlur, SevenTapTableBlur) {
    ImageBuf<float> image;
    plane<float>(image, 12, 10, [](int x, int y) { return static_cast<float>(noise(x, y, 5, 0, 100)); });
    const std::vector<float> before = samples(image);
    // Unlike the 16-bit path, this blur returns 1 even when both sigmas are too small and nothing
    // is changed.
    EXPECT_EQ(gaussBlurSep_32f_C1(image, 0.4f - 1e-7f, 0.1f), 1);
    EXPECT_EQ(samples(image), before);
    // sigma 1.0 reads row 4 (sigma 0.9) of the table, along both axes.
    ASSERT_EQ(gaussBlurSep_32f_C1(image, 1.0f, 1.0f), 1);
    const float* k = gauss7SigmaTable[4];
    // Samples are read from the copy taken before the call, because the blur works in place.
    auto in = [&](int x, int y) { return before[static_cast<std::size_t>(y) * 12 + x]; };
    for (int y = 0; y < 10; ++y)
        for (int x = 3; x < 9; ++x) {
            float expected = 0;
            for (int i = 0; i < 7; ++i) {
                const int sx = x + 3 - i;
                float column = in(sx, y);
                // Rows 0 to 2 and 7 to 9 lack three neighbours above or below, so the column pass
                // leaves them and the row pass uses their source values.
                if (y >= 3 && y < 7) {
                    column = 0;
                    for (int j = 0; j < 7; ++j) column += k[j] * in(sx, y + 3 - j);
                }
                expected += k[i] * column;
            }
            EXPECT_NEAR(at(image, x, y), expected, 1e-3f) << x << "," << y;
        }
    EXPECT_EQ(at(image, 1, 5), before[5 * 12 + 1]) << "side columns keep their values";
}

// The impulse's response is the product of two taps: (23, 18) lies 3 right of and 2 above the
// centre, hence k[11] * k[6]. Column 8 is 12 from the impulse, beyond the 8-tap reach, so it is
// written as 0 and differs from -1.
TEST(FixedSeventeenTaps, TypeCodesPickTheirSigma) {
    for (int type : {3, 4}) {
        ImageBuf<float> src, dst, work;
        plane<float>(src, 41, 41, [](int x, int y) { return x == 20 && y == 20 ? 1.0f : 0.0f; });
        plane<float>(dst, 41, 41, [](int, int) { return -1.0f; });
        work.alloc(41, 41);
        gaussFixed17(src, dst, type, work);
        const float* k = gauss17Kernels[type - 1];
        EXPECT_NEAR(at(dst, 20, 20), k[8] * k[8], 1e-7f);
        EXPECT_NEAR(at(dst, 23, 18), k[11] * k[6], 1e-7f);
        EXPECT_EQ(at(dst, 7, 20), -1.0f) << "the 8-sample frame is not written";
        EXPECT_NE(at(dst, 8, 20), -1.0f);
    }
    EXPECT_NEAR(gauss17Kernels[2][8], 0.1031526f, 1e-7f);
    ImageBuf<float> src, dst, work;
    plane<float>(src, 16, 16, [](int, int) { return 1.0f; });
    plane<float>(dst, 16, 16, [](int, int) { return -1.0f; });
    work.alloc(16, 16);
    // Type codes run from 1 to 5, so 0 and 6 name no kernel. Type 3 is valid, but 17 taps fit
    // nowhere in 16 samples.
    for (int type : {0, 6, 3}) gaussFixed17(src, dst, type, work);
    EXPECT_EQ(samples(dst), std::vector<float>(256, -1.0f)) << "other types, or 16 samples a side, write nothing";
}

}  // namespace
