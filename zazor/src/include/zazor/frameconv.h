// Conversions between interleaved frames and planes: a block of a
// four-sample-a-pixel (xRGB) frame into float planes, float planes back into
// a block of such a frame, and the copy of one field (every second row) of a
// packed three-sample image into a compact buffer and back.
//
// xRGB: samples 1, 2, 3 of each pixel are red, green and blue; sample 0 is
// never read or written here. Steps are in bytes.
//
// Block into planes (clip rule): the block has the planes' size and its
// top-left pixel at (x, y) of the imgW x imgH frame; x and y may be
// negative and the block may reach past the frame. The part inside the
// frame is copied, and the rows and columns outside it repeat the nearest
// copied row and column. A block that does not overlap the frame is refused.
//
// Planes into a block (write rule): the w x h part of the planes that
// starts at (px, py) goes to frame position (x, y), clipped to the frame;
// a position outside the frame is refused, and so is a part that does not
// lie inside the planes and the scratch (used at the same offset).
//
// Results: 1 done, 0 refused with nothing written. The scratch of the
// block-into-planes routines is brought to the planes' size (a failed
// allocation throws qv::MemoryException).
#pragma once

#include "zazor/imagebuf.h"

namespace zazor {

// Samples as they are (0..255 or 0..65535, no scaling); 0 for a null source.
int xrgbToPlanes_8u32f(const unsigned char* src, int srcStep, int imgW, int imgH, int x, int y,
                       ImageBuf3<float>& planes, ImageBuf<unsigned char>& scratch);
int xrgbToPlanes_16u32f(const unsigned short* src, int srcStep, int imgW, int imgH, int x, int y,
                        ImageBuf3<float>& planes, ImageBuf<unsigned short>& scratch);

// Rounded to nearest and saturated to 0..255. The 16-bit form first limits
// the planes' part to 32768 in place (the planes keep that) and saturates
// negative values to 0.
int planesToXrgb_32f8u(ImageBuf3<float>& planes, int px, int py, unsigned char* dst, int dstStep, int imgW, int imgH,
                       int x, int y, int w, int h, ImageBuf<unsigned char>& scratch);
int planesToXrgb_32f16u(ImageBuf3<float>& planes, int px, int py, unsigned short* dst, int dstStep, int imgW,
                        int imgH, int x, int y, int w, int h, ImageBuf<unsigned short>& scratch);

// Rows parity, parity + 2, ... (height / 2 of them) of an image of 3 *
// width samples a row, back to back both in the image and in the field.
void extractField_8uC3(int parity, const unsigned char* image, int width, int height, unsigned char* field);
void insertField_8uC3(int parity, unsigned char* image, int width, int height, const unsigned char* field);
void extractField_16sC3(int parity, const short* image, int width, int height, short* field);
void insertField_16sC3(int parity, short* image, int width, int height, const short* field);

}  // namespace zazor
