// Single-frame enlargers: what they read, what they write, and their edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "planes.h"
#include "prim/colour.h"
#include "zazor/framedrivers.h"

using namespace zazor;

namespace {

constexpr unsigned char kUntouched = 0xEE;

// A 4 x 3 channel in byte 1 of 3-byte pixels: values 10 x + 40 y.
std::vector<unsigned char> channelImage() {
    std::vector<unsigned char> px(4 * 3 * 3, kUntouched);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) px[y * 12 + 3 * x + 1] = static_cast<unsigned char>(10 * x + 40 * y);
    return px;
}

}  // namespace

TEST(UpsampleChannel, RefusesBadFactorsAndLeavesTheDestination) {
    const std::vector<unsigned char> src = channelImage();
    for (const auto& f : {std::pair{1, 1}, std::pair{2, 1}, std::pair{3, 2}, std::pair{2, 0}}) {
        std::vector<unsigned char> dst(8 * 6 * 3, kUntouched);
        EXPECT_EQ(upsample2xChannel_8u(src.data() + 1, 3, 12, 4, 3, dst.data() + 1, 24, f.first, f.second), 0);
        EXPECT_EQ(dst, std::vector<unsigned char>(dst.size(), kUntouched));
    }
}

// Means round halves up as the 8-bit primitive's scale factor 1 does; the
// last row and column repeat the edge, so their means are the edge itself.
TEST(UpsampleChannel, DoublesRowsOrBothAndWritesOnlyItsChannel) {
    const std::vector<unsigned char> src = channelImage();
    const auto s = [](int x, int y) { return 10 * x + 40 * y; };
    const auto mean = [](int a, int b) { return (a + b + 1) / 2; };

    std::vector<unsigned char> rows(4 * 6 * 3, kUntouched);
    ASSERT_EQ(upsample2xChannel_8u(src.data() + 1, 3, 12, 4, 3, rows.data() + 1, 12, 1, 2), 1);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 4; ++x) {
            const int i = y / 2, below = std::min(i + 1, 2);
            const int want = (y % 2) ? mean(s(x, i), s(x, below)) : s(x, i);
            EXPECT_EQ(rows[y * 12 + 3 * x + 1], want) << x << "," << y;
            EXPECT_EQ(rows[y * 12 + 3 * x], kUntouched);
            EXPECT_EQ(rows[y * 12 + 3 * x + 2], kUntouched);
        }

    std::vector<unsigned char> both(8 * 6 * 3, kUntouched);
    ASSERT_EQ(upsample2xChannel_8u(src.data() + 1, 3, 12, 4, 3, both.data() + 1, 24, 2, 2), 1);
    const auto v = [&](int x, int y) { return both[y * 24 + 3 * x + 1]; };
    EXPECT_EQ(v(2, 2), s(1, 1));
    EXPECT_EQ(v(3, 2), mean(s(1, 1), s(2, 1)));
    EXPECT_EQ(v(2, 3), mean(s(1, 1), s(1, 2)));
    EXPECT_EQ(v(7, 5), s(3, 2)) << "the corner's means repeat the edge";
    EXPECT_EQ(v(7, 0), s(3, 0));
    for (std::size_t i = 0; i < both.size(); i += 3) EXPECT_EQ(both[i], kUntouched);
}

// A 200 x 100 buffer enlarged from its top-left 100 x 50 pixels: the rest of
// the buffer is not read, all of it is written, and a flat colour stays flat
// up to the edges (the phases' unrefined frame repeats its inner pixels).
TEST(ZoomInPlace, EnlargesTheTopLeftQuarterOverTheWholeBuffer) {
    const int w = 200, h = 100;
    const float strength[4] = {2.0f, 2.0f, 2.0f, 2.0f}, base[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    const auto run = [&](unsigned char junk, float enhance, int width) {
        std::vector<unsigned char> px(3 * width * h, junk);
        for (int y = 0; y < h / 2; ++y)
            for (int x = 0; x < width / 2; ++x) {
                unsigned char* p = &px[(y * width + x) * 3];
                p[0] = 90, p[1] = 160, p[2] = 40;
            }
        EXPECT_EQ(zoom2XInPlace_8u(px.data(), width, h, strength, base, 1, enhance, 1.0f, 2.0f, 0), 1);
        return px;
    };
    const std::vector<unsigned char> a = run(0, 1.0f, w), b = run(255, 1.0f, w);
    EXPECT_EQ(a, b) << "only the top-left quarter is read";
    unsigned char ycc[3] = {90, 160, 40};
    prim::rgbToYCbCr(ycc, 3, std::array<unsigned char*, 3>{ycc, ycc + 1, ycc + 2}.data(), 1, {1, 1});
    unsigned char flat[3];
    prim::yCbCrToRgb(ycc, 3, flat, 3, {1, 1});
    for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], flat[i % 3]) << "pixel " << i / 3;

    EXPECT_EQ(run(0, 1.01f, w), a) << "enhance 1.01 skips the enhancement";
    const std::vector<unsigned char> odd = run(7, 1.0f, w - 1);
    for (int y = 0; y < h; ++y) EXPECT_EQ(odd[(y * (w - 1) + w - 2) * 3], 7) << "an odd width's last column is not covered";
}

// The 16-bit twin: the same reach, through Y, U, V, enhanced or not.
TEST(ZoomInPlace, SixteenBitEnlargesTheTopLeftQuarterOverTheWholeBuffer) {
    const int w = 60, h = 40;
    const float strength[4] = {2.0f, 2.0f, 2.0f, 2.0f}, base[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    const auto run = [&](short junk, float enhance) {
        std::vector<short> px(3 * w * h, junk);
        for (int y = 0; y < h / 2; ++y)
            for (int x = 0; x < w / 2; ++x) {
                short* p = &px[(y * w + x) * 3];
                p[0] = 9000, p[1] = 20000, p[2] = 4000;
            }
        EXPECT_EQ(zoom2XInPlace_16s(px.data(), w, h, strength, base, 0, enhance, 1.0f, 2.0f, 0), 1);
        return px;
    };
    for (const float enhance : {1.0f, 1.5f}) {
        const std::vector<short> a = run(0, enhance);
        EXPECT_EQ(a, run(32000, enhance)) << "only the top-left quarter is read";
        const short flat[3] = {9000, 20000, 4000};
        for (std::size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], flat[i % 3], 8) << "enhance " << enhance;
    }
}
