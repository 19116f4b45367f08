// The primitives the video filters add: L1 norms of differences, box
// low-pass filters, and row and column filters with float taps on 8-bit
// planes, against plain loops on padded steps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "prim/filter.h"
#include "prim/stats.h"

using namespace prim;

namespace {

// A plane of w x h samples with `pad` spare samples a row.
template <class T>
struct Padded {
    // The stride counts samples, and v is sized from it, so stride has to stay declared before v.
    int w, h, stride;
    std::vector<T> v;
    // The top bits feed the value because the low bits of this kind of generator repeat after
    // short periods. Padding gets values too, so reading it by mistake alters a result. Equal
    // limits give a constant plane: lo = hi = 0 takes the remainder by 1 and yields zeros, as the
    // destinations use.
    Padded(int w, int h, int pad, int lo, int hi, unsigned seed) : w(w), h(h), stride(w + pad), v(stride * h) {
        for (auto& s : v) {
            seed = seed * 1103515245u + 12345u;
            s = static_cast<T>(lo + static_cast<int>((seed >> 8) % static_cast<unsigned>(hi - lo + 1)));
        }
    }
    T* at(int x, int y) { return v.data() + y * stride + x; }
    int step() const { return stride * static_cast<int>(sizeof(T)); }
};

TEST(NormDiffL1, ExactSumsOfAbsoluteDifferences) {
    // Different padding gives steps of 40 and 44 bytes, so using one step for both planes would
    // fail.
    Padded<u8> a(37, 5, 3, 0, 255, 1), b(37, 5, 7, 0, 255, 2);
    std::int64_t expected = 0;
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 37; ++x) expected += std::abs(*a.at(x, y) - *b.at(x, y));
    // A norm cannot be negative, so -1 shows whether the result was written.
    f64 norm = -1;
    EXPECT_EQ(normDiffL1(a.at(0, 0), a.step(), b.at(0, 0), b.step(), {37, 5}, &norm), StsNoErr);
    EXPECT_EQ(norm, static_cast<f64>(expected));
    // 16 bits: full-range differences are not saturated, and a sum beyond
    // 32 bits (rows longer than 2^15 samples) stays exact.
    const int w = 40000, h = 3;
    std::vector<s16> lo(static_cast<std::size_t>(w) * h, -32768), hi(lo.size(), 32767);
    EXPECT_EQ(normDiffL1(lo.data(), 2 * w, hi.data(), 2 * w, {w, h}, &norm), StsNoErr);
    // One row sums to 65535 * 40000 = 2,621,400,000, past a signed 32-bit integer, and three rows
    // to 7,864,200,000, past an unsigned one. Both fit a double exactly, and starting the product
    // with a double avoids overflow here.
    EXPECT_EQ(norm, 65535.0 * w * h);
    EXPECT_EQ(normDiffL1(lo.data(), 2 * w, hi.data(), 2 * w, {0, h}, &norm), StsSizeErr);
    EXPECT_EQ(normDiffL1(lo.data(), 2 * w, hi.data(), 2 * w, {w, h}, nullptr), StsNullPtrErr);
}

template <class T>
void checkBox(int n, int lo, int hi) {
    // The mask reaches a samples past the region on every side, so the source is larger by 2 * a
    // each way and the filter starts at (a, a).
    const int w = 23, h = 9, a = n / 2;
    Padded<T> src(w + 2 * a, h + 2 * a, 5, lo, hi, 7), dst(w, h, 3, 0, 0, 0);
    EXPECT_EQ(filterBox(src.at(a, a), src.step(), dst.at(0, 0), dst.step(), {w, h}, n), StsNoErr);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::int64_t sum = 0;
            for (int j = -a; j <= a; ++j)
                for (int i = -a; i <= a; ++i) sum += *src.at(a + x + i, a + y + j);
            const double mean = static_cast<double>(sum) / (n * n);
            // The divisor is 9 or 25, both odd, so a mean never falls on a half and the rule for
            // ties does not matter. A sum of -5 over 9 is -0.56 and must give -1, where truncation
            // would give 0.
            ASSERT_EQ(*dst.at(x, y), static_cast<T>(std::llround(mean))) << n << " at " << x << "," << y;
        }
}

TEST(FilterBox, RoundedMeansOfThreeAndFiveSquares) {
    checkBox<u8>(3, 0, 255);
    checkBox<u8>(5, 0, 255);
    checkBox<s16>(3, -32768, 32767);
    checkBox<s16>(5, -300, 300);  // negative means round to nearest too
    u8 one[9] = {};
    // An even mask has no centre sample and is refused.
    EXPECT_EQ(filterBox(one + 4, 3, one, 3, {1, 1}, 4), StsBadArg);
}

TEST(FloatTapFilters, SumInTapOrderThenRoundAndSaturate) {
    const float taps[5] = {0.152469143f, 0.221841291f, 0.251379132f, 0.221841291f, 0.152469143f};
    const int w = 29, h = 6;
    Padded<u8> src(w + 4, h + 4, 3, 0, 255, 11), row(w, h, 2, 0, 0, 0), column(w, h, 1, 0, 0, 0);
    EXPECT_EQ(filterRowFloatTaps(src.at(2, 2), src.step(), row.at(0, 0), row.step(), {w, h}, taps, 5, 2), StsNoErr);
    EXPECT_EQ(filterColumnFloatTaps(src.at(2, 2), src.step(), column.at(0, 0), column.step(), {w, h}, taps, 5, 2),
              StsNoErr);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Float sums depend on their order, so the reference adds in float from tap 0 upwards.
            // Tap 0 meets the sample two places after the output position and tap 4 the one two
            // places before it.
            float r = 0, c = 0;
            for (int i = 0; i < 5; ++i) {
                r += taps[i] * static_cast<float>(*src.at(2 + x + 2 - i, 2 + y));
                c += taps[i] * static_cast<float>(*src.at(2 + x, 2 + y + 2 - i));
            }
            // The taps sum to about one, so no clamp is needed before the cast.
            ASSERT_EQ(*row.at(x, y), static_cast<u8>(std::nearbyint(r))) << x << "," << y;
            ASSERT_EQ(*column.at(x, y), static_cast<u8>(std::nearbyint(c))) << x << "," << y;
        }
    // Halves to even, and saturation at both ends.
    const u8 in[4] = {1, 3, 200, 100};
    u8 out[4];
    const float half = 0.5f, big = 3.0f, negative = -1.0f;
    filterRowFloatTaps(in, 4, out, 4, {2, 1}, &half, 1, 0);
    // 0.5 * 1 = 0.5 goes to 0 and 0.5 * 3 = 1.5 goes to 2.
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 2);
    filterRowFloatTaps(in + 2, 4, out, 4, {1, 1}, &big, 1, 0);
    EXPECT_EQ(out[0], 255);
    filterRowFloatTaps(in + 3, 4, out, 4, {1, 1}, &negative, 1, 0);
    EXPECT_EQ(out[0], 0);
    // The anchor must index an existing tap, and a single tap allows only 0.
    EXPECT_EQ(filterRowFloatTaps(in, 4, out, 4, {1, 1}, &half, 1, 1), StsBadArg);
    EXPECT_EQ(filterColumnFloatTaps(in, 4, out, 4, {1, 1}, nullptr, 1, 0), StsNullPtrErr);
}

}  // namespace
