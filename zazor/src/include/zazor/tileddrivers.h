// Whole frames deinterlaced, denoised or enlarged block by block: each block
// of the image, enlarged by a margin on every side, is copied out of every
// input frame into a packed block buffer (edges replicated), processed by a
// tile kernel, and its core written back. Blocks run one after another on
// the calling thread.
#pragma once

namespace zazor {

// The block size, margins and the grid counts a driver's progress steps
// are derived from (blockWidth 0: the driver refuses the image or count).
struct TiledBlockSize {
    int blockWidth = 0, blockHeight = 0;
    int marginX = 0, marginY = 0;
    int cellsX = 1, cellsY = 1;
};

// Deinterlacing: about 180 x 104 cores, margins 38 columns and 76 rows;
// |width| and |height| count.
TiledBlockSize deinterlaceBlockSize(int width, int height);
// Temporal filtering of `count` frames (odd, so that one is the centre):
// margins 4 (count / 2) + 12; an even count, or one so large that no core
// is left, is refused.
TiledBlockSize temporalFilterBlockSize(int width, int height, int count);
// 2x enlargement: about 140 x 76 cores, margin 26.
TiledBlockSize zoom2XBlockSize(int width, int height);

}  // namespace zazor
