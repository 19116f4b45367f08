/*
 * Resamples one float image layer by a factor of two with a five-tap kernel applied in both
 * directions. Each entry point checks its arguments and then filters row by row: columnSums first
 * combines the weighted source rows into one line of sums, and the row function then filters that
 * line horizontally into the destination. Samples outside the source repeat its nearest edge row
 * or column. Destination rows are computed independently from the source, which must therefore not
 * overlap the destination.
 */
#include "prim/pyramid.h"

#include <algorithm>

#include "prim/simd.h"

namespace prim {
namespace {

constexpr int kTaps = 5;
// Output samples of a run; the column sums of a run stay on the stack.
constexpr int kRun = 128;

inline int clampIndex(int i, int n) { return i < 0 ? 0 : (i >= n ? n - 1 : i); }

// v[t] = sum_j taps[j] * rows[j][c0 + t] for t in [0, count), the column
// c0 + t clamped to [0, width). The range must meet [0, width).
void columnSums(const float* const* rows, const float* taps, int rowCount, int c0, int count, int width, float* v) {
    // Only the columns lo to hi - 1 exist in the source. With c0 = -2, count = 9 and width = 5
    // they are 0 to 4 and fill v[2] to v[6]; v[0] and v[1] then repeat column 0, v[7] and v[8]
    // column 4.
    const int lo = std::max(c0, 0);
    const int hi = std::min(c0 + count, width);
    float* inner = v + (lo - c0);
    const int n = hi - lo;
    const float k0 = taps[0];
    const float* r0 = rows[0] + lo;
    PRIM_SIMD
    for (int x = 0; x < n; ++x) inner[x] = k0 * r0[x];
    for (int j = 1; j < rowCount; ++j) {
        const float k = taps[j];
        const float* r = rows[j] + lo;
        PRIM_SIMD
        for (int x = 0; x < n; ++x) inner[x] += k * r[x];
    }
    // The edges are copied only once inner holds the full sums of all rows.
    for (int t = 0; t < lo - c0; ++t) v[t] = inner[0];
    for (int t = hi - c0; t < count; ++t) v[t] = inner[n - 1];
}

void layerDownRow(const float* src, int srcStep, Size srcRoi, float* d, int y, int dstWidth,
                  const float (&k)[kTaps]) {
    const float* rows[kTaps];
    // Tap 0 goes with the lowest row, 2y + 2, and tap 4 with 2y - 2; the horizontal pass uses the
    // same order.
    for (int j = 0; j < kTaps; ++j) rows[j] = rowAt(src, srcStep, clampIndex(2 * y + 2 - j, srcRoi.height));
    float v[2 * kRun + 3];
    for (int x0 = 0; x0 < dstWidth; x0 += kRun) {
        const int n = std::min(kRun, dstWidth - x0);
        // Output x0 + i is centred on v[2i + 2], so n outputs read up to v[2n + 2], hence three
        // sums beyond 2n.
        columnSums(rows, k, kTaps, 2 * x0 - 2, 2 * n + 3, srcRoi.width, v);
        float* out = d + x0;
        for (int i = 0; i < n; ++i) {
            const float* w = v + 2 * i;
            out[i] = k[0] * w[4] + k[1] * w[3] + k[2] * w[2] + k[3] * w[1] + k[4] * w[0];
        }
    }
}

void layerUpRow(const float* src, int srcStep, Size srcRoi, float* d, int y, int dstWidth,
                const float (&k)[kTaps]) {
    // Source rows meeting row y, in tap order: taps 0, 2, 4 on an even row,
    // taps 1, 3 on an odd one.
    const int m = y / 2;
    const float* rows[3];
    float taps[3];
    int rowCount;
    if (y % 2 == 0) {
        rows[0] = rowAt(src, srcStep, clampIndex(m + 1, srcRoi.height));
        rows[1] = rowAt(src, srcStep, clampIndex(m, srcRoi.height));
        rows[2] = rowAt(src, srcStep, clampIndex(m - 1, srcRoi.height));
        taps[0] = k[0];
        taps[1] = k[2];
        taps[2] = k[4];
        rowCount = 3;
    } else {
        rows[0] = rowAt(src, srcStep, clampIndex(m + 1, srcRoi.height));
        rows[1] = rowAt(src, srcStep, clampIndex(m, srcRoi.height));
        taps[0] = k[1];
        taps[1] = k[3];
        rowCount = 2;
    }
    float v[kRun + 3];
    // The step is even, so x0 / 2 is exact and i has the parity of the output column.
    for (int x0 = 0; x0 < dstWidth; x0 += 2 * kRun) {
        const int n = std::min(2 * kRun, dstWidth - x0);
        // v[t] holds source column x0 / 2 - 1 + t.
        columnSums(rows, taps, rowCount, x0 / 2 - 1, (n + 1) / 2 + 2, srcRoi.width, v);
        float* out = d + x0;
        // Just one source sample in four lands on the output grid, so the factor 4 restores the
        // level for a kernel whose even and odd taps each sum to one half.
        for (int i = 0; 2 * i < n; ++i) out[2 * i] = 4.0f * (k[0] * v[i + 2] + k[2] * v[i + 1] + k[4] * v[i]);
        for (int i = 0; 2 * i + 1 < n; ++i) out[2 * i + 1] = 4.0f * (k[1] * v[i + 2] + k[3] * v[i + 1]);
    }
}

}  // namespace

Status pyramidLayerDown(const float* src, int srcStep, Size srcRoi, float* dst, int dstStep,
                        const float (&kernel)[5]) {
    if (Status s = detail::checkRoi(srcRoi)) return s;
    const Size dstRoi = pyramidLayerDownSize(srcRoi);
    if (Status s = detail::checkOperand(src, srcStep, srcRoi, 1)) return s;
    if (Status s = detail::checkOperand(dst, dstStep, dstRoi, 1)) return s;
    forEachRow(dstRoi, 4 * kTaps, [&](int y) {
        layerDownRow(src, srcStep, srcRoi, rowAt(dst, dstStep, y), y, dstRoi.width, kernel);
    });
    return StsNoErr;
}

Status pyramidLayerUp(const float* src, int srcStep, Size srcRoi, float* dst, int dstStep, Size dstRoi,
                      const float (&kernel)[5]) {
    if (Status s = detail::checkRoi(srcRoi)) return s;
    if (Status s = detail::checkRoi(dstRoi)) return s;
    // A coarse size of 3 admits a fine size of 5 or 6, which keeps the column ranges inside what
    // columnSums requires.
    const auto fits = [](int fine, int coarse) { return fine == 2 * coarse || fine == 2 * coarse - 1; };
    if (!fits(dstRoi.width, srcRoi.width) || !fits(dstRoi.height, srcRoi.height)) return StsSizeErr;
    if (Status s = detail::checkOperand(src, srcStep, srcRoi, 1)) return s;
    if (Status s = detail::checkOperand(dst, dstStep, dstRoi, 1)) return s;
    forEachRow(dstRoi, kTaps, [&](int y) {
        layerUpRow(src, srcStep, srcRoi, rowAt(dst, dstStep, y), y, dstRoi.width, kernel);
    });
    return StsNoErr;
}

}  // namespace prim
