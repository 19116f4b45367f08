// Frames with planes: conversion into four-sample images with resampling
// and grain, grain of one plane, median filtering of a plane, whole or field
// by field, and the nodes' tile grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "planes.h"
#include "prim/parallel.h"
#include "prim/resize.h"
#include "still_frames.h"
#include "zazor/framep.h"

using namespace zazor;

namespace {

// The neighbourhood of a filter type as (dx, dy) offsets.
std::vector<std::pair<int, int>> maskOf(int type) {
    // Types 1 and 2 are crosses with arms of 1 and 2, giving 5 and 9 samples; type 3 is the full 7
    // x 7 square, 49 samples. The counts are odd, so the median is one of the samples and never a
    // mean of two.
    std::vector<std::pair<int, int>> m;
    const int r = type == 3 ? 3 : type;
    for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx)
            if (type == 3 || dx == 0 || dy == 0) m.push_back({dx, dy});
    return m;
}

// The median at (x, y) with vertical offsets taken rowStride rows apart.
template <class T>
T referenceMedian(const ImageBuf<T>& b, int type, int x, int y, int rowStride) {
    std::vector<T> v;
    for (auto [dx, dy] : maskOf(type)) v.push_back(at(b, x + dx, y + dy * rowStride));
    // Puts the middle element in its sorted place without sorting the rest: index 2 of 5 for type
    // 1. Nothing here checks the bounds, so callers ask only for pixels whose whole mask lies in
    // the plane.
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

template <class T>
class FrameMedian : public ::testing::Test {};
using SampleTypes = ::testing::Types<unsigned char, short>;
// Each FrameMedian test runs once for 8-bit and once for 16-bit samples.
TYPED_TEST_SUITE(FrameMedian, SampleTypes);

TYPED_TEST(FrameMedian, WholePlaneKeepsItsMargin) {
    using T = TypeParam;
    const int w = 23, h = 17;
    for (int type = 1; type <= 3; ++type) {
        StillFrame<T> frame(w, h, 3);
        // The middle of three planes is filtered, so the plane index has to be honoured.
        fill<T>(frame.planes[1], [](int x, int y) { return static_cast<T>(noise(x, y, 7, 0, 255)); });
        ImageBuf<T> before;
        // medianPlane works in place, so the expected values need a copy of the unfiltered
        // samples.
        plane<T>(before, w, h, [&](int x, int y) { return at(frame.planes[1], x, y); });
        ASSERT_EQ(frame.medianPlane(1, type, false), 0);
        // The margin equals the reach of the mask. Type 3 on 23 x 17 filters columns 3 to 19 and
        // rows 3 to 13; the pixels around them keep their values.
        const int m = type;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const bool inner = x >= m && x < w - m && y >= m && y < h - m;
                const T want = inner ? referenceMedian(before, type, x, y, 1) : at(before, x, y);
                ASSERT_EQ(at(frame.planes[1], x, y), want) << "type " << type << " at " << x << "," << y;
            }
    }
}

TYPED_TEST(FrameMedian, FieldwiseTakesNeighboursFromTheOwnField) {
    using T = TypeParam;
    const int w = 9, h = 10;
    StillFrame<T> frame(w, h, 1);
    // Odd rows far brighter than even rows: a median across fields would mix them.
    fill<T>(frame.planes[0], [](int x, int y) { return static_cast<T>(noise(x, y, 3, 0, 50) + (y % 2) * 200); });
    ImageBuf<T> before;
    plane<T>(before, w, h, [&](int x, int y) { return at(frame.planes[0], x, y); });
    ASSERT_EQ(frame.medianPlane(0, 1, true), 0);
    // The rows expected to change. Row 2 takes its vertical neighbours from rows 0 and 4, row 5
    // from rows 3 and 7; rows 0, 1 and 6 to 9 come back as they were.
    const std::vector<int> filtered = {2, 3, 4, 5};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool inner = std::count(filtered.begin(), filtered.end(), y) && x >= 1 && x < w - 1;
            // A row stride of 2 keeps the vertical offsets in the field of row y, while the
            // horizontal ones stay one pixel apart.
            const T want = inner ? referenceMedian(before, 1, x, y, 2) : at(before, x, y);
            ASSERT_EQ(at(frame.planes[0], x, y), want) << x << "," << y;
        }
}

TYPED_TEST(FrameMedian, RefusesMissingPlanesAndUnknownTypes) {
    using T = TypeParam;
    StillFrame<T> frame(6, 6, 1);
    fill<T>(frame.planes[0], [](int x, int y) { return static_cast<T>(noise(x, y, 1, 0, 255)); });
    const std::vector<T> before = samples(frame.planes[0]);
    struct Case {
        int plane, type, result;
    };
    // The plane index is checked even for type 0: plane 3 is refused, whereas type 0 on an
    // existing plane succeeds and changes nothing.
    const Case cases[] = {{0, 4, 2055}, {0, -1, 2055}, {1, 1, 2055}, {-1, 1, 2055}, {3, 0, 2055}, {0, 0, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(frame.medianPlane(c.plane, c.type, false), c.result) << c.plane << "/" << c.type;
        EXPECT_EQ(samples(frame.planes[0]), before);
    }
    // A plane too small for the mask is left as it is.
    EXPECT_EQ(frame.medianPlane(0, 3, false), 0);
    // Filtered by field, the 6 rows are 3 to a field, and type 2 needs 5. This is a success
    // without any change, unlike an unknown type, which returns an error.
    EXPECT_EQ(frame.medianPlane(0, 2, true), 0);
    EXPECT_EQ(samples(frame.planes[0]), before);
}

}  // namespace

namespace {

TEST(FrameTiling, TilesOfAbout128WithAFloorPerDirection) {
    struct Case {
        int width, height, minTiles, rowMultiple;
        FrameTiling want;
    };
    // The results agree with this rule: drop the sign, divide by 128, raise the count to the
    // minimum, then take size / count + 2 and round it up to the multiple, which is 2 for widths.
    // A height of 1080 gives 8 tiles and 135 + 2 = 137, rounded up to 140 for multiples of 4 and
    // to 138 for multiples of 2.
    const Case cases[] = {
        // The deinterlacing node: at least 2 tiles, heights a multiple of 4.
        {200, 1080, 2, 4, {2, 8, 102, 140}},
        {1920, 100, 2, 4, {15, 2, 130, 52}},
        {-200, -1080, 2, 4, {2, 8, 102, 140}},
        {3, 5, 2, 4, {2, 2, 4, 4}},
        // The enlarging node: at least 4 tiles, heights even.
        {640, 480, 4, 2, {5, 4, 130, 122}},
        {300, 1080, 4, 2, {4, 8, 78, 138}},
    };
    for (const Case& c : cases) {
        const FrameTiling t = frameTiling(c.width, c.height, c.minTiles, c.rowMultiple);
        EXPECT_EQ(t.nx, c.want.nx) << c.width << "x" << c.height;
        EXPECT_EQ(t.ny, c.want.ny) << c.width << "x" << c.height;
        EXPECT_EQ(t.tileW, c.want.tileW) << c.width << "x" << c.height;
        EXPECT_EQ(t.tileH, c.want.tileH) << c.width << "x" << c.height;
    }
}

}  // namespace

namespace {

// A frame of three noisy planes at a position.
template <class T>
void noisyFrame(StillFrame<T>& f, int seed, int lo, int hi) {
    // Each plane gets a seed of its own, so exchanged planes would be noticed. The frame must have
    // three planes.
    for (int k = 0; k < 3; ++k)
        fill<T>(f.planes[k], [&](int x, int y) { return static_cast<T>(noise(x, y, seed + k, lo, hi)); });
}

// A four-sample image with every sample set to `sentinel`.
template <class T>
struct XrgbImage {
    // The step is in bytes and 24 longer than the row, so code that takes rows as adjacent would
    // write to the wrong place. 24 divides by both sample sizes, which keeps step / sizeof(T)
    // exact.
    XrgbImage(int w, int h, T sentinel) : w(w), h(h), step(4 * w * static_cast<int>(sizeof(T)) + 24) {
        samples.assign(static_cast<std::size_t>(step / sizeof(T)) * h, sentinel);
    }
    // The step is turned into samples first, since the vector is indexed by sample and not by
    // byte.
    T& at(int x, int y, int s) { return samples[static_cast<std::size_t>(y) * (step / sizeof(T)) + 4 * x + s]; }
    T* data() { return samples.data(); }
    int w, h, step;
    std::vector<T> samples;
};

TEST(FrameConvertARGB, RefusesFramesWithoutThreePlanesOfOneSize) {
    StillFrame<unsigned char> grey(8, 4, 1);
    XrgbImage<unsigned char> out(8, 4, 7);
    EXPECT_EQ(grey.convertARGB(out.data(), out.step, 8, 4, false, 0), 2055);
    StillFrame<unsigned char> mixed(8, 4, 3);
    mixed.planes[2].release();
    // All three planes exist, but the last is 4 wide where the others are 8.
    mixed.planes[2].alloc(4, 4);
    EXPECT_EQ(mixed.convertARGB(out.data(), out.step, 8, 4, false, 0), 2055);
    // A refusal must come before any output is written, so the whole buffer, row padding included,
    // still holds the sentinel.
    for (unsigned char v : out.samples) ASSERT_EQ(v, 7);
}

TEST(FrameConvertARGB, SameSizeCopiesOrConvertsIntoColourSamples) {
    StillFrame<unsigned char> f(720, 576, 3);
    noisyFrame(f, 1, 0, 255);
    XrgbImage<unsigned char> out(720, 576, 9);
    ASSERT_EQ(f.convertARGB(out.data(), out.step, 720, 576, false, 0), 0);
    for (int y : {0, 301, 575})
        for (int x : {0, 17, 719}) {
            EXPECT_EQ(out.at(x, y, 0), 9) << "sample 0 is never written";
            // Plane k lands in sample k + 1, because sample 0 of each pixel is left to the caller.
            for (int k = 0; k < 3; ++k) EXPECT_EQ(out.at(x, y, k + 1), at(f.planes[k], x, y));
        }
    // Studio-range black, white and red.
    StillFrame<unsigned char> ycc(3, 1, 3);
    // Luma runs from 16 to 235 and neutral chroma is 128, so the first two pixels are black and
    // white. With the BT.601 factors the red of the third is 1.164 * 65 + 1.596 * 112 = 254.4,
    // within the tolerance of 1.
    const unsigned char y[] = {16, 235, 81}, cb[] = {128, 128, 90}, cr[] = {128, 128, 240};
    for (int x = 0; x < 3; ++x) {
        at(ycc.planes[0], x, 0) = y[x];
        at(ycc.planes[1], x, 0) = cb[x];
        at(ycc.planes[2], x, 0) = cr[x];
    }
    XrgbImage<unsigned char> rgb(3, 1, 9);
    ASSERT_EQ(ycc.convertARGB(rgb.data(), rgb.step, 3, 1, true, 0), 0);
    const int want[3][3] = {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}};
    for (int x = 0; x < 3; ++x)
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(rgb.at(x, 0, k + 1), want[x][k], 1) << x << " " << k;
}

template <class T>
class FrameGrain : public ::testing::Test {};
// Grain is scaled and clamped by sample type, so these tests run for both.
TYPED_TEST_SUITE(FrameGrain, SampleTypes);

// The colour samples of one conversion with grain at a position.
template <class T>
std::vector<T> grained(StillFrame<T>& f, std::int64_t position, int grain) {
    // The position seeds the grain, so it must be set before the conversion; it stays set on the
    // caller's frame.
    f.position = position;
    // The output has the size of the callers' 64 x 48 frames, so no resampling disturbs the
    // statistics.
    XrgbImage<T> out(64, 48, 3);
    EXPECT_EQ(f.convertARGB(out.data(), out.step, 64, 48, false, grain), 0);
    std::vector<T> v;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            EXPECT_EQ(out.at(x, y, 0), 3);
            // Only the colour samples are collected; sample 0 and the row padding would pull the
            // mean and deviation towards zero.
            for (int s = 1; s < 4; ++s) v.push_back(out.at(x, y, s));
        }
    return v;
}

// The mean and deviation of a - b.
std::pair<double, double> differenceStats(const auto& a, const auto& b) {
    double sum = 0, sum2 = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d;
        sum2 += d * d;
    }
    const double mean = sum / a.size();
    // The mean of the squares less the square of the mean: differences 1 and 3 give 5 - 4 = 1, so
    // a deviation of 1. The second argument must be at least as long as the first.
    return {mean, std::sqrt(sum2 / a.size() - mean * mean)};
}

TYPED_TEST(FrameGrain, GrainIsSeededByThePositionAndClampedToTheSampleRange) {
    using T = TypeParam;
    // The flat level lies in the middle of the range, more than ten deviations of 12 from either
    // end, so clamping doesn't distort the statistics.
    const int mid = sizeof(T) == 1 ? 128 : 16384, range = sizeof(T) == 1 ? 255 : 32767;
    StillFrame<T> f(64, 48, 3);
    for (auto& p : f.planes) fill<T>(p, static_cast<T>(mid));
    const std::vector<T> clean = grained(f, 5, 0);
    for (T v : clean) ASSERT_EQ(v, mid) << "grain 0 is the plain copy";
    EXPECT_EQ(grained(f, 5, -3), clean) << "a negative deviation adds none";

    const std::vector<T> first = grained(f, 5, 12);
    EXPECT_EQ(grained(f, 5, 12), first);
    EXPECT_NE(grained(f, 6, 12), first);
    // Adding 2 to the power of 32 leaves the low 32 bits at 5 and so must repeat the pattern.
    EXPECT_EQ(grained(f, 5 + (std::int64_t{1} << 32), 12), first) << "the seed is the position's low 32 bits";
    const auto [mean, deviation] = differenceStats(first, clean);
    // 64 * 48 * 3 = 9216 samples. If they are independent, their mean strays by about 12 / 96 =
    // 0.125, so 0.5 leaves room for chance but not for a bias of one step.
    EXPECT_NEAR(mean, 0.0, 0.5);
    EXPECT_NEAR(deviation, 12.0, 0.6);

    // For 8 bits, 1255 must act exactly like 255.
    EXPECT_EQ(grained(f, 5, range + 1000), grained(f, 5, range)) << "deviations beyond the range are the range";
}

TEST(FrameConvertARGB, SixteenBitColourSamplesAreNeverNegative) {
    StillFrame<short> f(40, 30, 3);
    noisyFrame(f, 4, -2000, 3000);
    f.position = 2;
    // A negative sentinel, so a colour sample left unwritten fails the check below just as a
    // negative result does.
    XrgbImage<short> out(40, 30, -5);
    ASSERT_EQ(f.convertARGB(out.data(), out.step, 40, 30, false, 900), 0);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            ASSERT_EQ(out.at(x, y, 0), -5);
            for (int s = 1; s < 4; ++s) ASSERT_GE(out.at(x, y, s), 0);
        }
    // Resampled, the frame's own planes lose their negative samples first.
    XrgbImage<short> half(20, 15, -5);
    // This conversion changes its source: the negative samples in the frame's own planes become
    // non-negative before the resize. A caller that still needs the original values has to keep a
    // copy.
    ASSERT_EQ(f.convertARGB(half.data(), half.step, 20, 15, false, 0), 0);
    for (int k = 0; k < 3; ++k)
        for (short v : samples(f.planes[k])) ASSERT_GE(v, 0);
    for (int y = 0; y < 15; ++y)
        for (int x = 0; x < 20; ++x)
            for (int s = 1; s < 4; ++s) ASSERT_GE(half.at(x, y, s), 0);
}

TYPED_TEST(FrameGrain, GrainOfOnePlane) {
    using T = TypeParam;
    StillFrame<T> f(64, 48, 2);
    for (auto& p : f.planes) fill<T>(p, static_cast<T>(100));
    f.position = 9;
    // The frame has two planes, so index 2 is the first one out of range.
    EXPECT_EQ(f.addGrainPlane(2, 10), 2055);
    EXPECT_EQ(f.addGrainPlane(-1, 10), 2055);
    // A deviation of zero or less is accepted and does nothing, whereas a plane that doesn't exist
    // is an error.
    EXPECT_EQ(f.addGrainPlane(1, 0), 0);
    EXPECT_EQ(f.addGrainPlane(1, -4), 0);
    for (T v : samples(f.planes[1])) ASSERT_EQ(v, 100);
    ASSERT_EQ(f.addGrainPlane(1, 10), 0);
    const std::vector<T> once = samples(f.planes[1]);
    const auto [mean, deviation] = differenceStats(once, std::vector<T>(once.size(), 100));
    EXPECT_NEAR(mean, 0.0, 0.6);
    EXPECT_NEAR(deviation, 10.0, 0.6);
    for (T v : samples(f.planes[0])) ASSERT_EQ(v, 100) << "other planes untouched";
    // Grain is added in place, so the plane has to be made flat again; otherwise the second
    // pattern would lie on top of the first.
    fill<T>(f.planes[1], static_cast<T>(100));
    ASSERT_EQ(f.addGrainPlane(1, 10), 0);
    EXPECT_EQ(samples(f.planes[1]), once) << "the same position, the same grain";
}

}  // namespace

namespace {

TEST(FrameConvertARGB, OtherSizesAreResampledBySupersamplingOnlyWhenReducedBelowHalfBothWays) {
    struct Case {
        int dstW, dstH;
        prim::Interp mode;
    };
    // The two middle cases differ only in width and lie on either side of half: 800 / 1440 = 0.556
    // and 705 / 1440 = 0.4896. The height ratio of 0.222 alone isn't enough to choose
    // supersampling.
    const Case cases[] = {{320, 256, prim::Interp::Super},   // 0.222 both ways
                          {800, 256, prim::Interp::Lanczos},  // 0.556 across
                          {705, 256, prim::Interp::Super},    // 0.4896 across
                          {1800, 1200, prim::Interp::Lanczos}};
    StillFrame<unsigned char> f(1440, 1152, 3);
    noisyFrame(f, 11, 0, 255);
    for (const Case& c : cases) {
        XrgbImage<unsigned char> out(c.dstW, c.dstH, 1);
        ASSERT_EQ(f.convertARGB(out.data(), out.step, c.dstW, c.dstH, false, 0), 0);
        for (int k = 0; k < 3; ++k) {
            ImageBuf<unsigned char> want;
            want.alloc(c.dstW, c.dstH);
            // Each plane is resized on its own with the expected mode and must match to the last
            // bit, so the wrong filter or a slightly different scale would fail.
            prim::resize(f.planes[k].data, f.planes[k].step, {1440, 1152}, want.data, want.step, {c.dstW, c.dstH},
                         c.dstW / 1440.0, c.dstH / 1152.0, c.mode);
            for (int y = 0; y < c.dstH; y += 7)
                for (int x = 0; x < c.dstW; x += 5)
                    ASSERT_EQ(out.at(x, y, k + 1), at(want, x, y)) << c.dstW << "x" << c.dstH << " plane " << k;
        }
        // The sentinel of the last pixel survives, so the resampling path doesn't write sample 0
        // there either.
        EXPECT_EQ(out.at(c.dstW - 1, c.dstH - 1, 0), 1);
    }
}

TEST(FrameConvertARGB, SameBytesWithOneThreadAndEight) {
    StillFrame<short> f(300, 200, 3);
    // No negative samples, so the clamping of the source during the first run can't change what
    // the second run reads.
    noisyFrame(f, 12, 0, 32767);
    f.position = 77;
    auto run = [&](int threads) {
        // Has to be in place before the conversion starts; it covers the rest of this run.
        prim::ThreadCountScope scope(threads);
        XrgbImage<short> out(410, 150, 0);
        // Wider and lower than the source, with colour conversion and grain on, so all these steps
        // run under both thread counts. The grain may depend on the position but not on how the
        // work is divided.
        EXPECT_EQ(f.convertARGB(out.data(), out.step, 410, 150, true, 300), 0);
        return out.samples;
    };
    const auto one = run(1);
    // Compares the whole buffers, including sample 0 and the row padding, which start as zero in
    // both runs.
    EXPECT_EQ(run(8), one);
}

}  // namespace
