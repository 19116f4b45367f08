// The four phase images of a 2x enlargement put together into the enlarged
// picture, and one enlarged plane split back into its phases.
//
// Phase order in every argument list: p0 = (row 0, column 0), p1 = (0, 1),
// p2 = (1, 0), p3 = (1, 1): output pixel (2j + c, 2i + r) comes from pixel
// (j, i) of phase (r, c). (The enlargers name the same phases by (phaseX,
// phaseY): p1 is their (1, 0).) The phases of one call share one size w x h,
// taken from p0 or, for the block forms, given explicitly.
//
// convert: nonzero when the phases hold Y, Cb, Cr (8-bit, the studio-range
// BT.601 of prim/colour.h) or Y, U, V (16-bit, the analogue form of
// colourconv.h) to be turned into R, G, B on the way; zero when they
// already hold R, G, B and are copied as they are.
//
// Block forms: the block sits at (x, y) in phase pixels, covers output
// columns 2x .. 2x + 2w - 1 and rows 2y .. 2y + 2h - 1 and reads phase
// pixels (offX + j, offY + i). Output positions outside the dstW x dstH
// output are skipped; every one inside it is written, nothing else. x < 0,
// y < 0, 2x >= dstW or 2y >= dstH is refused (0, nothing written).
//
// Nothing here runs threads; callers run blocks of one output on several
// threads, each with its own phases and scratch.
#pragma once

#include "zazor/imagebuf.h"

namespace zazor {

// The whole enlargement into packed RGB (three bytes a pixel, rows dstStep
// bytes apart); output rows at or beyond outRows are skipped, the output
// must be at least 2w pixels wide (outWidth is not read). The scratch is
// kept for the callers' argument list; the conversion runs row by row.
// Nothing is written for phases of different sizes, a null dst, a step
// shorter than 2w pixels or outRows rows whose bytes leave the int range.
void interleave2xPhases_8u_P3C3(const ImageBuf3<unsigned char>& p0, const ImageBuf3<unsigned char>& p1,
                                const ImageBuf3<unsigned char>& p2, const ImageBuf3<unsigned char>& p3,
                                unsigned char* dst, int dstStep, int outWidth, int outRows, int convert,
                                ImageBuf3<unsigned char>& scratch);
// Three signed 16-bit samples a pixel, dstStep in samples; a temporary of
// p0's size is allocated (qv::MemoryException when it cannot be had).
void interleave2xPhases_16s_P3C3(const ImageBuf3<short>& p0, const ImageBuf3<short>& p1, const ImageBuf3<short>& p2,
                                 const ImageBuf3<short>& p3, short* dst, int dstStep, int outWidth, int outRows,
                                 int convert);

// A block into four-byte pixels: R, G, B go to bytes RedAt ..
// RedAt + 2 of each pixel (1 for xRGB, 0 for RGBx); the fourth byte
// is never touched. 1 written, 0 refused (also a dst described as null,
// with a short step or bytes past the int range, and phases that do not
// hold the block).
template <int RedAt>
int interleave2xPhasesBlock_8u_P3AC4(const ImageBuf3<unsigned char>& p0, const ImageBuf3<unsigned char>& p1,
                                     const ImageBuf3<unsigned char>& p2, const ImageBuf3<unsigned char>& p3, int offX,
                                     int offY, unsigned char* dst, int dstStep, int dstW, int dstH, int x, int y,
                                     int w, int h, int convert, ImageBuf3<unsigned char>& scratch);

// A block into a plane (dstW x dstH is dst's size); no conversion.
int interleave2xPhasesBlock_8u_C1(const ImageBuf<unsigned char>& p0, const ImageBuf<unsigned char>& p1,
                                  const ImageBuf<unsigned char>& p2, const ImageBuf<unsigned char>& p3, int offX,
                                  int offY, ImageBuf<unsigned char>& dst, int x, int y, int w, int h);
int interleave2xPhasesBlock_16s_C1(const ImageBuf<short>& p0, const ImageBuf<short>& p1, const ImageBuf<short>& p2,
                                   const ImageBuf<short>& p3, int offX, int offY, ImageBuf<short>& dst, int x, int y,
                                   int w, int h);

// Whole planes: the top-left 2w x 2h of dst; 0 (nothing written) when dst
// is smaller.
int interleave2xPhases_8u_C1(const ImageBuf<unsigned char>& p0, const ImageBuf<unsigned char>& p1,
                             const ImageBuf<unsigned char>& p2, const ImageBuf<unsigned char>& p3,
                             ImageBuf<unsigned char>& dst);
int interleave2xPhases_16s_C1(const ImageBuf<short>& p0, const ImageBuf<short>& p1, const ImageBuf<short>& p2,
                              const ImageBuf<short>& p3, ImageBuf<short>& dst);

// The inverse of interleave2xPhases_8u_C1: 0 (nothing written) unless full is
// exactly twice p0's size in both directions.
int split2xPhases_8u_C1(const ImageBuf<unsigned char>& full, ImageBuf<unsigned char>& p0, ImageBuf<unsigned char>& p1,
                        ImageBuf<unsigned char>& p2, ImageBuf<unsigned char>& p3);

}  // namespace zazor
