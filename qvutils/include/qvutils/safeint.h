// Float to integer conversions for values that come from outside (effect
// arguments, counts derived from them): never undefined, whatever the
// value. NaN gives 0; values beyond the range saturate.
#pragma once

#include <cmath>
#include <cstdint>

namespace qv {

// trunc(v) limited to lo..hi; NaN gives 0 when 0 lies in lo..hi, else lo.
inline int truncClamp(double v, int lo, int hi) {
    if (std::isnan(v)) return lo <= 0 && 0 <= hi ? 0 : lo;
    if (v <= static_cast<double>(lo)) return lo;
    if (v >= static_cast<double>(hi)) return hi;
    return static_cast<int>(v);
}

inline int truncToInt(double v) { return truncClamp(v, INT32_MIN, INT32_MAX); }

}  // namespace qv
