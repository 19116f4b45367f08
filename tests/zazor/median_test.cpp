// Medians by type and separable, fixed Gaussian masks, rectangular
// extrema, closing, toggle and the coring sharpener.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "planes.h"
#include "zazor/zvgauss11.h"

using namespace zazor;

namespace {

TEST(MedianByType, FiltersTheInteriorOfItsMask) {
    // A flat plane of 10 with one bright sample: the cross and the squares
    // remove it, other types leave it (the scratch still gets the copy).
    for (int type : {0, 1, 2, 3, 4, 5, -1}) {
        // The scratch starts at 3 x 3, smaller than the 9 x 9 image, and must come back at the
        // image's size. Its centre is still 200 after a filtering call, so the copy is taken
        // before the image is overwritten.
        ImageBuf<unsigned char> image, scratch;
        plane<unsigned char>(image, 9, 9,
                             [](int x, int y) { return static_cast<unsigned char>(x == 4 && y == 4 ? 200 : 10); });
        scratch.alloc(3, 3);
        EXPECT_EQ(medianFilter_8u_C1(image, type, scratch), 1);
        // Types 0, 5 and -1 also return 1, so the return value does not tell whether a mask was
        // applied; the centre sample does.
        const bool filters = type >= 1 && type <= 4;
        EXPECT_EQ(at(image, 4, 4), filters ? 10 : 200) << type;
        EXPECT_EQ(scratch.size, ImageSize(9, 9));
        EXPECT_EQ(at(scratch, 4, 4), 200);
    }
    // Type 4 (7 x 7): a 7 x 7 image has one interior sample, a 6 x 6 none.
    for (int side : {7, 6}) {
        ImageBuf<short> image;
        plane<short>(image, side, side, [](int x, int y) { return static_cast<short>(x + 10 * y); });
        const std::vector<short> before = samples(image);
        medianFilter_16s_C1(image, 4);
        std::vector<short> expected = before;
        // On the 7 x 7 image the mask fits at (3, 3) alone, where it covers the 49 samples whose
        // middle rank is index 24. On the 6 x 6 image it fits nowhere and the plane must come back
        // unchanged.
        if (side == 7) {
            std::vector<short> all = before;
            // nth_element reorders its range, so it works on a copy and leaves the values of
            // before in place for the comparison.
            std::nth_element(all.begin(), all.begin() + 24, all.end());
            expected[3 * 7 + 3] = all[24];
        }
        EXPECT_EQ(samples(image), expected) << side;
    }
    // The cross ignores the corners: a plus-shaped neighbourhood of 5.
    ImageBuf<short> image;
    // Odd x + y gives 50, so the edges hold 50 while the corners and the centre hold 900. The
    // cross sorts to 50 50 50 50 900, whose middle is 50.
    plane<short>(image, 3, 3, [](int x, int y) { return static_cast<short>((x + y) % 2 ? 50 : 900); });
    medianFilter_16s_C1(image, 1);
    EXPECT_EQ(at(image, 1, 1), 50) << "four edges of 50 and the centre";
    // The cross has just written 50 into the centre. Without a refill the square would find five
    // samples of 50 and its median would be 50 instead of 900.
    plane<short>(image, 3, 3, [](int x, int y) { return static_cast<short>((x + y) % 2 ? 50 : 900); });
    medianFilter_16s_C1(image, 2);
    EXPECT_EQ(at(image, 1, 1), 900) << "five of the nine are 900";
}

TEST(MedianByType, FloatPlanesComeBackAsSixteenBitValues) {
    ImageBuf<float> image;
    // The three values cover rounding to nearest and saturation: 0.4 becomes 0, -3.6 becomes -4
    // and 40000.7 is held at 32767, the largest 16-bit value.
    plane<float>(image, 6, 6,
                 [](int x, int y) { return x == 0 && y == 0 ? 0.4f : (x == 5 && y == 5 ? 40000.7f : -3.6f); });
    // The image is not refilled between types. The first call leaves whole numbers in the 16-bit
    // range, which a second conversion does not change, and one odd corner cannot outvote the -4
    // samples around (2, 2).
    for (int type : {0, 2, 3}) {
        EXPECT_EQ(medianFilter_32f_C1(image, type), 1);
        EXPECT_EQ(at(image, 0, 0), 0.0f) << type;
        EXPECT_EQ(at(image, 5, 5), 32767.0f) << type;
        EXPECT_EQ(at(image, 2, 2), -4.0f) << type;
    }
    ImageBuf3<float> planes(5, 5);
    for (int k = 0; k < 3; ++k)
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 5; ++x) at(planes, k, x, y) = x == 2 && y == 2 ? 99.6f : 1.2f;
    // One type for each plane, in plane order. The lone 99.6 is outvoted in planes 0 and 2, where
    // the surrounding 1.2 rounds to 1, and survives in plane 1.
    const int types[3] = {2, 0, 3};
    EXPECT_EQ(medianFilter_32f_P3(planes, types), 1);
    EXPECT_EQ(at(planes, 0, 2, 2), 1.0f);
    EXPECT_EQ(at(planes, 1, 2, 2), 100.0f) << "type 0 only rounds";
    EXPECT_EQ(at(planes, 2, 2, 2), 1.0f);

    ImageBuf3<short> s16(5, 5);
    // Each plane is flat at its own index, so a median that mixed planes or read the wrong one
    // would not return k at the centre.
    for (int k = 0; k < 3; ++k)
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 5; ++x) at(s16, k, x, y) = static_cast<short>(x == 2 && y == 2 ? 1000 : k);
    EXPECT_EQ(medianFilter_16s_P3(s16, 1), 1);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(at(s16, k, 2, 2), k);
}

TEST(SeparableMedians, LinesAndFrames) {
    // A vertical line two samples wide survives the 3 x 3 separable median,
    // one a sample wide does not; the result is not shifted.
    for (int width : {1, 2}) {
        // With a width of 1 a row window of three holds at most one 250 and the line goes. With a
        // width of 2 the window around column 4 is 5, 250, 250 and the line stays.
        ImageBuf<unsigned char> image, scratch;
        plane<unsigned char>(image, 10, 8,
                             [&](int x, int) { return static_cast<unsigned char>(x >= 4 && x < 4 + width ? 250 : 5); });
        // The value 123 occurs nowhere in the image, so stale scratch samples reaching the result
        // would show.
        plane<unsigned char>(scratch, 10, 8, [](int, int) { return static_cast<unsigned char>(123); });
        EXPECT_EQ(separableMedian3x3_8u_C1(image, scratch), 1);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 10; ++x) {
                const bool frame = x == 0 || y == 0 || x == 9 || y == 7;
                const bool line = x >= 4 && x < 4 + width;
                // The border samples are not filtered, so even the line of width 1 keeps its 250
                // in rows 0 and 7.
                const int expected = (frame || width == 2) && line ? 250 : 5;
                ASSERT_EQ(at(image, x, y), expected) << width << " " << x << "," << y;
            }
    }
    // The order of the passes matters; both keep a frame of 2.
    ImageBuf<short> a, b, scratch;
    auto pattern = [](int x, int y) { return static_cast<short>(noise(x, y, 8, -100, 100)); };
    plane<short>(a, 11, 9, pattern);
    plane<short>(b, 11, 9, pattern);
    scratch.alloc(11, 9);
    separableMedian5x5_16s_C1(a, scratch);
    separableMedian5x5RowFirst_16s_C1(b, scratch);
    EXPECT_NE(samples(a), samples(b));
    for (const ImageBuf<short>* r : {&a, &b})
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 11; ++x) {
                const bool frame = x < 2 || y < 2 || x > 8 || y > 6;
                // Interior samples pass unchecked here; this loop pins down just the two outer
                // rows and columns on each side.
                ASSERT_TRUE(!frame || at(*r, x, y) == pattern(x, y)) << x << "," << y;
            }
    // Vertical 3 then horizontal 5 against the sorted neighbourhoods.
    ImageBuf<unsigned char> c, s;
    auto bytes = [](int x, int y) { return static_cast<unsigned char>(noise(x, y, 9, 0, 255)); };
    plane<unsigned char>(c, 12, 9, bytes);
    s.alloc(12, 9);
    separableMedian5x3_8u_C1(c, s);
    // The vector is taken by value and sorted locally. Its size must be odd for the middle index
    // to be the median: index 1 of three, 2 of five.
    auto med = [](std::vector<int> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    auto columnMedian = [&](int x, int y) { return med({bytes(x, y - 1), bytes(x, y), bytes(x, y + 1)}); };
    for (int y = 2; y < 7; ++y)
        for (int x = 2; x < 10; ++x) {
            // Columns 0, 1 and w-2, w-1 of the first pass are the image's own.
            auto first = [&](int cx) { return cx < 2 || cx > 9 ? bytes(cx, y) : columnMedian(cx, y); };
            ASSERT_EQ(at(c, x, y), med({first(x - 2), first(x - 1), first(x), first(x + 1), first(x + 2)}))
                << x << "," << y;
        }
    // One column narrower than the 12 x 9 image, with the same height.
    ImageBuf<unsigned char> small;
    small.alloc(11, 9);
    EXPECT_EQ(separableMedian5x5_8u_C1(c, small), 0) << "a scratch smaller than the image is refused";
}

TEST(FixedMasks, ConstantPlanesStayConstantInside) {
    ImageBuf<unsigned char> src, dst;
    // The destination starts at 3, so a border sample that still reads 3 was not written by the
    // filter.
    plane<unsigned char>(src, 7, 6, [](int, int) { return static_cast<unsigned char>(77); });
    plane<unsigned char>(dst, 7, 6, [](int, int) { return static_cast<unsigned char>(3); });
    EXPECT_EQ(gaussFilter3x3_8u_C1(src, dst), 1);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 7; ++x) {
            const bool frame = x == 0 || y == 0 || x == 6 || y == 5;
            ASSERT_EQ(at(dst, x, y), frame ? 3 : 77) << x << "," << y;
        }
    ImageBuf3<unsigned char> three(7, 6), out(7, 6);
    for (int k = 0; k < 3; ++k)
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 7; ++x) {
                at(three, k, x, y) = static_cast<unsigned char>(40 * k + 1);
                at(out, k, x, y) = 0;
            }
    EXPECT_EQ(gaussFilter5x5_8u_P3(three, out), 1);
    // The 5 x 5 mask fits at x = 2..4 and y = 2..3 of a 7 x 6 plane. The checks take the first and
    // last of these positions, and (1, 2) just outside them, which keeps its 0.
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(at(out, k, 2, 2), 40 * k + 1);
        EXPECT_EQ(at(out, k, 4, 3), 40 * k + 1);
        EXPECT_EQ(at(out, k, 1, 2), 0);
    }
    EXPECT_EQ(gaussFilter5x5_8u_P3C1(three, dst), 1);
    // The planes hold 1, 41 and 81, so a result of 1 comes from plane 0. It also replaces the 77
    // left by the 3 x 3 filter.
    EXPECT_EQ(at(dst, 3, 3), 1);
    ImageBuf<short> s, d;
    plane<short>(s, 3, 3, [](int x, int y) { return static_cast<short>(x == 1 && y == 1 ? -1600 : 0); });
    plane<short>(d, 3, 3, [](int, int) { return short{9}; });
    gaussFilter3x3_16s_C1(s, d);
    // The centre weighs a quarter of the mask: -1600 / 4 = -400, with the sign kept.
    EXPECT_EQ(at(d, 1, 1), -400);
    EXPECT_EQ(at(d, 0, 0), 9);
}

TEST(Extrema, MaximumMinimumAndClosing) {
    auto pattern = [](int x, int y) { return static_cast<unsigned char>(noise(x, y, 6, 0, 255)); };
    ImageBuf<unsigned char> src, dst;
    plane<unsigned char>(src, 13, 9, pattern);
    dst.alloc(13, 9);
    for (bool maximum : {true, false}) {
        if (maximum) maxFilter_8u_C1(src, dst, 2, 1);
        else minFilter_8u_C1(src, dst, 2, 1);
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 13; ++x) {
                // Starting from the sample itself makes the expected border a plain copy of the
                // source. The arguments 2 and 1 are half sizes, so the mask is 5 wide and 3 high.
                int e = pattern(x, y);
                if (x >= 2 && x < 11 && y >= 1 && y < 8)
                    for (int j = -1; j <= 1; ++j)
                        for (int i = -2; i <= 2; ++i)
                            e = maximum ? std::max(e, int(pattern(x + i, y + j)))
                                        : std::min(e, int(pattern(x + i, y + j)));
                ASSERT_EQ(at(dst, x, y), e) << maximum << " " << x << "," << y;
            }
    }
    // The closing does not depend on what the scratch held.
    ImageBuf<unsigned char> closed[2];
    for (int k = 0; k < 2; ++k) {
        ImageBuf<unsigned char> scratch;
        plane<unsigned char>(closed[k], 13, 9, pattern);
        plane<unsigned char>(scratch, 13, 9, [&](int, int) { return static_cast<unsigned char>(k ? 255 : 0); });
        closeFilter_8u_C1(closed[k], scratch, 1, 1, 1, 1);
    }
    EXPECT_EQ(samples(closed[0]), samples(closed[1]));
    // Guards against a closing that does nothing, which would pass the comparison above.
    EXPECT_NE(samples(closed[0]), samples(src));
    // The closing never darkens where the minimum reads dilated samples
    // only; origins beyond the frame do nothing.
    for (int y = 2; y < 7; ++y)
        for (int x = 2; x < 11; ++x) ASSERT_GE(at(closed[0], x, y), pattern(x, y));
    ImageBuf<unsigned char> scratch;
    scratch.alloc(13, 9);
    closeFilter_8u_C1(closed[1], scratch, 1, 1, 3, 0);
    // Both images were equal before this call, so equality now means closed[1] was left alone.
    EXPECT_EQ(samples(closed[1]), samples(closed[0]));
}

TEST(Extrema, ToggleGoesToTheNearerExtremeAndTiesToTheMinimum) {
    // A step from 10 to 200 with samples 120, 100 and the mid-range 105 in
    // between; each row holds one of them at x = 3.
    const int middle[3] = {120, 100, 105};
    ImageBuf<unsigned char> image, lo, hi, mask;
    plane<unsigned char>(image, 7, 5, [&](int x, int y) {
        if (x == 3 && y >= 1 && y <= 3) return static_cast<unsigned char>(middle[y - 1]);
        return static_cast<unsigned char>(x < 3 ? 10 : 200);
    });
    // The work planes cover the interior alone: 7 x 5 less one sample on each side is 5 x 3. A
    // plane of 4 x 3 is refused with 0 further down.
    lo.alloc(5, 3);
    hi.alloc(5, 3);
    mask.alloc(5, 3);
    EXPECT_EQ(morphToggle_8u_C1(image, 1, 1, lo, hi, mask), 1);
    // The window around x = 3 spans 10 to 200, with mid-range (10 + 200) / 2 = 105. So 120 goes
    // up, 100 goes down and 105 itself goes down.
    EXPECT_EQ(at(image, 3, 1), 200);
    EXPECT_EQ(at(image, 3, 2), 10);
    EXPECT_EQ(at(image, 3, 3), 10) << "equal to the mid-range: the minimum";
    EXPECT_EQ(at(image, 2, 2), 10);
    EXPECT_EQ(at(image, 4, 2), 200);
    EXPECT_EQ(at(image, 3, 0), 200) << "the frame keeps its values";
    ImageBuf<unsigned char> tooSmall;
    tooSmall.alloc(4, 3);
    EXPECT_EQ(morphToggle_8u_C1(image, 1, 1, lo, tooSmall, mask), 0);
}

TEST(CoringSharpener, SmallDetailsVanishLargeOnesShrink) {
    // A flat 1000 with one raised sample, blurred along the rows only
    // (taps 26 512 26 over 564): raised by D it keeps a detail d above its
    // blur b = 1000 + round(512 D / 564).
    struct Case { int raise; float amount, coring, baseAmount; int expected; };
    // The results fit blur + baseAmount * d + (amount - baseAmount) * (|d| - coring), the last
    // term taking the sign of d and dropping out when either factor is not positive. For the last
    // row, round(512 * 326 / 564) = 296 and d = 30, giving 1296 + 1 * 30 + 2 * 30.
    const Case cases[] = {
        {326, 1.0f, 10.0f, 0.0f, 1296 + 20},   // d = 30: 30 - 10
        {100, 1.0f, 10.0f, 0.0f, 1091},        // d = 9: inside the dead zone
        {-100, 1.0f, 10.0f, 0.0f, 909},        // d = -9
        {326, 1.0f, 10.0f, 2.0f, 1296 + 60},   // amount below baseAmount: 2 d
        {326, 3.0f, 0.0f, 1.0f, 1296 + 30 + 60},
    };
    // The second sigma of 0 turns off the blur down the columns.
    const float sigma[2] = {0.41f, 0.0f};
    for (const Case& c : cases) {
        ImageBuf<short> image;
        plane<short>(image, 15, 3, [&](int x, int) { return static_cast<short>(x == 7 ? 1000 + c.raise : 1000); });
        EXPECT_EQ(unsharpCoring_16s_C1(image, sigma, c.amount, c.coring, c.baseAmount), 1);
        EXPECT_EQ(at(image, 7, 1), c.expected) << c.raise << " " << c.amount << " " << c.baseAmount;
        // Far from the raised column the blur equals the sample, so there is no detail to add and
        // the value stays.
        EXPECT_EQ(at(image, 0, 1), 1000);
    }
}

}  // namespace
