// Arithmetic on images.
//
// Operand order follows the meaning, not any vendor convention:
//   sub(a, b, dst):            dst = a - b
//   subInPlace(b, srcDst):     srcDst = srcDst - b
//   div(a, b, dst):            dst = a / b
//   divInPlace(b, srcDst):     srcDst = srcDst / b
//   subC(src, c, dst):         dst = src - c
// Integer forms take the scale factor sf last (see core.h); float forms
// ignore it. Float division by zero gives IEEE infinities/NaN and the status
// StsDivByZero; integer division by zero saturates (0/0 gives 0).
#pragma once

#include <cmath>

#include "prim/core.h"
#include "prim/simd.h"

namespace prim {
namespace detail {

template <class T, class Op>
Status mapInPlace(T* srcDst, int step, Size roi, int channels, Op op) {
    if (Status s = checkRoi(roi)) return s;
    if (Status s = checkOperand(srcDst, step, roi, channels)) return s;
    const int n = roi.width * channels;
    forEachRow(roi, channels, [&](int y) {
        // A local copy of the operation: its constants stay in registers
        // (stores through a byte pointer could otherwise alias them), so
        // the loop vectorises.
        const Op f = op;
        T* p = rowAt(srcDst, step, y);
        PRIM_SIMD
        for (int i = 0; i < n; ++i) p[i] = f(p[i]);
    });
    return StsNoErr;
}

template <class A, class D, class Op>
Status map1(const A* a, int aStep, D* dst, int dstStep, Size roi, int channels, Op op) {
    if (Status s = checkRoi(roi)) return s;
    if (Status s = checkOperand(a, aStep, roi, channels)) return s;
    if (Status s = checkOperand(dst, dstStep, roi, channels)) return s;
    const int n = roi.width * channels;
    forEachRow(roi, channels, [&](int y) {
        const Op f = op;
        const A* pa = rowAt(a, aStep, y);
        D* d = rowAt(dst, dstStep, y);
        PRIM_SIMD
        for (int i = 0; i < n; ++i) d[i] = f(pa[i]);
    });
    return StsNoErr;
}

template <class A, class B, class D, class Op>
Status map2(const A* a, int aStep, const B* b, int bStep, D* dst, int dstStep, Size roi, int channels, Op op) {
    if (Status s = checkRoi(roi)) return s;
    if (Status s = checkOperand(a, aStep, roi, channels)) return s;
    if (Status s = checkOperand(b, bStep, roi, channels)) return s;
    if (Status s = checkOperand(dst, dstStep, roi, channels)) return s;
    const int n = roi.width * channels;
    forEachRow(roi, channels, [&](int y) {
        const Op f = op;
        const A* pa = rowAt(a, aStep, y);
        const B* pb = rowAt(b, bStep, y);
        D* d = rowAt(dst, dstStep, y);
        PRIM_SIMD
        for (int i = 0; i < n; ++i) d[i] = f(pa[i], pb[i]);
    });
    return StsNoErr;
}

// The result of an exact integer-valued operation, scaled and saturated.
template <class T>
inline T finish(Wide<T> v, int sf) {
    if constexpr (std::is_floating_point_v<T>) {
        (void)sf;
        return v;
    } else {
        return scaleSaturate<T>(v, sf);
    }
}

template <class T>
inline Wide<T> wide(T v) { return static_cast<Wide<T>>(v); }

// 8- and 16-bit samples whose exact result fits 32 bits (sums and
// differences; products except unsigned 16-bit ones): the same exact
// result, scaling and saturation on 32-bit lanes, which the compiler
// vectorises where 64-bit ones stay scalar. Scale factors 1..30 only; 0
// takes the saturation alone.
template <class T>
inline constexpr bool narrowInt = std::is_integral_v<T> && sizeof(T) <= 2;
template <class T>
inline constexpr bool narrowProduct = narrowInt<T> && !(std::is_unsigned_v<T> && sizeof(T) == 2);

template <class T>
inline T saturate32(std::int32_t v) {
    constexpr std::int32_t lo = lowest<T>(), hi = highest<T>();
    return static_cast<T>(v < lo ? lo : (v > hi ? hi : v));
}

template <class T>
inline T scaled32(std::int32_t v, int sf) {
    // floor((v + half - 1 + the lowest bit of floor(v / 2^sf)) / 2^sf) is v
    // / 2^sf with halves to even, in branch-free arithmetic that vectorises
    // (a comparison chain does not). |v| stays below 2^30 + 2^29 here.
    const std::int32_t bias = (std::int32_t{1} << (sf - 1)) - 1;
    return saturate32<T>((v + bias + ((v >> sf) & 1)) >> sf);
}

inline bool scaledNarrow(int sf) { return sf >= 1 && sf <= 30; }

template <class T>
inline T divide(T a, T b, int sf) {
    if constexpr (std::is_floating_point_v<T>) {
        (void)sf;
        return a / b;
    } else {
        // a / b * 2^-sf rounded half to even, computed exactly in 64 bits.
        std::int64_t num = a, den = b;
        if (den == 0) return num == 0 ? T{0} : (num > 0 ? highest<T>() : lowest<T>());
        if (sf < 0) num *= (std::int64_t{1} << (-sf > 30 ? 30 : -sf));
        else den *= (std::int64_t{1} << (sf > 30 ? 30 : sf));
        if (den < 0) { num = -num; den = -den; }
        std::int64_t q = num / den, r = num % den;
        if (r < 0) { q -= 1; r += den; }
        if (2 * r > den || (2 * r == den && (q & 1))) ++q;
        return saturateInt<T>(q);
    }
}

template <class T>
Status divStatus(Status s, const T* b, int bStep, Size roi, int channels) {
    if (s != StsNoErr) return s;
    for (int y = 0; y < roi.height; ++y) {
        const T* p = rowAt(b, bStep, y);
        for (int i = 0; i < roi.width * channels; ++i)
            if (p[i] == T{0}) return StsDivByZero;
    }
    return StsNoErr;
}

// Bytes times a byte constant scaled by 2^-Sf (Sf 1..8) as scaled32 gives
// it: with p = q 2^Sf + rest, floor((p + bias + (q & 1)) / 2^Sf) is
// q + ((rest + bias + (q & 1)) >> Sf), every term within 16 bits, so the
// same bytes come from lanes twice as many.
template <int Sf>
inline void mulCBytesRow(u8 c, u8* __restrict p, int n) {
    static_assert(Sf >= 1 && Sf <= 8);
    constexpr std::uint16_t low = (1u << Sf) - 1u, bias = (1u << (Sf - 1)) - 1u;
    PRIM_SIMD
    for (int i = 0; i < n; ++i) {
        const auto v = static_cast<std::uint16_t>(p[i] * c);
        const auto q = static_cast<std::uint16_t>(v >> Sf);
        const auto carry = static_cast<std::uint16_t>((v & low) + bias + (q & 1u));
        const auto r = static_cast<std::uint16_t>(q + (carry >> Sf));
        p[i] = static_cast<u8>(r > 255 ? 255 : r);
    }
}

// mulCBytesRow<sf> built for the baseline processor and for AVX2
// (src/arith.cpp), whose 16-bit lanes are twice as many.
void mulCBytesRowOfCpu(u8 c, u8* p, int n, int sf);

template <int Sf>
Status mulCBytes(u8 c, u8* srcDst, int step, Size roi, int channels) {
    static_assert(Sf >= 1 && Sf <= 8);
    if (Status s = checkRoi(roi)) return s;
    if (Status s = checkOperand(srcDst, step, roi, channels)) return s;
    const int n = roi.width * channels;
    forEachRow(roi, channels, [&](int y) { mulCBytesRowOfCpu(c, rowAt(srcDst, step, y), n, Sf); });
    return StsNoErr;
}

}  // namespace detail

// ---- with a constant ----
template <class T>
Status addC(T c, T* srcDst, int step, Size roi, int sf = 0, int channels = 1) {
    if constexpr (std::is_same_v<T, u8>) {
        // Saturating byte sums in the form the compiler turns into byte lanes.
        if (sf == 0)
            return detail::mapInPlace(srcDst, step, roi, channels,
                                      [=](T v) {
                                          const T s = static_cast<T>(v + c);
                                          return static_cast<T>(s < v ? 255 : s);
                                      });
    }
    if constexpr (detail::narrowInt<T>) {
        if (sf == 0)
            return detail::mapInPlace(srcDst, step, roi, channels,
                                      [=](T v) { return detail::saturate32<T>(std::int32_t{v} + c); });
        if (detail::scaledNarrow(sf))
            return detail::mapInPlace(srcDst, step, roi, channels,
                                      [=](T v) { return detail::scaled32<T>(std::int32_t{v} + c, sf); });
    }
    return detail::mapInPlace(srcDst, step, roi, channels,
                              [=](T v) { return detail::finish<T>(detail::wide(v) + detail::wide(c), sf); });
}
template <class T>
Status addC(const T* src, int srcStep, T c, T* dst, int dstStep, Size roi, int sf = 0, int channels = 1) {
    return detail::map1(src, srcStep, dst, dstStep, roi, channels,
                        [=](T v) { return detail::finish<T>(detail::wide(v) + detail::wide(c), sf); });
}
template <class T>
Status subC(T c, T* srcDst, int step, Size roi, int sf = 0, int channels = 1) {
    if constexpr (std::is_same_v<T, u8>) {
        if (sf == 0)
            return detail::mapInPlace(srcDst, step, roi, channels,
                                      [=](T v) { return static_cast<T>(v > c ? v - c : 0); });
    }
    if constexpr (detail::narrowInt<T>) {
        if (sf == 0)
            return detail::mapInPlace(srcDst, step, roi, channels,
                                      [=](T v) { return detail::saturate32<T>(std::int32_t{v} - c); });
        if (detail::scaledNarrow(sf))
            return detail::mapInPlace(srcDst, step, roi, channels,
                                      [=](T v) { return detail::scaled32<T>(std::int32_t{v} - c, sf); });
    }
    return detail::mapInPlace(srcDst, step, roi, channels,
                              [=](T v) { return detail::finish<T>(detail::wide(v) - detail::wide(c), sf); });
}
template <class T>
Status subC(const T* src, int srcStep, T c, T* dst, int dstStep, Size roi, int sf = 0, int channels = 1) {
    return detail::map1(src, srcStep, dst, dstStep, roi, channels,
                        [=](T v) { return detail::finish<T>(detail::wide(v) - detail::wide(c), sf); });
}
template <class T>
Status mulC(T c, T* srcDst, int step, Size roi, int sf = 0, int channels = 1) {
    if constexpr (std::is_same_v<T, u8>) {
        // A byte times a byte constant scaled by 2^-sf (the common gains)
        // on 16-bit lanes, the scale a constant of the loop.
        switch (sf) {
            case 1: return detail::mulCBytes<1>(c, srcDst, step, roi, channels);
            case 2: return detail::mulCBytes<2>(c, srcDst, step, roi, channels);
            case 3: return detail::mulCBytes<3>(c, srcDst, step, roi, channels);
            case 4: return detail::mulCBytes<4>(c, srcDst, step, roi, channels);
            case 5: return detail::mulCBytes<5>(c, srcDst, step, roi, channels);
            case 6: return detail::mulCBytes<6>(c, srcDst, step, roi, channels);
            case 7: return detail::mulCBytes<7>(c, srcDst, step, roi, channels);
            case 8: return detail::mulCBytes<8>(c, srcDst, step, roi, channels);
            default: break;
        }
    }
    if constexpr (detail::narrowProduct<T>) {
        if (sf == 0)
            return detail::mapInPlace(srcDst, step, roi, channels,
                                      [=](T v) { return detail::saturate32<T>(std::int32_t{v} * c); });
        if (detail::scaledNarrow(sf))
            return detail::mapInPlace(srcDst, step, roi, channels,
                                      [=](T v) { return detail::scaled32<T>(std::int32_t{v} * c, sf); });
    }
    return detail::mapInPlace(srcDst, step, roi, channels,
                              [=](T v) { return detail::finish<T>(detail::wide(v) * detail::wide(c), sf); });
}
template <class T>
Status mulC(const T* src, int srcStep, T c, T* dst, int dstStep, Size roi, int sf = 0, int channels = 1) {
    return detail::map1(src, srcStep, dst, dstStep, roi, channels,
                        [=](T v) { return detail::finish<T>(detail::wide(v) * detail::wide(c), sf); });
}

// ---- image with image ----
template <class T>
Status add(const T* a, int aStep, const T* b, int bStep, T* dst, int dstStep, Size roi, int sf = 0,
           int channels = 1) {
    if constexpr (std::is_same_v<T, u8>) {
        if (sf == 0)
            return detail::map2(a, aStep, b, bStep, dst, dstStep, roi, channels,
                                [](T x, T y) {
                                    const T s = static_cast<T>(x + y);
                                    return static_cast<T>(s < x ? 255 : s);
                                });
        // The mean of two bytes (scale factor 1, the common case): the same
        // halves to even in 16-bit lanes, twice as many as 32-bit ones.
        if (sf == 1)
            return detail::map2(a, aStep, b, bStep, dst, dstStep, roi, channels, [](T x, T y) {
                const std::uint16_t v = static_cast<std::uint16_t>(x + y);
                return static_cast<T>(static_cast<std::uint16_t>(v + ((v >> 1) & 1)) >> 1);
            });
    }
    if constexpr (detail::narrowInt<T>) {
        if (sf == 0)
            return detail::map2(a, aStep, b, bStep, dst, dstStep, roi, channels,
                                [=](T x, T y) { return detail::saturate32<T>(std::int32_t{x} + y); });
        if (detail::scaledNarrow(sf))
            return detail::map2(a, aStep, b, bStep, dst, dstStep, roi, channels,
                                [=](T x, T y) { return detail::scaled32<T>(std::int32_t{x} + y, sf); });
    }
    return detail::map2(a, aStep, b, bStep, dst, dstStep, roi, channels,
                        [=](T x, T y) { return detail::finish<T>(detail::wide(x) + detail::wide(y), sf); });
}
template <class T>
Status addInPlace(const T* src, int srcStep, T* srcDst, int srcDstStep, Size roi, int sf = 0, int channels = 1) {
    return add(srcDst, srcDstStep, src, srcStep, srcDst, srcDstStep, roi, sf, channels);
}
template <class T>
Status sub(const T* a, int aStep, const T* b, int bStep, T* dst, int dstStep, Size roi, int sf = 0,
           int channels = 1) {
    if constexpr (std::is_same_v<T, u8>) {
        if (sf == 0)
            return detail::map2(a, aStep, b, bStep, dst, dstStep, roi, channels,
                                [](T x, T y) { return static_cast<T>(x > y ? x - y : 0); });
    }
    if constexpr (detail::narrowInt<T>) {
        if (sf == 0)
            return detail::map2(a, aStep, b, bStep, dst, dstStep, roi, channels,
                                [=](T x, T y) { return detail::saturate32<T>(std::int32_t{x} - y); });
        if (detail::scaledNarrow(sf))
            return detail::map2(a, aStep, b, bStep, dst, dstStep, roi, channels,
                                [=](T x, T y) { return detail::scaled32<T>(std::int32_t{x} - y, sf); });
    }
    return detail::map2(a, aStep, b, bStep, dst, dstStep, roi, channels,
                        [=](T x, T y) { return detail::finish<T>(detail::wide(x) - detail::wide(y), sf); });
}
template <class T>
Status subInPlace(const T* b, int bStep, T* srcDst, int srcDstStep, Size roi, int sf = 0, int channels = 1) {
    return sub(srcDst, srcDstStep, b, bStep, srcDst, srcDstStep, roi, sf, channels);
}
template <class T>
Status mul(const T* a, int aStep, const T* b, int bStep, T* dst, int dstStep, Size roi, int sf = 0,
           int channels = 1) {
    if constexpr (detail::narrowProduct<T>) {
        if (sf == 0)
            return detail::map2(a, aStep, b, bStep, dst, dstStep, roi, channels,
                                [=](T x, T y) { return detail::saturate32<T>(std::int32_t{x} * y); });
        if (detail::scaledNarrow(sf))
            return detail::map2(a, aStep, b, bStep, dst, dstStep, roi, channels,
                                [=](T x, T y) { return detail::scaled32<T>(std::int32_t{x} * y, sf); });
    }
    return detail::map2(a, aStep, b, bStep, dst, dstStep, roi, channels,
                        [=](T x, T y) { return detail::finish<T>(detail::wide(x) * detail::wide(y), sf); });
}
template <class T>
Status mulInPlace(const T* src, int srcStep, T* srcDst, int srcDstStep, Size roi, int sf = 0, int channels = 1) {
    return mul(srcDst, srcDstStep, src, srcStep, srcDst, srcDstStep, roi, sf, channels);
}
template <class T>
Status div(const T* a, int aStep, const T* b, int bStep, T* dst, int dstStep, Size roi, int sf = 0,
           int channels = 1) {
    Status s = detail::map2(a, aStep, b, bStep, dst, dstStep, roi, channels,
                            [=](T x, T y) { return detail::divide<T>(x, y, sf); });
    return s == StsNoErr && a != dst && b != dst ? detail::divStatus(s, b, bStep, roi, channels) : s;
}
template <class T>
Status divInPlace(const T* divisor, int divisorStep, T* srcDst, int srcDstStep, Size roi, int sf = 0,
                  int channels = 1) {
    Status s = detail::checkRoi(roi);
    if (s == StsNoErr && divisor) s = detail::divStatus(StsNoErr, divisor, divisorStep, roi, channels);
    const Status r = div(srcDst, srcDstStep, divisor, divisorStep, srcDst, srcDstStep, roi, sf, channels);
    return r != StsNoErr ? r : s;
}

// srcDst += a * b, products formed in float.
template <class A>
Status addProduct(const A* a, int aStep, const A* b, int bStep, f32* srcDst, int srcDstStep, Size roi) {
    if (Status s = detail::checkRoi(roi)) return s;
    if (Status s = detail::checkOperand(a, aStep, roi, 1)) return s;
    if (Status s = detail::checkOperand(b, bStep, roi, 1)) return s;
    if (Status s = detail::checkOperand(srcDst, srcDstStep, roi, 1)) return s;
    forEachRow(roi, 1, [&](int y) {
        const A* pa = rowAt(a, aStep, y);
        const A* pb = rowAt(b, bStep, y);
        f32* d = rowAt(srcDst, srcDstStep, y);
        PRIM_SIMD
        for (int x = 0; x < roi.width; ++x) d[x] += static_cast<f32>(pa[x]) * static_cast<f32>(pb[x]);
    });
    return StsNoErr;
}

// ---- one operand ----
template <class T>
Status absInPlace(T* srcDst, int step, Size roi) {
    return detail::mapInPlace(srcDst, step, roi, 1, [](T v) {
        if constexpr (std::is_floating_point_v<T>) return std::fabs(v);
        else return detail::saturateInt<T>(v < 0 ? -static_cast<std::int64_t>(v) : v);
    });
}
template <class T>
Status abs(const T* src, int srcStep, T* dst, int dstStep, Size roi) {
    return detail::map1(src, srcStep, dst, dstStep, roi, 1, [](T v) {
        if constexpr (std::is_floating_point_v<T>) return std::fabs(v);
        else return detail::saturateInt<T>(v < 0 ? -static_cast<std::int64_t>(v) : v);
    });
}
template <class T>
Status absDiff(const T* a, int aStep, const T* b, int bStep, T* dst, int dstStep, Size roi) {
    if constexpr (detail::narrowInt<T>)  // 32-bit lanes: the loop vectorises
        return detail::map2(a, aStep, b, bStep, dst, dstStep, roi, 1, [](T x, T y) {
            return detail::saturate32<T>(x > y ? std::int32_t{x} - y : std::int32_t{y} - x);
        });
    return detail::map2(a, aStep, b, bStep, dst, dstStep, roi, 1, [](T x, T y) {
        if constexpr (std::is_floating_point_v<T>) return std::fabs(x - y);
        else return detail::saturateInt<T>(x > y ? std::int64_t{x} - y : std::int64_t{y} - x);
    });
}
inline Status sqrInPlace(f32* srcDst, int step, Size roi) {
    return detail::mapInPlace(srcDst, step, roi, 1, [](f32 v) { return v * v; });
}
inline Status sqr(const f32* src, int srcStep, f32* dst, int dstStep, Size roi) {
    return detail::map1(src, srcStep, dst, dstStep, roi, 1, [](f32 v) { return v * v; });
}
inline Status lnInPlace(f32* srcDst, int step, Size roi) {
    return detail::mapInPlace(srcDst, step, roi, 1, [](f32 v) { return std::log(v); });
}
inline Status expInPlace(f32* srcDst, int step, Size roi) {
    return detail::mapInPlace(srcDst, step, roi, 1, [](f32 v) { return std::exp(v); });
}

// ---- logic on 8-bit ----
inline Status andInPlace(const u8* src, int srcStep, u8* srcDst, int srcDstStep, Size roi) {
    return detail::map2(srcDst, srcDstStep, src, srcStep, srcDst, srcDstStep, roi, 1,
                        [](u8 x, u8 y) { return static_cast<u8>(x & y); });
}
inline Status orInPlace(const u8* src, int srcStep, u8* srcDst, int srcDstStep, Size roi) {
    return detail::map2(srcDst, srcDstStep, src, srcStep, srcDst, srcDstStep, roi, 1,
                        [](u8 x, u8 y) { return static_cast<u8>(x | y); });
}

// ---- samples 0, 1, 2 of four-sample pixels (sample 3 untouched) ----
//
// The same arithmetic as the one-channel forms, with the same scale factor,
// rounding and saturation, on three of every four samples; sample 3 of the
// destination is never written. The constant forms take one constant a
// channel. dst may be a or b (in place).

namespace detail {

template <class T, class Op>
Status map3of4(const T* a, int aStep, const T* b, int bStep, T* dst, int dstStep, Size roi, Op op) {
    if (Status s = checkRoi(roi)) return s;
    if (Status s = checkOperand(a, aStep, roi, 4)) return s;
    if (Status s = checkOperand(b, bStep, roi, 4)) return s;
    if (Status s = checkOperand(dst, dstStep, roi, 4)) return s;
    forEachRow(roi, 4, [&](int y) {
        const Op f = op;
        const T* pa = rowAt(a, aStep, y);
        const T* pb = rowAt(b, bStep, y);
        T* d = rowAt(dst, dstStep, y);
        for (int x = 0; x < 4 * roi.width; x += 4)
            for (int c = 0; c < 3; ++c) d[x + c] = f(pa[x + c], pb[x + c], c);
    });
    return StsNoErr;
}

}  // namespace detail

template <class T>
Status add3of4(const T* a, int aStep, const T* b, int bStep, T* dst, int dstStep, Size roi, int sf = 0) {
    return detail::map3of4(a, aStep, b, bStep, dst, dstStep, roi, [=](T x, T y, int) {
        return detail::finish<T>(detail::wide(x) + detail::wide(y), sf);
    });
}

// dst = a - b
template <class T>
Status sub3of4(const T* a, int aStep, const T* b, int bStep, T* dst, int dstStep, Size roi, int sf = 0) {
    return detail::map3of4(a, aStep, b, bStep, dst, dstStep, roi, [=](T x, T y, int) {
        return detail::finish<T>(detail::wide(x) - detail::wide(y), sf);
    });
}

// srcDst = srcDst - c[channel]
template <class T>
Status subC3of4(const T c[3], T* srcDst, int step, Size roi, int sf = 0) {
    if (!c) return StsNullPtrErr;
    const T k[3] = {c[0], c[1], c[2]};
    return detail::map3of4(srcDst, step, srcDst, step, srcDst, step, roi, [=](T x, T, int ch) {
        return detail::finish<T>(detail::wide(x) - detail::wide(k[ch]), sf);
    });
}

// srcDst = srcDst * c[channel]
template <class T>
Status mulC3of4(const T c[3], T* srcDst, int step, Size roi, int sf = 0) {
    if (!c) return StsNullPtrErr;
    const T k[3] = {c[0], c[1], c[2]};
    return detail::map3of4(srcDst, step, srcDst, step, srcDst, step, roi, [=](T x, T, int ch) {
        return detail::finish<T>(detail::wide(x) * detail::wide(k[ch]), sf);
    });
}

}  // namespace prim
