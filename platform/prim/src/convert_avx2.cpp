// The scaled float-to-byte row of convert.h 32 samples at a time for
// processors with AVX2: the same multiply, clamps (max then min, NaN taking
// the lower bound), round-to-nearest through the magic constant and
// truncating conversion as the four-sample lanes, so every sample gets the
// same byte. Compiled with the target attribute only; callers ask
// cpuHasAvx2() first.
#include <immintrin.h>

#include "prim/convert.h"

namespace prim::detail {
namespace {

#define PRIM_AVX2 __attribute__((target("avx2")))

PRIM_AVX2 inline __m256i scaledLane(const f32* s, __m256 k) {
    const __m256 zero = _mm256_setzero_ps(), top = _mm256_set1_ps(255.0f), magic = _mm256_set1_ps(12582912.0f);
    __m256 v = _mm256_mul_ps(_mm256_loadu_ps(s), k);
    v = _mm256_min_ps(_mm256_max_ps(v, zero), top);
    return _mm256_cvttps_epi32(_mm256_sub_ps(_mm256_add_ps(v, magic), magic));
}

}  // namespace

PRIM_AVX2 int convertScaledRowAvx2(const f32* s, f32 scale, u8* d, int n) {
    const __m256 k = _mm256_set1_ps(scale);
    // The packs work within 128-bit halves: the last permute puts the
    // four-sample groups back in order.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i lo = _mm256_packs_epi32(scaledLane(s + i, k), scaledLane(s + i + 8, k));
        const __m256i hi = _mm256_packs_epi32(scaledLane(s + i + 16, k), scaledLane(s + i + 24, k));
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(lo, hi), order);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), bytes);
    }
    return i;
}

}  // namespace prim::detail
