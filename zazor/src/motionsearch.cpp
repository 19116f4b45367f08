#include "zazor/motionsearch.h"

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>

#include "bufutil.h"
#include "entrycheck.h"
#include "prim/memory.h"
#include "prim/video.h"

namespace zazor {

namespace {

struct Window {
    int minX, maxX, minY, maxY;
    bool contains(int x, int y) const { return x >= minX && x <= maxX && y >= minY && y <= maxY; }
    std::int64_t index(int x, int y) const {
        return (std::int64_t{y} - minY) * (std::int64_t{maxX} - minX + 1) + (std::int64_t{x} - minX);
    }
};

// The block cost of a half-pel vector: the reference at its whole-pixel
// part, averaged right and/or down by its odd halves.
int halfPelCost(const unsigned char* cur, const unsigned char* ref, int step, int vx, int vy) {
    const unsigned char* r = prim::pixelAt(ref, step, vx >> 1, vy >> 1);
    prim::s32 sad = 0;
    prim::sad16x16(cur, step, r, step, &sad, 8 * (vx & 1) + 4 * (vy & 1));
    return sad;
}

int wholePelCost(const unsigned char* cur, const unsigned char* ref, int step, int x, int y) {
    return halfPelCost(cur, ref, step, 2 * x, 2 * y);
}

// Tries the eight points of a diamond around centre (entry 0 of the
// tables is the centre itself, not tried). Returns true when a cost met
// the threshold (then centre holds that point and best its cost);
// otherwise winner is the index of the strictly best improvement, 0 for none.
template <int N>
bool tryDiamond(const unsigned char* cur, const unsigned char* ref, int step, const Window& w, int* map,
                const int (&px)[N], const int (&py)[N], int& cx, int& cy, int& best, int& winner, int threshold) {
    winner = 0;
    for (int k = 1; k < N; ++k) {
        const int x = cx + px[k];
        const int y = cy + py[k];
        if (!w.contains(x, y) || map[w.index(x, y)] != -1) continue;
        const int c = wholePelCost(cur, ref, step, x, y);
        if (c <= threshold) {
            cx = x;
            cy = y;
            best = c;
            return true;
        }
        map[w.index(x, y)] = c;
        if (c < best) {
            best = c;
            winner = k;
        }
    }
    return false;
}

constexpr int kLargeX[9] = {0, -2, -1, 0, 1, 2, 1, 0, -1};
constexpr int kLargeY[9] = {0, 0, -1, -2, -1, 0, 1, 2, 1};
constexpr int kSmallX[5] = {0, -1, 0, 1, 0};
constexpr int kSmallY[5] = {0, 0, -1, 0, 1};

constexpr int kOutsideCost = 1000000;

// Cost of a whole-pixel neighbour for the half-pel choice: far outside the
// window, else the map's entry or, when not evaluated, a fresh cost.
int neighbourCost(const unsigned char* cur, const unsigned char* ref, int step, const Window& w, const int* map, int x,
                  int y) {
    if (!w.contains(x, y)) return kOutsideCost;
    const int known = map[w.index(x, y)];
    return known != -1 ? known : wholePelCost(cur, ref, step, x, y);
}

// What a block search is handed: both blocks, a step that holds a block's
// row, a window with at least one displacement and the start inside it.
bool blockSearchOk(const unsigned char* cur, const unsigned char* ref, int step, const Window& w, int x, int y) {
    return cur && ref && step >= 16 && w.minX <= w.maxX && w.minY <= w.maxY && w.contains(x, y);
}

// The grid's vectors and frames: at least one block, a step that holds the
// grid's row of blocks, and the frames' rows from y0 - rangeY to the last
// block's row + rangeY + 1 (half-pel) within the int span of a picture.
bool searchGridOk(const int* vx, const int* vy, const unsigned char* ref, const unsigned char* cur, int step, int x0,
                  int y0, int blocksPerRow, int blockRows, int rangeY) {
    if (!vx || !vy || blocksPerRow < 1 || blockRows < 1) return false;
    const std::int64_t row = std::int64_t{std::abs(x0)} + 16 * std::int64_t{blocksPerRow};
    const std::int64_t rows = std::int64_t{std::abs(y0)} + 16 * std::int64_t{blockRows} + 2 * std::int64_t{rangeY} + 2;
    return detail::bytesOk(ref, step, row, rows) && detail::bytesOk(cur, step, row, rows);
}

}  // namespace

// Towards the side whose cost rises much more slowly (64-bit: a side
// outside the window counts a million).
int halfPelStep(int before, int centre, int after) {
    const std::int64_t b = std::int64_t{before} - centre;
    const std::int64_t a = std::int64_t{after} - centre;
    if (2 * b < a) return -1;
    if (b > 2 * a) return 1;
    return 0;
}

void refineHalfPel_8u(const unsigned char* cur, const unsigned char* ref, int step, int minX, int maxX, int minY,
                      int maxY, int x, int y, int* sad, std::int16_t* mv, int threshold) {
    if (!blockSearchOk(cur, ref, step, {minX, maxX, minY, maxY}, x, y) || !sad || !mv) return;
    // Each neighbour is tried only where its reference samples stay inside
    // the footprint of the whole-pixel window.
    const bool left = x > minX, right = x<maxX, up = y> minY, down = y < maxY;
    const struct {
        int hx, hy;
        bool allowed;
    } neighbours[8] = {{-1, -1, left && up}, {0, -1, up},           {1, -1, right && up}, {-1, 0, left},
                       {1, 0, right},        {-1, 1, left && down}, {0, 1, down},         {1, 1, right && down}};
    int best = *sad;
    int bestHx = 0, bestHy = 0;
    for (const auto& n : neighbours) {
        if (!n.allowed) continue;
        const int c = halfPelCost(cur, ref, step, 2 * x + n.hx, 2 * y + n.hy);
        if (c < best) {
            best = c;
            bestHx = n.hx;
            bestHy = n.hy;
            if (c <= threshold) break;
        }
    }
    mv[0] = static_cast<std::int16_t>(2 * x + bestHx);
    mv[1] = static_cast<std::int16_t>(2 * y + bestHy);
    *sad = best;
}

void fullSearchBlock_8u(const unsigned char* cur, const unsigned char* ref, int step, int minX, int maxX, int minY,
                        int maxY, int* x, int* y, int* sad, int threshold) {
    if (!x || !y || !sad || !blockSearchOk(cur, ref, step, {minX, maxX, minY, maxY}, *x, *y)) return;
    int best = wholePelCost(cur, ref, step, *x, *y);
    int bx = *x, by = *y;
    if (best > threshold) {
        for (int dy = minY; dy <= maxY; ++dy) {
            bool done = false;
            for (int dx = minX; dx <= maxX; ++dx) {
                const int c = wholePelCost(cur, ref, step, dx, dy);
                if (c < best) {
                    best = c;
                    bx = dx;
                    by = dy;
                    if (c <= threshold) {
                        done = true;
                        break;
                    }
                }
            }
            if (done) break;
        }
    }
    *x = bx;
    *y = by;
    *sad = best;
}

void diamondSearchBlock_8u(const unsigned char* cur, const unsigned char* ref, int step, int minX, int maxX, int minY,
                           int maxY, int* x, int* y, int* sad, int* map, int threshold) {
    const Window w{minX, maxX, minY, maxY};
    if (!x || !y || !sad || !map || !blockSearchOk(cur, ref, step, w, *x, *y)) return;
    int cx = *x, cy = *y;
    int best = wholePelCost(cur, ref, step, cx, cy);
    if (best > threshold) {
        const std::int64_t entries = (std::int64_t{maxX} - minX + 1) * (std::int64_t{maxY} - minY + 1);
        for (std::int64_t i = 0; i < entries; ++i) map[i] = -1;
        map[w.index(cx, cy)] = best;
        int winner = 0;
        bool met = false;
        while (!met) {
            met = tryDiamond(cur, ref, step, w, map, kLargeX, kLargeY, cx, cy, best, winner, threshold);
            if (met || winner == 0) break;
            cx += kLargeX[winner];
            cy += kLargeY[winner];
        }
        if (!met && !tryDiamond(cur, ref, step, w, map, kSmallX, kSmallY, cx, cy, best, winner, threshold)) {
            cx += kSmallX[winner];
            cy += kSmallY[winner];
        }
    }
    *x = cx;
    *y = cy;
    *sad = best;
}

void motionSearchBlock_8u(const unsigned char* cur, const unsigned char* ref, int step, int minX, int maxX, int minY,
                          int maxY, int* sad, std::int16_t* mv, int method, int integerOnly, int* map, int threshold) {
    const Window w{minX, maxX, minY, maxY};
    if (!mv || !sad || (method != 0 && !map)) return;
    int x = mv[0] >> 1, y = mv[1] >> 1;
    if (!w.contains(x, y)) x = y = 0;
    if (!blockSearchOk(cur, ref, step, w, x, y)) return;
    int best = 0;
    if (method == 0)
        fullSearchBlock_8u(cur, ref, step, minX, maxX, minY, maxY, &x, &y, &best, threshold);
    else
        diamondSearchBlock_8u(cur, ref, step, minX, maxX, minY, maxY, &x, &y, &best, map, threshold);
    *sad = best;
    if (integerOnly == 1 || best <= threshold) {
        mv[0] = static_cast<std::int16_t>(2 * x);
        mv[1] = static_cast<std::int16_t>(2 * y);
        return;
    }
    if (method != 1) {
        refineHalfPel_8u(cur, ref, step, minX, maxX, minY, maxY, x, y, sad, mv, threshold);
        return;
    }
    const int hx = halfPelStep(neighbourCost(cur, ref, step, w, map, x - 1, y), best,
                               neighbourCost(cur, ref, step, w, map, x + 1, y));
    const int hy = halfPelStep(neighbourCost(cur, ref, step, w, map, x, y - 1), best,
                               neighbourCost(cur, ref, step, w, map, x, y + 1));
    mv[0] = static_cast<std::int16_t>(2 * x + hx);
    mv[1] = static_cast<std::int16_t>(2 * y + hy);
    if (hx == 0 && hy == 0) return;
    *sad = halfPelCost(cur, ref, step, mv[0], mv[1]);
    if (best < *sad) {
        mv[0] = static_cast<std::int16_t>(2 * x);
        mv[1] = static_cast<std::int16_t>(2 * y);
        *sad = best;
    }
}

int motionSearchBlocks_8u(int* vx, int* vy, const unsigned char* ref, const unsigned char* cur, int step, int x0,
                          int y0, int blocksPerRow, int blockRows, int rangeX, int rangeY, int method) {
    // A negative range is an empty window: nothing to search, and a
    // fallback to (0, 0) would lie outside it.
    if (rangeX < 0 || rangeY < 0) return 1;
    std::unique_ptr<int, detail::VectorFree> map;
    if (method == 1) {
        const std::int64_t width = 2 * std::int64_t{rangeX} + 1;
        const std::int64_t height = 2 * std::int64_t{rangeY} + 1;
        const std::int64_t limit = std::numeric_limits<std::int64_t>::max() / static_cast<std::int64_t>(sizeof(int));
        if (width > limit / height) throw 406;
        map.reset(prim::vectorAlloc<int>(width * height));
        if (!map) throw 406;
    }
    // The map's own limit comes first: a window it cannot hold is 406.
    if (!searchGridOk(vx, vy, ref, cur, step, x0, y0, blocksPerRow, blockRows, rangeY)) return 0;
    const int searchMethod = method == 1 ? 1 : 0;
    for (int by = 0; by < blockRows; ++by) {
        for (int bx = 0; bx < blocksPerRow; ++bx) {
            const std::int64_t i = std::int64_t{by} * blocksPerRow + bx;
            const unsigned char* c = prim::pixelAt(cur, step, x0 + 16 * bx, y0 + 16 * by);
            const unsigned char* r = prim::pixelAt(ref, step, x0 + 16 * bx, y0 + 16 * by);
            std::int16_t mv[2] = {static_cast<std::int16_t>(vx[i]), static_cast<std::int16_t>(vy[i])};
            int sad = 0;
            motionSearchBlock_8u(c, r, step, -rangeX, rangeX, -rangeY, rangeY, &sad, mv, searchMethod, 0, map.get(), 0);
            vx[i] = mv[0] - vx[i];
            vy[i] = mv[1] - vy[i];
        }
    }
    return 1;
}

}  // namespace zazor
