// Whole frames deinterlaced, denoised or enlarged block by block: each block
// of the image, enlarged by a margin on every side, is copied out of every
// input frame into a packed block buffer (edges replicated), processed by a
// tile kernel, and its core written back. Blocks run one after another on
// the calling thread.
#pragma once

#include "zazor/videotypes.h"

namespace zazor {

// Frames are `count` pointers to images of 4-byte pixels (colour in bytes
// 0..2, byte 3 kept), rows srcStride bytes apart; dst has that layout,
// rows dstStride bytes apart, and only the colour bytes of its pixels are
// written. Results: 1 done; 0 when the count is refused, a frame or dst is
// null, has a step shorter than a row or bytes past the int range, a
// setting is not finite, the image is no
// larger than the block margins, a block buffer cannot be had, or (for the
// two filtering drivers) `progress` asked to stop after a block (blocks
// already written stay). The tile kernels throw qv::MemoryException for
// their own planes; it is not caught here.

// Five frames, the middle one deinterlaced into dst (|width| x |height|):
// the current field is the top one when the bottom field is first and the
// earlier field is not wanted, or the other way round.
int deinterlaceTiled_8u(unsigned char* const* fields, int count, int srcStride, int width, int height,
                        unsigned char* dst, float strength, int dstStride, int bottomFieldFirst, int earlierField);
// The centre of `count` (odd) frames denoised into dst; strength chooses
// the slots per pixel and, with the noise estimate, the filter's level;
// factor sharpens. Progress runs from startPermille by (end - start) /
// (cells across x cells down) a block.
int temporalFilterTiled_8u(unsigned char* const* fields, int count, int srcStride, int width, int height,
                           unsigned char* dst, float strength, float factor, int dstStride,
                           const NoiseEstimate& estimate, FrameProgressFn progress, void* user, int startPermille,
                           int endPermille);
// The centre of seven frames enlarged 2x into dst (2 width x 2 height).
int zoom2XTiled_8u(unsigned char* const* fields, int count, int srcStride, int width, int height, unsigned char* dst,
                   float strength, float factor, int dstStride, const NoiseEstimate& estimate, FrameProgressFn progress,
                   void* user, int startPermille, int endPermille);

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
