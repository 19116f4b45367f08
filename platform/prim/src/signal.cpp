#include "prim/signal.h"
#include "prim/cpuclones.h"

#include <cstddef>

#include "prim/simd.h"

namespace prim {

namespace {

Status checkFir(const f32* src, const f32* taps, const f32* dst, int length) {
    if (!src || !taps || !dst) return StsNullPtrErr;
    return length < 1 ? StsSizeErr : StsNoErr;
}

}  // namespace

// The wider vectors change how many outputs a step makes, never how one
// output is summed: every code path gives the same bits.
PRIM_CPU_CLONES
Status firDecimate2(const f32* src, const f32* taps, f32* dst, int dstLength) {
    if (Status s = checkFir(src, taps, dst, dstLength)) return s;
    // Split the row into its even and odd samples, a chunk at a time on the
    // stack, so that the ten products of every output read contiguous
    // memory: with c = c0 + i, src[2c + 5 - k] is even[i + 4 - j] for the
    // odd tap k = 2j + 1 and odd[i + 4 - j] for the even tap k = 2j.
    constexpr int kChunk = 1024;
    f32 even[kChunk + 4];
    f32 odd[kChunk + 4];
    const f32 h0 = taps[0], h1 = taps[1], h2 = taps[2], h3 = taps[3], h4 = taps[4];
    const f32 h5 = taps[5], h6 = taps[6], h7 = taps[7], h8 = taps[8], h9 = taps[9];
    for (int c0 = 0; c0 < dstLength; c0 += kChunk) {
        const int m = dstLength - c0 < kChunk ? dstLength - c0 : kChunk;
        const f32* x = src + 2 * c0 - 4;
        PRIM_SIMD
        for (int t = 0; t < m + 4; ++t) {
            even[t] = x[2 * t];
            odd[t] = x[2 * t + 1];
        }
        f32* d = dst + c0;
        PRIM_SIMD
        for (int i = 0; i < m; ++i) {
            d[i] = h0 * odd[i + 4] + h1 * even[i + 4] + h2 * odd[i + 3] + h3 * even[i + 3] + h4 * odd[i + 2] +
                   h5 * even[i + 2] + h6 * odd[i + 1] + h7 * even[i + 1] + h8 * odd[i] + h9 * even[i];
        }
    }
    return StsNoErr;
}

namespace {

// dst[2p] takes the even taps, dst[2p + 1] the odd ones, both over
// src[p - 2] .. src[p + 2]; with Add the sums go onto what dst holds.
template <bool Add>
inline void interpolate2(const f32* src, int srcLength, const f32* taps, f32* dst) {
    const f32 h0 = taps[0], h1 = taps[1], h2 = taps[2], h3 = taps[3], h4 = taps[4];
    const f32 h5 = taps[5], h6 = taps[6], h7 = taps[7], h8 = taps[8], h9 = taps[9];
    PRIM_SIMD
    for (int p = 0; p < srcLength; ++p) {
        const f32* x = src + p;
        const f32 even = h0 * x[2] + h2 * x[1] + h4 * x[0] + h6 * x[-1] + h8 * x[-2];
        const f32 odd = h1 * x[2] + h3 * x[1] + h5 * x[0] + h7 * x[-1] + h9 * x[-2];
        dst[2 * p] = Add ? even + dst[2 * p] : even;
        dst[2 * p + 1] = Add ? odd + dst[2 * p + 1] : odd;
    }
}

}  // namespace

PRIM_CPU_CLONES
Status firInterpolate2(const f32* src, int srcLength, const f32* taps, f32* dst) {
    if (Status s = checkFir(src, taps, dst, srcLength)) return s;
    interpolate2<false>(src, srcLength, taps, dst);
    return StsNoErr;
}

PRIM_CPU_CLONES
Status firInterpolate2Add(const f32* src, int srcLength, const f32* taps, f32* dst) {
    if (Status s = checkFir(src, taps, dst, srcLength)) return s;
    interpolate2<true>(src, srcLength, taps, dst);
    return StsNoErr;
}

namespace {

inline const f32* rowBelow(const f32* src, int step, int rows) {
    return reinterpret_cast<const f32*>(reinterpret_cast<const char*>(src) + static_cast<std::ptrdiff_t>(step) * rows);
}

template <bool Add>
inline void interpolate2Column(const f32* src, int step, const f32* taps, f32* even, f32* odd, int width) {
    const f32 h0 = taps[0], h1 = taps[1], h2 = taps[2], h3 = taps[3], h4 = taps[4];
    const f32 h5 = taps[5], h6 = taps[6], h7 = taps[7], h8 = taps[8], h9 = taps[9];
    const f32 *r2 = rowBelow(src, step, 2), *r1 = rowBelow(src, step, 1), *r0 = src;
    const f32 *m1 = rowBelow(src, step, -1), *m2 = rowBelow(src, step, -2);
    PRIM_SIMD
    for (int x = 0; x < width; ++x) {
        const f32 e = h0 * r2[x] + h2 * r1[x] + h4 * r0[x] + h6 * m1[x] + h8 * m2[x];
        const f32 o = h1 * r2[x] + h3 * r1[x] + h5 * r0[x] + h7 * m1[x] + h9 * m2[x];
        even[x] = Add ? e + even[x] : e;
        odd[x] = Add ? o + odd[x] : o;
    }
}

}  // namespace

PRIM_CPU_CLONES
Status firDecimate2Column(const f32* src, int srcStep, const f32* taps, f32* dst, int width) {
    if (Status s = checkFir(src, taps, dst, width)) return s;
    const f32 h0 = taps[0], h1 = taps[1], h2 = taps[2], h3 = taps[3], h4 = taps[4];
    const f32 h5 = taps[5], h6 = taps[6], h7 = taps[7], h8 = taps[8], h9 = taps[9];
    const f32 *p5 = rowBelow(src, srcStep, 5), *p4 = rowBelow(src, srcStep, 4), *p3 = rowBelow(src, srcStep, 3);
    const f32 *p2 = rowBelow(src, srcStep, 2), *p1 = rowBelow(src, srcStep, 1), *p0 = src;
    const f32 *m1 = rowBelow(src, srcStep, -1), *m2 = rowBelow(src, srcStep, -2), *m3 = rowBelow(src, srcStep, -3);
    const f32* m4 = rowBelow(src, srcStep, -4);
    PRIM_SIMD
    for (int x = 0; x < width; ++x)
        dst[x] = h0 * p5[x] + h1 * p4[x] + h2 * p3[x] + h3 * p2[x] + h4 * p1[x] + h5 * p0[x] + h6 * m1[x] +
                 h7 * m2[x] + h8 * m3[x] + h9 * m4[x];
    return StsNoErr;
}

PRIM_CPU_CLONES
Status firInterpolate2Column(const f32* src, int srcStep, const f32* taps, f32* dstEven, f32* dstOdd, int width,
                             bool add) {
    if (Status s = checkFir(src, taps, dstEven, width)) return s;
    if (!dstOdd) return StsNullPtrErr;
    if (add) interpolate2Column<true>(src, srcStep, taps, dstEven, dstOdd, width);
    else interpolate2Column<false>(src, srcStep, taps, dstEven, dstOdd, width);
    return StsNoErr;
}

}  // namespace prim
