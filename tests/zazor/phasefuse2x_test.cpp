// Refinement of the 2x phases by weighted pixel pairs and the clamp of the
// half-pixel phases.
#include "zazor/phasefuse2x.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "planes.h"
#include "reference.h"
#include "zazor/phase2x.h"

using namespace zazor;

namespace {

// Listed in the order of index px + 2 * py. The fuse tests rely on it: out[i] holds the phase
// (kPhases[i][0], kPhases[i][1]).
constexpr int kPhases[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};

// Reads the whole plane, border included, so comparing two results also catches a write outside
// the refined region.
template <class T>
std::vector<int> planeOf(ImageBuf3<T>& b, int k) {
    std::vector<int> v;
    for (int y = 0; y < b.size.height; ++y)
        for (int x = 0; x < b.size.width; ++x) v.push_back(at(b, k, x, y));
    return v;
}

// A picture with edges, texture and noise: a bright disc, a ramp and a
// pattern, scaled to the sample range.
int scene(int k, int x, int y, int scale, int seed) {
    // The disc has a radius of about 7.7 pixels around (14, 12), so its edge crosses the refined
    // region of the picture sizes used here.
    const int disc = (x - 14) * (x - 14) + (y - 12) * (y - 12) < 60 ? 150 : 0;
    const int ramp = 3 * x + (k ? 20 * k : 0);
    const int stripes = (x + 2 * y) % 7 < 3 ? 25 : 0;
    // The sum is capped at 255 before the scale. At scale 64 the peak is 16320 and at -100 it is
    // -25500, so both fit a short.
    return (std::min(255, disc + ramp + stripes) - noise(x, y, seed + k, 0, 12)) * scale;
}

// The pass written out plainly, for one phase picture.
template <class T>
void referencePass(ImageBuf3<T>& src, ImageBuf3<T>& ph, int px, int py, float s, float self, int medianType) {
    // Each entry holds the x offsets and then the y offsets of one end of the pixel pairs. The
    // other end follows from the phase. The lists have 16, 15, 15 and 18 pairs, the counts
    // expected of pairCount, and their order is the order of summation.
    static const std::vector<std::vector<int>> tables[4] = {
        {{0, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3}, {-1, -3, -2, -1, 0, 1, 2, 3, -3, -1, 1, 3, -2, -1, 1, 2}},
        {{1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 4, 4}, {-3, -2, -1, 0, 1, 2, 3, -3, -1, 1, 3, -1, 1, -1, 1}},
        {{0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3}, {0, -3, -2, -1, 0, 1, 2, 3, 4, -1, 0, 1, 2, 0, 1}},
        {{1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4},
         {-3, -2, -1, 0, 1, 2, 3, 4, -2, 0, 1, 3, -1, 0, 1, 2, 0, 1}},
    };
    const auto& table = tables[px + 2 * py];
    const bool bytes = sizeof(T) == 1;
    const int limit = bytes ? 255 : 32767;
    // The region starts 6 pixels in from each side. The farthest pair end lies 4 pixels away, so
    // reads stay inside the source. Both sides of the picture must exceed 12.
    const int w = src.size.width - 12, h = src.size.height - 12;
    // Follows saturating 16-bit arithmetic: a difference of 40000 counts as 32767, and -32768
    // becomes 32767 too. Byte differences never reach these limits.
    auto diff = [&](int a, int b) { return std::min(std::abs(std::clamp(a - b, -32768, 32767)), 32767); };
    // Halves round to the even neighbour in the default rounding mode: 1 and 2 give 2, and 2 and 3
    // also give 2. Rounding up would differ from the expected values by one.
    auto mean = [](int a, int b) { return static_cast<int>(std::nearbyint((a + b) / 2.0)); };
    auto weightOf = [&](int d) -> float {
        // Byte weights are whole numbers from 0 to 254, cut off and not rounded. With s = 10, d =
        // 10 gives 93.8 and so 93.
        if (bytes) return static_cast<float>(std::trunc(254.999 * std::exp(-std::pow(d / double(s), 2))));
        // For 16 bits the curve exp(-t * t), with t = d / s, is replaced by straight lines between
        // these points. Weights here run from 1 down, not from 254.
        const double steps[12] = {0, 0.15, 0.25, 0.5, 1, 1.25, 1.5, 1.75, 2, 2.25, 3, 5};
        const double values[13] = {1.0,      0.97775,  0.93941,   0.7788,     0.36788,    0.20961, 0.1054,
                                   0.046771, 0.018316, 0.0063297, 0.00012341, 1.3888e-11, 1e-30};
        // Searches from the farthest step down, so the first level not above d starts the segment
        // d lies in. With s = 700 and d = 525 that is 350 to 700, and halfway between 0.7788 and
        // 0.36788 the weight is about 0.573.
        for (int i = 11; i >= 0; --i) {
            const float level = s * static_cast<float>(steps[i]);
            if (d >= level) {
                // Beyond 5 s the line runs to 1e-30 at 1e30, so the weight stays near 1.4e-11 and
                // does not become exactly zero at 16-bit distances.
                if (i == 11)
                    return static_cast<float>(values[11] + (d - level) / (1e30 - level) * (values[12] - values[11]));
                const float next = s * static_cast<float>(steps[i + 1]);
                const double v = float(values[i]) + (d - double(level)) / (double(next) - level) *
                                                        (float(values[i + 1]) - double(float(values[i])));
                return static_cast<float>(v);
            }
        }
        return static_cast<float>(d);
    };
    // The phase pixel takes part as a sample of weight self. Sums are kept in float, starting with
    // this term, because the results are compared exactly and another precision or order could tip
    // a rounding.
    std::vector<float> acc[3], sum(w * h, self);
    for (int j = 0; j < 3; ++j)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) acc[j].push_back(self * static_cast<float>(at(ph, j, x + 6, y + 6)));
    for (std::size_t i = 0; i < table[0].size(); ++i) {
        // The two offsets add up to (px, py), so the pair is centred on the phase's own position.
        // For phase (1, 0), the end (2, 1) is paired with (-1, -1), and the middle is (0.5, 0).
        const int ax = table[0][i], ay = table[1][i], bx = px - ax, by = py - ay;
        std::vector<int> d(w * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Disagreement is measured on plane 0 alone, and all three planes share the
                // resulting weight.
                const int a = at(src, 0, x + 6 + ax, y + 6 + ay), b = at(src, 0, x + 6 + bx, y + 6 + by);
                const int p = at(ph, 0, x + 6, y + 6);
                // Averages the pair's distance to the phase pixel with the distance between its
                // ends. For a = 100, b = 110 and p = 120 that is (20 + 10 + 10) / 2 = 20. With p =
                // 104 it is 10, so the pair weighs more.
                d[y * w + x] = mean(std::min(limit, diff(a, p) + diff(b, p)), diff(a, b));
            }
        // Smooths the disagreements of one pair over the region before they become weights. The
        // median sees the w x h region alone, so its edge handling applies at the region's border,
        // not the picture's.
        if (medianType == 3) d = medianReference(d, w, h, 5);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const float wt = weightOf(d[y * w + x]);
                sum[y * w + x] += wt;
                // The mean of the pair is rounded to a whole sample before it is weighted. Adding
                // the two ends separately would give different sums.
                for (int j = 0; j < 3; ++j)
                    acc[j][y * w + x] += wt * static_cast<float>(mean(at(src, j, x + 6 + ax, y + 6 + ay),
                                                                      at(src, j, x + 6 + bx, y + 6 + by)));
            }
    }
    // The phase is written after all pairs are summed. Earlier writes would change p, against
    // which the later pairs are still measured.
    for (int j = 0; j < 3; ++j)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Multiplies by the float reciprocal instead of dividing, which can differ in the
                // last bit and so at a rounding border.
                const double v = std::nearbyint(acc[j][y * w + x] * (1.0f / sum[y * w + x]));
                at(ph, j, x + 6, y + 6) =
                    static_cast<T>(std::clamp(v, bytes ? 0.0 : -32768.0, bytes ? 255.0 : 32767.0));
            }
}

template <class T>
int passOf(PhaseMergeContext<T>& c, const ImageBuf3<T>& src, ImageBuf3<T>& ph, int px, int py) {
    // The constexpr branch keeps the call for the other sample type from being instantiated.
    if constexpr (sizeof(T) == 1)
        return mergePhasePass_8u_P3(c, src, ph, px, py);
    else
        return mergePhasePass_16s_P3(c, src, ph, px, py);
}

template <class T>
void interpolate(const ImageBuf3<T>& src, ImageBuf3<T>& ph, int px, int py) {
    if constexpr (sizeof(T) == 1)
        interpolatePhase2x_8u_P3(src, ph, px, py);
    else
        interpolatePhase2x_16s_P3(src, ph, px, py);
}

// Runs the pass and the reference on the same interpolated phase, for all four phases. The 31 x 27
// picture leaves a region of 19 x 15, odd on both sides.
template <class T>
void passMatchesReference(int scale, float s, float k) {
    for (const auto& phase : kPhases) {
        const int px = phase[0], py = phase[1];
        ImageBuf3<T> src, ph, expected;
        planes3(src, 31, 27, [&](int c, int x, int y) { return scene(c, x, y, scale, 1); });
        planes3(ph, 31, 27, [](int, int, int) { return 0; });
        interpolate(src, ph, px, py);
        // The copy is taken before the pass, because the pass overwrites ph in place.
        planes3(expected, 31, 27, [&](int c, int x, int y) { return at(ph, c, x, y); });
        PhaseMergeContext<T> context(src.size);
        // The pixel's own weight has to be on the scale of the pair weights, which reach 254 for
        // bytes and 1 for shorts.
        context.selfWeight = sizeof(T) == 1 ? 255.0f * k : k;
        // The whole-pixel phase (0, 0) runs without the median and the other three with it, so
        // both paths are covered.
        context.medianType = px || py ? 3 : 0;
        context.setWidth(s);
        ASSERT_EQ(passOf(context, src, ph, px, py), 1);
        referencePass(src, expected, px, py, s, context.selfWeight, context.medianType);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(planeOf(ph, c), planeOf(expected, c)) << px << py << " plane " << c;
        EXPECT_EQ(context.pairCount, px == py ? (px ? 18 : 16) : 15);
    }
}

// The widths grow with the sample scale: 12 for bytes, 700 at scale 64. The scale of -100 brings
// in negative samples.
TEST(MergePhasePass, MatchesThePassWrittenOut) {
    passMatchesReference<unsigned char>(1, 12.0f, 0.5f);
    passMatchesReference<short>(64, 700.0f, 0.5f);
    passMatchesReference<short>(-100, 900.0f, 2.0f);
}

// For width 10, a distance of 23 gives 1.29, cut to 1, and 24 gives 0.80, cut to 0. From there on
// a pair has no say. The region of a 20 x 20 picture is 20 - 12 = 8 on each side.
TEST(MergePhasePass, ByteWeightsFallAsAGaussianOfTheDisagreement) {
    ImageSize size(20, 20);
    PhaseMergeContext<unsigned char> context(size);
    context.setWidth(10.0f);
    EXPECT_EQ(context.weightTable[0], 254);
    EXPECT_EQ(context.weightTable[10], 93);
    EXPECT_EQ(context.weightTable[23], 1);
    for (int i = 24; i < 256; ++i) EXPECT_EQ(context.weightTable[i], 0) << i;
    EXPECT_EQ(context.roi, ImageSize(8, 8));
}

TEST(MergePhasePass, APixelWithoutAnyWeightKeepsItsValue) {
    // Self weight 0 and every pair weighing 0: no 0 / 0 in the result.
    ImageBuf3<unsigned char> src, ph;
    planes3(src, 20, 20, [](int k, int x, int y) { return noise(x, y, k, 0, 255); });
    planes3(ph, 20, 20, [](int k, int x, int y) { return 40 + k + x + y; });
    const std::vector<int> before = planeOf(ph, 1);
    PhaseMergeContext<unsigned char> context(src.size);
    context.selfWeight = 0.0f;
    // Overwrites the table the constructor or a width may have set, so the sum of weights is
    // exactly 0 in each pixel of the region.
    std::fill(std::begin(context.weightTable), std::end(context.weightTable), 0);
    EXPECT_EQ(mergePhasePass_8u_P3(context, src, ph, 1, 1), 1);
    EXPECT_EQ(planeOf(ph, 1), before);
    // A phase coordinate of 2 is refused with 0.
    EXPECT_EQ(mergePhasePass_8u_P3(context, src, ph, 2, 1), 0);
}

TEST(Fuse2xPhases, AConstantStaysConstant) {
    const float sigma[4] = {10, 12, 12, 14}, k[4] = {1, 0.5f, 0.5f, 0.25f};
    ImageBuf3<unsigned char> src, out[4];
    planes3(src, 30, 24, [](int c, int, int) { return 90 + c; });
    for (auto& o : out) planes3(o, 30, 24, [](int, int, int) { return 7; });
    ASSERT_EQ(fuse2xPhases_8u_P3(src, out[0], out[1], out[2], out[3], sigma, k, 1), 1);
    ImageBuf3<short> src16, out16[4];
    planes3(src16, 25, 30, [](int c, int, int) { return -9000 + c; });
    for (auto& o : out16) planes3(o, 25, 30, [](int, int, int) { return 7; });
    const float sigma16[4] = {500, 600, 600, 700};
    ASSERT_EQ(fuse2xPhases_16s_P3(src16, out16[0], out16[1], out16[2], out16[3], sigma16, k, 0), 1);
    for (int i = 0; i < 4; ++i)
        for (int c = 0; c < 3; ++c) {
            // Covers both the ring interpolated but not refined, 3 to 5 pixels in, and the refined
            // region. Neither may shift a constant, even by rounding.
            for (int y = 3; y < 21; ++y)
                for (int x = 3; x < 27; ++x) ASSERT_EQ(at(out[i], c, x, y), 90 + c) << i;
            for (int y = 3; y < 27; ++y)
                for (int x = 3; x < 22; ++x) ASSERT_EQ(at(out16[i], c, x, y), -9000 + c) << i;
            EXPECT_EQ(at(out[i], c, 2, 10), 7) << "the outer 3 pixels are the caller's";
        }
}

// One width per phase, from 0.1 down through zero to a negative. Each must leave the interpolation
// unchanged over the whole plane.
TEST(Fuse2xPhases, SmallSigmasGiveThePlainInterpolations) {
    ImageBuf3<unsigned char> src, out[4], plain;
    planes3(src, 33, 29, [](int c, int x, int y) { return scene(c, x, y, 1, 4); });
    for (auto& o : out) planes3(o, 33, 29, [](int, int, int) { return 0; });
    const float sigma[4] = {0.1f, 0.05f, 0.0f, -3.0f}, k[4] = {1, 1, 1, 1};
    ASSERT_EQ(fuse2xPhases_8u_P3(src, out[0], out[1], out[2], out[3], sigma, k, 1), 1);
    for (int i = 0; i < 4; ++i) {
        // Filled with the same value as the outputs, since the interpolation leaves the outer
        // frame alone and that frame is compared too.
        planes3(plain, 33, 29, [](int, int, int) { return 0; });
        interpolatePhase2x_8u_P3(src, plain, kPhases[i][0], kPhases[i][1]);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(planeOf(out[i], c), planeOf(plain, c)) << i;
    }
}

TEST(Fuse2xPhases, RefinesOnlyTheRegionSixPixelsIn) {
    // A textured picture: the refinement changes the region, and nothing
    // between the interpolation's frame and it.
    ImageBuf3<unsigned char> src, out[4], plain;
    planes3(src, 34, 30, [](int c, int x, int y) { return scene(c, x, y, 1, 5); });
    for (auto& o : out) planes3(o, 34, 30, [](int, int, int) { return 0; });
    // A low weight for the pixel itself gives the pairs a large share, so the refinement shows in
    // the result.
    const float sigma[4] = {8, 8, 8, 8}, k[4] = {0.2f, 0.2f, 0.2f, 0.2f};
    ASSERT_EQ(fuse2xPhases_8u_P3(src, out[0], out[1], out[2], out[3], sigma, k, 1), 1);
    for (int i = 0; i < 4; ++i) {
        planes3(plain, 34, 30, [](int, int, int) { return 0; });
        interpolatePhase2x_8u_P3(src, plain, kPhases[i][0], kPhases[i][1]);
        int inside = 0, outside = 0;
        for (int c = 0; c < 3; ++c)
            for (int y = 0; y < 30; ++y)
                for (int x = 0; x < 34; ++x) {
                    const bool region = x >= 6 && x < 28 && y >= 6 && y < 24;
                    (region ? inside : outside) += at(out[i], c, x, y) != at(plain, c, x, y);
                }
        EXPECT_GT(inside, 0) << i;
        EXPECT_EQ(outside, 0) << i;
    }
}

// A side of 12 leaves a region of 0 pixels and a side of 1 would leave -11. Such calls still
// succeed. The 40 x 12 case is empty in height alone.
TEST(Fuse2xPhases, PicturesOfTwelvePixelsOrLessAreOnlyInterpolated) {
    const float sigma[4] = {10, 10, 10, 10}, k[4] = {1, 1, 1, 1};
    for (const ImageSize size : {ImageSize(12, 12), ImageSize(40, 12), ImageSize(1, 1)}) {
        ImageBuf3<unsigned char> src, out[4], plain;
        planes3(src, size.width, size.height, [](int c, int x, int y) { return noise(x, y, c, 0, 255); });
        for (auto& o : out) planes3(o, size.width, size.height, [](int, int, int) { return 3; });
        ASSERT_EQ(fuse2xPhases_8u_P3(src, out[0], out[1], out[2], out[3], sigma, k, 1), 1);
        for (int i = 0; i < 4; ++i) {
            planes3(plain, size.width, size.height, [](int, int, int) { return 3; });
            interpolatePhase2x_8u_P3(src, plain, kPhases[i][0], kPhases[i][1]);
            for (int c = 0; c < 3; ++c) EXPECT_EQ(planeOf(out[i], c), planeOf(plain, c)) << size.width << " " << i;
        }
    }
    // Outputs smaller than the source are refused, nothing written.
    ImageBuf3<unsigned char> src, out[4];
    planes3(src, 20, 20, [](int, int, int) { return 1; });
    // Just the third output is a row short. The first has the right size and must still keep its
    // 3, so the sizes have to be checked before anything is written.
    for (int i = 0; i < 4; ++i) planes3(out[i], 20, i == 2 ? 19 : 20, [](int, int, int) { return 3; });
    EXPECT_EQ(fuse2xPhases_8u_P3(src, out[0], out[1], out[2], out[3], sigma, k, 1), 0);
    EXPECT_EQ(at(out[0], 0, 10, 10), 3);
}

// The half-pixel clamp on a 3 x 1 region: neighbour values in phase00
// plane 0, chroma (k, 100 k + x + 10 y) so the chosen neighbour shows.
struct ClampCase {
    int px, py;
    int value;
    int expected;    // plane 0 after the clamp
    int neighbourX;  // whose chroma the pixel takes; -1 keeps its own
    int neighbourY;
};

TEST(ClampPhase, HalfPixelValuesStayWithinTheirNeighbours) {
    // Around (1, 1): phase00 plane 0 is 50 at (1, 1), 80 at (2, 1), 60 at
    // (1, 2), 80 at (2, 2); 70 everywhere else.
    auto base = [](int x, int y) {
        if (x == 1 && y == 1) return 50;
        if (y == 1 && x == 2) return 80;
        if (x == 1 && y == 2) return 60;
        if (x == 2 && y == 2) return 80;
        return 70;
    };
    // In the first case phase (1, 0) lies between 50 and 80. The value 90 is cut to 80, and the
    // chroma comes from (2, 1): 112 and 212.
    const ClampCase cases[] = {
        {1, 0, 90, 80, 2, 1},                          // above both: the larger, the right one
        {1, 0, 40, 50, 1, 1},                          // below both: the smaller, the left one
        {1, 0, 65, 65, -1, 0},                         // between: unchanged
        {0, 1, 40, 50, 1, 1},                          // below above (50) and below (60): above
        {0, 1, 55, 55, -1, 0}, {1, 1, 85, 80, 2, 1},   // the first maximum of (1,1) (2,1) (1,2) (2,2)
        {1, 1, 45, 50, 1, 1},  {1, 1, 80, 80, -1, 0},  // equal to the maximum: unchanged
    };
    for (const ClampCase& c : cases) {
        ImageBuf3<unsigned char> ph00, ph;
        planes3(ph00, 4, 4, [&](int k, int x, int y) { return k ? 100 * k + x + 10 * y : base(x, y); });
        // The pixel's own chroma is 3 and 6, below any neighbour's, so keeping it cannot be
        // mistaken for taking one.
        planes3(ph, 4, 4, [&](int k, int x, int y) { return k ? 3 * k : (x == 1 && y == 1 ? c.value : 0); });
        clampPhaseToNeighbours_8u_P3(ph, c.px, c.py, 1, 1, ph00);
        EXPECT_EQ(at(ph, 0, 1, 1), c.expected) << c.px << c.py << " " << c.value;
        for (int k = 1; k < 3; ++k)
            EXPECT_EQ(at(ph, k, 1, 1), c.neighbourX < 0 ? 3 * k : 100 * k + c.neighbourX + 10 * c.neighbourY);
    }
    // Equal neighbours: (1, 0) takes the right one for a maximum, the left
    // one for a minimum; (0, 1) below for a maximum, above for a minimum.
    struct Tie {
        int px, py, value, takeX, takeY;
    };
    // Plane 0 is 50 everywhere, so the chroma alone tells which neighbour was chosen. For the
    // third case it is -100 - 1 - 20 = -121, from (1, 2).
    for (const Tie& t : {Tie{1, 0, 90, 2, 1}, Tie{1, 0, 10, 1, 1}, Tie{0, 1, 90, 1, 2}, Tie{0, 1, 10, 1, 1}}) {
        ImageBuf3<short> ph00, ph;
        planes3(ph00, 4, 4, [](int k, int x, int y) { return k ? -100 * k - x - 10 * y : 50; });
        planes3(ph, 4, 4, [&](int, int x, int y) { return x == 1 && y == 1 ? t.value : 0; });
        clampPhaseToNeighbours_16s_P3(ph, t.px, t.py, 1, 1, ph00);
        EXPECT_EQ(at(ph, 0, 1, 1), 50);
        EXPECT_EQ(at(ph, 1, 1, 1), -100 - t.takeX - 10 * t.takeY) << t.px << t.py << " " << t.value;
    }
    // Signed comparison for 16 bits: -5 lies between -10 and 3.
    ImageBuf3<short> ph00, ph;
    // Read as unsigned, -5 would be 65531, above both 65526 and 3, and would wrongly be clamped.
    planes3(ph00, 4, 4, [](int, int x, int) { return x == 1 ? -10 : 3; });
    planes3(ph, 4, 4, [](int, int, int) { return -5; });
    clampPhaseToNeighbours_16s_P3(ph, 1, 0, 1, 1, ph00);
    EXPECT_EQ(at(ph, 0, 1, 1), -5);
}

}  // namespace
