// Frame-level drivers of the multi-frame filters: a region of interleaved
// frames in, the filtered or 2x enlarged region out, and single-frame
// enlargers.
//
// A driver converts the same block of every frame of its window into plane
// buffers, runs one kernel on them and writes the result back, allocating
// and releasing every buffer itself (also while an exception passes; a
// failed allocation throws qv::MemoryException). Results: 1 done, 0
// refused with the destination untouched and nothing allocated: besides
// each driver's own refusals, null frames, tiles or destinations, steps
// shorter than a row, pictures whose bytes leave the int range, an ROI
// whose origin lies outside the frame or whose size is not positive, and
// settings (per-phase arrays included) that are null or, except in the ring
// forms (whose kernel weighs such settings as it documents), not finite.
//
// Four-byte pixels (the frames and destinations of the region drivers):
// red, green and blue at bytes RedAt .. RedAt + 2 (1 for
// xRGB, 0 for RGBx); the remaining byte is never read or written.
// Packed pixels (the tile drivers): three samples a pixel, rows 3 * width
// samples apart.
//
// Region drivers: the ROI (x, y, roiWidth, roiHeight), 0 <= x < width and
// 0 <= y < height, is clipped at the frame's right and bottom edges to
// W x H; every frame is read over the ROI widened by a margin M on every
// side, the parts outside the frame repeating its edge rows and columns.
// showWeights nonzero passes the kernel's diagnostic flag and writes the
// planes' values (Y, Cb, Cr or the kernel's diagnostic maps) unconverted
// into R, G, B.
//
// Windows with a null frame pointer are refused (only zoom2XEnhance_8u
// accepts missing frames other than the centre).
//
// Nothing keeps state between calls and no driver starts threads; callers
// run drivers on several tiles at once, each writing its own part of the
// destination.
#pragma once

#include "zazor/imagebuf.h"

namespace zazor {

// ---- temporal filter on frame regions ----

// type 0 filters (type 1 and 2 are accepted and do nothing, result 1; any
// other type is refused); count 3, 5, 7 or 9 frames, r = count / 2, margin
// M = 4 r + 12; the filter runs with margins {4, 4}.
template <int RedAt>
int temporalFilterFrames_8u(int type, const unsigned char* const frames[], const int steps[], int width, int height,
                            int count, float strength, float sharpenAmount, float baseWeight, float chromaWeight,
                            float balance, int x, int y, int roiWidth, int roiHeight, unsigned char* dst, int dstStep,
                            const int* slotCounts, int showWeights);

// 2r + 1 packed RGB tiles (r <= 4) of width x height; the filtered centre
// tile replaces frames[r].
int temporalFilterFramesTile_8u(unsigned char* const frames[], int r, int width, int height, const int* slotCounts,
                                const float* noiseLevels, float strength, float sharpenAmount, float baseWeight,
                                float chromaWeight, float balance, int showWeights);

// The 16-bit tile driver has no 16-bit filter to run: it converts the
// window (r <= 3) to Y, U, V planes and writes the centre frame's planes
// back (converted to RGB unless showWeights), so the centre tile comes out
// as its own round trip through YUV.
int temporalFilterFramesTile_16s(short* const frames[], int r, int width, int height, int showWeights);

// ---- 2x enlargement of frame regions (margin 38, work height even) ----

// Seven frames (count 7, centre 3); dst is 2 width x 2 height pixels and
// receives 2W x 2H pixels at (2x, 2y).
template <int RedAt>
int zoom2X5Frames_8u(const unsigned char* const frames[7], const int steps[7], int width, int height, int count, int x,
                     float sharpenAmount, int y, int roiWidth, int roiHeight, unsigned char* dst, int dstStep,
                     const float* strength, const float* baseWeight, const float* chromaWeight, const int* slotCounts,
                     const float* balance, int showWeights);

// Luma-only enlargement of the window, optional edge sharpening of the
// enlarged luma, chroma from the centre frame. A missing frame other than
// the centre zeroes all four balance values (temporal candidates off) and
// the run goes on; a missing centre frame is refused.
template <int RedAt>
int zoom2XEnhance_8u(const unsigned char* const frames[7], const int steps[7], int width, int height, int count, int x,
                     float sharpenAmount, int y, int roiWidth, int roiHeight, unsigned char* dst, int dstStep,
                     const float* strength, const float* baseWeight, const int* slotCounts, float* balance,
                     int showWeights);

// Whole packed RGB tiles (ref must be 3); dst is the 2 width x 2 height
// packed tile, rows 6 width bytes apart.
int zoom2X5FramesTile_8u(const unsigned char* const frames[7], int ref, int width, int height, unsigned char* dst,
                         const float* strength, float sharpenAmount, const float* baseWeight,
                         const float* chromaWeight, const int* slotCounts, const float* balance,
                         const float* spatialNoise, const float* temporalNoise, int showWeights);
int zoom2X7Frames_8u(const unsigned char* const frames[7], int ref, int width, int height, unsigned char* dst,
                     const float* strength, const float* baseWeight, int candidateCount, int showWeights);

// Luma planes of a frame ring (count 7, width and height from frames[0]);
// out is the 2x plane, written at (2x, 2y) and clipped to its size.
int zoom2XRing_8u(const ImageBuf<unsigned char>* const frames[7], int count, int x, int y, int roiWidth,
                  int roiHeight, float sharpenAmount, ImageBuf<unsigned char>* out, const float* strength,
                  const float* baseWeight, const int* slotCounts, const float* balance);
int zoom2XRing_16s(const ImageBuf<short>* const frames[7], int count, int x, int y, int roiWidth, int roiHeight,
                   float sharpenAmount, ImageBuf<short>* out, const float* strength, const float* baseWeight,
                   const int* slotCounts, const float* balance);

// ---- single-frame enlargers ----

// The top-left (width / 2) x (height / 2) pixels of a packed RGB buffer of
// width x height, enlarged 2x from themselves alone (fuse2xPhases_*, the
// phases' unrefined 3-pixel frame repeating its inner edge) over the whole
// buffer; enhance > 1.01 runs the edge enhancement on the enlargement.
// Returns 1; 0 for a buffer with no quarter to enlarge or refused as above.
int zoom2XInPlace_8u(unsigned char* data, int width, int height, const float* strength, const float* baseWeight,
                     int clampAgain, float enhance, float sigma, float gain, int showWeights);
int zoom2XInPlace_16s(short* data, int width, int height, const float* strength, const float* baseWeight,
                      int clampAgain, float enhance, float sigma, float gain, int showWeights);

// One channel of an interleaved 8-bit image (samples pixelStride bytes
// apart) enlarged by neighbour means: factorX 1 doubles the rows (width x
// 2 height), factorX 2 both directions; factorY must be 2 (1 is refused, as
// is a factor other than 1 or 2). The means at the last row and column
// repeat the edge. Only every pixelStride-th byte of dst is written.
int upsample2xChannel_8u(const unsigned char* src, int pixelStride, int srcRowStride, int width, int height,
                         unsigned char* dst, int dstRowStride, int factorX, int factorY);

}  // namespace zazor
