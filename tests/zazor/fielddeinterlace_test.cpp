// The motion-adaptive field kernel and the field deinterlace drivers: the
// kernel's refusals, thresholds and interior, and the drivers on
// interlaced sequences of panned photographs against the true frames.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <functional>
#include <cstdio>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "../support/interlaced_sets.h"
#include "planes.h"
#include "prim/colour.h"
#include "prim/memory.h"
#include "prim/parallel.h"
#include "zazor/fielddeinterlace.h"
#include "zazor/frameconv.h"
#include "zazor/sr_di_v3.h"

using namespace zazor;

namespace {

using u8 = unsigned char;

// Nine fields of one size: a textured current field, neighbours that are
// the same texture moved by a pixel per field period.
struct NineFields {
    ImageBuf<u8> f[9];  // current, prev1..4, next1..4
    NineFields(int w, int h, int seed = 1) {
        const int distance[9] = {0, -1, -2, -3, -4, 1, 2, 3, 4};
        for (int i = 0; i < 9; ++i)
            plane<u8>(f[i], w, h, [&](int x, int y) {
                const int sx = x - distance[i];
                return static_cast<u8>(128 + 60 * std::sin(0.3 * sx + 0.2 * y) + noise(sx, y, seed, -20, 20));
            });
    }
    int run(ImageBuf<u8>& outCur, ImageBuf<u8>& outMade, float strength, float baseWeight, float balance,
            int slotCount, int showWeights = 0) {
        if (outMade.size != f[0].size) {
            outMade.release();
            outMade.alloc(f[0].size.width, f[0].size.height);
        }
        fill<u8>(outMade, 7);
        return fieldInterpolate_8u(f[0], f[1], f[2], f[3], f[4], f[5], strength, baseWeight, balance, f[6], f[7],
                                   f[8], outCur, outMade, slotCount, showWeights);
    }
};

u8 lineAverage(const ImageBuf<u8>& cur, int x, int y) {
    const int a = at(cur, x, y), b = at(cur, x, y + 1);
    const int s = a + b;  // halved with rounding to even, as the scaled add does
    return static_cast<u8>((s & 3) == 1 ? s / 2 : (s + 1) / 2);
}

TEST(FieldInterpolate, RefusesFieldsAndSlotCountsItCannotUse) {
    const struct {
        int w, h, slots, result;
    } cases[] = {{65, 80, 2, 0}, {80, 65, 2, 0}, {80, 80, 0, 0}, {80, 80, 7, 0}, {80, 80, 6, 1}, {66, 66, 1, 1}};
    for (const auto& c : cases) {
        NineFields n(c.w, c.h);
        ImageBuf<u8> cur, made;
        ASSERT_EQ(n.run(cur, made, 6.0f, 0.05f, 0.62f, c.slots), c.result) << c.w << "x" << c.h << " " << c.slots;
        EXPECT_EQ(samples(cur), samples(n.f[0]));
        if (c.result == 0) {
            EXPECT_EQ(samples(made), samples(n.f[0])) << "line repetition";
        }
    }
}

// Below the strength threshold, for parameters that are not numbers, and
// outside the interior at any strength: the plain line average; the last
// row is never written.
TEST(FieldInterpolate, LineAverageOutsideTheInteriorAndBelowTheThreshold) {
    const int W = 100, H = 90;
    NineFields n(W, H);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const struct {
        float strength, baseWeight, balance;
        bool everywhere;
    } cases[] = {{0.5f, 0.05f, 0.62f, true},  {nan, 0.05f, 0.62f, true}, {inf, 0.05f, 0.62f, true},
                 {6.0f, nan, 0.62f, true},    {6.0f, 0.05f, nan, true},  {6.0f, 0.05f, 0.62f, false},
                 {6.0f, 0.05f, 0.05f, false}, {6.0f, 0.05f, 0.95f, false}};
    for (const auto& c : cases) {
        ImageBuf<u8> cur, made;
        ASSERT_EQ(n.run(cur, made, c.strength, c.baseWeight, c.balance, 2), 1);
        int changed = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                if (y == H - 1) {
                    ASSERT_EQ(at(made, x, y), 7) << "the last row is not written";
                    continue;
                }
                const bool inside = x >= 32 && x < W - 32 && y >= 32 && y < H - 32;
                if (c.everywhere || !inside)
                    ASSERT_EQ(at(made, x, y), lineAverage(n.f[0], x, y))
                        << c.strength << "/" << c.baseWeight << "/" << c.balance << " at " << x << "," << y;
                else changed += at(made, x, y) != lineAverage(n.f[0], x, y);
            }
        if (!c.everywhere) {
            EXPECT_GT(changed, 100) << "candidates change the interior";
        }
    }
}

// Balance at the thresholds: at most 0.05 the neighbours are not looked
// at; at least 0.95 the spatial candidates are left out, as further up.
TEST(FieldInterpolate, BalanceThresholdsSwitchCandidateKindsOff) {
    const int W = 96, H = 96;
    NineFields a(W, H, 1), b(W, H, 1);
    for (int i = 1; i < 9; ++i) fill<u8>(b.f[i], [&](int x, int y) { return static_cast<u8>(noise(x, y, i, 0, 255)); });
    auto made = [](NineFields& n, float balance) {
        ImageBuf<u8> cur, out;
        n.run(cur, out, 6.0f, 0.05f, balance, 2);
        return samples(out);
    };
    EXPECT_EQ(made(a, 0.05f), made(b, 0.05f)) << "spatial only: the neighbours do not matter";
    EXPECT_NE(made(a, 0.06f), made(b, 0.06f));
    EXPECT_EQ(made(a, 0.95f), made(a, 0.99f)) << "temporal only from 0.95 on";
    EXPECT_NE(made(a, 0.94f), made(a, 0.95f));
}

TEST(FieldInterpolate, ShowWeightsPutsTheWeightMapInBothInteriors) {
    const int W = 90, H = 80;
    NineFields n(W, H);
    ImageBuf<u8> cur, made, plainCur, plainMade;
    ASSERT_EQ(n.run(cur, made, 6.0f, 0.05f, 0.62f, 3, 1), 1);
    ASSERT_EQ(n.run(plainCur, plainMade, 6.0f, 0.05f, 0.62f, 3, 0), 1);
    int differs = 0;
    for (int y = 0; y < H - 1; ++y)
        for (int x = 0; x < W; ++x) {
            const bool inside = x >= 32 && x < W - 32 && y >= 32 && y < H - 32;
            if (inside) {
                ASSERT_EQ(at(cur, x, y), at(made, x, y));
                differs += at(made, x, y) != at(plainMade, x, y);
            } else {
                ASSERT_EQ(at(cur, x, y), at(n.f[0], x, y));
                ASSERT_EQ(at(made, x, y), at(plainMade, x, y));
            }
        }
    EXPECT_GT(differs, 0);
}

// ---- drivers on interlaced photographs ----

double psnrOfRows(const frames::Frame& a, const frames::Frame& b, int firstRow, int lastRow) {
    double sum = 0;
    long n = 0;
    for (int y = firstRow; y <= lastRow; y += 2)
        for (int x = 0; x < a.width * a.channels; ++x) {
            const double d = double(a.pixel(0, y)[x]) - b.pixel(0, y)[x];
            sum += d * d;
            ++n;
        }
    return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * n / sum);
}

// Least PSNR gains over the line average, as measured on coffee and
// astronaut (the made chroma is the line average of the kept chroma, which
// holds the colour figures near 40 dB).
// The same over columns x0 .. x1 only.
double psnrOfRegion(const frames::Frame& a, const frames::Frame& b, int firstRow, int lastRow, int x0, int x1) {
    double sum = 0;
    long n = 0;
    for (int y = firstRow; y <= lastRow; y += 2)
        for (int x = x0 * a.channels; x <= x1 * a.channels + a.channels - 1; ++x) {
            const double d = double(a.pixel(0, y)[x]) - b.pixel(0, y)[x];
            sum += d * d;
            ++n;
        }
    return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * n / sum);
}

struct Pan {
    const char* name;
    int halfX, halfY;  // half pixels a field period
    double luma[2], colour[2];
};

// The middle frame of five deinterlaced as one tile, with the top or the
// bottom field kept, luma through the plane driver and colour through the
// xRGB driver: the PSNR of the made rows against the true frame (the last
// row, which the drivers leave, excluded); the kept rows are checked.

constexpr int kW = 160, kH = 128;

double lumaDriver(const frames::InterlacedSet& set, int currentIsTop, float strength) {
    ImageBuf<u8> planes[5];
    ImageBuf<u8>* ptr[5];
    for (int k = 0; k < 5; ++k) {
        const frames::Frame l = frames::lumaOf(set.frames[static_cast<std::size_t>(k)]);
        plane<u8>(planes[k], kW, kH, [&](int x, int y) { return l.pixel(x, y)[0]; });
        ptr[k] = &planes[k];
    }
    ImageBuf<u8> dst;
    plane<u8>(dst, kW, kH, [&](int x, int y) { return at(planes[2], x, y); });
    deinterlaceFrame_8u(ptr, 5, &dst, 0, 0, kW, kH, currentIsTop, 1, 2, strength, 0.05f, 0.62f);
    frames::Frame got = frames::lumaOf(set.frames[2]);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) got.pixel(x, y)[0] = at(dst, x, y);
    const frames::Frame truth = frames::lumaOf(set.truth[currentIsTop ? 4u : 5u]);
    const int kept = currentIsTop ? 0 : 1;
    for (int y = kept; y < kH - 1; y += 2)
        for (int x = 0; x < kW; ++x)
            EXPECT_EQ(got.pixel(x, y)[0], at(planes[2], x, y)) << "kept row " << y << " is the current field";
    return psnrOfRows(got, truth, kept ? 2 : 1, kH - 2);
}

// The set's five frames with a fourth byte `fill` (colours from sample
// colourOffset), with the pointers and row strides the drivers take.
struct FourSampleFrames {
    std::vector<frames::Frame> xrgb;
    const u8* ptr[5];
    int strides[5];
    FourSampleFrames(const frames::InterlacedSet& set, int colourOffset, u8 fill) {
        for (int k = 0; k < 5; ++k)
            xrgb.push_back(frames::withFourthByte(set.frames[static_cast<std::size_t>(k)], colourOffset, fill));
        for (int k = 0; k < 5; ++k) {
            ptr[k] = xrgb[static_cast<std::size_t>(k)].samples.data();
            strides[k] = 4 * xrgb[static_cast<std::size_t>(k)].width;
        }
    }
};

double colourDriver(const frames::InterlacedSet& set, int currentIsTop, float strength) {
    const FourSampleFrames in(set, 1, 0x5A);
    frames::Frame dst = in.xrgb[2];
    deinterlaceFields_8u(in.ptr, in.strides, 5, dst.samples.data(), 4 * kW, kW, kH, 0, 0, kW, kH, currentIsTop, 1, 2, 0,
                         strength, 0.05f, 0.62f);
    frames::Frame got = set.frames[2];
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            EXPECT_EQ(dst.pixel(x, y)[0], 0x5A);
            for (int c = 0; c < 3; ++c) got.pixel(x, y)[c] = dst.pixel(x, y)[1 + c];
        }
    const int kept = currentIsTop ? 0 : 1;
    for (int y = kept; y < kH - 1; y += 2)
        for (int x = 0; x < kW * 3; ++x)
            EXPECT_NEAR(got.pixel(0, y)[x], set.frames[2].pixel(0, y)[x], 2) << "kept row " << y;
    return psnrOfRows(got, set.truth[currentIsTop ? 4u : 5u], kept ? 2 : 1, kH - 2);
}

TEST(FieldDrivers, InterlacedPhotographsBeatTheLineAverage) {
    // {coffee, astronaut}: frozen about a decibel below the gains measured
    // with either field kept.
    const Pan pans[] = {
        {"static", 0, 0, {18, 10}, {10, 7}},      {"(1,0)", 2, 0, {18, 11}, {10, 7}},
        {"(2,0)", 4, 0, {16, 11}, {10, 7}},       {"(-3,0)", -6, 0, {16, 9}, {10, 5}},
        {"(1/2,0)", 1, 0, {1.9, 1.8}, {1.9, 1.9}}, {"(0,2 rows)", 0, 8, {14, 7}, {9, 5}},
    };
    const char* photos[] = {"coffee", "astronaut"};
    // One thread: the frames are small, and the results are the same.
    const prim::ThreadCountScope oneThread(1);
    for (int p = 0; p < 2; ++p) {
        const frames::Frame photo = frames::loadSamplePhoto(photos[p]);
        if (photo.empty()) GTEST_SKIP() << frames::missingPhotoMessage(photos[p]);
        for (const Pan& pan : pans) {
            const int ox = pan.halfX < 0 ? 20 : 60, oy = 40;
            const frames::InterlacedSet set = frames::interlacedPan(photo, 5, kW, kH, ox, oy, pan.halfX, pan.halfY,
                                                                    true);
            for (int top : {1, 0}) {
                const double luma = lumaDriver(set, top, 6.0f), lumaLa = lumaDriver(set, top, 0.5f);
                const double rgb = colourDriver(set, top, 6.0f), rgbLa = colourDriver(set, top, 0.5f);
                std::printf("%-10s %-10s top %d  luma %6.2f (line average %6.2f)  colour %6.2f (%6.2f)\n",
                            photos[p], pan.name, top, luma, lumaLa, rgb, rgbLa);
                EXPECT_GE(luma - lumaLa, pan.luma[p]) << photos[p] << " " << pan.name << " top " << top;
                EXPECT_GE(rgb - rgbLa, pan.colour[p]) << photos[p] << " " << pan.name << " top " << top;
                if (pan.halfX == 0 && pan.halfY == 0) {
                    EXPECT_GE(luma, 40.0);
                    EXPECT_GE(rgb, 39.0);
                }
            }
        }
    }
}

// showWeights: the tile's rows receive Y, Cb, Cr as they are, the kept
// rows' Y being the weight map and their chroma the field's own.
TEST(FieldDrivers, ShowWeightsWritesTheRawPlanes) {
    const frames::Frame photo = frames::loadSamplePhoto("coffee");
    if (photo.empty()) GTEST_SKIP() << frames::missingPhotoMessage("coffee");
    const prim::ThreadCountScope oneThread(1);
    const frames::InterlacedSet set = frames::interlacedPan(photo, 5, kW, kH, 60, 40, 4, 0, true);
    const FourSampleFrames in(set, 1, 0);
    frames::Frame shown = in.xrgb[2], normal = in.xrgb[2];
    deinterlaceFields_8u(in.ptr, in.strides, 5, shown.samples.data(), 4 * kW, kW, kH, 0, 0, kW, kH, 1, 1, 3, 1, 6.0f,
                         0.05f, 0.62f);
    deinterlaceFields_8u(in.ptr, in.strides, 5, normal.samples.data(), 4 * kW, kW, kH, 0, 0, kW, kH, 1, 1, 3, 0, 6.0f,
                         0.05f, 0.62f);
    int mapDiffers = 0;
    for (int y = 0; y < kH - 2; y += 2)
        for (int x = 0; x < kW; ++x) {
            const u8* rgb = set.frames[2].pixel(x, y);
            u8 ycc[3];
            prim::detail::rgbToYCbCrPixel(rgb[0], rgb[1], rgb[2], ycc[0], ycc[1], ycc[2]);
            ASSERT_EQ(shown.pixel(x, y)[2], ycc[1]) << x << "," << y;
            ASSERT_EQ(shown.pixel(x, y)[3], ycc[2]) << x << "," << y;
            mapDiffers += shown.pixel(x, y)[1] != ycc[0];
            ASSERT_EQ(shown.pixel(x, y + 1)[1], shown.pixel(x, y)[1]) << "the map in both fields";
        }
    EXPECT_GT(mapDiffers, 0);
    EXPECT_NE(shown.samples, normal.samples);
}

// The whole-frame drivers on packed RGB frames and the 16-bit plane
// driver, on a pan of two pixels a field period: each beats its own
// first interpolation (strengths below their thresholds), the whole-frame
// ones inside the kernels' interior (they have no margins). With
// showConfidence 2 the nine-field driver writes Y, Cb, Cr unconverted.
TEST(FieldDrivers, WholeFrameAndSixteenBitDriversBeatTheirFirstInterpolation) {
    const frames::Frame photo = frames::loadSamplePhoto("coffee");
    if (photo.empty()) GTEST_SKIP() << frames::missingPhotoMessage("coffee");
    const prim::ThreadCountScope oneThread(1);
    // Whole fields must hold the kernels' interiors: twice the tests' size.
    const int W = 2 * kW, H = 2 * kH;
    const frames::InterlacedSet set = frames::interlacedPan(photo, 5, W, H, 60, 40, 4, 0, true);
    const frames::Frame& truth = set.truth[4];
    auto packed = [&](const std::function<void(u8* const*)>& driver) {
        std::vector<frames::Frame> copy = set.frames;
        u8* ptr[5];
        for (int k = 0; k < 5; ++k) ptr[k] = copy[static_cast<std::size_t>(k)].samples.data();
        driver(ptr);
        return copy[2];
    };
    const float noise[2] = {4.0f, 4.0f};
    const double tile = psnrOfRegion(packed([&](u8* const* f) {
        deinterlaceFieldsTile_8u(f, W, H, 1, 1, 2, 6.0f, 0.05f, 1.0f, 0.62f, noise, 0);
    }), truth, 65, H - 67, 32, W - 33);
    const double tilePhase = psnrOfRegion(packed([&](u8* const* f) {
        deinterlaceFieldsTile_8u(f, W, H, 1, 1, 2, 0.5f, 0.05f, 1.0f, 0.62f, noise, 0);
    }), truth, 65, H - 67, 32, W - 33);
    const double nine =
        psnrOfRegion(packed([&](u8* const* f) { deinterlaceFields9_8u(f, W, H, 1, 1, 0, 8.0f, 0.5f, 2); }), truth, 65,
                     H - 67, 32, W - 33);
    const double ninePhase =
        psnrOfRegion(packed([&](u8* const* f) { deinterlaceFields9_8u(f, W, H, 1, 1, 0, 0.5f, 0.5f, 2); }), truth, 65,
                     H - 67, 32, W - 33);
    std::printf("tile %.2f (phase %.2f), nine fields %.2f (phase %.2f)\n", tile, tilePhase, nine, ninePhase);
    EXPECT_GE(tile - tilePhase, 5.0);
    EXPECT_GE(nine - ninePhase, 5.0);

    const frames::Frame raw = packed([&](u8* const* f) { deinterlaceFields9_8u(f, W, H, 1, 1, 2, 8.0f, 0.5f, 2); });
    for (int x : {0, 50, W - 1}) {
        const u8* rgb = set.frames[2].pixel(x, 10);
        u8 ycc[3];
        prim::detail::rgbToYCbCrPixel(rgb[0], rgb[1], rgb[2], ycc[0], ycc[1], ycc[2]);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(raw.pixel(x, 10)[c], ycc[c]) << "kept row, unconverted";
    }

    // 16 bits: the luma at 128 times the scale, strength likewise.
    auto sixteen = [&](float strength) {
        ImageBuf<short> planes[5];
        ImageBuf<short>* ptr[5];
        for (int k = 0; k < 5; ++k) {
            const frames::Frame l = frames::lumaOf(set.frames[static_cast<std::size_t>(k)]);
            plane<short>(planes[k], W, H, [&](int x, int y) { return static_cast<short>(128 * l.pixel(x, y)[0]); });
            ptr[k] = &planes[k];
        }
        ImageBuf<short> dst;
        plane<short>(dst, W, H, [&](int x, int y) { return at(planes[2], x, y); });
        deinterlaceFrame_16s(ptr, 5, &dst, 0, 0, W, H, 1, 1, 2, strength, 0.05f, 0.62f);
        frames::Frame got = frames::lumaOf(set.frames[2]);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                got.pixel(x, y)[0] = static_cast<u8>(std::clamp((at(dst, x, y) + 64) / 128, 0, 255));
        return psnrOfRows(got, frames::lumaOf(truth), 1, H - 2);
    };
    const double wide = sixteen(6.0f * 128), wideLa = sixteen(0.5f);
    std::printf("16-bit luma %.2f (line average %.2f)\n", wide, wideLa);
    EXPECT_GE(wide - wideLa, 5.0);
}

// Tiles of one frame run at once write the same bytes as one thread, and
// the same whatever new work planes held.
TEST(FieldDrivers, TilesRunConcurrentlyGiveTheSameBytes) {
    const frames::Frame photo = frames::loadSamplePhoto("coffee");
    if (photo.empty()) GTEST_SKIP() << frames::missingPhotoMessage("coffee");
    const frames::InterlacedSet set = frames::interlacedPan(photo, 5, 2 * kW, 2 * kH, 60, 40, 2, 0, true);
    const FourSampleFrames in(set, 0, 0);
    auto run = [&](int threads) {
        frames::Frame dst = in.xrgb[2];
        prim::ThreadCountScope threadScope(threads);
        prim::parallelFor(
            0, 6,
            [&](int t) {
                const int x0 = (t % 3) * 110, y0 = (t / 3) * 128;
                deinterlaceFields_8u<kRedAtRgbx>(in.ptr, in.strides, 5, dst.samples.data(), 8 * kW, 2 * kW, 2 * kH,
                                                 x0, y0, 110, 128, 1, 1, 2, 0, 6.0f, 0.05f, 0.62f);
            },
            prim::Schedule::Dynamic);
        return dst.samples;
    };
    const std::vector<u8> one = run(1);
    EXPECT_EQ(run(8), one);
    // Nothing depends on what a fresh work plane held.
    for (int byte : {0x00, 0xFF}) {
        prim::test_hooks::fillNewImageBlocks(byte);
        EXPECT_EQ(run(8), one) << "new blocks filled with " << byte;
    }
    prim::test_hooks::fillNewImageBlocks(-1);
}

}  // namespace
