// Reading a byte table that does not grow with its index (entry 0 the
// largest) for 32 pixels at once, with byte shuffles instead of a gather.
//
// The table's first K 16-entry chunks hold every non-zero entry. With
// biased = |a - b| + 0x70 (saturated), chunk k is read at biased - 16 k: a
// chunk that holds |a - b| gives its entry, a later chunk sees an index with
// the top bit set and gives 0, an earlier one gives some later entry, never
// a larger one. The largest of the K reads is the entry.
#pragma once

#include <immintrin.h>

#include <cstdint>

#define ZAZOR_AVX2 __attribute__((target("avx2")))

namespace zazor::bytetable {

constexpr int kMaxChunks = 8;

ZAZOR_AVX2 inline __m256i absDiff(__m256i a, __m256i b) {
    return _mm256_or_si256(_mm256_subs_epu8(a, b), _mm256_subs_epu8(b, a));
}

ZAZOR_AVX2 inline __m256i biasedIndex(__m256i absoluteDifference) {
    return _mm256_adds_epu8(absoluteDifference, _mm256_set1_epi8(0x70));
}

template <int K>
ZAZOR_AVX2 inline void loadChunks(const std::uint8_t* table, __m256i* chunk) {
    for (int k = 0; k < K; ++k)
        chunk[k] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 16 * k)));
}

template <int K>
ZAZOR_AVX2 inline __m256i entries(__m256i biased, const __m256i* chunk) {
    __m256i e = _mm256_shuffle_epi8(chunk[0], biased);
    for (int k = 1; k < K; ++k)
        e = _mm256_max_epu8(
            e, _mm256_shuffle_epi8(chunk[k], _mm256_sub_epi8(biased, _mm256_set1_epi8(static_cast<char>(16 * k)))));
    return e;
}

// Chunks a 256-entry table needs, or 0 when the shuffles cannot read it
// exactly (an entry larger than the one before it, or a non-zero entry
// past the chunks the read allows).
inline int chunksOf(const std::uint8_t* table) {
    int last = 0;
    for (int d = 1; d < 256; ++d) {
        if (table[d] > table[d - 1]) return 0;
        if (table[d] != 0) last = d;
    }
    const int chunks = last / 16 + 1;
    return chunks <= kMaxChunks ? chunks : 0;
}

}  // namespace zazor::bytetable
