// One-dimensional vectors: fill and clear.
//
// A vector is (pointer, length in elements); a length below 1 is refused
// with StsSizeErr, a null pointer with StsNullPtrErr.
#pragma once

#include "prim/core.h"

namespace prim {

template <class T>
Status vectorSet(T value, T* dst, int length) {
    if (!dst) return StsNullPtrErr;
    if (length < 1) return StsSizeErr;
#pragma omp simd
    for (int i = 0; i < length; ++i) dst[i] = value;
    return StsNoErr;
}

template <class T>
Status vectorZero(T* dst, int length) {
    return vectorSet(T{}, dst, length);
}

}  // namespace prim
