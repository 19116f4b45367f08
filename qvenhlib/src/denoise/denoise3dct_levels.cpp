// The level passes of the 3-D DCT denoiser: one frame, four members that
// differ only in the level, the planes they filter, the guide, their
// progress step and what follows the last tile.
//
// Tiles are processed in batches: the tiles of a batch are matched and
// filtered in parallel (each tile with a match record of its own, each
// thread with its own matcher and filters), and then written back on the
// calling thread in the tiler's order, each followed by its progress step. Every tile's result depends only on its
// own samples and the write-back order is fixed, so the planes come out the
// same for any thread count and batch size.
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "prim/arith.h"
#include "prim/copy.h"
#include "qvenhlib/denoise/dct3dfilter.h"
#include "qvenhlib/denoise/denoise3dct.h"
#include "qvenhlib/denoise/imbmann.h"
#include "qvutils/blockproc_queue.h"
#include "qvutils/errors.h"
#include "qvutils/parallel.h"

namespace qv {
namespace {

constexpr int kRefusedSetup = 7;
constexpr int kTile = 128;
constexpr int kOverlap = 8;
constexpr int kMargin = 2;
constexpr int kBlock = 8;
constexpr int kGroup = 8;
constexpr float kDcScale = 0.5f;
constexpr int kGuideFromTop = 999;  // expandLevel: the top level, whatever it is
constexpr float kSmoothingOff = 1e-4f;
constexpr float kLastStepShare = 0.1f;

using Plane16 = GIMG<short>;
using Tile = GIMG<float>;

void require(bool ok) {
    if (!ok) raiseCode(kRefusedSetup);
}

void shapeGrid(CBMMatchGrid& grid, int w, int h, int step) {
    grid.tileWidth = w;
    grid.tileHeight = h;
    grid.posWidth = w - (kBlock - 1);
    grid.posHeight = h - (kBlock - 1);
    grid.blockSize = kBlock;
    grid.step = step;
    grid.k = kGroup;
    grid.refCols = (w - kBlock) / step + 1;
    grid.refRows = (h - kBlock) / step + 1;
    const int entries = grid.refCols * grid.refRows * kGroup;
    grid.matchIndex = new int[entries];
    grid.matchDist = new float[entries];
}

// A tile in flight: its match record and one image per plane (image 0
// first holds the samples the blocks are matched on).
struct TileWork {
    TileWork(int planes, int w, int h, int step) {
        shapeGrid(grid, w, h, step);
        for (int p = 0; p < planes; ++p) images.push_back(std::make_unique<Tile>(w, h));
    }
    void release() {
        for (auto& image : images) image->release();
    }

    CBMMatchGrid grid;
    std::vector<std::unique_ptr<Tile>> images;
    int x = 0, y = 0;
};

// What one thread uses on the tiles it takes: a matcher (its descriptor
// arrays kept from tile to tile) and a group filter per plane.
struct ThreadTools {
    ThreadTools(int planes, const CBMMatchGrid& shape, int trees, int checks, const float* table, float gainWeight)
        : matcher(trees, checks, kDcScale) {
        for (int p = 0; p < planes; ++p) {
            filters.push_back(std::make_unique<CDCT3DFilter>());
            require(filters.back()->setup(shape, table, gainWeight) == 1);
        }
    }

    CImBMAnn matcher;
    std::vector<std::unique_ptr<CDCT3DFilter>> filters;
};

// Tiles in flight at once: a few per thread, so that a thread held up
// costs the others little at the end of a batch; an even number, as the
// luminance passes report per pair of tiles.
int batchSize(int tiles) {
    const int perBatch = 4 * std::max(1, prim::threadCount());
    return std::min(perBatch, tiles + tiles % 2);
}

}  // namespace

struct CDenoise3DCT::LevelPass {
    int level;
    int planes;          // planes 0..planes-1 are filtered
    bool guided;         // blocks matched on the luminance rebuilt at the level
    int tilesPerStep;    // progress after every tile or every pair of tiles
    float stepFactor;    // the step: trunc(stepFactor x quota / tile count)
    int collapsed;       // pyramids 0..collapsed-1 collapsed after the write
    bool finishesLuma;   // the luminance smoothing and a last progress step
};

int CDenoise3DCT::dnBaseLayer() {
    refusePassUnlessReady();
    const int planes = std::min(planeCount, 3);
    for (int p = 0; p < planes; ++p) require(pyramids[p]->levelCount >= kPyramidLevels);
    return runLevelPass({kPyramidLevels, planes, false, 1, 1.0f, 0, false});
}

int CDenoise3DCT::dnLayer2() {
    refusePassUnlessReady();
    const int levels = pyramids[0]->levelCount;
    if (levels < 1) return 0;
    const int planes = std::min(planeCount, 3);
    return runLevelPass({levels - 1, planes, true, 1, 1.0f, planes, false});
}

int CDenoise3DCT::dnLayer1G() {
    refusePassUnlessReady();
    const int levels = pyramids[0]->levelCount;
    if (levels < 1) return 0;
    return runLevelPass({levels - 1, 1, true, 2, 2.0f, 1, false});
}

int CDenoise3DCT::dnLayer0G() {
    refusePassUnlessReady();
    require(pyramids[0]->levelCount == 1);
    return runLevelPass({0, 1, true, 2, 1.88f, 1, true});
}

int CDenoise3DCT::runLevelPass(const LevelPass& pass) {
    const int level = pass.level;
    const int n = pass.planes;
    Plane16& luma = *pyramids[0]->levels[level];
    const int w = luma.roiWidth;
    const int h = luma.roiHeight;
    const prim::Size size = luma.roiSize();
    const int quota = progress ? progress->quota : 0;

    std::vector<std::unique_ptr<Plane16>> views, outputs;
    Plane16* inputs[BlockProcPmPnT::kMaxPlanes] = {};
    Plane16* outs[BlockProcPmPnT::kMaxPlanes] = {};
    for (int p = 0; p < n; ++p) {
        Plane16& own = *pyramids[p]->levels[level];
        views.push_back(std::make_unique<Plane16>(w, h, own.data, own.step));
        outputs.push_back(std::make_unique<Plane16>(w, h));
        inputs[p] = views.back().get();
        outs[p] = outputs.back().get();
    }
    std::unique_ptr<Plane16> guide;
    if (pass.guided) {
        // The denoised coarser levels expanded, plus this level's own detail.
        guide = std::make_unique<Plane16>(w, h);
        pyramids[0]->expandLevel(*guide, kGuideFromTop);
        prim::addInPlace(luma.data, luma.step, guide->data, guide->step, size);
        inputs[n] = guide.get();
    }
    const int matchInput = pass.guided ? n : 0;

    BlockProcPmPnT tiler;
    require(tiler.init(n + (pass.guided ? 1 : 0), inputs, n, outs, kTile, kTile, kOverlap, kMargin) == 1);
    std::vector<std::pair<int, int>> corners;
    for (int x = 0, y = 0; tiler.getABlockLoc(x, y);) corners.emplace_back(x, y);
    const int tiles = static_cast<int>(corners.size());
    const int step = static_cast<int>(pass.stepFactor * static_cast<float>(quota) /
                                      static_cast<float>(tiler.countX * tiler.countY));

    const int batch = batchSize(tiles);
    std::vector<std::unique_ptr<TileWork>> work;
    for (int s = 0; s < batch; ++s)
        work.push_back(std::make_unique<TileWork>(n, tiler.blockW, tiler.blockH, levelStep[level]));
    std::vector<std::unique_ptr<ThreadTools>> tools(static_cast<std::size_t>(std::max(1, prim::threadCount())));
    const auto toolsOfThisThread = [&]() -> ThreadTools& {
        auto& t = tools[static_cast<std::size_t>(prim::threadSlot())];
        if (!t)
            t = std::make_unique<ThreadTools>(n, work[0]->grid, levelTreeCount[level], levelChecks[level],
                                              levelTables[level], gainWeight);
        return *t;
    };
    const auto match = [&](TileWork& tile) {
        require(tiler.getBlock(tile.x, tile.y, matchInput, tile.images[0].get()) == 1);
        require(toolsOfThisThread().matcher.proc(*tile.images[0], tile.grid) == 1);
    };
    const auto filter = [&](TileWork& tile, int p) {
        Tile& image = *tile.images[p];
        require(tiler.getBlock(tile.x, tile.y, p, &image) == 1);
        require(toolsOfThisThread().filters[p]->filterGroup(image, tile.grid, planeNoise[p] * levelWeight[level]) == 0);
    };
    for (int first = 0; first < tiles; first += batch) {
        const int count = std::min(batch, tiles - first);
        for (int s = 0; s < count; ++s) std::tie(work[s]->x, work[s]->y) = corners[first + s];
        if (n == 1) {
            // One plane: a tile is matched and filtered by the thread that takes it.
            parallelFor(0, count, [&](int s) {
                match(*work[s]);
                filter(*work[s], 0);
            }, Schedule::Dynamic);
        } else {
            // Few tiles at the coarse levels: the planes' filtering is shared too.
            parallelFor(0, count, [&](int s) { match(*work[s]); }, Schedule::Dynamic);
            parallelFor(0, count * n, [&](int job) { filter(*work[job / n], job % n); }, Schedule::Dynamic);
        }
        for (int s = 0; s < count; ++s) {
            TileWork& tile = *work[s];
            for (int p = 0; p < n; ++p) tiler.saveOutBlock(tile.x, tile.y, p, tile.images[p].get());
            const int index = first + s;
            const bool stepDue = (index + 1) % pass.tilesPerStep == 0 || index + 1 == tiles;
            if (stepDue && !progressStep(step)) return -1;
        }
    }
    for (auto& tile : work) tile->release();

    for (int p = 0; p < n; ++p) {
        Plane16& own = *pyramids[p]->levels[level];
        prim::copy(outputs[p]->data, outputs[p]->step, own.data, own.step, size);
        outputs[p]->release();
    }
    if (guide) guide->release();
    for (int p = 0; p < pass.collapsed; ++p) pyramids[p]->collapseTop();

    if (!pass.finishesLuma) return 0;
    if (lumaSmoothing > kSmoothingOff) smoothBilateral(*pyramids[0]->levels[0], lumaSmoothing, lumaSmoothCell);
    if (!progressStep(static_cast<int>(static_cast<float>(quota) * kLastStepShare))) return -1;
    return 0;
}

}  // namespace qv
