// Small dense matrices of doubles: the 3x3 inverse and the products
// transpose(A) * B and A * B.
//
// A matrix is a row-major array with its rows and columns given: element
// (r, c) of an R x C matrix lies at r * C + c. The destination must not
// overlap a source. Each output element is one dot product summed in index
// order. Sizes below 1 are refused with StsSizeErr, null pointers with
// StsNullPtrErr, before anything is written.
#pragma once

#include <cmath>

#include "prim/core.h"

namespace prim {

// dst = src^-1 by the adjugate. A determinant that is 0 or not finite
// leaves dst as it was and gives StsDivByZero.
inline Status matrixInvert3x3(const f64* src, f64* dst) {
    if (!src || !dst) return StsNullPtrErr;
    const f64* m = src;
    const f64 c00 = m[4] * m[8] - m[5] * m[7];
    const f64 c01 = m[5] * m[6] - m[3] * m[8];
    const f64 c02 = m[3] * m[7] - m[4] * m[6];
    const f64 det = m[0] * c00 + m[1] * c01 + m[2] * c02;
    if (det == 0.0 || !std::isfinite(det)) return StsDivByZero;
    const f64 r = 1.0 / det;
    dst[0] = c00 * r;
    dst[1] = (m[2] * m[7] - m[1] * m[8]) * r;
    dst[2] = (m[1] * m[5] - m[2] * m[4]) * r;
    dst[3] = c01 * r;
    dst[4] = (m[0] * m[8] - m[2] * m[6]) * r;
    dst[5] = (m[2] * m[3] - m[0] * m[5]) * r;
    dst[6] = c02 * r;
    dst[7] = (m[1] * m[6] - m[0] * m[7]) * r;
    dst[8] = (m[0] * m[4] - m[1] * m[3]) * r;
    return StsNoErr;
}

namespace detail {
inline Status checkProduct(const f64* a, const f64* b, const f64* dst, int n1, int n2, int n3) {
    if (!a || !b || !dst) return StsNullPtrErr;
    return (n1 < 1 || n2 < 1 || n3 < 1) ? StsSizeErr : StsNoErr;
}
}  // namespace detail

// dst (aCols x bCols) = transpose(a) * b, with a of rows x aCols and b of
// rows x bCols.
inline Status matrixMulTransposed(const f64* a, int rows, int aCols, const f64* b, int bCols, f64* dst) {
    if (Status s = detail::checkProduct(a, b, dst, rows, aCols, bCols)) return s;
    for (int i = 0; i < aCols; ++i)
        for (int j = 0; j < bCols; ++j) {
            f64 sum = 0.0;
            for (int k = 0; k < rows; ++k) sum += a[k * aCols + i] * b[k * bCols + j];
            dst[i * bCols + j] = sum;
        }
    return StsNoErr;
}

// dst (aRows x bCols) = a * b, with a of aRows x inner and b of inner x bCols.
inline Status matrixMul(const f64* a, int aRows, int inner, const f64* b, int bCols, f64* dst) {
    if (Status s = detail::checkProduct(a, b, dst, aRows, inner, bCols)) return s;
    for (int i = 0; i < aRows; ++i)
        for (int j = 0; j < bCols; ++j) {
            f64 sum = 0.0;
            for (int k = 0; k < inner; ++k) sum += a[i * inner + k] * b[k * bCols + j];
            dst[i * bCols + j] = sum;
        }
    return StsNoErr;
}

}  // namespace prim
