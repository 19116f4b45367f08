// Local histogram equalisation on a bilateral-shaped grid: one float plane
// remapped in place through smoothly varying local tone curves.
//
// The plane is cut into cells of spatialSampling x spatialSampling pixels;
// each cell counts the plane's values in bins of rangeSampling (scaled like
// the bilateral grid's value axis: a value v falls rangePad + 1 bins above
// the axis's start plus (v - rangeMin) * (rangeMax - rangeMin) /
// rangeSampling). Each histogram is clipped (clipControl), pulled towards a
// flat one (amount), blurred across neighbouring cells and bins, weighted
// (curveWeight) and accumulated into a curve rising from outputLow to
// outputLow + outputScale * (1 - outputLow). Every pixel then reads the
// curves trilinearly between the four cells around it and the two bins
// around its value, clamped to [rangeMin, rangeMax]: rangeMax maps to the
// top of the curve.
//
// History: as the bilateral grid's, on the finished curves.
//
// Results: 0 success, 2 the plane does not match the set-up (or lacks
// pixels, or its rows lie closer than a row), 4 a proc value that is not
// finite, 5 a set-up parameter refused. Raises kErrGridAlloc when a grid cannot be allocated
// and kErrGridGuard from release() when a grid's guard word changed; the
// destructor frees without raising.
#pragma once

#include "qvutils/img.h"

namespace qv {

class BilateralLocalHistEq {
public:
    BilateralLocalHistEq() = default;
    ~BilateralLocalHistEq();
    BilateralLocalHistEq(const BilateralLocalHistEq&) = delete;
    BilateralLocalHistEq& operator=(const BilateralLocalHistEq&) = delete;

    // 5, with nothing changed, for the set-ups BilateralFilter::setup
    // refuses (spatialSampling below 2, an unusable range, an empty plane or
    // grid, cell counts beyond 32 bits) and for output or curve values that
    // are not finite; otherwise stores the parameters,
    // reallocates only when the grid or plane size or the history flag
    // changed, marks the next proc as the first and returns 0.
    int setup(int width, int height, int spatialSampling, int useHistory, float rangeMin, float rangeMax,
              float rangeSampling, float outputLow, float outputScale, float curveStrength, float curvePivot);

    // Remaps `plane` in place. amount: 1 or more keeps each cell's own
    // histogram, 0 or less replaces it by a flat one; clipControl: 1 never
    // clips, 0.8 clips at 9.6 times a cell's mean bin, c <= 0.8 at 12 c times
    // it. 2, with nothing changed, unless the plane is a usable whole image
    // of the set-up's size; 4, with nothing changed, when amount,
    // historyBlend or clipControl is not finite.
    int proc(IMG<float, 1>& plane, float amount, float historyBlend, float clipControl);

    // The weight of one bin in the cumulative curves: an asymmetric Gaussian
    // bump around bin curvePivot * nz, 1 + curveStrength at its peak for a
    // positive strength; a negative strength raises the bins far from the
    // pivot towards 1 - curveStrength instead.
    float curveWeight(int bin) const;

    // Checks the grids' guard words and frees them; raises kErrGridGuard
    // (after freeing) when one changed.
    void release();

    int nx = 0;
    int ny = 0;
    int nz = 0;  // bins a cell
    float* histGrid = nullptr;  // histograms, after a proc the curves
    int spatialPad = 1;
    int rangePad = 1;
    int width = 0;
    int height = 0;
    float rangeMin = 0.0f;
    float rangeMax = 0.0f;
    int spatialSampling = 0;
    float rangeSampling = 0.0f;
    float clipControl = 1.0f;
    float curveStrength = 0.0f;
    float curvePivot = 0.5f;
    float outputLow = 0.05f;
    float outputScale = 0.95f;
    float curveWidth = 0.3f;
    float clipFactor = 12.0f;
    float* auxGrid = nullptr;
    int useHistory = 0;
    float* historyGrid = nullptr;
    int firstRun = 1;

private:
    void allocate();
    void buildGrid(const IMG<float, 1>& plane, float amount, float historyBlend);
    void blendHistory(int layer, float historyBlend);
    void interpGrid(IMG<float, 1>& plane);
};

// The per-cell steps of the equalisation on the nz bins of one cell.
namespace histeq {

// Clip level clipControl * L with L = clipFactor times the mean bin, or,
// when clipControl > 0.8 and the highest bin p exceeds L,
// 0.8 L + (p - 0.8 L) (clipControl - 0.8) / 0.2; the part of every bin above
// the level is taken off and spread evenly over all bins.
void clipCell(float* bins, int nz, float clipControl, float clipFactor);

// bins := bins * b + (1 - b) * (sum of the bins / (nz - 4)) with b = amount
// limited to 0..1 (NaN taken as 1); nothing when b is 0.99 or more.
void flattenCell(float* bins, int nz, float amount);

// The cumulative curve: bins 0..1 := weight * 1e-12, the data bins
// 2..nz-3 := 1e-12 plus the weighted sum up to each, the top bins := weight
// times the total; then all scaled so that the total lands on
// outputLow + outputScale * (1 - outputLow), plus outputLow.
void curveCell(float* bins, int nz, const float* weights, float outputLow, float outputScale);

}  // namespace histeq

}  // namespace qv
