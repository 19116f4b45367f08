#include "qvenhlib/detail/bilateralgridcn.h"

#include "bilateralcore.h"
#include "gridcore.h"

namespace qv {
namespace {

bool wholePlaneOfSize(const IMG<float, 1>* plane, int width, int height) {
    return plane && plane->width == width && plane->height == height && plane->roiWidth == width &&
           plane->roiHeight == height;
}

}  // namespace

BilateralFilterCn::~BilateralFilterCn() {
    gridcore::freeGrid(weightGrid);
    for (float*& grid : sumGrid) gridcore::freeGrid(grid);
    gridcore::freeGrid(auxGrid);
}

int BilateralFilterCn::setup(int channels, int width, int height, int spatialSampling, float rangeMin,
                             float rangeMax, float rangeSampling) {
    if (channels < 1 || channels > kMaxChannels || spatialSampling < 2 ||
        !gridcore::usableRange(rangeMin, rangeMax, rangeSampling))
        return 5;
    gridcore::Shape shape;
    if (!gridcore::makeShape(width, height, spatialSampling,
                             bilateral::GuideAxis::cellsFor(rangeMin, rangeMax, rangeSampling), &shape))
        return 5;
    const bool sizeChanged = width != this->width || height != this->height;
    this->width = width;
    this->height = height;
    this->rangeMin = rangeMin;
    this->rangeMax = rangeMax;
    this->spatialSampling = spatialSampling;
    this->rangeSampling = rangeSampling;
    if (shape.nx != nx || shape.ny != ny || shape.nz != nz || channels != this->channels || sizeChanged ||
        !weightGrid) {
        release();
        nx = shape.nx;
        ny = shape.ny;
        nz = shape.nz;
        this->channels = channels;
        allocate();
    }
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
    for (float*& grid : sumGrid) grids[count++] = &grid;
    grids[count++] = &auxGrid;
    gridcore::releaseGrids(grids, count, gridcore::Shape{nx, ny, nz}.cells());
}

int BilateralFilterCn::proc(IMG<float, 1>* planes[], const IMG<float, 1>& guide) {
    if (!weightGrid || !planes || guide.roiWidth != width || guide.roiHeight != height) return 2;
    for (int c = 0; c < channels; ++c)
        if (!wholePlaneOfSize(planes[c], width, height)) return 2;
    const gridcore::Shape shape{nx, ny, nz};
    const bilateral::GuideAxis axis = bilateral::GuideAxis::make(rangeMin, rangeMax, rangeSampling, nz);
    bilateral::buildGrids(shape, spatialSampling, axis, guide, planes, channels, weightGrid, sumGrid, auxGrid);
    bilateral::slice(shape, spatialSampling, axis, guide, planes, sumGrid, channels);
    return 0;
}

}  // namespace qv
