// The block matcher against a brute-force search on descriptors computed
// here in double, its refusals, its reference grid and its descriptor cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "blockmatch_support.h"
#include "qvenhlib/denoise/imbmann.h"

using namespace qv;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Descriptors of every position, from the definition: 2x2 cell means, the
// orthonormal 4x4 DCT-II (coefficient (v, u) at 4v + u), DC times dcScale.
std::vector<double> referenceDescriptors(const IMG<float, 1>& tile, int posWidth, int posHeight, double dcScale) {
    const auto t = [&](int x, int y) { return static_cast<double>(tile.row(y)[x]); };
    std::vector<double> out;
    out.reserve(static_cast<size_t>(posWidth) * posHeight * 16);
    for (int y = 0; y < posHeight; ++y)
        for (int x = 0; x < posWidth; ++x) {
            double cell[4][4];
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 4; ++i) {
                    const int cx = x + 2 * i, cy = y + 2 * j;
                    cell[j][i] = (t(cx, cy) + t(cx + 1, cy) + t(cx, cy + 1) + t(cx + 1, cy + 1)) / 4.0;
                }
            for (int v = 0; v < 4; ++v)
                for (int u = 0; u < 4; ++u) {
                    double sum = 0.0;
                    for (int j = 0; j < 4; ++j)
                        for (int i = 0; i < 4; ++i)
                            sum += cell[j][i] * std::cos(kPi * (2 * i + 1) * u / 8.0) * std::cos(kPi * (2 * j + 1) * v / 8.0);
                    const double cu = u == 0 ? 0.5 : std::sqrt(0.5), cv = v == 0 ? 0.5 : std::sqrt(0.5);
                    out.push_back(cu * cv * sum * (u == 0 && v == 0 ? dcScale : 1.0));
                }
        }
    return out;
}

double descriptorDistance(const std::vector<double>& d, int a, int b) {
    double sum = 0.0;
    for (int i = 0; i < 16; ++i) {
        const double diff = d[static_cast<size_t>(a) * 16 + i] - d[static_cast<size_t>(b) * 16 + i];
        sum += diff * diff;
    }
    return sum;
}

int referencePosition(const CBMMatchGrid& grid, int q) {
    return (q / grid.refCols) * grid.step * grid.posWidth + (q % grid.refCols) * grid.step;
}

// The k nearest positions of every reference block by brute force, ties by
// index: (distance, index) pairs, row q from q * k.
std::vector<std::pair<double, int>> bruteForce(const std::vector<double>& d, const CBMMatchGrid& grid) {
    const int positions = grid.posWidth * grid.posHeight;
    std::vector<std::pair<double, int>> out;
    for (int q = 0; q < grid.refCols * grid.refRows; ++q) {
        std::vector<std::pair<double, int>> all(positions);
        for (int n = 0; n < positions; ++n) all[n] = {descriptorDistance(d, referencePosition(grid, q), n), n};
        std::partial_sort(all.begin(), all.begin() + grid.k, all.end());
        out.insert(out.end(), all.begin(), all.begin() + grid.k);
    }
    return out;
}

double tolerance(double distance) { return 1e-5 + 1e-4 * distance; }

// The matches equal the brute-force ones rank by rank. Where float and
// double descriptors order two candidates at a hair's breadth differently,
// the matcher's candidate must sit at the reference distance of that rank;
// *nearTies counts how often that happened.
void expectBruteForceMatches(const CBMMatchGrid& grid, const std::vector<double>& d, const std::string& what,
                             int* nearTies) {
    const auto expected = bruteForce(d, grid);
    *nearTies = 0;
    for (int q = 0; q < grid.refCols * grid.refRows; ++q)
        for (int i = 0; i < grid.k; ++i) {
            const int e = q * grid.k + i;
            const int got = grid.matchIndex[e];
            const double want = expected[e].first;
            ASSERT_NEAR(grid.matchDist[e], want, tolerance(want)) << what << " block " << q << " rank " << i;
            if (got == expected[e].second) continue;
            ASSERT_GE(got, 0) << what;
            ASSERT_NEAR(descriptorDistance(d, referencePosition(grid, q), got), want, tolerance(want))
                << what << " block " << q << " rank " << i << ": " << got << " for " << expected[e].second;
            ++*nearTies;
        }
}

struct ExactCase {
    const char* name;
    int width, height, step;
    PlanePtr (*tile)(int w, int h);
};

PlanePtr noiseTile(int w, int h) { return noisePlane(w, h, 0.0f, 1.0f, 5); }
PlanePtr smoothTile(int w, int h) {
    PlanePtr noise = noisePlane(w, h, -0.02f, 0.02f, 9);
    return makePlane(w, h, [&](int x, int y) {
        return 0.5f + 0.3f * std::sin(0.21f * x + 0.05f * y) * std::cos(0.17f * y) + noise->row(y)[x];
    });
}
// Blocks with exact twins four samples apart: distances of exactly 0 whose
// order is the index order.
PlanePtr periodicTile(int w, int h) { return periodicPlane(w, h, 4, 3); }
PlanePtr photoCrop(int w, int h) { return photoTile("camera.png", 200, 150, w, h); }

TEST(BlockMatcher, ExactSearchEqualsBruteForceOnDescriptorsFromTheDefinition) {
    const ExactCase cases[] = {
        {"noise, odd size, step 3", 41, 37, 3, noiseTile},
        {"smooth texture, step 1", 30, 26, 1, smoothTile},
        {"periodic, twins at distance 0", 28, 24, 2, periodicTile},
        {"photograph", 64, 64, 2, photoCrop},
    };
    for (const ExactCase& c : cases) {
        PlanePtr tile = c.tile(c.width, c.height);
        if (!tile) {
            std::printf("%s: skipped, python3-skimage is not installed\n", c.name);
            continue;
        }
        CBMMatchGrid grid;
        shapeGrid(grid, c.width, c.height, c.step);
        CImBMAnn matcher(1, -1, 0.5f);
        ASSERT_EQ(matcher.proc(*tile, grid), 1) << c.name;
        const auto d = referenceDescriptors(*tile, grid.posWidth, grid.posHeight, 0.5);
        int nearTies = 0;
        expectBruteForceMatches(grid, d, c.name, &nearTies);
        EXPECT_LE(nearTies, gridEntries(grid) / 100) << c.name;
    }
}

TEST(BlockMatcher, ExactSearchThroughARegionOfInterestReadsNothingOutsideIt) {
    // The tile is the 33 x 29 region at (5, 3) of a larger image whose other
    // samples are NaN: descriptors must follow the region's origin and the
    // image's row step, and nothing beyond the region may enter them.
    PlanePtr image = noisePlane(60, 50, 0.0f, 1.0f, 21);
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 60; ++x)
            if (x < 5 || x >= 38 || y < 3 || y >= 32) image->row(y)[x] = std::nanf("");
    image->setRoi(5, 3);
    image->roiWidth = 33;
    image->roiHeight = 29;
    const float* origin = image->data;
    CBMMatchGrid grid;
    shapeGrid(grid, 33, 29, 2);
    CImBMAnn matcher(1, -1, 0.5f);
    ASSERT_EQ(matcher.proc(*image, grid), 1);
    for (int p = 0; p < grid.posWidth * grid.posHeight * 16; ++p) ASSERT_FALSE(std::isnan(matcher.patches[p]));
    const auto d = referenceDescriptors(*image, grid.posWidth, grid.posHeight, 0.5);
    int nearTies = 0;
    expectBruteForceMatches(grid, d, "region", &nearTies);
    EXPECT_EQ(nearTies, 0);
    // The tile is only read; its region stays as the caller set it.
    EXPECT_EQ(image->roiWidth, 33);
    EXPECT_EQ(image->roiHeight, 29);
    EXPECT_EQ(image->data, origin);
}

TEST(BlockMatcher, EveryReferenceBlockFindsItselfFirst) {
    // Unique descriptors: with step 1 every position is a reference block and
    // its own position comes first, at distance 0; also with the approximate
    // search, which starts in the query's own leaf.
    PlanePtr tile = noiseTile(36, 31);
    for (const auto& [trees, checks] : {std::pair{1, -1}, std::pair{2, 24}, std::pair{4, 32}}) {
        CBMMatchGrid grid;
        shapeGrid(grid, 36, 31, 1);
        ASSERT_EQ(grid.refCols * grid.refRows, grid.posWidth * grid.posHeight);
        CImBMAnn matcher(trees, checks, 0.5f);
        ASSERT_EQ(matcher.proc(*tile, grid), 1);
        for (int q = 0; q < grid.refCols * grid.refRows; ++q) {
            ASSERT_EQ(grid.matchIndex[q * 8], q) << trees << " trees, " << checks << " checks";
            ASSERT_EQ(grid.matchDist[q * 8], 0.0f);
        }
    }
}

TEST(BlockMatcher, ApproximateSearchGivesDistinctOrderedTrueDistances) {
    PlanePtr tile = smoothTile(72, 64);
    CBMMatchGrid grid;
    shapeGrid(grid, 72, 64, 3);
    CImBMAnn matcher(2, 24, 0.5f);
    ASSERT_EQ(matcher.proc(*tile, grid), 1);
    const auto d = referenceDescriptors(*tile, grid.posWidth, grid.posHeight, 0.5);
    const auto exact = bruteForce(d, grid);
    int found = 0;
    for (int q = 0; q < grid.refCols * grid.refRows; ++q) {
        const int* idx = grid.matchIndex + q * 8;
        const float* dist = grid.matchDist + q * 8;
        for (int i = 0; i < 8; ++i) {
            ASSERT_GE(idx[i], 0);
            ASSERT_LT(idx[i], grid.posWidth * grid.posHeight);
            const double truth = descriptorDistance(d, referencePosition(grid, q), idx[i]);
            ASSERT_NEAR(dist[i], truth, tolerance(truth));
            if (i > 0) {
                ASSERT_TRUE(dist[i - 1] < dist[i] || (dist[i - 1] == dist[i] && idx[i - 1] < idx[i]));
            }
            for (int j = 0; j < 8; ++j) found += exact[q * 8 + j].second == idx[i];
        }
    }
    // A forest searched with a budget finds most, not all, true neighbours.
    EXPECT_GT(found, gridEntries(grid) * 7 / 10);
}

TEST(BlockMatcher, ConstantTileMatchesTheLowestDistinctPositions) {
    PlanePtr tile = makePlane(24, 20, [](int, int) { return 0.25f; });
    for (const auto& [trees, checks] : {std::pair{1, -1}, std::pair{2, 16}}) {
        CBMMatchGrid grid;
        shapeGrid(grid, 24, 20, 4);
        CImBMAnn matcher(trees, checks, 0.5f);
        ASSERT_EQ(matcher.proc(*tile, grid), 1);
        for (int q = 0; q < grid.refCols * grid.refRows; ++q) {
            const int* idx = grid.matchIndex + q * 8;
            for (int i = 0; i < 8; ++i) {
                EXPECT_EQ(grid.matchDist[q * 8 + i], 0.0f);
                if (i > 0) {
                    EXPECT_LT(idx[i - 1], idx[i]);
                }
                // The exact search visits every tie: the lowest indices win.
                if (checks < 0) {
                    EXPECT_EQ(idx[i], i);
                }
            }
        }
    }
}

TEST(BlockMatcher, RefusedGridsLeaveTheResultsUntouched) {
    PlanePtr tile = noiseTile(24, 24);
    struct Refusal {
        const char* name;
        void (*spoil)(CBMMatchGrid&);
    };
    const Refusal refusals[] = {
        {"block size 7", [](CBMMatchGrid& g) { g.blockSize = 7; }},
        {"block size 9", [](CBMMatchGrid& g) { g.blockSize = 9; }},
        {"step 0", [](CBMMatchGrid& g) { g.step = 0; }},
        {"positions beyond the tile", [](CBMMatchGrid& g) { g.posWidth += 1; }},
        {"reference blocks beyond the positions", [](CBMMatchGrid& g) { g.refRows += 1; }},
        {"k above the positions", [](CBMMatchGrid& g) { g.k = g.posWidth * g.posHeight + 1; }},
        {"k 0", [](CBMMatchGrid& g) { g.k = 0; }},
    };
    for (const Refusal& r : refusals) {
        CBMMatchGrid grid;
        shapeGrid(grid, 24, 24, 4);
        const int entries = gridEntries(grid);
        r.spoil(grid);
        CImBMAnn matcher(1, -1, 0.5f);
        EXPECT_EQ(matcher.proc(*tile, grid), 0) << r.name;
        EXPECT_EQ(std::count(grid.matchIndex, grid.matchIndex + entries, kUnwrittenIndex), entries) << r.name;
        EXPECT_EQ(std::count(grid.matchDist, grid.matchDist + entries, kUnwrittenDistance), entries) << r.name;
    }
}

TEST(BlockMatcher, FewerPositionsThanNeighboursMatchNothing) {
    // A 9 x 8 tile holds two block positions: eight neighbours cannot exist.
    PlanePtr tile = noiseTile(9, 8);
    CBMMatchGrid grid;
    shapeGrid(grid, 9, 8, 1);
    const auto indices = matchIndices(grid);
    CImBMAnn matcher(1, -1, 0.5f);
    EXPECT_EQ(matcher.proc(*tile, grid), 0);
    EXPECT_EQ(matchIndices(grid), indices);
    // With k 2 they do.
    shapeGrid(grid, 9, 8, 1, 2);
    ASSERT_EQ(matcher.proc(*tile, grid), 1);
    EXPECT_EQ(matchIndices(grid), (std::vector<int>{0, 1, 1, 0}));
}

TEST(BlockMatcher, AStepBeyondTheTileGivesOneReferenceColumnAtTheLeftEdge) {
    PlanePtr tile = noiseTile(21, 40);
    CBMMatchGrid grid;
    shapeGrid(grid, 21, 40, 14);  // 14 > 21 - 8
    ASSERT_EQ(grid.refCols, 1);
    ASSERT_EQ(grid.refRows, 3);
    CImBMAnn matcher(1, -1, 0.5f);
    ASSERT_EQ(matcher.proc(*tile, grid), 1);
    for (int r = 0; r < 3; ++r) EXPECT_EQ(grid.matchIndex[r * 8], r * 14 * grid.posWidth);
}

TEST(BlockMatcher, DescriptorArraysFollowTheTileSize) {
    PlanePtr big = noiseTile(40, 36), other = noiseTile(40, 36), small = noiseTile(25, 22);
    CImBMAnn matcher(1, -1, 0.5f);
    CBMMatchGrid grid;
    shapeGrid(grid, 40, 36, 3);
    ASSERT_EQ(matcher.proc(*big, grid), 1);
    const float* patches = matcher.patches;
    const float* queries = matcher.queries;
    ASSERT_EQ(matcher.proc(*other, grid), 1);
    EXPECT_EQ(matcher.patches, patches);
    EXPECT_EQ(matcher.queries, queries);

    shapeGrid(grid, 25, 22, 3);
    ASSERT_EQ(matcher.proc(*small, grid), 1);
    EXPECT_EQ(matcher.posWidth, 18);
    EXPECT_EQ(matcher.posHeight, 15);
    const auto d = referenceDescriptors(*small, 18, 15, 0.5);
    int nearTies = 0;
    expectBruteForceMatches(grid, d, "smaller tile", &nearTies);
    EXPECT_EQ(nearTies, 0);
}

// The forest's matches at the denoiser's settings, pinned bit for bit: the
// search visits candidates in one order only, so any change to the build,
// the search or the distances shows here first (the denoiser's output
// follows from these records).
std::uint64_t matchDigest(const CBMMatchGrid& grid) {
    std::uint64_t h = 1469598103934665603ull;
    const auto mix = [&](const void* p, size_t bytes) {
        const auto* b = static_cast<const unsigned char*>(p);
        for (size_t i = 0; i < bytes; ++i) h = (h ^ b[i]) * 1099511628211ull;
    };
    mix(grid.matchIndex, sizeof(int) * gridEntries(grid));
    mix(grid.matchDist, sizeof(float) * gridEntries(grid));
    return h;
}

TEST(BlockMatcher, ApproximateMatchesArePinned) {
    struct Case {
        int trees, checks, step;
        std::uint64_t digest;
    };
    const Case cases[] = {{2, 24, 2, 0xdc6c83021c1d6047ull},
                          {1, 16, 3, 0x002a14263c967e4bull},
                          {4, 32, 2, 0xe9107047b2ffc462ull},
                          {2, 32, 3, 0x589d0f07ca66de39ull}};
    PlanePtr tile = smoothTile(96, 80);
    for (const Case& c : cases) {
        CBMMatchGrid grid;
        shapeGrid(grid, 96, 80, c.step);
        CImBMAnn matcher(c.trees, c.checks, 0.5f);
        ASSERT_EQ(matcher.proc(*tile, grid), 1);
        EXPECT_EQ(matchDigest(grid), c.digest)
            << c.trees << " trees, " << c.checks << " checks, step " << c.step;
    }
}

}  // namespace
