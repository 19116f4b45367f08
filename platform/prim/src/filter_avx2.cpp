// The integer row and column filters' inner loop for processors with AVX2:
// the loop of narrowSpanVectors on 256-bit registers. Compiled with the
// target attribute only, so nothing else of this file uses AVX2; callers
// ask cpuHasAvx2() first.
#include <immintrin.h>

#include <atomic>

#include "prim/filter.h"

namespace prim::detail {
namespace {

__attribute__((target("avx2"))) inline void load32(const u8* p, __m256i& lo, __m256i& hi) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    lo = _mm256_unpacklo_epi8(v, _mm256_setzero_si256());
    hi = _mm256_unpackhi_epi8(v, _mm256_setzero_si256());
}
__attribute__((target("avx2"))) inline void load32(const s16* p, __m256i& lo, __m256i& hi) {
    lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 16));
}

__attribute__((target("avx2"))) inline __m256i divide8(__m256i sums, int divisor, NarrowSums how) {
    if (divisor == 1) return sums;
    if (how == NarrowSums::ViaFloat)
        return _mm256_cvtps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(sums), _mm256_set1_ps(static_cast<float>(divisor))));
    const __m256d dd = _mm256_set1_pd(divisor);
    const __m128i low = _mm256_cvtpd_epi32(_mm256_div_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(sums)), dd));
    const __m128i high = _mm256_cvtpd_epi32(_mm256_div_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(sums, 1)), dd));
    return _mm256_set_m128i(high, low);
}

// The samples of one term of the sum as two vectors of sixteen 16-bit
// lanes: one tap's samples, or the sum of the two samples that meet equal
// taps of a symmetric 8-bit kernel (at most 510).
template <class T>
__attribute__((target("avx2"))) inline void term(const T* a, const T* b, __m256i& lo, __m256i& hi) {
    load32(a, lo, hi);
    if constexpr (std::is_same_v<T, u8>) {
        if (b) {
            __m256i blo, bhi;
            load32(b, blo, bhi);
            lo = _mm256_add_epi16(lo, blo);
            hi = _mm256_add_epi16(hi, bhi);
        }
    }
}

// The unpacking and packing work inside each 128-bit half; for 8-bit
// samples the last pack puts the halves back in order, for 16-bit ones the
// loads already split the samples so that they come out in order.
template <class T>
__attribute__((target("avx2"))) int spans(const T* const* p, const s16* taps, int n, T* d, int width, int divisor,
                                          NarrowSums how) {
    // The terms: a symmetric 8-bit kernel of odd length folds its equal
    // taps, halving the multiply-adds; pairs of terms share one.
    const T* first[kNarrowMaxTaps];
    const T* second[kNarrowMaxTaps];
    s16 k[kNarrowMaxTaps + 1];
    bool symmetric = std::is_same_v<T, u8> && n % 2 == 1;
    for (int i = 0; symmetric && i < n / 2; ++i) symmetric = taps[i] == taps[n - 1 - i];
    int terms = 0;
    for (int i = 0; i < n; ++i) {
        if (symmetric && i > n / 2) break;
        first[terms] = p[i];
        second[terms] = symmetric && i < n / 2 ? p[n - 1 - i] : nullptr;
        k[terms++] = taps[i];
    }
    k[terms] = 0;
    __m256i pairTaps[kNarrowMaxTaps / 2 + 1];
    for (int j = 0; j < terms; j += 2)
        pairTaps[j / 2] = _mm256_set1_epi32(
            static_cast<int>((static_cast<std::uint32_t>(static_cast<std::uint16_t>(k[j + 1])) << 16) |
                             static_cast<std::uint16_t>(k[j])));
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        __m256i acc[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                          _mm256_setzero_si256()};
        for (int j = 0; j < terms; j += 2) {
            __m256i alo, ahi, blo = _mm256_setzero_si256(), bhi = _mm256_setzero_si256();
            term(first[j] + x, second[j] ? second[j] + x : nullptr, alo, ahi);
            if (j + 1 < terms) term(first[j + 1] + x, second[j + 1] ? second[j + 1] + x : nullptr, blo, bhi);
            const __m256i kk = pairTaps[j / 2];
            acc[0] = _mm256_add_epi32(acc[0], _mm256_madd_epi16(_mm256_unpacklo_epi16(alo, blo), kk));
            acc[1] = _mm256_add_epi32(acc[1], _mm256_madd_epi16(_mm256_unpackhi_epi16(alo, blo), kk));
            acc[2] = _mm256_add_epi32(acc[2], _mm256_madd_epi16(_mm256_unpacklo_epi16(ahi, bhi), kk));
            acc[3] = _mm256_add_epi32(acc[3], _mm256_madd_epi16(_mm256_unpackhi_epi16(ahi, bhi), kk));
        }
        for (__m256i& a : acc) a = divide8(a, divisor, how);
        const __m256i low = _mm256_packs_epi32(acc[0], acc[1]), high = _mm256_packs_epi32(acc[2], acc[3]);
        if constexpr (std::is_same_v<T, u8>) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + x), _mm256_packus_epi16(low, high));
        } else {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + x), low);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + x + 16), high);
        }
    }
    return x;
}

// Float sums on 256-bit registers, 32 outputs at a time, each sum taken
// tap by tap in index order from 0 as the portable loop takes it (no fused
// multiply-add), so the results are the same to the bit.
__attribute__((target("avx2"))) int floatSpans(const float* const* p, const float* taps, int n, float* d, int width,
                                               int divisor) {
    const __m256 div = _mm256_set1_ps(static_cast<float>(divisor));
    int x = 0;
    // Eight chains of additions hide the adder's latency; the unrolled
    // loops keep them in registers (a plain loop over an array of them left
    // them in memory, a store and a reload for every tap).
    for (; x + 64 <= width; x += 64) {
        __m256 acc[8];
        for (__m256& a : acc) a = _mm256_setzero_ps();
        for (int i = 0; i < n; ++i) {
            const __m256 k = _mm256_set1_ps(taps[i]);
            const float* s = p[i] + x;
#pragma GCC unroll 8
            for (int v = 0; v < 8; ++v) acc[v] = _mm256_add_ps(acc[v], _mm256_mul_ps(k, _mm256_loadu_ps(s + 8 * v)));
        }
#pragma GCC unroll 8
        for (int v = 0; v < 8; ++v) _mm256_storeu_ps(d + x + 8 * v, divisor == 1 ? acc[v] : _mm256_div_ps(acc[v], div));
    }
    for (; x + 32 <= width; x += 32) {
        __m256 acc0 = _mm256_setzero_ps(), acc1 = acc0, acc2 = acc0, acc3 = acc0;
        for (int i = 0; i < n; ++i) {
            const __m256 k = _mm256_set1_ps(taps[i]);
            const float* s = p[i] + x;
            acc0 = _mm256_add_ps(acc0, _mm256_mul_ps(k, _mm256_loadu_ps(s)));
            acc1 = _mm256_add_ps(acc1, _mm256_mul_ps(k, _mm256_loadu_ps(s + 8)));
            acc2 = _mm256_add_ps(acc2, _mm256_mul_ps(k, _mm256_loadu_ps(s + 16)));
            acc3 = _mm256_add_ps(acc3, _mm256_mul_ps(k, _mm256_loadu_ps(s + 24)));
        }
        if (divisor != 1) {
            acc0 = _mm256_div_ps(acc0, div);
            acc1 = _mm256_div_ps(acc1, div);
            acc2 = _mm256_div_ps(acc2, div);
            acc3 = _mm256_div_ps(acc3, div);
        }
        _mm256_storeu_ps(d + x, acc0);
        _mm256_storeu_ps(d + x + 8, acc1);
        _mm256_storeu_ps(d + x + 16, acc2);
        _mm256_storeu_ps(d + x + 24, acc3);
    }
    return x;
}

// filterSquare's sums: 32 outputs a step (then 8), each sum taken tap by
// tap in index order from 0 without fused multiply-add, as filter() takes
// it; the fixed side lets the compiler unroll the taps.
template <int Side>
__attribute__((target("avx2"))) int squareSpans(const float* const* rows, const float* kernel, float* d, int width) {
    int x = 0;
    // Eight chains of additions hide the adder's latency.
    for (; x + 64 <= width; x += 64) {
        __m256 acc[8];
        for (__m256& a : acc) a = _mm256_setzero_ps();
        for (int j = 0; j < Side; ++j) {
            const float* row = rows[j] + x;
            for (int i = 0; i < Side; ++i) {
                const __m256 k = _mm256_broadcast_ss(kernel + j * Side + i);
                const float* s = row - i;
#pragma GCC unroll 8
                for (int v = 0; v < 8; ++v) acc[v] = _mm256_add_ps(acc[v], _mm256_mul_ps(k, _mm256_loadu_ps(s + 8 * v)));
            }
        }
#pragma GCC unroll 8
        for (int v = 0; v < 8; ++v) _mm256_storeu_ps(d + x + 8 * v, acc[v]);
    }
    for (; x + 32 <= width; x += 32) {
        __m256 acc0 = _mm256_setzero_ps(), acc1 = acc0, acc2 = acc0, acc3 = acc0;
        for (int j = 0; j < Side; ++j) {
            const float* row = rows[j] + x;
            for (int i = 0; i < Side; ++i) {
                const __m256 k = _mm256_broadcast_ss(kernel + j * Side + i);
                const float* s = row - i;
                acc0 = _mm256_add_ps(acc0, _mm256_mul_ps(k, _mm256_loadu_ps(s)));
                acc1 = _mm256_add_ps(acc1, _mm256_mul_ps(k, _mm256_loadu_ps(s + 8)));
                acc2 = _mm256_add_ps(acc2, _mm256_mul_ps(k, _mm256_loadu_ps(s + 16)));
                acc3 = _mm256_add_ps(acc3, _mm256_mul_ps(k, _mm256_loadu_ps(s + 24)));
            }
        }
        _mm256_storeu_ps(d + x, acc0);
        _mm256_storeu_ps(d + x + 8, acc1);
        _mm256_storeu_ps(d + x + 16, acc2);
        _mm256_storeu_ps(d + x + 24, acc3);
    }
    for (; x + 8 <= width; x += 8) {
        __m256 acc = _mm256_setzero_ps();
        for (int j = 0; j < Side; ++j)
            for (int i = 0; i < Side; ++i)
                acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_broadcast_ss(kernel + j * Side + i),
                                                       _mm256_loadu_ps(rows[j] + x - i)));
        _mm256_storeu_ps(d + x, acc);
    }
    return x;
}

}  // namespace

namespace {
std::atomic<bool> g_withoutAvx2{false};
}

bool cpuHasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has && !g_withoutAvx2.load(std::memory_order_relaxed);
}

int narrowSpanAvx2(const u8* const* p, const s16* taps, int n, u8* d, int width, int divisor, NarrowSums how) {
    return spans(p, taps, n, d, width, divisor, how);
}
int narrowSpanAvx2(const s16* const* p, const s16* taps, int n, s16* d, int width, int divisor, NarrowSums how) {
    return spans(p, taps, n, d, width, divisor, how);
}
int squareSpanAvx2(const float* const* rows, const float* kernel, int side, float* d, int width) {
    if (side == 7) return squareSpans<7>(rows, kernel, d, width);
    if (side == 9) return squareSpans<9>(rows, kernel, d, width);
    return 0;
}
int floatSpanAvx2(const float* const* p, const float* taps, int n, float* d, int width, int divisor) {
    return floatSpans(p, taps, n, d, width, divisor);
}

}  // namespace prim::detail

namespace prim::test_hooks {
void filterWithoutAvx2(bool without) { detail::g_withoutAvx2.store(without, std::memory_order_relaxed); }
}  // namespace prim::test_hooks
