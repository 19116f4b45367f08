// The vector path of the SUSAN sums: 32 pixels of a plane at a time in
// AVX2 registers, exact to the portable path.
//
// Per tap the brightness table is read with byte shuffles instead of a
// gather: for a table that is symmetric, non-increasing in |d| and 0 from
// |d| = 128 on, entry |c - v| is the largest of the 16-entry chunk look-ups
// (a chunk that does not hold |c - v| gives 0 or a later, never larger,
// entry). With d = v - c exact as a signed byte wherever the entry is not 0,
//   total = c * area + sum(weight * entry * d),
// and both sums come from byte-pair products of two taps of equal weight
// (the tap list keeps equal weights side by side), weighted as 32-bit lanes
// of the even and of the odd pixels.
#include <immintrin.h>

#include <atomic>
#include <cstdlib>
#include <limits>

#include "../bytetable_avx2.h"
#include "susan_core.h"
#include "zazor/qvsnfilter.h"

namespace zazor {
namespace susan_test_hooks {
namespace {
std::atomic<bool> g_vector{true};
}
void useVectorPath(bool on) { g_vector.store(on, std::memory_order_relaxed); }
bool vectorPathAllowed() { return g_vector.load(std::memory_order_relaxed); }
}  // namespace susan_test_hooks

namespace susan {
namespace {

constexpr int kMaxChunks = bytetable::kMaxChunks;
constexpr int kFlushPairs = 64;  // pairs of entry sums that fit a 16-bit lane

#define SUSAN_AVX2 ZAZOR_AVX2
using bytetable::absDiff;
using bytetable::entries;

struct Lanes {
    __m256i loEven, loOdd, hiEven, hiOdd;
};

SUSAN_AVX2 inline void addWeighted(Lanes& sum, __m256i lo, __m256i hi, __m256i wEven, __m256i wOdd) {
    sum.loEven = _mm256_add_epi32(sum.loEven, _mm256_madd_epi16(lo, wEven));
    sum.loOdd = _mm256_add_epi32(sum.loOdd, _mm256_madd_epi16(lo, wOdd));
    sum.hiEven = _mm256_add_epi32(sum.hiEven, _mm256_madd_epi16(hi, wEven));
    sum.hiOdd = _mm256_add_epi32(sum.hiOdd, _mm256_madd_epi16(hi, wOdd));
}

// Lane q of the even/odd vectors of the low/high unpack belongs to pixel
// 16 (q / 4) + 2 (q % 4) (+ 8 for high, + 1 for odd).
SUSAN_AVX2 inline void storePixels(const Lanes& lanes, std::int32_t* out) {
    alignas(32) std::int32_t part[4][8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(part[0]), lanes.loEven);
    _mm256_store_si256(reinterpret_cast<__m256i*>(part[1]), lanes.loOdd);
    _mm256_store_si256(reinterpret_cast<__m256i*>(part[2]), lanes.hiEven);
    _mm256_store_si256(reinterpret_cast<__m256i*>(part[3]), lanes.hiOdd);
    for (int q = 0; q < 8; ++q) {
        const int p = 16 * (q / 4) + 2 * (q % 4);
        out[p] = part[0][q];
        out[p + 1] = part[1][q];
        out[p + 8] = part[2][q];
        out[p + 9] = part[3][q];
    }
}

template <int K>
SUSAN_AVX2 void sums32(const Contiguous& at, int blocks, const TapList& list, const std::uint8_t* table,
                       std::int64_t* area, std::int64_t* total) {
    __m256i chunk[K];
    bytetable::loadChunks<K>(table, chunk);
    const __m256i bias = _mm256_set1_epi8(0x70);
    const __m256i ones = _mm256_set1_epi8(1);
    const __m256i zero = _mm256_setzero_si256();
    const Tap* taps = list.taps();
    const int n = list.count();

    for (int b = 0; b < blocks; ++b) {
        const std::uint8_t* samples = at.samples + 32 * b;
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at.nucleus + 32 * b));
        Lanes areaSum{zero, zero, zero, zero};
        Lanes deviationSum{zero, zero, zero, zero};
        for (int first = 0; first < n;) {
            const int w = taps[first].weight;
            int end = first;
            while (end < n && taps[end].weight == w) ++end;
            const __m256i wEven = _mm256_set1_epi32(w);
            const __m256i wOdd = _mm256_set1_epi32(w << 16);
            __m256i entryLo = zero, entryHi = zero;
            int pairs = 0;
            for (int i = first; i < end; i += 2) {
                const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(samples + taps[i].offset));
                const __m256i ea = entries<K>(_mm256_adds_epu8(absDiff(c, va), bias), chunk);
                const __m256i da = _mm256_sub_epi8(va, c);
                __m256i eb = zero, db = zero;
                if (i + 1 < end) {
                    const __m256i vb =
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(samples + taps[i + 1].offset));
                    eb = entries<K>(_mm256_adds_epu8(absDiff(c, vb), bias), chunk);
                    db = _mm256_sub_epi8(vb, c);
                }
                const __m256i pairLo = _mm256_unpacklo_epi8(ea, eb);
                const __m256i pairHi = _mm256_unpackhi_epi8(ea, eb);
                addWeighted(deviationSum, _mm256_maddubs_epi16(pairLo, _mm256_unpacklo_epi8(da, db)),
                            _mm256_maddubs_epi16(pairHi, _mm256_unpackhi_epi8(da, db)), wEven, wOdd);
                entryLo = _mm256_add_epi16(entryLo, _mm256_maddubs_epi16(pairLo, ones));
                entryHi = _mm256_add_epi16(entryHi, _mm256_maddubs_epi16(pairHi, ones));
                if (++pairs == kFlushPairs) {
                    addWeighted(areaSum, entryLo, entryHi, wEven, wOdd);
                    entryLo = entryHi = zero;
                    pairs = 0;
                }
            }
            addWeighted(areaSum, entryLo, entryHi, wEven, wOdd);
            first = end;
        }
        alignas(32) std::int32_t a[32];
        alignas(32) std::int32_t dev[32];
        storePixels(areaSum, a);
        storePixels(deviationSum, dev);
        const std::uint8_t* nucleus = at.nucleus + 32 * b;
        for (int p = 0; p < 32; ++p) {
            area[32 * b + p] += a[p];
            total[32 * b + p] += static_cast<std::int64_t>(nucleus[p]) * a[p] + dev[p];
        }
    }
}

using Sums32 = void (*)(const Contiguous&, int, const TapList&, const std::uint8_t*, std::int64_t*, std::int64_t*);

constexpr Sums32 kSums32[kMaxChunks] = {sums32<1>, sums32<2>, sums32<3>, sums32<4>,
                                        sums32<5>, sums32<6>, sums32<7>, sums32<8>};

bool hasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

}  // namespace

// The 16-entry chunks that hold every non-zero entry, or 0 when the table
// is not one the shuffles read exactly.
RangeTable readTable(const std::uint8_t* base) {
    int last = 0;
    for (int d = 0; d <= 255; ++d) {
        if (base[d] != base[-d] || base[d] > 128) return {base, 0};
        if (d > 0 && base[d] > base[d - 1]) return {base, 0};
        if (base[d] != 0) last = d;
    }
    if (last >= 128) return {base, 0};
    return {base, last / 16 + 1};
}

bool accumulateVector(const Contiguous& at, int count, const TapList& taps, const RangeTable& table, std::int64_t* area,
                      std::int64_t* total) {
    if (table.chunks == 0 || taps.count() == 0 || !hasAvx2() || !susan_test_hooks::vectorPathAllowed()) return false;
    // Weights are 16-bit lanes; the lanes hold sum(weight * entry * |d|),
    // at most weightSum * 128 * 127.
    if (taps.maxWeight() > std::numeric_limits<std::int16_t>::max() || taps.taps()[taps.count() - 1].weight < 0 ||
        taps.weightSum() * 128 * 127 > std::numeric_limits<std::int32_t>::max())
        return false;
    kSums32[table.chunks - 1](at, count / 32, taps, table.base, area, total);
    return true;
}

}  // namespace susan
}  // namespace zazor
