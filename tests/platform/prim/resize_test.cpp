// Bilinear resize of 8-bit planes: the sampling grid, the weights, the
// rounding and the edges, pinned with exact values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "prim/resize.h"

using namespace prim;

namespace {

using Plane = std::vector<std::vector<int>>;

// Resize a small plane held in exactly sized rows (ASan sees any read past
// the source) into a destination with a padded step.
Plane resized(const Plane& src, int dw, int dh, double factor, Status* status = nullptr) {
    const int w = static_cast<int>(src[0].size()), h = static_cast<int>(src.size());
    std::vector<u8> s(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) s[y * w + x] = static_cast<u8>(src[y][x]);
    const int step = dw + 3;
    std::vector<u8> d(static_cast<std::size_t>(step) * dh, 0xEE);
    const Status st = resize(s.data(), w, {w, h}, d.data(), step, {dw, dh}, factor, factor, Interp::Linear);
    if (status) *status = st;
    Plane out(dh, std::vector<int>(dw));
    for (int y = 0; y < dh; ++y) {
        for (int x = 0; x < dw; ++x) out[y][x] = d[y * step + x];
        EXPECT_EQ(d[y * step + dw], 0xEE) << "padding untouched";
    }
    return out;
}

TEST(Resize, LinearPinnedValues) {
    // Centres aligned: dst x reads src (x + 0.5) / f - 0.5, clamped.
    EXPECT_EQ(resized({{0, 255}}, 4, 1, 2.0), (Plane{{0, 64, 191, 255}}));
    EXPECT_EQ(resized({{0, 100, 200, 250}}, 2, 1, 0.5), (Plane{{50, 225}}));
    EXPECT_EQ(resized({{0, 255}, {255, 0}}, 4, 4, 2.0),
              (Plane{{0, 64, 191, 255}, {64, 96, 159, 191}, {191, 159, 96, 64}, {255, 191, 64, 0}}));
    EXPECT_EQ(resized({{0, 60, 120}, {30, 90, 150}, {200, 10, 0}}, 2, 2, 0.7), (Plane{{19, 105}, {118, 48}}));
    // 0.5 and 1.5 exactly: halves go up.
    EXPECT_EQ(resized({{0, 2}}, 4, 1, 2.0), (Plane{{0, 1, 2, 2}}));
}

TEST(Resize, EdgesRepeatWhereTheFactorPassesTheSource) {
    EXPECT_EQ(resized({{10, 20, 30}}, 5, 2, 1.0), (Plane{{10, 20, 30, 30, 30}, {10, 20, 30, 30, 30}}));
    EXPECT_EQ(resized({{7}}, 3, 2, 3.0), (Plane{{7, 7, 7}, {7, 7, 7}}));
    // A tiny factor maps everything past the last source pixel.
    EXPECT_EQ(resized({{1, 2, 3}}, 2, 1, 1e-300), (Plane{{3, 3}}));
}

TEST(Resize, ConstantPlanesStayConstantAtAnyFactor) {
    const Plane flat(9, std::vector<int>(11, 173));
    for (double f : {0.13, 0.5, 0.77, 1.0, 1.3, 2.0, 3.7}) {
        const int dw = std::max(1, static_cast<int>(11 * f)), dh = std::max(1, static_cast<int>(9 * f));
        for (const auto& row : resized(flat, dw, dh, f))
            for (int v : row) EXPECT_EQ(v, 173) << "factor " << f;
    }
}

TEST(Resize, RefusesFactorsThatCannotScaleBeforeWriting) {
    const double inf = std::numeric_limits<double>::infinity();
    for (double f : {0.0, -1.0, inf, -inf, std::nan("")}) {
        Status st = StsNoErr;
        const Plane out = resized({{1, 2}}, 2, 1, f, &st);
        EXPECT_EQ(st, StsBadArg) << f;
        EXPECT_EQ(out, (Plane{{0xEE, 0xEE}})) << f;
    }
    u8 px[4] = {};
    EXPECT_EQ(resize(px, 2, {2, 2}, px, 2, {0, 2}, 1.0, 1.0), StsSizeErr);
    EXPECT_EQ(resize(nullptr, 2, {2, 2}, px, 2, {2, 2}, 1.0, 1.0), StsNullPtrErr);
}

TEST(DecimateNearest, TakesEveryNthSampleFromTheCorner) {
    // Source 7 x 5 with a padded step; sample value 100 y + x.
    const int sw = 7, sh = 5, sstride = 9;
    std::vector<u16> src(static_cast<std::size_t>(sstride) * sh, 0xDEAD);
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x) src[y * sstride + x] = static_cast<u16>(100 * y + x + 60000);
    struct Case {
        int factor, dw, dh;
    };
    for (const Case c : {Case{1, 7, 5}, Case{2, 4, 3}, Case{3, 3, 2}, Case{3, 2, 1}}) {
        std::vector<u16> dst(static_cast<std::size_t>(c.dw + 1) * c.dh, 0xBEEF);
        ASSERT_EQ(decimateNearest(src.data(), sstride * 2, {sw, sh}, dst.data(), (c.dw + 1) * 2, {c.dw, c.dh}, c.factor),
                  StsNoErr);
        for (int y = 0; y < c.dh; ++y) {
            for (int x = 0; x < c.dw; ++x)
                EXPECT_EQ(dst[y * (c.dw + 1) + x], 100 * y * c.factor + x * c.factor + 60000) << c.factor;
            EXPECT_EQ(dst[y * (c.dw + 1) + c.dw], 0xBEEF);
        }
    }
    // The source must reach the last sample read; factors below 1 scale nothing.
    u16 out[8] = {};
    EXPECT_EQ(decimateNearest(src.data(), sstride * 2, {sw, sh}, out, 8, {4, 2}, 3), StsSizeErr);
    EXPECT_EQ(decimateNearest(src.data(), sstride * 2, {sw, sh}, out, 8, {2, 3}, 3), StsSizeErr);
    EXPECT_EQ(decimateNearest(src.data(), sstride * 2, {sw, sh}, out, 8, {2, 2}, 0), StsBadArg);
    for (u16 v : out) EXPECT_EQ(v, 0);
}

}  // namespace
