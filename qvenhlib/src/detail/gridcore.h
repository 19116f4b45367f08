// The three-dimensional grids of the edge-preserving filters: cells along x,
// y and a value axis (a guide value for the bilateral grids, a histogram bin
// for the local equalisation).
//
// Layout: cell (cy, cx, cz) is element (cy * nx + cx) * nz + cz, so the value
// index runs fastest, then x, then y. The nx * nz cells of one cy form a
// y-layer, which the blur sees as an image of nx rows of nz floats. Along
// every axis cells 0 and n - 1 are the outer frame (they keep their initial
// values), cells 1 and n - 2 the inner frame (the blur rebuilds them from
// the neighbouring data cells), and data cells start at 2. Pixel row y
// falls into cell row y / s + 2 (column likewise) and reads back at the
// continuous coordinate y / s + 1.5, so cell centres fall on whole numbers.
//
// Every grid array holds one float more than its cells: a guard word with
// the bit pattern 0x6d6d6d6d, checked when the grid is released.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "qvutils/entrychecks.h"
#include "qvutils/img.h"
#include "qvutils/parallel.h"

namespace qv::gridcore {

constexpr int kPad = 1;
// Value indexes are held in 8 bits: no value axis has more cells.
constexpr int kMaxValueCells = 256;

struct Shape {
    int nx = 0;
    int ny = 0;
    int nz = 0;
    std::int64_t layerCells() const { return static_cast<std::int64_t>(nx) * nz; }
    std::int64_t cells() const { return layerCells() * ny; }
};

// Finite bounds with rangeMax above rangeMin, a finite rangeSampling above
// 0, and a finite span and index scale (rangeMax - rangeMin) / rangeSampling.
bool usableRange(float rangeMin, float rangeMax, float rangeSampling);

// (rangeMax - rangeMin) / rangeSampling with the difference and the quotient
// formed in float: the factor that turns a value's offset from rangeMin into
// cells.
float indexScale(float rangeMin, float rangeMax, float rangeSampling);

// m + 4 cells, where m = ceil(span / rangeSampling) counted the grids' way:
// the double quotient of the float span truncated, raised by one when the
// span exceeds the float product m * rangeSampling. Beyond kMaxValueCells
// the count is only known to be too large.
std::int64_t spanCells(float rangeMin, float rangeMax, float rangeSampling);

// The shape for a width x height plane at `sampling` pixels a cell with
// `valueCells` cells on the value axis (at most kMaxValueCells). False when
// the plane is empty, the sampling below 2, or the cell count (with the
// guard word) exceeds what 32-bit lengths address.
bool makeShape(int width, int height, int sampling, int valueCells, Shape* shape);

// What a grid class (BilateralFilter, BilateralFilterCn,
// BilateralLocalHistEq) is set up with, besides its own extras.
struct Setup {
    int width;
    int height;
    int spatialSampling;
    float rangeMin;
    float rangeMax;
    float rangeSampling;
};

// The shape of a set-up whose value axis has valueCells(rangeMin, rangeMax,
// rangeSampling) cells; false when spatialSampling is below 2, the range is
// not usable (valueCells then is not called) or makeShape refuses.
template <class ValueCells>
bool setupShape(const Setup& setup, ValueCells&& valueCells, Shape* shape) {
    if (setup.spatialSampling < 2 || !usableRange(setup.rangeMin, setup.rangeMax, setup.rangeSampling)) return false;
    return makeShape(setup.width, setup.height, setup.spatialSampling,
                     valueCells(setup.rangeMin, setup.rangeMax, setup.rangeSampling), shape);
}

// Stores an accepted set-up in a grid class. When the shape or the plane
// size changed, or `reallocate` asks for it (an extra of the class changed,
// no grids yet), the grids are released, the new shape taken and
// allocate() called; otherwise the grids keep their addresses.
template <class Grid, class Allocate>
void applySetup(Grid& grid, const Setup& setup, const Shape& shape, bool reallocate, Allocate&& allocate) {
    const bool sizeChanged = setup.width != grid.width || setup.height != grid.height;
    grid.width = setup.width;
    grid.height = setup.height;
    grid.rangeMin = setup.rangeMin;
    grid.rangeMax = setup.rangeMax;
    grid.spatialSampling = setup.spatialSampling;
    grid.rangeSampling = setup.rangeSampling;
    if (shape.nx != grid.nx || shape.ny != grid.ny || shape.nz != grid.nz || sizeChanged || reallocate) {
        grid.release();
        grid.nx = shape.nx;
        grid.ny = shape.ny;
        grid.nz = shape.nz;
        allocate();
    }
}

// Whether the plane is a usable whole image (its region the whole of it) of
// this size, as every grid class's proc requires.
inline bool wholePlaneOfSize(const IMG<float, 1>& plane, int width, int height) {
    return plane.width == width && plane.height == height && usableWholeImage(plane);
}

// A grid of `cells` floats and its guard word; raises kErrGridAlloc when no
// memory can be had. The cells are not initialised.
float* allocateGrid(std::int64_t cells);
bool guardIntact(const float* grid, std::int64_t cells);
void freeGrid(float*& grid) noexcept;

// Frees every grid of the list; raises kErrGridGuard afterwards when a guard
// word of one of them had changed. Null entries are skipped.
void releaseGrids(float** const* grids, int count, std::int64_t cells);

// The history blend of one y-layer of `length` cells: unless `firstRun`,
// current := b * history + (1 - b) * current with b = historyBlend limited
// to 0..1 (NaN takes 0: the new layer alone); then history := current.
void blendHistory(float* history, float* current, std::int64_t length, bool firstRun, float historyBlend);

// Whether work over this many samples or cells pays for waking the thread
// team; smaller work runs on the calling thread.
inline bool worthThreads(std::int64_t work) { return work >= (std::int64_t{1} << 17); }

// Runs fn(cy) for every y-layer of the grid, across the threads when `work`
// (samples and cells the loop touches) is worth it.
template <class Fn>
void forEachLayer(const Shape& shape, std::int64_t work, Fn&& fn) {
    parallelFor(0, shape.ny, fn, Schedule::Dynamic, worthThreads(work));
}

// The separable blur of a grid: in every y-layer the inner frame of the
// interior (x 1..nx-2, z 1..nz-2) is replicated from its neighbours and aux
// takes the 3x3 binomial mask of the layer over that interior; aux layers 1
// and ny-2 repeat layers 2 and ny-3; then every interior of the layers
// 1..ny-2 becomes aux[cy-1] + 2 aux[cy] + aux[cy+1]. The outer frame and
// layers 0 and ny-1 keep their values. aux must hold a whole grid whose
// outer frame the caller has set once. When given, layerDone(cy) runs for
// every layer 0..ny-1 once its blur is complete, in the same pass: work on
// that layer alone (normalisation, curves, history) that needs no second
// pass over the grid.
void blur(float* grid, float* aux, const Shape& shape, const std::function<void(int)>& layerDone = {});

// Per-column cell offsets (cell index times nz) and fractions of the
// continuous coordinate x / s + 1.5, computed once for a plane row.
struct Columns {
    std::vector<int> offset;
    std::vector<float> fraction;
};
Columns columnTable(int width, int sampling, int nz);

// The lower of the two cell rows a pixel row reads, and its fraction.
struct RowCell {
    int index;
    float fraction;
};
inline RowCell rowCell(int y, int sampling) {
    const float yc = static_cast<float>(y) / static_cast<float>(sampling) + (kPad + 0.5f);
    const int yi = static_cast<int>(yc);
    return {yi, yc - static_cast<float>(yi)};
}

// Trilinear read of a grid: the two y-layers L0 and L1, cell offset o
// (column offset plus value index) and the three fractions, in the order
// value, x, y.
inline float trilinear(const float* l0, const float* l1, int o, int nz, float fx, float fy, float fz) {
    const float gz = 1.0f - fz;
    const float v00 = l0[o] * gz + l0[o + 1] * fz;
    const float v01 = l0[o + nz] * gz + l0[o + nz + 1] * fz;
    const float v10 = l1[o] * gz + l1[o + 1] * fz;
    const float v11 = l1[o + nz] * gz + l1[o + nz + 1] * fz;
    const float gx = 1.0f - fx;
    const float r0 = v00 * gx + v01 * fx;
    const float r1 = v10 * gx + v11 * fx;
    return r0 * (1.0f - fy) + r1 * fy;
}

// Rows of the plane that fall into the data cell row cy: [first, end).
inline void layerRows(int cy, int sampling, int height, int* first, int* end) {
    const std::int64_t y0 = static_cast<std::int64_t>(cy - 2 * kPad) * sampling;
    const std::int64_t y1 = y0 + sampling;
    *first = static_cast<int>(y0 < height ? y0 : height);
    *end = static_cast<int>(y1 < height ? y1 : height);
}

}  // namespace qv::gridcore
