// 2x super-resolution of the centre of a short frame window: the four
// phase images of the enlargement (phase 0 at the centre frame's own
// samples, 1 half a pixel right, 2 half a pixel down, 3 both; written
// (px, py) = (0, 0), (1, 0), (0, 1), (1, 1)), each the single-frame
// interpolation of its phase refined inside a work region by a ranked,
// weighted merge of candidates from the window.
//
// sr_2X_5YFrameYCbCr and its members: 2b + 1 frames centred on frame b.
// Candidates are spatial (the centre frame at two points mirrored about
// the phase's sample position, 15 to 18 directions a phase) and temporal
// (frames b - d and b + d, d = 1..b, at points mirrored about the sample
// position along constant-velocity trajectories around one global
// displacement per frame). slotCounts {S, T} (S, T >= 1, S + T <= 12) keep
// the best S spatial and T temporal candidates per pixel. Per-phase
// settings (arrays of four, indexed by phase): strength (at most 0.51: the
// phase is not merged; above: the width of the weight Gaussian, and for
// the half-pixel phases the size of the key offset taken from the centre's
// smoothed gradient, which lets candidates keep more weight at edges),
// baseWeight (weight of the interpolation as a fraction of 255),
// chromaWeight (chroma difference in the key in 1/64 steps) and balance
// (see sr_tempfilt.h). The Y plane (the only plane of the single-plane
// members) of every frame is sharpened in place (sharpenAmount, 3x3 blur)
// unless the call stops at a refusal or with every strength at most 0.51:
// callers pass work copies.
//
// Members: the three-plane form (margin 22, b 0..4), its tiled twin
// (ranking keys smoothed by a Gaussian of spatialNoise / temporalNoise
// above 0.8), the single-plane 8-bit ring form and the 16-bit form (margin
// 26, b exactly 3, no chroma; the 16-bit form weighs keys by the merge's
// piecewise-linear curve). The work region is W - 2 margin by H - 2 margin
// at (margin, margin).
//
// Results: 1 computed (also when every strength is at most 0.51: phase 0
// then a copy of the centre frame, the others plain interpolations); 0
// refused with all four phase images plain copies of the centre frame
// (frames[0] for a negative b): work region narrower or lower than 2, bad
// slot counts, b out of range.
//
// showWeights (three-plane members): the Cr planes of the work regions
// show the merge's weight maps and the Cb planes the gradient map; the
// single-plane members have no plane for them and show nothing.
//
// sr_2X_7YFrameYCbCr: seven frames centred on b (3; b below 3 is refused),
// temporal candidates only, up to candidateCount (1..8) per pixel in one
// ranked list, work region W - 44 by H - 36 at (22, 18); showWeights writes
// phase 3's weight map (zero when phase 3 is not merged) into every phase's
// Cr plane. Frames are only read.
//
// The phase images are allocated by the caller at the frames' size; their
// outer 3 rows and columns keep what the caller left there unless they are
// plain copies. No threads of their own and no shared state: calls on
// different tiles run concurrently; a failed allocation throws
// qv::MemoryException.
#pragma once

#include "zazor/imagebuf.h"

namespace zazor {

int sr_2X_5YFrameYCbCr(ImageBuf3<unsigned char>* frames, int b, ImageBuf3<unsigned char>& out0,
                       ImageBuf3<unsigned char>& out1, ImageBuf3<unsigned char>& out2, ImageBuf3<unsigned char>& out3,
                       float sharpenAmount, const float* strength, const float* baseWeight, const float* chromaWeight,
                       const int* slotCounts, const float* balance, int showWeights);

int sr_2X_5YFrameYCbCrTile(ImageBuf3<unsigned char>* frames, int b, ImageBuf3<unsigned char>& out0,
                           ImageBuf3<unsigned char>& out1, ImageBuf3<unsigned char>& out2,
                           ImageBuf3<unsigned char>& out3, float sharpenAmount, const float* strength,
                           const float* baseWeight, const float* chromaWeight, const int* slotCounts,
                           const float* balance, const float* spatialNoise, const float* temporalNoise,
                           int showWeights);

int sr_2X_5YFrameYCbCr_ring(ImageBuf<unsigned char>* frames, int b, ImageBuf<unsigned char>& out0,
                            ImageBuf<unsigned char>& out1, ImageBuf<unsigned char>& out2,
                            ImageBuf<unsigned char>& out3, float sharpenAmount, const float* strength,
                            const float* baseWeight, const int* slotCounts, const float* balance, int showWeights);

int sr_2X_5YFrameYCbCr_16s(ImageBuf<short>* frames, int b, ImageBuf<short>& out0, ImageBuf<short>& out1,
                           ImageBuf<short>& out2, ImageBuf<short>& out3, float sharpenAmount, const float* strength,
                           const float* baseWeight, const int* slotCounts, const float* balance, int showWeights);

int sr_2X_7YFrameYCbCr(const ImageBuf3<unsigned char>* frames, int b, ImageBuf3<unsigned char>& out0,
                       ImageBuf3<unsigned char>& out1, ImageBuf3<unsigned char>& out2, ImageBuf3<unsigned char>& out3,
                       const float* strength, const float* baseWeight, int candidateCount, int showWeights);

}  // namespace zazor
