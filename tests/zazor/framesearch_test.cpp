// Displacement searches: the lattice and diagonal rules on small synthetic
// sequences, and known pans of real photographs recovered exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../support/frame_sequences.h"
#include "planes.h"
#include "zazor/framesearch.h"

using namespace zazor;

namespace {

// Luma in plane 0, green and blue in planes 1 and 2 (only plane 0 is read).
void toPlanes(const frames::Frame& rgb, ImageBuf3<unsigned char>& out) {
    out.release();
    out.alloc(rgb.width, rgb.height);
    const frames::Frame y = frames::lumaOf(rgb);
    for (int r = 0; r < rgb.height; ++r)
        for (int x = 0; x < rgb.width; ++x) {
            at(out, 0, x, r) = y.pixel(x, r)[0];
            at(out, 1, x, r) = rgb.pixel(x, r)[1];
            at(out, 2, x, r) = rgb.pixel(x, r)[2];
        }
}

// A smooth texture: the cost of a wrong displacement grows with its
// distance over the ranges searched here.
unsigned char texture(int x, int y, int k) {
    const double v = 128 + 50 * std::sin(0.35 * x + k) * std::cos(0.27 * y) + 40 * std::sin(0.19 * (x + 2 * y));
    return static_cast<unsigned char>(v);
}

// The texture moving by (sx, sy) a frame: frame f at (x, y) shows it at
// (x - f sx, y - f sy).
std::vector<ImageBuf3<unsigned char>> texturedSequence(int count, int w, int h, int sx, int sy) {
    std::vector<ImageBuf3<unsigned char>> seq(count);
    for (int f = 0; f < count; ++f) {
        seq[f].alloc(w, h);
        for (int k = 0; k < 3; ++k)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    at(seq[f], k, x, y) = texture(x - f * sx, y - f * sy, k);
    }
    return seq;
}

TEST(FrameShift, LatticeAndDiagonalRules) {
    const ImageSize region{24, 20};
    struct Case {
        const char* what;
        int motionX, motionY, c, hr, vr, dx, dy;
    } cases[] = {
        {"still frames reach (0, 0) from a diagonal", 0, 0, 2, 4, 4, 0, 0},
        {"no neighbours: every cost 0, the first lattice point", 3, 1, 0, 4, 3, -3, -2},
        {"no lattice, equal costs: the first diagonal", 0, 0, 0, 0, 0, -1, -1},
        {"no lattice: the cheapest diagonal", 1, -1, 1, -2, 0, 1, -1},
        {"even ranges: (2, -2) from the lattice", 2, -2, 2, 4, 4, 2, -2},
        {"vertical range 3: (-3, 2)", -3, 2, 1, 4, 3, -3, 2},
    };
    for (const Case& t : cases) {
        auto seq = texturedSequence(2 * t.c + 1 > 1 ? 2 * t.c + 1 : 1, 80, 70, t.motionX, t.motionY);
        int dx = 99, dy = 99;
        EXPECT_EQ(searchFrameShift(seq.data(), t.c, 28, 25, &region, t.hr, t.vr, &dx, &dy), 1);
        EXPECT_EQ(dx, t.dx) << t.what;
        EXPECT_EQ(dy, t.dy) << t.what;
    }
}

TEST(FrameShift, MotionOfOtherParityIsNotReachedWithEvenRanges) {
    const ImageSize region{24, 20};
    auto seq = texturedSequence(5, 80, 70, 1, 0);
    int dx = 0, dy = 0;
    searchFrameShift(seq.data(), 2, 28, 25, &region, 4, 4, &dx, &dy);
    EXPECT_EQ((dx + dy) % 2, 0) << dx << ", " << dy;
    EXPECT_FALSE(dx == 1 && dy == 0);
}

TEST(FrameShift, EqualCostsKeepTheCandidateMetFirst) {
    // A plane constant along rows: every horizontal shift costs the same.
    const ImageSize region{16, 12};
    std::vector<ImageBuf3<unsigned char>> seq(3);
    for (auto& f : seq) {
        f.alloc(50, 50);
        for (int y = 0; y < 50; ++y)
            for (int x = 0; x < 50; ++x) at(f, 0, x, y) = static_cast<unsigned char>(y * 5);
    }
    int dx = 0, dy = 0;
    searchFrameShift(seq.data(), 1, 17, 17, &region, 4, 4, &dx, &dy);
    // The lattice keeps (-3, -1), the first of the cheapest row; of its
    // diagonals (-4, 0) is the first at cost 0, and (-2, 0) only ties it.
    EXPECT_EQ(dx, -4);
    EXPECT_EQ(dy, 0);
}

TEST(FrameShiftEach, OneDisplacementPerFrameAndZeroAtTheCentreLast) {
    const ImageSize region{24, 20};
    // Frame f is the texture moved by its own (mx[f], my[f]).
    const int mx[5] = {2, -1, 0, 3, 0}, my[5] = {-2, 1, 0, -3, 2};
    std::vector<ImageBuf3<unsigned char>> seq(5);
    for (int f = 0; f < 5; ++f) {
        seq[f].alloc(80, 70);
        for (int y = 0; y < 70; ++y)
            for (int x = 0; x < 80; ++x)
                at(seq[f], 0, x, y) = texture(x - mx[f], y - my[f], 0);
    }
    int dx[6] = {9, 9, 9, 9, 9, 9}, dy[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_EQ(searchFrameShiftEach_8u_P3(seq.data(), 2, 28, 25, &region, 4, 4, dx, dy), 1);
    for (int f = 0; f < 5; ++f) {
        EXPECT_EQ(dx[f], mx[f]) << f;
        EXPECT_EQ(dy[f], my[f]) << f;
    }
    EXPECT_EQ(dx[5], 9) << "nothing beyond 2c";
    // The centre entry is written whatever c is; a negative c writes nothing.
    EXPECT_EQ(searchFrameShiftEach_8u_P3(seq.data(), 0, 28, 25, &region, 4, 4, dx, dy), 1);
    EXPECT_EQ(dx[0], 0);
    dx[0] = 7;
    EXPECT_EQ(searchFrameShiftEach_8u_P3(seq.data(), -1, 28, 25, &region, 4, 4, dx, dy), 1);
    EXPECT_EQ(dx[0], 7);
}

// Known pans of real photographs, recovered by every form.
class PannedPhoto : public ::testing::TestWithParam<std::pair<int, int>> {
protected:
    void SetUp() override {
        photo = frames::loadSamplePhoto("motorcycle_left");
        if (photo.empty()) GTEST_SKIP() << frames::missingPhotoMessage("motorcycle_left");
    }
    frames::Frame photo;
};

TEST_P(PannedPhoto, EveryFormRecoversThePan) {
    const auto [sx, sy] = GetParam();
    const int w = 200, h = 150, margin = 40;
    const ImageSize region{w - 2 * margin, h - 2 * margin};
    const auto seq = frames::panFrames(photo, 9, w, h, 250, 200, sx, sy);
    std::vector<ImageBuf3<unsigned char>> p3(9);
    std::vector<ImageBuf<unsigned char>> c1(9);
    std::vector<ImageBuf<short>> s16(9);
    std::vector<ImageBuf3<short>> p16(9);
    for (int f = 0; f < 9; ++f) {
        toPlanes(seq[f], p3[f]);
        plane<unsigned char>(c1[f], w, h, [&](int x, int y) { return at(p3[f], 0, x, y); });
        plane<short>(s16[f], w, h, [&](int x, int y) { return static_cast<short>(at(p3[f], 0, x, y) * 128); });
        p16[f].alloc(w, h);
        for (int k = 0; k < 3; ++k)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) at(p16[f], k, x, y) = static_cast<short>(at(p3[f], k, x, y) * 128);
    }
    int dx = 0, dy = 0;
    // Constant velocity, centre 2 of frames 2..6.
    searchFrameShift(&p3[2], 2, margin, margin, &region, 4, 4, &dx, &dy);
    EXPECT_EQ(std::pair(dx, dy), GetParam()) << "8u P3";
    searchFrameShift_8u_C1(&c1[2], 2, margin, margin, &region, 4, 4, &dx, &dy);
    EXPECT_EQ(std::pair(dx, dy), GetParam()) << "8u C1";
    searchFrameShift_16s_C1(&s16[2], 2, margin, margin, &region, 4, 4, &dx, &dy);
    EXPECT_EQ(std::pair(dx, dy), GetParam()) << "16s C1";
    searchFrameShift_16s_P3(&p16[2], 2, margin, margin, &region, 4, 4, &dx, &dy);
    EXPECT_EQ(std::pair(dx, dy), GetParam()) << "16s P3";
    // Per frame: frame 4 + j moved by j (sx, sy).
    int ex[3], ey[3];
    searchFrameShiftEach_16s_P3(&p16[3], 1, margin, margin, &region, 4, 4, ex, ey);
    EXPECT_EQ(std::pair(ex[0], ey[0]), std::pair(-sx, -sy)) << "16s each";
    EXPECT_EQ(std::pair(ex[2], ey[2]), std::pair(sx, sy)) << "16s each";
    // Fields: distances -4..4 around frame 4; a (sx, sy) step is read at
    // up to 4 (sx, sy) + 4 (hr, vr) from the region, inside the margin.
    const ImageSize fieldRegion{w - 2 * margin, h - 2 * margin};
    searchFieldShift_8u_C1(c1[4], c1[4], c1[3], c1[2], c1[1], c1[0], c1[5], c1[6], c1[7], c1[8], margin, margin,
                           &fieldRegion, 4, 4, &dx, &dy);
    EXPECT_EQ(std::pair(dx, dy), GetParam()) << "fields 8u";
    searchFieldShift_16s_C1(s16[4], s16[4], s16[3], s16[2], s16[1], s16[0], s16[5], s16[6], s16[7], s16[8], margin,
                            margin, &fieldRegion, 4, 4, &dx, &dy);
    EXPECT_EQ(std::pair(dx, dy), GetParam()) << "fields 16s";
    searchFieldShift_8u_P3(p3[4], p3[4], p3[3], p3[2], p3[1], p3[0], p3[5], p3[6], p3[7], p3[8], margin, margin,
                           &fieldRegion, 4, 4, &dx, &dy);
    EXPECT_EQ(std::pair(dx, dy), GetParam()) << "fields 8u P3";
}

INSTANTIATE_TEST_SUITE_P(Pans, PannedPhoto, ::testing::Values(std::pair{2, -2}, std::pair{-2, 0}));

}  // namespace
