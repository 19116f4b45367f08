// One step of a per-pixel ranked insertion, on one row: where the mask is
// set, the entry at this rank moves one rank down (into `to`, when there is
// a rank below) and the incoming value takes its place. Run for the ranks
// from the last up to the first, with the mask of (incoming key < key at
// this rank), it keeps each pixel's entries in ascending order of key.
#pragma once

#include <cstdint>

namespace zazor::detail {

template <class T>
inline void rankStepRow(T* to, T* from, const T* incoming, const std::uint8_t* mask, int n) {
    if (to)
        for (int x = 0; x < n; ++x) to[x] = mask[x] ? from[x] : to[x];
    for (int x = 0; x < n; ++x) from[x] = mask[x] ? incoming[x] : from[x];
}

template <class T>
inline void lessMaskRow(const T* key, const T* ranked, std::uint8_t* mask, int n) {
    for (int x = 0; x < n; ++x) mask[x] = key[x] < ranked[x] ? 255 : 0;
}

}  // namespace zazor::detail
