// Field kernels: the missing lines of one video field made from the
// current field and the eight fields around it in time (prev1..prev4
// earlier, next1..next4 later, all of the current field's size). Fields at
// odd distances have the other parity and are arranged so that their row y
// lies on missing line y, between rows y and y + 1 of the current field
// (fielddeinterlace.h does that).
//
// Motion-adaptive interpolation (fieldInterpolate_*): each made pixel is the
// weighted mean of the line average (the tile form: the phase-(0, 1)
// interpolation) and of the best slotCount candidates among five
// edge-directed spatial ones and 86 temporal ones along constant-velocity
// trajectories around a global displacement found first. Candidates are
// ranked by a key; kept spatial ones are clamped between the pixels above
// and below; each kept one weighs trunc(255 exp(-(k / strength)^2)) of its
// weight key k (nothing at k = 255), the line average 255 x baseWeight.
// Work happens in the interior, 32 pixels in from every edge; outside it,
// and for strength below 0.50001, the output is the line average. The last
// output row (below the last current row) is not written. balance: at most
// 0.05 spatial candidates only, at least 0.95 temporal only, between them
// the cost scales of both. Non-finite strength, baseWeight or balance give
// the line average. A merge whose every weight is 0 (baseWeight 0) keeps
// the line average.
//
// Results: 1 when the outputs hold the result; 0 when the field is
// narrower or lower than 66 or slotCount lies outside 1..6 (both outputs
// then copies of the current field). outCurrent receives the current
// field; outInterpolated must already have its size. showWeights != 0
// copies the merge's mean weight map over the interior of both outputs.
//
// Nine-field deinterlacer (sr_DI9YFieldYCbCr): see its declaration.
//
// No kernel starts threads or keeps state; concurrent calls need their own
// buffers. Failing allocations throw qv::MemoryException.
#pragma once

#include "zazor/imagebuf.h"

namespace zazor {

int fieldInterpolate_8u(const ImageBuf<unsigned char>& cur, const ImageBuf<unsigned char>& prev1,
                        const ImageBuf<unsigned char>& prev2, const ImageBuf<unsigned char>& prev3,
                        const ImageBuf<unsigned char>& prev4, const ImageBuf<unsigned char>& next1, float strength,
                        float baseWeight, float balance, const ImageBuf<unsigned char>& next2,
                        const ImageBuf<unsigned char>& next3, const ImageBuf<unsigned char>& next4,
                        ImageBuf<unsigned char>& outCurrent, ImageBuf<unsigned char>& outInterpolated,
                        int slotCount, int showWeights);

int fieldInterpolate_16s(const ImageBuf<short>& cur, const ImageBuf<short>& prev1, const ImageBuf<short>& prev2,
                         const ImageBuf<short>& prev3, const ImageBuf<short>& prev4, const ImageBuf<short>& next1,
                         float strength, float baseWeight, float balance, const ImageBuf<short>& next2,
                         const ImageBuf<short>& next3, const ImageBuf<short>& next4, ImageBuf<short>& outCurrent,
                         ImageBuf<short>& outInterpolated, int slotCount, int showWeights);

// Three-plane member on Y, Cb, Cr fields: the phase-(0, 1) interpolation
// (phase2x.h) takes the line average's place (written inside a
// 3-pixel border that keeps what the caller's buffer held), chromaWeight
// (x 64, as a byte; above 8 it counts) adds the candidates' chroma
// differences to their weight keys, noiseLevels[0] and [1] (above 0.8)
// smooth the spatial and the temporal ranking keys, pass A reaches 4
// pixels across, and the weight map goes into the Cr planes.
int fieldInterpolateTile_8u(const ImageBuf3<unsigned char>& cur, const ImageBuf3<unsigned char>& prev1,
                            const ImageBuf3<unsigned char>& prev2, const ImageBuf3<unsigned char>& prev3,
                            const ImageBuf3<unsigned char>& prev4, const ImageBuf3<unsigned char>& next1,
                            float strength, float baseWeight, float chromaWeight, float balance,
                            const ImageBuf3<unsigned char>& next2, const ImageBuf3<unsigned char>& next3,
                            const ImageBuf3<unsigned char>& next4, ImageBuf3<unsigned char>& outCurrent,
                            ImageBuf3<unsigned char>& outInterpolated, int slotCount, const float* noiseLevels,
                            int showWeights);

// Nine fields of Y, Cb, Cr planes. missingLinesOut (allocated by the
// caller at the field's size) receives the missing lines: the in-field
// phase-(0, 1) interpolation, written inside a 3-pixel border that keeps
// what the caller put there, and in the interior (28 columns, 18 rows in)
// the weighted mean of that interpolation (weight 255 x missingBaseWeight)
// and of the slotCount best of 56 pair averages of fields before and after
// along a velocity around a global displacement. ownLinesOut receives the
// current field, its interior denoised the same way from 35 pair averages
// when ownStrength is at least 0.51. When both strengths are below 0.51
// no motion work is done. A candidate weighs trunc(255 exp(-(k /
// strength)^2)) of its key k; a slot that never received a candidate (key
// 255) weighs nothing. showConfidence != 0 copies the missing-line pass's
// weight sum / 2 over the Cr interior of both outputs. Result 0 (both
// outputs copies of the current field) for a field narrower than 58, lower
// than 38, or slotCount outside 1..8; else 1.
int sr_DI9YFieldYCbCr(const ImageBuf3<unsigned char>& current, const ImageBuf3<unsigned char>& prev1,
                      const ImageBuf3<unsigned char>& prev2, const ImageBuf3<unsigned char>& prev3,
                      const ImageBuf3<unsigned char>& prev4, const ImageBuf3<unsigned char>& next1,
                      float ownStrength, float missingStrength, float ownBaseWeight, float missingBaseWeight,
                      const ImageBuf3<unsigned char>& next2, const ImageBuf3<unsigned char>& next3,
                      const ImageBuf3<unsigned char>& next4, ImageBuf3<unsigned char>& ownLinesOut,
                      ImageBuf3<unsigned char>& missingLinesOut, int showConfidence, int slotCount);

}  // namespace zazor
