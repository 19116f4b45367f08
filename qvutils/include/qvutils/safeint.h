// Float to integer conversions for values that come from outside (effect
// arguments, counts derived from them): never undefined, whatever the
// value. NaN gives 0; values beyond the range saturate.
#pragma once

#include <cmath>
#include <cstdint>
#include <type_traits>

namespace qv {

// trunc(v) limited to lo..hi; NaN gives 0 when 0 lies in lo..hi, else lo.
inline int truncClamp(double v, int lo, int hi) {
    if (std::isnan(v)) return lo <= 0 && 0 <= hi ? 0 : lo;
    if (v <= static_cast<double>(lo)) return lo;
    if (v >= static_cast<double>(hi)) return hi;
    return static_cast<int>(v);
}

inline int truncToInt(double v) { return truncClamp(v, INT32_MIN, INT32_MAX); }

// trunc(v) kept in the low bits of T (an 8- or 16-bit integer), as a store
// of a float into a narrow integer register keeps them: finite values modulo
// 2^bits (in two's complement for a signed T), however large; NaN and the
// infinities give 0.
template <class T>
inline T truncKeepLowBits(double v) {
    static_assert(std::is_integral_v<T> && sizeof(T) <= 2);
    if (!std::isfinite(v)) return 0;
    constexpr double modulus = static_cast<double>(1 << (8 * sizeof(T)));
    double r = std::fmod(std::trunc(v), modulus);  // exact, in (-modulus, modulus)
    if (r < 0) r += modulus;
    return static_cast<T>(static_cast<std::uint32_t>(r));
}

}  // namespace qv
