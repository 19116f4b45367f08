/*
 * Filters one float plane in place, steered by a guide image, through a three-dimensional grid. A
 * successful setup has to come first: it settles the grid shape and storage. Each proc then fills
 * the grids from plane and guide, passes the finished layers through the history blend, and reads
 * the result back into plane. The grids and firstRun outlive a call, which is how one frame
 * reaches the next when history is on.
 */
#include "qvenhlib/detail/bilateralgrid.h"

#include <cmath>

#include "bilateralcore.h"
#include "gridcore.h"

namespace qv {

BilateralFilter::~BilateralFilter() {
    for (float** grid : {&weightGrid, &sumGrid, &auxGrid, &historyGrid}) gridcore::freeGrid(*grid);
}

std::int64_t BilateralFilter::bytesNeeded(int width, int height, int spatialSampling, int useHistory,
                                          float rangeMin, float rangeMax, float rangeSampling) {
    gridcore::Shape shape;
    if (!gridcore::setupShape({width, height, spatialSampling, rangeMin, rangeMax, rangeSampling},
                              bilateral::GuideAxis::cellsFor, &shape))
        return -1;
    // The history grid is the fourth. With 1000 cells, history on and 4-byte floats this gives 4 *
    // 1001 * 4 = 16016 bytes.
    const int grids = useHistory != 0 ? 4 : 3;
    return grids * (shape.cells() + 1) * static_cast<std::int64_t>(sizeof(float));
}

int BilateralFilter::setup(int width, int height, int spatialSampling, int useHistory, float rangeMin,
                           float rangeMax, float rangeSampling) {
    const gridcore::Setup setup{width, height, spatialSampling, rangeMin, rangeMax, rangeSampling};
    gridcore::Shape shape;
    if (!gridcore::setupShape(setup, bilateral::GuideAxis::cellsFor, &shape)) return 5;
    const int history = useHistory != 0 ? 1 : 0;
    // Switching history changes the number of grids even when the shape stays the same, so it is a
    // reason of its own to allocate again. The flag is stored before allocate(), which reads it.
    gridcore::applySetup(*this, setup, shape, history != this->useHistory || !weightGrid, [&] {
        this->useHistory = history;
        allocate();
    });
    // Also set when the existing grids are kept, so the next proc starts the history afresh.
    firstRun = 1;
    return 0;
}

void BilateralFilter::allocate() {
    const std::int64_t cells = gridcore::Shape{nx, ny, nz}.cells();
    weightGrid = gridcore::allocateGrid(cells);
    sumGrid = gridcore::allocateGrid(cells);
    auxGrid = gridcore::allocateGrid(cells);
    if (useHistory) historyGrid = gridcore::allocateGrid(cells);
}

void BilateralFilter::release() {
    float** const grids[] = {&weightGrid, &sumGrid, &auxGrid, &historyGrid};
    // The cell count comes from the current nx, ny, nz, so call this before they take the new
    // shape.
    gridcore::releaseGrids(grids, 4, gridcore::Shape{nx, ny, nz}.cells());
}

int BilateralFilter::proc(IMG<float, 1>& plane, const IMG<float, 1>& guide, float historyBlend) {
    if (!weightGrid || !gridcore::wholePlaneOfSize(plane, width, height) || guide.roiWidth != width ||
        guide.roiHeight != height || !usableImage(guide))
        return 2;
    if (!std::isfinite(historyBlend)) return 4;
    buildGrid(plane, guide, historyBlend);
    interpGrid(plane, guide);
    // Reached only after a complete run; a rejected call leaves the flag as it was.
    firstRun = 0;
    return 0;
}

// The normalised grid, each layer blended with the history as soon as it is
// finished.
void BilateralFilter::buildGrid(const IMG<float, 1>& plane, const IMG<float, 1>& guide, float historyBlend) {
    const IMG<float, 1>* planes[] = {&plane};
    float* sums[] = {sumGrid};
    const auto blend = [&](int, int cy) { blendHistory(cy, historyBlend); };
    bilateral::buildGrids({nx, ny, nz}, spatialSampling,
                          bilateral::GuideAxis::make(rangeMin, rangeMax, rangeSampling, nz), guide, planes, 1,
                          weightGrid, sums, auxGrid, blend);
}

void BilateralFilter::blendHistory(int layer, float historyBlend) {
    if (!useHistory) return;
    const std::int64_t length = gridcore::Shape{nx, ny, nz}.layerCells();
    // The same offset in both grids pairs each cell with its own past: at 500 cells a layer, layer
    // 2 starts at cell 1000.
    gridcore::blendHistory(historyGrid + layer * length, sumGrid + layer * length, length, firstRun != 0,
                           historyBlend);
}

void BilateralFilter::interpGrid(IMG<float, 1>& plane, const IMG<float, 1>& guide) {
    IMG<float, 1>* planes[] = {&plane};
    const float* grids[] = {sumGrid};
    // The axis must be made from the same values as in buildGrid, or guide values would be looked
    // up in other cells than they were gathered in.
    bilateral::slice({nx, ny, nz}, spatialSampling, bilateral::GuideAxis::make(rangeMin, rangeMax, rangeSampling, nz),
                     guide, planes, grids, 1);
}

}  // namespace qv
