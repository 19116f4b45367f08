#include "prim/deconv.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "prim/copy.h"
#include "prim/memory.h"
#include "prim/parallel.h"
#include "prim/simd.h"

namespace prim {

// Weights are stored in correlation order: a pass computes
//   out(x, y) = sum_j sum_t w[j][t] in(x - reach + t, y - reach + j)
// (w[j][t] = col[j] row[t] when separable), the blur with the kernel turned
// and reach k - 1 - k/2, the adjoint with the kernel as given and reach k/2.
struct DeconvLRState {
    int k = 0;
    Size maxRoi;
    f32 guard = FLT_MIN;
    bool separable = false;
    f32* weights = nullptr;  // 4 k (separable: blur column, blur row, adjoint column, adjoint row) or 2 k^2
    f32* ratio = nullptr;    // maxRoi
    int ratioStep = 0;
    f32* padded = nullptr;   // direct kernels only: (maxRoi + k - 1)^2
    int paddedStep = 0;
};

namespace {

struct Pass {
    const f32* col;  // separable: k column weights
    const f32* row;  // separable: k row weights
    const f32* full; // direct: k x k
    int reach;
};

Pass blurPass(const DeconvLRState& s) {
    const int k = s.k;
    if (s.separable) return {s.weights, s.weights + k, nullptr, k - 1 - k / 2};
    return {nullptr, nullptr, s.weights, k - 1 - k / 2};
}

Pass adjointPass(const DeconvLRState& s) {
    const int k = s.k;
    if (s.separable) return {s.weights + 2 * k, s.weights + 3 * k, nullptr, k / 2};
    return {nullptr, nullptr, s.weights + k * k, k / 2};
}

int clampIndex(int i, int n) { return i < 0 ? 0 : (i >= n ? n - 1 : i); }

// Column sums of taps t0 .. t0 + N - 1 into mid (added to what it holds
// unless first). With N fixed the taps unroll and each sample's sum stays in
// a register.
template <int N, bool First>
void columnTaps(const f32* const* rows, const f32* w, f32* __restrict mid, int W) {
    PRIM_SIMD
    for (int x = 0; x < W; ++x) {
        f32 sum = First ? 0.0f : mid[x];
#pragma GCC unroll 16
        for (int t = 0; t < N; ++t) sum += w[t] * rows[t][x];
        mid[x] = sum;
    }
}

template <int N, bool First>
void rowTaps(const f32* __restrict pad, const f32* w, f32* __restrict acc, int W) {
    PRIM_SIMD
    for (int x = 0; x < W; ++x) {
        f32 sum = First ? 0.0f : acc[x];
#pragma GCC unroll 16
        for (int t = 0; t < N; ++t) sum += w[t] * pad[x + t];
        acc[x] = sum;
    }
}

// Taps in runs of 9, 5, 3 and 1, in index order.
template <class RunFn>
void inRuns(int k, RunFn&& run) {
    for (int t0 = 0; t0 < k;) {
        const int left = k - t0;
        const int n = left >= 9 ? 9 : (left >= 5 ? (left == 7 ? 7 : 5) : (left >= 3 ? 3 : 1));
        run(t0, n);
        t0 += n;
    }
}

template <class Fn>
void byLength(int n, Fn&& fn) {
    switch (n) {
        case 9: fn(std::integral_constant<int, 9>{}); break;
        case 7: fn(std::integral_constant<int, 7>{}); break;
        case 5: fn(std::integral_constant<int, 5>{}); break;
        case 3: fn(std::integral_constant<int, 3>{}); break;
        default: fn(std::integral_constant<int, 1>{}); break;
    }
}

// The pass over row y of `in` into acc (W samples); pad holds W + k - 1.
void separableRow(const f32* in, int inStep, Size roi, int y, const Pass& p, int k, f32* __restrict pad,
                  f32* __restrict acc) {
    const int W = roi.width;
    f32* __restrict mid = pad + p.reach;
    inRuns(k, [&](int t0, int n) {
        const f32* rows[9];
        for (int t = 0; t < n; ++t) rows[t] = rowAt(in, inStep, clampIndex(y - p.reach + t0 + t, roi.height));
        byLength(n, [&](auto N) {
            if (t0 == 0) columnTaps<N, true>(rows, p.col + t0, mid, W);
            else columnTaps<N, false>(rows, p.col + t0, mid, W);
        });
    });
    for (int i = 0; i < p.reach; ++i) pad[i] = mid[0];
    for (int i = 0; i < k - 1 - p.reach; ++i) mid[W + i] = mid[W - 1];
    inRuns(k, [&](int t0, int n) {
        byLength(n, [&](auto N) {
            if (t0 == 0) rowTaps<N, true>(pad + t0, p.row + t0, acc, W);
            else rowTaps<N, false>(pad + t0, p.row + t0, acc, W);
        });
    });
}

// The same from a copy of the input framed by replication (padded row 0 is
// input row -reach).
void directRow(const f32* padded, int paddedStep, Size roi, int y, const Pass& p, int k, f32* __restrict acc) {
    const int W = roi.width;
    for (int j = 0; j < k; ++j) {
        const f32* src = rowAt(padded, paddedStep, y + j);
        const f32* w = p.full + static_cast<std::int64_t>(j) * k;
        inRuns(k, [&](int t0, int n) {
            byLength(n, [&](auto N) {
                if (j == 0 && t0 == 0) rowTaps<N, true>(src + t0, w + t0, acc, W);
                else rowTaps<N, false>(src + t0, w + t0, acc, W);
            });
        });
    }
}

void frameRow(const f32* in, int inStep, Size roi, int py, int reach, int k, f32* padded, int paddedStep) {
    const int W = roi.width;
    const f32* __restrict src = rowAt(in, inStep, clampIndex(py - reach, roi.height));
    f32* __restrict d = rowAt(padded, paddedStep, py);
    for (int i = 0; i < reach; ++i) d[i] = src[0];
    PRIM_SIMD
    for (int x = 0; x < W; ++x) d[reach + x] = src[x];
    for (int i = 0; i < k - 1 - reach; ++i) d[reach + W + i] = src[W - 1];
}

// Runs rowFn(y, threadBuffer) for every row, the rows of large regions
// spread over the threads; one buffer of `stride` floats per thread. Rows go
// out in small runs as threads ask for them, so a thread that loses its
// processor holds up the others by one run at most.
template <class RowFn>
void eachRow(int rows, bool threads, f32* buffers, std::int64_t stride, RowFn&& rowFn) {
    parallelForSlots(0, rows, [&](int y, int slot) { rowFn(y, buffers + stride * slot); }, Schedule::Static, threads);
}

bool regionsShareMemory(const void* a, int aStep, const void* b, int bStep, Size roi) {
    const auto span = [&](const void* p, int step) {
        const auto begin = reinterpret_cast<std::uintptr_t>(p);
        const std::uintptr_t end = begin + static_cast<std::uintptr_t>(roi.height - 1) * static_cast<std::uintptr_t>(step) +
                                   static_cast<std::uintptr_t>(roi.width) * sizeof(f32);
        return std::pair{begin, end};
    };
    const auto [a0, a1] = span(a, aStep);
    const auto [b0, b1] = span(b, bStep);
    return a0 < b1 && b0 < a1;
}

// Whether the normalised kernel h is col x row to within the tolerance; on
// success col and row hold the factors.
bool splitOuterProduct(const double* h, int k, double* col, double* row) {
    int pj = 0, pi = 0;
    double largest = 0.0;
    for (int j = 0; j < k; ++j)
        for (int i = 0; i < k; ++i)
            if (std::fabs(h[j * k + i]) > largest) {
                largest = std::fabs(h[j * k + i]);
                pj = j;
                pi = i;
            }
    if (largest == 0.0) return false;
    for (int j = 0; j < k; ++j) col[j] = h[j * k + pi];
    for (int i = 0; i < k; ++i) row[i] = h[pj * k + i] / h[pj * k + pi];
    for (int j = 0; j < k; ++j)
        for (int i = 0; i < k; ++i)
            if (std::fabs(h[j * k + i] - col[j] * row[i]) > 1e-6 * largest) return false;
    return true;
}

}  // namespace

Status deconvLRInit(DeconvLRState** state, const f32* kernel, int kernelSize, Size maxRoi, f32 threshold) {
    if (!state) return StsNullPtrErr;
    *state = nullptr;
    if (!kernel) return StsNullPtrErr;
    if (kernelSize < 1 || maxRoi.width <= 0 || maxRoi.height <= 0) return StsSizeErr;
    if (!(threshold >= 0.0f)) return StsBadArg;
    const int k = kernelSize;
    const std::int64_t taps = static_cast<std::int64_t>(k) * k;
    double sum = 0.0;
    for (std::int64_t i = 0; i < taps; ++i) sum += kernel[i];
    if (!(std::isfinite(sum) && sum > 0.0)) return StsBadArg;

    auto* s = new (std::nothrow) DeconvLRState;
    if (!s) return StsMemAllocErr;
    s->k = k;
    s->maxRoi = maxRoi;
    s->guard = std::max(threshold, FLT_MIN);

    double* h = vectorAlloc<double>(taps + 2 * k);
    if (!h) {
        deconvLRFree(s);
        return StsMemAllocErr;
    }
    for (std::int64_t i = 0; i < taps; ++i) h[i] = kernel[i] / sum;
    double* col = h + taps;
    double* row = col + k;
    s->separable = splitOuterProduct(h, k, col, row);
    s->weights = vectorAlloc<f32>(s->separable ? 4 * k : 2 * taps);
    if (s->weights) {
        if (s->separable) {
            for (int t = 0; t < k; ++t) {
                s->weights[t] = static_cast<f32>(col[k - 1 - t]);
                s->weights[k + t] = static_cast<f32>(row[k - 1 - t]);
                s->weights[2 * k + t] = static_cast<f32>(col[t]);
                s->weights[3 * k + t] = static_cast<f32>(row[t]);
            }
        } else {
            for (std::int64_t i = 0; i < taps; ++i) {
                s->weights[i] = static_cast<f32>(h[taps - 1 - i]);
                s->weights[taps + i] = static_cast<f32>(h[i]);
            }
        }
    }
    vectorFree(h);
    s->ratio = imageAlloc<f32>(maxRoi.width, maxRoi.height, &s->ratioStep);
    if (!s->separable) s->padded = imageAlloc<f32>(maxRoi.width + k - 1, maxRoi.height + k - 1, &s->paddedStep);
    if (!s->weights || !s->ratio || (!s->separable && !s->padded)) {
        deconvLRFree(s);
        return StsMemAllocErr;
    }
    *state = s;
    return StsNoErr;
}

void deconvLRFree(DeconvLRState* state) {
    if (!state) return;
    vectorFree(state->weights);
    imageFree(state->ratio);
    imageFree(state->padded);
    delete state;
}

Status deconvLR(const f32* src, int srcStep, f32* dst, int dstStep, Size roi, int iterations, DeconvLRState* state) {
    if (Status s = detail::checkPlanes(src, srcStep, dst, dstStep, roi)) return s;
    if (!state) return StsNullPtrErr;
    if (roi.width > state->maxRoi.width || roi.height > state->maxRoi.height) return StsSizeErr;
    if (iterations < 1 || regionsShareMemory(src, srcStep, dst, dstStep, roi)) return StsBadArg;

    const int k = state->k, W = roi.width;
    const bool threads = detail::worthThreads(roi, k);
    // Per thread: the framed row of the separable passes, then the sums.
    const std::int64_t stride = (static_cast<std::int64_t>(W) + k - 1 + W + 7) / 8 * 8;
    const int teams = threads ? threadCount() : 1;
    f32* buffers = vectorAlloc<f32>(stride * teams);
    if (!buffers) return StsMemAllocErr;

    copy(src, srcStep, dst, dstStep, roi);
    const Pass blur = blurPass(*state), adjoint = adjointPass(*state);
    const f32 guard = state->guard;
    f32* ratio = state->ratio;
    const int ratioStep = state->ratioStep;

    // A direct kernel reads a copy of its input framed by replication.
    const auto frame = [&](const f32* in, int inStep, const Pass& p) {
        if (state->separable) return;
        eachRow(roi.height + k - 1, threads, buffers, stride, [&](int py, f32*) {
            frameRow(in, inStep, roi, py, p.reach, k, state->padded, state->paddedStep);
        });
    };
    // The pass over row y into the thread's buffer, which it returns.
    const auto passRow = [&](const f32* in, int inStep, const Pass& p, int y, f32* buffer) {
        f32* acc = buffer + (W + k - 1);
        if (state->separable) separableRow(in, inStep, roi, y, p, k, buffer, acc);
        else directRow(state->padded, state->paddedStep, roi, y, p, k, acc);
        return acc;
    };

    for (int it = 0; it < iterations; ++it) {
        frame(dst, dstStep, blur);
        eachRow(roi.height, threads, buffers, stride, [&](int y, f32* buffer) {
            const f32* __restrict e = passRow(dst, dstStep, blur, y, buffer);
            const f32* __restrict g = rowAt(src, srcStep, y);
            f32* __restrict q = rowAt(ratio, ratioStep, y);
            PRIM_SIMD
            for (int x = 0; x < W; ++x) q[x] = e[x] >= guard ? g[x] / e[x] : 1.0f;
        });
        frame(ratio, ratioStep, adjoint);
        eachRow(roi.height, threads, buffers, stride, [&](int y, f32* buffer) {
            const f32* __restrict c = passRow(ratio, ratioStep, adjoint, y, buffer);
            f32* __restrict f = rowAt(dst, dstStep, y);
            PRIM_SIMD
            for (int x = 0; x < W; ++x) f[x] *= c[x];
        });
    }
    vectorFree(buffers);
    return StsNoErr;
}

}  // namespace prim
