// The max-tree area filter against a brute-force threshold decomposition,
// the tree's own records on a fixture, the flooded openings against the
// sequential tree, and failure handling.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "qvenhlib/maxtree.h"
#include "qvenhlib/areaflood.h"

using namespace qv;

namespace {

using Pixels = std::vector<std::uint8_t>;

// Reference: for every threshold t above the plane's minimum, the
// 4-connected components of {f >= t}. A pixel keeps, under the direct rule,
// the highest t at which its component has at least lambda pixels (0 when
// there is none); under the subtractive rule it counts such thresholds.
Pixels bruteForce(const Pixels& f, int w, int h, std::uint64_t lambda, bool subtractive) {
    const int n = w * h;
    const int minimum = *std::min_element(f.begin(), f.end());
    std::vector<int> result(n, 0), label(n), areas, stack;
    for (int t = minimum + 1; t <= 255; ++t) {
        std::fill(label.begin(), label.end(), -1);
        areas.clear();
        for (int seed = 0; seed < n; ++seed) {
            if (f[seed] < t || label[seed] >= 0) continue;
            const int id = static_cast<int>(areas.size());
            int area = 0;
            stack.assign(1, seed);
            label[seed] = id;
            while (!stack.empty()) {
                const int p = stack.back();
                stack.pop_back();
                ++area;
                const int x = p % w, y = p / w;
                const int nb[4][2] = {{x + 1, y}, {x - 1, y}, {x, y + 1}, {x, y - 1}};
                for (const auto& q : nb) {
                    if (q[0] < 0 || q[0] >= w || q[1] < 0 || q[1] >= h) continue;
                    const int i = q[1] * w + q[0];
                    if (f[i] >= t && label[i] < 0) {
                        label[i] = id;
                        stack.push_back(i);
                    }
                }
            }
            areas.push_back(area);
        }
        for (int p = 0; p < n; ++p)
            if (f[p] >= t && static_cast<std::uint64_t>(areas[label[p]]) >= lambda) result[p] = subtractive ? result[p] + 1 : t;
    }
    return Pixels(result.begin(), result.end());
}

// The area filter on an engine image with a padded row step.
Pixels areaFilter(const Pixels& f, int w, int h, double area) {
    GIMG<unsigned char> img(w, h);
    for (int y = 0; y < h; ++y) std::copy_n(f.data() + y * w, w, img.row(y));
    MaxTreeFilter filter;
    filter.area = area;
    EXPECT_EQ(filter.areaFilter(&img), 0);
    Pixels out(f.size());
    for (int y = 0; y < h; ++y) std::copy_n(img.row(y), w, out.data() + y * w);
    img.release();
    return out;
}

struct PlaneRef {
    GrayPlane plane;
    explicit PlaneRef(Pixels& f, int w, int h) : plane{static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h), f.data()} {}
};

// A rule applied through the general 64-bit tree.
Pixels rule64(Pixels f, int w, int h, std::uint64_t lambda, bool subtractive) {
    PlaneRef in(f, w, h);
    Pixels out(f.size());
    PlaneRef result(out, w, h);
    MaxTree* tree = MaxTreeCreate(&in.plane);
    EXPECT_NE(tree, nullptr);
    if (subtractive) MaxTreeFilterSubtractive(tree, &in.plane, &result.plane, lambda);
    else MaxTreeFilterDirect(tree, &in.plane, &result.plane, lambda);
    MaxTreeDelete(tree);
    return out;
}

Pixels randomPlane(std::mt19937& rng, int w, int h, int levels, bool blocks) {
    const int spacing = levels > 1 ? 255 / (levels - 1) : 0;
    auto value = [&] { return static_cast<std::uint8_t>(static_cast<int>(rng() % levels) * spacing); };
    Pixels f(static_cast<std::size_t>(w) * h);
    if (!blocks) {
        for (auto& v : f) v = value();
        return f;
    }
    // Overlapping rectangles give nested components of many sizes.
    std::fill(f.begin(), f.end(), value());
    for (int r = 0; r < 12; ++r) {
        const int x0 = static_cast<int>(rng() % w), y0 = static_cast<int>(rng() % h);
        const int x1 = std::min(w, x0 + 1 + static_cast<int>(rng() % w)), y1 = std::min(h, y0 + 1 + static_cast<int>(rng() % h));
        const std::uint8_t v = value();
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) f[y * w + x] = v;
    }
    return f;
}

TEST(MaxTree, RulesAgreeWithTheThresholdDecompositionOnRandomPlanes) {
    struct Shape { int w, h; };
    const Shape shapes[] = {{1, 1}, {1, 9}, {9, 1}, {2, 2}, {7, 5}, {16, 16}, {23, 11}};
    std::mt19937 rng(12345);
    int planes = 0;
    for (const Shape& s : shapes)
        for (int levels : {2, 3, 16, 256})
            for (int planeKind = 0; planeKind < 6; ++planeKind) {
                const bool blocks = planeKind % 2 == 1;
                const int n = s.w * s.h;
                const Pixels f = randomPlane(rng, s.w, s.h, levels, blocks);
                const std::uint64_t drawn = rng() % (n + 2);
                for (std::uint64_t lambda : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{5},
                                             std::uint64_t(n / 2), std::uint64_t(n), std::uint64_t(n + 1), drawn}) {
                    SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " levels " << levels << " blocks " << blocks
                                                    << " lambda " << lambda);
                    const Pixels direct = bruteForce(f, s.w, s.h, lambda, false);
                    ASSERT_EQ(areaFilter(f, s.w, s.h, static_cast<double>(lambda)), direct);
                    ASSERT_EQ(rule64(f, s.w, s.h, lambda, false), direct);
                    ASSERT_EQ(rule64(f, s.w, s.h, lambda, true), bruteForce(f, s.w, s.h, lambda, true));
                }
                ++planes;
            }
    EXPECT_EQ(planes, 168);
}

// What the sequential tree's direct rule gives for a variant: the root
// keeping its level is the rule on the plane shifted down to 0 and shifted
// back up; inverted is the rule on 255 - plane, inverted back.
Pixels sequentialRule(Pixels f, int w, int h, std::uint64_t lambda, bool rootKeepsLevel, bool inverted) {
    auto flip = [](Pixels& p) {
        for (auto& v : p) v = static_cast<std::uint8_t>(255 - v);
    };
    if (inverted) flip(f);
    const std::uint8_t m = rootKeepsLevel ? *std::min_element(f.begin(), f.end()) : 0;
    for (auto& v : f) v = static_cast<std::uint8_t>(v - m);
    Pixels out = rule64(f, w, h, lambda, false);
    for (auto& v : out) v = static_cast<std::uint8_t>(v + m);
    if (inverted) flip(out);
    return out;
}

// The flooded openings of an engine image with a padded row step: the
// first threshold in place, the second (when given) into a copy.
std::vector<Pixels> flooded(const Pixels& f, int w, int h, const std::vector<std::uint64_t>& lambdas,
                            bool rootKeepsLevel, bool inverted, MaxTreeWorkspace& work) {
    GIMG<unsigned char> img(w, h), copy(w, h);
    for (int y = 0; y < h; ++y) {
        std::copy_n(f.data() + y * w, w, img.row(y));
        std::copy_n(f.data() + y * w, w, copy.row(y));
    }
    std::vector<AreaOpeningOutput> outputs;
    outputs.push_back({lambdas[0], static_cast<std::uint8_t*>(img.data), img.step});
    if (lambdas.size() > 1) outputs.push_back({lambdas[1], static_cast<std::uint8_t*>(copy.data), copy.step});
    EXPECT_TRUE(areaOpening(static_cast<std::uint8_t*>(img.data), img.step, w, h, inverted, rootKeepsLevel,
                            outputs.data(), static_cast<int>(outputs.size()), work));
    std::vector<Pixels> out(lambdas.size(), Pixels(f.size()));
    for (int y = 0; y < h; ++y) {
        std::copy_n(img.row(y), w, out[0].data() + y * w);
        if (lambdas.size() > 1) std::copy_n(copy.row(y), w, out[1].data() + y * w);
    }
    copy.release();
    img.release();
    return out;
}

// Every flood test runs with the plane flooded by its pixels and by its row
// runs, whatever its runs would choose.
class AreaFlood : public testing::TestWithParam<int> {
protected:
    void SetUp() override { areaflood_test_hooks::floodByRuns(GetParam()); }
    void TearDown() override { areaflood_test_hooks::floodByRuns(-1); }
};

INSTANTIATE_TEST_SUITE_P(ByPixelsAndByRuns, AreaFlood, testing::Values(0, 1),
                         [](const testing::TestParamInfo<int>& info) { return info.param ? "Runs" : "Pixels"; });

// Plateaus, nested blocks and noise over many shapes, with the root keeping
// its level or not, inverted or not, one threshold or two from one flood:
// always what the sequential tree gives.
TEST_P(AreaFlood, EveryVariantGivesTheSequentialTreesResult) {
    struct Shape { int w, h; };
    const Shape shapes[] = {{1, 1}, {1, 12}, {12, 1}, {2, 7}, {9, 9}, {16, 5}, {23, 17}, {5, 40}};
    std::mt19937 rng(2024);
    MaxTreeWorkspace work;
    for (const Shape& s : shapes)
        for (int levels : {2, 3, 16, 256})
            for (int kind = 0; kind < 4; ++kind) {
                const Pixels f = randomPlane(rng, s.w, s.h, levels, kind % 2 == 1);
                const int n = s.w * s.h;
                const std::uint64_t drawn = rng() % (n + 2);
                for (std::uint64_t lambda : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{5},
                                             std::uint64_t(n), drawn})
                    for (int variant = 0; variant < 4; ++variant) {
                        const bool rootKeepsLevel = variant & 1, inverted = variant & 2;
                        SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " levels " << levels << " kind "
                                                        << kind << " lambda " << lambda << " variant " << variant);
                        const Pixels expected = sequentialRule(f, s.w, s.h, lambda, rootKeepsLevel, inverted);
                        ASSERT_EQ(flooded(f, s.w, s.h, {lambda}, rootKeepsLevel, inverted, work)[0], expected);
                        const std::uint64_t other = rng() % (n + 2);
                        const std::vector<Pixels> two =
                            flooded(f, s.w, s.h, {lambda, other}, rootKeepsLevel, inverted, work);
                        ASSERT_EQ(two[0], expected);
                        ASSERT_EQ(two[1], sequentialRule(f, s.w, s.h, other, rootKeepsLevel, inverted)) << other;
                    }
            }
}

// Planes large enough for deep floods and long waiting lists: smooth
// slopes with noise, where components wind across the plane.
TEST_P(AreaFlood, LargePlanesAgreeWithTheSequentialTree) {
    std::mt19937 rng(99);
    const int w = 97, h = 83;
    MaxTreeWorkspace work;
    for (int trial = 0; trial < 3; ++trial) {
        Pixels f(static_cast<std::size_t>(w) * h);
        const int amplitude = trial == 0 ? 4 : trial == 1 ? 30 : 120;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int v = 128 + static_cast<int>(50 * std::sin(x * 0.11) * std::cos(y * 0.07)) +
                              static_cast<int>(rng() % (amplitude + 1)) - amplitude / 2;
                f[y * w + x] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
            }
        for (std::uint64_t lambda : {3u, 40u, 700u})
            for (int variant = 0; variant < 4; ++variant) {
                const bool rootKeepsLevel = variant & 1, inverted = variant & 2;
                ASSERT_EQ(flooded(f, w, h, {lambda, lambda * 3}, rootKeepsLevel, inverted, work),
                          (std::vector<Pixels>{sequentialRule(f, w, h, lambda, rootKeepsLevel, inverted),
                                               sequentialRule(f, w, h, lambda * 3, rootKeepsLevel, inverted)}))
                    << "trial " << trial << " lambda " << lambda << " variant " << variant;
            }
    }
}

// A plane that uses every one of the 256 levels, so that no level is left
// free: queued pixels are told apart by the minimum they take.
TEST_P(AreaFlood, APlaneUsingEveryLevelAgreesToo) {
    const int w = 40, h = 30;
    std::mt19937 rng(17);
    Pixels f(static_cast<std::size_t>(w) * h);
    for (int i = 0; i < w * h; ++i) f[i] = static_cast<std::uint8_t>(i < 256 ? i : rng() % 256);
    std::shuffle(f.begin(), f.end(), rng);
    MaxTreeWorkspace work;
    for (std::uint64_t lambda : {2u, 9u, 150u})
        for (int variant = 0; variant < 4; ++variant) {
            const bool rootKeepsLevel = variant & 1, inverted = variant & 2;
            ASSERT_EQ(flooded(f, w, h, {lambda, lambda + 40}, rootKeepsLevel, inverted, work),
                      (std::vector<Pixels>{sequentialRule(f, w, h, lambda, rootKeepsLevel, inverted),
                                           sequentialRule(f, w, h, lambda + 40, rootKeepsLevel, inverted)}))
                << "lambda " << lambda << " variant " << variant;
        }
}

// Wide flat regions, as a black border gives a closing, clipped highlights
// an opening and every pass after the first its own plane: holes and blobs
// at lower levels, thin walls and combs that cut them into stretches, rows
// wider than the flood's byte blocks; the region at the plane's maximum or,
// with peaks above it, at a level in between.
TEST_P(AreaFlood, WideFlatRegionsAgreeWithTheSequentialTree) {
    struct Case { int w, h, flat; double holes, peaks; };
    const Case cases[] = {{70, 40, 255, 0.0, 0.0},  {70, 40, 255, 0.02, 0.0}, {53, 61, 200, 0.2, 0.0},
                          {130, 9, 90, 0.6, 0.0},   {70, 40, 120, 0.02, 0.01}, {53, 61, 200, 0.1, 0.05},
                          {130, 9, 90, 0.3, 0.3}};
    std::mt19937 rng(5);
    MaxTreeWorkspace work;
    for (const Case& c : cases) {
        Pixels f(static_cast<std::size_t>(c.w) * c.h, static_cast<std::uint8_t>(c.flat));
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                std::uint8_t& v = f[static_cast<std::size_t>(y) * c.w + x];
                if (x % 23 == 7 && y % 9 != 4) v = static_cast<std::uint8_t>(c.flat / 2);  // walls with gaps
                if (y % 13 == 5 && x % 3 == 0) v = static_cast<std::uint8_t>(c.flat / 3);  // combs
                const double draw = unit(rng);
                if (draw < c.holes) v = static_cast<std::uint8_t>(rng() % (c.flat + 1));
                else if (draw < c.holes + c.peaks) v = static_cast<std::uint8_t>(c.flat + 1 + rng() % (255 - c.flat));
            }
        for (int y = 20; y < std::min(c.h, 30); ++y)
            for (int x = 30; x < std::min(c.w, 45); ++x) f[static_cast<std::size_t>(y) * c.w + x] = 12;
        for (std::uint64_t lambda : {2u, 30u, 400u, 100000u})
            for (int variant = 0; variant < 4; ++variant) {
                const bool rootKeepsLevel = variant & 1, inverted = variant & 2;
                Pixels plane = f;
                // Inverted, the flat regions are flooded as they stand here.
                if (inverted)
                    for (auto& v : plane) v = static_cast<std::uint8_t>(255 - v);
                ASSERT_EQ(flooded(plane, c.w, c.h, {lambda, lambda * 7}, rootKeepsLevel, inverted, work),
                          (std::vector<Pixels>{sequentialRule(plane, c.w, c.h, lambda, rootKeepsLevel, inverted),
                                               sequentialRule(plane, c.w, c.h, lambda * 7, rootKeepsLevel, inverted)}))
                    << c.w << "x" << c.h << " flat " << c.flat << " holes " << c.holes << " peaks " << c.peaks
                    << " lambda " << lambda << " variant " << variant;
            }
    }
}

// Rows of five-cell runs: worth flooding by runs, but the runs' levels and
// waiting list would not fit in the plane's copy. The flood then goes by
// pixels rather than take memory of its own.
TEST(AreaFloodChoice, RunsThatWouldNeedMoreMemoryAreNotMade) {
    const int w = 60, h = 40;
    Pixels f(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) f[y * w + x] = static_cast<std::uint8_t>(20 + (x / 5 * 7 + y * 3) % 200);
    MaxTreeWorkspace work;
    Pixels out = f;
    const AreaOpeningOutput output{30, out.data(), w};
    ASSERT_TRUE(areaOpening(f.data(), w, w, h, false, false, &output, 1, work));
    EXPECT_EQ(out, sequentialRule(f, w, h, 30, false, false));
    EXPECT_EQ(work.bytesHeld(), areaOpeningBytes(w, h, 1));
}

TEST(MaxTree, AreaIsTruncatedToAPixelCount) {
    // A 3-pixel bright bar: kept at 3.9 (threshold 3), removed at 4.
    const Pixels f = {0, 9, 9, 9, 0};
    EXPECT_EQ(areaFilter(f, 5, 1, 3.9), Pixels({0, 9, 9, 9, 0}));
    EXPECT_EQ(areaFilter(f, 5, 1, 4.0), Pixels(5, 0));
    EXPECT_EQ(areaFilter(f, 5, 1, -3.0), Pixels({0, 9, 9, 9, 0}));
}

TEST(MaxTree, ListedCases) {
    // A single pixel of 200 on 0.
    Pixels dot(25, 0);
    dot[12] = 200;
    EXPECT_EQ(areaFilter(dot, 5, 5, 2), Pixels(25, 0));
    EXPECT_EQ(areaFilter(dot, 5, 5, 1), dot);

    // Squares of 9 and 16 pixels at one level, touching only at a corner.
    const int w = 9, h = 9;
    Pixels squares(w * h, 10);
    for (int y = 1; y < 4; ++y)
        for (int x = 1; x < 4; ++x) squares[y * w + x] = 120;
    for (int y = 4; y < 8; ++y)
        for (int x = 4; x < 8; ++x) squares[y * w + x] = 120;
    Pixels expected = squares;
    for (int y = 1; y < 4; ++y)
        for (int x = 1; x < 4; ++x) expected[y * w + x] = 10;
    // The background is the root: it comes out as 0.
    for (auto& v : expected) v = v == 10 ? 0 : v;
    EXPECT_EQ(areaFilter(squares, w, h, 10), expected);

    // A 3x3 block of 100 with a centre of 150 on 0, lambda 5.
    Pixels block(49, 0);
    for (int y = 2; y < 5; ++y)
        for (int x = 2; x < 5; ++x) block[y * 7 + x] = 100;
    block[3 * 7 + 3] = 150;
    Pixels flattened = block;
    flattened[3 * 7 + 3] = 100;
    EXPECT_EQ(areaFilter(block, 7, 7, 5), flattened);

    // A flat plane is one node, the root.
    EXPECT_EQ(areaFilter(Pixels(12, 77), 4, 3, 1), Pixels(12, 0));
    EXPECT_EQ(areaFilter(Pixels(12, 0), 4, 3, 50), Pixels(12, 0));
}

TEST(MaxTree, RecordsOfASmallTree) {
    // Two one-pixel peaks of 5 on a background of 0 in a row of five.
    Pixels f = {0, 5, 0, 5, 0};
    PlaneRef in(f, 5, 1);
    MaxTree* tree = MaxTreeCreate(&in.plane);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->levelBase[0], 0u);
    EXPECT_EQ(tree->levelBase[1], 3u);
    EXPECT_EQ(tree->levelBase[5], 3u);
    EXPECT_EQ(tree->levelBase[6], 5u);
    EXPECT_EQ(tree->nodeCount[0], 1u);
    EXPECT_EQ(tree->nodeCount[5], 2u);
    // Slots in the order the nodes were completed: the left peak first.
    const std::int64_t status[5] = {0, 0, 0, 1, 0};
    for (int p = 0; p < 5; ++p) EXPECT_EQ(tree->status[p], status[p]) << p;
    const MaxTreeNode& root = tree->nodes[0];
    EXPECT_EQ(root.parent, 0u);
    EXPECT_EQ(root.area, 5u);
    EXPECT_EQ(root.level, 0);
    for (int k : {3, 4}) {
        EXPECT_EQ(tree->nodes[k].parent, 0u);
        EXPECT_EQ(tree->nodes[k].area, 1u);
        EXPECT_EQ(tree->nodes[k].level, 5);
    }
    MaxTreeDelete(tree);
}

TEST(MaxTree, NeighboursComeRightUpLeftDown) {
    std::uint64_t out[4];
    struct Case { std::uint64_t p; std::vector<std::uint64_t> expected; };
    const Case cases[] = {{4, {5, 1, 3, 7}}, {0, {1, 3}}, {2, {1, 5}}, {6, {7, 3}}, {8, {5, 7}}};
    for (const Case& c : cases) {
        const int n = PixelNeighbours(3, 9, c.p, out);
        EXPECT_EQ(std::vector<std::uint64_t>(out, out + n), c.expected) << c.p;
    }
    EXPECT_EQ(PixelNeighbours(1, 1, 0, out), 0);
}

TEST(MaxTree, LevelSetFindsTheHighestMarkedLevelBelow) {
    LevelSet set;
    EXPECT_EQ(set.highestBelow(256), -1);
    for (int l : {0, 63, 64, 200, 255}) set.mark(l);
    EXPECT_EQ(set.highestBelow(256), 255);
    EXPECT_EQ(set.highestBelow(255), 200);
    EXPECT_EQ(set.highestBelow(200), 64);
    EXPECT_EQ(set.highestBelow(64), 63);
    EXPECT_EQ(set.highestBelow(63), 0);
    EXPECT_EQ(set.highestBelow(0), -1);
    set.unmark(63);
    EXPECT_EQ(set.highestBelow(64), 0);
}

TEST(MaxTree, FailedAllocationLeavesTheImageUnchanged) {
    std::mt19937 rng(7);
    const int w = 13, h = 6;
    const Pixels f = randomPlane(rng, w, h, 16, true);
    GIMG<unsigned char> img(w, h);
    MaxTreeFilter filter;
    filter.area = 4;
    int failures = 0;
    for (int after = 0;; ++after) {
        for (int y = 0; y < h; ++y) std::copy_n(f.data() + y * w, w, img.row(y));
        maxtree_test_hooks::failAllocation(after);
        const int result = filter.areaFilter(&img);
        maxtree_test_hooks::failAllocation(-1);
        if (result == 0) break;
        ASSERT_EQ(result, 7) << after;
        ++failures;
        for (int y = 0; y < h; ++y) ASSERT_TRUE(std::equal(img.row(y), img.row(y) + w, f.data() + y * w)) << after;
    }
    EXPECT_EQ(failures, 4) << "cells, queue chunks, free chunks and the waiting list";
    img.release();

    // Building a tree on its own releases what it got and gives null.
    Pixels copy = f;
    PlaneRef in(copy, w, h);
    for (int after = 0; after < 7; ++after) {
        maxtree_test_hooks::failAllocation(after);
        EXPECT_EQ(MaxTreeCreate(&in.plane), nullptr) << after;
    }
    maxtree_test_hooks::failAllocation(-1);
}

TEST(MaxTree, AWorkspaceServesPlanesOfEverySize) {
    std::mt19937 rng(3);
    MaxTreeWorkspace work;
    MaxTreeFilter filter;
    filter.workspace = &work;
    struct Shape { int w, h; };
    for (const Shape s : {Shape{20, 20}, Shape{5, 3}, Shape{31, 17}, Shape{1, 1}}) {
        const Pixels f = randomPlane(rng, s.w, s.h, 16, true);
        for (double lambda : {3.0, 40.0}) {
            filter.area = lambda;
            GIMG<unsigned char> img(s.w, s.h);
            for (int y = 0; y < s.h; ++y) std::copy_n(f.data() + y * s.w, s.w, img.row(y));
            ASSERT_EQ(filter.areaFilter(&img), 0);
            Pixels out(f.size());
            for (int y = 0; y < s.h; ++y) std::copy_n(img.row(y), s.w, out.data() + y * s.w);
            EXPECT_EQ(out, bruteForce(f, s.w, s.h, static_cast<std::uint64_t>(lambda), false)) << s.w << "x" << s.h;
            img.release();
        }
    }
    EXPECT_EQ(work.bytesHeld(), MaxTreeFilter::bytesNeeded(31, 17)) << "grown to the largest plane only";
}

}  // namespace
