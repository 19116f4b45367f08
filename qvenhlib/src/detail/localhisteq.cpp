/*
 * Equalises contrast locally by giving each spatial cell of a plane its own tone curve. setup
 * fixes the grid's shape and must succeed before proc. proc counts the pixels into a histogram per
 * cell, clips and flattens the histograms, blurs the grid, accumulates each histogram into a curve
 * and, with history on, blends the curves with those of the previous call. The same grid array
 * holds counts first and curves afterwards. Finally every pixel is replaced by an interpolated
 * read between neighbouring cells' curves.
 */
#include "qvenhlib/detail/localhisteq.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "gridcore.h"
#include "prim/convert.h"
#include "prim/vector.h"

namespace qv {
namespace {

using gridcore::kPad;

// The bin axis. A value v counts in bin trunc((v - rangeMin) * scale + 2),
// saturated to 8 bits and held at most at the last bin: values at rangeMax
// (or beyond) count above the data bins and stay out of the sums. A value
// reads the curves at (clamp(v) - rangeMin) * scale + 1, one bin lower, held
// at most at the last data bin. The axis has the m + 4 bins of the
// half-open range, more when the scale reaches further than the span (a
// span other than 1), so that rangeMax reads a data bin; at most 256.
struct BinAxis {
    // With range 0 to 1 and rangeSampling 0.25, scale is 4 and nz 8, so the data bins are 2 to 5.
    // A value of 0.5 counts in bin 4 and reads at 3; a value of 1 counts in bin 6, outside the
    // sums, and reads at 5.
    float rangeMin;
    float rangeMax;
    float scale;
    int nz;

    static int cellsFor(float rangeMin, float rangeMax, float rangeSampling) {
        // The bin count is not known yet, so the probe carries the maximum; readCoordinate does
        // not use it.
        const BinAxis probe{rangeMin, rangeMax, gridcore::indexScale(rangeMin, rangeMax, rangeSampling),
                            gridcore::kMaxValueCells};
        const float top = probe.readCoordinate(rangeMax);
        const std::int64_t topBin =
            top < gridcore::kMaxValueCells ? static_cast<std::int64_t>(std::ceil(top)) : gridcore::kMaxValueCells;
        // For range 0 to 2 and rangeSampling 0.5, scale is 4 and the top reads at 9, so 12 bins
        // are needed where spanCells alone gives 8.
        const std::int64_t cells = std::max(gridcore::spanCells(rangeMin, rangeMax, rangeSampling), topBin + 3);
        return static_cast<int>(std::min<std::int64_t>(cells, gridcore::kMaxValueCells));
    }

    int countBin(float v) const {
        float t = v - rangeMin;
        t *= scale;
        t += kPad + 1.0f;
        // Saturation sends values far below rangeMin to bin 0 and keeps the index from going
        // negative.
        const int bin = prim::roundSaturate<unsigned char>(t, prim::Round::Zero);
        return bin < nz - 1 ? bin : nz - 1;
    }
    float readCoordinate(float v) const {
        v = v > rangeMin ? v : rangeMin;  // NaN lands on rangeMin
        v = v < rangeMax ? v : rangeMax;
        float zc = v - rangeMin;
        zc *= scale;
        zc += static_cast<float>(kPad);
        return zc;
    }
};

}  // namespace

namespace histeq {

// Limits the peaks of one histogram and spreads what was cut evenly over all bins, so the total is
// kept. Bins 8, 0, 0, 0 with clipFactor 2 and clipControl 0.5 have limit 4 and level 2; the excess
// 6 adds 1.5 to each, giving 3.5, 1.5, 1.5, 1.5.
void clipCell(float* bins, int nz, float clipControl, float clipFactor) {
    double sum = 0.0;
    float peak = 0.0f;
    for (int z = 0; z < nz; ++z) {
        sum += bins[z];
        peak = bins[z] > peak ? bins[z] : peak;
    }
    const double limit = sum / nz * clipFactor;
    double level = clipControl * limit;
    // Above 0.8 the level climbs in a straight line from 0.8 * limit to the peak, so at 1 nothing
    // is clipped. It joins the lower branch without a jump.
    if (clipControl > 0.8f && peak > limit)
        level = 0.8 * limit + (peak - 0.8 * limit) * (clipControl - 0.8) / 0.2;
    const auto clip = static_cast<float>(level);
    double excess = 0.0;
    for (int z = 0; z < nz; ++z)
        if (bins[z] > clip) excess += bins[z] - clip;
    const auto spread = static_cast<float>(excess / nz);
    for (int z = 0; z < nz; ++z) bins[z] = std::min(bins[z], clip) + spread;
}

// Blends a histogram towards an even one, which accumulates to a straight ramp. With b = 0.5, a
// bin of 5 and flat = 3 become 4; an amount of 0.99 or more changes nothing.
void flattenCell(float* bins, int nz, float amount) {
    const float b = amount < 1.0f ? (amount > 0.0f ? amount : 0.0f) : 1.0f;  // NaN takes 1
    if (!(b < 0.99f)) return;
    double sum = 0.0;
    for (int z = 0; z < nz; ++z) sum += bins[z];
    const auto flat = static_cast<float>(sum / (nz - 2 * kPad - 2));
    for (int z = 0; z < nz; ++z) bins[z] = bins[z] * b + (1.0f - b) * flat;
}

// Turns one histogram into its curve in place: a weighted running sum over the data bins, scaled
// to end at outputLow + outputScale * (1 - outputLow). With outputLow 0.1 and outputScale 1, half
// the total maps to 0.55 and the whole to 1.
void curveCell(float* bins, int nz, const float* weights, float outputLow, float outputScale) {
    const int firstData = kPad + 1, lastData = nz - kPad - 2;
    for (int z = 0; z < firstData; ++z) bins[z] = weights[z] * 1e-12f;
    // The tiny start value keeps the divisor above zero when the data bins are all empty.
    double acc = 1e-12;
    for (int z = firstData; z <= lastData; ++z) {
        acc += static_cast<double>(weights[z]) * bins[z];
        bins[z] = static_cast<float>(acc);
    }
    for (int z = lastData + 1; z < nz; ++z) bins[z] = static_cast<float>(weights[z] * acc);
    // Dividing by the cell's own total also cancels the gain the blur leaves in the bins.
    const double norm = acc / outputScale / (1.0 - outputLow);
    for (int z = 0; z < nz; ++z) bins[z] = static_cast<float>(bins[z] / norm + outputLow);
}

}  // namespace histeq

BilateralLocalHistEq::~BilateralLocalHistEq() {
    // Frees without the guard check that release makes, so a changed guard word cannot raise from
    // the destructor.
    for (float** grid : {&histGrid, &auxGrid, &historyGrid}) gridcore::freeGrid(*grid);
}

// Returns 0, or 5 when a value is not finite or no shape fits; nothing is stored in that case. The
// output and curve values can change without a new allocation.
int BilateralLocalHistEq::setup(int width, int height, int spatialSampling, int useHistory, float rangeMin,
                                float rangeMax, float rangeSampling, float outputLow, float outputScale,
                                float curveStrength, float curvePivot) {
    const gridcore::Setup setup{width, height, spatialSampling, rangeMin, rangeMax, rangeSampling};
    gridcore::Shape shape;
    if (!allFinite({outputLow, outputScale, curveStrength, curvePivot}) ||
        !gridcore::setupShape(setup, BinAxis::cellsFor, &shape))
        return 5;
    this->outputLow = outputLow;
    this->outputScale = outputScale;
    this->curveStrength = curveStrength;
    this->curvePivot = curvePivot;
    const int history = useHistory != 0 ? 1 : 0;
    // useHistory is updated inside the callback, after the old grids are gone and just before
    // allocate reads it.
    gridcore::applySetup(*this, setup, shape, history != this->useHistory || !histGrid, [&] {
        this->useHistory = history;
        allocate();
    });
    // Every set-up restarts the history, even when the grids are kept, so old curves do not mix
    // with new settings.
    firstRun = 1;
    return 0;
}

// The cells stay uninitialised: buildGrid fills the first two grids on each run, and the first run
// fills the history grid by copying.
void BilateralLocalHistEq::allocate() {
    const std::int64_t cells = gridcore::Shape{nx, ny, nz}.cells();
    histGrid = gridcore::allocateGrid(cells);
    auxGrid = gridcore::allocateGrid(cells);
    if (useHistory) historyGrid = gridcore::allocateGrid(cells);
}

void BilateralLocalHistEq::release() {
    float** const grids[] = {&histGrid, &auxGrid, &historyGrid};
    gridcore::releaseGrids(grids, 3, gridcore::Shape{nx, ny, nz}.cells());
}

// Weights a bin by a bell curve around the pivot, with separate widths below and above it. A
// strength of 0.5 gives 1.5 at the centre and about 1 far away; -0.5 gives the reverse, so weights
// never drop below 1. A heavier weight makes the curve steeper there.
float BilateralLocalHistEq::curveWeight(int bin) const {
    const double centre = static_cast<double>(curvePivot) * nz;
    // The small addend avoids a division by zero when the pivot sits at an end of the axis.
    const double left = curveWidth * centre + 1e-6;
    const double right = curveWidth * (1.0 - curvePivot) * nz + 1e-6;
    const double d = bin - centre;
    const double scaled = d / (d > 0.0 ? right : left);
    const double e = std::exp(-(scaled * scaled));
    if (curveStrength > 0.0f) return static_cast<float>(1.0 + curveStrength * e);
    return static_cast<float>(1.0 - curveStrength * (1.0 - e));
}

// Returns 0 when done, 2 without grids or with a plane of another size, and 4 for a value that is
// not finite.
int BilateralLocalHistEq::proc(IMG<float, 1>& plane, float amount, float historyBlend, float clipControl) {
    if (!histGrid || !gridcore::wholePlaneOfSize(plane, width, height)) return 2;
    if (!allFinite({amount, historyBlend, clipControl})) return 4;
    this->clipControl = clipControl;
    buildGrid(plane, amount, historyBlend);
    interpGrid(plane);
    // Cleared only after a complete run, so the next one finds a filled history to blend with.
    firstRun = 0;
    return 0;
}

// Counting, clipping and flattening in one pass over the layers; the curves
// and the history blend as each layer's blur completes.
void BilateralLocalHistEq::buildGrid(const IMG<float, 1>& plane, float amount, float historyBlend) {
    const gridcore::Shape shape{nx, ny, nz};
    const std::int64_t layer = shape.layerCells();
    const int length = static_cast<int>(layer);
    const BinAxis axis{rangeMin, rangeMax, gridcore::indexScale(rangeMin, rangeMax, rangeSampling), nz};
    const int s = spatialSampling;
    const int runs = width / s + (width % s != 0 ? 1 : 0);  // one run of pixels a cell
    const float clip = clipControl;
    const float factor = clipFactor;
    const std::int64_t pixels = static_cast<std::int64_t>(width) * height;
    gridcore::forEachLayer(shape, 4 * shape.cells() + pixels, [&](int cy) {
        float* cells = histGrid + cy * layer;
        // The quarter count gives cells without pixels an even histogram, and so a usable ramp.
        prim::vectorSet(0.25f, cells, length);  // every bin starts with a quarter count
        // The blur reads the outer frame of aux but never writes it, so it is set here.
        prim::vectorZero(auxGrid + cy * layer, length);
        if (cy >= 2 * kPad && cy < ny - 2 * kPad) {
            int y0, y1;
            // Each layer counts only its own pixel rows, so no two threads add to the same bin.
            gridcore::layerRows(cy, s, height, &y0, &y1);
            for (int y = y0; y < y1; ++y) {
                const float* v = plane.row(y);
                for (int run = 0; run < runs; ++run) {
                    const int x0 = run * s;
                    // Comparing the remaining width avoids an overflow in x0 + s and shortens the
                    // last run: width 100 at 8 a cell ends with pixels 96 to 99.
                    const int x1 = width - x0 > s ? x0 + s : width;
                    float* bins = cells + (2 * kPad + run) * nz;
                    for (int x = x0; x < x1; ++x) bins[axis.countBin(v[x])] += 1.0f;
                }
            }
        }
        for (int cx = 0; cx < nx; ++cx) {
            histeq::clipCell(cells + cx * nz, nz, clip, factor);
            histeq::flattenCell(cells + cx * nz, nz, amount);
        }
    });

    std::vector<float> weights(static_cast<std::size_t>(nz));
    for (int z = 0; z < nz; ++z) weights[static_cast<std::size_t>(z)] = curveWeight(z);
    gridcore::blur(histGrid, auxGrid, shape, [&](int cy) {
        // The outer frame gets no curves; interpGrid never reads it.
        if (cy >= kPad && cy < ny - kPad) {
            float* cells = histGrid + cy * layer;
            for (int cx = kPad; cx < nx - kPad; ++cx)
                histeq::curveCell(cells + cx * nz, nz, weights.data(), outputLow, outputScale);
        }
        // Blending comes after the curves, so the history holds finished curves and not counts.
        blendHistory(cy, historyBlend);
    });
}

void BilateralLocalHistEq::blendHistory(int layer, float historyBlend) {
    if (!useHistory) return;
    const std::int64_t length = gridcore::Shape{nx, ny, nz}.layerCells();
    gridcore::blendHistory(historyGrid + layer * length, histGrid + layer * length, length, firstRun != 0,
                           historyBlend);
}

void BilateralLocalHistEq::interpGrid(IMG<float, 1>& plane) {
    const BinAxis axis{rangeMin, rangeMax, gridcore::indexScale(rangeMin, rangeMax, rangeSampling), nz};
    const std::int64_t layer = gridcore::Shape{nx, ny, nz}.layerCells();
    const gridcore::Columns columns = gridcore::columnTable(width, spatialSampling, nz);
    const int* offset = columns.offset.data();
    const float* fx = columns.fraction.data();
    // The last data bin. A read there has fraction 0, and its upper neighbour nz - 2 still lies
    // inside the grid.
    const float topData = static_cast<float>(nz - kPad - 2);
    parallelFor(
        0, height,
        [&](int y) {
            // Rows only read the grid and write their own pixels, so they can run in any order.
            const gridcore::RowCell cell = gridcore::rowCell(y, spatialSampling);
            const float* l0 = histGrid + cell.index * layer;
            const float* l1 = l0 + layer;
            float* v = plane.row(y);
            for (int x = 0; x < width; ++x) {
                // A NaN pixel reads at rangeMin, so it is replaced by the low end of the curve.
                float zc = axis.readCoordinate(v[x]);
                zc = zc < topData ? zc : topData;
                const int z = static_cast<int>(zc);
                v[x] = gridcore::trilinear(l0, l1, offset[x] + z, nz, fx[x], cell.fraction, zc - static_cast<float>(z));
            }
        },
        Schedule::Dynamic, gridcore::worthThreads(static_cast<std::int64_t>(width) * height));
}

}  // namespace qv
