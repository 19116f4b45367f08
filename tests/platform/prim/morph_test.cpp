// Morphology, medians, alpha composition and windows against per-pixel
// references, on padded steps and regions inside larger buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "prim/prim.h"

using namespace prim;

namespace {

// A w x h buffer (row step padded) with the region of interest starting at
// (frame, frame).
template <class T>
struct Buffer {
    // step is in bytes and covers w + 5 samples, so it differs from the row length in every
    // buffer. frame is the margin, in samples, left on each side of the region.
    int w, h, step, frame;
    std::vector<T> v;
    // The vector value-initializes its samples. The checks that nothing outside a region is
    // written depend on a fresh destination being all zero.
    Buffer(int w, int h, int frame) : w(w), h(h), step((w + 5) * static_cast<int>(sizeof(T))), frame(frame), v((w + 5) * h) {}
    T& at(int x, int y) { return v[static_cast<std::size_t>(y) * (w + 5) + x]; }
    // Neighbours up to frame samples away from the region still lie inside the buffer, so a mask
    // may reach that far without leaving it.
    T* roi() { return &at(frame, frame); }
    Size roiSize() const { return {w - 2 * frame, h - 2 * frame}; }
};

// Fills the padding too, so a kernel that reads past a row picks up random samples and not
// harmless zeros. The modulo is used on the raw generator output, whose sequence the standard
// fixes, while the results of the standard distributions may differ between libraries. lo and hi
// are both included: -32768 to 32767 makes 65536 values.
template <class T>
Buffer<T> randomBuffer(int w, int h, int frame, unsigned seed, int lo, int hi) {
    Buffer<T> b(w, h, frame);
    std::mt19937 rng(seed);
    for (auto& s : b.v) s = static_cast<T>(lo + static_cast<int>(rng() % static_cast<unsigned>(hi - lo + 1)));
    return b;
}

// Runs the two-buffer and the in-place form on the same samples and compares both with a direct
// search of the nine neighbours. src is never written, so it can serve as the reference for both.
template <class T>
void expectExtremum3x3(bool dilation) {
    Buffer<T> src = randomBuffer<T>(9, 7, 1, 11, 0, 255);
    Buffer<T> dst(9, 7, 1), inPlace = src;
    const Size roi = src.roiSize();
    ASSERT_EQ(dilation ? dilate3x3(src.roi(), src.step, dst.roi(), dst.step, roi)
                       : erode3x3(src.roi(), src.step, dst.roi(), dst.step, roi),
              StsNoErr);
    // In place, the row above has already been replaced when a row is computed. A kernel that read
    // its own output there would differ from the reference, which uses the original samples.
    ASSERT_EQ(dilation ? dilate3x3InPlace(inPlace.roi(), inPlace.step, roi) : erode3x3InPlace(inPlace.roi(), inPlace.step, roi),
              StsNoErr);
    // The bounds are the region in buffer coordinates: 9 x 7 with a frame of 1 leaves columns 1 to
    // 7 and rows 1 to 5.
    for (int y = 1; y < 6; ++y)
        for (int x = 1; x < 8; ++x) {
            T e = src.at(x, y);
            for (int j = -1; j <= 1; ++j)
                for (int i = -1; i <= 1; ++i) e = dilation ? std::max(e, src.at(x + i, y + j)) : std::min(e, src.at(x + i, y + j));
            ASSERT_EQ(dst.at(x, y), e) << x << "," << y;
            ASSERT_EQ(inPlace.at(x, y), e) << "in place " << x << "," << y;
        }
    EXPECT_EQ(inPlace.at(0, 0), src.at(0, 0)) << "the frame is only read";
}

TEST(Morph, Extremum3x3ReadsTheFrameAndWorksInPlace) {
    expectExtremum3x3<u8>(true);
    expectExtremum3x3<u8>(false);
    expectExtremum3x3<f32>(true);
    expectExtremum3x3<f32>(false);
}

TEST(Morph, GreyMorphologyAddsTheStructuringFunction) {
    // An asymmetric 3 x 2 mask anchored at (1, 0), over a region that is the
    // whole image: outside samples repeat the nearest edge sample. Sizes: a
    // small image, one narrower than the mask, and one whose rows run past
    // a 512-column chunk.
    const s32 se[6] = {-10, 0, 40, -300, 5, std::numeric_limits<s32>::min()};
    const Size mask{3, 2};
    const Point anchor{1, 0};
    for (const Size size : {Size{6, 5}, Size{2, 4}, Size{530, 3}}) {
        // With a frame of 0 there are no real neighbours around the image. What follows each row
        // is random padding, so edge samples must be repeated and not read from memory.
        Buffer<u8> src = randomBuffer<u8>(size.width, size.height, 0, 3, 0, 255);
        for (bool dilation : {true, false}) {
            Buffer<u8> dst(size.width, size.height, 0);
            const Status s = dilation ? grayDilate(src.roi(), src.step, dst.roi(), dst.step, size, se, mask, anchor, Border::Repl)
                                      : grayErode(src.roi(), src.step, dst.roi(), dst.step, size, se, mask, anchor, Border::Repl);
            ASSERT_EQ(s, StsNoErr);
            for (int y = 0; y < size.height; ++y)
                for (int x = 0; x < size.width; ++x) {
                    long long e = dilation ? std::numeric_limits<long long>::min() : std::numeric_limits<long long>::max();
                    for (int j = 0; j < 2; ++j)
                        for (int i = 0; i < 3; ++i) {
                            // Clamping the coordinates is what repeating the edge means. In the
                            // image two columns wide, the mask at x = 0 covers columns -1, 0, 1
                            // and reads 0, 0, 1.
                            const int sx = std::clamp(x + i - anchor.x, 0, size.width - 1),
                                      sy = std::clamp(y + j - anchor.y, 0, size.height - 1);
                            // The structuring function is added for erosion as well as for
                            // dilation. Sums stay unclamped until the extremum is known, so 250 +
                            // 40 competes as 290.
                            const long long v = static_cast<long long>(src.at(sx, sy)) + se[j * 3 + i];
                            e = dilation ? std::max(e, v) : std::min(e, v);
                        }
                    ASSERT_EQ(dst.at(x, y), std::clamp(e, 0LL, 255LL))
                        << size.width << "x" << size.height << " " << dilation << " " << x << "," << y;
                }
        }
    }
    Buffer<u8> src = randomBuffer<u8>(6, 5, 0, 3, 0, 255);
    Buffer<u8> dst(6, 5, 0);
    // This mode is refused with its own status, unlike a bad anchor, which is a bad argument: x =
    // 3 lies just outside a mask whose columns are 0 to 2.
    EXPECT_EQ(grayDilate(src.roi(), src.step, dst.roi(), dst.step, src.roiSize(), se, mask, anchor, Border::Const), StsBorderErr);
    EXPECT_EQ(grayErode(src.roi(), src.step, dst.roi(), dst.step, src.roiSize(), se, mask, {3, 0}, Border::Repl), StsBadArg);
}

// Takes the samples by value because it sorts them. Index size / 2 is the middle of an odd count,
// 2 of 5, and the upper middle of an even one, 3 of 6.
template <class T>
T medianOf(std::vector<T> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

TEST(Median, CrossAndRectangleAgainstSortedNeighbourhoods) {
    // The frame of 2 is what the larger cross needs, as its arms reach two samples from the pixel.
    Buffer<s16> src = randomBuffer<s16>(14, 12, 2, 5, -3000, 3000);
    const Size roi = src.roiSize();
    for (int size : {3, 5}) {
        Buffer<s16> dst(14, 12, 2);
        ASSERT_EQ(filterMedianCross(src.roi(), src.step, dst.roi(), dst.step, roi, size), StsNoErr);
        const int r = size / 2;
        for (int y = 2; y < 10; ++y)
            for (int x = 2; x < 12; ++x) {
                std::vector<s16> v;
                for (int d = -r; d <= r; ++d) v.push_back(src.at(x + d, y));
                // The centre is already in the horizontal arm. Skipping it here keeps it from
                // counting twice and leaves 5 samples for size 3 and 9 for size 5.
                for (int d = -r; d <= r; ++d)
                    if (d != 0) v.push_back(src.at(x, y + d));
                ASSERT_EQ(dst.at(x, y), medianOf(v)) << size << " " << x << "," << y;
            }
    }
    Buffer<s16> dst(14, 12, 2);
    EXPECT_EQ(filterMedianCross(src.roi(), src.step, dst.roi(), dst.step, roi, 4), StsBadArg);

    // A 3 x 2 rectangle anchored at (2, 1): it lies left of and above the
    // pixel; an even count takes the upper middle.
    ASSERT_EQ(filterMedian(src.roi(), src.step, dst.roi(), dst.step, roi, {3, 2}, {2, 1}), StsNoErr);
    for (int y = 2; y < 10; ++y)
        for (int x = 2; x < 12; ++x) {
            std::vector<s16> v;
            // The window covers columns x - 2 to x and rows y - 1 to y, six samples, so medianOf
            // returns the fourth smallest.
            for (int j = 0; j < 2; ++j)
                for (int i = 0; i < 3; ++i) v.push_back(src.at(x + i - 2, y + j - 1));
            ASSERT_EQ(dst.at(x, y), medianOf(v)) << x << "," << y;
        }
    EXPECT_EQ(filterMedian(src.roi(), src.step, dst.roi(), dst.step, roi, {3, 3}, {-1, 1}), StsBadArg);
}

// The selection networks against a sorted window, for every mask that has
// one and an anchor off the centre, on rows longer than a run of outputs
// and not a multiple of the vector width. Narrow value ranges make ties.
template <class T>
void expectNetworksSelectTheMedian(int lo, int hi, unsigned seed) {
    // The region is 277 x 9. The frame of 4 is set by the anchor (4, 1), which puts four columns
    // of the 5 x 5 mask to the left of the pixel.
    Buffer<T> src = randomBuffer<T>(277 + 8, 9 + 8, 4, seed, lo, hi);
    const Size roi = src.roiSize();
    struct Case { Size mask; Point anchor; };
    const Case cases[] = {{{3, 3}, {1, 1}}, {{5, 5}, {2, 2}}, {{3, 3}, {0, 2}}, {{5, 5}, {4, 1}},
                          {{1, 3}, {0, 1}}, {{1, 5}, {0, 3}}, {{3, 1}, {2, 0}}, {{5, 1}, {1, 0}}};
    for (const Case& c : cases) {
        Buffer<T> dst(src.w, src.h, 4);
        ASSERT_EQ(filterMedian(src.roi(), src.step, dst.roi(), dst.step, roi, c.mask, c.anchor), StsNoErr);
        for (int y = 4; y < 4 + roi.height; ++y)
            for (int x = 4; x < 4 + roi.width; ++x) {
                std::vector<T> v;
                // Mask element (i, j) lies at the pixel plus (i, j) minus the anchor. For the 1 x
                // 5 mask anchored at (0, 3) that means rows y - 3 to y + 1.
                for (int j = 0; j < c.mask.height; ++j)
                    for (int i = 0; i < c.mask.width; ++i) v.push_back(src.at(x + i - c.anchor.x, y + j - c.anchor.y));
                ASSERT_EQ(dst.at(x, y), medianOf(v)) << c.mask.width << "x" << c.mask.height << " at " << x << "," << y;
            }
        // (3, 3) is the diagonal neighbour of the region's first sample and still holds the zero
        // it was created with.
        EXPECT_EQ(dst.at(3, 3), T{}) << "nothing outside the region is written";
    }
    for (int size : {3, 5}) {
        Buffer<T> dst(src.w, src.h, 4);
        ASSERT_EQ(filterMedianCross(src.roi(), src.step, dst.roi(), dst.step, roi, size), StsNoErr);
        const int r = size / 2;
        for (int y = 4; y < 4 + roi.height; ++y)
            for (int x = 4; x < 4 + roi.width; ++x) {
                std::vector<T> v;
                for (int d = -r; d <= r; ++d) v.push_back(src.at(x + d, y));
                for (int d = -r; d <= r; ++d)
                    if (d != 0) v.push_back(src.at(x, y + d));
                ASSERT_EQ(dst.at(x, y), medianOf(v)) << "cross " << size << " at " << x << "," << y;
            }
    }
}

// The row kernels as this file's build makes them (the library picks a build
// for the processor): the 5x5 and cross networks against sorted windows.
TEST(Median, PortableRowKernelsSelectTheMedian) {
    // One region row of 70 samples, with two rows above and below for the masks. Only four
    // different values occur, so ties are frequent.
    Buffer<u8> src = randomBuffer<u8>(70 + 4, 5, 2, 12, 0, 3);
    std::vector<u8> row(70);
    // The cross as nine offsets read in pairs: two above the pixel, five along its row, two below.
    static constexpr int dx[9] = {0, 0, -2, -1, 0, 1, 2, 0, 0}, dy[9] = {-2, -1, 0, 0, 0, 0, 0, 1, 2};
    for (bool square : {true, false}) {
        if (square) detail::squareMedianRow<5>(src.roi(), src.step, row.data(), 0, 70, {2, 2});
        else detail::medianRowOfOffsets<detail::kMedian9, 9>(src.roi(), src.step, row.data(), 0, 70, dx, dy);
        for (int x = 0; x < 70; ++x) {
            std::vector<u8> v;
            for (int j = -2; j <= 2; ++j)
                for (int i = -2; i <= 2; ++i)
                    if (square || i == 0 || j == 0) v.push_back(src.at(x + 2 + i, 2 + j));
            ASSERT_EQ(row[x], medianOf(v)) << square << " " << x;
        }
    }
}

// The 3x3 kernel that makes two rows at once, as this file's build makes it:
// three rows, so a pair and a row alone, against sorted windows.
TEST(Median, PortablePairOfRowsSelectsTheMedian) {
    Buffer<u8> src = randomBuffer<u8>(70 + 4, 5, 2, 13, 0, 3);
    std::vector<u8> out(70 * 3);
    // The rows start at -1, one above the region, and are written packed, 70 samples each. Their 3
    // x 3 windows together use buffer rows 0 to 4, which is all five rows the buffer has.
    detail::squareMedianRows<3>(src.roi(), src.step, out.data(), 70, -1, 3, 70, {1, 1});
    for (int y = -1; y <= 1; ++y)
        for (int x = 0; x < 70; ++x) {
            std::vector<u8> v;
            for (int j = -1; j <= 1; ++j)
                for (int i = -1; i <= 1; ++i) v.push_back(src.at(x + 2 + i, y + 2 + j));
            // Row -1 lands in output row 0, hence the y + 1.
            ASSERT_EQ(out[(y + 1) * 70 + x], medianOf(v)) << x << "," << y;
        }
}

// The in-place forms against the filters from a separate copy: one band of
// rows and several (the last one short), widths off the vector width,
// planes too small for the mask; masks with networks and one without (7x7).
template <class T>
void expectInPlaceMatchesACopy(int lo, int hi, unsigned seed) {
    struct Mask { bool cross; int side; };
    const Mask masks[] = {{true, 3}, {true, 5}, {false, 3}, {false, 5}, {false, 7}};
    const Size sizes[] = {{45, 150}, {70, 129}, {33, 7}, {6, 40}, {2, 2}};
    for (const Size size : sizes)
        for (const Mask m : masks) {
            // The seed moves on with each pairing, so every size and mask gets its own samples.
            Buffer<T> plane = randomBuffer<T>(size.width, size.height, 0, seed++, lo, hi);
            // expected starts as a copy of the source and only its inner part is filtered
            // afterwards. The margin of r samples therefore has to come back from the in-place
            // form unchanged.
            Buffer<T> original = plane, expected = plane, copy(size.width, size.height, 0);
            const Status s = m.cross ? filterMedianCrossInPlace(plane.roi(), plane.step, copy.roi(), copy.step, size, m.side)
                                     : filterMedianInPlace(plane.roi(), plane.step, copy.roi(), copy.step, size,
                                                           {m.side, m.side});
            ASSERT_EQ(s, StsNoErr);
            const int r = m.side / 2;
            const Size inner{size.width - 2 * r, size.height - 2 * r};
            // When the mask does not fit, as with any of them on 2 x 2, there is nothing to
            // filter: the in-place form must still succeed and leave the plane as it was.
            if (inner.width > 0 && inner.height > 0) {
                // The reference filter reads r samples around its region, so it starts r samples
                // in from each edge, where the whole mask lies inside the plane.
                const T* from = &original.at(r, r);
                T* to = &expected.at(r, r);
                ASSERT_EQ(m.cross ? filterMedianCross(from, original.step, to, expected.step, inner, m.side)
                                  : filterMedian(from, original.step, to, expected.step, inner, {m.side, m.side}, {r, r}),
                          StsNoErr);
            }
            for (int y = 0; y < size.height; ++y)
                for (int x = 0; x < size.width; ++x) {
                    // The second buffer is part of the result: it must end up holding the complete
                    // source plane, margins included, even when nothing was filtered.
                    ASSERT_EQ(copy.at(x, y), original.at(x, y)) << "copy " << size.width << "x" << size.height;
                    ASSERT_EQ(plane.at(x, y), expected.at(x, y))
                        << (m.cross ? "cross " : "square ") << m.side << " on " << size.width << "x" << size.height
                        << " at " << x << "," << y;
                }
        }
}

TEST(Median, InPlaceFormsEqualTheFiltersFromACopy) {
    expectInPlaceMatchesACopy<u8>(0, 255, 21);
    expectInPlaceMatchesACopy<u8>(0, 1, 41);
    expectInPlaceMatchesACopy<s16>(-32768, 32767, 61);
    expectInPlaceMatchesACopy<f32>(-50, 50, 81);

    Buffer<u8> plane(9, 9, 0), copy(9, 9, 0);
    EXPECT_EQ(filterMedianCrossInPlace(plane.roi(), plane.step, copy.roi(), copy.step, {9, 9}, 4), StsBadArg);
    // One even side is enough for a refusal. A width of zero is a size error, whereas a plane that
    // is merely smaller than the mask is accepted.
    EXPECT_EQ(filterMedianInPlace(plane.roi(), plane.step, copy.roi(), copy.step, {9, 9}, {3, 4}), StsBadArg);
    EXPECT_EQ(filterMedianInPlace(plane.roi(), plane.step, copy.roi(), copy.step, {0, 9}, {3, 3}), StsSizeErr);
}

TEST(Median, NetworksSelectTheSampleASortedWindowGives) {
    expectNetworksSelectTheMedian<u8>(0, 255, 1);
    expectNetworksSelectTheMedian<u8>(0, 1, 2);
    // 126 to 129 straddles 128, where the order of bytes would flip if they were compared as
    // signed numbers. The full u16 range below does the same for 16-bit samples.
    expectNetworksSelectTheMedian<u8>(126, 129, 3);
    expectNetworksSelectTheMedian<s16>(-32768, 32767, 4);
    expectNetworksSelectTheMedian<s16>(-1, 1, 5);
    expectNetworksSelectTheMedian<u16>(0, 65535, 6);
}

TEST(Morph, RectangularExtremaReadTheMaskAroundTheAnchor) {
    Buffer<u8> src = randomBuffer<u8>(40, 12, 3, 9, 0, 255);
    const Size roi = src.roiSize();
    struct Case { Size mask; Point anchor; };
    // The frame of 3 covers the farthest reach, three samples. The 4 x 2 mask anchored at (3, 0)
    // lies left of and below the pixel, and the 1 x 1 mask must reproduce the source.
    const Case cases[] = {{{3, 3}, {1, 1}}, {{7, 3}, {3, 1}}, {{1, 1}, {0, 0}}, {{4, 2}, {3, 0}}, {{1, 4}, {0, 3}}};
    for (bool maximum : {true, false})
        for (const Case& c : cases) {
            Buffer<u8> dst(40, 12, 3);
            const Status s = maximum ? filterMax(src.roi(), src.step, dst.roi(), dst.step, roi, c.mask, c.anchor)
                                     : filterMin(src.roi(), src.step, dst.roi(), dst.step, roi, c.mask, c.anchor);
            ASSERT_EQ(s, StsNoErr);
            for (int y = 3; y < 3 + roi.height; ++y)
                for (int x = 3; x < 3 + roi.width; ++x) {
                    // Starting from the mask's first sample avoids a start value that would depend
                    // on whether the maximum or the minimum is sought.
                    u8 e = src.at(x - c.anchor.x, y - c.anchor.y);
                    for (int j = 0; j < c.mask.height; ++j)
                        for (int i = 0; i < c.mask.width; ++i) {
                            const u8 v = src.at(x + i - c.anchor.x, y + j - c.anchor.y);
                            e = maximum ? std::max(e, v) : std::min(e, v);
                        }
                    ASSERT_EQ(dst.at(x, y), e) << maximum << " " << c.mask.width << "x" << c.mask.height << " " << x
                                               << "," << y;
                }
            EXPECT_EQ(dst.at(2, 2), 0) << "nothing outside the region is written";
        }
    Buffer<u8> dst(40, 12, 3);
    // An empty mask is a size error, while an anchor outside the mask is a bad argument: row 3
    // does not exist in a mask three rows high.
    EXPECT_EQ(filterMax(src.roi(), src.step, dst.roi(), dst.step, roi, {0, 3}, {0, 0}), StsSizeErr);
    EXPECT_EQ(filterMin(src.roi(), src.step, dst.roi(), dst.step, roi, {3, 3}, {1, 3}), StsBadArg);
}

TEST(Blend, AlphaPlusRoundsToNearestAndSaturates) {
    struct Case { u8 a, alphaA, b, alphaB, expected; };
    // Each expected value is (a * alphaA + b * alphaB) / 255. 128 / 255 is just above one half and
    // gives 1, 127 / 255 just below and gives 0. The mixed case is 38200 / 255 = 149.8, so 150,
    // and the full one reaches 510 and saturates.
    const Case cases[] = {{10, 255, 20, 0, 10},    {1, 128, 0, 0, 1},   {1, 127, 0, 0, 0},
                          {100, 128, 200, 127, 150}, {255, 255, 255, 255, 255}, {0, 0, 0, 0, 0}};
    for (const Case& c : cases) {
        // The second sample of each row lies outside the 1 x 1 region, and in d it acts as the
        // sentinel.
        u8 a[2] = {c.a, 0}, b[2] = {c.b, 0}, d[2] = {7, 7};
        ASSERT_EQ(alphaPlusC(a, 2, c.alphaA, b, 2, c.alphaB, d, 2, {1, 1}), StsNoErr);
        EXPECT_EQ(d[0], c.expected) << int(c.a) << " " << int(c.alphaA) << " " << int(c.b) << " " << int(c.alphaB);
        EXPECT_EQ(d[1], 7);
    }
}

TEST(Window, BlackmanMultipliesInPlace) {
    // With -0.16 the weight is 0.42 - 0.5 cos(t) + 0.08 cos(2t), t running from 0 to 2 pi over the
    // five samples: 0, 0.34, 1, 0.34, 0. The 2 in the middle shows that samples are multiplied and
    // not replaced by the weights.
    float v[5] = {1, 1, 2, 1, 1};
    ASSERT_EQ(winBlackmanInPlace(v, 5, -0.16f), StsNoErr);
    EXPECT_NEAR(v[0], 0.0f, 1e-6f);
    EXPECT_NEAR(v[1], 0.34f, 1e-6f);
    EXPECT_NEAR(v[2], 2.0f, 1e-6f);
    EXPECT_NEAR(v[3], 0.34f, 1e-6f);
    EXPECT_NEAR(v[4], 0.0f, 1e-6f);
    // Two samples are too few for this window and are refused as a size error.
    EXPECT_EQ(winBlackmanInPlace(v, 2, -0.16f), StsSizeErr);
    EXPECT_EQ(winBlackmanInPlace(nullptr, 5, -0.16f), StsNullPtrErr);
}

}  // namespace
