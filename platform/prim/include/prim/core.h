// Image and signal primitives: the conventions every family shares.
//
// Operands are handed over as (pointer to the first sample of the region,
// row step in bytes) with one Size for the region, in pixels. Several
// channels are interleaved in one row; "channels" counts samples a pixel.
//
// Rounding, stated once for every family:
//  - float to integer with Round::Near rounds to nearest, halves to even,
//    and saturates to the destination range; NaN becomes the lowest value.
//    Round::Zero truncates toward zero, then saturates.
//  - integer operations with a scale factor sf compute the exact result,
//    multiply it by 2^-sf, round to nearest with halves to even and
//    saturate; a negative sf multiplies by 2^-sf.
//  - integer arithmetic without a scale factor saturates.
//  - compares write 255 where the relation holds and 0 elsewhere.
//
// Every primitive returns a Status. A null pointer, a region with a
// non-positive side or a row step shorter than a row is refused before any
// sample is touched. In-place forms ("srcDst") read and write the same
// region.
#pragma once

#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "prim/memory.h"
#include "prim/parallel.h"

namespace prim {

using u8 = std::uint8_t;
using s16 = std::int16_t;
using u16 = std::uint16_t;
using s32 = std::int32_t;
using f32 = float;
using f64 = double;

struct Size {
    int width = 0;
    int height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct Point {
    int x = 0;
    int y = 0;
};

enum Status : int {
    StsNoErr = 0,
    StsDivByZero = 6,   // warning: a division by zero happened, results are defined
    StsBadArg = -5,
    StsSizeErr = -6,
    StsNullPtrErr = -8,
    StsMemAllocErr = -9,
    StsStepErr = -14,
    StsChannelErr = -47,
    StsBorderErr = -225,
};

enum class Round { Near, Zero };
enum class Cmp { Less, LessEq, Eq, GreaterEq, Greater };
enum class Border { Const, Repl, MirrorR, Wrap };

// Pixel addresses are computed here and nowhere else.
template <class T>
inline T* rowAt(T* base, int step, int y) {
    using Byte = std::conditional_t<std::is_const_v<T>, const std::uint8_t, std::uint8_t>;
    return reinterpret_cast<T*>(reinterpret_cast<Byte*>(base) + static_cast<std::ptrdiff_t>(y) * step);
}

template <class T>
inline T* pixelAt(T* base, int step, int x, int y, int channels = 1) {
    return rowAt(base, step, y) + static_cast<std::ptrdiff_t>(x) * channels;
}

namespace detail {

template <class T>
inline constexpr bool isInt = std::is_integral_v<T>;

template <class T>
constexpr T lowest() { return std::numeric_limits<T>::lowest(); }
template <class T>
constexpr T highest() { return std::numeric_limits<T>::max(); }

// Check shared by every primitive: pointers, region, steps.
inline Status checkRoi(Size roi) {
    return (roi.width <= 0 || roi.height <= 0) ? StsSizeErr : StsNoErr;
}

template <class T>
inline Status checkOperand(const T* p, int step, Size roi, int channels) {
    if (!p) return StsNullPtrErr;
    if (roi.height > 1 &&
        static_cast<std::int64_t>(step) < static_cast<std::int64_t>(roi.width) * channels * static_cast<std::int64_t>(sizeof(T)))
        return StsStepErr;
    if (step <= 0 && roi.height > 1) return StsStepErr;
    return StsNoErr;
}

// The usual pair: a one-channel source and destination over one region.
template <class S, class D>
inline Status checkPlanes(const S* src, int srcStep, const D* dst, int dstStep, Size roi) {
    if (Status s = checkRoi(roi)) return s;
    if (Status s = checkOperand(src, srcStep, roi, 1)) return s;
    return checkOperand(dst, dstStep, roi, 1);
}

// Work on whole rows is split over threads only when it pays: waking the
// pool's threads costs more than a few rows take.
inline bool worthThreads(std::int64_t samples) { return samples >= (1 << 17); }
inline bool worthThreads(Size roi, int samplesPerPixel = 1) {
    return worthThreads(static_cast<std::int64_t>(roi.width) * roi.height * samplesPerPixel);
}

// Round half to even for |x| < 2^22 through the default rounding mode; the
// form vectorises on the x86-64 baseline where nearbyint does not.
inline float roundEvenSmall(float x) {
    const float magic = 12582912.0f;  // 1.5 * 2^23
    return (x + magic) - magic;
}

template <class D>
inline D saturateFloat(float x, Round mode) {
    if constexpr (std::is_floating_point_v<D>) {
        return static_cast<D>(x);
    } else {
        constexpr float lo = static_cast<float>(lowest<D>());
        constexpr float hi = static_cast<float>(highest<D>());
        float v = x > lo ? x : lo;  // NaN lands on lo
        v = v < hi ? v : hi;
        if (mode == Round::Zero) return static_cast<D>(v);
        if constexpr (sizeof(D) <= 2) {
            return static_cast<D>(roundEvenSmall(v));
        } else {
            return static_cast<D>(std::nearbyint(static_cast<double>(v)));
        }
    }
}

template <class D>
inline D saturateDouble(double x, Round mode) {
    if constexpr (std::is_floating_point_v<D>) {
        return static_cast<D>(x);
    } else {
        constexpr double lo = static_cast<double>(lowest<D>());
        constexpr double hi = static_cast<double>(highest<D>());
        double v = x > lo ? x : lo;
        v = v < hi ? v : hi;
        return static_cast<D>(mode == Round::Zero ? std::trunc(v) : std::nearbyint(v));
    }
}

template <class D>
inline D saturateInt(std::int64_t v) {
    if constexpr (std::is_floating_point_v<D>) {
        return static_cast<D>(v);
    } else {
        constexpr std::int64_t lo = lowest<D>();
        constexpr std::int64_t hi = highest<D>();
        return static_cast<D>(v < lo ? lo : (v > hi ? hi : v));
    }
}

// Exact v * 2^-sf, halves to even; sf may be negative (multiply).
inline std::int64_t scaleEven(std::int64_t v, int sf) {
    if (sf == 0) return v;
    if (sf < 0) {
        const int s = -sf > 40 ? 40 : -sf;  // beyond this every non-zero value saturates anyway
        return v * (std::int64_t{1} << s);
    }
    if (sf > 62) return 0;
    const std::int64_t q = v >> sf;  // floor
    const std::int64_t rem = v - (q << sf);
    const std::int64_t half = std::int64_t{1} << (sf - 1);
    return q + ((rem > half) | ((rem == half) & (q & 1)));
}

template <class D>
inline D scaleSaturate(std::int64_t v, int sf) {
    return saturateInt<D>(scaleEven(v, sf));
}

// Integer-valued arithmetic on T's natural range: float stays float,
// integers go through 64 bits and saturate with the scale factor.
template <class T>
using Wide = std::conditional_t<std::is_floating_point_v<T>, T, std::int64_t>;

}  // namespace detail

// Where a thread's row loops go instead of the pool: an executor
// that runs body(context, y) for every y < rows, in any order and on any
// threads, and returns when all rows are done. Set per thread, for the
// scope of work that brings its own threads (the engine's task team).
class RowExecutor {
public:
    virtual void run(int rows, void (*body)(void* context, int y), void* context) = 0;

protected:
    ~RowExecutor() = default;
};

namespace detail {
inline thread_local RowExecutor* rowExecutor = nullptr;

// Whether the processor has AVX2, for the loops built for it as well
// (src/filter_avx2.cpp).
bool cpuHasAvx2();
}  // namespace detail

// Installs `executor` on the calling thread (null: the pool again);
// returns the one it replaces.
inline RowExecutor* setRowExecutor(RowExecutor* executor) {
    RowExecutor* previous = detail::rowExecutor;
    detail::rowExecutor = executor;
    return previous;
}

// Apply fn(row pointers..., samplesInRow) to every row of a region, in
// parallel for large regions (through the thread's row executor when it
// has one). A small region runs straight on the calling thread, without
// even a look at the pool.
template <class Fn>
inline void forEachRow(Size roi, int samplesPerPixel, Fn&& fn) {
    if (!detail::worthThreads(roi, samplesPerPixel)) {
        for (int y = 0; y < roi.height; ++y) fn(y);
        return;
    }
    if (detail::rowExecutor) {
        using Body = std::remove_reference_t<Fn>;
        detail::rowExecutor->run(
            roi.height, [](void* context, int y) { (*static_cast<Body*>(context))(y); },
            const_cast<void*>(static_cast<const void*>(&fn)));
        return;
    }
    parallelFor(0, roi.height, fn);
}

namespace detail {

// fn(srcPixel, dstPixel) for every pixel of two interleaved operands of
// `Channels` samples a pixel, after the checks of region and operands that
// every such primitive makes. Whether src may be dst is fn's affair.
template <int Channels, class T, class PixelFn>
Status mapPixels(const T* src, int srcStep, T* dst, int dstStep, Size roi, PixelFn fn) {
    if (Status s = checkRoi(roi)) return s;
    if (Status s = checkOperand(src, srcStep, roi, Channels)) return s;
    if (Status s = checkOperand(dst, dstStep, roi, Channels)) return s;
    forEachRow(roi, Channels, [&](int y) {
        const T* s = rowAt(src, srcStep, y);
        T* d = rowAt(dst, dstStep, y);
        for (int x = 0; x < roi.width; ++x) fn(s + Channels * x, d + Channels * x);
    });
    return StsNoErr;
}

}  // namespace detail

// forEachRow for a few large pieces of work (bands of rows): fn(i) for every
// i < pieces, handed out one at a time as threads come free, so a thread
// that the machine holds back delays no one. `samples` is the work of all
// pieces together, the measure of whether threads pay.
template <class Fn>
inline void forEachPiece(int pieces, std::int64_t samples, Fn&& fn) {
    if (pieces <= 1 || !detail::worthThreads(samples)) {
        for (int i = 0; i < pieces; ++i) fn(i);
        return;
    }
    if (detail::rowExecutor) {
        using Body = std::remove_reference_t<Fn>;
        detail::rowExecutor->run(
            pieces, [](void* context, int i) { (*static_cast<Body*>(context))(i); },
            const_cast<void*>(static_cast<const void*>(&fn)));
        return;
    }
    parallelFor(0, pieces, fn, Schedule::Dynamic);
}

// forEachRow for rows that need a work area: fn(y, scratch) gets `count`
// elements of S that belong to the calling thread alone. The areas are
// allocated before the team starts, so a refusal is StsMemAllocErr with no
// row done, and nothing is allocated inside the loop.
template <class S, class Fn>
inline Status forEachRowWithScratch(Size roi, int samplesPerPixel, std::int64_t count, Fn&& fn) {
    const int team = teamSize(detail::worthThreads(roi, samplesPerPixel));
    const bool threads = team > 1;
    const std::int64_t stride = (count + 15) / 16 * 16;  // each area on its own cache lines
    struct Areas {
        S* first;
        ~Areas() { vectorFree(first); }
    } areas{vectorAlloc<S>(stride * team)};
    if (!areas.first) return StsMemAllocErr;
    parallelForSlots(
        0, roi.height, [&](int y, int slot) { fn(y, areas.first + stride * slot); }, Schedule::Static, threads);
    return StsNoErr;
}

}  // namespace prim
