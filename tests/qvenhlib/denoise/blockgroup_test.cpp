// The pieces both denoisers share: the block window, the two rules that
// pick a group from a distance map, and the shrinkage gains.
#include "blockgroup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "denoise_support.h"
#include "prim/vector.h"

using namespace qv;
using namespace denoise_test;

namespace {

// Runs the blockgroup functions on small hand-built inputs whose results are known beforehand. The
// group tests write candidate distances into a map, call searchInFours or searchToThreshold, and
// read GroupEntries: entry 0 is the reference, the picks follow in the order they were taken, and
// the threshold search also leaves the first rejected pick behind the members. The randomized test
// repeats that search by brute force on a copy of the map. The gain tests hand over an array of
// magnitudes and find the gains in the same array afterwards.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(BlockWindow, IsTheProductOfTwoHammingWindows) {
    auto window = blockgroup::makeBlockWindow(8);
    const double pi = 3.14159265358979323846;
    // The divisor is 7, one less than the block size, so the window is symmetric: h(0) and h(7)
    // are both 0.54 - 0.46 = 0.08.
    auto h = [&](int n) { return 0.54 - 0.46 * std::cos(2 * pi * n / 7); };
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_NEAR(window->row(y)[x], h(x) * h(y), 1e-6) << x << "," << y;
    // The corner is checked against a literal product, 0.0064, with a tighter tolerance, so a
    // mistake in the lambda above cannot hide one in the window.
    EXPECT_NEAR(window->row(0)[0], 0.08 * 0.08, 1e-7);
}

// A 13 x 13 map with the reference at (0, 0), candidate k = 1..24 at
// ((k % 5) x 3, (k / 5) x 3) and 100 everywhere else; with exclusion radius
// 1 no pick blanks another candidate. The map's origin is the plane's
// (20, 30).
struct MapWithCandidates {
    PlanePtr map = makePlane(13, 13, [](int, int) { return 100.0f; });
    // Numbering starts at 1 because position 0 is the reference itself. At most 24 distances fit:
    // k = 25 would land on row 15 of a 13-row map.
    explicit MapWithCandidates(const std::vector<float>& distances) {
        for (int k = 1; k <= static_cast<int>(distances.size()); ++k) at(k) = distances[k - 1];
    }
    // For example, k = 7 lies in row (7 / 5) x 3 = 3 and column (7 % 5) x 3 = 6.
    float& at(int k) { return map->row((k / 5) * 3)[(k % 5) * 3]; }
    // Map sample (0, 0) stands for plane position (20, 30), which is why the tests pass 20, 30 as
    // the reference and expect picks in plane coordinates.
    blockgroup::GroupSearch search(int radius = 1) const { return {20, 30, {13, 13}, radius, radius}; }
};

// The three leading ones fix the threshold of the search in fours; the values after them decide
// how many further fours join. `then` comes last, so it can place one odd value at a chosen pick.
std::vector<float> firstThreeThen(float rest, int restCount, std::vector<float> then = {}) {
    std::vector<float> d = {1.0f, 1.0f, 1.0f};
    d.insert(d.end(), restCount, rest);
    d.insert(d.end(), then.begin(), then.end());
    return d;
}

TEST(GroupInFours, GrowsByWholeFoursWithinTheThresholdOfTheFirstThree) {
    const float groupFactor = 3.0f;
    // The mean of the first three distances times the group factor, about 2.999997 here because
    // 0.333333 is slightly below a third. The case that equals the threshold compares exact
    // floats, so rewriting this product, for instance as a division by 3, can move the boundary.
    const float t = (1.0f + 1.0f + 1.0f) * (groupFactor * 0.333333f);
    // The next float above t; together with the case at t itself it pins the comparison to a
    // single float step.
    const float above = std::nextafter(t, kInf);
    struct Case {
        const char* what;
        int groupMaximum;
        std::vector<float> distances;
        // Counts the reference too, so the expected values are 4, 8 or 16.
        int members;
    };
    // Trace of the case with seven twos: the reference and picks 1 to 3 make four, picks 4 to 7 at
    // 2.0 make eight, and picks 8 to 11 end with the value just above t, so that whole four is
    // dropped and 8 remain. With only three twos the odd value is pick 7 and already spoils the
    // second four.
    const Case cases[] = {
        {"code 2: the reference and three matches, whatever they are", 4, {50, 60, 70, 1, 1}, 4},
        {"code 3: a second four within the threshold", 8, firstThreeThen(2.0f, 12), 8},
        {"code 4: four fours", 16, firstThreeThen(2.0f, 12), 16},
        {"a match equal to the threshold is accepted", 16, firstThreeThen(t, 12), 16},
        {"one just above stops at the last whole four", 16, firstThreeThen(2.0f, 7, {above}), 8},
        {"the fifth match above: four", 16, firstThreeThen(2.0f, 3, {above}), 4},
        {"nothing beyond the first three", 16, {1.0f, 1.0f, 1.0f}, 4},
    };
    for (const Case& c : cases) {
        MapWithCandidates m(c.distances);
        blockgroup::GroupEntries entries;
        const int members = blockgroup::searchInFours(*m.map, m.search(), 20, 30, c.groupMaximum, groupFactor, entries);
        EXPECT_EQ(members, c.members) << c.what;
        EXPECT_EQ(entries.xs[0], 20) << c.what;
        // The map holds 100 at the reference's place, so this 0 is not read from the map: the
        // reference enters its group at distance zero.
        EXPECT_EQ(entries.distances[0], 0.0f) << c.what;
    }
    // The picks come in order of distance, at their plane positions.
    MapWithCandidates m({3.0f, 1.0f, 2.0f, 0.5f});
    blockgroup::GroupEntries entries;
    blockgroup::searchInFours(*m.map, m.search(), 20, 30, 4, 1.0f, entries);
    // Candidate numbers in order of distance: 4 (0.5), 2 (1.0), 3 (2.0). Candidate 1 at 3.0 finds
    // no room in a group of four. Candidate 4, for example, must appear at x = 20 + 4 x 3 = 32, y
    // = 30.
    const int order[4] = {0, 4, 2, 3};
    for (int j = 1; j < 4; ++j) {
        EXPECT_EQ(entries.xs[j], 20 + (order[j] % 5) * 3) << j;
        EXPECT_EQ(entries.ys[j], 30 + (order[j] / 5) * 3) << j;
    }
}

TEST(GroupInFours, ExclusionRadiusZeroLetsAMatchTouchTheReference) {
    for (int radius : {0, 1}) {
        MapWithCandidates m(firstThreeThen(2.0f, 12));
        // The sample right beside the reference becomes the smallest in the map, so it is the
        // first pick unless blanking around the reference covers it.
        m.map->row(0)[1] = 0.25f;
        blockgroup::GroupEntries entries;
        blockgroup::searchInFours(*m.map, m.search(radius), 20, 30, 4, 2.0f, entries);
        // Compares two truths: the neighbour is the first pick exactly when the radius is 0. With
        // radius 1 it must be gone.
        EXPECT_EQ(entries.xs[1] == 21 && entries.ys[1] == 30, radius == 0) << radius;
    }
}

TEST(GroupToThreshold, AdmitsInOrderUntilTheFirstMatchBeyondTheThreshold) {
    struct Case {
        const char* what;
        int groupMaximum;
        float threshold;
        std::vector<float> distances;
        int members;
        // With threshold 2 and distances 1, 2, 3 the members are entries 0 to 2, and entry 3 keeps
        // the 3.0 that ended the group. No case expects a real distance of 0, so 0 can mean that
        // nothing was rejected.
        float firstRejected;  // kept after the group; 0 when the group is full
    };
    const Case cases[] = {
        {"no candidate within: a group of one", 12, 0.5f, {1.0f, 2.0f}, 1, 1.0f},
        {"equal to the threshold is admitted", 12, 2.0f, {1.0f, 2.0f, 3.0f}, 3, 3.0f},
        {"the group maximum closes the group", 4, 10.0f, {1.0f, 2.0f, 3.0f, 4.0f, 5.0f}, 4, 0.0f},
        {"seventeen members at most", 17, 10.0f, std::vector<float>(20, 1.0f), 17, 0.0f},
    };
    for (const Case& c : cases) {
        MapWithCandidates m(c.distances);
        blockgroup::GroupEntries entries;
        const int members =
            blockgroup::searchToThreshold(*m.map, m.search(), 20, 30, c.groupMaximum, c.threshold, entries);
        EXPECT_EQ(members, c.members) << c.what;
        if (c.firstRejected != 0.0f) {
            EXPECT_EQ(entries.distances[members], c.firstRejected) << c.what;
        }
    }
}

// The picks against a plain search of the whole map after every blanking,
// on small maps full of ties (small integers) with rows of infinities,
// where blanking leaves some row minima in place and moves others, and
// (threshold 1e30) picks go on into blanked places once the numbers are
// used up. Rows shorter and longer than the searches' vectors, and longer
// than 64 samples.
TEST(GroupToThreshold, PicksTheFirstSmallestLeftAfterEveryBlanking) {
    struct Case {
        int w, h;
        float threshold;
        int radius;
    };
    // Map values are whole numbers from 0 to 5 or infinity. Threshold 3 therefore closes a group
    // at a 4 or 5, while 1e30 lets each finite map value in.
    for (const Case c : {Case{9, 7, 3.0f, 1}, Case{9, 7, 3.0f, 2}, Case{9, 7, 1e30f, 1}, Case{9, 7, 1e30f, 2},
                         Case{70, 13, 3.0f, 1}, Case{70, 13, 1e30f, 2}, Case{3, 17, 1e30f, 1}}) {
        const int w = c.w, h = c.h;
        for (unsigned seed = 1; seed <= 40; ++seed) {
            unsigned state = seed;
            // A small generator with a fixed seed, so a failing seed can be run again. Unsigned
            // overflow wraps by definition, and the low bits are shifted out because they repeat
            // quickly in this kind of generator.
            auto next = [&] { return (state = state * 1103515245u + 12345u) >> 16; };
            PlanePtr map = makePlane(w, h, [&](int, int) { return static_cast<float>(next() % 6); });
            for (int y = 0; y < h; ++y)
                if (next() % 5 == 0)
                    for (int x = 0; x < w; ++x) map->row(y)[x] = kInf;
            // Copied before the search, so the brute-force side works on its own samples whatever
            // the search does to the map.
            PlanePtr plain = makePlane(w, h, [&](int x, int y) { return map->row(y)[x]; });
            const int refX = static_cast<int>(next() % w), refY = static_cast<int>(next() % h);
            blockgroup::GroupEntries entries;
            const int members = blockgroup::searchToThreshold(*map, {0, 0, {w, h}, c.radius, c.radius}, refX, refY, 17,
                                                              c.threshold, entries);
            // The reference is blanked before the first pick, otherwise it could be chosen as its
            // own match.
            blockgroup::blankAround(*plain, refX, refY, c.radius, c.radius);
            // Entries 1 .. members - 1 are admitted, entry `members` is the
            // first rejected one unless the group is full.
            for (int k = 1; k <= std::min(members, 16); ++k) {
                // Scanning by rows with a strict comparison keeps the first of equal values: a 2
                // at (5, 0) beats a 2 at (1, 1). If no sample is smaller than the one at (0, 0),
                // that place is the pick.
                int bestX = 0, bestY = 0;
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        if (plain->row(y)[x] < plain->row(bestY)[bestX]) bestX = x, bestY = y;
                const std::string where = "seed " + std::to_string(seed) + ", radius " + std::to_string(c.radius) +
                                          ", threshold " + std::to_string(c.threshold) + ", pick " + std::to_string(k);
                // These stop the test at the first difference, since one wrong pick blanks another
                // area and makes the later comparisons meaningless.
                ASSERT_EQ(entries.xs[k], bestX) << where;
                ASSERT_EQ(entries.ys[k], bestY) << where;
                ASSERT_EQ(entries.distances[k], plain->row(bestY)[bestX]) << where;
                // Must follow the comparisons, which still read the distance at the picked place.
                blockgroup::blankAround(*plain, bestX, bestY, c.radius, c.radius);
            }
        }
    }
}

TEST(ShrinkageGains, RampRisesFromTheFloorAtTToOneAtTheTopOfTheRamp) {
    struct Case {
        const char* what;
        // rampTop is a multiple of the threshold, not a magnitude: threshold 2 with rampTop 3 ends
        // the ramp at 6.
        float threshold, rampTop, floor;
        std::vector<float> magnitudes, gains;
    };
    // In the first case magnitude 3 gives (3 - 2) / (6 - 2) = 0.25. The floor is a lower limit and
    // does not rescale the ramp: with floor 0.125, magnitude 4 still gives 0.5. Thresholds that
    // leave no usable ramp yield gain 1 even for magnitude 0.
    const Case cases[] = {
        {"floor 0", 2.0f, 3.0f, 0.0f, {0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 6.0f, 100.0f}, {0, 0, 0, 0.25f, 0.5f, 1, 1}},
        {"floor 0.125", 2.0f, 3.0f, 0.125f, {0.0f, 2.0f, 4.0f, 7.0f}, {0.125f, 0.125f, 0.5f, 1}},
        {"T = 0: the group passes", 0.0f, 3.0f, 0.125f, {0.0f, 5.0f}, {1, 1}},
        {"ramp top 1: the group passes", 2.0f, 1.0f, 0.125f, {0.0f, 5.0f}, {1, 1}},
        {"T not a number: the group passes", kNaN, 3.0f, 0.125f, {0.0f, 5.0f}, {1, 1}},
        {"negative T: the group passes", -1.0f, 3.0f, 0.125f, {0.0f, 5.0f}, {1, 1}},
        {"T beyond every magnitude: the floor", kInf, 3.0f, 0.125f, {0.0f, 1e30f}, {0.125f, 0.125f}},
    };
    for (const Case& c : cases) {
        std::vector<float> g = c.magnitudes;
        blockgroup::rampGains(g.data(), static_cast<int>(g.size()), c.threshold, c.rampTop, c.floor);
        for (std::size_t i = 0; i < g.size(); ++i) EXPECT_FLOAT_EQ(g[i], c.gains[i]) << c.what << " " << i;
    }
}

TEST(ShrinkageGains, WienerGainStaysBetweenTheFloorAndOne) {
    std::vector<float> magnitudes = {0.0f, 0.5f, 1.0f, 2.0f, 1e3f, 1e20f, kInf};
    for (float threshold : {1.0f, 1e-20f, 0.0f, kNaN, 1e30f}) {
        std::vector<float> g = magnitudes;
        // The count leaves out the last entry, infinity, and so does the loop below; the bounds
        // are claimed for finite magnitudes only.
        blockgroup::wienerGains(g.data(), static_cast<int>(g.size()) - 1, threshold, 0.11f);
        for (std::size_t i = 0; i + 1 < g.size(); ++i) {
            // A NaN gain fails both comparisons, so this also covers zero over zero and squares
            // that overflow a float, such as that of 1e20.
            EXPECT_GE(g[i], 0.11f) << threshold << " " << i;
            EXPECT_LE(g[i], 1.0f) << threshold << " " << i;
        }
    }
    // With threshold 1 and no floor the gain is m x m / (m x m + 1): 1 / 2 = 0.5 and 9 / 10 = 0.9.
    std::vector<float> g = {1.0f, 3.0f};
    blockgroup::wienerGains(g.data(), 2, 1.0f, 0.0f);
    EXPECT_FLOAT_EQ(g[0], 0.5f);
    EXPECT_FLOAT_EQ(g[1], 0.9f);
}

// The sum of a group's gains: the same bits as adding them one by one in
// index order, also where the order would change them (a large gain among
// tiny ones, values beyond 1, NaN) and beyond the lengths of exact sums.
TEST(ShrinkageGains, SumIsTheInOrderSum) {
    // The first value sits at index 0, so an in-order sum meets it before the small ones. Added to
    // 1 in double precision, each 2^-60 is rounded away; the 399 of them summed first would come
    // to about 1.5 steps of the last place and change the result.
    auto filled = [](int count, float first, float rest) {
        std::vector<float> g(static_cast<std::size_t>(count), rest);
        g[0] = first;
        return g;
    };
    std::vector<float> ramp(803);
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = i % 7 == 0 ? 0.0f : 0.1f + 0.9f * std::sin(i * 0.37f) * std::sin(i * 0.37f);
    struct Case {
        const char* what;
        std::vector<float> gains;
    };
    const Case cases[] = {
        {"gains between the floor and 1, some 0", ramp},
        {"one gain", {0.3f}},
        {"1 among tiny gains", filled(400, 1.0f, 0x1p-60f)},
        {"a gain above 1 among tiny ones", filled(401, 3.0f, 0x1p-58f)},
        {"a NaN", filled(9, kNaN, 0.5f)},
        {"more than 4096 gains", filled(5003, 0.7f, 0.123f)},
    };
    for (const Case& c : cases) {
        double inOrder = 0.0;
        prim::vectorSum(c.gains.data(), static_cast<int>(c.gains.size()), &inOrder);
        const double sum = blockgroup::sumOfGains(c.gains.data(), static_cast<int>(c.gains.size()));
        // NaN is unequal to itself, so this case needs its own check; the others must match
        // exactly, without tolerance.
        if (std::isnan(inOrder)) {
            EXPECT_TRUE(std::isnan(sum)) << c.what;
        } else {
            EXPECT_EQ(sum, inOrder) << c.what;
        }
    }
}

}  // namespace
