// Joint 2x upsampling: the weight tables, the weighted means and their
// rounding, the set of written positions, the refusals, the signed adapter,
// and the integer overloads against a per-pixel reference on odd sizes.
#include <gtest/gtest.h>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "prim/parallel.h"
#include "qvenhlib/detail/upsample2x.h"
#include "upsample2x_kernel.h"

using namespace qv;

namespace {

template <class T>
using Plane = std::unique_ptr<GIMG<T>>;

// Calls f row by row from left to right. The random planes below rely on this order, since each
// call draws the next number and a seed must give the same plane again. T has to be named at the
// call, because a lambda does not deduce it through std::function.
template <class T>
Plane<T> plane(int w, int h, const std::function<T(int, int)>& f) {
    auto p = std::make_unique<GIMG<T>>(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p->row(y)[x] = f(x, y);
    return p;
}

template <class T>
Plane<T> flat(int w, int h, T v) {
    return plane<T>(w, h, [v](int, int) { return v; });
}

// Reads roiWidth samples from each row of the current region, so padding at the row ends never
// enters a comparison.
template <class T>
std::vector<T> samples(const GIMG<T>& img) {
    std::vector<T> v;
    for (int y = 0; y < img.roiHeight; ++y) v.insert(v.end(), img.row(y), img.row(y) + img.roiWidth);
    return v;
}

// The pointers do not own anything and stay valid only as long as the planes they came from.
template <class T>
std::vector<GIMG<T>*> raw(const std::vector<Plane<T>>& planes) {
    std::vector<GIMG<T>*> r;
    for (const auto& p : planes) r.push_back(p.get());
    return r;
}

// The plane count comes from low, so out must hold at least as many planes. An empty guides vector
// passes a count of 0. The result is 1 when the call ran and 0 when it was refused.
template <class T>
int upsample(const std::vector<Plane<T>>& low, const std::vector<Plane<T>>& out, const std::vector<Plane<T>>& guides,
             float sigma) {
    const auto l = raw(low), o = raw(out), g = raw(guides);
    return CUpSampleQV2X(l.data(), o.data(), static_cast<int>(l.size()), g.data(), static_cast<int>(g.size()), sigma);
}

// A 4 x 4 output from a 2 x 2 low plane: only the centre (1, 1) is new, the
// mean of the four corners weighted by guide distances between the centre
// and the corners at (0, 0), (0, 2), (2, 0), (2, 2).
template <class T>
struct OneCell {
    std::vector<Plane<T>> low, out, guides;
    // Each entry of corners makes one low plane, its values laid out row by row: {0, 250, 0, 250}
    // puts 250 into the right column. Guides start at 0 throughout, so a test sets just the
    // samples whose distance matters.
    OneCell(const std::vector<std::array<T, 4>>& corners, int guideCount) {
        for (const auto& c : corners) {
            low.push_back(plane<T>(2, 2, [c](int x, int y) { return c[static_cast<std::size_t>(2 * y + x)]; }));
            out.push_back(flat<T>(4, 4, T(0)));
        }
        for (int l = 0; l < guideCount; ++l) guides.push_back(flat<T>(4, 4, T(0)));
    }
    // Guide l at the corner (cx, cy) of the low grid.
    T& cornerGuide(int l, int cx, int cy) { return guides[static_cast<std::size_t>(l)]->row(2 * cy)[2 * cx]; }
    T& centreGuide(int l) { return guides[static_cast<std::size_t>(l)]->row(1)[1]; }
    T centre(int m) const { return out[static_cast<std::size_t>(m)]->row(1)[1]; }
};

// ---- weights ----

TEST(UpsampleWeights, EightBitTableFallsWithTheDistanceAndNeverBelowOne) {
    // The expected entries fit 255 * exp(-d / (2 * sigma)), cut to an integer and held at 1 or
    // more. With sigma 9, d = 18 gives 93.8 and so 93, d = 87 gives 2.03 and so 2, and d = 88
    // gives 1.92 and so 1. The floor of 1 keeps the sum of four weights at 4 or more, so a mean
    // never divides by zero.
    unsigned char table[256];
    upsample2x::fillWeightTable(table, 256, 9.0f);
    EXPECT_EQ(table[0], 255);
    EXPECT_EQ(table[1], 241);
    EXPECT_EQ(table[18], 93);
    EXPECT_EQ(table[87], 2);
    for (int d = 88; d < 256; ++d) ASSERT_EQ(table[d], 1) << d;
}

TEST(UpsampleWeights, SixteenBitTableAtSigma1024) {
    // The same curve scaled to 65535: at d = 1024 it is 65535 * exp(-0.5) = 39748.99, cut to
    // 39748. It passes below 2 between 21293 and 21294, from where the entries stay at 1.
    std::vector<unsigned short> table(65536);
    upsample2x::fillWeightTable(table.data(), 65536, 1024.0f);
    EXPECT_EQ(table[0], 65535);
    EXPECT_EQ(table[1], 65503);
    EXPECT_EQ(table[1024], 39748);
    EXPECT_EQ(table[2048], 24108);
    EXPECT_EQ(table[8192], 1200);
    EXPECT_EQ(table[21293], 2);
    for (int d = 21294; d < 65536; ++d) ASSERT_EQ(table[d], 1) << d;
}

// ---- weighted means ----

TEST(Upsample8u, FlatGuideOrNoGuideGivesTheRoundedPlainMean) {
    // Equal weights 255: Z = 1020, and S times the float reciprocal of 1020
    // decides the halves: 0.5 goes to 0 (even), 2.5 lies just above and goes
    // to 3, 1.5 goes to 2.
    const std::vector<std::array<unsigned char, 4>> corners = {
        {0, 100, 100, 200}, {0, 0, 1, 1}, {2, 2, 3, 3}, {1, 1, 2, 2}};
    // The corner sums are 400, 2, 10 and 6, so the exact means are 100, 0.5, 2.5 and 1.5.
    const unsigned char expected[4] = {100, 0, 3, 2};
    for (int guides : {0, 1, 4}) {
        OneCell<unsigned char> cell(corners, guides);
        for (int l = 0; l < guides; ++l) cell.centreGuide(l) = 0;
        ASSERT_EQ(upsample(cell.low, cell.out, cell.guides, 9.0f), 1);
        for (int m = 0; m < 4; ++m) EXPECT_EQ(cell.centre(m), expected[m]) << "plane " << m << ", guides " << guides;
    }
}

TEST(Upsample8u, SummedGuideDistanceSaturatesAt255) {
    // Corner a differs by 100 in each of three guides: 300 saturates to 255
    // and weighs table[255] = 1, as do corners b, c, d, which differ by 255
    // in the first guide alone. So the centre is the plain mean of 200, 0,
    // 0, 0; an unsaturated or wrapped distance would pull it towards 200.
    OneCell<unsigned char> cell({{200, 0, 0, 0}}, 3);
    // The centre's guides stay 0, so each value set here is itself the distance. Had 300 wrapped
    // to 44, corner a would weigh 22 against 1 for each other corner, and the centre would be 200
    // * 22 / 25 = 176 instead of 50.
    for (int cy = 0; cy < 2; ++cy)
        for (int cx = 0; cx < 2; ++cx)
            for (int l = 0; l < 3; ++l)
                cell.cornerGuide(l, cx, cy) = cx == 0 && cy == 0 ? 100 : (l == 0 ? 255 : 0);
    ASSERT_EQ(upsample(cell.low, cell.out, cell.guides, 9.0f), 1);
    EXPECT_EQ(cell.centre(0), 50);
}

TEST(Upsample8u, AnEdgeInTheGuideKeepsTheFarSideOut) {
    // Guide 0 up to column 1, 255 from column 2: the centre (1, 1) takes the
    // left corners with weight 255 and the right ones with weight 1.
    OneCell<unsigned char> cell({{0, 250, 0, 250}}, 1);
    // Column 2 holds the guides of both right corners, while the centre's own guide in column 1
    // stays 0.
    for (int y = 0; y < 4; ++y)
        for (int x = 2; x < 4; ++x) cell.guides[0]->row(y)[x] = 255;
    ASSERT_EQ(upsample(cell.low, cell.out, cell.guides, 9.0f), 1);
    EXPECT_EQ(cell.centre(0), 1) << "(2 * 250) / (2 * 255 + 2) rounds to 1";
}

TEST(UpsampleFloat, WeightsFollowThePiecewiseLinearCurve) {
    // sigma 1: the levels are a_k * 2. Corner a carries value 1 at the given
    // distance, the other corners value 0 at distance 0 (weight 1).
    struct Case {
        float distance, weight;
    };
    // At the second and third level the weight equals exp(-distance / 2): 0.402 gives 0.8178. The
    // last two cases share one weight because distances past the last level are held at its weight
    // instead of falling to 0.
    const Case cases[] = {{0.0f, 1.0f},
                          {2.0f * 0.201189354f, 0.817757547f},
                          {2.0f * 13.3672533f, 1.5655811e-06f},
                          {131072.0f, 1.73719177e-12f},
                          {1e30f, 1.73719177e-12f}};
    for (const Case& c : cases) {
        OneCell<float> cell({{1.0f, 0.0f, 0.0f, 0.0f}}, 1);
        cell.cornerGuide(0, 0, 0) = c.distance;
        ASSERT_EQ(upsample(cell.low, cell.out, cell.guides, 1.0f), 1);
        const double expected = static_cast<double>(c.weight) / (c.weight + 3.0);
        // The tolerance is relative because the smallest expected mean is about 1.7e-12 / 3 =
        // 5.8e-13, which a fixed tolerance such as 1e-6 could not tell from 0.
        EXPECT_NEAR(cell.centre(0), expected, expected * 1e-6) << c.distance;
    }
    // Equal guides: the plain mean, unrounded.
    OneCell<float> mean({{0.0f, 1.0f, 2.0f, 4.0f}}, 2);
    ASSERT_EQ(upsample(mean.low, mean.out, mean.guides, 3.0f), 1);
    EXPECT_EQ(mean.centre(0), 1.75f);
}

TEST(UpsampleFloat, HugeSigmaStillWeighsByDistance) {
    // Levels pushed past the last one are held there: near distances still
    // weigh nearly 1 and the curve stays defined.
    OneCell<float> cell({{1.0f, 0.0f, 0.0f, 0.0f}}, 1);
    cell.cornerGuide(0, 0, 0) = 10.0f;
    // A level such as 13.37 scaled by 2e38 exceeds the largest float, about 3.4e38. Against levels
    // of this size a distance of 10 is next to nothing, so all four corners weigh about the same
    // and the centre is 1 / 4.
    ASSERT_EQ(upsample(cell.low, cell.out, cell.guides, 1e38f), 1);
    EXPECT_NEAR(cell.centre(0), 0.25f, 1e-5f);
}

TEST(Upsample16u, SaturatedDistanceWeighsOneWhateverSigma) {
    // Two guides differing by 40000 and 30000 at corner a: 65535, weight 1,
    // while every other entry of the table is near 65535 at this sigma.
    OneCell<unsigned short> cell({{60000, 0, 0, 0}}, 2);
    // The distances add up to 70000. Wrapped to 16 bits that would be 4464 with a weight near
    // 65535, and the centre would come out near 60000 / 4 = 15000 instead of 0.
    cell.cornerGuide(0, 0, 0) = 40000;
    cell.cornerGuide(1, 0, 0) = 30000;
    ASSERT_EQ(upsample(cell.low, cell.out, cell.guides, 1e9f), 1);
    EXPECT_EQ(cell.centre(0), 0) << "60000 / (1 + 3 * 65535)";
    // One guide: the plain absolute difference, 65535 also weighs 1.
    OneCell<unsigned short> one({{60000, 0, 0, 0}}, 1);
    // Here the centre matches corners b, c and d at 65535, and corner a keeps guide 0, so a alone
    // lies at the full distance.
    one.centreGuide(0) = 65535;
    one.cornerGuide(0, 1, 0) = 65535;
    one.cornerGuide(0, 0, 1) = 65535;
    one.cornerGuide(0, 1, 1) = 65535;
    ASSERT_EQ(upsample(one.low, one.out, one.guides, 1e9f), 1);
    EXPECT_EQ(one.centre(0), 0);
}

// ---- what is written ----

struct WrittenSetCase {
    int outSize, lowSize;
    int frame;  // the output's region starts this far inside a larger image
    std::function<bool(int, int)> written;
};

TEST(Upsample8u, WritesExactlyThePlacedPositions) {
    // A grid of 10 places samples up to 2 * 10 - 4 = 16. An odd column in row 0 would need a
    // centre above the image, and an odd row in column 0 one to its left, so those positions keep
    // their old value. An output of 21 halves to the same grid of 10 and so to the same block.
    const auto block = [](int x, int y) { return x <= 16 && y <= 16 && !(y == 0 && x % 2) && !(x == 0 && y % 2); };
    const WrittenSetCase cases[] = {
        {20, 10, 0, block},
        {21, 11, 0, block},
        {20, 10, 3, block},
        {2, 1, 0, [](int x, int y) { return x == 0 && y == 0; }},
        {4, 2, 0, [](int x, int y) { return (x == 0 && y == 0) || (x == 1 && y == 1); }},
    };
    for (const WrittenSetCase& c : cases) {
        // Low samples 200, except the row and column beyond the grid of the
        // 11 x 11 case, which must never be read.
        const int grid = c.outSize / 2;
        std::vector<Plane<unsigned char>> low, out, guides;
        // A mean of equal samples is that sample, whatever the weights, so every written position
        // must read 200. A sample of 0 taken from beyond the grid would pull some result below
        // that.
        low.push_back(plane<unsigned char>(c.lowSize, c.lowSize, [grid](int x, int y) {
            return static_cast<unsigned char>(x >= grid || y >= grid ? 0 : 200);
        }));
        const int whole = c.outSize + 2 * c.frame;
        out.push_back(flat<unsigned char>(whole, whole, 7));
        // The region moves in by the frame first and then gets the output's size, so a frame of 3
        // leaves three untouched pixels on every side of a 20 x 20 region in a 26 x 26 image.
        out[0]->setRoi(c.frame, c.frame);
        out[0]->roiWidth = out[0]->roiHeight = c.outSize;
        guides.push_back(flat<unsigned char>(c.outSize, c.outSize, 30));
        ASSERT_EQ(upsample(low, out, guides, 9.0f), 1);
        // Back to the whole image, so that the loop also sees a write that strayed into the frame.
        out[0]->resetRoi();
        for (int y = 0; y < whole; ++y)
            for (int x = 0; x < whole; ++x) {
                const int ox = x - c.frame, oy = y - c.frame;
                const bool inside = ox >= 0 && oy >= 0 && ox < c.outSize && oy < c.outSize;
                EXPECT_EQ(out[0]->row(y)[x], inside && c.written(ox, oy) ? 200 : 7)
                    << c.outSize << " from " << c.lowSize << " at " << ox << "," << oy;
            }
    }
}

TEST(Upsample8u, LowPlanesSmallerThanHalfTheOutputStayInsideTheirGrid) {
    // A 20 x 20 output from 5 x 5: the stage-2 row and the stage-3 column
    // that would need centres beyond the working region are not written.
    std::vector<Plane<unsigned char>> low, out, guides;
    low.push_back(flat<unsigned char>(5, 5, 90));
    out.push_back(flat<unsigned char>(20, 20, 7));
    guides.push_back(flat<unsigned char>(20, 20, 0));
    ASSERT_EQ(upsample(low, out, guides, 9.0f), 1);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            // The working grid is 5 here, and the known samples reach 2 * 5 - 2 = 8, unlike the
            // half-size case above, which stops at 2 * 10 - 4 = 16. Position (1, 8) would need a
            // centre at (1, 9) and position (8, 1) one at (9, 1); neither exists, so both keep 7.
            const bool known = x % 2 == 0 && y % 2 == 0 && x <= 8 && y <= 8;
            const bool centre = x % 2 && y % 2 && x <= 7 && y <= 7;
            const bool oddColumn = x % 2 && y % 2 == 0 && x <= 7 && y >= 2 && y <= 6;
            const bool oddRow = x % 2 == 0 && y % 2 && x >= 2 && x <= 6 && y <= 7;
            EXPECT_EQ(out[0]->row(y)[x], known || centre || oddColumn || oddRow ? 90 : 7) << x << "," << y;
        }
}

TEST(Upsample, RefusalsTouchNothing) {
    struct Case {
        int planes, guides;
        float sigma;
        bool eightBitRefuses, othersRefuse;
    };
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    // One to four planes and up to four guides are accepted, and sigma must be finite and above 0.
    // A count of no guides at all is accepted by the 8-bit overload and refused by the float and
    // both 16-bit ones.
    const Case cases[] = {
        {1, 5, 9.0f, true, true},   {0, 1, 9.0f, true, true},   {5, 1, 9.0f, true, true},
        {1, -1, 9.0f, true, true},  {1, 0, 9.0f, false, true},  {1, 1, 0.0f, true, true},
        {1, 1, -2.0f, true, true},  {1, 1, nan, true, true},    {1, 1, inf, true, true},
    };
    for (const Case& c : cases) {
        // The sample argument carries only the type. The counts go to the function directly
        // instead of through upsample(), which would take them from the vector sizes and could not
        // pass -1. Five planes of each kind exist, so even a count of 5 refers to real images.
        const auto run = [&](auto sample, bool refuses) {
            using T = decltype(sample);
            std::vector<Plane<T>> low, out, guides;
            for (int m = 0; m < 5; ++m) {
                low.push_back(flat<T>(4, 4, T(3)));
                out.push_back(flat<T>(8, 8, T(9)));
                guides.push_back(flat<T>(8, 8, T(1)));
            }
            const auto l = raw(low), o = raw(out), g = raw(guides);
            const int r = CUpSampleQV2X(l.data(), o.data(), c.planes, g.data(), c.guides, c.sigma);
            EXPECT_EQ(r, refuses ? 0 : 1) << c.planes << " " << c.guides << " " << c.sigma;
            if (!refuses) return;
            for (const auto& p : out)
                for (T v : samples(*p)) ASSERT_EQ(v, T(9));
        };
        run(static_cast<unsigned char>(0), c.eightBitRefuses);
        run(0.0f, c.othersRefuse);
        run(static_cast<unsigned short>(0), c.othersRefuse);
        run(static_cast<short>(0), c.othersRefuse);
    }
}

// ---- the signed adapter ----

TEST(Upsample16s, ShiftsIntoTheUnsignedRangeAndBack) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> any(-32768, 32767);
    const auto random = [&](int w, int h) { return plane<short>(w, h, [&](int, int) { return static_cast<short>(any(rng)); }); };
    std::vector<Plane<short>> low, out, guides;
    low.push_back(random(9, 7));
    out.push_back(random(18, 14));
    guides.push_back(random(18, 14));
    guides.push_back(random(18, 14));
    const auto lowBefore = samples(*low[0]), outBefore = samples(*out[0]);
    const auto guideBefore = samples(*guides[0]), guide1Before = samples(*guides[1]);

    // The same data shifted by hand through the unsigned overload.
    const auto shifted = [](const GIMG<short>& s) {
        // Adding 32768 maps -32768 .. 32767 onto 0 .. 65535; the sum is formed in int and so
        // cannot overflow. Differences between two guides are unchanged by the shift, hence the
        // weights are too.
        return plane<unsigned short>(s.roiWidth, s.roiHeight, [&s](int x, int y) {
            return static_cast<unsigned short>(s.row(y)[x] + 32768);
        });
    };
    std::vector<Plane<unsigned short>> lowU, outU, guidesU;
    lowU.push_back(shifted(*low[0]));
    outU.push_back(shifted(*out[0]));
    for (const auto& g : guides) guidesU.push_back(shifted(*g));

    ASSERT_EQ(upsample(low, out, guides, 1024.0f), 1);
    ASSERT_EQ(upsample(lowU, outU, guidesU, 1024.0f), 1);
    EXPECT_EQ(samples(*low[0]), lowBefore);
    EXPECT_EQ(samples(*guides[0]), guideBefore);
    EXPECT_EQ(samples(*guides[1]), guide1Before);
    // Positions that are not written are compared as well: outU began as the shifted old output,
    // so an untouched v reads (v + 32768) - 32768 = v.
    for (int y = 0; y < 14; ++y)
        for (int x = 0; x < 18; ++x)
            ASSERT_EQ(out[0]->row(y)[x], static_cast<short>(outU[0]->row(y)[x] - 32768)) << x << "," << y;
    // Guards against a pass in which both overloads simply left their output alone.
    EXPECT_NE(samples(*out[0]), outBefore);
}

TEST(Upsample16s, LowestSampleStaysLowest) {
    std::vector<Plane<short>> low, out, guides;
    low.push_back(flat<short>(6, 6, -32768));
    out.push_back(flat<short>(12, 12, 1234));
    guides.push_back(flat<short>(12, 12, -5));
    ASSERT_EQ(upsample(low, out, guides, 1024.0f), 1);
    for (short v : samples(*low[0])) ASSERT_EQ(v, -32768);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x) {
            // The grid is 6, so the written block ends at 2 * 6 - 4 = 8. The lowest sample becomes
            // 0 in the unsigned range, where its mean is 0 again and shifts back to -32768.
            const bool written = x <= 8 && y <= 8 && !(y == 0 && x % 2) && !(x == 0 && y % 2);
            ASSERT_EQ(out[0]->row(y)[x], written ? -32768 : 1234) << x << "," << y;
        }
}

// ---- against a per-pixel reference ----

// The three stages written from their definitions on the full-size guides,
// with the weights of a table over the sample range.
template <class T>
void referenceUpsample(const std::vector<Plane<T>>& low, std::vector<std::vector<T>>& out, int outW, int outH,
                       const std::vector<Plane<T>>& guides, const std::vector<T>& table) {
    const int W = std::min(outW / 2, low[0]->roiWidth), H = std::min(outH / 2, low[0]->roiHeight);
    const long top = std::numeric_limits<T>::max();
    const auto g = [&](int l, int x, int y) { return static_cast<long>(guides[static_cast<std::size_t>(l)]->row(y)[x]); };
    // The distance is summed over all guides before it is clipped to the top of the sample range,
    // which is also the last index of the table. With no guides it is 0, so all weights are equal
    // and the mean is plain.
    const auto weight = [&](int tx, int ty, int nx, int ny) {
        long d = 0;
        for (int l = 0; l < static_cast<int>(guides.size()); ++l) d += std::labs(g(l, tx, ty) - g(l, nx, ny));
        return static_cast<float>(table[static_cast<std::size_t>(std::min(d, top))]);
    };
    struct Source {
        int gx, gy;  // output position of the neighbour's guide
        std::function<float(std::size_t)> value;
    };
    // The arithmetic has to follow the tested code step by step, since results are compared for
    // equality. Dividing s by z could settle a half differently: 2550 / 1020 is exactly 2.5 and
    // would go to the even 2, while the product with the float reciprocal goes to 3. The order of
    // n matters too, because 16-bit products pass 2^24 and each float addition may round.
    const auto mean = [&](int tx, int ty, const Source (&n)[4], std::size_t m) {
        float s = 0.0f, z = 0.0f;
        for (const Source& src : n) {
            const float w = weight(tx, ty, src.gx, src.gy);
            s += w * src.value(m);
            z += w;
        }
        return prim::roundSaturate<T>(s * (1.0f / z));
    };
    // The returned lambda outlives this call, so it holds x and y by value; low outlives every use
    // and is held by reference.
    const auto lowAt = [&](int x, int y) { return [&low, x, y](std::size_t m) { return static_cast<float>(low[m]->row(y)[x]); }; };
    // Centres get a buffer of their own because the last row and column of them are needed by the
    // later stages but never reach the output. They are stored already rounded to T, and those
    // rounded values enter the next means.
    std::vector<std::vector<T>> centres(low.size(), std::vector<T>(static_cast<std::size_t>(W * H)));
    const auto centreAt = [&](int x, int y) {
        return [&centres, W, x, y](std::size_t m) { return static_cast<float>(centres[m][static_cast<std::size_t>(y * W + x)]); };
    };
    const auto set = [&](std::size_t m, int x, int y, T v) { out[m][static_cast<std::size_t>(y * outW + x)] = v; };
    // Grids of at least 3 x 3: known samples up to row and column 2H - 4,
    // 2W - 4, new ones inside that block.
    for (std::size_t m = 0; m < low.size(); ++m)
        for (int y = 0; y + 1 < H; ++y)
            for (int x = 0; x + 1 < W; ++x) set(m, 2 * x, 2 * y, low[m]->row(y)[x]);
    for (int y = 0; y + 1 < H; ++y)
        for (int x = 0; x + 1 < W; ++x) {
            const Source n[4] = {{2 * x, 2 * y, lowAt(x, y)}, {2 * x, 2 * y + 2, lowAt(x, y + 1)},
                                 {2 * x + 2, 2 * y, lowAt(x + 1, y)}, {2 * x + 2, 2 * y + 2, lowAt(x + 1, y + 1)}};
            for (std::size_t m = 0; m < low.size(); ++m) {
                const T v = mean(2 * x + 1, 2 * y + 1, n, m);
                centres[m][static_cast<std::size_t>(y * W + x)] = v;
                // With H = 10, centres exist up to y = 8 but are placed only up to y = 7, in
                // output row 15. The one at y = 8 would land in row 17, outside the block, yet row
                // 16 still reads it.
                if (x + 2 < W && y + 2 < H) set(m, 2 * x + 1, 2 * y + 1, v);
            }
        }
    for (int y = 0; y + 2 < H; ++y)
        for (int x = 0; x + 2 < W; ++x) {
            // A new sample in an even row has known samples to its left and right and centres
            // above and below. In an even column it is the other way round. Either way the four
            // neighbours sit one pixel away, and each is weighed by the guide at its own output
            // position. All centres must be finished before this loop, as it reads those of the
            // next row and column.
            const Source across[4] = {{2 * x, 2 * y + 2, lowAt(x, y + 1)}, {2 * x + 2, 2 * y + 2, lowAt(x + 1, y + 1)},
                                      {2 * x + 1, 2 * y + 1, centreAt(x, y)}, {2 * x + 1, 2 * y + 3, centreAt(x, y + 1)}};
            const Source down[4] = {{2 * x + 2, 2 * y, lowAt(x + 1, y)}, {2 * x + 2, 2 * y + 2, lowAt(x + 1, y + 1)},
                                    {2 * x + 1, 2 * y + 1, centreAt(x, y)}, {2 * x + 3, 2 * y + 1, centreAt(x + 1, y)}};
            for (std::size_t m = 0; m < low.size(); ++m) {
                set(m, 2 * x + 1, 2 * y + 2, mean(2 * x + 1, 2 * y + 2, across, m));
                set(m, 2 * x + 2, 2 * y + 1, mean(2 * x + 2, 2 * y + 1, down, m));
            }
        }
}

template <class T>
void compareWithReference(int outW, int outH, int planes, int guideCount, float sigma, unsigned seed) {
    std::mt19937 rng(seed);
    // Smooth guides with a few edges, so that weights cover the table.
    std::uniform_int_distribution<int> any(0, std::numeric_limits<T>::max());
    const auto noise = [&](int w, int h) { return plane<T>(w, h, [&](int, int) { return static_cast<T>(any(rng)); }); };
    const auto edges = [&](int w, int h) {
        // For 8 bits the step is 63, so the two sides lie near 63 and 126 and the ripple vanishes,
        // since 63 / 64 is 0. For 16 bits the step is 16383 and the ripple adds up to 6 * 255 =
        // 1530; the largest sum, 34298, still fits the type.
        const int cut = w / 3;
        const int step = std::numeric_limits<T>::max() / 4;
        return plane<T>(w, h, [&, cut, step](int x, int y) {
            return static_cast<T>((x > cut ? 2 * step : step) + (x + 3 * y) % 7 * (step / 64) + any(rng) % 3);
        });
    };
    std::vector<Plane<T>> low, out, guides;
    for (int m = 0; m < planes; ++m) {
        low.push_back(noise(outW / 2, outH / 2));
        // Output and expectation both start at 5, so the final comparison also catches a write to
        // a position the reference leaves alone.
        out.push_back(flat<T>(outW, outH, T(5)));
    }
    for (int l = 0; l < guideCount; ++l) guides.push_back(l % 2 ? noise(outW, outH) : edges(outW, outH));
    std::vector<std::vector<T>> expected(static_cast<std::size_t>(planes),
                                         std::vector<T>(static_cast<std::size_t>(outW * outH), T(5)));
    std::vector<T> table(static_cast<std::size_t>(std::numeric_limits<T>::max()) + 1);
    upsample2x::fillWeightTable(table.data(), static_cast<int>(table.size()), sigma);
    // A saturated distance weighs 1 whatever sigma is, so the reference takes that entry as 1
    // instead of relying on the curve having fallen that far.
    if (sizeof(T) == 2) table.back() = 1;
    referenceUpsample(low, expected, outW, outH, guides, table);
    ASSERT_EQ(upsample(low, out, guides, sigma), 1);
    for (int m = 0; m < planes; ++m) EXPECT_EQ(samples(*out[static_cast<std::size_t>(m)]), expected[static_cast<std::size_t>(m)]) << "plane " << m;
}

TEST(Upsample8u, MatchesThePerPixelReference) {
    // An output of 37 x 23 works on an 18 x 11 grid, so both odd edges are covered. The last case
    // pairs the largest accepted plane count with no guides.
    compareWithReference<unsigned char>(37, 23, 3, 3, 9.0f, 1);
    compareWithReference<unsigned char>(600, 9, 1, 1, 4.0f, 2);  // rows longer than one run
    compareWithReference<unsigned char>(14, 30, 4, 0, 9.0f, 3);
}

TEST(Upsample16u, MatchesThePerPixelReference) {
    compareWithReference<unsigned short>(31, 25, 2, 1, 1024.0f, 4);
    // A height of 7 gives a grid of 3 rows, the smallest the reference describes. Four guides can
    // differ by up to 262140 in total, so this case also reaches the clipped distance.
    compareWithReference<unsigned short>(520, 7, 1, 4, 3000.0f, 5);
}

// ---- threads ----

template <class T>
std::vector<T> upsampledWith(int threads) {
    // The generator is seeded anew in each call, so every thread count gets identical inputs.
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> any(0.0f, sizeof(T) == 4 ? 1.0f : static_cast<float>(std::numeric_limits<T>::max()));
    const auto random = [&](int w, int h) { return plane<T>(w, h, [&](int, int) { return static_cast<T>(any(rng)); }); };
    std::vector<Plane<T>> low, out, guides;
    low.push_back(random(301, 203));
    low.push_back(random(301, 203));
    out.push_back(flat<T>(602, 406, T(0)));
    out.push_back(flat<T>(602, 406, T(0)));
    for (int l = 0; l < 3; ++l) guides.push_back(random(602, 406));
    {
        prim::ThreadCountScope scope(threads);
        // Float guides lie in 0 .. 1, where a sigma of 9 would leave almost equal weights: exp(-1
        // / 18) is still 0.95. A sigma of 0.05 makes them differ clearly.
        upsample(low, out, guides, sizeof(T) == 4 ? 0.05f : 9.0f);
    }
    auto v = samples(*out[0]);
    const auto second = samples(*out[1]);
    v.insert(v.end(), second.begin(), second.end());
    return v;
}

TEST(Upsample, OneThreadAndEightGiveTheSameResult) {
    EXPECT_EQ(upsampledWith<unsigned char>(1), upsampledWith<unsigned char>(8));
    EXPECT_EQ(upsampledWith<unsigned short>(1), upsampledWith<unsigned short>(8));
    // Floats are compared by their bytes, because == takes 0.0 and -0.0 as equal and a NaN as
    // different from itself.
    const auto one = upsampledWith<float>(1), eight = upsampledWith<float>(8);
    ASSERT_EQ(one.size(), eight.size());
    for (std::size_t i = 0; i < one.size(); ++i) ASSERT_EQ(std::memcmp(&one[i], &eight[i], sizeof(float)), 0) << i;
}

}  // namespace
