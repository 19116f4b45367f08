#include <algorithm>
#include <cstdlib>

#include "zazor/tileddrivers.h"

namespace zazor {

namespace {

int evenUp(int v) { return v + (v & 1); }
int cellsOf(int extent, int cell) { return std::max(1, extent / cell); }

}  // namespace

TiledBlockSize deinterlaceBlockSize(int width, int height) {
    const int w = std::abs(width), h = std::abs(height);
    TiledBlockSize s;
    s.cellsX = cellsOf(w, 180);
    s.cellsY = cellsOf(h, 104);
    s.blockWidth = evenUp(std::min(w, w / s.cellsX + 77));
    s.blockHeight = evenUp(std::min(h, h / s.cellsY + 153));
    s.marginX = 38;
    s.marginY = 76;
    return s;
}

TiledBlockSize temporalFilterBlockSize(int width, int height, int count) {
    TiledBlockSize s;
    const int e = 8 * (count / 2) + 24, d = 96 - e;
    if (count < 1 || count % 2 == 0 || d <= 0) return s;
    s.cellsX = cellsOf(width, d);
    s.cellsY = cellsOf(height, d);
    s.blockWidth = evenUp(std::min(width, e + 1 + width / s.cellsX));
    s.blockHeight = evenUp(std::min(height, e + 1 + height / s.cellsY));
    s.marginX = s.marginY = 4 * (count / 2) + 12;
    return s;
}

TiledBlockSize zoom2XBlockSize(int width, int height) {
    TiledBlockSize s;
    s.cellsX = cellsOf(width, 140);
    s.cellsY = cellsOf(height, 76);
    s.blockWidth = evenUp(std::min(width, width / s.cellsX + 53));
    s.blockHeight = evenUp(std::min(height, height / s.cellsY + 53));
    s.marginX = s.marginY = 26;
    return s;
}

}  // namespace zazor
