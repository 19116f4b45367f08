// The four sub-pixel phases of a 2x enlargement, one picture of the
// source's size each: phase (phaseX, phaseY) holds, at (x, y), the value at
// (x + phaseX / 2, y + phaseY / 2). Phase components are 0 or 1; any other
// returns 0 with nothing written.
//
// Interpolating family (interpolatePhase2x_*): fixed integer kernels,
// convolved with anchor (3, 3):
//   (0, 0) 7 x 7 over 1024, a slight smoothing at the source's own samples
//   (1, 0) 6 wide, 7 high over 1024: columns x - 2 .. x + 3
//   (0, 1) 7 wide, 6 high over 1024: rows y - 2 .. y + 3
//   (1, 1) 6 x 6 over 1028, its sum taken times the single-precision 1/1028
// each result rounded to nearest (halves to even) and saturated. Only
// 3 <= x < W - 3, 3 <= y < H - 3 is written; a picture narrower or lower
// than 7 gets nothing.
//
// Averaging family (averagePhase2x_*): means m(a, b) = (a + b) / 2 rounded
// to nearest with halves to even, so m(1, 2) = 2 and m(2, 3) = 2:
//   (0, 0) dst becomes a copy of src, resized to it;
//   (1, 0) m(src(x, y), src(x + 1, y)); (0, 1) m(src(x, y), src(x, y + 1));
//   (1, 1) m(m(src(x, y + 1), src(x + 1, y + 1)), m(src(x, y), src(x + 1, y)));
//   the last three leave the last row and column of dst unwritten.
//
// Destinations are allocated by the caller with at least the source's size
// (three planes: one ImageBuf3); they are never resized, except by the
// averaging copy. A smaller destination is refused (0, nothing written).
// Rows are spread over threads; results do not depend on their number.
#pragma once

#include "zazor/imagebuf.h"

namespace zazor {

int interpolatePhase2x_8u_P3(const ImageBuf3<unsigned char>& src, ImageBuf3<unsigned char>& dst, int phaseX,
                             int phaseY);
int interpolatePhase2x_8u_C1(const ImageBuf<unsigned char>& src, ImageBuf<unsigned char>& dst, int phaseX, int phaseY);
int interpolatePhase2x_16s_P3(const ImageBuf3<short>& src, ImageBuf3<short>& dst, int phaseX, int phaseY);
int interpolatePhase2x_16s_C1(const ImageBuf<short>& src, ImageBuf<short>& dst, int phaseX, int phaseY);

int averagePhase2x_8u_P3(const ImageBuf3<unsigned char>& src, ImageBuf3<unsigned char>& dst, int phaseX, int phaseY);
int averagePhase2x_8u_C1(const ImageBuf<unsigned char>& src, ImageBuf<unsigned char>& dst, int phaseX, int phaseY);
int averagePhase2x_16s_C1(const ImageBuf<short>& src, ImageBuf<short>& dst, int phaseX, int phaseY);
int averagePhase2x_16s_P3(const ImageBuf3<short>& src, ImageBuf3<short>& dst, int phaseX, int phaseY);

// 2x enlargement by means of the width x height region whose top-left pixel
// is (x, y) of src:
//   type 1 (rows only): dst row 2j = region row j, row 2j + 1 = the means of
//     region rows j and j + 1 (width x 2 height written);
//   type 2 (both ways): dst(2i, 2j) = s(i, j), dst(2i + 1, 2j) = H,
//     dst(2i, 2j + 1) = V, dst(2i + 1, 2j + 1) = m(H, H'), with
//     H = m(s(i, j), s(i + 1, j)), H' = m(s(i, j + 1), s(i + 1, j + 1)),
//     V = m(s(i, j), s(i, j + 1)) (2 width x 2 height written).
// The means read the row below the region and, for type 2, the column right
// of it. Returns 1; 0 with nothing written for another type, a region that
// with those reads does not lie inside src, or a dst smaller than the
// enlargement.
int upsample2xAverage_8u_C1(const ImageBuf<unsigned char>& src, int width, int height, int x, int y,
                            ImageBuf<unsigned char>& dst, int type);
int upsample2xAverage_16s_C1(const ImageBuf<short>& src, int width, int height, int x, int y, ImageBuf<short>& dst,
                             int type);

}  // namespace zazor
