// Block tiling of signed 16-bit planes for several threads at once.
//
// Blocks overlapping by at least `overlapPixels` are handed out from a queue
// shared by all threads; each thread reads its inputs into block images of
// its own, processes them and merges the results straight into the output
// planes. There are no tile images and no band buffers: the memory in use
// is one block set per thread.
//
//   BlockProcPmPnT tiler;
//   tiler.init(1, &in, 1, &out, 128, 128, 8, 2);   // outputs preset to -32768
//   prim::runTeam(prim::threadCount(), [&](int) {   // on every thread of a team
//       GIMG<float> block(tiler.blockW, tiler.blockH);
//       int x, y;
//       while (tiler.getABlockLoc(x, y)) {
//           tiler.getBlock(x, y, 0, &block);
//           process(&block);
//           tiler.saveOutBlock(x, y, 0, &block);
//       }
//       block.release();
//   });   // the first error of any thread is raised here
//
// A merge drops the block's outer `margin` (O), cross-fades bands of
// S - 2O samples inside it with what the output holds (weights 0, 1/t, ...
// rising inward, t = S - 2O; a sample still holding -32768 takes the block's
// value outright) and overwrites the rest. Where the block lies on the
// plane's edge, its margin on that side is overwritten too: no neighbour
// ever writes it, so once every block is merged no sample is left unwritten.
// Saved values are limited to -32767..32767, so -32768 always means "never
// written". The merge of overlapping blocks depends on the order in which
// they arrive.
//
// The queue and every merge run under one named lock shared by all block
// tilers of the process; reading and processing run unlocked. init and
// nextBlock must not run while threads use the queue.
#pragma once

#include "qvutils/img.h"

namespace qv {

class BlockProcPmPnT {
public:
    static constexpr int kMaxPlanes = 6;
    static constexpr short kUnwritten = -32768;

    // 1 ready, 0 with nothing changed for counts outside 0..6 inputs and
    // 1..6 outputs, a missing plane, or an overlap and margin that cannot be
    // merged (negative, or 2 x margin > overlap). The geometry is the first
    // output's region; every plane's region must have that size.
    int init(int inCount, GIMG<short>* const* inPlanes, int outCount, GIMG<short>* const* outPlanes, int tileW,
             int tileH, int overlapPixels, int margin);
    // The next block's origin, each exactly once, row by row; false once
    // every block has been handed out. Thread-safe.
    bool getABlockLoc(int& x, int& y);
    // Input plane `index` at (x, y) into the block's region, scaled by
    // inScale (the 16-bit form copies unscaled). 1, or 0 with nothing read
    // when the index or the region does not fit the plane.
    int getBlock(int x, int y, int index, GIMG<float>* block) const;
    int getBlock(int x, int y, int index, GIMG<short>* block) const;
    // Merges a blockW x blockH block into output plane `index` at (x, y).
    // The float block is scaled by outScale and limited in place first; the
    // 16-bit block has samples below -32767 raised in place. 1, or 0 with
    // nothing touched when the index, the block or the place does not fit.
    // Thread-safe.
    int saveOutBlock(int x, int y, int index, GIMG<float>* block);
    int saveOutBlock(int x, int y, int index, GIMG<short>* block);
    // Advances the queue without the lock: 0 when it was or now is
    // exhausted, else 1.
    int nextBlock();

    int inCount = 0;
    GIMG<short>* inPlanes[kMaxPlanes] = {};
    int outCount = 0;
    GIMG<short>* outPlanes[kMaxPlanes] = {};
    int blockW = 0, blockH = 0;
    int stepX = 0, stepY = 0;
    int countX = 0, countY = 0;
    int overlapPixels = 8;
    int margin = 0;
    int nextX = 0, nextY = 0;
    float inScale = 1.0f / 32768.0f;
    float outScale = 32768.0f;

private:
    bool takeNext(int& x, int& y);
    GIMG<short>* outputFor(int x, int y, int index, prim::Size blockRoi) const;
};

}  // namespace qv
