// The frame library's wrappers: destination resizing, rounding, fills,
// masked copies, the sorted stack, the blend and the two border forms.
#include <gtest/gtest.h>

#include <cstdint>

#include "planes.h"
#include "prim/memory.h"
#include "qvutils/errors.h"
#include "zazor/wrappers.h"

using namespace zazor;

namespace {

// The destination starts at the wrong size, so the first conversion must replace its block and the
// second must keep it. The later cases use ensureSize directly and then an empty source.
TEST(Wrappers, DestinationIsResizedOnceAndThenReused) {
    ImageBuf<float> src;
    plane<float>(src, 640, 480, [](int x, int y) { return static_cast<float>((x + y) % 256); });
    ImageBuf<unsigned char> dst;
    dst.alloc(320, 240);
    convertImage_32f8u_C1(src, dst);
    EXPECT_EQ(dst.size, ImageSize(640, 480));
    // The step counts bytes per row: 640 one-byte samples need no padding here, while the 3-float
    // row further down takes 12 bytes and still gets a step of 32.
    EXPECT_EQ(dst.step, 640);
    // The last sample shows that the whole enlarged plane was written: 1118 % 256 = 94, which fits
    // a byte, so saturation plays no part.
    EXPECT_EQ(at(dst, 639, 479), (639 + 479) % 256);
    unsigned char* block = dst.data;
    prim::test_hooks::failImageAllocations(-1);  // a second allocation would throw
    EXPECT_NO_THROW(convertImage_32f8u_C1(src, dst));
    // The hook stays in force until it is reset with 0; without this line the allocations further
    // down would throw too.
    prim::test_hooks::failImageAllocations(0);
    EXPECT_EQ(dst.data, block);

    ImageBuf<float> sized;
    sized.alloc(4, 4);
    prim::test_hooks::failImageAllocations(-1);
    // Asking for the size already held must not allocate, so it passes while allocations fail; one
    // more column needs a new block and throws.
    EXPECT_NO_THROW(sized.ensureSize(4, 4));
    EXPECT_THROW(sized.ensureSize(5, 4), qv::MemoryException);
    prim::test_hooks::failImageAllocations(0);
    EXPECT_EQ(sized.size, ImageSize(5, 4)) << "a failed resize keeps the asked size";
    EXPECT_EQ(sized.data, nullptr);
    // After the failure the buffer has a size but no data, and a later ensureSize must still bring
    // it back into use.
    sized.ensureSize(3, 2);
    EXPECT_EQ(sized.step, 32);

    // An empty source leaves an empty destination with the source's size.
    ImageBuf<short> empty;
    empty.alloc(0, 7);
    ImageBuf<float> out;
    // Starting with a real 3 x 3 block shows that the old data pointer is dropped, not just left
    // behind a zero width.
    out.alloc(3, 3);
    EXPECT_NO_THROW(convertImage_16s32f_C1(empty, out));
    EXPECT_EQ(out.size, ImageSize(0, 7));
    EXPECT_EQ(out.data, nullptr);
}

TEST(Wrappers, FloatToIntegerRoundsToNearestAndSaturates) {
    struct Case { float in; int to8u; int to16s; int to16u; };
    // 2.5 goes to 2, so a tie rounds to the even neighbour and not upwards. 300.7 saturates to 255
    // in 8 bits but rounds to 301 in 16, and negative values become 0 in the unsigned types.
    const Case cases[] = {{-3.2f, 0, -3, 0},          {300.7f, 255, 301, 301},       {12.6f, 13, 13, 13},
                          {2.5f, 2, 2, 2},             {-40000.0f, 0, -32768, 0},     {70000.0f, 255, 32767, 65535}};
    ImageBuf<float> src;
    plane<float>(src, 6, 1, [&](int x, int) { return cases[x].in; });
    ImageBuf<unsigned char> d8;
    ImageBuf<short> d16;
    convertImage_32f8u_C1(src, d8);
    convertImage_32f16s_C1(src, d16);
    ImageBuf3<float> three(6, 1);
    for (int k = 0; k < 3; ++k)
        for (int x = 0; x < 6; ++x) at(three, k, x, 0) = cases[x].in;
    ImageBuf3<unsigned short> d16u;
    convertImage_32f16u_P3(three, d16u);
    for (int x = 0; x < 6; ++x) {
        SCOPED_TRACE(cases[x].in);
        EXPECT_EQ(at(d8, x, 0), cases[x].to8u);
        EXPECT_EQ(at(d16, x, 0), cases[x].to16s);
        EXPECT_EQ(at(d16u, 2, x, 0), cases[x].to16u);
    }
}

TEST(Wrappers, PlanesAndPixelsMoveByChannel) {
    ImageBuf3<short> planes(3, 2);
    // Each sample spells out its origin: hundreds for the plane, tens for the row, units for the
    // column. Plane 2, row 1, column 2 gives 212, so swapped axes or channels show up.
    for (int k = 0; k < 3; ++k)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) at(planes, k, x, y) = static_cast<short>(100 * k + 10 * y + x);
    ImageBufC3<short> pixels;
    copyImage_16s_P3C3(planes, pixels);
    EXPECT_EQ(at(pixels, 2, 1, 0), 12);
    EXPECT_EQ(at(pixels, 2, 1, 2), 212);
    ImageBufC3<float> floats;
    convertImage_16s32f_C3(pixels, floats);
    EXPECT_EQ(at(floats, 1, 0, 1), 101.0f);

    ImageBuf3<unsigned char> bytes(4, 3);
    const unsigned char values[3] = {16, 128, 128};
    setImage_8u_P3(values, bytes);
    ImageBuf<unsigned char> one;
    copyPlane_8u_P3C1(bytes, 0, one);
    EXPECT_EQ(samples(one), std::vector<unsigned char>(12, 16));
    // The same destination is used again, so plane 2 must replace the 16s left by plane 0.
    copyPlane_8u_P3C1(bytes, 2, one);
    EXPECT_EQ(samples(one), std::vector<unsigned char>(12, 128));
}

TEST(Wrappers, MaskedCopiesTakeWholePixelsByPlaneZero) {
    // Source window at (1, 0) of a 3 x 1 image against a 2 x 1 destination.
    ImageBuf3<unsigned char> src(3, 1), dst(2, 1);
    // Rows are planes and columns are pixels. Column 0 lies outside the window, so a 9 in the
    // destination would mean the offset was ignored.
    const unsigned char s[3][3] = {{9, 50, 10}, {9, 1, 2}, {9, 3, 4}};
    const unsigned char d[3][2] = {{40, 10}, {7, 7}, {8, 8}};
    for (int k = 0; k < 3; ++k) {
        for (int x = 0; x < 3; ++x) at(src, k, x, 0) = s[k][x];
        for (int x = 0; x < 2; ++x) at(dst, k, x, 0) = d[k][x];
    }
    ImageBuf<unsigned char> mask;
    mask.alloc(2, 1);
    copyWhereGreater_8u_P3(src, 1, 0, dst, mask);
    // Pixel 0: 50 > 40 takes the whole source pixel; pixel 1: 10 == 10 keeps.
    EXPECT_EQ(at(dst, 0, 0, 0), 50);
    // Plane 1 takes 1 although 7 was larger: the comparison in plane 0 decides for all three
    // planes.
    EXPECT_EQ(at(dst, 1, 0, 0), 1);
    EXPECT_EQ(at(dst, 2, 0, 0), 3);
    EXPECT_EQ(at(dst, 0, 1, 0), 10);
    EXPECT_EQ(at(dst, 1, 1, 0), 7);
    // The mask records the choice, 255 where the source pixel was taken and 0 where the
    // destination stayed.
    EXPECT_EQ(at(mask, 0, 0), 255);
    EXPECT_EQ(at(mask, 1, 0), 0);

    ImageBuf<short> a, b;
    plane<short>(a, 3, 1, [](int x, int) { return static_cast<short>(-5 + 5 * x); });  // -5 0 5
    plane<short>(b, 2, 1, [](int, int) { return short{1}; });
    // The destination's two pixels set the extent, so the third source sample is not used. Read as
    // unsigned, -5 would be 65531 and the 1 would stay.
    copyWhereLess_16s_C1(a, 0, 0, b, mask);
    EXPECT_EQ(at(b, 0, 0), -5) << "signed comparison";
    EXPECT_EQ(at(b, 1, 0), 0);
}

TEST(Wrappers, SortedInsertKeepsTheSmallestInOrder) {
    struct Case { unsigned char x; unsigned char expected[3]; };
    // The stack starts as 10, 20, 30. Inserting 15 pushes out 30, inserting 5 shifts every entry,
    // and a second 10 is kept beside the first instead of being merged.
    const Case cases[] = {{15, {10, 15, 20}}, {30, {10, 20, 30}}, {5, {5, 10, 20}}, {10, {10, 10, 20}}};
    for (const Case& c : cases) {
        ImageBuf<unsigned char> stack[3], x, mask;
        for (int k = 0; k < 3; ++k)
            plane<unsigned char>(stack[k], 2, 1, [&](int, int) { return static_cast<unsigned char>(10 * (k + 1)); });
        plane<unsigned char>(x, 2, 1, [&](int, int) { return c.x; });
        mask.alloc(2, 1);
        insertSorted_8u_C1(x, stack, 3, mask);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(at(stack[k], 1, 0), c.expected[k]) << int(c.x) << " entry " << k;
    }
    // 16-bit, from the start value: inserting n images leaves entry k the
    // (k+1)-th smallest.
    ImageBuf<short> stack[2], x;
    ImageBuf<unsigned char> mask;
    mask.alloc(1, 1);
    // 32767 is the largest short, so an unfilled entry gives way to any smaller value.
    for (auto& s : stack) plane<short>(s, 1, 1, [](int, int) { return short{32767}; });
    for (short v : {-3, 40, -9}) {
        plane<short>(x, 1, 1, [&](int, int) { return v; });
        // The stack goes from (-3, 32767) to (-3, 40) to (-9, -3); 40 falls off the end.
        insertSorted_16s_C1(x, stack, 2, mask);
    }
    EXPECT_EQ(at(stack[0], 0, 0), -9);
    EXPECT_EQ(at(stack[1], 0, 0), -3);
}

TEST(Wrappers, BlendIsTheWeightedAverage) {
    ImageBuf3<unsigned char> a(2, 1), b(2, 1);
    ImageBuf<unsigned char> wa, wb;
    ImageBuf<float> acc;
    acc.alloc(2, 1);
    for (int k = 0; k < 3; ++k) {
        at(a, k, 0, 0) = 200;
        at(b, k, 0, 0) = 100;
        at(a, k, 1, 0) = 0;
        at(b, k, 1, 0) = 255;
    }
    // The two weights add up to 255 at both pixels. Pixel 1 gives b no weight, so its 255 must be
    // overwritten by the 0 from a.
    plane<unsigned char>(wa, 2, 1, [](int x, int) { return static_cast<unsigned char>(x == 0 ? 51 : 255); });
    plane<unsigned char>(wb, 2, 1, [](int x, int) { return static_cast<unsigned char>(x == 0 ? 204 : 0); });
    // The result replaces the second image, b, which is why the checks read b.
    blendPlanes_8u_P3(a, wa, b, wb, acc);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(at(b, k, 0, 0), 120) << "(200 * 51 + 100 * 204) / 255";
        EXPECT_EQ(at(b, k, 1, 0), 0);
    }
}

// A 10 x 8 plane whose samples say where they came from: 10 y + x.
template <class T>
void numbered(ImageBuf<T>& b) {
    // The width of 10 makes every value unique, and the largest, 79, fits the 8-bit type as well.
    plane<T>(b, 10, 8, [](int x, int y) { return static_cast<T>(10 * y + x); });
}

TEST(Wrappers, BorderReplicationFillsRowsThenSides) {
    ImageBuf<unsigned char> image;
    numbered(image);
    // Here the row margins come first and the column margins second. Corners are filled from both
    // directions: (0, 0) becomes 23, from row 2 and column 3.
    replicateBorder_8u_C1(image, 2, 2, 3, 3);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 10; ++x) {
            const int sy = y < 2 ? 2 : (y > 5 ? 5 : y), sx = x < 3 ? 3 : (x > 6 ? 6 : x);
            ASSERT_EQ(at(image, x, y), 10 * sy + sx) << x << "," << y;
        }

    // The float member: (left, right, top, bottom), side columns over the
    // rows between the margins only, so the corners keep the replicated
    // rows' own samples.
    ImageBuf<float> f;
    numbered(f);
    replicateBorder_32f_C1(f, 3, 3, 2, 2);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 10; ++x) {
            const int sy = y < 2 ? 2 : (y > 5 ? 5 : y);
            const bool middle = y >= 2 && y <= 5;
            // Outside the middle rows x is left alone, so the corner (0, 0) becomes 20 here,
            // against 23 in the 8-bit form.
            const int sx = middle ? (x < 3 ? 3 : (x > 6 ? 6 : x)) : x;
            ASSERT_EQ(at(f, x, y), 10 * sy + sx) << x << "," << y;
        }

    // Margins beyond the plane touch nothing on their side.
    ImageBuf<short> small;
    plane<short>(small, 3, 2, [](int x, int y) { return static_cast<short>(10 * y + x); });
    // Margins of 2 rows and 3 columns cover the whole 3 x 2 plane, leaving no inner row or column
    // to copy from. The right margin of 1 still works and turns the 12 at (2, 1) into 11.
    replicateBorder_16s_C1(small, 2, 0, 3, 1);
    EXPECT_EQ(at(small, 0, 0), 0);
    EXPECT_EQ(at(small, 2, 1), 11) << "the right side from column 1";
}

TEST(Wrappers, BorderStripsLeaveTheInterior) {
    ImageBuf<short> src, dst;
    plane<short>(src, 6, 5, [](int x, int y) { return static_cast<short>(10 * y + x); });
    // -1 cannot occur in the source, whose values run from 0 to 45, so an untouched sample is easy
    // to tell from a copied one.
    plane<short>(dst, 6, 5, [](int, int) { return short{-1}; });
    // The column margin comes first here, then the row margin: 2 columns and 1 row on each side
    // leave columns 2 to 3 of rows 1 to 3 untouched.
    copyBorder_16s_C1(src, dst, 2, 1);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) {
            const bool frame = y < 1 || y > 3 || x < 2 || x > 3;
            ASSERT_EQ(at(dst, x, y), frame ? 10 * y + x : -1) << x << "," << y;
        }
}

}  // namespace
