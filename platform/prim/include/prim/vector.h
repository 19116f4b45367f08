// One-dimensional vectors: fill, copy, element-wise arithmetic, conversion,
// thresholds and reductions.
//
// A vector is (pointer, length in elements); a length below 1 is refused
// with StsSizeErr, a null pointer with StsNullPtrErr, before anything is
// written. Operand order follows the meaning: vectorSub(a, b, dst, n) is
// dst = a - b, vectorSubC(src, c, dst, n) is dst = src - c. Every form may
// run in place (dst equal to a source). Float division by zero gives IEEE
// infinities or NaN and the status StsDivByZero. Reductions accumulate in
// double in index order, so their result never depends on the thread count.
#pragma once

#include <cmath>
#include <limits>

#include "prim/core.h"
#include "prim/simd.h"

namespace prim {
namespace detail {

inline Status checkVector(const void* p, int length) {
    if (!p) return StsNullPtrErr;
    return length < 1 ? StsSizeErr : StsNoErr;
}

template <class S, class D, class Op>
Status vectorMap1(const S* src, D* dst, int length, Op op) {
    if (Status s = checkVector(src, length)) return s;
    if (Status s = checkVector(dst, length)) return s;
    const Op f = op;  // a local copy keeps the constants in registers
    PRIM_SIMD
    for (int i = 0; i < length; ++i) dst[i] = f(src[i]);
    return StsNoErr;
}

template <class A, class B, class D, class Op>
Status vectorMap2(const A* a, const B* b, D* dst, int length, Op op) {
    if (Status s = checkVector(a, length)) return s;
    if (Status s = checkVector(b, length)) return s;
    if (Status s = checkVector(dst, length)) return s;
    const Op f = op;
    PRIM_SIMD
    for (int i = 0; i < length; ++i) dst[i] = f(a[i], b[i]);
    return StsNoErr;
}

}  // namespace detail

template <class T>
Status vectorSet(T value, T* dst, int length) {
    if (Status s = detail::checkVector(dst, length)) return s;
    PRIM_SIMD
    for (int i = 0; i < length; ++i) dst[i] = value;
    return StsNoErr;
}

template <class T>
Status vectorZero(T* dst, int length) {
    return vectorSet(T{}, dst, length);
}

template <class T>
Status vectorCopy(const T* src, T* dst, int length) {
    return detail::vectorMap1(src, dst, length, [](T v) { return v; });
}

// dst[2i] = a[i], dst[2i + 1] = b[i] for i < length: two rows woven into
// one of 2 length elements (a row of complex pairs from real and imaginary
// parts, or the two column phases of a row). dst must not overlap a or b.
template <class T>
Status vectorInterleave(const T* a, const T* b, T* dst, int length) {
    if (Status s = detail::checkVector(a, length)) return s;
    if (Status s = detail::checkVector(b, length)) return s;
    if (Status s = detail::checkVector(dst, length)) return s;
    PRIM_SIMD
    for (int i = 0; i < length; ++i) {
        dst[2 * i] = a[i];
        dst[2 * i + 1] = b[i];
    }
    return StsNoErr;
}

// Element-wise a (op) b, floating-point samples.
template <class T>
Status vectorAdd(const T* a, const T* b, T* dst, int length) {
    return detail::vectorMap2(a, b, dst, length, [](T x, T y) { return x + y; });
}
template <class T>
Status vectorSub(const T* a, const T* b, T* dst, int length) {
    return detail::vectorMap2(a, b, dst, length, [](T x, T y) { return x - y; });
}
template <class T>
Status vectorMul(const T* a, const T* b, T* dst, int length) {
    return detail::vectorMap2(a, b, dst, length, [](T x, T y) { return x * y; });
}
template <class T>
Status vectorDiv(const T* a, const T* b, T* dst, int length) {
    if (Status s = detail::checkVector(b, length)) return s;
    bool zero = false;
    for (int i = 0; i < length; ++i) zero |= (b[i] == T{});
    if (Status s = detail::vectorMap2(a, b, dst, length, [](T x, T y) { return x / y; })) return s;
    return zero ? StsDivByZero : StsNoErr;
}

// Element-wise src (op) c.
template <class T>
Status vectorAddC(const T* src, T c, T* dst, int length) {
    return detail::vectorMap1(src, dst, length, [c](T x) { return x + c; });
}
template <class T>
Status vectorSubC(const T* src, T c, T* dst, int length) {
    return detail::vectorMap1(src, dst, length, [c](T x) { return x - c; });
}
template <class T>
Status vectorMulC(const T* src, T c, T* dst, int length) {
    return detail::vectorMap1(src, dst, length, [c](T x) { return x * c; });
}
template <class T>
Status vectorDivC(const T* src, T c, T* dst, int length) {
    if (Status s = detail::vectorMap1(src, dst, length, [c](T x) { return x / c; })) return s;
    return c == T{} ? StsDivByZero : StsNoErr;
}

template <class T>
Status vectorSqr(const T* src, T* dst, int length) {
    return detail::vectorMap1(src, dst, length, [](T x) { return x * x; });
}
template <class T>
Status vectorSqrt(const T* src, T* dst, int length) {
    return detail::vectorMap1(src, dst, length, [](T x) { return std::sqrt(x); });
}
template <class T>
Status vectorAbs(const T* src, T* dst, int length) {
    return detail::vectorMap1(src, dst, length, [](T x) { return std::fabs(x); });
}

// Values below (above) the level become the level; NaN passes unchanged.
template <class T>
Status vectorThresholdLT(const T* src, T level, T* dst, int length) {
    return detail::vectorMap1(src, dst, length, [level](T x) { return x < level ? level : x; });
}
template <class T>
Status vectorThresholdGT(const T* src, T level, T* dst, int length) {
    return detail::vectorMap1(src, dst, length, [level](T x) { return x > level ? level : x; });
}

// float <-> double; double to float saturates to the finite float range
// (infinities and NaN pass as they are).
inline Status vectorConvert(const float* src, double* dst, int length) {
    return detail::vectorMap1(src, dst, length, [](float x) { return static_cast<double>(x); });
}
inline Status vectorConvert(const double* src, float* dst, int length) {
    constexpr double top = std::numeric_limits<float>::max();
    return detail::vectorMap1(src, dst, length, [](double x) {
        const double v = std::isinf(x) ? x : (x > top ? top : (x < -top ? -top : x));
        return static_cast<float>(v);
    });
}

template <class T>
Status vectorSum(const T* src, int length, double* sum) {
    if (Status s = detail::checkVector(src, length)) return s;
    if (!sum) return StsNullPtrErr;
    double acc = 0.0;
    for (int i = 0; i < length; ++i) acc += static_cast<double>(src[i]);
    *sum = acc;
    return StsNoErr;
}
template <class T>
Status vectorMean(const T* src, int length, double* mean) {
    if (Status s = vectorSum(src, length, mean)) return s;
    *mean /= length;
    return StsNoErr;
}
template <class T>
Status vectorDot(const T* a, const T* b, int length, double* dot) {
    if (Status s = detail::checkVector(a, length)) return s;
    if (Status s = detail::checkVector(b, length)) return s;
    if (!dot) return StsNullPtrErr;
    double acc = 0.0;
    for (int i = 0; i < length; ++i) acc += static_cast<double>(a[i]) * static_cast<double>(b[i]);
    *dot = acc;
    return StsNoErr;
}

}  // namespace prim
