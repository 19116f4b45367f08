// Block-by-block processing of whole frames: the grid of overlapping blocks,
// and the copies between four-sample-a-pixel images and packed block
// buffers of three samples a pixel.
//
// A block is its core enlarged by marginX columns on the left and right and
// marginY rows on the top and bottom. The core of block (column, row) starts
// at (originX + column * stepX, originY + row * stepY); full cores are
// stepX x stepY, the last column and row hold what is left of the image.
// Blocks are visited row by row, left to right.
//
// Copies into a block read the part of the block that lies inside the image
// and fill the rest from the nearest edge pixel (columns first, then whole
// rows). Copies out of a block write a width x height part of it starting
// at (blockX, blockY) to the image at (x, y) without clipping: the caller
// writes block cores, which lie inside the image. Only the three colour
// samples of an image pixel are read or written; the fourth keeps its value.
//
//   Rgbx: 8-bit, colour in bytes 0..2       Xrgb: colour in samples 1..3
//
// Steps of 8-bit images and blocks are in bytes; those of the 16-bit
// members, image and block alike, in samples.
#pragma once

namespace zazor {

struct BlockTileIterator {
    int x = 0, y = 0;  // top-left of the current block, margins included
    int marginX = 0, marginY = 0;
    int coreWidth = 0, coreHeight = 0;
    int column = 0, row = 0;
    int columns = 0, rows = 0;
    int stepX = 0, stepY = 0;           // core size of a full block
    int lastWidth = 0, lastHeight = 0;  // core size of the last column and row
    int originX = 0, originY = 0;
};

// Sets the iterator on the first block: 1. An image that is empty or no
// larger than the two margins (a core of no width or height) gives 0 and
// leaves the iterator untouched.
int initBlockTiles(BlockTileIterator& it, int blockWidth, int blockHeight, int marginX, int marginY, int originX,
                   int originY, int imageWidth, int imageHeight);
// 1 when it moved to the next block, 0 when the grid is exhausted.
int nextBlockTile(BlockTileIterator& it);

// Every copy refuses (0, nothing written) a null image or block, a step
// shorter than its row, and bytes past the int range.

// Image to block with edge fill: 1, or 0 (nothing written) for a block that
// does not overlap the image or passes both edges of one axis.
int copyBlockFromRgbx_8u(unsigned char* block, int blockStep, int blockWidth, int blockHeight,
                         const unsigned char* image, int imageStride, int imageWidth, int imageHeight, int x, int y);
int copyBlockFromXrgb_8u(unsigned char* block, int blockStep, int blockWidth, int blockHeight,
                         const unsigned char* image, int imageStride, int imageWidth, int imageHeight, int x, int y);
int copyBlockFromXrgb_16s(short* block, int blockStep, int blockWidth, int blockHeight, const short* image,
                          int imageStride, int imageWidth, int imageHeight, int x, int y);
// Samples of 32768 and above become 32767.
int copyBlockFromXrgb_16u16s(short* block, int blockStep, int blockWidth, int blockHeight, const unsigned short* image,
                             int imageStride, int imageWidth, int imageHeight, int x, int y);

// Block to image: 1; 0 for an empty or negative part or position.
int copyBlockToRgbx_8u(unsigned char* image, int imageStride, int x, int y, int width, int height,
                       const unsigned char* block, int blockStep, int blockX, int blockY);
int copyBlockToXrgb_8u(unsigned char* image, int imageStride, int x, int y, int width, int height,
                       const unsigned char* block, int blockStep, int blockX, int blockY);
int copyBlockToXrgb_16s(short* image, int imageStride, int x, int y, int width, int height, const short* block,
                        int blockStep, int blockX, int blockY);
// Negative samples become 0.
int copyBlockToXrgb_16s16u(unsigned short* image, int imageStride, int x, int y, int width, int height,
                           const short* block, int blockStep, int blockX, int blockY);

// Whole frames of four samples a pixel converted in place between RGB in
// samples 1..3 and Y, Cb, Cr (BT.601 video range; sample 0 keeps its
// value), by pixel type: 0 8-bit (through a copy of the frame; a failed
// allocation throws qv::MemoryException), 1 16-bit on the 0..32768 scale,
// 2 no conversion. 1 for those types, 0 (nothing done) for any other and
// for a frame of types 0 and 1 refused as the copies refuse theirs.
// stride is in bytes.
int convertFrameRGBToYCbCr(int pixelType, void* data, int stride, int width, int height);
int convertFrameYCbCrToRGB(int pixelType, void* data, int stride, int width, int height);

// Exchanges bytes 0 and 2 of every four-byte pixel: 1; 0 (nothing touched)
// for a frame refused as above.
int swapRedBlue_8u_C4(unsigned char* data, int stride, int width, int height);

}  // namespace zazor
