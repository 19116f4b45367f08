// Block motion search: the whole-pixel searches, the half-pel choices, and
// the grid driver on shifted photographs.
#include "zazor/motionsearch.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

#include "../support/frame_sequences.h"
#include "planes.h"
#include "prim/memory.h"
#include "prim/video.h"

using namespace zazor;

namespace {

// A grey plane with a margin around the area the blocks use; (0, 0) of the
// plane is `origin()`, samples outside the margin do not exist.
struct Frame {
    int w, h, margin, stride;
    std::vector<unsigned char> v;
    Frame(int w, int h, int margin, unsigned char fill = 0)
        : w(w),
          h(h),
          margin(margin),
          stride(w + 2 * margin + 5),
          v(static_cast<std::size_t>(stride) * (h + 2 * margin), fill) {}
    unsigned char& at(int x, int y) {
        return v[static_cast<std::size_t>(y + margin) * stride + static_cast<std::size_t>(x + margin)];
    }
    const unsigned char* origin() const { return v.data() + static_cast<std::size_t>(margin) * stride + margin; }
    template <class F>
    void fillAll(F f) {
        for (int y = -margin; y < h + margin; ++y)
            for (int x = -margin; x < w + margin; ++x) at(x, y) = static_cast<unsigned char>(f(x, y));
    }
};

// The half-pel choice of the neighbour-cost method on one axis.
TEST(HalfPelStep, LeansTowardsTheMuchCheaperSide) {
    const int c = 500;
    const struct {
        int before, after, step;
    } cases[] = {{c + 1, c + 10, -1},   {c + 10, c + 1, 1}, {c + 7, c + 7, 0},
                 {1000000, 1000000, 0}, {c + 5, c + 10, 0},  // 10 is not below 10: no lean
                 {c + 10, c + 5, 0}};
    for (const auto& k : cases) EXPECT_EQ(halfPelStep(k.before, c, k.after), k.step) << k.before << " " << k.after;
}

// The whole-pixel cost of cur against ref at (dx, dy).
int wholeCost(const Frame& cur, const Frame& ref, int dx, int dy) {
    prim::s32 sad = -1;
    prim::sad16x16(cur.origin(), cur.stride, prim::pixelAt(ref.origin(), ref.stride, dx, dy), ref.stride, &sad, 0);
    return sad;
}

// A smooth pattern: the cost falls steadily towards a match a few pixels away.
Frame smoothReference(int margin) {
    Frame ref(16, 16, margin);
    ref.fillAll(
        [](int x, int y) { return 128 + 60 * std::sin(0.3 * x + 0.1 * y) + 50 * std::cos(0.25 * y - 0.05 * x); });
    return ref;
}

// A current block that equals the reference block at (bx, by) everywhere.
Frame texturedReference(int margin) {
    Frame ref(16, 16, margin);
    ref.fillAll([](int x, int y) { return noise(x, y, 5, 0, 255); });
    return ref;
}

Frame blockOf(Frame& ref, int bx, int by) {
    Frame cur(16, 16, ref.margin);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) cur.at(x, y) = ref.at(x + bx, y + by);
    return cur;
}

TEST(MotionSearchBlock, PredictorStartsTheSearchOrFallsBackToTheOrigin) {
    Frame ref = texturedReference(8);
    Frame cur = blockOf(ref, 0, 0);
    std::vector<int> map(9 * 9, -1);
    // A threshold every cost meets returns the start itself.
    const struct {
        std::int16_t in[2], out[2];
    } cases[] = {{{7, -3}, {6, -4}}, {{-7, 0}, {-8, 0}}, {{10, 0}, {0, 0}}, {{0, -11}, {0, 0}}};
    for (const int method : {0, 1, 2})
        for (const auto& k : cases) {
            std::int16_t mv[2] = {k.in[0], k.in[1]};
            int sad = -1;
            motionSearchBlock_8u(cur.origin(), ref.origin(), cur.stride, -4, 4, -4, 4, &sad, mv, method, 0, map.data(),
                                 INT_MAX);
            EXPECT_EQ(mv[0], k.out[0]) << method;
            EXPECT_EQ(mv[1], k.out[1]) << method;
        }
}

TEST(MotionSearchBlock, FindsAWholePixelMatchByEitherSearch) {
    Frame ref = smoothReference(12);
    Frame cur = blockOf(ref, 3, -2);
    std::vector<int> map(17 * 17, -1);
    for (const int method : {0, 1, 2}) {
        std::int16_t mv[2] = {0, 0};
        int sad = -1;
        motionSearchBlock_8u(cur.origin(), ref.origin(), cur.stride, -8, 8, -8, 8, &sad, mv, method, 0, map.data(), 0);
        EXPECT_EQ(mv[0], 6) << method;
        EXPECT_EQ(mv[1], -4) << method;
        EXPECT_EQ(sad, 0);
    }
}

TEST(DiamondSearchBlock, StartMeetingTheThresholdLeavesTheMap) {
    Frame ref = texturedReference(8);
    Frame cur = blockOf(ref, 1, 1);
    std::vector<int> map(9 * 9, 7);
    int x = 2, y = -1, sad = -1;
    diamondSearchBlock_8u(cur.origin(), ref.origin(), cur.stride, -4, 4, -4, 4, &x, &y, &sad, map.data(), INT_MAX);
    EXPECT_EQ(x, 2);
    EXPECT_EQ(y, -1);
    EXPECT_EQ(sad, wholeCost(cur, ref, 2, -1));
    EXPECT_EQ(map, std::vector<int>(9 * 9, 7));
}

// The current block is the reference averaged half a pixel left of (or
// above) (bx, by): the exact match is the half-pel vector (2 bx - 1, 2 by)
// (or (2 bx, 2 by - 1)), which the refinement may try only when bx (by) is
// not on the window's left (top) edge.
TEST(RefineHalfPel, OffsetsLeavingTheWindowAreNotTried) {
    Frame ref = texturedReference(8);
    const int bx = 2, by = 1;
    for (const bool left : {true, false}) {
        Frame cur(16, 16, 8);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const int other = left ? ref.at(bx + x - 1, by + y) : ref.at(bx + x, by + y - 1);
                cur.at(x, y) = static_cast<unsigned char>((other + ref.at(bx + x, by + y) + 1) / 2);
            }
        const std::int16_t hx = left ? -1 : 0, hy = left ? 0 : -1;
        for (const bool onEdge : {false, true}) {
            const int minX = left && onEdge ? bx : -4, minY = !left && onEdge ? by : -4;
            int sad = wholeCost(cur, ref, bx, by);
            std::int16_t mv[2] = {99, 99};
            refineHalfPel_8u(cur.origin(), ref.origin(), cur.stride, minX, 4, minY, 4, bx, by, &sad, mv, 0);
            if (!onEdge) {
                EXPECT_EQ(mv[0], 2 * bx + hx);
                EXPECT_EQ(mv[1], 2 * by + hy);
                EXPECT_EQ(sad, 0);
            } else if (left) {
                EXPECT_GE(mv[0], 2 * bx) << "left edge";
            } else {
                EXPECT_GE(mv[1], 2 * by) << "top edge";
            }
        }
    }
}

TEST(MotionSearchBlocks, RangeZeroKeepsTheOrigin) {
    Frame ref = texturedReference(0);
    Frame cur(16, 16, 0);
    cur.fillAll([](int x, int y) { return noise(x, y, 9, 0, 255); });
    for (const int method : {0, 1}) {
        int vx = 0, vy = 0;
        EXPECT_EQ(motionSearchBlocks_8u(&vx, &vy, ref.origin(), cur.origin(), cur.stride, 0, 0, 1, 1, 0, 0, method), 1);
        EXPECT_EQ(vx, 0) << method;
        EXPECT_EQ(vy, 0) << method;
    }
}

TEST(MotionSearchBlocks, NegativeRangesSearchNothing) {
    Frame ref = texturedReference(0), cur = texturedReference(0);
    for (const int method : {0, 1}) {
        int vx = 5, vy = -3;
        EXPECT_EQ(motionSearchBlocks_8u(&vx, &vy, ref.origin(), cur.origin(), cur.stride, 0, 0, 1, 1, -1, 2, method),
                  1);
        EXPECT_EQ(motionSearchBlocks_8u(&vx, &vy, ref.origin(), cur.origin(), cur.stride, 0, 0, 1, 1, 2, -1, method),
                  1);
        EXPECT_EQ(vx, 5);
        EXPECT_EQ(vy, -3);
    }
}

// The exhaustive method needs no map; the diamond's map of a window beyond
// any address space, or one the allocator refuses, is 406.
TEST(MotionSearchBlocks, AMapThatCannotBeHadThrows406) {
    Frame ref = texturedReference(8), cur = blockOf(ref, 1, 0);
    const auto run = [&](int range, int method) {
        int vx = 0, vy = 0;
        return motionSearchBlocks_8u(&vx, &vy, ref.origin(), cur.origin(), cur.stride, 0, 0, 1, 1, range, range,
                                     method);
    };
    const auto expect406 = [&](int range) {
        try {
            run(range, 1);
            ADD_FAILURE() << "no exception for range " << range;
        } catch (int code) {
            EXPECT_EQ(code, 406);
        }
    };
    expect406(INT_MAX);
    prim::test_hooks::failVectorAllocations(1);
    expect406(4);
    prim::test_hooks::failVectorAllocations(1);
    EXPECT_EQ(run(4, 0), 1);
    prim::test_hooks::failVectorAllocations(0);
    EXPECT_EQ(run(4, 1), 1);
}

// ---- the grid driver on a photograph ----

struct Grey {
    int w = 0, h = 0;
    std::vector<int> v;
    int at(int x, int y) const { return v[static_cast<std::size_t>(y) * w + x]; }
};

Grey greyOf(const frames::Frame& rgb) {
    const frames::Frame luma = frames::lumaOf(rgb);
    Grey g;
    g.w = luma.width;
    g.h = luma.height;
    g.v.assign(luma.samples.begin(), luma.samples.end());
    return g;
}

// The photograph through a 1-4-6-4-1 binomial in both directions; applied
// a few times it leaves detail whose block costs fall steadily over a few
// pixels towards the match, the surface a diamond walk is made for.
Grey smoothed(const Grey& g) {
    static const int taps[5] = {1, 4, 6, 4, 1};
    Grey s = g;
    for (int y = 2; y < g.h - 2; ++y)
        for (int x = 2; x < g.w - 2; ++x) {
            int sum = 0;
            for (int j = 0; j < 5; ++j)
                for (int i = 0; i < 5; ++i) sum += taps[j] * taps[i] * g.at(x + i - 2, y + j - 2);
            s.v[static_cast<std::size_t>(y) * g.w + x] = (sum + 128) / 256;
        }
    return s;
}

// Mean of the 2 x 2 areas of the photograph starting at (2x + sx, 2y + sy).
Grey decimated(const Grey& g, int sx, int sy) {
    Grey d;
    d.w = (g.w - 2) / 2;
    d.h = (g.h - 2) / 2;
    for (int y = 0; y < d.h; ++y)
        for (int x = 0; x < d.w; ++x)
            d.v.push_back((g.at(2 * x + sx, 2 * y + sy) + g.at(2 * x + sx + 1, 2 * y + sy) +
                           g.at(2 * x + sx, 2 * y + sy + 1) + g.at(2 * x + sx + 1, 2 * y + sy + 1) + 2) /
                          4);
    return d;
}

class ShiftedPhotograph : public ::testing::Test {
protected:
    void SetUp() override {
        const frames::Frame rgb = frames::loadSamplePhoto("astronaut");
        if (rgb.empty()) GTEST_SKIP() << frames::missingPhotoMessage("astronaut");
        photo = greyOf(rgb);
    }

    // A frame of w x h samples taken from g at (ox, oy).
    static std::vector<unsigned char> cut(const Grey& g, int ox, int oy, int w, int h) {
        std::vector<unsigned char> f;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) f.push_back(static_cast<unsigned char>(g.at(x + ox, y + oy)));
        return f;
    }

    // Blocks whose samples vary enough to pin a displacement down.
    static bool textured(const std::vector<unsigned char>& f, int w, int bx, int by) {
        int across = 0, down = 0;
        const auto v = [&](int x, int y) { return f[static_cast<std::size_t>(by + y) * w + bx + x]; };
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                if (x > 0) across += std::abs(v(x, y) - v(x - 1, y));
                if (y > 0) down += std::abs(v(x, y) - v(x, y - 1));
            }
        return std::min(across, down) > 16 * 15 * 3;
    }

    // Runs the driver over a grid inside a frame with margin m: on textured
    // blocks, at least exactPercent of the vectors must equal (ex, ey) and
    // at least nearPercent lie within one half-pel of it.
    void expectRecovered(const std::vector<unsigned char>& ref, const std::vector<unsigned char>& cur, int w, int h,
                         int method, int ex, int ey, int exactPercent, int nearPercent) {
        const int m = 12, cols = (w - 2 * m - 16) / 16, rows = (h - 2 * m - 16) / 16;
        std::vector<int> vx(static_cast<std::size_t>(cols) * rows, 0), vy(vx.size(), 0);
        ASSERT_EQ(
            motionSearchBlocks_8u(vx.data(), vy.data(), ref.data(), cur.data(), w, m, m, cols, rows, 6, 6, method), 1);
        int texturedBlocks = 0, exact = 0, near = 0;
        for (int by = 0; by < rows; ++by)
            for (int bx = 0; bx < cols; ++bx) {
                if (!textured(cur, w, m + 16 * bx, m + 16 * by)) continue;
                ++texturedBlocks;
                const std::size_t i = static_cast<std::size_t>(by) * cols + bx;
                exact += vx[i] == ex && vy[i] == ey;
                near += std::abs(vx[i] - ex) <= 1 && std::abs(vy[i] - ey) <= 1;
            }
        ASSERT_GT(texturedBlocks, 30);
        EXPECT_GE(100 * exact, exactPercent * texturedBlocks)
            << "method " << method << ": " << exact << " of " << texturedBlocks;
        EXPECT_GE(100 * near, nearPercent * texturedBlocks)
            << "method " << method << ": " << near << " of " << texturedBlocks;
    }

    Grey photo;
};

TEST_F(ShiftedPhotograph, IntegerShiftsAreRecoveredByBothMethods) {
    const int w = 256, h = 224, ox = 120, oy = 100;
    const Grey smooth = smoothed(smoothed(smoothed(photo)));
    const struct { int dx, dy; } shifts[] = {{3, -2}, {-2, 3}, {0, 1}};
    for (const auto& s : shifts) {
        const std::vector<unsigned char> cur = cut(smooth, ox, oy, w, h);
        const std::vector<unsigned char> ref = cut(smooth, ox - s.dx, oy - s.dy, w, h);
        {
            expectRecovered(ref, cur, w, h, 0, 2 * s.dx, 2 * s.dy, 100, 100);
            // The diamond is a local walk: a few blocks end in another basin.
            expectRecovered(ref, cur, w, h, 1, 2 * s.dx, 2 * s.dy, 75, 75);
        }
    }
}

TEST_F(ShiftedPhotograph, HalfPixelShiftsOfADecimatedPhotographAreRecovered) {
    const int w = 224, h = 224, ox = 10, oy = 10;
    const Grey base = decimated(photo, 0, 0);
    const struct { int sx, sy; } shifts[] = {{1, 0}, {0, 1}, {1, 1}};
    for (const auto& s : shifts) {
        // One photograph pixel is half a pixel of the decimated frames.
        const std::vector<unsigned char> ref = cut(base, ox, oy, w, h);
        const std::vector<unsigned char> cur = cut(decimated(photo, s.sx, s.sy), ox, oy, w, h);
        {
            // The primitive's rounded means only approximate the area
            // decimation, so the exhaustive method is mostly exact and nearly
            // always within a half-pel; the neighbour-cost choice is a cheap
            // guess from four costs, right on one axis far more often.
            expectRecovered(ref, cur, w, h, 0, s.sx, s.sy, 75, 90);
            expectRecovered(ref, cur, w, h, 1, s.sx, s.sy, 30, 80);
        }
    }
}

TEST_F(ShiftedPhotograph, PredictorsAreSubtractedFromTheFoundVectors) {
    const int w = 96, h = 96;
    const std::vector<unsigned char> cur = cut(photo, 200, 180, w, h);
    const std::vector<unsigned char> ref = cut(photo, 197, 182, w, h);  // found vector (6, -4)
    for (const int method : {0, 1}) {
        int vx[1] = {0}, vy[1] = {0};
        motionSearchBlocks_8u(vx, vy, ref.data(), cur.data(), w, 40, 40, 1, 1, 6, 6, method);
        EXPECT_EQ(vx[0], 6);
        EXPECT_EQ(vy[0], -4);
        // A predictor of (4, -2) (start (2, -1)) and one whose low 16 bits
        // give (6, -4).
        int px[2] = {4, 6 + 0x10000}, py[2] = {-2, -4 - 0x10000};
        for (int k = 0; k < 2; ++k) {
            int x = px[k], y = py[k];
            motionSearchBlocks_8u(&x, &y, ref.data(), cur.data(), w, 40, 40, 1, 1, 6, 6, method);
            EXPECT_EQ(x, 6 - px[k]) << method;
            EXPECT_EQ(y, -4 - py[k]) << method;
        }
    }
}

}  // namespace
