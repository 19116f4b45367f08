#include "qvutils/dct.h"

#include <cstddef>

#include "prim/dct.h"
#include "prim/simd.h"

namespace qv {
namespace {

using Stride = std::ptrdiff_t;

// 2 cos(k pi / 16): the unnormalised forward constants.
constexpr float kF1 = 1.9615705f, kF2 = 1.847759f, kF3 = 1.6629392f, kF4 = 1.4142135f, kF5 = 1.1111405f,
                kF6 = 0.76536685f, kF7 = 0.39018065f;
// sqrt(2) cos(k pi / 16): the inverse and orthonormal constants.
constexpr float kC1 = 1.3870399f, kC2 = 1.306563f, kC3 = 1.1758755f, kC5 = 0.78569496f, kC6 = 0.5411961f,
                kC7 = 0.27589938f;
constexpr float kSqrt2 = 1.4142135f;
constexpr float kOrtho8 = 0.35355338f;  // sqrt(1/8)
constexpr float kHalf = 0.5f, kC4a = 0.6532815f, kC4b = 0.27059805f;

struct Eight {
    float v[8];
};

inline Eight load8(const float* p, Stride s) {
    return {{p[0], p[s], p[2 * s], p[3 * s], p[4 * s], p[5 * s], p[6 * s], p[7 * s]}};
}

// Straight-line code throughout: loops inside the kernels would keep the
// compiler from running the lane loops below in SIMD registers.
inline void store8(float* p, Stride s, const Eight& x) {
    p[0] = x.v[0];
    p[s] = x.v[1];
    p[2 * s] = x.v[2];
    p[3 * s] = x.v[3];
    p[4 * s] = x.v[4];
    p[5 * s] = x.v[5];
    p[6 * s] = x.v[6];
    p[7 * s] = x.v[7];
}

// One even/odd split; `c` holds the constants for k = 1..7 (k = 4 at c[3]).
// The DC and k = 4 outputs are scaled by dc and c4 (unnormalised 2 and
// sqrt 2, orthonormal 1 and 1, before the common factor `scale`).
inline Eight forward8(const Eight& x, const float (&c)[7], float dc, float scale) {
    const float s0 = x.v[0] + x.v[7], s1 = x.v[1] + x.v[6], s2 = x.v[2] + x.v[5], s3 = x.v[3] + x.v[4];
    const float t0 = x.v[0] - x.v[7], t1 = x.v[1] - x.v[6], t2 = x.v[2] - x.v[5], t3 = x.v[3] - x.v[4];
    const float e = s0 - s3, f = s1 - s2;
    const float c1 = c[0], c2 = c[1], c3 = c[2], c4 = c[3], c5 = c[4], c6 = c[5], c7 = c[6];
    Eight X;
    X.v[0] = scale * (dc * ((s0 + s3) + (s1 + s2)));
    X.v[4] = scale * (c4 * ((s0 + s3) - (s1 + s2)));
    X.v[2] = scale * (c2 * e + c6 * f);
    X.v[6] = scale * (c6 * e - c2 * f);
    X.v[1] = scale * (c1 * t0 + c3 * t1 + c5 * t2 + c7 * t3);
    X.v[3] = scale * (c3 * t0 - c7 * t1 - c1 * t2 - c5 * t3);
    X.v[5] = scale * (c5 * t0 - c1 * t1 + c7 * t2 + c3 * t3);
    X.v[7] = scale * (c7 * t0 - c5 * t1 + c3 * t2 - c1 * t3);
    return X;
}

constexpr float kForwardConstants[7] = {kF1, kF2, kF3, kF4, kF5, kF6, kF7};
constexpr float kOrthoConstants[7] = {kC1, kC2, kC3, 1.0f, kC5, kC6, kC7};

// The inverse structure on already scaled inputs X: x_n = E_n + O_n and
// x_(7-n) = E_n - O_n, each result times `scale`.
inline Eight inverse8(const Eight& X, float scale) {
    const float a = X.v[0] + X.v[4], b = X.v[0] - X.v[4];
    const float c = kC2 * X.v[2] + kC6 * X.v[6], cc = kC6 * X.v[2] - kC2 * X.v[6];
    const float E0 = a + c, E1 = b + cc, E2 = b - cc, E3 = a - c;
    const float X1 = X.v[1], X3 = X.v[3], X5 = X.v[5], X7 = X.v[7];
    const float O0 = kC1 * X1 + kC3 * X3 + kC5 * X5 + kC7 * X7;
    const float O1 = kC3 * X1 - kC7 * X3 - kC1 * X5 - kC5 * X7;
    const float O2 = kC5 * X1 - kC1 * X3 + kC7 * X5 + kC3 * X7;
    const float O3 = kC7 * X1 - kC5 * X3 + kC3 * X5 - kC1 * X7;
    return {{scale * (E0 + O0), scale * (E1 + O1), scale * (E2 + O2), scale * (E3 + O3), scale * (E3 - O3),
             scale * (E2 - O2), scale * (E1 - O1), scale * (E0 - O0)}};
}

inline void fwd8(const float* in, Stride is, float* out, Stride os) {
    store8(out, os, forward8(load8(in, is), kForwardConstants, 2.0f, 1.0f));
}

inline void inv8(const float* in, Stride is, float* out, Stride os) {
    const Eight X = load8(in, is);
    const Eight premultiplied = {{X.v[0], kSqrt2 * X.v[1], kSqrt2 * X.v[2], kSqrt2 * X.v[3], kSqrt2 * X.v[4],
                                  kSqrt2 * X.v[5], kSqrt2 * X.v[6], kSqrt2 * X.v[7]}};
    store8(out, os, inverse8(premultiplied, 1.0f));
}

inline void orthoFwd8(float* p, Stride s) { store8(p, s, forward8(load8(p, s), kOrthoConstants, 1.0f, kOrtho8)); }
inline void orthoInv8(float* p, Stride s) { store8(p, s, inverse8(load8(p, s), kOrtho8)); }

inline void fwd4(const float* in, Stride is, float* out, Stride os) {
    const float x0 = in[0], x1 = in[is], x2 = in[2 * is], x3 = in[3 * is];
    const float s = x0 + x3, t = x1 + x2, d0 = x0 - x3, d1 = x1 - x2;
    out[0] = kHalf * (s + t);
    out[2 * os] = kHalf * (s - t);
    out[os] = kC4a * d0 + kC4b * d1;
    out[3 * os] = kC4b * d0 - kC4a * d1;
}

// Column passes: eight independent columns side by side, one SIMD lane each.
inline void fwd8Columns(const float* in, Stride is, float* out, Stride os) {
    PRIM_SIMD
    for (int c = 0; c < 8; ++c) fwd8(in + c, is, out + c, os);
}

inline void inv8Columns(float* p, Stride s) {
    PRIM_SIMD
    for (int c = 0; c < 8; ++c) inv8(p + c, s, p + c, s);
}

// The orthonormal 2-D transform of one slice: its eight rows side by side,
// then its eight columns side by side, one SIMD lane each.
inline void sliceForward(float* slice) {
    PRIM_SIMD
    for (int r = 0; r < 8; ++r) orthoFwd8(slice + 8 * r, 1);
    PRIM_SIMD
    for (int c = 0; c < 8; ++c) orthoFwd8(slice + c, 8);
}

inline void sliceInverse(float* slice) {
    PRIM_SIMD
    for (int c = 0; c < 8; ++c) orthoInv8(slice + c, 8);
    PRIM_SIMD
    for (int r = 0; r < 8; ++r) orthoInv8(slice + 8 * r, 1);
}

// The slice axis of a stack: 64 positions side by side.
inline void sliceAxisForward(float* stack) {
    PRIM_SIMD
    for (int p = 0; p < 64; ++p) orthoFwd8(stack + p, 64);
}

inline void sliceAxisInverse(float* stack) {
    PRIM_SIMD
    for (int p = 0; p < 64; ++p) orthoInv8(stack + p, 64);
}

}  // namespace

void dct8(float* dst, const float* src) { fwd8(src, 1, dst, 1); }

void dct8Stride(float* dst, const float* src, std::uint32_t dstStride, std::uint32_t srcStride) {
    fwd8(src, srcStride, dst, dstStride);
}

void dct8x8Blocks(float* dst, const float* src, std::uint32_t step, int height, int width) {
    if (height < 8 || width < 8) return;
    const Stride s = step;
    for (int by = 0; by < height / 8; ++by)
        for (int bx = 0; bx < width / 8; ++bx) {
            const Stride origin = by * 8 * s + bx * 8;
            for (int r = 0; r < 8; ++r) fwd8(src + origin + r * s, 1, dst + origin + r * s, 1);
            fwd8Columns(dst + origin, s, dst + origin, s);
        }
}

void dct8x8Cols(float* dst, const float* src) { fwd8Columns(src, 8, dst, 8); }

void idct8x8(float* dst, const float* src) {
    for (int r = 0; r < 8; ++r) inv8(src + 8 * r, 1, dst + 8 * r, 1);
    inv8Columns(dst, 8);
}

void idct8x8x8(float* stack) {
    for (int s = 0; s < 8; ++s) idct8x8(stack + 64 * s, stack + 64 * s);
    PRIM_SIMD
    for (int p = 0; p < 64; ++p) inv8(stack + p, 64, stack + p, 64);
}

void dct4Stride(float* values, int stride) { fwd4(values, stride, values, stride); }

void dct4x4Cols(float* dst, const float* src) {
    for (int c = 0; c < 4; ++c) fwd4(src + c, 4, dst + c, 4);
}

void dct4x4(float* block) {
    for (int r = 0; r < 4; ++r) fwd4(block + 4 * r, 1, block + 4 * r, 1);
    dct4x4Cols(block, block);
}

void nDCT8x8x8Serial(float* stack) {
    for (int s = 0; s < 8; ++s) sliceForward(stack + 64 * s);
    sliceAxisForward(stack);
}

void nIDCT8x8x8Serial(float* stack) {
    sliceAxisInverse(stack);
    for (int s = 0; s < 8; ++s) sliceInverse(stack + 64 * s);
}

void nDCT8x8x8(float* stack) { nDCT8x8x8Serial(stack); }

void nIDCT8x8x8(float* stack) { nIDCT8x8x8Serial(stack); }

}  // namespace qv
