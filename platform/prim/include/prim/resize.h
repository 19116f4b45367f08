// Geometry: resizing of a whole plane by given factors, decimation by a
// whole factor, and transposition.
//
// transposeInPlace swaps sample (x, y) with (y, x) in a square float
// region; a region that is not square is refused with StsSizeErr.
//
// Sampling grid: pixel centres are aligned, so destination pixel x reads the
// source at sx = (x + 0.5) / xFactor - 0.5 (rows likewise), and sx is
// clamped to 0..srcWidth-1. Every destination pixel of dstSize is written:
// where the factor carries it past the source, it repeats the edge.
// The destination size need not be the source size times the factor.
//
// Interp::Linear (8-bit): bilinear, the fractional positions quantised to
// 1/256 (w = round(frac * 256)); the result
//   ((a (256 - wx) + b wx) (256 - wy) + (c (256 - wx) + d wx) wy) / 65536
// is exact in 32 bits and rounded to nearest with halves up.
//
// Interp::Cubic (float): the Catmull-Rom cubic (a = -0.5), the one cubic
// resampling kernel of the engine. With s the clamped source position,
// i = floor(s) and t = s - i, the four source samples i - 1 .. i + 2
// (indices clamped to the plane, so the edge repeats) weigh
//   w0 = (-t^3 + 2t^2 - t) / 2        w1 = (3t^3 - 5t^2 + 2) / 2
//   w2 = (-3t^3 + 4t^2 + t) / 2       w3 = (t^3 - t^2) / 2
// (computed in double, applied in single precision). The kernel
// interpolates (t = 0 gives the sample itself), reproduces linear ramps and
// may overshoot at steps by up to 1/8 of the step. Columns are combined
// first, in tap order, v(x) = sum_j wy_j src(x, iy_j); then each
// destination sample is sum_i wx_i v(ix_i). At x2 the weights are
// (-0.0703125, 0.8671875, 0.2265625, -0.0234375) and their mirror, at x0.5
// (-0.0625, 0.5625, 0.5625, -0.0625): all exact in single precision, so a
// constant plane stays exactly constant. It is an interpolation, not an
// area filter: reducing by more than 2 skips source samples. Rows run in
// parallel for large planes with results independent of the thread count;
// source and destination must not overlap.
//
// A factor that is not a finite number above 0 is refused (StsBadArg)
// before anything is written. The source is never read outside srcSize.
//
// transpose: sample (x, y) of the srcSize region lands at (y, x) of the
// destination, whose region is srcSize.height x srcSize.width. Source and
// destination must not overlap. nthreads 1 keeps the work on the calling
// thread; 0 spreads a large region over the threads.
//
// decimateNearest reduces a 16-bit plane by a whole factor s >= 1 with
// nearest-neighbour sampling anchored at the top-left corner:
// dst(x, y) = src(x s, y s) over dstSize. A factor below 1 is refused with
// StsBadArg, a source that does not reach sample ((w - 1) s, (h - 1) s)
// with StsSizeErr.
//
// samplePhase takes one polyphase component of a plane: for factors fx,
// fy >= 1 and a phase (k, j) inside the plane (0 <= k < min(fx, width),
// 0 <= j < min(fy, height)), dst(x, y) = src(k + fx x, j + fy y). A phase
// whose last column (row) lies past the plane repeats the column (row)
// before it, so every destination sample holds a source sample. Factors
// below 1 or a phase outside the plane are refused with StsBadArg.
#pragma once

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "prim/core.h"
#include "prim/memory.h"
#include "prim/simd.h"

namespace prim {

enum class Interp { Linear, Cubic, Lanczos, Super };

template <class T>
Status resizeChannels(const T* src, int srcStep, Size srcSize, T* dst, int dstStep, Size dstSize, double xFactor,
                      double yFactor, Interp mode, int channels);

namespace detail {

// Source index pair and weight of the second one (0..256) for each
// destination coordinate.
struct LinearTap {
    int i0;
    int i1;
    int w;
};

inline void linearTaps(int srcLen, int dstLen, double factor, LinearTap* taps) {
    const double last = srcLen - 1;
    for (int i = 0; i < dstLen; ++i) {
        double s = (i + 0.5) / factor - 0.5;
        s = s < 0 ? 0 : (s > last ? last : s);
        const int i0 = static_cast<int>(s);
        taps[i].i0 = i0;
        taps[i].i1 = i0 + 1 < srcLen ? i0 + 1 : i0;
        taps[i].w = static_cast<int>(std::lround((s - i0) * 256.0));
    }
}

}  // namespace detail

inline Status resize(const u8* src, int srcStep, Size srcSize, u8* dst, int dstStep, Size dstSize, double xFactor,
                     double yFactor, Interp mode = Interp::Linear) {
    if (Status s = detail::checkRoi(srcSize)) return s;
    if (Status s = detail::checkRoi(dstSize)) return s;
    if (Status s = detail::checkOperand(src, srcStep, srcSize, 1)) return s;
    if (Status s = detail::checkOperand(dst, dstStep, dstSize, 1)) return s;
    if (!(std::isfinite(xFactor) && xFactor > 0 && std::isfinite(yFactor) && yFactor > 0)) return StsBadArg;
    if (mode != Interp::Linear)
        return resizeChannels(src, srcStep, srcSize, dst, dstStep, dstSize, xFactor, yFactor, mode, 1);

    auto* xs = vectorAlloc<detail::LinearTap>(dstSize.width);
    auto* ys = vectorAlloc<detail::LinearTap>(dstSize.height);
    if (!xs || !ys) {
        vectorFree(xs);
        vectorFree(ys);
        return StsMemAllocErr;
    }
    detail::linearTaps(srcSize.width, dstSize.width, xFactor, xs);
    detail::linearTaps(srcSize.height, dstSize.height, yFactor, ys);
    forEachRow(dstSize, 1, [&](int y) {
        const detail::LinearTap ty = ys[y];
        const u8* r0 = rowAt(src, srcStep, ty.i0);
        const u8* r1 = rowAt(src, srcStep, ty.i1);
        u8* d = rowAt(dst, dstStep, y);
        for (int x = 0; x < dstSize.width; ++x) {
            const detail::LinearTap tx = xs[x];
            const s32 top = r0[tx.i0] * (256 - tx.w) + r0[tx.i1] * tx.w;
            const s32 bottom = r1[tx.i0] * (256 - tx.w) + r1[tx.i1] * tx.w;
            d[x] = static_cast<u8>((top * (256 - ty.w) + bottom * ty.w + (1 << 15)) >> 16);
        }
    });
    vectorFree(xs);
    vectorFree(ys);
    return StsNoErr;
}

namespace detail {

// The four source indices (clamped) and Catmull-Rom weights of one
// destination coordinate.
struct CubicTap {
    int i[4];
    f32 w[4];
};

inline void cubicTaps(int srcLen, int dstLen, double factor, CubicTap* taps) {
    const double last = srcLen - 1;
    for (int k = 0; k < dstLen; ++k) {
        double s = (k + 0.5) / factor - 0.5;
        s = s < 0 ? 0 : (s > last ? last : s);
        const int i0 = static_cast<int>(s);
        const double t = s - i0, t2 = t * t, t3 = t2 * t;
        const double w[4] = {(-t3 + 2 * t2 - t) / 2, (3 * t3 - 5 * t2 + 2) / 2, (-3 * t3 + 4 * t2 + t) / 2,
                             (t3 - t2) / 2};
        for (int j = 0; j < 4; ++j) {
            const int i = i0 - 1 + j;
            taps[k].i[j] = i < 0 ? 0 : (i >= srcLen ? srcLen - 1 : i);
            taps[k].w[j] = static_cast<f32>(w[j]);
        }
    }
}

}  // namespace detail

inline Status resize(const f32* src, int srcStep, Size srcSize, f32* dst, int dstStep, Size dstSize, double xFactor,
                     double yFactor, Interp mode = Interp::Cubic) {
    if (Status s = detail::checkRoi(srcSize)) return s;
    if (Status s = detail::checkRoi(dstSize)) return s;
    if (Status s = detail::checkOperand(src, srcStep, srcSize, 1)) return s;
    if (Status s = detail::checkOperand(dst, dstStep, dstSize, 1)) return s;
    if (!(std::isfinite(xFactor) && xFactor > 0 && std::isfinite(yFactor) && yFactor > 0)) return StsBadArg;
    if (mode != Interp::Cubic) return StsBadArg;

    auto* xs = vectorAlloc<detail::CubicTap>(dstSize.width);
    auto* ys = vectorAlloc<detail::CubicTap>(dstSize.height);
    if (!xs || !ys) {
        vectorFree(xs);
        vectorFree(ys);
        return StsMemAllocErr;
    }
    detail::cubicTaps(srcSize.width, dstSize.width, xFactor, xs);
    detail::cubicTaps(srcSize.height, dstSize.height, yFactor, ys);
    const int srcWidth = srcSize.width;
    const Status s = forEachRowWithScratch<f32>(dstSize, 4, srcWidth, [&](int y, f32* v) {
        const detail::CubicTap& ty = ys[y];
        const f32 *r0 = rowAt(src, srcStep, ty.i[0]), *r1 = rowAt(src, srcStep, ty.i[1]);
        const f32 *r2 = rowAt(src, srcStep, ty.i[2]), *r3 = rowAt(src, srcStep, ty.i[3]);
        const f32 w0 = ty.w[0], w1 = ty.w[1], w2 = ty.w[2], w3 = ty.w[3];
        PRIM_SIMD
        for (int x = 0; x < srcWidth; ++x) v[x] = w0 * r0[x] + w1 * r1[x] + w2 * r2[x] + w3 * r3[x];
        f32* d = rowAt(dst, dstStep, y);
        for (int x = 0; x < dstSize.width; ++x) {
            const detail::CubicTap& tx = xs[x];
            d[x] = tx.w[0] * v[tx.i[0]] + tx.w[1] * v[tx.i[1]] + tx.w[2] * v[tx.i[2]] + tx.w[3] * v[tx.i[3]];
        }
    });
    vectorFree(xs);
    vectorFree(ys);
    return s;
}

inline Status decimateNearest(const u16* src, int srcStep, Size srcSize, u16* dst, int dstStep, Size dstSize,
                              int factor) {
    if (Status s = detail::checkRoi(srcSize)) return s;
    if (Status s = detail::checkRoi(dstSize)) return s;
    if (Status s = detail::checkOperand(src, srcStep, srcSize, 1)) return s;
    if (Status s = detail::checkOperand(dst, dstStep, dstSize, 1)) return s;
    if (factor < 1) return StsBadArg;
    if (static_cast<std::int64_t>(dstSize.width - 1) * factor >= srcSize.width ||
        static_cast<std::int64_t>(dstSize.height - 1) * factor >= srcSize.height)
        return StsSizeErr;
    forEachRow(dstSize, 1, [&](int y) {
        const u16* s = rowAt(src, srcStep, y * factor);
        u16* d = rowAt(dst, dstStep, y);
        for (int x = 0; x < dstSize.width; ++x) d[x] = s[static_cast<std::ptrdiff_t>(x) * factor];
    });
    return StsNoErr;
}

template <class T>
Status samplePhase(const T* src, int srcStep, Size srcSize, T* dst, int dstStep, Size dstSize, int fx, int fy, int k,
                   int j) {
    if (Status s = detail::checkRoi(srcSize)) return s;
    if (Status s = detail::checkRoi(dstSize)) return s;
    if (Status s = detail::checkOperand(src, srcStep, srcSize, 1)) return s;
    if (Status s = detail::checkOperand(dst, dstStep, dstSize, 1)) return s;
    if (fx < 1 || fy < 1 || k < 0 || j < 0 || k >= fx || j >= fy || k >= srcSize.width || j >= srcSize.height)
        return StsBadArg;
    // The last column and row of this phase inside the plane.
    const int lastX = (srcSize.width - 1 - k) / fx, lastY = (srcSize.height - 1 - j) / fy;
    forEachRow(dstSize, 1, [&](int y) {
        const T* s = rowAt(src, srcStep, j + fy * (y < lastY ? y : lastY)) + k;
        T* d = rowAt(dst, dstStep, y);
        const int inside = dstSize.width - 1 < lastX ? dstSize.width : lastX + 1;
        for (int x = 0; x < inside; ++x) d[x] = s[static_cast<std::ptrdiff_t>(x) * fx];
        for (int x = inside; x < dstSize.width; ++x) d[x] = s[static_cast<std::ptrdiff_t>(lastX) * fx];
    });
    return StsNoErr;
}

inline Status transposeInPlace(f32* srcDst, int step, Size roi) {
    if (Status s = detail::checkRoi(roi)) return s;
    if (Status s = detail::checkOperand(srcDst, step, roi, 1)) return s;
    if (roi.width != roi.height) return StsSizeErr;
    for (int y = 1; y < roi.height; ++y) {
        f32* row = rowAt(srcDst, step, y);
        for (int x = 0; x < y; ++x) {
            f32& mirror = *pixelAt(srcDst, step, y, x);
            const f32 v = row[x];
            row[x] = mirror;
            mirror = v;
        }
    }
    return StsNoErr;
}

namespace detail {

// Source rows y0 .. y1-1 of a transpose, four at a time across the whole
// width: the four source rows stream, and the destination lines they touch
// (one a column) stay in cache until the next rows of the band fill them.
template <class T>
inline void transposeBand(const T* src, int srcStep, T* dst, int dstStep, int width, int y0, int y1) {
    int y = y0;
#if defined(__SSE2__)
    if constexpr (sizeof(T) == 4) {
        for (; y + 4 <= y1; y += 4) {
            const float* r0 = reinterpret_cast<const float*>(rowAt(src, srcStep, y));
            const float* r1 = reinterpret_cast<const float*>(rowAt(src, srcStep, y + 1));
            const float* r2 = reinterpret_cast<const float*>(rowAt(src, srcStep, y + 2));
            const float* r3 = reinterpret_cast<const float*>(rowAt(src, srcStep, y + 3));
            int x = 0;
            for (; x + 4 <= width; x += 4) {
                __m128 a = _mm_loadu_ps(r0 + x), b = _mm_loadu_ps(r1 + x);
                __m128 c = _mm_loadu_ps(r2 + x), d = _mm_loadu_ps(r3 + x);
                _MM_TRANSPOSE4_PS(a, b, c, d);
                _mm_storeu_ps(reinterpret_cast<float*>(rowAt(dst, dstStep, x)) + y, a);
                _mm_storeu_ps(reinterpret_cast<float*>(rowAt(dst, dstStep, x + 1)) + y, b);
                _mm_storeu_ps(reinterpret_cast<float*>(rowAt(dst, dstStep, x + 2)) + y, c);
                _mm_storeu_ps(reinterpret_cast<float*>(rowAt(dst, dstStep, x + 3)) + y, d);
            }
            for (; x < width; ++x) {
                T* out = rowAt(dst, dstStep, x) + y;
                out[0] = r0[x];
                out[1] = r1[x];
                out[2] = r2[x];
                out[3] = r3[x];
            }
        }
    }
#endif
    for (; y < y1; ++y) {
        const T* in = rowAt(src, srcStep, y);
        for (int x = 0; x < width; ++x) rowAt(dst, dstStep, x)[y] = in[x];
    }
}

}  // namespace detail

template <class T>
Status transpose(const T* src, int srcStep, T* dst, int dstStep, Size srcSize, int nthreads = 0) {
    const Size dstSize{srcSize.height, srcSize.width};
    if (Status s = detail::checkRoi(srcSize)) return s;
    if (Status s = detail::checkOperand(src, srcStep, srcSize, 1)) return s;
    if (Status s = detail::checkOperand(dst, dstStep, dstSize, 1)) return s;
    // Bands of source rows go to threads.
    constexpr int kBandRows = 32;
    const int bands = (srcSize.height + kBandRows - 1) / kBandRows;
    const bool threads = nthreads != 1 && detail::worthThreads(srcSize);
    parallelFor(
        0, bands,
        [&](int band) {
            const int y0 = band * kBandRows;
            const int y1 = y0 + kBandRows < srcSize.height ? y0 + kBandRows : srcSize.height;
            detail::transposeBand(src, srcStep, dst, dstStep, srcSize.width, y0, y1);
        },
        Schedule::Static, threads);
    return StsNoErr;
}

// ---- integer samples, one to four interleaved channels ----
//
// resizeChannels resamples 8- and 16-bit images of 1, 3 or 4 interleaved
// channels (every channel alike) on the grid above, separably: each
// destination row is first combined from its source rows into a float row
// (column taps), then every destination sample from that row (row taps),
// and the result is rounded to nearest (halves to even) and saturated.
// Modes:
//  - Interp::Cubic: the Catmull-Rom taps of the float resize above.
//  - Interp::Lanczos: the 3-lobe Lanczos kernel
//      L(t) = sinc(t) sinc(t / 3) for |t| < 3, else 0,
//    at the centre-aligned source position s (clamped to the plane). When
//    the factor f is below 1 the kernel is widened by 1 / f (weights
//    L((s - i) f)), so a reduction filters instead of skipping samples.
//    The weights of each position are normalised to sum 1.
//  - Interp::Super (supersampling): destination pixel k covers the source
//    span [k / f, (k + 1) / f) (pixel edges; sample i covers [i, i + 1)),
//    and takes the mean of the samples under it, each weighed by the part
//    of it that the span covers. Meant for reductions; an enlargement gives
//    each destination pixel the sample it falls in, or the weighed mean of
//    the two it straddles. A span past the source repeats the edge.
// Source indices are clamped to the plane, so the edge repeats; the source
// is never read outside srcSize. A constant image stays exactly constant.
// Interp::Linear is refused here (StsBadArg): the 8-bit one-plane resize
// above has it. Source and destination must not overlap. Results do not
// depend on the thread count.

namespace detail {

// `width` taps a destination coordinate (unused ones weigh 0).
struct TapTable {
    int width = 0;
    int* index = nullptr;
    f32* weight = nullptr;

    ~TapTable() {
        vectorFree(index);
        vectorFree(weight);
    }
    bool alloc(int len, int taps) {
        width = taps;
        index = vectorAlloc<int>(static_cast<std::int64_t>(len) * taps);
        weight = vectorAlloc<f32>(static_cast<std::int64_t>(len) * taps);
        return index && weight;
    }
};

inline double lanczos3(double t) {
    t = std::fabs(t);
    if (t < 1e-12) return 1.0;
    if (t >= 3.0) return 0.0;
    constexpr double kPi = 3.141592653589793238462643383280;
    const double a = kPi * t;
    return 3.0 * std::sin(a) * std::sin(a / 3.0) / (a * a);
}

inline int clampIndex(std::int64_t i, int len) { return static_cast<int>(i < 0 ? 0 : (i >= len ? len - 1 : i)); }

// Writes taps weights w[0..n) at indices first.. for coordinate k, normalised.
inline void storeTaps(TapTable& t, int k, std::int64_t first, const double* w, int n, int srcLen) {
    double total = 0;
    for (int j = 0; j < n; ++j) total += w[j];
    int* idx = t.index + static_cast<std::int64_t>(k) * t.width;
    f32* wt = t.weight + static_cast<std::int64_t>(k) * t.width;
    for (int j = 0; j < t.width; ++j) {
        idx[j] = clampIndex(first + (j < n ? j : n - 1), srcLen);
        wt[j] = j < n && total != 0 ? static_cast<f32>(w[j] / total) : 0.0f;
    }
    if (total == 0) {  // nothing of the source under this position: repeat the edge
        idx[0] = clampIndex(first, srcLen);
        wt[0] = 1.0f;
    }
}

inline bool cubicTable(int srcLen, int dstLen, double factor, TapTable& t) {
    if (!t.alloc(dstLen, 4)) return false;
    CubicTap* taps = vectorAlloc<CubicTap>(dstLen);
    if (!taps) return false;
    cubicTaps(srcLen, dstLen, factor, taps);
    for (int k = 0; k < dstLen; ++k)
        for (int j = 0; j < 4; ++j) {
            t.index[4 * k + j] = taps[k].i[j];
            t.weight[4 * k + j] = taps[k].w[j];
        }
    vectorFree(taps);
    return true;
}

inline bool lanczosTable(int srcLen, int dstLen, double factor, TapTable& t) {
    const double scale = factor < 1 ? factor : 1.0;
    const double support = 3.0 / scale;
    const int taps = 2 * static_cast<int>(std::ceil(support)) + 1;
    if (!t.alloc(dstLen, taps)) return false;
    double* w = vectorAlloc<double>(taps);
    if (!w) return false;
    const double last = srcLen - 1;
    for (int k = 0; k < dstLen; ++k) {
        double s = (k + 0.5) / factor - 0.5;
        s = s < 0 ? 0 : (s > last ? last : s);
        const std::int64_t first = static_cast<std::int64_t>(std::floor(s - support)) + 1;
        int n = 0;
        for (; n < taps && static_cast<double>(first + n) < s + support; ++n) w[n] = lanczos3((s - (first + n)) * scale);
        storeTaps(t, k, first, w, n, srcLen);
    }
    vectorFree(w);
    return true;
}

inline bool superTable(int srcLen, int dstLen, double factor, TapTable& t) {
    const int taps = static_cast<int>(std::ceil(1.0 / factor)) + 2;
    if (!t.alloc(dstLen, taps)) return false;
    double* w = vectorAlloc<double>(taps);
    if (!w) return false;
    for (int k = 0; k < dstLen; ++k) {
        const double a = k / factor, b = (k + 1) / factor;
        const std::int64_t first = static_cast<std::int64_t>(std::floor(a));
        int n = 0;
        for (; n < taps && static_cast<double>(first + n) < b; ++n) {
            const double lo = std::max(a, static_cast<double>(first + n)), hi = std::min(b, first + n + 1.0);
            w[n] = first + n < srcLen ? hi - lo : 0.0;
        }
        if (first >= srcLen) {  // the span lies past the source
            storeTaps(t, k, srcLen - 1, w, 0, srcLen);
            continue;
        }
        storeTaps(t, k, first, w, n, srcLen);
    }
    vectorFree(w);
    return true;
}

inline bool tapTable(Interp mode, int srcLen, int dstLen, double factor, TapTable& t) {
    switch (mode) {
        case Interp::Cubic: return cubicTable(srcLen, dstLen, factor, t);
        case Interp::Lanczos: return lanczosTable(srcLen, dstLen, factor, t);
        case Interp::Super: return superTable(srcLen, dstLen, factor, t);
        case Interp::Linear: break;
    }
    return false;
}

}  // namespace detail

template <class T>
Status resizeChannels(const T* src, int srcStep, Size srcSize, T* dst, int dstStep, Size dstSize, double xFactor,
                      double yFactor, Interp mode, int channels) {
    static_assert(std::is_integral_v<T> && sizeof(T) <= 2, "8- and 16-bit samples");
    if (Status s = detail::checkRoi(srcSize)) return s;
    if (Status s = detail::checkRoi(dstSize)) return s;
    if (channels != 1 && channels != 3 && channels != 4) return StsChannelErr;
    if (Status s = detail::checkOperand(src, srcStep, srcSize, channels)) return s;
    if (Status s = detail::checkOperand(dst, dstStep, dstSize, channels)) return s;
    if (!(std::isfinite(xFactor) && xFactor > 0 && std::isfinite(yFactor) && yFactor > 0)) return StsBadArg;
    if (mode == Interp::Linear) return StsBadArg;

    detail::TapTable xs, ys;
    if (!detail::tapTable(mode, srcSize.width, dstSize.width, xFactor, xs) ||
        !detail::tapTable(mode, srcSize.height, dstSize.height, yFactor, ys))
        return StsMemAllocErr;
    const int rowLen = srcSize.width * channels;
    return forEachRowWithScratch<f32>(dstSize, channels * ys.width, rowLen, [&](int y, f32* v) {
        const int* iy = ys.index + static_cast<std::int64_t>(y) * ys.width;
        const f32* wy = ys.weight + static_cast<std::int64_t>(y) * ys.width;
        {
            const T* r = rowAt(src, srcStep, iy[0]);
            const f32 w = wy[0];
            PRIM_SIMD
            for (int x = 0; x < rowLen; ++x) v[x] = w * static_cast<f32>(r[x]);
        }
        for (int j = 1; j < ys.width; ++j) {
            const f32 w = wy[j];
            if (w == 0.0f) continue;
            const T* r = rowAt(src, srcStep, iy[j]);
            PRIM_SIMD
            for (int x = 0; x < rowLen; ++x) v[x] += w * static_cast<f32>(r[x]);
        }
        T* d = rowAt(dst, dstStep, y);
        for (int x = 0; x < dstSize.width; ++x) {
            const int* ix = xs.index + static_cast<std::int64_t>(x) * xs.width;
            const f32* wx = xs.weight + static_cast<std::int64_t>(x) * xs.width;
            for (int c = 0; c < channels; ++c) {
                f32 acc = 0;
                for (int j = 0; j < xs.width; ++j) acc += wx[j] * v[ix[j] * channels + c];
                d[x * channels + c] = detail::saturateFloat<T>(acc, Round::Near);
            }
        }
    });
}

inline Status resize(const s16* src, int srcStep, Size srcSize, s16* dst, int dstStep, Size dstSize, double xFactor,
                     double yFactor, Interp mode) {
    return resizeChannels(src, srcStep, srcSize, dst, dstStep, dstSize, xFactor, yFactor, mode, 1);
}

inline Status resize(const u16* src, int srcStep, Size srcSize, u16* dst, int dstStep, Size dstSize, double xFactor,
                     double yFactor, Interp mode) {
    return resizeChannels(src, srcStep, srcSize, dst, dstStep, dstSize, xFactor, yFactor, mode, 1);
}

}  // namespace prim
