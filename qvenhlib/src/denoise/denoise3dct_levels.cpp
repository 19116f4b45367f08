// The level passes of the 3-D DCT denoiser: one frame, four members that
// differ only in the level, the planes they filter, the guide, their
// progress step and what follows the last tile.
//
// Tiles are processed in batches: the blocks of every tile of a batch are
// matched in parallel (each tile with a matcher and match record of its
// own), then every (tile, plane) group set is filtered in parallel, and the
// tiles are written back on the calling thread in the tiler's order, each
// followed by its progress step. Every tile's result depends only on its
// own samples and the write-back order is fixed, so the planes come out the
// same for any thread count and batch size.
#include <omp.h>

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

// The working state of one tile in flight.
struct TileSlot {
    TileSlot(int planes, int w, int h, int step, int trees, int checks, const float* table, float gainWeight)
        : matcher(trees, checks, kDcScale) {
        shapeGrid(grid, w, h, step);
        for (int p = 0; p < planes; ++p) {
            images.push_back(std::make_unique<Tile>(w, h));
            filters.push_back(std::make_unique<CDCT3DFilter>());
            require(filters.back()->setup(grid, table, gainWeight) == 1);
        }
    }
    void release() {
        for (auto& image : images) image->release();
    }

    CBMMatchGrid grid;
    CImBMAnn matcher;
    std::vector<std::unique_ptr<Tile>> images;  // one per plane; image 0 also matches
    std::vector<std::unique_ptr<CDCT3DFilter>> filters;
    int x = 0, y = 0;
};

// Tiles in flight at once: an even number (the luminance passes report per
// pair of tiles), enough to keep every thread busy.
int slotCount(int tiles) {
    const int threads = std::max(2, omp_get_max_threads());
    return std::min(threads + threads % 2, tiles + tiles % 2);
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
    const int planes = std::min(planeCount, 3);
    for (int p = 0; p < planes; ++p) require(pyramids[p]->levelCount >= kPyramidLevels);
    return runLevelPass({kPyramidLevels, planes, false, 1, 1.0f, 0, false});
}

int CDenoise3DCT::dnLayer2() {
    const int levels = pyramids[0]->levelCount;
    if (levels < 1) return 0;
    const int planes = std::min(planeCount, 3);
    return runLevelPass({levels - 1, planes, true, 1, 1.0f, planes, false});
}

int CDenoise3DCT::dnLayer1G() {
    const int levels = pyramids[0]->levelCount;
    if (levels < 1) return 0;
    return runLevelPass({levels - 1, 1, true, 2, 2.0f, 1, false});
}

int CDenoise3DCT::dnLayer0G() {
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

    std::vector<std::unique_ptr<TileSlot>> slots;
    for (int s = slotCount(tiles); s > 0; --s)
        slots.push_back(std::make_unique<TileSlot>(n, tiler.blockW, tiler.blockH, levelStep[level],
                                                   levelTreeCount[level], levelChecks[level], levelTables[level],
                                                   gainWeight));
    const int batch = static_cast<int>(slots.size());
    for (int first = 0; first < tiles; first += batch) {
        const int count = std::min(batch, tiles - first);
        parallelFor(
            0, count,
            [&](int s) {
                TileSlot& slot = *slots[s];
                std::tie(slot.x, slot.y) = corners[first + s];
                require(tiler.getBlock(slot.x, slot.y, matchInput, slot.images[0].get()) == 1);
                require(slot.matcher.proc(*slot.images[0], slot.grid) == 1);
            },
            Schedule::Dynamic);
        parallelFor(
            0, count * n,
            [&](int job) {
                TileSlot& slot = *slots[job / n];
                const int p = job % n;
                Tile& image = *slot.images[p];
                require(tiler.getBlock(slot.x, slot.y, p, &image) == 1);
                require(slot.filters[p]->filterGroup(image, slot.grid, planeNoise[p] * levelWeight[level]) == 0);
            },
            Schedule::Dynamic);
        for (int s = 0; s < count; ++s) {
            TileSlot& slot = *slots[s];
            for (int p = 0; p < n; ++p) tiler.saveOutBlock(slot.x, slot.y, p, slot.images[p].get());
            const int index = first + s;
            const bool stepDue = (index + 1) % pass.tilesPerStep == 0 || index + 1 == tiles;
            if (stepDue && !progressStep(step)) return -1;
        }
    }
    for (auto& slot : slots) slot->release();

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
