// One step of a per-pixel ranked insertion, on one row: where the mask is
// set, the entry at this rank moves one rank down (into `to`, when there is
// a rank below) and the incoming value takes its place. Run for the ranks
// from the last up to the first, with the mask of (incoming key < key at
// this rank), it keeps each pixel's entries in ascending order of key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "prim/simd.h"

namespace zazor::detail {

// v where the mask byte (0 or 255) is set, else w, as bit operations: the
// loops below vectorise where a conditional store would not.
template <class T>
inline T selectByMask(std::uint8_t mask, T v, T w) {
    using U = std::make_unsigned_t<T>;
    const U m = static_cast<U>(0u - static_cast<unsigned>(mask >> 7));
    return static_cast<T>((static_cast<U>(v) & m) | (static_cast<U>(w) & static_cast<U>(~m)));
}

template <class T>
inline void rankStepRow(T* to, T* from, const T* incoming, const std::uint8_t* mask, int n) {
    // The rows of one step are distinct planes: nothing overlaps.
    if (to) {
        PRIM_SIMD
        for (int x = 0; x < n; ++x) to[x] = selectByMask(mask[x], from[x], to[x]);
    }
    PRIM_SIMD
    for (int x = 0; x < n; ++x) from[x] = selectByMask(mask[x], incoming[x], from[x]);
}

template <class T>
inline void lessMaskRow(const T* key, const T* ranked, std::uint8_t* mask, int n) {
    PRIM_SIMD
    for (int x = 0; x < n; ++x) mask[x] = key[x] < ranked[x] ? 255 : 0;
}

// One step of the insertion on a pixel's key and its further planes (weight
// key, values) at once: the mask of lessMaskRow, decided on the keys before
// the step, applied as rankStepRow does to every plane, in one pass over
// the row instead of one a plane. With Moves false there is no rank below.
template <bool Moves, std::size_t Planes, class T>
inline void rankStepAllRow(T* const (&to)[Planes], T* const (&from)[Planes], const T* const (&incoming)[Planes],
                           int n) {
    constexpr auto planes = std::make_index_sequence<Planes>{};
    // Local copies of the row pointers: 8-bit stores may alias anything, so
    // pointers read through the caller's arrays would be reloaded each pixel.
    T* dst[Planes];
    T* src[Planes];
    const T* in[Planes];
    for (std::size_t i = 0; i < Planes; ++i) dst[i] = to[i], src[i] = from[i], in[i] = incoming[i];
    PRIM_SIMD
    for (int x = 0; x < n; ++x) {
        const std::uint8_t m = in[0][x] < src[0][x] ? 255 : 0;
        // The planes spelled out (a loop over them here keeps the row loop
        // from vectorising).
        [&]<std::size_t... i>(std::index_sequence<i...>) {
            if constexpr (Moves) ((dst[i][x] = selectByMask(m, src[i][x], dst[i][x])), ...);
            ((src[i][x] = selectByMask(m, in[i][x], src[i][x])), ...);
        }(planes);
    }
}

}  // namespace zazor::detail
