// The weight look-up is the one step of a tap that does not vectorise as
// plain code (a byte gather): read it with shuffles, 32 samples at a time.
#include "prim/simd.h"
#include "rows.h"

#include <algorithm>
#include <atomic>

#include "../bytetable_avx2.h"
#include "prim/cpuclones.h"
#include "zazor/snfilter.h"

namespace zazor {
namespace snfilter_test_hooks {
namespace {
// This switch guards no other data, so relaxed loads and stores are enough. vectorPath reads it
// afresh on each call, so a change takes effect from the next row look-up.
std::atomic<bool> g_vector{true};
}
void useVectorPath(bool on) { g_vector.store(on, std::memory_order_relaxed); }
}  // namespace snfilter_test_hooks

namespace snfilter {
namespace {

void lookUpPortable(const std::uint8_t* f, const std::uint8_t* z, const std::uint8_t* table, std::uint8_t* out,
                    int n) {
    // Taking the smaller from the larger keeps the unsigned difference from wrapping: 3 and 250
    // give 247. The differences are parked in out so that this loop can vectorise apart from the
    // table reads, which then replace them in place.
    PRIM_SIMD
    for (int x = 0; x < n; ++x) out[x] = static_cast<std::uint8_t>(std::max(f[x], z[x]) - std::min(f[x], z[x]));
    for (int x = 0; x < n; ++x) out[x] = table[out[x]];
}

template <int K>
ZAZOR_AVX2 int lookUp32(const std::uint8_t* f, const std::uint8_t* z, const std::uint8_t* table, std::uint8_t* out,
                        int n) {
    __m256i chunk[K];
    bytetable::loadChunks<K>(table, chunk);
    int x = 0;
    // Only whole blocks of 32 are handled, so nothing is read or written past n. The return value
    // is the count done: for n = 70 it is 64, and the caller finishes the last 6.
    for (; x + 32 <= n; x += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(f + x));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(z + x));
        const __m256i e = bytetable::entries<K>(bytetable::biasedIndex(bytetable::absDiff(a, b)), chunk);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), e);
    }
    return x;
}

using LookUp32 = int (*)(const std::uint8_t*, const std::uint8_t*, const std::uint8_t*, std::uint8_t*, int);
// Entry K - 1 serves a table of K chunks, hence the chunks - 1 at the call.
constexpr LookUp32 kLookUp32[bytetable::kMaxChunks] = {lookUp32<1>, lookUp32<2>, lookUp32<3>, lookUp32<4>,
                                                       lookUp32<5>, lookUp32<6>, lookUp32<7>, lookUp32<8>};

bool vectorPath() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has && snfilter_test_hooks::g_vector.load(std::memory_order_relaxed);
}

}  // namespace

void absDiffLookUp(const std::uint8_t* f, const std::uint8_t* z, const std::uint8_t* table, int chunks,
                   std::uint8_t* out, int n) {
    int done = 0;
    // A count of 0 or one outside the array's range leaves done at 0, so the portable loop takes
    // the whole row. Otherwise that loop takes just the tail, and both paths read the same table
    // entries.
    if (chunks >= 1 && chunks <= bytetable::kMaxChunks && vectorPath())
        done = kLookUp32[chunks - 1](f, z, table, out, n);
    lookUpPortable(f + done, z + done, table, out + done, n - done);
}

PRIM_CPU_CLONES void addWeightedBytes(const std::uint8_t* weight, const std::uint8_t* f, float* wsum, float* vsum,
                                      int n) {
    // A product is at most 255 * 255 = 65025, which a float holds exactly, so rounding can only
    // come from the running sums.
    PRIM_SIMD
    for (int x = 0; x < n; ++x) {
        wsum[x] += static_cast<float>(weight[x]);
        vsum[x] += static_cast<float>(weight[x]) * static_cast<float>(f[x]);
    }
}

}  // namespace snfilter
}  // namespace zazor
