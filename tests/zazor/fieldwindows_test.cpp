// Field windows of interlaced frames and the merge of a deinterlaced tile:
// which frame rows a window reads, how its outside repeats the field's
// edge, which rows a merge writes, and the temporal order of the nine
// fields a kernel is given.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "planes.h"
#include "prim/colour.h"
#include "zazor/fielddeinterlace.h"
#include "zazor/wrappers.h"

using namespace zazor;

namespace {

using u8 = unsigned char;

// A frame whose pixel (x, y) is distinct enough to tell rows and columns
// apart: one plane and the same values as the red of xRGB pixels.
struct Frame {
    int w, h;
    std::vector<u8> plane, xrgb;
    Frame(int w, int h) : w(w), h(h), plane(w * h), xrgb(4 * w * h, 0xA5) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const u8 v = static_cast<u8>((7 * x + 31 * y) % 251);
                plane[y * w + x] = v;
                for (int c = 0; c < 3; ++c) xrgb[4 * (y * w + x) + 1 + c] = v;  // a grey
            }
    }
    u8 at(int x, int y) const { return plane[y * w + x]; }
};

// The grey's luma, as the luma window computes it.
u8 lumaOfGrey(u8 v) {
    return static_cast<u8>(prim::detail::greyPixel(v, v, v) + 16);
}

TEST(FieldWindows, OutsideTheFrameRepeatsTheFieldsNearestPixel) {
    const int fw = 23, fh = 17, w = 12, h = 9;
    const Frame f(fw, fh);
    // Top-left corner, right edge, below the frame; every selector.
    const std::pair<int, int> origins[] = {{-5, -6}, {-5, -7}, {fw - 4, 3}, {2, fh - 6}, {4, 2}};
    for (auto [x, y] : origins)
        for (int s = 0; s < 3; ++s) {
            ImageBuf<u8> plain, luma;
            plain.alloc(w, h);
            luma.alloc(w, h);
            ImageBuf3<u8> ycc(w, h), scratch;
            extractFieldWindow_8u_C1(f.plane.data(), fw, fw, fh, x, y, s, plain);
            extractFieldWindowLuma_8u_AC4C1(f.xrgb.data(), 4 * fw, fw, fh, x, y, s, luma);
            extractFieldWindowYCbCr_8u_AC4P3(f.xrgb.data(), 4 * fw, fw, fh, x, y, s, ycc, scratch);
            for (int j = 0; j < h; ++j)
                for (int i = 0; i < w; ++i) {
                    // Window row j is frame row y + s + 2j; above the frame
                    // the window starts with (-y) / 2 repeated rows; rows
                    // below the frame repeat the last one of that parity.
                    int r;
                    if (y >= 0) r = s + y + 2 * std::min(j, (fh - 1 - s - y) / 2);
                    else r = s + 2 * std::clamp(j - (-y) / 2, 0, (fh - 1 - s) / 2);
                    const u8 want = f.at(std::clamp(x + i, 0, fw - 1), r);
                    ASSERT_EQ(at(plain, i, j), want) << x << "," << y << " s" << s << " at " << i << "," << j;
                    ASSERT_EQ(at(luma, i, j), lumaOfGrey(want));
                    ASSERT_EQ(at(ycc, 0, i, j), lumaOfGrey(want));
                    ASSERT_EQ(at(ycc, 1, i, j), 128);
                }
        }
}

// Rows a merge writes: pairs from y0 + parity, H / 2 of them, only while
// the made row stays at most fh - 2; everything else keeps its content.
TEST(FieldWindows, MergeWritesRowPairsInsideTheFrame) {
    const int fw = 10, fh = 12, W = 4;
    ImageBuf<u8> current, made;
    plane<u8>(current, 8, 10, [](int, int y) { return static_cast<u8>(100 + y); });
    plane<u8>(made, 8, 10, [](int, int y) { return static_cast<u8>(200 + y); });
    const struct {
        int y0, H, parity;
        std::vector<int> rows;  // frame row -> window row + 100 (current) or + 200 (made)
    } cases[] = {
        {2, 5, 0, {2, 3, 4, 5}},              // odd H: 2 pairs, the tile's last row not written
        {2, 5, 1, {3, 4, 5, 6}},              // parity 1: its first row not written
        {6, 6, 0, {6, 7, 8, 9}},              // made row 11 would be the last: that pair left out
        {6, 6, 1, {7, 8, 9, 10}},             // pairs up to made row 10 = fh - 2
        {10, 2, 0, {10, 11}},                 // the one pair two rows above the bottom
        {0, 12, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
    };
    for (const auto& tc : cases) {
        std::vector<u8> frame(fw * fh, 7);
        mergeFieldWindows_8u_C1(current, made, 1, 1, frame.data(), fw, fw, fh, 3, tc.y0, W, tc.H, tc.parity);
        for (int y = 0; y < fh; ++y) {
            const auto it = std::find(tc.rows.begin(), tc.rows.end(), y);
            for (int x = 0; x < fw; ++x) {
                const u8 got = frame[y * fw + x];
                if (it == tc.rows.end() || x < 3 || x >= 3 + W) {
                    ASSERT_EQ(got, 7) << "y0 " << tc.y0 << " H " << tc.H << " row " << y << " col " << x;
                    continue;
                }
                const int pair = static_cast<int>(it - tc.rows.begin()) / 2;
                const bool isMade = (it - tc.rows.begin()) % 2 == 1;
                ASSERT_EQ(got, (isMade ? 200 : 100) + 1 + pair) << "y0 " << tc.y0 << " row " << y;
            }
        }
    }
}

// Every field of the arrangement lies at its stated temporal distance from
// the current field, and the fields at odd distances are the rows on the
// missing lines (selector 1 under a top field, selector 2 under a bottom
// field), those at even distances the current field's own rows.
TEST(FieldWindows, ArrangementOrdersTheNineFieldsInTime) {
    for (int currentIsTop : {1, 0})
        for (int topFieldFirst : {1, 0}) {
            FieldRef order[9];
            fieldArrangement(currentIsTop, topFieldFirst, order);
            auto time = [&](FieldRef r) {
                const bool top = r.selector != 1;
                return 2 * r.frame + (top == (topFieldFirst != 0) ? 0 : 1);
            };
            const int t0 = time(order[0]);
            EXPECT_EQ(order[0].frame, 2);
            EXPECT_EQ(order[0].selector, currentIsTop ? 0 : 1);
            const int missing = currentIsTop ? 1 : 2;
            for (int n = 1; n <= 4; ++n) {
                const FieldRef prev = order[n], next = order[4 + n];
                EXPECT_EQ(time(prev), t0 - n) << currentIsTop << topFieldFirst << " prev" << n;
                EXPECT_EQ(time(next), t0 + n) << currentIsTop << topFieldFirst << " next" << n;
                const int want = n % 2 ? missing : order[0].selector;
                EXPECT_EQ(prev.selector, want);
                EXPECT_EQ(next.selector, want);
            }
        }
}

// Whole packed fields: a selector-2 field of an even-height frame has its
// last row below the frame; it repeats the field's last row inside.
TEST(FieldWindows, WholeFieldsOfPackedFramesAndBack) {
    const int fw = 5, fh = 6;
    std::vector<u8> rgb(3 * fw * fh);
    for (int y = 0; y < fh; ++y)
        for (int i = 0; i < 3 * fw; ++i) rgb[3 * fw * y + i] = static_cast<u8>(40 * y + 2 * (i / 3));
    ImageBuf3<u8> field(fw, fh / 2), scratch(fw, fh / 2);
    // Leave something stale in the scratch: it must not reach the field.
    setImage_8u_P3(std::vector<u8>{1, 2, 3}.data(), scratch);
    extractFieldYCbCr_8u_C3P3(rgb.data(), fw, fh, 2, field, scratch);
    auto grey = [](int v) { return lumaOfGrey(static_cast<u8>(v)); };
    EXPECT_EQ(at(field, 0, 3, 0), grey(40 * 2 + 6));
    EXPECT_EQ(at(field, 0, 3, 1), grey(40 * 4 + 6));
    EXPECT_EQ(at(field, 0, 3, 2), grey(40 * 4 + 6)) << "row 6 lies outside: row 4 repeated";

    // Back: current rows 1, 3, 5 and made rows 2, 4 (row 6 lies outside).
    ImageBuf3<u8> current(fw, 3), made(fw, 3);
    setImage_8u_P3(std::vector<u8>{10, 11, 12}.data(), current);
    setImage_8u_P3(std::vector<u8>{20, 21, 22}.data(), made);
    std::vector<u8> out(rgb.size(), 9);
    mergeFieldsYCbCr_8u_P3C3(current, made, out.data(), fw, fh, 1, 0, scratch);
    for (int y = 0; y < fh; ++y) {
        const int want = y == 0 ? 9 : (y % 2 ? 10 : 20);
        EXPECT_EQ(out[3 * fw * y], want) << y;
        EXPECT_EQ(out[3 * fw * y + 2], y == 0 ? 9 : want + 2) << y;
    }
}

}  // namespace
