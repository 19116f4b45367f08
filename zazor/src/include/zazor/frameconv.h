// Conversions between interleaved frames and planes: a block of a
// four-sample-a-pixel frame into planes, planes back into a block of such a
// frame, whole packed three-sample frames to and from planes, and the copy
// of one field (every second row) of a packed image into a compact buffer
// and back.
//
// Four-sample pixels: the template parameter RedAt names the sample that
// holds red, green and blue following it: 1 for xRGB (sample 0 unused), 0
// for RGBx (sample 3 unused); for 8-bit pixels it is the byte offset. The
// unused sample is never read or written here. Steps are in bytes unless a
// routine says otherwise. 16-bit four-sample frames are on the host scale
// 0..32768 and read as unsigned.
//
// Block into planes (clip rule): the block has the destination's size and
// its top-left pixel at (x, y) of the imgW x imgH frame; x and y may be
// negative and the block may reach past the frame. The part inside the
// frame is copied, and the rows and columns outside it repeat the nearest
// copied row and column. A block that does not overlap the frame is refused.
// Scratch buffers of these routines are brought to the block's size (a
// failed allocation throws qv::MemoryException).
//
// Planes into a block (write rule): the w x h part of the planes that
// starts at (bx, by) goes to frame position (x, y), clipped to the frame;
// a position outside the frame is refused, and so is a part that does not
// lie inside the planes and the scratch (used at the same offset).
//
// Results: 1 done, 0 refused with nothing written. Every routine refuses a
// frame or packed image that is null, has a side that is not positive, a
// step shorter than a row or bytes past the int range (the routines without
// a result then touch nothing).
#pragma once

#include "zazor/imagebuf.h"

namespace zazor {

// Where red sits in a four-sample pixel.
inline constexpr int kRedAtXrgb = 1;
inline constexpr int kRedAtRgbx = 0;

// ---- block of a four-sample frame into planes (clip rule) ----

// Samples as they are (0..255 or 0..65535, no scaling); 0 for a null source.
template <int RedAt = kRedAtXrgb>
int xrgbToPlanes_8u32f(const unsigned char* src, int srcStep, int imgW, int imgH, int x, int y,
                       ImageBuf3<float>& planes, ImageBuf<unsigned char>& scratch);
template <int RedAt = kRedAtXrgb>
int xrgbToPlanes_16u32f(const unsigned short* src, int srcStep, int imgW, int imgH, int x, int y,
                        ImageBuf3<float>& planes, ImageBuf<unsigned short>& scratch);

// Studio-range Y, Cb, Cr (prim/colour.h) of the block, through R, G, B
// scratch planes; the block is the size of ycbcr (of Y, which Cb and Cr
// share, in the Bufs form).
template <int RedAt = kRedAtXrgb>
int xrgbToYCbCr_8u_P3(const unsigned char* src, int srcStep, int imgW, int imgH, int x, int y,
                      ImageBuf3<unsigned char>& ycbcr, ImageBuf3<unsigned char>& rgbScratch);
template <int RedAt = kRedAtXrgb>
int xrgbToYCbCrBufs_8u(const unsigned char* src, int srcStep, int imgW, int imgH, int x, int y,
                       ImageBuf<unsigned char>& Y, ImageBuf<unsigned char>& Cb, ImageBuf<unsigned char>& Cr,
                       ImageBuf3<unsigned char>& rgbScratch);
// 16-bit: the same matrices on float planes with the offsets of the range
// 0..32767 (colourconv.h), truncated toward zero and saturated to 16s.
template <int RedAt = kRedAtXrgb>
int xrgbToYCbCrBufs_16s(const unsigned short* src, int srcStep, int imgW, int imgH, int x, int y,
                        ImageBuf<short>& Y, ImageBuf<short>& Cb, ImageBuf<short>& Cr, ImageBuf3<short>& rgbScratch);
// The luma alone: the rounded weighted grey plus 16, so it equals the Y of
// xrgbToYCbCr_8u_P3 (white 235, black 16).
template <int RedAt = kRedAtXrgb>
int xrgbToLuma_8u_C1(const unsigned char* src, int srcStep, int imgW, int imgH, int x, int y,
                     ImageBuf<unsigned char>& luma);

// The block of src (dst's size) at (x, y) into dst, src's size being the
// frame; 0 only when the block does not overlap src.
int copyBlockReplicate_8u_C1(const ImageBuf<unsigned char>& src, int x, int y, ImageBuf<unsigned char>& dst);
int copyBlockReplicate_16s_C1(const ImageBuf<short>& src, int x, int y, ImageBuf<short>& dst);

// ---- planes into a block of a four-sample frame (write rule) ----

// Rounded to nearest and saturated to 0..255. The 16-bit form first limits
// the planes' part to 32768 in place (the planes keep that) and saturates
// negative values to 0.
template <int RedAt = kRedAtXrgb>
int planesToXrgb_32f8u(ImageBuf3<float>& planes, int bx, int by, unsigned char* dst, int dstStep, int imgW, int imgH,
                       int x, int y, int w, int h, ImageBuf<unsigned char>& scratch);
template <int RedAt = kRedAtXrgb>
int planesToXrgb_32f16u(ImageBuf3<float>& planes, int bx, int by, unsigned short* dst, int dstStep, int imgW,
                        int imgH, int x, int y, int w, int h, ImageBuf<unsigned short>& scratch);

// convert != 0: Y, Cb, Cr planes to R, G, B through the scratch (at the
// planes' offset); convert == 0: the planes hold R, G, B and are written
// as they are (the scratch is not used).
template <int RedAt = kRedAtXrgb>
int yCbCrToXrgb_8u_P3(ImageBuf3<unsigned char>& planes, int bx, int by, unsigned char* dst, int dstStep, int imgW,
                      int imgH, int x, int y, int w, int h, int convert, ImageBuf3<unsigned char>& scratch);
template <int RedAt = kRedAtXrgb>
int yCbCrBufsToXrgb_8u(ImageBuf<unsigned char>& Y, ImageBuf<unsigned char>& Cb, ImageBuf<unsigned char>& Cr, int bx,
                       int by, unsigned char* dst, int dstStep, int imgW, int imgH, int x, int y, int w, int h,
                       int convert, ImageBuf3<unsigned char>& scratch);
// 16-bit: through float planes of the part's size (range 0..32767),
// truncated toward zero into the scratch's origin; samples below 0 are
// written as 0 (the frame is unsigned).
template <int RedAt = kRedAtXrgb>
int yCbCrBufsToXrgb_16s(ImageBuf<short>& Y, ImageBuf<short>& Cb, ImageBuf<short>& Cr, int bx, int by,
                        unsigned short* dst, int dstStep, int imgW, int imgH, int x, int y, int w, int h, int convert,
                        ImageBuf3<short>& scratch);

// ---- whole packed three-sample frames ----

// The rows below both the planes' height and `rows`, the planes' width of
// pixels each (width is not read), into Y, Cb, Cr; the scratch is brought
// to the planes' size when it is smaller.
void rgbToYCbCr_8u_C3P3(const unsigned char* src, int srcStep, int width, int rows, ImageBuf3<unsigned char>& ycbcr,
                        ImageBuf3<unsigned char>& rgbScratch);
// srcStep in samples; samples below 0 count as 0; analogue YUV in 16s
// (colourconv.h). qv::MemoryException when the temporary cannot be had.
void rgbToYUV_16s_C3P3(const short* src, int srcStep, int cols, int rows, ImageBuf3<short>& yuv);
// Destination rows of 3 * width samples; convert as in yCbCrToXrgb_8u_P3.
// Returns 1 (also with no rows to write); 0 for a destination refused as
// above.
int yCbCrToRgb_8u_P3C3(ImageBuf3<unsigned char>& planes, unsigned char* dst, int width, int rows, int convert,
                       ImageBuf3<unsigned char>& scratch);
void yuvToRgb_16s_P3C3(ImageBuf3<short>& planes, short* dst, int width, int rows, int convert);

// ---- fields ----

// Rows parity, parity + 2, ... (height / 2 of them) of an image of 3 *
// width samples a row, back to back both in the image and in the field.
// A parity other than 0 and 1 copies nothing.
void extractField_8uC3(int parity, const unsigned char* image, int width, int height, unsigned char* field);
void insertField_8uC3(int parity, unsigned char* image, int width, int height, const unsigned char* field);
void extractField_16sC3(int parity, const short* image, int width, int height, short* field);
void insertField_16sC3(int parity, short* image, int width, int height, const short* field);

}  // namespace zazor
