// Tiles and match records for the tests of the block matcher, the group
// filter and the plane pyramid.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "../detail/planes.h"
#include "qvenhlib/denoise/imbmann.h"

// Marks result entries that no call has written.
constexpr int kUnwrittenIndex = -7;
constexpr float kUnwrittenDistance = -7.0f;

// The record the denoiser's passes make for a tile of w x h, its arrays
// holding the marks above.
inline void shapeGrid(qv::CBMMatchGrid& grid, int w, int h, int step, int k = 8) {
    delete[] grid.matchIndex;
    delete[] grid.matchDist;
    grid.tileWidth = w;
    grid.tileHeight = h;
    grid.posWidth = w - 7;
    grid.posHeight = h - 7;
    grid.blockSize = 8;
    grid.step = step;
    grid.k = k;
    grid.refCols = (w - 8) / step + 1;
    grid.refRows = (h - 8) / step + 1;
    const int entries = grid.refCols * grid.refRows * k;
    grid.matchIndex = new int[entries];
    grid.matchDist = new float[entries];
    std::fill_n(grid.matchIndex, entries, kUnwrittenIndex);
    std::fill_n(grid.matchDist, entries, kUnwrittenDistance);
}

inline int gridEntries(const qv::CBMMatchGrid& grid) { return grid.refCols * grid.refRows * grid.k; }

inline std::vector<int> matchIndices(const qv::CBMMatchGrid& grid) {
    return std::vector<int>(grid.matchIndex, grid.matchIndex + gridEntries(grid));
}

inline std::vector<float> matchDistances(const qv::CBMMatchGrid& grid) {
    return std::vector<float>(grid.matchDist, grid.matchDist + gridEntries(grid));
}

// Random values repeating with `period` in both directions: every block has
// exact twins a period apart.
inline PlanePtr periodicPlane(int w, int h, int period, unsigned seed) {
    PlanePtr cell = noisePlane(period, period, 0.0f, 1.0f, seed);
    return makePlane(w, h, [&](int x, int y) { return cell->row(y % period)[x % period]; });
}

// A tile of a photograph's grey levels, or null without python3-skimage.
inline PlanePtr photoTile(const char* name, int x0, int y0, int w, int h) {
    PlanePtr photo = samplePhoto(name);
    if (!photo) return nullptr;
    return makePlane(w, h, [&](int x, int y) { return photo->row(y0 + y)[x0 + x]; });
}
