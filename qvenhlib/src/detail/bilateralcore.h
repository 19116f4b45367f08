// What the one- and the multi-channel bilateral grid share: the guide's
// value axis, the splat of values into sum grids and the slice back.
//
// Guide axis. A guide value g, clamped to [rangeMin, rangeMax] (NaN taken as
// rangeMin), has the offset u = (g - rangeMin) * scale with the index scale
// scale = (rangeMax - rangeMin) / rangeSampling; it splats into cell
// trunc(u + 2) and reads back at the continuous coordinate u + 1.5. The axis
// is sized so that every index this scale produces is a data cell, rangeMax
// included: m + 4 cells for the half-open range (m = ceil(span / sampling)),
// more when the scale reaches further (a span other than 1, or a whole
// number of cells, whose closed top end needs one more), at most 256. Where
// that cap bites, splat indexes stop at the last data cell and the slice's
// lower cell does too, with the coordinate held at most one cell above it:
// one rule for both, which never acts while the axis is large enough.
#pragma once

#include <functional>

#include "gridcore.h"
#include "qvutils/img.h"

namespace qv::bilateral {

struct GuideAxis {
    float rangeMin = 0.0f;
    float rangeMax = 0.0f;
    float scale = 0.0f;
    int topCell = 0;  // the last data cell, nz - 3

    // Cells of the axis for a usable range (gridcore::usableRange), capped
    // at gridcore::kMaxValueCells.
    static int cellsFor(float rangeMin, float rangeMax, float rangeSampling);
    static GuideAxis make(float rangeMin, float rangeMax, float rangeSampling, int nz);

    float offset(float g) const {
        g = g > rangeMin ? g : rangeMin;  // NaN lands on rangeMin
        g = g < rangeMax ? g : rangeMax;
        float u = g - rangeMin;
        u *= scale;
        return u;
    }
    int splatCell(float g) const {
        float t = offset(g) + 2.0f;
        const float top = static_cast<float>(topCell);
        t = t < top ? t : top;
        return static_cast<int>(t);
    }
    void sliceCell(float g, int* z, float* fz) const {
        float zc = offset(g) + 1.5f;
        const float top = static_cast<float>(topCell + 1);
        zc = zc < top ? zc : top;
        int zi = static_cast<int>(zc);
        zi = zi < topCell ? zi : topCell;
        *z = zi;
        *fz = zc - static_cast<float>(zi);
    }
};

// Replaces every pixel of the `count` planes by the trilinear read of its
// normalised grid at the pixel's position and guide value. A row's guide
// values are read before any of its outputs is written, so the guide may be
// one of the planes.
void slice(const gridcore::Shape& shape, int sampling, const GuideAxis& axis, const IMG<float, 1>& guide,
           IMG<float, 1>* const* planes, const float* const* grids, int count);

// Builds the normalised grids of `count` planes under one guide: weight :=
// 1e-11 and every sum := 0 in every cell; every pixel adds its value to its
// cell of sums[c] and 1 to the same cell of weight (layers in parallel; in a
// cell the pixels add up in row order, so nothing depends on the thread
// count); weight is blurred, then each sum in turn, and each sum layer is
// divided by the weight layer. sumLayerDone(c, cy), when given, runs on each
// finished layer of sums[c]. The planes and the guide share one region size,
// that of the grid's set-up.
void buildGrids(const gridcore::Shape& shape, int sampling, const GuideAxis& axis, const IMG<float, 1>& guide,
                const IMG<float, 1>* const* planes, int count, float* weight, float* const* sums, float* aux,
                const std::function<void(int, int)>& sumLayerDone = {});

}  // namespace qv::bilateral
