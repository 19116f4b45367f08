// N-frame temporal filtering of the centre of 2r + 1 frames in Y, Cb, Cr
// planes.
//
// sr_filt_NFrameYCbCr splits every frame into a Gaussian low-pass and its
// detail ((p - low) / 2 + 127 in 8 bits, p - low in 16 bits; the frames are
// replaced by their detail, so callers pass work copies), aligns each
// neighbour with the centre by its own global displacement, and keeps per
// pixel the n best-matching detail candidates out of a 5 x 5 window around
// each neighbour's displacement. Inside the interior (8 pixels in from every
// edge) the output is the centre's low-pass plus the weighted mean of the
// centre's own detail (weight baseWeight in full-scale units) and the kept
// candidates, each weighed by a Gaussian of its key (colour difference less
// the centre's local activity, smoothed); outside it the output holds the
// centre's detail. Slots that received no candidate weigh nothing.
//
// Results: 0 (output a copy of the centre frame, frames untouched) for a
// frame not larger than 17 x 17, n outside 1..12 or more than 9 frames;
// 0 with nothing written for r < 0. Below a strength of 0.50001 (64.00128
// for 16-bit frames) the output is a copy of the centre and the result 1.
// Otherwise 1. showConfidence writes 0.2 x the weight sum over the output's
// Cr interior. `spare` is not read. A failed allocation throws
// qv::MemoryException (the frames may already hold their detail).
#pragma once

#include "zazor/imagebuf.h"

namespace zazor {

int sr_filt_NFrameYCbCr(ImageBuf3<unsigned char>* frames, int r, ImageBuf3<unsigned char>& output, int n,
                        const void* spare, int showConfidence, float strength, float baseWeight);
int sr_filt_NFrameYCbCr(ImageBuf3<short>* frames, int r, ImageBuf3<short>& output, int n, const void* spare,
                        int showConfidence, float strength, float baseWeight);

}  // namespace zazor
