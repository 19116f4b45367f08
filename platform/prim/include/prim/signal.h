// Complex vectors: element-wise products and magnitudes.
//
// A complex sample is f32c {re, im}, laid out as an interleaved pair of
// floats (the layout of the FFT library's complex type, so spectra are used
// where they lie). Vectors follow vector.h: (pointer, length in elements),
// a length below 1 refused with StsSizeErr and a null pointer with
// StsNullPtrErr before anything is written; every form may run in place.
#pragma once

#include <cmath>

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

}  // namespace prim
