// The HLS conversions of colourf.h eight pixels at a time for processors
// with AVX2. Each lane takes the operations of the four-pixel lanes in the
// same order: the comparisons with the same predicates (the quiet forms
// give the same masks), max and min with the same operand order (the
// second operand on NaN and ties), and no fused multiply-add (the target
// adds none), so every pixel gets the one-pixel form's bits. Compiled with
// the target attribute only; callers ask cpuHasAvx2() first.
#include <immintrin.h>

#include "prim/colourf.h"

namespace prim::detail {
namespace {

#define PRIM_AVX2 __attribute__((target("avx2")))

PRIM_AVX2 inline __m256 select8(__m256 mask, __m256 a, __m256 b) {
    return _mm256_or_ps(_mm256_and_ps(mask, a), _mm256_andnot_ps(mask, b));
}
PRIM_AVX2 inline __m256 greater(__m256 a, __m256 b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
PRIM_AVX2 inline __m256 less(__m256 a, __m256 b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
PRIM_AVX2 inline __m256 lessEqual(__m256 a, __m256 b) { return _mm256_cmp_ps(a, b, _CMP_LE_OQ); }
PRIM_AVX2 inline __m256 equal(__m256 a, __m256 b) { return _mm256_cmp_ps(a, b, _CMP_EQ_OQ); }

PRIM_AVX2 inline void rgbToHls8(__m256& c0, __m256& c1, __m256& c2) {
    const __m256 r = c0, g = c1, b = c2;
    const __m256 mx = select8(greater(r, g), select8(greater(r, b), r, b), select8(greater(g, b), g, b));
    const __m256 mn = select8(less(r, g), select8(less(r, b), r, b), select8(less(g, b), g, b));
    const __m256 d = _mm256_sub_ps(mx, mn);
    const __m256 sum = _mm256_add_ps(mx, mn);
    const __m256 l = _mm256_mul_ps(sum, _mm256_set1_ps(0.5f));
    const __m256 s = _mm256_div_ps(
        d, select8(lessEqual(l, _mm256_set1_ps(0.5f)), sum, _mm256_sub_ps(_mm256_set1_ps(2.0f), sum)));
    const __m256 rIsMax = equal(r, mx), gIsMax = equal(g, mx);
    const __m256 q = _mm256_div_ps(
        select8(rIsMax, _mm256_sub_ps(g, b), select8(gIsMax, _mm256_sub_ps(b, r), _mm256_sub_ps(r, g))), d);
    __m256 h = select8(rIsMax, q,
                       select8(gIsMax, _mm256_add_ps(_mm256_set1_ps(2.0f), q), _mm256_add_ps(_mm256_set1_ps(4.0f), q)));
    h = _mm256_div_ps(h, _mm256_set1_ps(6.0f));
    h = select8(less(h, _mm256_setzero_ps()), _mm256_add_ps(h, _mm256_set1_ps(1.0f)), h);
    // d != 0, true for NaN as the one-pixel test is; +0 elsewhere.
    const __m256 chromatic = _mm256_cmp_ps(d, _mm256_setzero_ps(), _CMP_NEQ_UQ);
    c0 = _mm256_and_ps(chromatic, h);
    c1 = l;
    c2 = _mm256_and_ps(chromatic, s);
}

PRIM_AVX2 inline __m256 hlsComponent8(__m256 p, __m256 q, __m256 t) {
    const __m256 one = _mm256_set1_ps(1.0f);
    t = select8(less(t, _mm256_setzero_ps()), _mm256_add_ps(t, one), t);
    t = select8(greater(t, one), _mm256_sub_ps(t, one), t);
    const __m256 qp = _mm256_sub_ps(q, p);
    const __m256 twoThirds = _mm256_set1_ps(2.0f / 3.0f), six = _mm256_set1_ps(6.0f);
    __m256 v = select8(less(t, twoThirds),
                       _mm256_add_ps(p, _mm256_mul_ps(_mm256_mul_ps(qp, _mm256_sub_ps(twoThirds, t)), six)), p);
    v = select8(less(t, _mm256_set1_ps(0.5f)), q, v);
    return select8(less(t, _mm256_set1_ps(1.0f / 6.0f)), _mm256_add_ps(p, _mm256_mul_ps(_mm256_mul_ps(qp, six), t)),
                   v);
}

PRIM_AVX2 inline void clampedHlsToRgb8(__m256& c0, __m256& c1, __m256& c2) {
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    const __m256 h = _mm256_min_ps(one, _mm256_max_ps(zero, c0));
    const __m256 l = _mm256_min_ps(one, _mm256_max_ps(zero, c1));
    const __m256 s = _mm256_min_ps(one, _mm256_max_ps(zero, c2));
    const __m256 q = select8(lessEqual(l, _mm256_set1_ps(0.5f)), _mm256_mul_ps(l, _mm256_add_ps(one, s)),
                             _mm256_sub_ps(_mm256_add_ps(l, s), _mm256_mul_ps(l, s)));
    const __m256 p = _mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(2.0f), l), q);
    const __m256 third = _mm256_set1_ps(1.0f / 3.0f);
    const __m256 grey = equal(s, zero);
    c0 = select8(grey, l, hlsComponent8(p, q, _mm256_add_ps(h, third)));
    c1 = select8(grey, l, hlsComponent8(p, q, h));
    c2 = select8(grey, l, hlsComponent8(p, q, _mm256_sub_ps(h, third)));
}

template <void (*Lanes)(__m256&, __m256&, __m256&)>
PRIM_AVX2 inline int rows8(f32* a, f32* b, f32* c, int width) {
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        __m256 v0 = _mm256_loadu_ps(a + x), v1 = _mm256_loadu_ps(b + x), v2 = _mm256_loadu_ps(c + x);
        Lanes(v0, v1, v2);
        _mm256_storeu_ps(a + x, v0);
        _mm256_storeu_ps(b + x, v1);
        _mm256_storeu_ps(c + x, v2);
    }
    return x;
}

}  // namespace

PRIM_AVX2 int rgbToHlsAvx2(f32* a, f32* b, f32* c, int width) { return rows8<rgbToHls8>(a, b, c, width); }

PRIM_AVX2 int clampedHlsToRgbAvx2(f32* a, f32* b, f32* c, int width) {
    return rows8<clampedHlsToRgb8>(a, b, c, width);
}

#undef PRIM_AVX2

}  // namespace prim::detail
