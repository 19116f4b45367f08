// One-dimensional signal operations: element-wise products and magnitudes of
// complex vectors, the change between Cartesian and polar form of pairs of
// real vectors, and the two-channel multi-rate FIR passes of a wavelet
// filter bank with the magnitude of a complex signal held as two real arrays.
//
// A complex sample is f32c {re, im}, laid out as an interleaved pair of
// floats (the layout of the FFT library's complex type, so spectra are used
// where they lie). Vectors follow vector.h: (pointer, length in elements),
// a length below 1 refused with StsSizeErr and a null pointer with
// StsNullPtrErr before anything is written; the complex forms may run in
// place.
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
// how rows are spread over threads. Source and destination of a FIR pass
// must not overlap.
//
// The column forms run the same passes down the columns of a bordered
// plane (rows `step` bytes apart), `width` columns at once, with the same
// terms summed in the same order as the row forms along a column (so a
// column pass equals transposing, the row pass and transposing back, bit
// for bit); r(j) is the row j rows below `src`:
//   firDecimate2Column:    dst[x] = sum_k h[k] * r(5 - k)[x]: output row c
//                          of a column pass, with src at input row 2c;
//                          reads rows 2c - 4 .. 2c + 5
//   firInterpolate2Column: dstEven[x] = h0 r(2) + h2 r(1) + h4 r(0) + h6 r(-1) + h8 r(-2)
//                          dstOdd[x]  = h1 r(2) + h3 r(1) + h5 r(0) + h7 r(-1) + h9 r(-2)
//                          output rows 2p and 2p + 1 of a column pass, with
//                          src at input row p; reads rows p - 2 .. p + 2;
//                          with `add` the sums go onto what the rows hold.
//
// sortIndexAscend sorts int keys ascending in place and writes, for each
// position of the sorted keys, the position the key had before:
// sorted[i] = before[index[i]]. Equal keys keep their order (any order
// would do for the callers). It works in linear time (radix passes over the
// digits in which the keys differ) and takes scratch memory for a copy of
// keys and indices: StsMemAllocErr, before anything is written, when that
// cannot be had.
#pragma once

#include <cmath>
#include <initializer_list>

#include "prim/core.h"
#include "prim/vector.h"

namespace prim {

struct f32c {
    f32 re;
    f32 im;
};

// dst = a * b, the complex product without conjugation.
inline Status vectorMulComplex(const f32c* a, const f32c* b, f32c* dst, int length) {
    return detail::vectorMap2(a, b, dst, length, [](f32c x, f32c y) {
        return f32c{x.re * y.re - x.im * y.im, x.re * y.im + x.im * y.re};
    });
}

// dst = a * b for a real a: both parts of b scaled by a.
inline Status vectorMulRealComplex(const f32* a, const f32c* b, f32c* dst, int length) {
    return detail::vectorMap2(a, b, dst, length, [](f32 g, f32c y) { return f32c{g * y.re, g * y.im}; });
}

// dst = |src| = sqrt(re^2 + im^2), in single precision.
inline Status vectorMagnitude(const f32c* src, f32* dst, int length) {
    return detail::vectorMap1(src, dst, length, [](f32c x) { return std::sqrt(x.re * x.re + x.im * x.im); });
}

// dst[i] = sqrt(re[i]^2 + im[i]^2) of a complex signal held as two real
// arrays; dst may be either source.
inline Status magnitude(const f32* re, const f32* im, f32* dst, int length) {
    return detail::vectorMap2(re, im, dst, length, [](f32 a, f32 b) { return std::sqrt(a * a + b * b); });
}

Status sortIndexAscend(s32* srcDst, int* index, int length);

constexpr int kFirTaps = 10;

// Both passes carry processor-specific code paths, chosen once at load.
Status firDecimate2(const f32* src, const f32* taps, f32* dst, int dstLength);
Status firInterpolate2(const f32* src, int srcLength, const f32* taps, f32* dst);
Status firInterpolate2Add(const f32* src, int srcLength, const f32* taps, f32* dst);
Status firDecimate2Column(const f32* src, int srcStep, const f32* taps, f32* dst, int width);
Status firInterpolate2Column(const f32* src, int srcStep, const f32* taps, f32* dstEven, f32* dstOdd, int width,
                             bool add);

// magnitude = hypot(re, im) and phase = atan2(im, re) in single precision,
// the phase in (-pi, pi]: the -pi that atan2 gives for a negative real part
// with an imaginary part of -0 (the float nearest pi, negated) becomes +pi.
// Any output may be any input: each element is read before it is written.
inline Status vectorCartToPolar(const f32* re, const f32* im, f32* magnitude, f32* phase, int length) {
    for (const void* p : {static_cast<const void*>(re), static_cast<const void*>(im),
                          static_cast<const void*>(magnitude), static_cast<const void*>(phase)})
        if (Status s = detail::checkVector(p, length)) return s;
    constexpr f32 pi = 3.14159265358979323846f;
    for (int i = 0; i < length; ++i) {
        const f32 x = re[i], y = im[i];
        const f32 a = std::atan2(y, x);
        magnitude[i] = std::hypot(x, y);
        phase[i] = a == -pi ? pi : a;
    }
    return StsNoErr;
}

// re = magnitude cos(phase), im = magnitude sin(phase), in single
// precision. Any output may be any input, as above.
inline Status vectorPolarToCart(const f32* magnitude, const f32* phase, f32* re, f32* im, int length) {
    for (const void* p : {static_cast<const void*>(magnitude), static_cast<const void*>(phase),
                          static_cast<const void*>(re), static_cast<const void*>(im)})
        if (Status s = detail::checkVector(p, length)) return s;
    for (int i = 0; i < length; ++i) {
        const f32 m = magnitude[i], a = phase[i];
        re[i] = m * std::cos(a);
        im[i] = m * std::sin(a);
    }
    return StsNoErr;
}

}  // namespace prim
