#include "qvenhlib/detail/bilateralgrid.h"

#include "bilateralcore.h"
#include "gridcore.h"
#include "prim/vector.h"

namespace qv {
namespace {

bool gridShape(int width, int height, int spatialSampling, float rangeMin, float rangeMax, float rangeSampling,
               gridcore::Shape* shape) {
    if (spatialSampling < 2 || !gridcore::usableRange(rangeMin, rangeMax, rangeSampling)) return false;
    return gridcore::makeShape(width, height, spatialSampling,
                               bilateral::GuideAxis::cellsFor(rangeMin, rangeMax, rangeSampling), shape);
}

bool wholePlaneOfSize(const IMG<float, 1>& plane, int width, int height) {
    return plane.width == width && plane.height == height && plane.roiWidth == width && plane.roiHeight == height;
}

}  // namespace

BilateralFilter::~BilateralFilter() {
    for (float** grid : {&weightGrid, &sumGrid, &auxGrid, &historyGrid}) gridcore::freeGrid(*grid);
}

std::int64_t BilateralFilter::bytesNeeded(int width, int height, int spatialSampling, int useHistory,
                                          float rangeMin, float rangeMax, float rangeSampling) {
    gridcore::Shape shape;
    if (!gridShape(width, height, spatialSampling, rangeMin, rangeMax, rangeSampling, &shape)) return -1;
    const int grids = useHistory != 0 ? 4 : 3;
    return grids * (shape.cells() + 1) * static_cast<std::int64_t>(sizeof(float));
}

int BilateralFilter::setup(int width, int height, int spatialSampling, int useHistory, float rangeMin,
                           float rangeMax, float rangeSampling) {
    gridcore::Shape shape;
    if (!gridShape(width, height, spatialSampling, rangeMin, rangeMax, rangeSampling, &shape)) return 5;
    const bool sizeChanged = width != this->width || height != this->height;
    this->width = width;
    this->height = height;
    this->rangeMin = rangeMin;
    this->rangeMax = rangeMax;
    this->spatialSampling = spatialSampling;
    this->rangeSampling = rangeSampling;
    const int history = useHistory != 0 ? 1 : 0;
    if (shape.nx != nx || shape.ny != ny || shape.nz != nz || history != this->useHistory || sizeChanged ||
        !weightGrid) {
        release();
        nx = shape.nx;
        ny = shape.ny;
        nz = shape.nz;
        this->useHistory = history;
        allocate();
    }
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
    gridcore::releaseGrids(grids, 4, gridcore::Shape{nx, ny, nz}.cells());
}

int BilateralFilter::proc(IMG<float, 1>& plane, const IMG<float, 1>& guide, float historyBlend) {
    if (!weightGrid || !wholePlaneOfSize(plane, width, height) || guide.roiWidth != width ||
        guide.roiHeight != height)
        return 2;
    buildGrid(plane, guide, historyBlend);
    interpGrid(plane, guide);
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
    float* history = historyGrid + layer * length;
    float* current = sumGrid + layer * length;
    const int n = static_cast<int>(length);
    if (!firstRun) {
        // NaN takes 0: the new grid alone.
        const float b = historyBlend > 0.0f ? (historyBlend < 1.0f ? historyBlend : 1.0f) : 0.0f;
        prim::vectorMulC(history, b, history, n);
        prim::vectorMulC(current, 1.0f - b, current, n);
        prim::vectorAdd(current, history, current, n);
    }
    prim::vectorCopy(current, history, n);
}

void BilateralFilter::interpGrid(IMG<float, 1>& plane, const IMG<float, 1>& guide) {
    IMG<float, 1>* planes[] = {&plane};
    const float* grids[] = {sumGrid};
    bilateral::slice({nx, ny, nz}, spatialSampling, bilateral::GuideAxis::make(rangeMin, rangeMax, rangeSampling, nz),
                     guide, planes, grids, 1);
}

}  // namespace qv
