// Luma envelopes around half-pixel positions and the replacement of pixels
// outside them, on small planes read at an offset.
#include "zazor/lumaenvelope.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "planes.h"

using namespace zazor;

namespace {

using Planes = ImageBuf3<unsigned char>;
using Pixel = std::array<int, 3>;

void fillPlanes(Planes& p, int w, int h, const std::function<Pixel(int, int)>& f) {
    p.alloc(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Pixel v = f(x, y);
            for (int k = 0; k < 3; ++k) at(p, k, x, y) = static_cast<unsigned char>(v[k]);
        }
}

Pixel pixel(Planes& p, int x, int y) { return {at(p, 0, x, y), at(p, 1, x, y), at(p, 2, x, y)}; }

using Envelope = void (*)(const Planes&, int, int, unsigned char, Planes&, Planes&, ImageBuf<unsigned char>&);

// Source read from (ox, oy) = (1, 2); envelopes of 3 x 2.
constexpr int kOx = 1, kOy = 2, kW = 3, kH = 2;

struct Envelopes {
    Planes lower, upper;
    ImageBuf<unsigned char> mask;
    explicit Envelopes(int w = kW, int h = kH) {
        lower.alloc(w, h);
        upper.alloc(w, h);
        mask.alloc(w, h);
    }
};

TEST(LumaEnvelope, FlatSourceGivesTheSourcePlusAndMinusTheMargin) {
    Planes source;
    fillPlanes(source, 6, 6, [](int, int) { return Pixel{100, 90, 140}; });
    for (const Envelope f :
         {&lumaEnvelopeHorizontalPair_8u_P3, &lumaEnvelopeVerticalPair_8u_P3, &lumaEnvelopeBlock2x2_8u_P3}) {
        Envelopes e;
        f(source, kOx, kOy, 5, e.lower, e.upper, e.mask);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                EXPECT_EQ(pixel(e.upper, x, y), (Pixel{105, 95, 145}));
                EXPECT_EQ(pixel(e.lower, x, y), (Pixel{95, 85, 135}));
            }
        // A target within the margin keeps every pixel.
        Planes target, fallback;
        fillPlanes(target, 6, 6, [](int x, int) { return Pixel{95 + 2 * x, 1, 2}; });
        fillPlanes(fallback, 6, 6, [](int, int) { return Pixel{0, 0, 0}; });
        replaceOutsideEnvelope_8u_P3(fallback, target, kOx, kOy, e.lower, e.upper, e.mask);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 6; ++x) EXPECT_EQ(pixel(target, x, y), (Pixel{95 + 2 * x, 1, 2}));
    }
}

// The pair (0, 0)-(1, 0) with lumas 80 and 120 and distinct chroma, margin 0:
// target lumas between or equal to them stay, those outside take the
// fallback's whole pixel (its chroma too).
TEST(LumaEnvelope, PairBoundsAndReplacementWithoutMargin) {
    Planes source;
    fillPlanes(source, 4, 3, [](int x, int) { return x == 1 ? Pixel{80, 10, 20} : Pixel{120, 30, 40}; });
    Envelopes e(1, 1);
    lumaEnvelopeHorizontalPair_8u_P3(source, 1, 1, 0, e.lower, e.upper, e.mask);
    EXPECT_EQ(pixel(e.upper, 0, 0), (Pixel{120, 30, 40}));
    EXPECT_EQ(pixel(e.lower, 0, 0), (Pixel{80, 10, 20}));
    const struct {
        int luma;
        bool replaced;
    } cases[] = {{80, false}, {100, false}, {120, false}, {121, true}, {79, true}, {0, true}, {255, true}};
    for (const auto& k : cases) {
        Planes target, fallback;
        fillPlanes(target, 4, 3, [&](int, int) { return Pixel{k.luma, 200, 201}; });
        fillPlanes(fallback, 4, 3, [](int, int) { return Pixel{100, 7, 8}; });
        replaceOutsideEnvelope_8u_P3(fallback, target, 1, 1, e.lower, e.upper, e.mask);
        EXPECT_EQ(pixel(target, 1, 1), k.replaced ? (Pixel{100, 7, 8}) : (Pixel{k.luma, 200, 201})) << k.luma;
        EXPECT_EQ(pixel(target, 0, 0), (Pixel{k.luma, 200, 201})) << "outside the block";
    }
}

// Lumas 245 and 10 with a margin of 20: the bounds saturate at 255 and 0
// (on every plane), so no target lies beyond them.
TEST(LumaEnvelope, MarginsSaturate) {
    Planes source;
    fillPlanes(source, 3, 2, [](int x, int) { return x == 0 ? Pixel{245, 250, 3} : Pixel{10, 5, 240}; });
    Envelopes e(1, 1);
    lumaEnvelopeHorizontalPair_8u_P3(source, 0, 0, 20, e.lower, e.upper, e.mask);
    EXPECT_EQ(pixel(e.upper, 0, 0), (Pixel{255, 255, 23}));
    EXPECT_EQ(pixel(e.lower, 0, 0), (Pixel{0, 0, 220}));
    for (const int luma : {0, 255}) {
        Planes target, fallback;
        fillPlanes(target, 3, 2, [&](int, int) { return Pixel{luma, 1, 1}; });
        fillPlanes(fallback, 3, 2, [](int, int) { return Pixel{128, 9, 9}; });
        replaceOutsideEnvelope_8u_P3(fallback, target, 0, 0, e.lower, e.upper, e.mask);
        EXPECT_EQ(pixel(target, 0, 0), (Pixel{luma, 1, 1})) << "nothing lies beyond a saturated bound";
    }
}

// The block form takes the brightest and the darkest of its four pixels,
// whole, wherever they stand in the order (1, 0), (0, 1), (1, 1).
TEST(LumaEnvelope, BlockTakesTheTrueExtremesOfFourPixels) {
    const struct {
        int corner, right, below, diagonal;
        Pixel upper, lower;
    } cases[] = {
        // brightest second, darkest last
        {50, 200, 100, 40, {200, 1, 11}, {40, 3, 13}},
        // brightest first checked, a less bright one after it; darkest third
        {150, 220, 20, 160, {220, 1, 11}, {20, 2, 12}},
        // the corner is the darkest and a tie for the brightest keeps the earlier
        {10, 90, 90, 30, {90, 1, 11}, {10, 0, 10}},
    };
    for (const auto& k : cases) {
        Planes source;
        // Chroma tells the four pixels apart: 0 corner, 1 right, 2 below, 3 diagonal.
        fillPlanes(source, 5, 5, [&](int x, int y) {
            const int i = (x - 2) + 2 * (y - 1);
            const int luma[4] = {k.corner, k.right, k.below, k.diagonal};
            return (x >= 2 && x <= 3 && y >= 1 && y <= 2) ? Pixel{luma[i], i, 10 + i} : Pixel{0, 99, 99};
        });
        Envelopes e(1, 1);
        lumaEnvelopeBlock2x2_8u_P3(source, 2, 1, 0, e.lower, e.upper, e.mask);
        EXPECT_EQ(pixel(e.upper, 0, 0), k.upper) << k.corner << " " << k.right << " " << k.below << " " << k.diagonal;
        EXPECT_EQ(pixel(e.lower, 0, 0), k.lower) << k.corner << " " << k.right << " " << k.below << " " << k.diagonal;
    }
}

// Pairs read the right (or lower) neighbour of every pixel of the region.
TEST(LumaEnvelope, PairsReadTheirNeighbourAcrossTheRegion) {
    Planes source;
    fillPlanes(source, 6, 6, [](int x, int y) { return Pixel{10 * x + 50 * y, x, y}; });
    Envelopes h, v;
    lumaEnvelopeHorizontalPair_8u_P3(source, kOx, kOy, 0, h.lower, h.upper, h.mask);
    lumaEnvelopeVerticalPair_8u_P3(source, kOx, kOy, 0, v.lower, v.upper, v.mask);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            EXPECT_EQ(pixel(h.lower, x, y), pixel(source, x + kOx, y + kOy));
            EXPECT_EQ(pixel(h.upper, x, y), pixel(source, x + kOx + 1, y + kOy));
            EXPECT_EQ(pixel(v.lower, x, y), pixel(source, x + kOx, y + kOy));
            EXPECT_EQ(pixel(v.upper, x, y), pixel(source, x + kOx, y + kOy + 1));
        }
}

}  // namespace
