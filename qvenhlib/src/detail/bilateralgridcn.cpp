/*
 * Filters several float planes in place with one shared guide, without any history between calls.
 * After a successful setup, proc gathers all channels into one sum grid each and a single common
 * weight grid, then slices the results back into the same planes.
 */
#include "qvenhlib/detail/bilateralgridcn.h"

#include "bilateralcore.h"
#include "gridcore.h"

namespace qv {

BilateralFilterCn::~BilateralFilterCn() {
    gridcore::freeGrid(weightGrid);
    for (float*& grid : sumGrid) gridcore::freeGrid(grid);
    gridcore::freeGrid(auxGrid);
}

int BilateralFilterCn::setup(int channels, int width, int height, int spatialSampling, float rangeMin,
                             float rangeMax, float rangeSampling) {
    // Tested before any member changes; sumGrid has no slots beyond kMaxChannels.
    if (channels < 1 || channels > kMaxChannels) return 5;
    const gridcore::Setup setup{width, height, spatialSampling, rangeMin, rangeMax, rangeSampling};
    gridcore::Shape shape;
    if (!gridcore::setupShape(setup, bilateral::GuideAxis::cellsFor, &shape)) return 5;
    // Another channel count needs another number of sum grids, even at an unchanged shape.
    gridcore::applySetup(*this, setup, shape, channels != this->channels || !weightGrid, [&] {
        this->channels = channels;
        allocate();
    });
    return 0;
}

void BilateralFilterCn::allocate() {
    const std::int64_t cells = gridcore::Shape{nx, ny, nz}.cells();
    weightGrid = gridcore::allocateGrid(cells);
    for (int c = 0; c < channels; ++c) sumGrid[c] = gridcore::allocateGrid(cells);
    auxGrid = gridcore::allocateGrid(cells);
}

void BilateralFilterCn::release() {
    float** grids[kMaxChannels + 2];
    int count = 0;
    grids[count++] = &weightGrid;
    // Takes in every slot, not just the first `channels`, so the list does not depend on the
    // current count; the two extra places hold weightGrid and auxGrid.
    for (float*& grid : sumGrid) grids[count++] = &grid;
    grids[count++] = &auxGrid;
    gridcore::releaseGrids(grids, count, gridcore::Shape{nx, ny, nz}.cells());
}

int BilateralFilterCn::proc(IMG<float, 1>* planes[], const IMG<float, 1>& guide) {
    if (!weightGrid || !planes || guide.roiWidth != width || guide.roiHeight != height || !usableImage(guide))
        return 2;
    // All planes are checked before the first is written, so a bad last channel cannot leave
    // earlier ones already filtered.
    for (int c = 0; c < channels; ++c)
        if (!planes[c] || !gridcore::wholePlaneOfSize(*planes[c], width, height)) return 2;
    const gridcore::Shape shape{nx, ny, nz};
    const bilateral::GuideAxis axis = bilateral::GuideAxis::make(rangeMin, rangeMax, rangeSampling, nz);
    bilateral::buildGrids(shape, spatialSampling, axis, guide, planes, channels, weightGrid, sumGrid, auxGrid);
    bilateral::slice(shape, spatialSampling, axis, guide, planes, sumGrid, channels);
    return 0;
}

}  // namespace qv
