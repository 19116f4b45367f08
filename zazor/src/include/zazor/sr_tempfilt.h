// The multi-frame temporal filter: the centre of 2r + 1 YCbCr frames
// denoised by a ranked, weighted merge of spatial and motion-compensated
// temporal candidates.
//
// Geometry: with the centre frame W x H and margins {mx, my}, the interior
// is W' = W - 2 r mx - 16 by H' = H - 2 r my - 16 at (r mx + 8, r my + 8);
// candidates are built and merged there only. The output is resized to the
// centre frame and holds the (sharpened) centre frame outside the interior.
//
// Per pixel, slotCounts {S, T} (S, T >= 1, S + T <= 12) keep the S best
// spatial candidates (16 mirrored pairs of offsets in the centre frame) and
// the T best temporal ones (frames r - j and r + j, j = 1..r, along one
// global displacement per frame step plus a mirrored search window whose
// sides depend on how fast that displacement is). Keys are 8-bit
// differences; balance above 0.5 scales spatial keys up by 2 balance, below
// 0.5 temporal ones by 2 (1 - balance); balance <= 0.05 drops temporal
// candidates, >= 0.95 spatial ones. chromaWeight adds the chroma difference
// in 1/64 steps (factor trunc(64 chromaWeight) modulo 256; 8 or less leaves
// chroma out). Weights are trunc(255 exp(-(key / strength)^2)); the centre
// pixel weighs 255 baseWeight.
//
// Before any candidate work the Y plane of every frame is sharpened in
// place (amount sharpenAmount, the 3x3 blur): callers pass work copies.
//
// Results: 1 filtered, or a strength below 0.50001 (plain copy of the
// centre frame); 0 refused with a plain copy of the centre frame: interior
// narrower or lower than 2, bad slot counts, r outside 0..4 (a negative r
// copies frames[0]). showWeights nonzero shows the merge's weight map in
// the interior of the output's Y plane.
//
// No threads and no shared state: calls on different tiles run
// concurrently; a failed allocation throws qv::MemoryException.
#pragma once

#include "zazor/imagebuf.h"

namespace zazor {

int temporalFilter_8u(ImageBuf3<unsigned char>* frames, int r, ImageBuf3<unsigned char>& output,
                      const int* slotCounts, const int* margins, int showWeights, float strength, float sharpenAmount,
                      float baseWeight, float chromaWeight, float balance);

// The tiled path's twin: the ranking key is smoothed by the 9-tap Gaussian
// of sigma noiseLevels[0] (spatial) or noiseLevels[1] (temporal) when that
// level is above 0.8, instead of the 5x5 box.
int temporalFilterTile_8u(ImageBuf3<unsigned char>* frames, int r, ImageBuf3<unsigned char>& output,
                          const int* slotCounts, const float* noiseLevels, const int* margins, float strength,
                          float sharpenAmount, float baseWeight, float chromaWeight, float balance, int showWeights);

// Side of the temporal search window at frame distance 1..4 for the
// global displacement (dx, dy): 7, 5, 5, 3 without motion; 7, 5, 3, 3 when
// both components are at most 1 (signed: -3 counts as slow); else 7, 5, 3
// and 0 (no candidates at distance 4).
int temporalWindowSide(int dx, int dy, int distance);

}  // namespace zazor
