// The rounded mean of the 2x phase code: (a + b) / 2 to nearest with halves
// to even, as a sum halved by a scale factor of 1 rounds.
#pragma once

#include <cstdint>

namespace zazor::detail {

template <class T>
inline T halfSumEven(T a, T b) {
    const std::int32_t s = std::int32_t{a} + std::int32_t{b};
    return static_cast<T>((s + ((s >> 1) & 1)) >> 1);
}

}  // namespace zazor::detail
