/*
 * Shared groundwork for filters that work on a three-dimensional grid: it sizes the grid,
 * allocates and frees it behind a guard word, blurs it, blends it with its history and prepares
 * the coordinates for reading it back. A caller checks the range and shape first, because the
 * later functions index and allocate without checks of their own. The cell count given at
 * allocation must be given again at release, as it locates the guard word. The blur and the
 * history blend work one y-layer at a time, which lets layers be spread over threads.
 */
#include "gridcore.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "prim/arith.h"
#include "prim/filter.h"
#include "prim/memory.h"
#include "prim/vector.h"
#include "qvutils/borders.h"
#include "qvutils/errors.h"

namespace qv::gridcore {
namespace {

constexpr std::uint32_t kGuardBits = 0x6d6d6d6d;

// Rounds up and adds two frame cells at each end. 100 pixels at 8 a cell give 12 + 1 + 4 = 17
// cells, with data in cells 2 to 14.
std::int64_t spatialCells(int side, int sampling) {
    return side / sampling + (side % sampling != 0 ? 1 : 0) + 2 * kPad + 2;
}

}  // namespace

bool usableRange(float rangeMin, float rangeMax, float rangeSampling) {
    if (!std::isfinite(rangeMin) || !std::isfinite(rangeMax) || !std::isfinite(rangeSampling)) return false;
    if (!(rangeSampling > 0.0f) || !(rangeMax > rangeMin)) return false;
    // Two finite bounds can still overflow when subtracted, and a tiny rangeSampling can overflow
    // the quotient, so both results are tested as well.
    const float span = rangeMax - rangeMin;
    return std::isfinite(span) && std::isfinite(span / rangeSampling);
}

float indexScale(float rangeMin, float rangeMax, float rangeSampling) {
    const float span = rangeMax - rangeMin;
    return span / rangeSampling;
}

std::int64_t spanCells(float rangeMin, float rangeMax, float rangeSampling) {
    const float span = rangeMax - rangeMin;
    const double quotient = static_cast<double>(span) / static_cast<double>(rangeSampling);
    // Leaving early keeps the cast to an integer in range for huge quotients.
    if (quotient >= kMaxValueCells) return kMaxValueCells + 1;
    auto m = static_cast<std::int64_t>(quotient);
    // With span 1 and rangeSampling 0.1f the quotient is just under 10 and truncates to 9; 9 *
    // 0.1f is less than 1, so m becomes 10 and the count 14.
    if (span > static_cast<float>(m) * rangeSampling) ++m;
    return m + 2 * kPad + 2;
}

bool makeShape(int width, int height, int sampling, int valueCells, Shape* shape) {
    // Four cells of the value axis are frame, so five is the least that leaves a data cell.
    if (width < 1 || height < 1 || sampling < 2 || valueCells < 5 || valueCells > kMaxValueCells) return false;
    const std::int64_t nx = spatialCells(width, sampling);
    const std::int64_t ny = spatialCells(height, sampling);
    constexpr std::int64_t limit = std::numeric_limits<int>::max() - 1;  // cells plus the guard word
    // Dividing the limit instead of multiplying the cells keeps the test itself from overflowing.
    // On refusal *shape is left untouched.
    if (nx * ny > limit / valueCells) return false;
    *shape = {static_cast<int>(nx), static_cast<int>(ny), valueCells};
    return true;
}

void blendHistory(float* history, float* current, std::int64_t length, bool firstRun, float historyBlend) {
    const int n = static_cast<int>(length);
    if (!firstRun) {
        // Written so that NaN fails the first comparison and takes 0. With b = 0.25, history 8 and
        // current 4 the result is 2 + 3 = 5, stored in both arrays.
        const float b = historyBlend > 0.0f ? (historyBlend < 1.0f ? historyBlend : 1.0f) : 0.0f;
        prim::vectorMulC(history, b, history, n);
        prim::vectorMulC(current, 1.0f - b, current, n);
        prim::vectorAdd(current, history, current, n);
    }
    prim::vectorCopy(current, history, n);
}

float* allocateGrid(std::int64_t cells) {
    float* grid = prim::vectorAlloc<float>(cells + 1);
    if (!grid) raiseCode(kErrGridAlloc);
    std::memcpy(grid + cells, &kGuardBits, sizeof kGuardBits);
    return grid;
}

bool guardIntact(const float* grid, std::int64_t cells) {
    std::uint32_t bits;
    // Copied as bytes, so the test compares bits and not float values.
    std::memcpy(&bits, grid + cells, sizeof bits);
    return bits == kGuardBits;
}

void freeGrid(float*& grid) noexcept {
    prim::vectorFree(grid);
    grid = nullptr;
}

void releaseGrids(float** const* grids, int count, std::int64_t cells) {
    bool intact = true;
    for (int i = 0; i < count; ++i) {
        float*& grid = *grids[i];
        if (!grid) continue;
        // A changed guard word is only noted here; raising at once would leave the remaining grids
        // unfreed.
        intact = intact && guardIntact(grid, cells);
        freeGrid(grid);
    }
    if (!intact) raiseCode(kErrGridGuard);
}

void blur(float* grid, float* aux, const Shape& shape, const std::function<void(int)>& layerDone) {
    const std::int64_t layer = shape.layerCells();
    const int nz = shape.nz;
    const int step = nz * static_cast<int>(sizeof(float));
    const prim::Size interior{nz - 2, shape.nx - 2};
    const int inner = nz + 1;  // x 1, z 1: the interior's origin in a layer
    // Each pass over the layers writes only to its own layer. The mask at cell 1 reaches cell 0,
    // so the outer frame takes part in the result.
    forEachLayer(shape, shape.cells(), [&](int cy) {
        float* g = grid + cy * layer + inner;
        replicateBorder(g, step, interior, 1, 1, 1, 1);
        prim::filterGauss(g, step, aux + cy * layer + inner, step, interior, prim::GaussMask::Size3x3);
    });
    const int layerLength = static_cast<int>(layer);
    // The second pass reads one layer to either side, so the inner frame layers of aux must be
    // filled between the passes.
    prim::vectorCopy(aux + 2 * layer, aux + layer, layerLength);
    prim::vectorCopy(aux + (shape.ny - 3) * layer, aux + (shape.ny - 2) * layer, layerLength);
    forEachLayer(shape, shape.cells(), [&](int cy) {
        if (cy > 0 && cy < shape.ny - 1) {
            float* g = grid + cy * layer + inner;
            const float* below = aux + (cy - 1) * layer + inner;
            const float* centre = aux + cy * layer + inner;
            const float* above = aux + (cy + 1) * layer + inner;
            // The weights 1, 2, 1 are not divided by 4; scaling the result is left to the caller.
            prim::mulC(centre, step, 2.0f, g, step, interior);
            prim::addInPlace(below, step, g, step, interior);
            prim::addInPlace(above, step, g, step, interior);
        }
        // This runs inside the parallel loop, so callbacks for different layers can overlap in
        // time.
        if (layerDone) layerDone(cy);
    });
}

Columns columnTable(int width, int sampling, int nz) {
    Columns table;
    table.offset.resize(static_cast<std::size_t>(width));
    table.fraction.resize(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x) {
        // At 8 pixels a cell, x = 10 gives 1.25 + 1.5 = 2.75: cell 2, fraction 0.75. The
        // coordinate is never below 1.5, so truncation equals rounding down.
        const float xc = static_cast<float>(x) / static_cast<float>(sampling) + (kPad + 0.5f);
        const int xi = static_cast<int>(xc);
        table.offset[static_cast<std::size_t>(x)] = xi * nz;
        table.fraction[static_cast<std::size_t>(x)] = xc - static_cast<float>(xi);
    }
    return table;
}

}  // namespace qv::gridcore
