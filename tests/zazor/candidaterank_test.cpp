// Ranked candidate lists, frame high-pass, local activity and pair clamps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <vector>

#include "planes.h"
#include "prim/arith.h"
#include "prim/core.h"
#include "zazor/candidaterank.h"
#include "zazor/zvgauss11.h"

using namespace zazor;

namespace {

// Sets every sample of a one-plane buffer of 2 x 1.
template <class T>
void constant(ImageBuf<T>& b, int v) {
    plane<T>(b, 2, 1, [v](int, int) { return static_cast<T>(v); });
}

template <class T>
class RankedLists : public ::testing::Test {};
using KeyTypes = ::testing::Types<unsigned char, short>;
TYPED_TEST_SUITE(RankedLists, KeyTypes);

TYPED_TEST(RankedLists, EqualKeysGoBehindAndLargerOnesChangeNothing) {
    using T = TypeParam;
    const int n = 3;
    ImageBuf<T> keys[n];
    ImageBuf3<T> cands[n];
    ImageBuf<unsigned char> mask;
    mask.alloc(2, 1);
    for (int i = 0; i < n; ++i) {
        constant(keys[i], 10 * (i + 1));  // 10, 20, 30 at both pixels
        planes3<T>(cands[i], 2, 1, [i](int k, int, int) { return 100 * i + k; });
    }
    auto insert = [&](int key, int tag) {
        ImageBuf<T> v;
        ImageBuf3<T> c;
        constant(v, key);
        planes3<T>(c, 2, 1, [tag](int k, int, int) { return tag + k; });
        // The branch is chosen at compile time, since each function takes buffers of its own
        // sample type.
        if constexpr (sizeof(T) == 1) insertRankedCandidate_8u_P3(v, keys, c, cands, n, mask);
        else insertRankedCandidate_16s_P3(v, keys, c, cands, n, mask);
    };
    auto state = [&] {
        std::vector<int> s;
        for (int i = 0; i < n; ++i) s.insert(s.end(), {at(keys[i], 1, 0), at(cands[i], 0, 1, 0), at(cands[i], 2, 1, 0)});
        return s;
    };
    // 40 is above every key, so nothing changes. The second 10 enters behind the first and pushes
    // 30 off the end with its candidate. 5 then takes the front, and 20 drops out.
    insert(40, 7);
    EXPECT_EQ(state(), (std::vector<int>{10, 0, 2, 20, 100, 102, 30, 200, 202}));
    insert(10, 50);
    EXPECT_EQ(state(), (std::vector<int>{10, 0, 2, 10, 50, 52, 20, 100, 102}));
    insert(5, 60);
    EXPECT_EQ(state(), (std::vector<int>{5, 60, 62, 10, 0, 2, 10, 50, 52}));
    // A list of length 0 has no place to insert into, so the first key stays 5.
    if constexpr (sizeof(T) == 1) insertRankedCandidate_8u_P3(keys[0], keys, cands[0], cands, 0, mask);
    EXPECT_EQ(state()[0], 5);
}

TEST(HighPass, FlatFramesBecome127AndEveryPixelFollowsItsLowPass) {
    const int w = 30, h = 24;
    std::vector<ImageBuf3<unsigned char>> seq(3);
    planes3<unsigned char>(seq[0], w, h, [](int, int, int) { return 90; });
    planes3<unsigned char>(seq[1], w, h, [](int k, int x, int y) { return x < 15 ? 255 : noise(x, y, k, 0, 40); });
    planes3<unsigned char>(seq[2], w, h, [](int k, int x, int y) { return noise(x, y, k + 3, 0, 255); });
    // The reference: each frame against its own nine-tap Gaussian.
    std::vector<ImageBuf3<unsigned char>> lows(3);
    const float s[3] = {5.0f, 5.0f, 5.0f};
    ImageBuf<unsigned char> scratch;
    scratch.alloc(w, h);
    for (int f = 0; f < 3; ++f) {
        // The filter works in place, so it runs on a copy, and this reference must be made before
        // highPassFrames_8u_P3 overwrites the frames.
        planes3<unsigned char>(lows[f], w, h, [&](int k, int x, int y) { return at(seq[f], k, x, y); });
        gauss9Filter_8u_P3(lows[f], s, s, scratch);
    }
    std::vector<ImageBuf3<unsigned char>> before(3);
    for (int f = 0; f < 3; ++f) planes3<unsigned char>(before[f], w, h, [&](int k, int x, int y) { return at(seq[f], k, x, y); });
    ImageBuf3<unsigned char> work(w, h);
    // The second argument is a radius: 1 stands for 2 * 1 + 1 = 3 frames with the centre at index
    // 1. The frames share work, which must end up with the low-pass of that centre and not of the
    // last frame.
    EXPECT_EQ(highPassFrames_8u_P3(seq.data(), 1, work, 5.0f), 1);
    for (int f = 0; f < 3; ++f)
        for (int k = 0; k < 3; ++k)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const int d = at(before[f], k, x, y) - at(lows[f], k, x, y);
                    // Differences run from -255 to 255; halved and moved by 127 they fill the byte
                    // range, and the clamp catches a result just below 0. A difference of 40 gives
                    // 20 + 127 = 147, and the flat frame 0 gives 127.
                    const int half = static_cast<int>(prim::detail::scaleEven(d, 1));
                    ASSERT_EQ(at(seq[f], k, x, y), std::clamp(half + 127, 0, 255)) << f << k << x << y;
                    if (f == 0) {
                        ASSERT_EQ(at(seq[f], k, x, y), 127);
                    }
                    ASSERT_EQ(at(work, k, x, y), at(lows[1], k, x, y)) << "work holds the centre's low-pass";
                }
}

TEST(HighPass, SixteenBitFramesLoseTheirLowPassWithSaturation) {
    const int w = 20, h = 20;
    std::vector<ImageBuf3<short>> seq(1);
    // A bright pixel on a dark field and a dark one on a bright field: the
    // differences from their low-pass leave the 16-bit range.
    planes3<short>(seq[0], w, h, [](int k, int x, int y) {
        if (k == 2) return x == 9 && y == 10 ? -32000 : 32000;
        return k == 0 && x == 10 && y == 10 ? 32000 : -32000;
    });
    ImageBuf3<short> work(w, h);
    highPassFrames_16s_P3(seq.data(), 0, work, 5.0f);
    // The low-pass at the bright pixel stays near the field's -32000, so the difference is near
    // 64000 and saturates; unlike the 8-bit case it is neither halved nor shifted. Plane 2 mirrors
    // this downwards. Plane 1 is flat, so its low-pass left in work is the field's value.
    EXPECT_EQ(at(seq[0], 0, 10, 10), 32767);
    EXPECT_EQ(at(seq[0], 2, 9, 10), -32768);
    EXPECT_EQ(at(work, 1, 0, 0), -32000);
}

TEST(LocalActivity, MeanOfTheFourNeighbourDifferences) {
    ImageBuf3<unsigned char> f8;
    planes3<unsigned char>(f8, 7, 7, [](int k, int x, int y) { return k == 0 && x == 3 && y == 3 ? 200 : 0; });
    ImageBuf<unsigned char> d8, s1, s2;
    d8.alloc(5, 5);
    s1.alloc(5, 5);
    s2.alloc(5, 5);
    // Reading starts at (1, 1), so the frame's one-pixel border supplies the outer neighbours of
    // the 5 x 5 result and the peak at (3, 3) lands at (2, 2).
    EXPECT_EQ(localActivity_8u_P3(f8, 1, 1, d8, s1, s2), 1);
    ImageBuf3<short> f16;
    planes3<short>(f16, 7, 7, [](int k, int x, int y) { return k == 0 && x == 3 && y == 3 ? 200 : 0; });
    ImageBuf<short> d16;
    d16.alloc(5, 5);
    EXPECT_EQ(localActivity_16s_P3(f16, 1, 1, d16), 1);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) {
            // At the peak all four differences are 200, and so is their mean. Directly beside it
            // one is 200 and three are 0, giving 200 / 4 = 50. A diagonal pixel doesn't have the
            // peak among its four neighbours.
            const int dist = std::abs(x - 2) + std::abs(y - 2);
            const int expected = dist == 0 ? 200 : (dist == 1 ? 50 : 0);
            EXPECT_EQ(at(d8, x, y), expected) << x << "," << y;
            EXPECT_EQ(at(d16, x, y), expected) << x << "," << y;
        }
    // 16 bits: differences saturate at 32767 before the means.
    planes3<short>(f16, 3, 3, [](int, int x, int y) { return x == 1 && y == 1 ? -32768 : 32767; });
    d16.release();
    d16.alloc(1, 1);
    localActivity_16s_P3(f16, 1, 1, d16);
    // Each of the four differences is 65535, cut to 32767, and the mean of four equal values stays
    // there.
    EXPECT_EQ(at(d16, 0, 0), 32767);
}

// The fused activity against the sequence of whole-plane primitives it
// stands for (absolute differences, then means with scale factor 1).
TEST(LocalActivity, EqualsThePrimitiveSequenceOnRandomPlanes) {
    const int w = 33, h = 7;
    ImageBuf3<unsigned char> f;
    planes3<unsigned char>(f, w + 2, h + 2, [](int k, int x, int y) { return noise(x, y, 40 + k, 0, 255); });
    ImageBuf<unsigned char> d, s1, s2, ref, r1, r2;
    for (ImageBuf<unsigned char>* b : {&d, &s1, &s2, &ref, &r1, &r2}) b->alloc(w, h);
    localActivity_8u_P3(f, 1, 1, d, s1, s2);
    // Gives plane 0 shifted by (dx, dy) from the region's first pixel, so a neighbour difference
    // is the plane against itself, moved by one.
    auto y = [&](int dx, int dy) { return prim::pixelAt(f.plane[0], f.step, 1 + dx, 1 + dy); };
    const prim::Size roi{w, h};
    prim::absDiff(y(0, 0), f.step, y(-1, 0), f.step, ref.data, ref.step, roi);
    prim::absDiff(y(0, 0), f.step, y(1, 0), f.step, r1.data, r1.step, roi);
    // The pairing matters because each mean rounds: left with right, then up with down, then the
    // two results. r1 is free for the upper difference only once this line has folded the right
    // one into ref.
    prim::add(r1.data, r1.step, ref.data, ref.step, ref.data, ref.step, roi, 1);
    prim::absDiff(y(0, 0), f.step, y(0, -1), f.step, r1.data, r1.step, roi);
    prim::absDiff(y(0, 0), f.step, y(0, 1), f.step, r2.data, r2.step, roi);
    prim::add(r2.data, r2.step, r1.data, r1.step, r1.data, r1.step, roi, 1);
    prim::add(r1.data, r1.step, ref.data, ref.step, ref.data, ref.step, roi, 1);
    EXPECT_EQ(samples(d), samples(ref));
}

TEST(PairClamps, OutsideTheNeighbourRangeTheWholeBoundPixelIsTaken) {
    // S: luma 50 over 100 (vertical pair), 100 beside 50 (horizontal pair).
    ImageBuf3<unsigned char> S;
    // Planes 1 and 2 encode the position: plane 1 is 1 at (0, 0), 11 at (1, 0) and 21 at (0, 1).
    // The cb expected below thus tells which pixel was taken along with its luma.
    planes3<unsigned char>(S, 2, 2, [](int k, int x, int y) {
        const int luma[2][2] = {{50, 100}, {100, 60}};
        return k == 0 ? luma[y][x] : 10 * (y * 2 + x) + k;
    });
    struct Case {
        bool vertical;
        int t, y, cb;
    } cases[] = {
        {true, 40, 50, 1},    // below: the upper pixel (0, 0)
        {true, 120, 100, 21}, // above: the lower pixel (0, 1)
        {true, 70, 70, 99},   // inside: unchanged
        {false, 40, 50, 1},   // below: the left pixel (0, 0)
        {false, 101, 100, 11},// above: the right pixel (1, 0)
    };
    for (const Case& c : cases) {
        ImageBuf3<unsigned char> T;
        planes3<unsigned char>(T, 1, 1, [&](int k, int, int) { return k == 0 ? c.t : 99; });
        if (c.vertical) clampToVerticalPair_8u_P3(S, T, 0, 0, 1, 1);
        else clampToHorizontalPair_8u_P3(S, T, 0, 0, 1, 1);
        EXPECT_EQ(at(T, 0, 0, 0), c.y) << c.t;
        EXPECT_EQ(at(T, 1, 0, 0), c.cb) << c.t;
    }
    // Equal pair: low from the upper pixel, high from the lower one.
    planes3<unsigned char>(S, 1, 2, [](int k, int, int y) { return k == 0 ? 80 : 1 + y; });
    // With equal lumas only plane 1 tells the two pixels apart: 10 is below 80 and brings the
    // upper pixel's 1, 200 is above and brings the lower one's 2.
    for (const auto& [t, cb] : {std::pair{10, 1}, std::pair{200, 2}}) {
        ImageBuf3<unsigned char> T;
        planes3<unsigned char>(T, 1, 1, [t](int k, int, int) { return k == 0 ? t : 99; });
        clampToVerticalPair_8u_P3(S, T, 0, 0, 1, 1);
        EXPECT_EQ(at(T, 1, 0, 0), cb);
    }
}

TEST(PairClamps, ReplaceOutsideTheToleratedVerticalRange) {
    ImageBuf3<unsigned char> S, F, O;
    planes3<unsigned char>(S, 3, 2, [](int k, int, int y) { return k == 0 ? (y == 0 ? 100 : 120) : 0; });
    planes3<unsigned char>(F, 3, 1, [](int k, int x, int) { return 7 + k + x; });
    planes3<unsigned char>(O, 3, 1, [](int k, int x, int) { return k == 0 ? (x == 0 ? 80 : x == 1 ? 110 : 135) : 50; });
    ImageBuf<unsigned char> lo, hi, m;
    // The pair 100 over 120 with a tolerance of 10 keeps lumas from 90 to 130. Outside that the
    // pixel comes from F, whose 7 + k + x gives 9 in plane 0 and 11 in plane 2 at x = 2, while the
    // inside pixel keeps its own 110 and 50. lo, hi and m are passed without an alloc here, unlike
    // the activity test's buffers.
    replaceOutsideVerticalRange_8u_P3(10, S, F, 0, 0, O, lo, hi, m);
    EXPECT_EQ(at(O, 0, 0, 0), 7);    // 80 < 100 - 10
    EXPECT_EQ(at(O, 0, 1, 0), 110);  // inside
    EXPECT_EQ(at(O, 0, 2, 0), 9);    // 135 > 120 + 10
    EXPECT_EQ(at(O, 2, 2, 0), 11);
    EXPECT_EQ(at(O, 2, 1, 0), 50);
}

}  // namespace
