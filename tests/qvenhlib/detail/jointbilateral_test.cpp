// The direct joint bilateral filters: three float planes under three
// guides, and 8-bit planes under 8-bit guides.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "bilateral8u_paths.h"
#include "planes.h"
#include "qvenhlib/detail/bilateral8u.h"
#include "qvenhlib/detail/jointbilateral3.h"

using namespace qv;

namespace {

// Neither value is caught by a plain test for sigma <= 0, since NaN compares false with everything
// and infinity is greater than 0. The refusal tests below therefore pass each as a range sigma of
// its own.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Three planes in the two forms the tests need: p keeps them alive, and ptr is the array of raw
// pointers that Proc takes. An entry of ptr may be set to null on its own, as a refusal case does,
// while p still holds the plane.
struct Triple {
    PlanePtr p[3];
    IMG<float, 1>* ptr[3];
    explicit Triple(PlanePtr a, PlanePtr b, PlanePtr c) : p{std::move(a), std::move(b), std::move(c)} {
        for (int k = 0; k < 3; ++k) ptr[k] = p[k].get();
    }
    // Joins the pixels of planes 0, 1 and 2 in that order, so that one comparison covers the whole
    // triple. It reads p and not ptr, so a nulled pointer does not disturb it.
    std::vector<float> all() const {
        std::vector<float> v;
        for (const PlanePtr& plane : p) {
            const std::vector<float> one = pixels<float>(*plane);
            v.insert(v.end(), one.begin(), one.end());
        }
        return v;
    }
};

// Uses the seeds seed, seed + 1 and seed + 2, so two triples share no seed only if theirs lie at
// least 3 apart, as 3 and 6 do. Calling it again with the same seed is how a test gets a second
// copy of its input.
Triple noiseTriple(int w, int h, unsigned seed) {
    return Triple(noisePlane(w, h, 0, 1, seed), noisePlane(w, h, 0, 1, seed + 1), noisePlane(w, h, 0, 1, seed + 2));
}

// The lambda runs once per plane, so the three planes are equal but separate.
Triple flatTriple(int w, int h, float value) {
    auto flat = [&] { return makePlane(w, h, [&](int, int) { return value; }); };
    return Triple(flat(), flat(), flat());
}

// exp(-x^2) through the filter's 13 levels, read directly.
double rangeFactor(double difference, double sigma) {
    const float* lv = BLF3CnJoint::kRangeLevels;
    const float* f = BLF3CnJoint::kRangeFactors;
    for (int i = 0; i < 12; ++i) {
        // Each segment includes its lower end and excludes its upper one, so a difference exactly
        // on a level gets that level's factor. The last segment ends at 1e20 instead of the scaled
        // 13th level. For differences of ordinary size the interpolation there hardly moves, and
        // the factor stays at f[11] in practice.
        const double lo = lv[i] * sigma, hi = i == 11 ? 1e20 : lv[i + 1] * sigma;
        if (difference >= lo && difference < hi) return f[i] + (difference - lo) / (hi - lo) * (f[i + 1] - f[i]);
    }
    return difference;
}

TEST(JointBilateral3, MatchesADirectReading) {
    const int w = 11, h = 9;
    Triple planes = noiseTriple(w, h, 1), guides = noiseTriple(w, h, 10);
    // Proc writes its result into planes, so the untouched input is made again from the same seed
    // for the direct reading.
    const Triple in = noiseTriple(w, h, 1);
    const float sigma = 0.3f, spatial[3] = {1.0f, 1.5f, 2.0f};  // radius 2; |d|^2 >= 5 fails 0.01 for sigma 1
    BLF3CnJoint filter;
    filter.centreWeight = 0.7f;
    ASSERT_EQ(filter.Proc(planes.ptr, guides.ptr, &sigma, spatial), 1);
    const int b = 2;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The window must lie wholly inside the plane. With b = 2 on 11 x 9 the filtered
            // pixels are x 2 to 8 and y 2 to 6, and the others are expected to keep their input.
            const bool frame = x < b || y < b || x >= w - b || y >= h - b;
            // The centre enters with the fixed centreWeight and takes no spatial or range factor,
            // which is why the loop skips offset (0, 0). The double 0.7 differs from the filter's
            // 0.7f by about 1e-8, far inside the tolerance.
            double weight = 0.7, acc[3];
            for (int c = 0; c < 3; ++c) acc[c] = 0.7 * in.p[c]->row(y)[x];
            for (int dy = -b; dy <= b && !frame; ++dy)
                for (int dx = -b; dx <= b; ++dx) {
                    if (dx == 0 && dy == 0) continue;
                    double wd = 1;
                    bool kept = true;
                    for (int k = 0; k < 3; ++k) {
                        const double g = std::exp(-(dx * dx + dy * dy) / (spatial[k] * spatial[k]));
                        // The cut applies to each spatial factor alone, not to their product.
                        // Offset (2, 0) has 0.018, 0.169 and 0.368 and is kept, although the
                        // product is only 0.0011. Offset (2, 1) has exp(-5) = 0.0067 for sigma 1
                        // and is dropped, whatever the other two give.
                        kept = kept && g > 0.01;
                        // The weight multiplies the spatial and range factors of all three guides.
                        // This single weight then serves all three planes, so an edge in one guide
                        // holds back smoothing in each plane.
                        wd *= g * rangeFactor(std::fabs(guides.p[k]->row(y + dy)[x + dx] - guides.p[k]->row(y)[x]),
                                              sigma);
                    }
                    if (!kept) continue;
                    weight += wd;
                    for (int c = 0; c < 3; ++c) acc[c] += wd * in.p[c]->row(y + dy)[x + dx];
                }
            for (int c = 0; c < 3; ++c) {
                const double expected = frame ? in.p[c]->row(y)[x] : acc[c] / weight;
                ASSERT_NEAR(planes.p[c]->row(y)[x], expected, 2e-6) << c << " " << x << "," << y;
            }
        }
}

// A uniform guide leaves the spatial Gaussian: sigma 1 gives radius 1 with
// the factors exp(-3) (edge neighbours) and exp(-6) (corners).
TEST(JointBilateral3, UniformGuideGivesTheSpatialGaussian) {
    Triple planes(makePlane(5, 5, [](int x, int y) { return x == 2 && y == 2 ? 1.0f : 0.0f; }),
                  makePlane(5, 5, [](int, int) { return 0.25f; }), noisePlane(5, 5, 0, 1));
    // With equal guide values each difference is 0, so the range sigma chosen below has no
    // influence on the result.
    Triple guides = flatTriple(5, 5, 0.5f);
    const float sigma = 0.1f, spatial[3] = {1, 1, 1};
    BLF3CnJoint filter;
    // This is only an upper limit. The sigmas of 1 decide the radius here; a radius of 4 would not
    // fit into 5 x 5 and would be refused.
    filter.maxRadius = 4;
    filter.centreWeight = 0.8f;
    ASSERT_EQ(filter.Proc(planes.ptr, guides.ptr, &sigma, spatial), 1);
    // Each of the three guides contributes exp(-1) for an edge neighbour and exp(-2) for a corner,
    // hence exp(-3) and exp(-6). The total is 0.8 + 0.1991 + 0.0099 = 1.0091, so the impulse keeps
    // about 0.793 of its height at the centre.
    const double e3 = std::exp(-3.0), e6 = std::exp(-6.0), total = 0.8 + 4 * e3 + 4 * e6;
    const Plane& impulse = *planes.p[0];
    EXPECT_NEAR(impulse.row(2)[2], 0.8 / total, 1e-6);
    // Pixel (1, 2) sees the impulse as its right neighbour, so its value is that one weight over
    // the same total.
    EXPECT_NEAR(impulse.row(2)[1], e3 / total, 1e-6);
    EXPECT_NEAR(impulse.row(1)[3], e6 / total, 1e-6);
    EXPECT_EQ(impulse.row(0)[2], 0.0f);  // the frame keeps its input
    // A constant plane must stay constant, which holds only if the sum is divided by exactly the
    // weights that went into it.
    EXPECT_NEAR(planes.p[1]->row(2)[2], 0.25f, 1e-7f);
}

// A guide step of 3 rangeSigma weighs 0.00012341 across it.
TEST(JointBilateral3, GuideStepOfThreeSigma) {
    const float sigma = 0.2f, step = 3.0f * sigma, spatial[3] = {1, 1, 1};
    // Plane 0 is 0 left of the step and 1 right of it. The filtered value at (2, 2) is therefore
    // just the share of weight that comes from across the step.
    Triple planes(makePlane(6, 5, [](int x, int) { return x >= 3 ? 1.0f : 0.0f; }), noisePlane(6, 5, 0, 1),
                  noisePlane(6, 5, 0, 1, 3));
    Triple guides(makePlane(6, 5, [&](int x, int) { return x >= 3 ? step : 0.0f; }), makePlane(6, 5, [](int, int) { return 0.3f; }),
                  makePlane(6, 5, [](int, int) { return 0.3f; }));
    BLF3CnJoint filter;
    ASSERT_EQ(filter.Proc(planes.ptr, guides.ptr, &sigma, spatial), 1);
    const double e3 = std::exp(-3.0), e6 = std::exp(-6.0);
    // Seen from x = 2, column 3 holds one edge neighbour and two corners. The near side holds the
    // centre, three edge neighbours and two corners. Only guide 0 has a step, so the range factor
    // enters once.
    const double across = 0.00012341 * (e3 + 2 * e6), same = 1.0 + 3 * e3 + 2 * e6;
    // The expected value is only about 5.9e-6, so an absolute tolerance of the usual size would
    // accept nearly anything. Dividing by it turns the check into a relative one.
    EXPECT_NEAR(planes.p[0]->row(2)[2] / (across / (same + across)), 1.0, 1e-4);
}

TEST(JointBilateral3, RefusesWithoutChange) {
    struct Case {
        const char* what;
        int w, h;
        float rangeSigma, spatial;
        bool nullGuide, smallGuide;
    };
    // Each row spoils one argument and leaves the rest usable. A spatial sigma of 2 gives radius
    // 2, and a side of 5 then leaves a single inner pixel; the filter wants at least two in each
    // direction.
    const Case cases[] = {
        {"2B + 1 wide", 5, 9, 0.1f, 2.0f, false, false},   {"2B + 1 high", 9, 5, 0.1f, 2.0f, false, false},
        {"range sigma 0", 9, 9, 0.0f, 1.0f, false, false}, {"negative range sigma", 9, 9, -1.0f, 1.0f, false, false},
        {"NaN range sigma", 9, 9, kNaN, 1.0f, false, false}, {"infinite range sigma", 9, 9, kInf, 1.0f, false, false},
        {"range sigma past the last level", 9, 9, 1e20f, 1.0f, false, false},
        {"no guide", 9, 9, 0.1f, 1.0f, true, false},       {"small guide", 9, 9, 0.1f, 1.0f, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Triple planes = noiseTriple(c.w, c.h, 3);
        Triple guides = noiseTriple(c.smallGuide ? c.w - 1 : c.w, c.h, 6);
        if (c.nullGuide) guides.ptr[1] = nullptr;
        const std::vector<float> before = planes.all();
        const float spatial[3] = {c.spatial, c.spatial, c.spatial};
        BLF3CnJoint filter;
        EXPECT_EQ(filter.Proc(planes.ptr, guides.ptr, &c.rangeSigma, spatial), 0);
        // The comparison is exact, because a refused call must not have written even one pixel.
        EXPECT_EQ(planes.all(), before);
    }
}

// Settings that leave no neighbour give the input back: no window, offsets
// all cut by the spatial factors, or a centre weight of 0 with nothing else
// weighing (whose weights would sum to 0).
TEST(JointBilateral3, NoNeighboursGiveTheInput) {
    struct Case {
        const char* what;
        int maxRadius;
        float spatial, centreWeight;
    };
    // At spatial sigma 0.1 the nearest offset has the factor exp(-100), far below the 0.01 cut, so
    // no neighbour takes part.
    const Case cases[] = {{"max radius 0", 0, 1.0f, 1.0f},        {"negative max radius", -3, 1.0f, 1.0f},
                          {"spatial sigma 0", 3, 0.0f, 1.0f},
                          {"tiny sigma, centre weight 0", 3, 0.1f, 0.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Triple planes = noiseTriple(9, 8, 3), guides = noiseTriple(9, 8, 6);
        const std::vector<float> before = planes.all();
        const float sigma = 0.2f, spatial[3] = {c.spatial, c.spatial, c.spatial};
        BLF3CnJoint filter;
        filter.maxRadius = c.maxRadius;
        filter.centreWeight = c.centreWeight;
        // These settings are valid and return 1, unlike the refused ones above, which return 0.
        ASSERT_EQ(filter.Proc(planes.ptr, guides.ptr, &sigma, spatial), 1);
        const std::vector<float> after = planes.all();
        // Floats just below 1 lie about 6e-8 apart, so the tolerance allows no more than a
        // last-bit change from weighting and dividing.
        for (std::size_t i = 0; i < before.size(); ++i) ASSERT_NEAR(after[i], before[i], 1e-7f) << i;
    }
    // A huge spatial sigma stops at maxRadius.
    Triple planes = noiseTriple(9, 8, 3), guides = noiseTriple(9, 8, 6);
    const float sigma = 0.2f, spatial[3] = {1e30f, 1e30f, 1e30f};
    BLF3CnJoint filter;
    // Height 8 less 2 x 3 leaves two inner rows, just enough for the call to be accepted.
    filter.maxRadius = 3;
    EXPECT_EQ(filter.Proc(planes.ptr, guides.ptr, &sigma, spatial), 1);
    filter.maxRadius = 4;  // 9 - 8 < 2
    EXPECT_EQ(filter.Proc(planes.ptr, guides.ptr, &sigma, spatial), 0);
}

// ---- 8-bit planes ----

struct BytePlane {
    // step is the distance in bytes from one row to the next and may exceed width.
    int width, height, step;
    std::vector<unsigned char> bytes;
    // Everything starts as 0xEE, including the padding after each row. Since the tests compare
    // whole buffers, a write past the row's width shows up as a difference.
    BytePlane(int w, int h, int step) : width(w), height(h), step(step), bytes(static_cast<std::size_t>(step) * h, 0xEE) {}
    unsigned char& at(int x, int y) { return bytes[static_cast<std::size_t>(y) * step + x]; }
    unsigned char at(int x, int y) const { return bytes[static_cast<std::size_t>(y) * step + x]; }
};

// Takes raw generator values with % instead of a library distribution, whose output may differ
// between standard libraries. The same arguments thus give the same planes everywhere.
std::vector<BytePlane> randomBytePlanes(int count, int w, int h, int step, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<BytePlane> planes;
    for (int k = 0; k < count; ++k) {
        BytePlane& p = planes.emplace_back(w, h, step);
        // Smooth areas, noise and a few extremes, so that some summed guide
        // differences pass 255.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int base = x < w / 2 ? 60 : 190;
                // About one pixel in ten is 0 or 255. The others lie within 20 of the base, so 40
                // to 80 on the left and 170 to 210 on the right. Across the middle three guides
                // differ by about 3 x 130 = 390 in sum, which the filter caps at 255.
                const int v = rng() % 10 == 0 ? (rng() % 2) * 255 : base + static_cast<int>(rng() % 41) - 20;
                p.at(x, y) = static_cast<unsigned char>(v);
            }
    }
    return planes;
}

// The pointers lead into the planes' own buffers. Take them after copying a vector of planes,
// because the copy has buffers of its own.
std::vector<unsigned char*> origins(std::vector<BytePlane>& planes) {
    std::vector<unsigned char*> v;
    for (BytePlane& p : planes) v.push_back(p.bytes.data());
    return v;
}

// The filter as its header states it, written out per pixel.
std::vector<BytePlane> byteReference(const std::vector<BytePlane>& planes, const std::vector<BytePlane>& guides,
                                     float rangeSigma, float spatialSigma, float centreWeight, int radius) {
    // Starting from a copy leaves the frame and the padding as they were. The loops read planes
    // and write only out, so no filtered pixel feeds its neighbours.
    std::vector<BytePlane> out = planes;
    const int w = planes[0].width, h = planes[0].height;
    // Neighbour weights are integers in which 255 stands for full weight, so the centre weight is
    // brought to the same scale.
    const float centre = 255.0f * centreWeight;
    for (int y = radius; y < h - radius; ++y)
        for (int x = radius; x < w - radius; ++x) {
            // The sums stay exact. At radius 3 there are 48 neighbours, so a sum is at most 48 x
            // 255 x 255 = 3121200, below 2^24, and its later conversion to float loses nothing.
            std::int64_t sumT = 0, sumTV[4] = {};
            for (int dy = -radius; dy <= radius; ++dy)
                for (int dx = -radius; dx <= radius; ++dx) {
                    if (dx == 0 && dy == 0) continue;
                    // Here the exponent is divided by 2 sigma^2, whereas the float filter divides
                    // by sigma^2 alone. The same sigma therefore reaches further in this filter.
                    const float s = std::exp(-static_cast<float>(dx * dx + dy * dy) / (2.0f * spatialSigma * spatialSigma));
                    // Fixed point with 128 for a factor of 1, cut towards zero. Sigma 1.7 at
                    // distance 1 gives 0.8411 x 128 = 107.66, hence 107.
                    const int s8 = static_cast<int>(128.0f * s) & 0xFF;
                    int d = 0;
                    for (const BytePlane& g : guides) d += std::abs(g.at(x + dx, y + dy) - g.at(x, y));
                    d = std::min(d, 255);
                    const double q = d / static_cast<double>(rangeSigma);
                    const int t = static_cast<int>(255.0 * std::exp(-3.0 * q * q));
                    const int product = t * s8;
                    // Divides by 128 and rounds to nearest, halves to even. A product of 12840
                    // gives 100 with rest 40 and stays 100; 64 is a tie and goes to 0, while 192
                    // is a tie and goes to 2. Full weight survives, as 255 x 128 gives exactly
                    // 255.
                    int weight = product >> 7;
                    const int rest = product & 127;
                    if (rest > 64 || (rest == 64 && (weight & 1))) ++weight;
                    weight = std::min(weight, 255);
                    sumT += weight;
                    for (std::size_t c = 0; c < planes.size(); ++c) sumTV[c] += weight * planes[c].at(x + dx, y + dy);
                }
            const float total = centre + static_cast<float>(sumT);
            for (std::size_t c = 0; c < planes.size(); ++c) {
                const float acc = static_cast<float>(planes[c].at(x, y)) * centre + static_cast<float>(sumTV[c]);
                // Multiplying by the reciprocal can differ from a division in the last bit, and
                // the tests compare bytes exactly, so the form matters. A total of 0 would have no
                // reciprocal, and the pixel keeps its input.
                const float v = total == 0.0f ? planes[c].at(x, y) : acc * (1.0f / total);
                // A negative centre weight can push v outside 0 to 255, so the clamp has to come
                // before the cast. In the default rounding mode nearbyint takes halves to the even
                // neighbour.
                out[c].at(x, y) = static_cast<unsigned char>(std::nearbyint(std::clamp(v, 0.0f, 255.0f)));
            }
        }
    return out;
}

// The filter runs on a baseline path and, where the processor has AVX2, on
// an AVX2 path; each case runs on both.
template <class Fn>
void onEveryPath(Fn&& fn) {
    for (const bool baseline : {true, false}) {
        if (!baseline && !bilateral8u::avx2Available()) continue;
        SCOPED_TRACE(baseline ? "baseline path" : "AVX2 path");
        bilateral8u::forceBaseline(baseline);
        fn();
    }
    // The choice of path outlives the call, so it is put back for later tests. A failed ASSERT
    // inside fn leaves only fn, so this line is still reached.
    bilateral8u::forceBaseline(false);
}

TEST(Bilateral8u, MatchesTheStatedWeights) {
    struct Case {
        int planes, guides, radius;
        float rangeSigma, spatialSigma, centreWeight;
        int w, h;
    };
    // Sizes beyond one work unit (256 x 32 inner pixels) with widths that
    // leave partial vectors; range sigmas whose weights end early (few table
    // blocks) and late (all of them); negative and zero centre weights.
    const Case cases[] = {
        {3, 3, 3, 40.0f, 1.7f, 1.0f, 23, 17},    {1, 1, 1, 10.0f, 0.8f, 0.5f, 23, 17},
        {4, 2, 2, 90.0f, 5.0f, 0.3f, 23, 17},    {2, 3, 3, 25.0f, 100.0f, 0.0f, 23, 17},
        {3, 3, 3, 60.0f, 3.0f, 1.0f, 531, 75},   {3, 4, 2, 250.0f, 2.0f, 0.7f, 270, 41},
        {2, 1, 3, 3.0f, 2.0f, -0.4f, 40, 20},    {3, 3, 1, 30.0f, 1.0f, -0.05f, 300, 36},
    };
    // The largest case, 531 x 75 at radius 3, has 525 x 69 inner pixels. That is 2 x 256 + 13 by 2
    // x 32 + 5, so several units and a remainder in both directions.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.planes << " planes, " << c.guides << " guides, radius " << c.radius
                                        << ", range sigma " << c.rangeSigma << ", " << c.w << " x " << c.h);
        // The two steps differ from the width and from each other, so using one in place of
        // another would shift the rows and fail the comparison.
        const int planeStep = c.w + 6, guideStep = c.w + 8;
        const std::vector<BytePlane> input = randomBytePlanes(c.planes, c.w, c.h, planeStep, 5);
        std::vector<BytePlane> guides = randomBytePlanes(c.guides, c.w, c.h, guideStep, 9);
        const std::vector<BytePlane> expected =
            byteReference(input, guides, c.rangeSigma, c.spatialSigma, c.centreWeight, c.radius);
        onEveryPath([&] {
            // The filter works in place, so each path needs a fresh copy of the input.
            std::vector<BytePlane> planes = input;
            std::vector<unsigned char*> p = origins(planes), g = origins(guides);
            ASSERT_EQ(CBLFRGB(c.w, c.h, p.data(), planeStep, c.planes, g.data(), c.rangeSigma, c.spatialSigma,
                              c.centreWeight, guideStep, c.guides, c.radius),
                      1);
            for (int k = 0; k < c.planes; ++k) EXPECT_EQ(planes[k].bytes, expected[k].bytes) << k;
        });
    }
    // The guides may be the planes themselves.
    const std::vector<BytePlane> input = randomBytePlanes(3, 20, 14, 20, 7);
    // The reference reads its guides from the unfiltered input. To match it, the filter must weigh
    // with the original values even though its output overwrites them.
    const std::vector<BytePlane> expected = byteReference(input, input, 30.0f, 2.0f, 1.0f, 2);
    onEveryPath([&] {
        std::vector<BytePlane> planes = input;
        std::vector<unsigned char*> p = origins(planes);
        ASSERT_EQ(CBLFRGB(20, 14, p.data(), 20, 3, p.data(), 30.0f, 2.0f, 1.0f, 20, 3, 2), 1);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(planes[k].bytes, expected[k].bytes) << k;
    });
}

// rangeSigma 10: table[0] = 255, table[5] = 120, table[10] = trunc(255 e^-3)
// = 12, table[20] = 0. The guide puts one neighbour at difference 0 (value
// 0) and seven at difference D (value 255); a spatial factor of 1 and a
// centre weight of 0 leave 7 T 255 / (255 + 7 T).
TEST(Bilateral8u, RangeTableOfTheGuideDifference) {
    struct Case {
        int difference, expected;
    };
    for (const Case c : {Case{0, 223}, Case{5, 196}, Case{10, 63}, Case{20, 0}}) {
        SCOPED_TRACE(c.difference);
        BytePlane plane(4, 4, 4), guide(4, 4, 4);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                // Pixel (0, 0) is the one neighbour that always has full weight. Without it the
                // centre weight of 0 would leave only the seven others, and the result would be
                // 255 for any nonzero table entry.
                const bool sameAsCentre = (x == 1 && y == 1) || (x == 0 && y == 0);
                plane.at(x, y) = sameAsCentre ? 0 : 255;
                guide.at(x, y) = static_cast<unsigned char>(sameAsCentre ? 100 : 100 + c.difference);
            }
        unsigned char* p[] = {plane.bytes.data()};
        unsigned char* g[] = {guide.bytes.data()};
        // At spatial sigma 1e6 the factor rounds to 1 for each neighbour, so the weights are the
        // table entries themselves. Difference 5 gives 7 x 120 x 255 / (255 + 840) = 195.6, hence
        // 196.
        ASSERT_EQ(CBLFRGB(4, 4, p, 4, 1, g, 10.0f, 1e6f, 0.0f, 4, 1, 1), 1);
        EXPECT_EQ(plane.at(1, 1), c.expected);
    }
}

TEST(Bilateral8u, RefusesWithoutChange) {
    struct Case {
        const char* what;
        int w, h, planeCount, guideCount, radius, planeStep;
        float rangeSigma;
        bool nullPlane;
    };
    // The rows sit just outside the limits: radius 0 and 4 around 1 to 3, and 0 and 5 planes
    // around 1 to 4. As in the float filter, a single inner pixel in one direction is too few.
    const Case cases[] = {
        {"radius 0", 12, 12, 3, 3, 0, 12, 20.0f, false},       {"radius 4", 12, 12, 3, 3, 4, 12, 20.0f, false},
        {"radius 3 on 7 x 7", 7, 7, 3, 3, 3, 7, 20.0f, false},  {"radius 1 on 3 x 9", 3, 9, 3, 3, 1, 3, 20.0f, false},
        {"no planes", 12, 12, 0, 3, 2, 12, 20.0f, false},      {"five planes", 12, 12, 5, 3, 2, 12, 20.0f, false},
        {"no guides", 12, 12, 3, 0, 2, 12, 20.0f, false},      {"range sigma 0", 12, 12, 3, 3, 2, 12, 0.0f, false},
        {"negative range sigma", 12, 12, 3, 3, 2, 12, -5.0f, false},
        {"NaN range sigma", 12, 12, 3, 3, 2, 12, kNaN, false}, {"infinite range sigma", 12, 12, 3, 3, 2, 12, kInf, false},
        {"short step", 12, 12, 3, 3, 2, 11, 20.0f, false},     {"null plane", 12, 12, 3, 3, 2, 12, 20.0f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Five planes are made for each case, so that the five-plane row passes real pointers. The
        // buffers keep rows of at least w bytes even where the call is told a shorter step.
        std::vector<BytePlane> planes = randomBytePlanes(5, c.w, c.h, std::max(c.w, c.planeStep), 3);
        std::vector<BytePlane> guides = randomBytePlanes(3, c.w, c.h, c.w, 4);
        const std::vector<BytePlane> before = planes;
        std::vector<unsigned char*> p = origins(planes), g = origins(guides);
        // Only the pointer is nulled; the plane itself stays in planes and is compared below like
        // the others.
        if (c.nullPlane) p[1] = nullptr;
        EXPECT_EQ(CBLFRGB(c.w, c.h, p.data(), c.planeStep, c.planeCount, g.data(), c.rangeSigma, 2.0f, 1.0f, c.w,
                          c.guideCount, c.radius),
                  0);
        for (int k = 0; k < 5; ++k) EXPECT_EQ(planes[k].bytes, before[k].bytes) << k;
    }
}

// Nothing weighs but the centre: the input comes back, also with a centre
// weight of 0, where the weights would sum to 0.
TEST(Bilateral8u, NoNeighboursGiveTheInput) {
    struct Case {
        const char* what;
        float rangeSigma, spatialSigma, centreWeight;
    };
    // With range sigma 1e-3 even a difference of 1 gives exp(-3000000), which is 0 in the table,
    // so no neighbour has weight.
    const Case cases[] = {{"spatial sigma 0", 30.0f, 0.0f, 1.0f},
                          {"nothing within range, centre weight 0", 1e-3f, 2.0f, 0.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<BytePlane> planes = randomBytePlanes(3, 15, 12, 16, 8);
        for (BytePlane& p : planes)  // every neighbour differs from the centre
            for (int y = 0; y < 12; ++y)
                for (int x = 0; x < 15; ++x) p.at(x, y) = static_cast<unsigned char>((x * 7 + y * 3 * 15) % 256 | 1);
        const std::vector<BytePlane> before = planes;
        // Both paths run on the same planes without a new copy, since the first must have left
        // them as they were.
        onEveryPath([&] {
            std::vector<unsigned char*> p = origins(planes);
            ASSERT_EQ(CBLFRGB(15, 12, p.data(), 16, 3, p.data(), c.rangeSigma, c.spatialSigma, c.centreWeight, 16, 3,
                              3),
                      1);
            for (int k = 0; k < 3; ++k) EXPECT_EQ(planes[k].bytes, before[k].bytes) << k;
        });
    }
}

}  // namespace
