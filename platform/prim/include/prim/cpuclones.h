// Hot row loops built twice, for the baseline processor and for AVX2, the
// processor choosing one build when the library is loaded. The two builds
// run the same operations in the same order (no fused multiply-add), only
// on vectors of different width, so their results are identical.
//
//   PRIM_CPU_CLONES       the function is built twice.
//   PRIM_CPU_CLONES_FLAT  the same, and everything it calls is inlined into
//                         each build (flatten), so the callee's loops too run
//                         on the build's vectors.
//
// The choice is made by resolvers the dynamic loader runs before anything
// else of the process, ThreadSanitizer's run time included, which cannot
// live with that: a build configured with TESSORA_CPU_CLONES=OFF
// (PRIM_NO_CPU_CLONES) makes the baseline build only. Clang refuses flatten
// on such functions; there each build inlines what its own inliner takes.
#pragma once

#if defined(PRIM_NO_CPU_CLONES)
#define PRIM_CPU_CLONES
#define PRIM_CPU_CLONES_FLAT __attribute__((flatten))
#elif defined(__clang__)
#define PRIM_CPU_CLONES __attribute__((target_clones("avx2", "default")))
#define PRIM_CPU_CLONES_FLAT PRIM_CPU_CLONES
#else
#define PRIM_CPU_CLONES __attribute__((target_clones("avx2", "default")))
#define PRIM_CPU_CLONES_FLAT __attribute__((target_clones("avx2", "default"), flatten))
#endif
