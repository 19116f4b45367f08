// Loops the compiler is asked to vectorise, the one place their directive
// is spelt. The code is built with -fopenmp-simd: OpenMP's simd directives
// are honoured, and nothing else of OpenMP (threads come from
// prim/parallel.h).
//
//   PRIM_SIMD
//   for (int x = 0; x < width; ++x) d[x] = a[x] + b[x];
//
//   PRIM_SIMD_REDUCTION(+ : sum)
//   for (int x = 0; x < width; ++x) sum += a[x];
#pragma once

#define PRIM_PRAGMA(...) _Pragma(#__VA_ARGS__)

// Before a loop whose iterations are independent.
#define PRIM_SIMD PRIM_PRAGMA(omp simd)
// Before a loop that reduces into the variables it names, as
// "operator : variables".
#define PRIM_SIMD_REDUCTION(...) PRIM_PRAGMA(omp simd reduction(__VA_ARGS__))
