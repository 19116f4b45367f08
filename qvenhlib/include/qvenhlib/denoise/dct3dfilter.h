// Collaborative filtering of matched block groups in the 3-D DCT domain.
//
// For every reference block of a CBMMatchGrid, the eight matched 8x8 blocks
// (in match order) are stacked into an 8x8x8 group, transformed by the
// orthonormal 3-D DCT (qv::nDCT8x8x8: entry f * 64 + v * 8 + u holds
// frequency f across the blocks, v vertical, u horizontal) and every
// coefficient c with -T < c < T is set to 0, T = coefTable[v * 8 + u] *
// thresholdScale for all eight f (a coefficient of exactly +-T survives).
// With gainWeight above 0.05 the survivors other than the DC are then
// amplified by gain = min(maxGain, (total / (keptSum + 0.001) - 1) *
// gainWeight + 1) when that exceeds 1.05, total and keptSum being the plain
// sums of all coefficients and of the surviving ones. The group goes back
// through the inverse transform with the weight 1 / (kept + 1), kept the
// number of survivors including the DC. Blocks are always read from a copy
// of the tile, so no group sees filtered pixels; the tile finally holds
// (epsilon * p + sum weight * filtered) / (epsilon + sum weight) at every
// pixel, and a pixel of no matched block keeps its value p.
//
// One filter serves one caller at a time; the group loop runs on the
// calling thread (the transforms open no parallel region of their own).
#pragma once

#include "qvenhlib/denoise/imbmann.h"
#include "qvutils/img.h"

namespace qv {

class CDCT3DFilter {
public:
    CDCT3DFilter() = default;
    ~CDCT3DFilter();
    CDCT3DFilter(const CDCT3DFilter&) = delete;
    CDCT3DFilter& operator=(const CDCT3DFilter&) = delete;

    // Takes the tile size and block and group sizes from the grid, copies the
    // 64 entries of `table` (entry v * 8 + u) and stores gainWeight. 1 when
    // ready; 0, with no arrays, when the grid's block size or k is not 8,
    // the table is missing or holds a value that is not finite, or gainWeight
    // is not finite. Raises kErrWorkStack when the work stack cannot
    // be allocated.
    int setup(const CBMMatchGrid& grid, const float* table, float gainWeight);

    // Sets thresholdScale and rebuilds the 512 thresholds from it; a scale
    // that is not finite changes nothing.
    void setThresholdScale(float scale);

    // Filters the tile's region of interest in place with the matches of
    // `grid` and the thresholds at `thresholdScale`. 0 when done; 4, with the
    // tile and thresholdScale untouched, when no set-up succeeded, when the
    // region's size is not the set-up's tile size or the tile is not usable
    // (entrychecks.h), when the scale, epsilon, gainWeight or maxGain is not
    // finite, or when the grid does not
    // fit the tile (its k not the group size, or a matched block reaching
    // beyond the region). Work images raise as image allocation does.
    int filterGroup(GIMG<float>& tile, const CBMMatchGrid& grid, float thresholdScale);

    // Frees the arrays; the filter must be set up again before filtering.
    void release();

    int tileWidth = 0;
    int tileHeight = 0;
    int blockSize = 0;
    int groupSize = 0;
    float epsilon = 1e-7f;
    float thresholdScale = 0.0f;
    float* coefTable = nullptr;   // 64 entries
    float* thresholds = nullptr;  // 512 entries, one a 3-D coefficient
    int blockArea = 0;
    int stackSize = 0;
    float* stack = nullptr;  // aligned work stack of 512 floats
    float gainWeight = 0.0f;
    float maxGain = 1.25f;

private:
    bool ready() const;
    bool matchesFit(const GIMG<float>& tile, const CBMMatchGrid& grid) const;
    float shrinkGroup();
};

}  // namespace qv
