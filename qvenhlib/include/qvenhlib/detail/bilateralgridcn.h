// The bilateral grid of one to eight float planes under one guide: the
// guide's cells, the pixel counts and their blur are computed once and
// shared; each plane has its own sum grid, blur, normalisation and slice.
// Grid geometry, value axis and results are those of BilateralFilter
// (bilateralgrid.h); there is no history.
#pragma once

#include "qvutils/img.h"

namespace qv {

class BilateralFilterCn {
public:
    static constexpr int kMaxChannels = 8;

    BilateralFilterCn() = default;
    ~BilateralFilterCn();
    BilateralFilterCn(const BilateralFilterCn&) = delete;
    BilateralFilterCn& operator=(const BilateralFilterCn&) = delete;

    // 5, with nothing changed, for a channel count outside 1..8 and for
    // every set-up BilateralFilter::setup refuses; otherwise 0. Reallocates
    // only when the grid or plane size or the channel count changed.
    int setup(int channels, int width, int height, int spatialSampling, float rangeMin, float rangeMax,
              float rangeSampling);

    // Filters planes[0 .. channels-1] in place under `guide`, which may be
    // one of them. 2, with nothing changed, unless every plane is a usable
    // whole image of the set-up's size and the guide's region, usable too,
    // has that size.
    int proc(IMG<float, 1>* planes[], const IMG<float, 1>& guide);

    // Checks every grid's guard word and frees the grids; raises
    // kErrGridGuard (after freeing) when one changed.
    void release();

    int nx = 0;
    int ny = 0;
    int nz = 0;
    float* weightGrid = nullptr;
    float* sumGrid[kMaxChannels] = {};
    int channels = 0;
    int spatialPad = 1;
    int rangePad = 1;
    int width = 0;
    int height = 0;
    float rangeMin = 0.0f;
    float rangeMax = 0.0f;
    int spatialSampling = 0;
    float rangeSampling = 0.0f;
    float* auxGrid = nullptr;

private:
    void allocate();
};

}  // namespace qv
