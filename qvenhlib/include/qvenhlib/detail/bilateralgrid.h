// Edge-preserving smoothing of one float plane on a bilateral grid.
//
// The plane's values are added into coarse cells chosen by pixel position
// (spatialSampling pixels a cell along x and y) and by the value of a guide
// plane (rangeSampling guide units a cell, scaled as below), the grid is
// blurred by [1 2 1] along each axis, each cell divided by its blurred pixel
// count, and every pixel reads its result back by trilinear interpolation at
// its own position and guide value. Guide values much more than one cell
// apart never mix, so the guide's edges survive while flat areas average
// over about three cells in every direction.
//
// Value axis: a guide value g is clamped to [rangeMin, rangeMax] and placed
// at (g - rangeMin) * (rangeMax - rangeMin) / rangeSampling cells above the
// axis's first data cell (for a range of width 1: (g - rangeMin) /
// rangeSampling). The axis holds a data cell for every such index up to
// rangeMax itself, at most 256 cells with frames; beyond that the top cell
// takes the rest.
//
// History: with useHistory set, each proc after the first following a
// set-up blends the new normalised grid with the previous one:
// b * previous + (1 - b) * new, with b = historyBlend limited to 0..1.
//
// Results: 0 success, 2 the planes do not match the set-up (or lack pixels,
// or their rows lie closer than a row), 4 a history blend that is not
// finite, 5 a set-up parameter refused. Raises kErrGridAlloc when a grid cannot be allocated
// and kErrGridGuard from release() when a grid's guard word changed; the
// destructor frees without raising.
#pragma once

#include <cstdint>

#include "qvutils/img.h"

namespace qv {

class BilateralFilter {
public:
    BilateralFilter() = default;
    ~BilateralFilter();
    BilateralFilter(const BilateralFilter&) = delete;
    BilateralFilter& operator=(const BilateralFilter&) = delete;

    // 5, with nothing changed, when spatialSampling < 2, when the range is
    // not finite with rangeMax above rangeMin and rangeSampling above 0, or
    // when the plane or the grid would be empty or beyond 32-bit cell
    // counts. Otherwise stores the parameters, reallocates only when the grid
    // or plane size or the history flag changed (the grids keep their
    // addresses otherwise), marks the next proc as the first and returns 0.
    int setup(int width, int height, int spatialSampling, int useHistory, float rangeMin, float rangeMax,
              float rangeSampling);

    // Filters `plane` in place under `guide` (which may be the plane). 2,
    // with nothing changed, unless the plane is a whole image of the set-up's
    // size and the guide's region has that size too (both usable, see
    // entrychecks.h); 4, with nothing changed, for a historyBlend that is not
    // finite, whether or not the history is kept.
    int proc(IMG<float, 1>& plane, const IMG<float, 1>& guide, float historyBlend);

    // Checks the grids' guard words and frees them; raises kErrGridGuard
    // (after freeing) when one changed.
    void release();

    // Bytes of the grids a set-up with these parameters allocates, or -1
    // when it would refuse them.
    static std::int64_t bytesNeeded(int width, int height, int spatialSampling, int useHistory, float rangeMin,
                                    float rangeMax, float rangeSampling);

    int nx = 0;
    int ny = 0;
    int nz = 0;
    float* weightGrid = nullptr;  // pixel count, then blurred count
    float* sumGrid = nullptr;     // sum of values, after normalisation the cell value
    int spatialPad = 1;
    int rangePad = 1;
    int width = 0;
    int height = 0;
    float rangeMin = 0.0f;
    float rangeMax = 0.0f;
    int spatialSampling = 0;
    float rangeSampling = 0.0f;
    float* auxGrid = nullptr;  // scratch of the blur
    int useHistory = 0;
    float* historyGrid = nullptr;  // the previous normalised grid, with useHistory only
    int firstRun = 1;

private:
    void allocate();
    void buildGrid(const IMG<float, 1>& plane, const IMG<float, 1>& guide, float historyBlend);
    void blendHistory(int layer, float historyBlend);
    void interpGrid(IMG<float, 1>& plane, const IMG<float, 1>& guide);
};

}  // namespace qv
