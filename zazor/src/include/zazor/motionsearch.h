// Block motion search between two 8-bit frames.
//
// For a 16 x 16 block of the current frame, the displacement at which the
// reference frame matches it best by the sum of absolute differences. Both
// frames share one row step (bytes); cur and ref point at the block's own
// top-left sample in each frame.
//
// Displacements: whole-pixel (dx, dy) inside the inclusive window
// minX..maxX, minY..maxY; half-pel vectors (vx, vy) in half-pixel units,
// whole-pixel (2 dx, 2 dy). A half-pel vector reads the reference at
// (vx >> 1, vy >> 1) (arithmetic shifts) averaged half a pixel right when vx
// is odd and half a pixel down when vy is odd (rounded means).
//
// Threshold: a cost at or below it ends a search at once with that
// position. Ties keep the first position met (the start first).
//
// Cost map of a window: (maxX - minX + 1) * (maxY - minY + 1) ints, entry
// (dx, dy) at (dy - minY) * (maxX - minX + 1) + (dx - minX); -1 marks a
// displacement not evaluated yet.
//
// Nothing checks the frames' extent: the reference must hold columns
// minX .. maxX + 15 and rows minY .. maxY + 15 around the block, and the
// start position (and (0, 0) where a predictor falls back to it) must lie
// inside the window.
#pragma once

#include <cstdint>

namespace zazor {

// *sad holds the cost at (x, y) on entry. The eight half-pel neighbours are
// tried in row order, each only where its samples stay in the window's
// footprint; on return mv holds the best half-pel vector and *sad its cost.
void refineHalfPel_8u(const unsigned char* cur, const unsigned char* ref, int step, int minX, int maxX, int minY,
                      int maxY, int x, int y, int* sad, std::int16_t* mv, int threshold);

// Exhaustive scan (rows outer) from the start *x, *y; the best
// whole-pixel displacement and its cost on return.
void fullSearchBlock_8u(const unsigned char* cur, const unsigned char* ref, int step, int minX, int maxX, int minY,
                        int maxY, int* x, int* y, int* sad, int threshold);

// The same by a large-diamond walk and one small-diamond step; every
// displacement is evaluated at most once through the cost map, which is
// reset unless the start already meets the threshold.
void diamondSearchBlock_8u(const unsigned char* cur, const unsigned char* ref, int step, int minX, int maxX, int minY,
                           int maxY, int* x, int* y, int* sad, int* map, int threshold);

// mv: the predicted half-pel vector on entry (its whole-pixel part starts
// the search; (0, 0) when it lies outside the window), the result on
// return, *sad its cost. method 0: exhaustive scan, any other: diamond
// search with map. Then, unless integerOnly is 1 or the threshold is met,
// method 1 picks the half-pel offset from the costs of the four whole-pixel
// neighbours and keeps it only if it does not cost more; any other method
// tries the eight half-pel neighbours.
void motionSearchBlock_8u(const unsigned char* cur, const unsigned char* ref, int step, int minX, int maxX, int minY,
                          int maxY, int* sad, std::int16_t* mv, int method, int integerOnly, int* map, int threshold);

// The neighbour-cost half-pel offset on one axis (-1, 0 or +1) from the
// costs one pixel before and after the best whole-pixel position, whose
// cost is centre: -1 when 2 (before - centre) < after - centre, else +1 when
// before - centre > 2 (after - centre), else 0.
int halfPelStep(int before, int centre, int after);

// Every 16 x 16 block of a blocksPerRow x blockRows grid whose first block
// is at (x0, y0) of both frames, window -rangeX..rangeX by -rangeY..rangeY,
// threshold 0. vx, vy (one int a block, rows first): the predicted vector
// on entry (low 16 bits, signed), the found vector minus that prediction on
// return. method 1: diamond search and the neighbour-cost half-pel choice;
// any other: exhaustive scan and the eight-neighbour refinement. Negative
// ranges search nothing and leave the vectors. Returns 1; throws the int
// 406 when method 1's cost map cannot be allocated; then 0, with the
// vectors untouched, for null vectors or frames, an empty grid, a step
// shorter than the grid's row of blocks from x0, or rows whose bytes leave
// the int range. The block searches do nothing for null blocks or results,
// a step below 16, an empty window or a start outside it.
int motionSearchBlocks_8u(int* vx, int* vy, const unsigned char* ref, const unsigned char* cur, int step, int x0,
                          int y0, int blocksPerRow, int blockRows, int rangeX, int rangeY, int method);

}  // namespace zazor
