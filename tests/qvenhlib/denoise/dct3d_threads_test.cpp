// Matching, group filtering and the plane pyramid give the same bits on one
// thread and on many, and from one run to the next.
#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <vector>

#include "blockmatch_support.h"
#include "qvenhlib/denoise/dct3dfilter.h"
#include "qvenhlib/denoise/dnplanepyramid.h"
#include "qvutils/parallel.h"

using namespace qv;

namespace {

// Runs the same tiles through matching, group filtering and the plane pyramid under different
// thread counts and compares what comes out. testTiles makes the input once; runOn works on
// copies, collects each stage's output in a Results and leaves the tiles unchanged for the next
// run. The test compares one thread with eight, then eight with a second run of eight.
struct Results {
    std::vector<int> matches;
    std::vector<float> distances;
    std::vector<float> filtered;
    std::vector<short> pyramid;
    bool operator==(const Results&) const = default;
};

std::vector<PlanePtr> testTiles() {
    std::vector<PlanePtr> tiles;
    PlanePtr noise = noisePlane(200, 140, -0.05f, 0.05f, 8);
    for (int t = 0; t < 6; ++t) {
        // Tiles start 40 columns and 50 rows apart, so neighbours overlap; the last one ends at
        // column 152 and row 114, inside the 200 x 140 noise plane.
        const int x0 = 40 * (t % 3), y0 = 50 * (t / 3);
        tiles.push_back(makePlane(72, 64, [&](int x, int y) {
            const float u = static_cast<float>(x0 + x), v = static_cast<float>(y0 + y);
            return 0.5f + 0.3f * std::sin(0.11f * u) * std::cos(0.07f * v) + noise->row(y0 + y)[x0 + x];
        }));
    }
    return tiles;
}

// Tiles shared among the threads, each with its own matcher, record and
// filter, as the denoiser's passes share them; then a pyramid of a plane
// large enough for the primitives to split their rows among threads.
Results runOn(int threads, const std::vector<PlanePtr>& tiles) {
    // Must be set before the parallel loop and stays in force until the function returns, so the
    // pyramid runs under the same count.
    prim::ThreadCountScope threadScope(threads);
    const int count = static_cast<int>(tiles.size());
    std::vector<CBMMatchGrid> grids(count);
    std::vector<PlanePtr> work;
    for (int t = 0; t < count; ++t) {
        // With step 2 this makes 33 x 29 references with 8 matches each, 7656 entries per tile.
        shapeGrid(grids[t], 72, 64, 2);
        work.push_back(copyOf(*tiles[t]));
    }
    const std::vector<float> table(64, 1.0f);
    struct Tools {
        CImBMAnn matcher{2, 24, 0.5f};
        CDCT3DFilter filter;
    };
    // One place per slot, filled when the slot gets its first tile. A slot may take several tiles
    // in varying order, so state carried over from an earlier tile would show up as a difference.
    std::vector<std::unique_ptr<Tools>> tools(static_cast<std::size_t>(threads));
    parallelForSlots(
        0, count,
        [&](int t, int slot) {
            auto& mine = tools[static_cast<std::size_t>(slot)];
            if (!mine) mine = std::make_unique<Tools>();
            // The order matters: the matcher fills the record that setup and filterGroup then
            // take. Success is 1 for the first two calls but 0 for filterGroup.
            if (mine->matcher.proc(*work[t], grids[t]) != 1 || mine->filter.setup(grids[t], table.data(), 0.5f) != 1 ||
                mine->filter.filterGroup(*work[t], grids[t], 0.1f) != 0)
                throw 1;
        },
        Schedule::Dynamic);
    Results r;
    // Collected in tile order after the loop, so the order in which threads finish cannot affect
    // the comparison.
    for (int t = 0; t < count; ++t) {
        const auto m = matchIndices(grids[t]);
        const auto d = matchDistances(grids[t]);
        const auto f = pixels<float>(*work[t]);
        r.matches.insert(r.matches.end(), m.begin(), m.end());
        r.distances.insert(r.distances.end(), d.begin(), d.end());
        r.filtered.insert(r.filtered.end(), f.begin(), f.end());
    }
    GIMG<short> plane(700, 420);
    // The remainder stays below 30000 and so fits a short.
    for (int y = 0; y < 420; ++y)
        for (int x = 0; x < 700; ++x) plane.row(y)[x] = static_cast<short>((x * 37 + y * 101 + x * y) % 30000);
    {
        CDnPlanePyramid pyramid(&plane, 3);
        // Depth 3 means four levels, 0 to 3. They are copied before the folding and collapsing
        // below can change them.
        for (int i = 0; i <= 3; ++i) {
            const auto level = pixels<short>(*pyramid.levels[i]);
            r.pyramid.insert(r.pyramid.end(), level.begin(), level.end());
        }
        pyramid.foldLevel(1);
        while (pyramid.collapseTop() > 0) {
        }
    }
    // Reads the original plane again once the pyramid is gone, so what the collapse left there is
    // compared too.
    const auto collapsed = pixels<short>(plane);
    r.pyramid.insert(r.pyramid.end(), collapsed.begin(), collapsed.end());
    return r;
}

TEST(Dct3dThreads, OneAndEightThreadsAndTwoRunsGiveTheSameBits) {
    const std::vector<PlanePtr> tiles = testTiles();
    const Results one = runOn(1, tiles);
    const Results eight = runOn(8, tiles);
    const Results again = runOn(8, tiles);
    // Comparing the stages one by one shows which of them depends on the thread count.
    EXPECT_EQ(one.matches, eight.matches);
    EXPECT_EQ(one.distances, eight.distances);
    EXPECT_EQ(one.filtered, eight.filtered);
    EXPECT_EQ(one.pyramid, eight.pyramid);
    EXPECT_TRUE(eight == again);
}

}  // namespace
