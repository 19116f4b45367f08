// Five-field deinterlacing of one field in Y, Cb, Cr planes.
//
// From the current field and the fields one and two steps before and after
// it, sr_DI5YFieldYCbCr makes two images of the current field's size w x h:
// the missing lines (row y holds the frame line halfway between field rows
// y and y + 1) and the own lines (the current field's rows, denoised). Both
// start from the field itself: the missing lines from the in-field
// interpolation (half-line phase of the 2x phase kernels, written inside a
// 3-pixel border; the border keeps what the caller put there). In the
// interior, 20 columns and 14 rows in from the edges, each is replaced by a
// weighted mean with motion-compensated candidates: every candidate
// averages a sample of an earlier and of a later field at mirrored
// positions along one global displacement, found on blurred luma, and
// weighs by a Gaussian of a per-pixel difference key.
//
// Strengths are the Gaussians' widths: below 0.6 for both, no candidate
// work (the own lines are the field); the own-line pass needs at least 0.9.
// Base weights (scaled by the full sample value, at least 1e-5) weigh the
// uncompensated estimate. showConfidence writes the confidence map of the
// missing-line pass over the Cr interior of both outputs; inspectIndex is a
// candidate number for debugging that changes nothing.
//
// Results: 1, or 0 for a field narrower than 42 or lower than 30 pixels
// (both outputs a copy of the current field). The missing-lines image, and
// the own-lines image when the own-line pass runs, are allocated by the
// caller at the field's size. A failed work allocation throws
// qv::MemoryException.
#pragma once

#include "zazor/imagebuf.h"

namespace zazor {

int sr_DI5YFieldYCbCr(const ImageBuf3<unsigned char>& current, const ImageBuf3<unsigned char>& previous1,
                      const ImageBuf3<unsigned char>& previous2, const ImageBuf3<unsigned char>& next1,
                      const ImageBuf3<unsigned char>& next2, ImageBuf3<unsigned char>& ownLinesOut,
                      ImageBuf3<unsigned char>& missingLinesOut, int showConfidence, int inspectIndex,
                      float ownStrength, float missingStrength, float ownBaseWeight, float missingBaseWeight);

// 16-bit fields on the 0..32767 scale: the same with base weights and the
// confidence scaled by 32767, the search over (w - 20) x (h - 12) from
// (10, 6), the tolerance capped at 768 and the key medians row first.
// Weights follow 32767 exp(-(d / s)^2) through 13 linear pieces whose
// levels scale with s (trunc(L s / 128) for L = 0, 19, 32, 64, 128, 160,
// 192, 224, 256, 288, 384, 640, then trunc(32767 s / 128), all at most
// 32767); keys at or above the last level weigh 0.
int sr_DI5YFieldYCbCr(const ImageBuf3<short>& current, const ImageBuf3<short>& previous1,
                      const ImageBuf3<short>& previous2, const ImageBuf3<short>& next1, const ImageBuf3<short>& next2,
                      ImageBuf3<short>& ownLinesOut, ImageBuf3<short>& missingLinesOut, int showConfidence,
                      int inspectIndex, float ownStrength, float missingStrength, float ownBaseWeight,
                      float missingBaseWeight);

// The candidate operations over the size of the key planes, with the
// previous field sampled at (x0 - h, y0 + vPrev) and the next at
// (x0 + h, y0 + vNext) against (x0, y0) of the reference planes. Candidate
// plane k is the rounded mean (halves to even) of the two fields' plane k.
//
// Missing line: match = |blurredNext - blurredInterp| + |blurredPrevious -
// blurredInterp| (saturated), agreement = |next.Y - previous.Y|.
void missingLineCandidate_8u_P3(const ImageBuf3<unsigned char>& previous, const ImageBuf3<unsigned char>& next,
                                const ImageBuf<unsigned char>& blurredInterp,
                                const ImageBuf<unsigned char>& blurredPrevious,
                                const ImageBuf<unsigned char>& blurredNext, int x0, int y0, int h, int vPrev, int vNext,
                                ImageBuf<unsigned char>& agreement, ImageBuf<unsigned char>& match,
                                ImageBuf3<unsigned char>& candidate);
// Own line: key = rounded mean of |next.Y - current.Y| and
// |previous.Y - current.Y|.
void ownLineCandidate_8u_P3(const ImageBuf3<unsigned char>& current, const ImageBuf3<unsigned char>& previous,
                            const ImageBuf3<unsigned char>& next, int x0, int y0, int h, int vPrev, int vNext,
                            ImageBuf<unsigned char>& key, ImageBuf3<unsigned char>& candidate);

void missingLineCandidate_16s_P3(const ImageBuf3<short>& previous, const ImageBuf3<short>& next,
                                 const ImageBuf<short>& blurredInterp, const ImageBuf<short>& blurredPrevious,
                                 const ImageBuf<short>& blurredNext, int x0, int y0, int h, int vPrev, int vNext,
                                 ImageBuf<short>& agreement, ImageBuf<short>& match, ImageBuf3<short>& candidate);
void ownLineCandidate_16s_P3(const ImageBuf3<short>& current, const ImageBuf3<short>& previous,
                             const ImageBuf3<short>& next, int x0, int y0, int h, int vPrev, int vNext,
                             ImageBuf<short>& key, ImageBuf3<short>& candidate);

}  // namespace zazor
