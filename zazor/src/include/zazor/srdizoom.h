// The deinterlace-and-zoom pipeline of the frame library: from eight
// interlaced frames of four-byte pixels to one progressive output frame.
// In-process functions of the engine, not exported.
//
// Pixels are RGBx: bytes 0, 1, 2 red, green, blue, byte 3 carried along.
// Strides are in bytes. Results: 1 done, 0 refused or stopped, unless a
// function says otherwise. Every function refuses, with its failure value
// and nothing written, frames or outputs that are null, have a side that is
// not positive, a step shorter than a row or bytes past the int range, and
// settings (the noise estimate included) that are not finite numbers.
#pragma once

#include "zazor/videotypes.h"

namespace zazor {

// ---- analysis ----

// Field order of the first four frames: 1 progressive (or too small to
// tell: below 500 x 400, no frame read), 2 bottom field first, 3 top field
// first; -1 for fewer than 4 frames or a failed allocation.
int detectFieldOrder(unsigned char* const* fields, int count, int srcStride, int width, int height,
                     double fieldOrderThreshold);

// Six L2 measures of two grey planes (row stride `stride`) of consecutive
// frames: for the even and then the odd lines, |own - interpolated|,
// |next - interpolated|, |next - own|. 1, or 0 when the work planes cannot
// be allocated (out untouched).
int measureFieldPair_8u(const unsigned char* frameA, const unsigned char* frameB, int stride, int width, int height,
                        double out[6]);

// Median of |v(x, y) - v(x + 2, y)| per channel (Y, Cb, Cr) of frame
// count / 2; 0 without writing when a work buffer cannot be allocated.
int noiseEstYCbCr(unsigned char* const* fields, int count, int srcStride, int width, int height,
                  NoiseEstimate& estimate);

// ---- frame-set deinterlacing ----

// The tile grid of the deinterlacing stage: about 128 pixels a tile, at
// least 2 x 2 tiles, tiles of an even width and of a height that is a
// multiple of 4 (whole row pairs); tile i sits at column i % nx, row i / nx.
struct TileGrid {
    int nx = 0, ny = 0, tileWidth = 0, tileHeight = 0;
    int count() const { return nx * ny; }
    int x0(int i) const { return i % nx * tileWidth; }
    int y0(int i) const { return i / nx * tileHeight; }
};
TileGrid deinterlaceTileGrid(int width, int height);

// Frames 0..6 of eight (count is not read) replaced by the field-rate
// frames of the fields of frames 2..5 (earlier, later, ...), each made from
// a window of five frames. mode 2 bottom field first, 3 top field first;
// 0, 1 and 4 do nothing (1); another mode is returned as it is. -1 when a
// work frame cannot be had, a tile fails or progress asks to stop: the
// frames are then unchanged. Reports startPermille + k (end - start) / 7
// after frame k - 1 is made.
int DeinterlaceFrames(unsigned char* const* fields, int count, int srcStride, int width, int height,
                      const NoiseEstimate& estimate, int mode, FrameProgressFn progress, void* user,
                      int startPermille, int endPermille);

// One field of the middle of five frames (count must be 5, else 0) made
// into the frame dst: its earlier field (earlierField != 0) or its later
// one. 1, or 0 when a tile fails.
int deinterlace5Frames_Y(unsigned char* const* frames, int count, int srcStride, int width, int height,
                         unsigned char* dst, float strength, int dstStride, int bottomFieldFirst, int earlierField);

// ---- denoise and enlarge stages ----

// Tile grids of the two stages (tile i at column i % nx, row i / nx):
// about 96 x 96 pixels at the source size; 192 x 128 for the 2x stage.
TileGrid denoiseTileGrid(int width, int height);
TileGrid enlargeTileGrid(int width, int height);

// The middle of `count` frames (7 from the pipeline; the 1x stage takes
// count with its lowest bit set) denoised at the source size, or enlarged
// 2x, tile by tile into dst (RGBx, dstStride), factor the sharpening.
// Progress after every tile, from startPermille in steps of (end - start)
// / tiles (at least 1), under the engine-wide lock.
// 1 when every tile ran; 0 when progress asked to stop (the tiles not yet
// begun are skipped) or a tile failed.
int denoiseAndEnhance_v5(unsigned char* const* fields, int count, int srcStride, int width, int height,
                         unsigned char* dst, float strength, float factor, int dstStride, const NoiseEstimate& estimate,
                         FrameProgressFn progress, void* user, int startPermille, int endPermille);
int denoiseAnd2X_v5(unsigned char* const* fields, int count, int srcStride, int width, int height, unsigned char* dst,
                    float strength, float factor, int dstStride, const NoiseEstimate& estimate,
                    FrameProgressFn progress, void* user, int startPermille, int endPermille);

// ---- output ----

// Cuts the margins off src and copies (same size) or resamples the rest
// into dst (supersampling when a factor is below 0.3, else Lanczos). 0 when
// the crop leaves no pixels or the resampling fails, nothing written.
int cropToOutput(const unsigned char* src, int srcStride, int srcWidth, int srcHeight, int cropTop, int cropBottom,
                 int cropLeft, int cropRight, unsigned char* dst, int dstStride, int dstWidth, int dstHeight);

// Level stretch of bytes 0..2 in place from their histograms (byte 0 with
// lumaStrength, bytes 1 and 2 with chromaStrength); byte 3 untouched.
// 1, or 0 (unchanged) for a strength that is not a finite number.
int stretchLevels_8uAC4(unsigned char* data, int stride, int width, int height, float lumaStrength,
                        float chromaStrength);

// YCbCr, level stretch, edge enhancement scaled by the output-to-source
// ratios, back to RGB; byte 3 untouched. 0 (unchanged) for a picture below
// 8 x 8, an argument out of range or not finite, or no work buffer.
int enhanceOutput(unsigned char* out, int stride, int width, int height, float enhanceAmount, double ratioW,
                  double ratioH, float lumaStretch, float chromaStretch);

// ---- entry points ----

// Eight interlaced frames (frames 0..6 are overwritten when deinterlacing
// runs) to one progressive output frame of outWidth x outHeight: field
// order (mode 0 detects it; 1 progressive, 2 bottom first, 3 top first),
// noise estimate, deinterlacing, denoising at the source size (both output
// ratios below 1.25) or 2x enlargement, crop and resampling, enhancement,
// grain of deviation min(grain, 25) seeded 1234. Progress in permille;
// progress returning 0 stops the run. 1 complete; 2 stopped or failed
// inside a stage; -1 .. -9 rejected arguments (count, frame pointers,
// source size, source stride, output, output size, output stride, crop,
// mode) with nothing read or written; a picture whose bytes leave the int
// range fails its size check (-3, -6), a negative crop the crop check. A work image that cannot be had
// throws the integer 405.
int deinterlaceAndZoom(unsigned char* const* fields, int count, int srcStride, int srcWidth, int srcHeight,
                       unsigned char* out, float strength, float enhanceAmount, float lumaStretch, float chromaStretch,
                       int outStride, int outWidth, int outHeight, int cropTop, int cropBottom, int cropLeft,
                       int cropRight, int mode, int grain, FrameProgressFn progress, void* user);

// The same without grain; 0 for any argument deinterlaceAndZoom rejects and
// after a stop or failure.
int deinterlaceAndZoomNoGrain(unsigned char* const* fields, int count, int srcStride, int srcWidth, int srcHeight,
                              unsigned char* out, float strength, float enhanceAmount, float lumaStretch,
                              float chromaStretch, int outStride, int outWidth, int outHeight, int cropTop,
                              int cropBottom, int cropLeft, int cropRight, int mode, FrameProgressFn progress,
                              void* user);

}  // namespace zazor
