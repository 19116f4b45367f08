// Deinterlacing of the pipeline's frame set: mode dispatch, the tile grid,
// progress and stop, failures inside the tile loops, and the frames it
// makes against the true scene of a panned photograph.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "../support/interlaced_sets.h"
#include "prim/memory.h"
#include "prim/parallel.h"
#include "rgbx_set.h"
#include "zazor/srdizoom.h"

using namespace zazor;

namespace {

using Set = RgbxSet;

Set fromFrames(const std::vector<frames::Frame>& rgb) {
    Set s(rgb[0].width, rgb[0].height);
    for (int i = 0; i < 8; ++i)
        for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w; ++x) {
                unsigned char* d = s.frames[i].data() + std::size_t(y) * s.stride + 4 * x;
                std::memcpy(d, rgb[i].pixel(x, y), 3);
                d[3] = static_cast<unsigned char>(i * 16 + 1);
            }
    return s;
}

Set noiseSet(int w, int h) {
    Set s(w, h);
    unsigned v = 7;
    for (auto& f : s.frames)
        for (auto& b : f) b = static_cast<unsigned char>((v = v * 1103515245u + 12345u) >> 24);
    return s;
}

struct Reports {
    std::vector<int> values;
    int stopAt = -1;  // index of the report that answers 0
    static int call(void* user, int permille) {
        auto* r = static_cast<Reports*>(user);
        r->values.push_back(permille);
        return static_cast<int>(r->values.size()) - 1 == r->stopAt ? 0 : 1;
    }
};

const NoiseEstimate kNoise{3.0f, 3.0f, 3.0f};

TEST(DeinterlaceFrames, ModesWithoutWorkAndUnknownModes) {
    Set s = noiseSet(64, 48);
    const auto before = s.frames;
    for (const auto& [mode, result] : {std::pair{0, 1}, {1, 1}, {4, 1}, {7, 7}, {-1, -1}}) {
        Reports r;
        EXPECT_EQ(DeinterlaceFrames(s.pointers.data(), 8, s.stride, 64, 48, kNoise, mode, Reports::call, &r, 50, 500),
                  result)
            << mode;
        EXPECT_TRUE(r.values.empty());
        EXPECT_EQ(s.frames, before);
    }
}

TEST(DeinterlaceFrames, TileGrid) {
    const struct {
        int w, h, nx, ny, tw, th;
    } cases[] = {
        {720, 480, 5, 3, 146, 164},  // 720 / 5 + 1 = 145 made even; 161 up to a multiple of 4
        {720, 400, 5, 3, 146, 136},  // 134 would split row pairs between tiles
        {720, 576, 5, 4, 146, 148},
        {100, 60, 2, 2, 52, 32},     // at least two tiles each way
        {-300, -200, 2, 2, 152, 104},
    };
    for (const auto& c : cases) {
        const TileGrid g = deinterlaceTileGrid(c.w, c.h);
        EXPECT_EQ(g.nx, c.nx) << c.w;
        EXPECT_EQ(g.ny, c.ny) << c.h;
        EXPECT_EQ(g.tileWidth, c.tw) << c.w;
        EXPECT_EQ(g.tileHeight, c.th) << c.h;
    }
}

TEST(DeinterlaceFrames, ReportsEachFrameAndAStopLeavesTheInputs) {
    Set s = noiseSet(96, 64);
    const auto before = s.frames;
    Reports stop;
    stop.stopAt = 2;
    EXPECT_EQ(DeinterlaceFrames(s.pointers.data(), 8, s.stride, 96, 64, kNoise, 3, Reports::call, &stop, 50, 500), -1);
    EXPECT_EQ(stop.values, (std::vector<int>{114, 178, 242}));
    EXPECT_EQ(s.frames, before);

    Reports all;
    EXPECT_EQ(DeinterlaceFrames(s.pointers.data(), 8, s.stride, 96, 64, kNoise, 2, Reports::call, &all, 50, 500), 1);
    EXPECT_EQ(all.values, (std::vector<int>{114, 178, 242, 306, 370, 434, 498}));
    EXPECT_NE(s.frames[0], before[0]);
    EXPECT_EQ(s.frames[7], before[7]) << "frame 7 is only read";
}

TEST(DeinterlaceFrames, FailuresEndWithMinusOneAndTheInputsUnchanged) {
    Set s = noiseSet(96, 64);
    const auto before = s.frames;
    prim::test_hooks::failVectorAllocations(1, 3);  // the fourth work frame
    EXPECT_EQ(DeinterlaceFrames(s.pointers.data(), 8, s.stride, 96, 64, kNoise, 3, nullptr, nullptr, 50, 500), -1);
    prim::test_hooks::failVectorAllocations(0);
    EXPECT_EQ(s.frames, before);
    // Every image allocation failing after a few: the drivers throw inside
    // the tile loop.
    prim::test_hooks::failImageAllocations(-1, 20);
    EXPECT_EQ(DeinterlaceFrames(s.pointers.data(), 8, s.stride, 96, 64, kNoise, 3, nullptr, nullptr, 50, 500), -1);
    EXPECT_EQ(deinterlace5Frames_Y(s.pointers.data(), 5, s.stride, 96, 64, s.pointers[7], 5.0f, s.stride, 0, 1), 0);
    prim::test_hooks::failImageAllocations(0);
    EXPECT_EQ(s.frames, before);
    EXPECT_EQ(deinterlace5Frames_Y(s.pointers.data(), 4, s.stride, 96, 64, s.pointers[7], 5.0f, s.stride, 0, 1), 0);
    EXPECT_EQ(s.frames, before);
}

// PSNR of bytes 0..2 against the true scene, a border of 8 pixels left out.
double psnr(const Set& s, int i, const frames::Frame& truth) {
    double sq = 0;
    long n = 0;
    for (int y = 8; y < s.h - 8; ++y)
        for (int x = 8; x < s.w - 8; ++x)
            for (int c = 0; c < 3; ++c) {
                const double d = double(s.frames[i][std::size_t(y) * s.stride + 4 * x + c]) - truth.pixel(x, y)[c];
                sq += d * d, ++n;
            }
    return 10 * std::log10(255.0 * 255.0 / (sq / n));
}

// The kept field of interlaced frame f with the other rows the mean of the
// rows above and below: the plain answer to beat.
frames::Frame lineAverage(const frames::Frame& f, bool keepTop) {
    frames::Frame out = f;
    for (int y = keepTop ? 1 : 0; y < f.height; y += 2) {
        const int above = y > 0 ? y - 1 : y + 1, below = y + 1 < f.height ? y + 1 : y - 1;
        for (int x = 0; x < f.width; ++x)
            for (int c = 0; c < 3; ++c)
                out.pixel(x, y)[c] = static_cast<std::uint8_t>((f.pixel(x, above)[c] + f.pixel(x, below)[c] + 1) / 2);
    }
    return out;
}

double psnr(const frames::Frame& a, const frames::Frame& truth) {
    double sq = 0;
    long n = 0;
    for (int y = 8; y < a.height - 8; ++y)
        for (int x = 8; x < a.width - 8; ++x)
            for (int c = 0; c < 3; ++c) {
                const double d = double(a.pixel(x, y)[c]) - truth.pixel(x, y)[c];
                sq += d * d, ++n;
            }
    return 10 * std::log10(255.0 * 255.0 / (sq / n));
}

// A pan of 2 pixels right and 2 down a field: each frame made comes out
// about 10 dB above the line average of its kept field (frozen at 8).
TEST(DeinterlaceFrames, FieldRateFramesOfAPannedPhotograph) {
    const frames::Frame photo = frames::loadSamplePhoto("coffee");
    if (photo.empty()) GTEST_SKIP() << frames::missingPhotoMessage("coffee");
    for (bool topFirst : {true, false}) {
        const frames::InterlacedSet pan = frames::interlacedPan(photo, 8, 256, 192, 60, 40, 4, 4, topFirst);
        Set s = fromFrames(pan.frames);
        const auto input = s.frames;
        Set one = s;
        {
            prim::ThreadCountScope single(1);
            ASSERT_EQ(DeinterlaceFrames(one.pointers.data(), 8, one.stride, 256, 192, kNoise, topFirst ? 3 : 2,
                                        nullptr, nullptr, 50, 500),
                      1);
        }
        {
            prim::ThreadCountScope four(4);
            ASSERT_EQ(DeinterlaceFrames(s.pointers.data(), 8, s.stride, 256, 192, kNoise, topFirst ? 3 : 2, nullptr,
                                        nullptr, 50, 500),
                      1);
        }
        EXPECT_EQ(s.frames, one.frames) << "one thread and four";
        for (int k = 0; k < 7; ++k) {
            // Frame k is the earlier (k even) or later field of frame k / 2 + 2.
            const int f = k / 2 + 2;
            const int t = 2 * f + k % 2;
            const bool keepTop = (k % 2 == 0) == topFirst;
            const double ours = psnr(s, k, pan.truth[t]);
            const double plain = psnr(lineAverage(pan.frames[f], keepTop), pan.truth[t]);
            std::printf("%s frame %d: %.2f dB (line average %.2f)\n", topFirst ? "top first" : "bottom first", k, ours,
                        plain);
            EXPECT_GT(ours, plain + 8) << "frame " << k << (topFirst ? " top first" : " bottom first");
            for (int y = 0; y < 192; ++y)
                for (int x = 0; x < 256; ++x)
                    ASSERT_EQ(s.frames[k][std::size_t(y) * s.stride + 4 * x + 3], input[k][std::size_t(y) * s.stride + 4 * x + 3]);
        }
        EXPECT_EQ(s.frames[7], input[7]);
    }
}

}  // namespace
