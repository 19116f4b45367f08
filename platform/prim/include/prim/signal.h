// Complex vectors: element-wise products and magnitudes, and the change
// between Cartesian and polar form of pairs of real vectors.
//
// A complex sample is f32c {re, im}, laid out as an interleaved pair of
// floats (the layout of the FFT library's complex type, so spectra are used
// where they lie). Vectors follow vector.h: (pointer, length in elements),
// a length below 1 refused with StsSizeErr and a null pointer with
// StsNullPtrErr before anything is written; every form may run in place.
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
