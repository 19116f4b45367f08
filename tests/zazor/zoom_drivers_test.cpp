// The 2x enlarging drivers: refusals, the work block (margin 38, even
// height), exactly what is written back, missing frames, the luma path's
// sharpening switch.
#include <gtest/gtest.h>
#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "prim/memory.h"
#include "prim/parallel.h"
#include "video_fixtures.h"
#include "zazor/framedrivers.h"
#include "zazor/sr_2xframe.h"

using namespace zazor;
using video::u8;
using video::XrgbWindow;

namespace {

// The settings the drivers under test share. balance can be written by a driver: the luma path
// zeroes it when a frame other than the centre is missing, so a Params that has been through
// zoomEnhance may no longer hold these defaults.
struct Params {
    float strength[4] = {6, 6, 6, 6}, base[4] = {0.1f, 0.1f, 0.1f, 0.1f}, chroma[4] = {1, 1, 1, 1};
    float balance[4] = {0.62f, 0.62f, 0.62f, 0.62f};
    float noise[4] = {4.5f, 4.5f, 4.5f, 4.5f};
    int slots[2] = {2, 2};
};

// The 2x destination of a window, every byte 0xEE.
std::vector<u8> untouched2x(const XrgbWindow& w) { return std::vector<u8>(static_cast<std::size_t>(2 * w.step) * 2 * w.h, 0xEE); }

// Runs the driver on a caller-chosen ROI with the amount fixed at 1.2, which sits between x and y
// in the argument list. The ROI goes in unclipped. Rows of dst are 2 * w.step bytes apart, the
// layout untouched2x allocates.
template <int Offset>
int zoom5(const XrgbWindow& w, int count, int x, int y, int rw, int rh, std::vector<u8>& dst, const Params& p = {},
          int show = 0) {
    return zoom2X5Frames_8u<Offset>(w.ptr.data(), w.steps.data(), w.w, w.h, count, x, 1.2f, y, rw, rh, dst.data(),
                                    2 * w.step, p.strength, p.base, p.chroma, p.slots, p.balance, show);
}

// The ROI is fixed at 40 x 30 from (10, 6), and the amount varies instead. p is taken by non-const
// reference so that a test can read back what the driver did to balance.
template <int Offset>
int zoomEnhance(const XrgbWindow& w, float amount, std::vector<u8>& dst, Params& p, int count = 7) {
    return zoom2XEnhance_8u<Offset>(w.ptr.data(), w.steps.data(), w.w, w.h, count, 10, amount, 6, 40, 30, dst.data(),
                                    2 * w.step, p.strength, p.base, p.slots, p.balance, 0);
}

}  // namespace

TEST(ZoomDrivers, RefuseCountsCentresAndMissingFramesWithoutWriting) {
    // Eight frames, so that the count of 8 below is refused for the count itself and not for want
    // of a frame.
    XrgbWindow win(8, 90, 80, 1);
    Params p;
    for (const int count : {6, 8}) {
        std::vector<u8> dst = untouched2x(win);
        EXPECT_EQ(zoom5<1>(win, count, 0, 0, 40, 40, dst, p), 0);
        EXPECT_EQ(zoomEnhance<1>(win, 1.2f, dst, p, count), 0);
        EXPECT_EQ(dst, untouched2x(win));
    }
    XrgbWindow missing = win;
    missing.ptr[2] = nullptr;
    std::vector<u8> dst = untouched2x(win);
    EXPECT_EQ(zoom5<1>(missing, 7, 0, 0, 40, 40, dst, p), 0);
    // Frame 2 is put back so that the centre, index 3, is the only one missing in the next call.
    // zoom5 refuses a gap at frame 2, whereas the luma path goes on without a non-centre frame.
    missing.ptr[2] = win.ptr[2];
    missing.ptr[3] = nullptr;
    EXPECT_EQ(zoomEnhance<1>(missing, 1.2f, dst, p), 0) << "no centre frame";
    EXPECT_EQ(dst, untouched2x(win));

    // Packed tiles: the centre index must be 3.
    std::vector<std::vector<u8>> tiles(7, std::vector<u8>(3 * 50 * 46, 100));
    std::vector<const u8*> ptr;
    for (auto& t : tiles) ptr.push_back(t.data());
    // Packed three-byte pixels at twice each side: 50 x 46 becomes 100 x 92, or 27600 bytes.
    std::vector<u8> out(4 * 3 * 50 * 46, 0xEE);
    const std::vector<u8> before = out;
    for (const int ref : {2, 4}) {
        EXPECT_EQ(zoom2X5FramesTile_8u(ptr.data(), ref, 50, 46, out.data(), p.strength, 1.2f, p.base, p.chroma, p.slots,
                                       p.balance, p.noise, p.noise, 0),
                  0);
        EXPECT_EQ(zoom2X7Frames_8u(ptr.data(), ref, 50, 46, out.data(), p.strength, p.base, 4, 0), 0);
    }
    // With the centre index now the accepted 3, the missing last frame is the one reason left to
    // refuse.
    ptr[6] = nullptr;
    EXPECT_EQ(zoom2X7Frames_8u(ptr.data(), 3, 50, 46, out.data(), p.strength, p.base, 4, 0), 0);
    EXPECT_EQ(out, before);

    ImageBuf<u8> planes[7], big;
    for (auto& pl : planes) plane<u8>(pl, 90, 80, [](int x, int y) { return static_cast<u8>(x + y); });
    plane<u8>(big, 180, 160, [](int, int) { return u8{0xEE}; });
    const ImageBuf<u8>* ring[7] = {&planes[0], &planes[1], &planes[2], nullptr, &planes[4], &planes[5], &planes[6]};
    EXPECT_EQ(zoom2XRing_8u(ring, 7, 0, 0, 40, 40, 1.2f, &big, p.strength, p.base, p.slots, p.balance), 0);
    // The centre slot is filled again, so the second refusal can come only from the count of 6.
    ring[3] = &planes[3];
    EXPECT_EQ(zoom2XRing_8u(ring, 6, 0, 0, 40, 40, 1.2f, &big, p.strength, p.base, p.slots, p.balance), 0);
    EXPECT_EQ(samples(big), std::vector<u8>(180 * 160, 0xEE));
}

// The ROI widened by 38 on every side, the work height rounded up to even
// (31 rows: 108; 30 rows: 106), the outside repeating the frame's edge; the 2W x 2H
// result at (2x, 2y), clipped at the destination; byte 0 untouched.
TEST(ZoomDrivers, EnlargeTheRoiOnItsMarginBlockAndWriteExactlyItsDouble) {
    const XrgbWindow win(7, 96, 72, 1);
    Params p;
    for (const auto& roi : {std::array<int, 4>{0, 0, 40, 31}, std::array<int, 4>{56, 40, 50, 30}}) {
        // The expected size is clipped to the frame here: the second ROI asks for 50 columns from
        // x = 56, and 96 - 56 leaves 40.
        const int x = roi[0], y = roi[1], W = std::min(roi[2], win.w - x), H = std::min(roi[3], win.h - y);
        const int Ww = W + 76, Hw = (H + 77) / 2 * 2;
        std::unique_ptr<ImageBuf3<u8>[]> planes(new ImageBuf3<u8>[7]);
        for (int f = 0; f < 7; ++f) win.block(f, x - 38, y - 38, Ww, Hw, 1, planes[f]);
        ImageBuf3<u8> ph[4];
        for (auto& q : ph) q.alloc(Ww, Hw);
        // The reference result comes from calling the frame routine directly on the work block.
        // Its amount and parameters must match those zoom5 passes, or the comparison below fails
        // for no fault of the driver.
        ASSERT_EQ(sr_2X_5YFrameYCbCr(planes.get(), 3, ph[0], ph[1], ph[2], ph[3], 1.2f, p.strength, p.base, p.chroma,
                                     p.slots, p.balance, 0),
                  1);
        frames::Frame rgb[4];
        for (int k = 0; k < 4; ++k) rgb[k] = video::toRgb(ph[k]);

        std::vector<u8> dst = untouched2x(win);
        // The requested width and height are passed, not W and H, so the driver has to do the
        // clipping itself.
        ASSERT_EQ(zoom5<1>(win, 7, x, y, roi[2], roi[3], dst, p), 1);
        for (int oy = 0; oy < 2 * win.h; ++oy)
            for (int ox = 0; ox < 2 * win.w; ++ox) {
                const u8* px = &dst[oy * 2 * win.step + 4 * ox];
                const bool in = ox >= 2 * x && ox < 2 * (x + W) && oy >= 2 * y && oy < 2 * (y + H);
                // Each of the four planes holds one position of every 2 x 2 output cell. For the
                // ROI at (56, 40), output (113, 80) is odd in x and even in y, so k = 1, read at
                // block pixel (38, 38), the ROI's corner inside the margin. Outside the ROI the
                // plane is not read at all, as the index could leave it.
                const int k = 2 * (oy & 1) + (ox & 1);
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(px[1 + c], in ? rgb[k].pixel(38 + (ox - 2 * x) / 2, 38 + (oy - 2 * y) / 2)[c] : 0xEE)
                        << "ROI " << x << "," << y << " at " << ox << "," << oy;
                ASSERT_EQ(px[0], 0xEE);
            }
    }
}

// sharpenAmount 1.1 halves to 1.05: neither the kernel nor the enlarged
// luma is sharpened, as with 1.0; 1.2 gives 1.1 and sharpens. A missing
// frame other than the centre zeroes balance and the run goes on.
TEST(ZoomDrivers, LumaEnlargementSharpensAboveHalfwayAndSurvivesAMissingFrame) {
    const XrgbWindow win(7, 96, 72, 0);
    const auto enlarge = [&](float amount) {
        // Fresh for each run, so a balance changed by one call cannot reach the next.
        Params p;
        std::vector<u8> dst = untouched2x(win);
        EXPECT_EQ(zoomEnhance<0>(win, amount, dst, p), 1);
        return dst;
    };
    const std::vector<u8> one = enlarge(1.0f);
    EXPECT_EQ(enlarge(1.1f), one);
    EXPECT_NE(enlarge(1.2f), one);
    for (std::size_t i = 3; i < one.size(); i += 4) ASSERT_EQ(one[i], 0xEE) << "byte 3 of RGBx";

    XrgbWindow missing = win;
    missing.ptr[5] = nullptr;
    Params p;
    std::vector<u8> dst = untouched2x(win);
    EXPECT_EQ(zoomEnhance<0>(missing, 1.2f, dst, p), 1);
    for (const float b : p.balance) EXPECT_EQ(b, 0.0f);
    EXPECT_NE(dst, untouched2x(win));
}

// The ring driver writes its block into the 2x plane, clipped to it.
TEST(ZoomDrivers, RingBlocksAreClippedAtThePlane) {
    ImageBuf<u8> planes[7], out;
    for (int f = 0; f < 7; ++f)
        plane<u8>(planes[f], 80, 70, [f](int x, int y) { return static_cast<u8>(video::pattern(0, x, y, f, 0)); });
    plane<u8>(out, 160, 140, [](int, int) { return u8{0xEE}; });
    const ImageBuf<u8>* ring[7];
    for (int f = 0; f < 7; ++f) ring[f] = &planes[f];
    Params p;
    // From (60, 50) only 20 x 20 of the 40 x 40 block lies inside the 80 x 70 plane, so output is
    // due from (120, 100) to the far corner (159, 139).
    ASSERT_EQ(zoom2XRing_8u(ring, 7, 60, 50, 40, 40, 1.2f, &out, p.strength, p.base, p.slots, p.balance), 1);
    for (int y = 0; y < 140; ++y)
        for (int x = 0; x < 160; ++x)
            if (x < 120 || y < 100) {
                ASSERT_EQ(at(out, x, y), 0xEE) << x << "," << y;
            }
    EXPECT_NE(at(out, 159, 139), 0xEE);
}

// Tiles enlarged on several threads at once: the same bytes for 1 and 8
// threads, whatever new memory blocks hold.
TEST(ZoomDrivers, TilesOnThreadsGiveIdenticalBytes) {
    const XrgbWindow win(7, 96, 72, 1);
    const auto enlargeAll = [&](int threads) {
        std::vector<u8> dst = untouched2x(win);
        const int tile = 32, tx = 3, ty = 3;
        prim::ThreadCountScope threadScope(threads);
        // Each tile writes its own 64 x 64 area of dst, so the threads share the buffer without a
        // lock. The bottom row of tiles starts at y = 64 and has only 8 source rows left of 72.
        prim::parallelFor(
            0, tx * ty, [&](int t) { zoom5<1>(win, 7, (t % tx) * tile, (t / tx) * tile, tile, tile, dst); },
            prim::Schedule::Dynamic);
        return dst;
    };
    const std::vector<u8> one = enlargeAll(1);
    EXPECT_EQ(enlargeAll(8), one);
    for (const u8 fill : {u8{0x00}, u8{0xFF}}) {
        // If a result depended on memory nobody had written, at least one of the two fills would
        // make it differ from the earlier single-thread run. EXPECT rather than ASSERT below lets
        // a failure still reach the call with -1, so the fill does not carry over into later
        // tests.
        prim::test_hooks::fillNewImageBlocks(fill);
        EXPECT_EQ(enlargeAll(8), one) << "new blocks filled with " << int(fill);
        prim::test_hooks::fillNewImageBlocks(-1);
    }
}
