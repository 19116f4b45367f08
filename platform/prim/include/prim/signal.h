// One-dimensional signal operations on rows of float samples: the
// two-channel multi-rate FIR passes of a wavelet filter bank and the
// magnitude of a complex signal held as two real arrays.
//
// The FIR passes work on a bordered row: they read samples before index 0
// and past the end, which the caller has filled (periodically, for a
// circular transform). The reads are stated with each pass; nothing else is
// touched. Both passes take kFirTaps taps h[0..9] and are exact
// convolutions (no phase other than the one stated):
//
//   firDecimate2:    dst[c] = sum_k h[k] * src[2c + 5 - k],  c = 0 .. dstLength-1
//                    reads src[-4] .. src[2 dstLength + 3]
//   firInterpolate2: dst[c] = sum_k h[k] * u[c + 4 - k],     c = 0 .. 2 srcLength-1
//                    with u the zero-interleaved source (u[2m] = src[m],
//                    u[2m+1] = 0); reads src[-2] .. src[srcLength + 1]
//   firInterpolate2Add: the same sum added to dst: dst[c] = sum + dst[c]
//
// The sums are formed in a fixed order, so a row's result never depends on
// how rows are spread over threads. Source and destination must not overlap.
// A length below 1 is refused with StsSizeErr, a null pointer with
// StsNullPtrErr, before anything is written.
#pragma once

#include <cmath>

#include "prim/core.h"

namespace prim {

constexpr int kFirTaps = 10;

// Both passes carry processor-specific code paths, chosen once at load.
Status firDecimate2(const f32* src, const f32* taps, f32* dst, int dstLength);
Status firInterpolate2(const f32* src, int srcLength, const f32* taps, f32* dst);
Status firInterpolate2Add(const f32* src, int srcLength, const f32* taps, f32* dst);

// dst[i] = sqrt(re[i]^2 + im[i]^2); dst may be either source.
inline Status magnitude(const f32* re, const f32* im, f32* dst, int length) {
    if (!re || !im || !dst) return StsNullPtrErr;
    if (length < 1) return StsSizeErr;
#pragma omp simd
    for (int i = 0; i < length; ++i) dst[i] = std::sqrt(re[i] * re[i] + im[i] * im[i]);
    return StsNoErr;
}

}  // namespace prim
