// Look-up tables.
//
// lutPalette maps every 8-bit or 16-bit sample v to table[v & (2^bitSize -
// 1)]: the table holds 2^bitSize entries, and a sample indexes it through
// its low bitSize bits. Entries are of the sample's type, or, for 8-bit
// samples, 32-bit (a palette of four-byte pixels). bitSize runs from 1 to the sample's width; any other
// is refused with StsBadArg.
//
// lutLinear (and its in-place form) maps every float sample v through n (at
// least 2) level/value pairs: samples below levels[0], at or above
// levels[n - 1], and NaN are left unchanged. Otherwise, with k the last
// level that v reaches (levels[k] <= v < levels[k + 1]), the result is the
// straight line between pairs k and k + 1, evaluated in double precision and
// rounded to single; a sample equal to a level takes that level's value
// exactly. Levels must be finite and non-decreasing (where two coincide the
// curve jumps to the later value): any other table is refused with StsBadArg
// and nothing changes. LinearLut is the same curve for code that maps one
// value at a time.
//
// lutCubicInPlace maps every sample v through n (at least 4) level/value
// pairs: samples below levels[0], at or above levels[n - 1], and NaN are
// left unchanged. Otherwise, with k the interval levels[k] <= v <
// levels[k + 1], the result is the cubic through the four pairs
// j0 .. j0 + 3, j0 = k - 1 clamped to 0 .. n - 4 (the two pairs on each
// side of the interval, shifted inwards at the ends of the table), in
// Lagrange form evaluated in double precision (no product of level
// distances can underflow or overflow) and rounded to single; a sample
// equal to a level takes that level's value exactly. Levels must be finite and strictly increasing:
// any other table is refused with StsBadArg and nothing changes.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "prim/core.h"

namespace prim {

template <class T, class D = T>
Status lutPalette(const T* src, int srcStep, D* dst, int dstStep, Size roi, const D* table, int bitSize) {
    static_assert(std::is_same_v<T, u8> || std::is_same_v<T, u16>, "8-bit or 16-bit samples");
    static_assert(std::is_same_v<D, T> || (std::is_same_v<T, u8> && std::is_same_v<D, std::uint32_t>),
                  "entries of the sample's type, or 32-bit entries for 8-bit samples");
    if (Status s = detail::checkPlanes(src, srcStep, dst, dstStep, roi)) return s;
    if (!table) return StsNullPtrErr;
    if (bitSize < 1 || bitSize > static_cast<int>(8 * sizeof(T))) return StsBadArg;
    const unsigned mask = (1u << bitSize) - 1u;
    forEachRow(roi, 1, [&](int y) {
        const T* s = rowAt(src, srcStep, y);
        D* d = rowAt(dst, dstStep, y);
        for (int x = 0; x < roi.width; ++x) d[x] = table[s[x] & mask];
    });
    return StsNoErr;
}

class LinearLut {
public:
    LinearLut(const f32* levels, const f32* values, int n) : levels_(levels), values_(values), n_(n) {
        if (!levels || !values) {
            status_ = StsNullPtrErr;
            return;
        }
        if (n < 2) {
            status_ = StsSizeErr;
            return;
        }
        for (int i = 0; i < n; ++i) {
            if (!std::isfinite(levels[i])) status_ = StsBadArg;
            if (i > 0 && !(levels[i] >= levels[i - 1])) status_ = StsBadArg;
        }
    }

    Status status() const { return status_; }

    // Only for a table whose status is StsNoErr.
    f32 operator()(f32 v) const {
        if (!(v >= levels_[0] && v < levels_[n_ - 1])) return v;
        int k = n_ - 2;
        while (levels_[k] > v) --k;
        if (v == levels_[k]) return values_[k];
        const f64 t = (static_cast<f64>(v) - levels_[k]) / (static_cast<f64>(levels_[k + 1]) - levels_[k]);
        return static_cast<f32>(values_[k] + t * (static_cast<f64>(values_[k + 1]) - values_[k]));
    }

private:
    const f32* levels_;
    const f32* values_;
    int n_;
    Status status_ = StsNoErr;
};

inline Status lutLinear(const f32* src, int srcStep, f32* dst, int dstStep, Size roi, const f32* levels,
                        const f32* values, int n) {
    if (Status s = detail::checkPlanes(src, srcStep, dst, dstStep, roi)) return s;
    const LinearLut curve(levels, values, n);
    if (curve.status() != StsNoErr) return curve.status();
    forEachRow(roi, 8, [&](int y) {
        const f32* s = rowAt(src, srcStep, y);
        f32* d = rowAt(dst, dstStep, y);
        for (int x = 0; x < roi.width; ++x) d[x] = curve(s[x]);
    });
    return StsNoErr;
}

inline Status lutLinearInPlace(f32* srcDst, int step, Size roi, const f32* levels, const f32* values, int n) {
    return lutLinear(srcDst, step, srcDst, step, roi, levels, values, n);
}

inline Status lutCubicInPlace(f32* srcDst, int step, Size roi, const f32* levels, const f32* values, int n) {
    if (Status s = detail::checkRoi(roi)) return s;
    if (Status s = detail::checkOperand(srcDst, step, roi, 1)) return s;
    if (!levels || !values) return StsNullPtrErr;
    if (n < 4) return StsSizeErr;
    for (int i = 0; i < n; ++i) {
        if (!std::isfinite(levels[i])) return StsBadArg;
        if (i > 0 && !(levels[i] > levels[i - 1])) return StsBadArg;
    }
    // Per window start: each value over the product of its level's
    // distances to the window's other levels.
    std::vector<f64> weights(static_cast<std::size_t>(n - 3) * 4);
    for (int j0 = 0; j0 + 3 < n; ++j0)
        for (int j = 0; j < 4; ++j) {
            f64 denominator = 1.0;
            for (int m = 0; m < 4; ++m)
                if (m != j) denominator *= static_cast<f64>(levels[j0 + j]) - levels[j0 + m];
            weights[static_cast<std::size_t>(j0) * 4 + j] = values[j0 + j] / denominator;
        }
    const f32 first = levels[0], last = levels[n - 1];
    // The interval of a sample: a table of even buckets over [first, last)
    // gives the interval at each bucket's start, and two short walks move it
    // to the last level at or below the sample.
    const int buckets = std::min(32 * (n - 1), 4096);
    const f64 span = static_cast<f64>(last) - first, perBucket = buckets / span;
    std::vector<int> startOf(static_cast<std::size_t>(buckets));
    for (int b = 0, k = 0; b < buckets; ++b) {
        const f64 edge = first + span * b / buckets;
        while (k < n - 2 && levels[k + 1] <= edge) ++k;
        startOf[static_cast<std::size_t>(b)] = k;
    }
    forEachRow(roi, 8, [&](int y) {
        f32* row = rowAt(srcDst, step, y);
        for (int x = 0; x < roi.width; ++x) {
            const f32 v = row[x];
            if (!(v >= first && v < last)) continue;
            const int bucket = static_cast<int>((static_cast<f64>(v) - first) * perBucket);
            int k = startOf[static_cast<std::size_t>(bucket < 0 ? 0 : (bucket >= buckets ? buckets - 1 : bucket))];
            while (k < n - 2 && levels[k + 1] <= v) ++k;
            while (levels[k] > v) --k;
            int j0 = k - 1;
            j0 = j0 < 0 ? 0 : (j0 > n - 4 ? n - 4 : j0);
            const f32* l = levels + j0;
            if (v == l[0] || v == l[1] || v == l[2] || v == l[3]) {
                row[x] = values[j0 + (v == l[0] ? 0 : v == l[1] ? 1 : v == l[2] ? 2 : 3)];
                continue;
            }
            const f64 a = static_cast<f64>(v) - l[0], b = static_cast<f64>(v) - l[1];
            const f64 c = static_cast<f64>(v) - l[2], d = static_cast<f64>(v) - l[3];
            const f64* wgt = weights.data() + static_cast<std::size_t>(j0) * 4;
            row[x] = static_cast<f32>(wgt[0] * (b * c * d) + wgt[1] * (a * c * d) + wgt[2] * (a * b * d) +
                                      wgt[3] * (a * b * c));
        }
    });
    return StsNoErr;
}

// ---- 16-bit signed samples through level/value pairs ----
//
// lutLinear on s16 samples maps through n (at least 2) int level/value
// pairs with the float form's rules (samples below levels[0] or at or above
// levels[n - 1] unchanged; levels non-decreasing, a coinciding pair making
// the curve step to the later value; any other table refused with
// StsBadArg), the straight line rounded to nearest (halves to even) and
// saturated to 16 bits.
inline Status lutLinear(const s16* src, int srcStep, s16* dst, int dstStep, Size roi, const s32* levels,
                        const s32* values, int n) {
    if (Status s = detail::checkPlanes(src, srcStep, dst, dstStep, roi)) return s;
    if (!levels || !values) return StsNullPtrErr;
    if (n < 2) return StsSizeErr;
    // Every int of 16-bit reach is exact in float, so the float curve serves.
    std::vector<f32> fl(static_cast<std::size_t>(n)), fv(fl.size());
    for (int i = 0; i < n; ++i) {
        fl[static_cast<std::size_t>(i)] = static_cast<f32>(levels[i]);
        fv[static_cast<std::size_t>(i)] = static_cast<f32>(values[i]);
    }
    const LinearLut curve(fl.data(), fv.data(), n);
    if (curve.status() != StsNoErr) return curve.status();
    forEachRow(roi, 8, [&](int y) {
        const s16* s = rowAt(src, srcStep, y);
        s16* d = rowAt(dst, dstStep, y);
        for (int x = 0; x < roi.width; ++x) d[x] = detail::saturateFloat<s16>(curve(s[x]), Round::Near);
    });
    return StsNoErr;
}

}  // namespace prim
