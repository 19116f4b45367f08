// N-frame temporal filtering: refused geometry and counts, the no-frame and
// flat cases, the confidence map, empty slots, and noisy copies of a
// photograph.
#include "prim/parallel.h"
#include "zazor/nframefilter.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

#include "../support/frame_sequences.h"
#include "planes.h"
#include "prim/colour.h"
#include "prim/memory.h"
#include "prim/noise.h"

using namespace zazor;

namespace {

int textured(int k, int x, int y) { return k == 0 ? noise(x, y, 11, 40, 210) : 110 + 10 * k + (x * y) % 9; }

// 2r + 1 copies of one picture.
template <class T>
std::vector<ImageBuf3<T>> copies(int count, int w, int h, const std::function<int(int, int, int)>& f) {
    std::vector<ImageBuf3<T>> frames(static_cast<std::size_t>(count));
    for (auto& frame : frames) planes3(frame, w, h, f);
    return frames;
}

TEST(NFrameFilter, RefusedGeometryAndCountsGiveTheCentre) {
    const struct {
        int w, h, r, n;
    } refused[] = {{17, 40, 1, 4}, {40, 17, 1, 4}, {40, 40, 1, 13}, {40, 40, 1, 0}, {40, 40, 5, 4}};
    for (const auto& k : refused) {
        auto frames = copies<unsigned char>(2 * k.r + 1, k.w, k.h, textured);
        frames[static_cast<std::size_t>(k.r)].plane[0][0] = 3;
        ImageBuf3<unsigned char> out;
        EXPECT_EQ(sr_filt_NFrameYCbCr(frames.data(), k.r, out, k.n, nullptr, 0, 4.0f, 0.4f), 0);
        EXPECT_EQ(planeSamples(out, 0), planeSamples(frames[static_cast<std::size_t>(k.r)], 0));
        EXPECT_EQ(at(frames[0], 0, 0, 0), k.r == 0 ? 3 : textured(0, 0, 0)) << "frames untouched";
    }
    auto frames = copies<unsigned char>(3, 40, 40, textured);
    ImageBuf3<unsigned char> out;
    EXPECT_EQ(sr_filt_NFrameYCbCr(frames.data(), -1, out, 4, nullptr, 0, 4.0f, 0.4f), 0);
    EXPECT_EQ(out.plane[0], nullptr) << "nothing written without a centre";
    EXPECT_EQ(sr_filt_NFrameYCbCr(frames.data(), 1, out, 4, nullptr, 0, 0.5f, 0.4f), 1);
    EXPECT_EQ(planeSamples(out, 1), planeSamples(frames[1], 1)) << "below the strength threshold";
}

// Without neighbours every slot stays empty: the interior is the centre
// again up to the rounding of the detail split, whatever the strength (an
// empty slot weighs nothing even where the Gaussian of the empty key does
// not vanish) and whatever fresh blocks held; even a base weight of 0
// keeps the centre's own detail.
TEST(NFrameFilter, NoNeighboursReproduceTheCentre) {
    const struct { float strength, baseWeight; } cases[] = {{4.0f, 0.4f}, {1000.0f, 0.4f}, {4.0f, 0.0f}};
    for (const auto& c : cases)
        for (const int fill : {0x00, 0xFF}) {
            prim::test_hooks::fillNewImageBlocks(fill);
            auto frames = copies<unsigned char>(1, 48, 40, textured);
            ImageBuf3<unsigned char> out;
            ASSERT_EQ(sr_filt_NFrameYCbCr(frames.data(), 0, out, 3, nullptr, 0, c.strength, c.baseWeight), 1);
            prim::test_hooks::fillNewImageBlocks(-1);
            for (int k = 0; k < 3; ++k) {
                const std::vector<int> got = planeSamples(out, k, 8, 8, 32, 24);
                std::vector<int> want;
                for (int y = 8; y < 32; ++y)
                    for (int x = 8; x < 40; ++x) want.push_back(textured(k, x, y));
                for (std::size_t i = 0; i < got.size(); ++i)
                    ASSERT_LE(std::abs(got[i] - want[i]), 1)
                        << "strength " << c.strength << " base " << c.baseWeight << " fill " << fill << " plane " << k;
            }
        }
}

// Identical flat frames: every detail is 127, every key 0, every weight
// 255; the interior keeps its value, and the confidence is 0.2 (base + n 255).
TEST(NFrameFilter, FlatFramesAndTheConfidenceMap) {
    auto frames = copies<unsigned char>(5, 40, 36, [](int k, int, int) { return 60 + 40 * k; });
    ImageBuf3<unsigned char> out;
    ASSERT_EQ(sr_filt_NFrameYCbCr(frames.data(), 2, out, 4, nullptr, 1, 4.0f, 0.4f), 1);
    EXPECT_EQ(planeSamples(out, 0, 8, 8, 24, 20), std::vector<int>(24 * 20, 60));
    EXPECT_EQ(planeSamples(out, 1, 8, 8, 24, 20), std::vector<int>(24 * 20, 100));
    EXPECT_EQ(planeSamples(out, 2, 8, 8, 24, 20), std::vector<int>(24 * 20, 224)) << "0.2 x (102 + 4 x 255)";
    EXPECT_EQ(at(out, 0, 0, 0), 127) << "outside the interior: the detail";
}

// n = 1: the mean of the centre's detail and the one best candidate. The
// luma is a gentle wave (enough for the displacement search, little
// activity to lower the keys) and the chroma random, so the only candidate
// with key 0 is the unshifted copy of the centre among the neighbours: it
// alone survives and the interior comes back.
TEST(NFrameFilter, OneSlotKeepsTheBestCandidate) {
    const auto picture = [](int k, int x, int y) {
        return k == 0 ? static_cast<int>(120 + 40 * std::sin(0.3 * x) * std::cos(0.23 * y))
                      : noise(x, y, 5 + k, 30, 220);
    };
    auto frames = copies<unsigned char>(3, 48, 40, picture);
    planes3(frames[0], 48, 40, [](int k, int x, int y) { return noise(x, y, 77 + k, 0, 255); });
    ImageBuf3<unsigned char> out;
    ASSERT_EQ(sr_filt_NFrameYCbCr(frames.data(), 1, out, 1, nullptr, 0, 6.0f, 0.01f), 1);
    for (int k = 0; k < 3; ++k) {
        const std::vector<int> got = planeSamples(out, k, 8, 8, 32, 24);
        for (std::size_t i = 0; i < got.size(); ++i) {
            const int x = 8 + static_cast<int>(i % 32), y = 8 + static_cast<int>(i / 32);
            ASSERT_LE(std::abs(got[i] - picture(k, x, y)), 1) << "plane " << k << " at " << x << "," << y;
        }
    }
}

// Five copies of a photograph crop with independent noise of sigma 8: the
// filtered centre is at least 2 dB closer to the clean crop, with the same
// bytes for 1 and 8 threads; the 16-bit overload on the same frames
// (scaled by 128) gains as much.
TEST(NFrameFilter, NoisyCopiesOfAPhotographGainAtLeastTwoDecibels) {
    const frames::Frame photo = frames::loadSamplePhoto("coffee");
    if (photo.empty()) GTEST_SKIP() << frames::missingPhotoMessage("coffee");
    const int w = 160, h = 120, ox = 300, oy = 150;
    ImageBuf3<unsigned char> clean;
    clean.alloc(w, h);
    {
        std::vector<std::uint8_t> crop;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) crop.push_back(photo.pixel(ox + x, oy + y)[c]);
        unsigned char* planes[3] = {clean.plane[0], clean.plane[1], clean.plane[2]};
        prim::rgbToYCbCr(crop.data(), 3 * w, planes, clean.step, {w, h});
    }
    const auto noisy = [&](int f, int k, int x, int y) {
        return std::clamp(at(clean, k, x, y) + static_cast<int>(std::lround(
                                                   8.0 * prim::detail::gaussianAt(1000u + 10u * f + k, y * w + x))),
                          0, 255);
    };
    const std::vector<int> truth = planeSamples(clean, 0, 8, 8, w - 16, h - 16);
    std::vector<int> byThreads[2];
    for (const int threads : {1, 8}) {
        prim::ThreadCountScope scope(threads);
        std::vector<ImageBuf3<unsigned char>> frames(5);
        for (int f = 0; f < 5; ++f)
            planes3(frames[static_cast<std::size_t>(f)], w, h,
                       [&](int k, int x, int y) { return noisy(f, k, x, y); });
        const std::vector<int> input = planeSamples(frames[2], 0, 8, 8, w - 16, h - 16);
        ImageBuf3<unsigned char> out;
        ASSERT_EQ(sr_filt_NFrameYCbCr(frames.data(), 2, out, 6, nullptr, 0, 24.0f, 0.4f), 1);
        byThreads[threads == 1 ? 0 : 1] = planeSamples(out, 0, 8, 8, w - 16, h - 16);
        if (threads == 1) {
            EXPECT_GE(psnr(byThreads[0], truth), psnr(input, truth) + 2.0)
                << psnr(byThreads[0], truth) << " dB against " << psnr(input, truth) << " dB";
        }
    }
    EXPECT_EQ(byThreads[0], byThreads[1]) << "1 and 8 threads";

    std::vector<ImageBuf3<short>> wide(5);
    for (int f = 0; f < 5; ++f)
        planes3(wide[static_cast<std::size_t>(f)], w, h,
                   [&](int k, int x, int y) { return 128 * noisy(f, k, x, y); });
    ImageBuf3<short> out16;
    ASSERT_EQ(sr_filt_NFrameYCbCr(wide.data(), 2, out16, 6, nullptr, 0, 24.0f * 128, 0.4f), 1);
    std::vector<int> scaled;
    for (const int v : planeSamples(out16, 0, 8, 8, w - 16, h - 16)) scaled.push_back((v + 64) / 128);
    std::vector<int> input;
    for (int y = 8; y < h - 8; ++y)
        for (int x = 8; x < w - 8; ++x) input.push_back(noisy(2, 0, x, y));
    EXPECT_GE(psnr(scaled, truth), psnr(input, truth) + 2.0) << "16-bit: " << psnr(scaled, truth) << " dB";
}

}  // namespace
