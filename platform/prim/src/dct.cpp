#include "prim/dct.h"

#include <cmath>

#include "prim/simd.h"

namespace prim {
namespace {

// Products with the basis are written as out[r][k] = sum_n in[r][n] * t[n][k]
// (rows) and out[k][c] = sum_n t[n][k] * in[n][c] (columns). The forward
// transform uses t[n][k] = b(k, n), the inverse t[k][n] = b(k, n), where
// b(k, n) = c(k) / 2 * cos((2n + 1) k pi / 16).
struct Tables {
    float fwd[8][8];
    float inv[8][8];
    Tables() {
        const double pi = 3.14159265358979323846;
        for (int k = 0; k < 8; ++k)
            for (int n = 0; n < 8; ++n) {
                const double c = k == 0 ? std::sqrt(0.125) : 0.5;
                const float b = static_cast<float>(c * std::cos((2 * n + 1) * k * pi / 16.0));
                fwd[n][k] = b;
                inv[k][n] = b;
            }
    }
};

const Tables& tables() {
    static const Tables t;
    return t;
}

void rowsTimes(const float (&t)[8][8], const float* in, float* out) {
    for (int r = 0; r < 8; ++r) {
        float acc[8] = {};
        for (int n = 0; n < 8; ++n) {
            const float v = in[r * 8 + n];
            PRIM_SIMD
            for (int k = 0; k < 8; ++k) acc[k] += v * t[n][k];
        }
        for (int k = 0; k < 8; ++k) out[r * 8 + k] = acc[k];
    }
}

void colsTimes(const float (&t)[8][8], const float* in, float* out) {
    for (int k = 0; k < 8; ++k) {
        float acc[8] = {};
        for (int n = 0; n < 8; ++n) {
            const float w = t[n][k];
            PRIM_SIMD
            for (int c = 0; c < 8; ++c) acc[c] += w * in[n * 8 + c];
        }
        for (int c = 0; c < 8; ++c) out[k * 8 + c] = acc[c];
    }
}

Status transform(const float (&t)[8][8], float* block) {
    if (!block) return StsNullPtrErr;
    float tmp[64];
    rowsTimes(t, block, tmp);
    colsTimes(t, tmp, block);
    return StsNoErr;
}

}  // namespace

Status dct8x8Fwd(float* block) { return transform(tables().fwd, block); }
Status dct8x8Inv(float* block) { return transform(tables().inv, block); }

}  // namespace prim
