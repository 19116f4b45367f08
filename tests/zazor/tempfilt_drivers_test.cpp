// The temporal filter's frame-level drivers: refusals, the block each frame
// is read over, exactly what is written back, tiles, threads.
#include <gtest/gtest.h>
#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "prim/memory.h"
#include "prim/parallel.h"
#include "video_fixtures.h"
#include "zazor/framedrivers.h"
#include "zazor/sr_tempfilt.h"

using namespace zazor;
using video::u8;
using video::XrgbWindow;

namespace {

// Settings shared by the driver call and the direct temporalFilter_8u call, so a difference in the
// output can't come from different parameters.
struct Filter {
    float strength = 8.0f, sharpen = 1.1f, base = 0.125f, chroma = 1.0f, balance = 0.62f;
    int slots[2] = {3, 3};
};

// Offset has to match the last argument the window was built with: the tests pair 0 with 0 and 1
// with 1. Source and destination share win.step, so dst must hold win.step * win.h bytes.
template <int Offset>
int runFrames(const XrgbWindow& win, int type, int count, int x, int y, int rw, int rh, std::vector<u8>& dst,
              int showWeights = 0, const Filter& f = {}) {
    return temporalFilterFrames_8u<Offset>(type, win.ptr.data(), win.steps.data(), win.w, win.h, count, f.strength,
                                           f.sharpen, f.base, f.chroma, f.balance, x, y, rw, rh, dst.data(), win.step,
                                           f.slots, showWeights);
}

// 0xEE marks bytes nobody wrote. The size counts whole steps, so comparing complete images also
// catches writes between the end of a row and the next.
std::vector<u8> untouchedImage(const XrgbWindow& win) {
    return std::vector<u8>(static_cast<std::size_t>(win.step) * win.h, 0xEE);
}

}  // namespace

// The window holds eleven frames, so the count of 11 is refused for its value and not for lack of
// a frame. Types 1 and 2 return 1, yet they too must leave dst alone.
TEST(TemporalFilterFrames, RefusesCountsTypesAndMissingFramesWithoutWriting) {
    XrgbWindow win(11, 64, 48, 1);
    const struct {
        int type, count, result;
        bool nullFrame;
    } cases[] = {{0, 4, 0, false}, {0, 11, 0, false}, {1, 7, 1, false}, {2, 7, 1, false},
                 {3, 7, 0, false}, {0, 7, 0, true},   {-1, 7, 0, false}};
    for (const auto& c : cases) {
        XrgbWindow w = win;
        // Works on the copy, so the null does not reach the next case. Index 5 lies within the
        // seven frames asked for but is not the centre, 3.
        if (c.nullFrame) w.ptr[5] = nullptr;
        std::vector<u8> dst = untouchedImage(w);
        EXPECT_EQ(runFrames<1>(w, c.type, c.count, 0, 0, 32, 32, dst), c.result) << c.type << " " << c.count;
        EXPECT_EQ(dst, untouchedImage(w));
    }
}

// Seven frames: margin 24, so a 100 x 50 ROI at (0, 0) is filtered on
// 148 x 98 planes whose top 24 rows and left 24 columns repeat the frame's
// first row and column; exactly the ROI comes back, the fourth byte stays.
// showWeights writes the planes' values unconverted.
TEST(TemporalFilterFrames, FiltersTheRoiOnItsMarginBlockAndWritesExactlyTheRoi) {
    const XrgbWindow win(7, 180, 90, 0);
    const video::OneThread oneThread;
    for (const auto& roi : {std::array<int, 5>{0, 0, 100, 50, 0}, std::array<int, 5>{130, 20, 100, 30, 0},
                            std::array<int, 5>{0, 0, 100, 50, 1}}) {
        const int x = roi[0], y = roi[1], show = roi[4];
        // The second ROI asks for 100 columns from 130 in a frame of 180, so W becomes 50 and the
        // expected block is 98 x 78.
        const int W = std::min(roi[2], win.w - x), H = std::min(roi[3], win.h - y), M = 24;
        std::unique_ptr<ImageBuf3<u8>[]> planes(new ImageBuf3<u8>[7]);
        for (int f = 0; f < 7; ++f) win.block(f, x - M, y - M, W + 2 * M, H + 2 * M, 0, planes[f]);
        ImageBuf3<u8> out;
        const Filter f;
        const int margins[2] = {4, 4};
        // The 3 counts frames on each side of the centre: 2 * 3 + 1 gives the seven planes, where
        // the driver below is told 7.
        ASSERT_EQ(temporalFilter_8u(planes.get(), 3, out, f.slots, margins, show, f.strength, f.sharpen, f.base,
                                    f.chroma, f.balance),
                  1);
        frames::Frame rgb;
        if (show) {
            rgb.width = out.size.width, rgb.height = out.size.height;
            for (int yy = 0; yy < rgb.height; ++yy)
                for (int xx = 0; xx < rgb.width; ++xx)
                    for (int k = 0; k < 3; ++k) rgb.samples.push_back(at(out, k, xx, yy));
        } else {
            rgb = video::toRgb(out);
        }

        std::vector<u8> dst = untouchedImage(win);
        // Passes the unclipped width and height, so the driver has to cut the ROI at the frame
        // edge itself.
        ASSERT_EQ(runFrames<0>(win, 0, 7, x, y, roi[2], roi[3], dst, show), 1);
        for (int yy = 0; yy < win.h; ++yy)
            for (int xx = 0; xx < win.w; ++xx) {
                const u8* px = &dst[yy * win.step + 4 * xx];
                const bool inRoi = xx >= x && xx < x + W && yy >= y && yy < y + H;
                // The reference still carries its margin, so ROI pixel (130, 20) is compared with
                // reference pixel (24, 24).
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(px[c], inRoi ? rgb.pixel(xx - x + M, yy - y + M)[c] : 0xEE)
                        << "ROI at " << x << "," << y << " pixel " << xx << "," << yy;
                ASSERT_EQ(px[3], 0xEE);
            }
    }
}

TEST(TemporalFilterFramesTile, FiltersTheCentreTileOnly) {
    const int w = 56, h = 48;
    std::vector<std::vector<u8>> tiles;
    for (int f = 0; f < 5; ++f) {
        // Tiles are packed three bytes a pixel with no row padding. The seed 3 * f + c gives each
        // frame and channel its own noise, and the clamp keeps the sum from wrapping in the cast.
        std::vector<u8> t(3 * w * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c)
                    t[(y * w + x) * 3 + c] = static_cast<u8>(
                        std::clamp(video::pattern(c, x, y, f, 0) + noise(x, y, 3 * f + c, -10, 10), 0, 255));
        tiles.push_back(t);
    }
    // The filter writes into the tiles themselves, so a copy is needed to compare with.
    const std::vector<std::vector<u8>> original = tiles;
    std::vector<u8*> ptr;
    // Taken once tiles is full; these pointers stay good only while no tile is resized.
    for (auto& t : tiles) ptr.push_back(t.data());
    const int slots[2] = {3, 3};
    const float noiseLevels[2] = {1.5f, 0.5f};
    EXPECT_EQ(temporalFilterFramesTile_8u(ptr.data(), 5, w, h, slots, noiseLevels, 8.0f, 1.1f, 0.125f, 1.0f, 0.62f, 0),
              0);
    EXPECT_EQ(tiles, original);
    // The count here is frames per side: 2 spans all five tiles, with tiles[2] as the centre.
    ASSERT_EQ(temporalFilterFramesTile_8u(ptr.data(), 2, w, h, slots, noiseLevels, 8.0f, 1.1f, 0.125f, 1.0f, 0.62f, 0),
              1);
    for (int f : {0, 1, 3, 4}) EXPECT_EQ(tiles[f], original[f]);
    EXPECT_NE(tiles[2], original[2]);
    // With no neighbours the first pointer is itself the centre. tiles[2] was already filtered
    // above, so just the return value is checked.
    ASSERT_EQ(temporalFilterFramesTile_8u(ptr.data() + 2, 0, w, h, slots, noiseLevels, 8.0f, 1.1f, 0.125f, 1.0f,
                                          0.62f, 0),
              1)
        << "one frame";
}

// No 16-bit filter: the centre tile comes back as its own round trip
// through Y, U, V, the other tiles untouched.
TEST(TemporalFilterFramesTile, SixteenBitWritesTheCentreBackUnfiltered) {
    const int w = 20, h = 12;
    std::vector<std::vector<short>> tiles(3, std::vector<short>(3 * w * h));
    // Noise over the whole non-negative short range: mixing in the neighbours would shift many
    // samples far beyond the 16 allowed below.
    for (int f = 0; f < 3; ++f)
        for (int i = 0; i < 3 * w * h; ++i) tiles[f][i] = static_cast<short>(noise(i, f, 9, 0, 32767));
    const auto original = tiles;
    std::vector<short*> ptr;
    for (auto& t : tiles) ptr.push_back(t.data());
    EXPECT_EQ(temporalFilterFramesTile_16s(ptr.data(), 4, w, h, 0), 0);
    EXPECT_EQ(tiles, original);
    ASSERT_EQ(temporalFilterFramesTile_16s(ptr.data(), 1, w, h, 0), 1);
    EXPECT_EQ(tiles[0], original[0]);
    EXPECT_EQ(tiles[2], original[2]);
    int worst = 0;
    for (int i = 0; i < 3 * w * h; ++i) worst = std::max(worst, std::abs(tiles[1][i] - original[1][i]));
    EXPECT_LE(worst, 16) << "a round trip (within 16 of 32767), not a filter";
}

// Tiles of one frame filtered on several threads at once: the same bytes
// for 1 and 8 threads, whatever new memory blocks hold.
TEST(TemporalFilterFrames, TilesOnThreadsGiveIdenticalBytes) {
    const XrgbWindow win(7, 200, 96, 1);
    const auto filterAll = [&](int threads) {
        std::vector<u8> dst = untouchedImage(win);
        const int tile = 48;
        // Rounds up: 200 columns give 5 tiles and 96 rows give 2. The last column of tiles starts
        // at 192 and has 8 pixels inside the frame.
        const int tx = (win.w + tile - 1) / tile, ty = (win.h + tile - 1) / tile;
        prim::ThreadCountScope threadScope(threads);
        // Tiles do not overlap, so the threads share dst without a lock. Tile 7 is column 2, row
        // 1, at (96, 48).
        prim::parallelFor(
            0, tx * ty, [&](int t) { runFrames<1>(win, 0, 7, (t % tx) * tile, (t / tx) * tile, tile, tile, dst); },
            prim::Schedule::Dynamic);
        return dst;
    };
    const std::vector<u8> one = filterAll(1);
    EXPECT_EQ(filterAll(8), one);
    // Two different fills, so a result that depended on memory read before being written would
    // show up against the first run.
    for (const u8 fill : {u8{0x00}, u8{0xFF}}) {
        prim::test_hooks::fillNewImageBlocks(fill);
        // EXPECT rather than ASSERT, so a mismatch does not skip the hook call that follows.
        EXPECT_EQ(filterAll(8), one) << "new blocks filled with " << int(fill);
        prim::test_hooks::fillNewImageBlocks(-1);
    }
}
