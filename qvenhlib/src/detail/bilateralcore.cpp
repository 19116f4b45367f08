/*
 * Averages image planes through a coarse 3-D grid whose cells are indexed by row block, column
 * block and guide value. buildGrids runs first: it splats pixels into a weight grid and one sum
 * grid per plane, blurs them and divides each sum by the weight. slice then reads those quotients
 * back into the planes by interpolation. Both need the same Shape, sampling and GuideAxis, with
 * the axis made for the shape's nz, or pixels would read other cells than the ones they fed.
 */
#include "bilateralcore.h"

#include <algorithm>
#include <vector>

#include "prim/vector.h"

namespace qv::bilateral {

using gridcore::Shape;

// Sizes the pointer arrays in splatLayer, so callers of buildGrids must keep count at 8 or below.
constexpr int kMaxPlanes = 8;

// Takes the larger of the span's cell count and what the top guide value needs. With range 0 to 1
// and sampling 0.25 the scale is 4, so rangeMax lands in cell 4 + 2 = 6 and needs 6 + 3 = 9 cells,
// one more than the span's 4 + 4.
int GuideAxis::cellsFor(float rangeMin, float rangeMax, float rangeSampling) {
    const GuideAxis probe{rangeMin, rangeMax, gridcore::indexScale(rangeMin, rangeMax, rangeSampling),
                          gridcore::kMaxValueCells};
    // The cell of a guide at rangeMax, computed as every pixel's is.
    const float top = probe.offset(rangeMax) + 2.0f;
    // Compared as a float first, because converting a value too large for the integer type is
    // undefined.
    const std::int64_t topIndex = top < gridcore::kMaxValueCells ? static_cast<std::int64_t>(top)
                                                                  : gridcore::kMaxValueCells;
    const std::int64_t cells = std::max(gridcore::spanCells(rangeMin, rangeMax, rangeSampling), topIndex + 3);
    return static_cast<int>(std::min<std::int64_t>(cells, gridcore::kMaxValueCells));
}

// The 3 mirrors the topIndex + 3 of cellsFor: 9 cells give a topCell of 6.
GuideAxis GuideAxis::make(float rangeMin, float rangeMax, float rangeSampling, int nz) {
    return {rangeMin, rangeMax, gridcore::indexScale(rangeMin, rangeMax, rangeSampling), nz - 3};
}

namespace {

// The pixel rows of data layer cy, added into that layer of the grids.
void splatLayer(int cy, const Shape& shape, int sampling, const GuideAxis& axis, const IMG<float, 1>& guide,
                const IMG<float, 1>* const* planes, int count, float* weight, float* const* sums) {
    const int width = guide.roiWidth;
    const int nz = shape.nz;
    const std::int64_t layer = shape.layerCells();
    // Rounds up: width 10 with sampling 4 gives 3 runs, the last holding pixels 8 and 9.
    const int runs = width / sampling + (width % sampling != 0 ? 1 : 0);  // one run of pixels a cell
    int y0, y1;
    gridcore::layerRows(cy, sampling, guide.roiHeight, &y0, &y1);
    float* weightLayer = weight + cy * layer;
    float* sumLayer[kMaxPlanes];
    for (int c = 0; c < count; ++c) sumLayer[c] = sums[c] + cy * layer;
    for (int y = y0; y < y1; ++y) {
        const float* g = guide.row(y);
        const float* values[kMaxPlanes];
        for (int c = 0; c < count; ++c) values[c] = planes[c]->row(y);
        for (int run = 0; run < runs; ++run) {
            const int x0 = run * sampling;
            const int x1 = width - x0 > sampling ? x0 + sampling : width;
            // The guide cells of one column lie next to each other, so a step in x is nz floats.
            const int cellOffset = (2 * gridcore::kPad + run) * nz;
            float* weightCell = weightLayer + cellOffset;
            for (int x = x0; x < x1; ++x) {
                const int z = axis.splatCell(g[x]);
                weightCell[z] += 1.0f;
                for (int c = 0; c < count; ++c) sumLayer[c][cellOffset + z] += values[c][x];
            }
        }
    }
}

}  // namespace

void slice(const Shape& shape, int sampling, const GuideAxis& axis, const IMG<float, 1>& guide,
           IMG<float, 1>* const* planes, const float* const* grids, int count) {
    const int width = guide.roiWidth;
    const int height = guide.roiHeight;
    const std::int64_t layer = shape.layerCells();
    const int nz = shape.nz;
    // Depends on x alone, so one table serves all rows and planes.
    const gridcore::Columns columns = gridcore::columnTable(width, sampling, nz);
    const int* offset = columns.offset.data();
    const float* fx = columns.fraction.data();
    constexpr int kBand = 8;  // rows that share one scratch row
    const std::int64_t work = static_cast<std::int64_t>(width) * height * (count + 1);
    parallelFor(
        0, (height + kBand - 1) / kBand,
        [&](int band) {
            std::vector<int> zRow(static_cast<std::size_t>(width));
            std::vector<float> fzRow(static_cast<std::size_t>(width));
            const int yEnd = std::min(height, (band + 1) * kBand);
            for (int y = band * kBand; y < yEnd; ++y) {
                const float* g = guide.row(y);
                // Worked out once per row for all planes, and kept apart from g, which an output
                // row may overwrite.
                for (int x = 0; x < width; ++x) axis.sliceCell(g[x], &zRow[x], &fzRow[x]);
                const gridcore::RowCell cell = gridcore::rowCell(y, sampling);
                for (int c = 0; c < count; ++c) {
                    const float* l0 = grids[c] + cell.index * layer;
                    const float* l1 = l0 + layer;
                    float* out = planes[c]->row(y);
                    for (int x = 0; x < width; ++x)
                        out[x] = gridcore::trilinear(l0, l1, offset[x] + zRow[x], nz, fx[x], cell.fraction, fzRow[x]);
                }
            }
        },
        Schedule::Dynamic, gridcore::worthThreads(work));
}

void buildGrids(const Shape& shape, int sampling, const GuideAxis& axis, const IMG<float, 1>& guide,
                const IMG<float, 1>* const* planes, int count, float* weight, float* const* sums, float* aux,
                const std::function<void(int, int)>& sumLayerDone) {
    const std::int64_t layer = shape.layerCells();
    const int length = static_cast<int>(layer);
    const std::int64_t pixels = static_cast<std::int64_t>(guide.roiWidth) * guide.roiHeight;
    // Each layer is set, then receives the pixels of its rows: one pass.
    gridcore::forEachLayer(shape, (count + 2) * (shape.cells() + pixels), [&](int cy) {
        const std::int64_t at = cy * layer;
        // A tiny start value instead of 0 spares empty cells a 0 / 0. It vanishes where a pixel
        // lands, as 1e-11 + 1 rounds to 1 in float.
        prim::vectorSet(1e-11f, weight + at, length);
        for (int c = 0; c < count; ++c) prim::vectorZero(sums[c] + at, length);
        prim::vectorZero(aux + at, length);
        if (cy >= 2 * gridcore::kPad && cy < shape.ny - 2 * gridcore::kPad)
            splatLayer(cy, shape, sampling, axis, guide, planes, count, weight, sums);
    });
    // Must finish before any sum is blurred, since the callback below divides by the blurred
    // weights.
    gridcore::blur(weight, aux, shape);
    for (int c = 0; c < count; ++c) {
        float* sum = sums[c];
        gridcore::blur(sum, aux, shape, [&](int cy) {
            // The cells no pixel reached end near 0: a sum of 0 over 1e-11.
            const std::int64_t at = cy * layer;
            // The quotient replaces the sum, while weight stays intact for the next plane.
            prim::vectorDiv(sum + at, weight + at, sum + at, length);
            if (sumLayerDone) sumLayerDone(c, cy);
        });
    }
}

}  // namespace qv::bilateral
