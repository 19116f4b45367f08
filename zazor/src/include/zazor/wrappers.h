// The frame library's wrappers over the primitive layer: whole buffers in,
// sizes, steps and destination allocation handled here.
//
// Conventions of the whole layer:
//  - The region is the whole source buffer (its size, its own row step);
//    P3 members work plane by plane.
//  - Converting and copying members resize their destination to the
//    source first: a destination of another size is released and allocated
//    again (qv::MemoryException when that fails); one of the right size is
//    reused, whatever it held. Float to integer rounds to nearest (halves
//    to even) and saturates.
//  - A mask is an 8-bit buffer holding 255 where a comparison holds, else
//    0; it must be at least as large as the region.
//  - Nothing is returned: statuses of the primitives are not examined, and
//    an empty region (width * height 0) simply writes nothing.
//  - Argument orders differ between members and are part of the interface.
#pragma once

#include <cstdint>

#include "zazor/imagebuf.h"

namespace zazor {

// ---- conversion and copy into a destination resized to the source ----
void convertImage_32f8u_C1(const ImageBuf<float>& src, ImageBuf<unsigned char>& dst);
void convertImage_8u32f_C1(const ImageBuf<unsigned char>& src, ImageBuf<float>& dst);
void convertImage_8u16s_C1(const ImageBuf<unsigned char>& src, ImageBuf<short>& dst);
void convertImage_16s8u_C1(const ImageBuf<short>& src, ImageBuf<unsigned char>& dst);
void copyImage_8u_C1(const ImageBuf<unsigned char>& src, ImageBuf<unsigned char>& dst);
// Plane k (0..2) of src.
void copyPlane_8u_P3C1(const ImageBuf3<unsigned char>& src, int k, ImageBuf<unsigned char>& dst);
void copyImage_16s_C1(const ImageBuf<short>& src, ImageBuf<short>& dst);
void copyImage_16s_P3(const ImageBuf3<short>& src, ImageBuf3<short>& dst);
// Planes interleaved into pixels.
void copyImage_16s_P3C3(const ImageBuf3<short>& src, ImageBufC3<short>& dst);
void convertImage_16s32f_C1(const ImageBuf<short>& src, ImageBuf<float>& dst);
void convertImage_16s32f_P3(const ImageBuf3<short>& src, ImageBuf3<float>& dst);
void copyImage_32f_P3(const ImageBuf3<float>& src, ImageBuf3<float>& dst);
void copyImage_8u_P3(const ImageBuf3<unsigned char>& src, ImageBuf3<unsigned char>& dst);
void convertImage_16u32f_P3(const ImageBuf3<unsigned short>& src, ImageBuf3<float>& dst);
void convertImage_16s32f_C3(const ImageBufC3<short>& src, ImageBufC3<float>& dst);
void convertImage_16u32f_C3(const ImageBufC3<unsigned short>& src, ImageBufC3<float>& dst);
void convertImage_32f16s_C1(const ImageBuf<float>& src, ImageBuf<short>& dst);
void convertImage_32f16s_P3(const ImageBuf3<float>& src, ImageBuf3<short>& dst);
void convertImage_32f16u_P3(const ImageBuf3<float>& src, ImageBuf3<unsigned short>& dst);
void convertImage_32f16s_C3(const ImageBufC3<float>& src, ImageBufC3<short>& dst);
void convertImage_32f16u_C3(const ImageBufC3<float>& src, ImageBufC3<unsigned short>& dst);
void copyImage_8u_C3(const ImageBufC3<unsigned char>& src, ImageBufC3<unsigned char>& dst);
void copyImage_32f_C1(const ImageBuf<float>& src, ImageBuf<float>& dst);

// The r.width x r.height samples from (r.x, r.y) of src into the top-left
// corner of dst. Nothing is resized; a rectangle that does not lie inside
// src, or does not fit dst, copies nothing.
void copyRegion_16s_C1(const ImageBuf<short>& src, ImageRect r, ImageBuf<short>& dst);

// ---- fills: every sample of the buffer (all three planes for P3) ----
void setImage_32f_C1(ImageBuf<float>& image, float value);
void setImage_32f_P3(ImageBuf3<float>& image, float value);
void setImage_16s_C1(short value, ImageBuf<short>& image);
void setImage_16s_P3(short value, ImageBuf3<short>& image);
void setImage_8u_C1(unsigned char value, ImageBuf<unsigned char>& image);
// Plane k gets values[k].
void setImage_8u_P3(const unsigned char values[3], ImageBuf3<unsigned char>& image);

// ---- per-pixel maximum and minimum through a comparison mask ----
// Over a's size: mask = a > b (a < b), then b = a where the mask is set.
void copyWhereGreaterImage_8u_C1(const ImageBuf<unsigned char>& a, ImageBuf<unsigned char>& b,
                                 ImageBuf<unsigned char>& mask);
void copyWhereLessImage_8u_C1(const ImageBuf<unsigned char>& a, ImageBuf<unsigned char>& b,
                              ImageBuf<unsigned char>& mask);
// Over dst's size: the window of src whose top-left sample is (x, y) is
// compared with dst (window > dst, window < dst) and copied into dst where
// the comparison holds.
void copyWhereGreater_8u_C1(const ImageBuf<unsigned char>& src, int x, int y, ImageBuf<unsigned char>& dst,
                            ImageBuf<unsigned char>& mask);
void copyWhereLess_8u_C1(const ImageBuf<unsigned char>& src, int x, int y, ImageBuf<unsigned char>& dst,
                         ImageBuf<unsigned char>& mask);
void copyWhereGreater_16s_C1(const ImageBuf<short>& src, int x, int y, ImageBuf<short>& dst,
                             ImageBuf<unsigned char>& mask);
void copyWhereLess_16s_C1(const ImageBuf<short>& src, int x, int y, ImageBuf<short>& dst,
                          ImageBuf<unsigned char>& mask);
// The mask from plane 0 alone; then all three planes are copied where it is
// set, so a pixel is taken whole or not at all.
void copyWhereGreater_8u_P3(const ImageBuf3<unsigned char>& src, int x, int y, ImageBuf3<unsigned char>& dst,
                            ImageBuf<unsigned char>& mask);
void copyWhereLess_8u_P3(const ImageBuf3<unsigned char>& src, int x, int y, ImageBuf3<unsigned char>& dst,
                         ImageBuf<unsigned char>& mask);

// ---- per-pixel sorted stack ----
// stack[0..n-1] keeps, at every pixel, the n smallest values seen so far in
// ascending order; x enters where it is strictly smaller than an entry and
// the largest entry drops out (ties keep the existing entries). Over x's
// size; n = 0 does nothing.
void insertSorted_8u_C1(const ImageBuf<unsigned char>& x, ImageBuf<unsigned char>* stack, int n,
                        ImageBuf<unsigned char>& mask);
void insertSorted_16s_C1(const ImageBuf<short>& x, ImageBuf<short>* stack, int n, ImageBuf<unsigned char>& mask);

// ---- weighted blend ----
// For each plane k: b = (a * weightA + b * weightB) / 255, rounded and
// saturated, through the float accumulator (zeroed over its own size).
void blendPlanes_8u_P3(const ImageBuf3<unsigned char>& a, const ImageBuf<unsigned char>& weightA,
                       ImageBuf3<unsigned char>& b, const ImageBuf<unsigned char>& weightB,
                       ImageBuf<float>& accumulator);

// ---- border replication in place ----
// Rows 0..top-1 become copies of row top, rows h-bottom..h-1 of row
// h-bottom-1; then in every row samples 0..left-1 take sample left and
// samples w-right..w-1 take sample w-right-1, so each corner holds the
// nearest inner corner sample. A margin of 0 or less does nothing on its
// side, nor does one whose source row or column lies outside the image.
void replicateBorder_32f_P3(ImageBuf3<float>& image, int top, int bottom, int left, int right);
void replicateBorder_16s_P3(ImageBuf3<short>& image, int top, int bottom, int left, int right);
void replicateBorder_8u_P3(ImageBuf3<unsigned char>& image, int top, int bottom, int left, int right);
void replicateBorder_16s_C1(ImageBuf<short>& image, int top, int bottom, int left, int right);
void replicateBorder_16u_C1(ImageBuf<unsigned short>& image, int top, int bottom, int left, int right);
void replicateBorder_8u_C1(ImageBuf<unsigned char>& image, int top, int bottom, int left, int right);
// Margins in the order (left, right, top, bottom). The rows are replicated
// as above, but the side columns are filled over rows top..h-bottom-1 only:
// the corner blocks keep the values the replicated rows brought.
void replicateBorder_32f_C1(ImageBuf<float>& image, int left, int right, int top, int bottom);

// ---- border strips ----
// The top band (band rows), the bottom band, the left strip (side columns)
// and the right strip of src into the same places of dst, positions and
// lengths from src's size; the interior of dst is not touched. Strips are
// limited to src, and a dst smaller than src gets nothing.
void copyBorder_32f_C1(const ImageBuf<float>& src, ImageBuf<float>& dst, int side, int band);
void copyBorder_16s_C1(const ImageBuf<short>& src, ImageBuf<short>& dst, int side, int band);
void copyBorder_8u_C1(const ImageBuf<unsigned char>& src, ImageBuf<unsigned char>& dst, int side, int band);

}  // namespace zazor
