// Median filters.
//
// filterMedianCross: the median of the cross-shaped neighbourhood centred on
//   each pixel: size 3 takes the pixel and its four direct neighbours (5
//   samples), size 5 the row and the column of five through it (9 samples).
//   Any other size is refused with StsBadArg.
// filterMedian: the median of the mask.width x mask.height rectangle whose
//   anchor cell lies on the pixel: dst(x, y) is the median of
//   src(x + i - ax, y + j - ay) for 0 <= i < mask.width, 0 <= j < mask.height.
//   With an even number of samples the upper of the two middle samples is
//   taken.
// Both read the caller's pixels outside the region (the mask radius around
// it); src and dst must not overlap.
// filterMedianInPlace, filterMedianCrossInPlace: the same medians, centred
//   masks of odd sides, over the interior of a whole plane of `size` (the
//   samples at least the mask radius from every edge), written back into the
//   plane; the frame keeps its samples. `copy` (size samples at copyStep, not
//   overlapping the plane) receives every sample of the plane as it was, and
//   the medians read it band by band while the band is still in the cache,
//   so the plane is read and written once. A plane too small for the mask is
//   only copied. Masks without a fixed network copy the whole plane first.
//
// 8-, 16- and 32-bit integer samples take fixed selection networks,
// whatever the anchor, for the cross masks and for the masks 3x3, 5x5, 1x3,
// 1x5, 3x1 and 5x1: the 5x5 mask sorts every column of the window once per
// row and shares the sorted columns between the outputs beside each other;
// the 3x3 mask makes two rows at once, whose windows share two rows. Every
// other mask, and float samples, select through nth_element.
// Both give the same samples.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <utility>

#include "prim/core.h"

namespace prim {
namespace detail {

template <class T>
Status checkMedianOperands(const T* src, int srcStep, T* dst, int dstStep, Size roi) {
    if (Status s = checkRoi(roi)) return s;
    if (Status s = checkOperand(src, srcStep, roi, 1)) return s;
    return checkOperand(dst, dstStep, roi, 1);
}

// One step of a selection network on the values v[]: Exchange puts the
// smaller of v[a], v[b] into v[a] and the larger into v[b]; Min and Max keep
// only the one of the two that later steps read.
enum class NetOp : unsigned char { Exchange, Min, Max };
struct NetStep {
    NetOp op;
    unsigned char a, b;
};

template <NetStep S, class T>
inline void netStep(T* v) {
    const T p = v[S.a], q = v[S.b];
    if constexpr (S.op != NetOp::Max) v[S.a] = p < q ? p : q;
    if constexpr (S.op != NetOp::Min) v[S.b] = p < q ? q : p;
}

// The whole network unrolled: every index is a constant, so the values
// stay in registers and the loop over pixels vectorises.
template <const auto& Net, class T, std::size_t... I>
inline void runNetSteps(T* v, std::index_sequence<I...>) {
    (netStep<Net[I]>(v), ...);
}
template <const auto& Net, class T>
inline void runNet(T* v) {
    runNetSteps<Net>(v, std::make_index_sequence<std::size(Net)>{});
}

constexpr NetOp X = NetOp::Exchange, Lo = NetOp::Min, Hi = NetOp::Max;

// Median of 3 (in v[1]), 5 (v[2]) and 9 (v[4]) unordered values.
inline constexpr NetStep kMedian3[] = {{X, 0, 1}, {Hi, 0, 2}, {Lo, 1, 2}};
inline constexpr NetStep kMedian5[] = {{X, 0, 1}, {X, 2, 3}, {X, 0, 2},  {Lo, 1, 3},
                                       {X, 1, 2}, {Hi, 0, 4}, {Lo, 2, 4}, {Hi, 1, 2}};
inline constexpr NetStep kMedian9[] = {
    {X, 0, 1},  {X, 2, 3},  {X, 4, 5},  {X, 6, 7},  {X, 0, 2},  {X, 1, 3},  {X, 4, 6},  {X, 5, 7},
    {X, 1, 2},  {X, 5, 6},  {X, 0, 4},  {X, 1, 5},  {Lo, 2, 6}, {Lo, 3, 7}, {X, 2, 4},  {Lo, 3, 5},
    {Hi, 1, 2}, {X, 3, 4},  {Hi, 0, 8}, {Lo, 4, 8}, {Hi, 2, 4}, {Hi, 3, 4}};

// Sorting networks for a column of 3 and of 5 values, ascending.
inline constexpr NetStep kSort3[] = {{X, 0, 1}, {X, 1, 2}, {X, 0, 1}};
inline constexpr NetStep kSort5[] = {{X, 0, 1}, {X, 3, 4}, {X, 2, 4}, {X, 2, 3}, {X, 0, 3},
                                     {X, 0, 2}, {X, 1, 4}, {X, 1, 3}, {X, 1, 2}};

// Median of a k x k window whose k columns are each sorted ascending: value
// v[c * k + r] is the r-th smallest of column c; the median ends in v[4]
// (3x3) or v[12] (5x5). Checked on every 0/1 input with sorted columns.
inline constexpr NetStep kMedianSorted3x3[] = {{Hi, 0, 3}, {Hi, 3, 6}, {X, 1, 4},  {Lo, 4, 7},
                                               {Hi, 1, 4}, {X, 2, 5},  {Lo, 5, 8}, {Lo, 2, 5},
                                               {X, 6, 4},  {Lo, 4, 2}, {Hi, 6, 4}};
inline constexpr NetStep kMedianSorted5x5[] = {
    {X, 0, 5},    {X, 15, 20},  {X, 10, 20},  {Hi, 10, 15}, {Hi, 0, 15},  {X, 5, 20},   {Hi, 5, 15},
    {X, 1, 6},    {X, 16, 21},  {X, 11, 21},  {X, 11, 16},  {X, 1, 16},   {Hi, 1, 11},  {X, 6, 21},
    {X, 6, 16},   {Hi, 6, 11},  {X, 2, 7},    {X, 17, 22},  {X, 12, 22},  {X, 12, 17},  {X, 2, 17},
    {Hi, 2, 12},  {Lo, 7, 22},  {X, 7, 17},   {X, 7, 12},   {X, 3, 8},    {X, 18, 23},  {X, 13, 23},
    {X, 13, 18},  {X, 3, 18},   {X, 3, 13},   {Lo, 8, 23},  {Lo, 8, 18},  {X, 8, 13},   {X, 4, 9},
    {X, 19, 24},  {X, 14, 24},  {X, 14, 19},  {X, 4, 19},   {X, 4, 14},   {Lo, 9, 24},  {Lo, 9, 19},
    {Lo, 9, 14},  {X, 21, 7},   {X, 13, 4},   {X, 15, 11},  {X, 20, 16},  {Lo, 7, 17},  {X, 20, 11},
    {X, 7, 12},   {X, 8, 13},   {X, 15, 21},  {X, 20, 7},   {X, 11, 21},  {X, 16, 7},   {X, 20, 11},
    {X, 16, 21},  {X, 7, 12},   {X, 4, 9},    {Hi, 15, 3},  {Hi, 20, 8},  {Hi, 11, 13}, {Lo, 16, 4},
    {Lo, 21, 9},  {Hi, 21, 3},  {Lo, 7, 8},   {Lo, 12, 13}, {Hi, 16, 7},  {Lo, 12, 3},  {Hi, 7, 12}};

// The networks run on several pixels at once: a vector of 32 bytes of
// samples (16 or 32 pixels; the compiler splits it where the machine's
// registers are narrower), the last pixels of a row one at a time.
template <class T>
struct LanesOf;
template <>
struct LanesOf<u8> {
    typedef u8 type __attribute__((vector_size(32)));
};
template <>
struct LanesOf<s16> {
    typedef s16 type __attribute__((vector_size(32)));
};
template <>
struct LanesOf<u16> {
    typedef u16 type __attribute__((vector_size(32)));
};
template <>
struct LanesOf<s32> {
    typedef s32 type __attribute__((vector_size(32)));
};
template <class T>
using Lanes = typename LanesOf<T>::type;
template <class T>
constexpr int kLanes = static_cast<int>(sizeof(Lanes<T>) / sizeof(T));
template <class T>
constexpr bool kHasLanes = std::is_same_v<T, u8> || std::is_same_v<T, s16> || std::is_same_v<T, u16> ||
                           std::is_same_v<T, s32>;

template <class L, class T>
inline void loadLanes(L& v, const T* p) {
    std::memcpy(&v, p, sizeof(L));
}
template <class L, class T>
inline void storeLanes(T* p, const L& v) {
    std::memcpy(p, &v, sizeof(L));
}

// Outputs are made in runs of this many pixels; the sorted columns of a run
// live on the stack.
constexpr int kMedianChunk = 256;

// v[i] = rows[i][x], written out so that every index is a constant.
template <class L, class T, std::size_t... I>
inline void loadColumn(L* v, const T* const* rows, int x, std::index_sequence<I...>) {
    (loadLanes(v[I], rows[I] + x), ...);
}

// One output row of a median over N unordered samples at the offsets
// (dx[i], dy[i]) from the pixel: gather, select, store.
template <const auto& Net, int N, class L, class T>
inline void medianOfOffsetsAt(const T* const* rows, T* d, int x) {
    L v[N];
    loadColumn(v, rows, x, std::make_index_sequence<N>{});
    runNet<Net>(v);
    storeLanes(d + x, v[N / 2]);
}

template <const auto& Net, int N, class T>
void medianRowOfOffsets(const T* src, int srcStep, T* d, int y, int width, const int* dx, const int* dy) {
    const T* rows[N];
    for (int i = 0; i < N; ++i) rows[i] = rowAt(src, srcStep, y + dy[i]) + dx[i];
    int x = 0;
    for (; x + kLanes<T> <= width; x += kLanes<T>) medianOfOffsetsAt<Net, N, Lanes<T>>(rows, d, x);
    for (; x < width; ++x) medianOfOffsetsAt<Net, N, T>(rows, d, x);
}

// The sorted columns of a run: ranks[r][i] is the r-th smallest sample of
// column i of the run's window.
template <int K, class T>
using Ranks = T[K][kMedianChunk + K - 1];

template <int K, class L, class T, std::size_t... I>
inline void sortColumnAt(const T* const* rows, Ranks<K, T>& ranks, int x0, int i, std::index_sequence<I...> seq) {
    L v[K];
    loadColumn(v, rows, x0 + i, seq);
    if constexpr (K == 3) runNet<kSort3>(v);
    else runNet<kSort5>(v);
    (storeLanes(ranks[I] + i, v[I]), ...);
}

template <int K, class L, class T, std::size_t... I>
inline void selectAt(const Ranks<K, T>& ranks, T* d, int i, std::index_sequence<I...>) {
    L v[K * K];
    (loadLanes(v[I], ranks[I % K] + i + I / K), ...);  // v[c * K + r]: rank r of column i + c
    if constexpr (K == 3) runNet<kMedianSorted3x3>(v);
    else runNet<kMedianSorted5x5>(v);
    storeLanes(d + i, v[K * K / 2]);
}

// One output row of the K x K median whose window starts at (x - ax, y - ay).
template <int K, class T>
void squareMedianRow(const T* src, int srcStep, T* d, int y, int width, Point anchor) {
    constexpr int W = kLanes<T>;
    const T* rows[K];
    for (int j = 0; j < K; ++j) rows[j] = rowAt(src, srcStep, y + j - anchor.y) - anchor.x;
    Ranks<K, T> ranks;
    for (int x0 = 0; x0 < width; x0 += kMedianChunk) {
        const int n = width - x0 < kMedianChunk ? width - x0 : kMedianChunk;
        const int columns = n + K - 1;  // x0 - ax .. x0 - ax + n + K - 2, each sorted once
        int i = 0;
        for (; i + W <= columns; i += W) sortColumnAt<K, Lanes<T>>(rows, ranks, x0, i, std::make_index_sequence<K>{});
        for (; i < columns; ++i) sortColumnAt<K, T>(rows, ranks, x0, i, std::make_index_sequence<K>{});
        i = 0;
        for (; i + W <= n; i += W) selectAt<K, Lanes<T>>(ranks, d + x0, i, std::make_index_sequence<K * K>{});
        for (; i < n; ++i) selectAt<K, T>(ranks, d + x0, i, std::make_index_sequence<K * K>{});
    }
}

// The helpers below take and give their vectors by reference: a vector
// passed by value has a different calling convention with and without AVX.
template <class V>
inline void minInto(V& a, const V& b) {
    a = a < b ? a : b;
}
template <class V>
inline void maxInto(V& a, const V& b) {
    a = a < b ? b : a;
}
// The median of a, b, c into a.
template <class V>
inline void median3Into(V& a, const V& b, const V& c) {
    V hi = a;
    maxInto(hi, b);
    minInto(a, b);
    minInto(hi, c);
    maxInto(a, hi);
}

// A column of three samples in ascending order: the ordered pair
// lo <= hi completed by a third sample c.
template <class V>
struct SortedColumn {
    V lo, mid, hi;
    void set(const V& pairLo, const V& pairHi, const V& c) {
        lo = pairLo;
        minInto(lo, c);
        mid = pairHi;
        minInto(mid, c);
        maxInto(mid, pairLo);
        hi = pairHi;
        maxInto(hi, c);
    }
};

// The median of a 3x3 window from its three sorted columns: the median of
// the largest minimum, the median of the medians and the smallest maximum.
template <class V>
inline void medianOfSortedColumns(V& out, const SortedColumn<V> (&s)[3]) {
    V lo = s[0].lo, mid = s[0].mid, hi = s[0].hi;
    maxInto(lo, s[1].lo);
    maxInto(lo, s[2].lo);
    median3Into(mid, s[1].mid, s[2].mid);
    minInto(hi, s[1].hi);
    minInto(hi, s[2].hi);
    median3Into(lo, mid, hi);
    out = lo;
}

// Two output rows of the 3x3 median at x: their windows share two rows
// (rows[1], rows[2]), whose samples are ordered once per column and then
// completed by the row above (rows[0]) for the upper output and the row
// below (rows[3]) for the lower. rows[j] points at the window's left column.
template <class L, class T>
inline void median3x3PairAt(const T* const* rows, T* upper, T* lower, int x) {
    SortedColumn<L> up[3], down[3];
#pragma GCC unroll 3  // unrolled, the columns stay in registers
    for (int i = 0; i < 3; ++i) {
        L a, lo, hi, e;
        loadLanes(a, rows[0] + x + i);
        loadLanes(lo, rows[1] + x + i);
        loadLanes(hi, rows[2] + x + i);
        loadLanes(e, rows[3] + x + i);
        const L b = lo;
        minInto(lo, hi);
        maxInto(hi, b);
        up[i].set(lo, hi, a);
        down[i].set(lo, hi, e);
    }
    L v;
    medianOfSortedColumns(v, up);
    storeLanes(upper + x, v);
    medianOfSortedColumns(v, down);
    storeLanes(lower + x, v);
}

// Output rows y .. y + rows - 1 of the K x K median into d, dStep apart:
// the 3x3 median two rows at a time, a row left over alone.
template <int K, class T>
void squareMedianRows(const T* src, int srcStep, T* d, int dStep, int y, int rows, int width, Point anchor) {
    int j = 0;
    if constexpr (K == 3) {
        constexpr int W = kLanes<T>;
        for (; j + 2 <= rows; j += 2) {
            const T* window[4];
            for (int i = 0; i < 4; ++i) window[i] = rowAt(src, srcStep, y + j + i - anchor.y) - anchor.x;
            T* upper = rowAt(d, dStep, j);
            T* lower = rowAt(d, dStep, j + 1);
            int x = 0;
            for (; x + W <= width; x += W) median3x3PairAt<Lanes<T>>(window, upper, lower, x);
            for (; x < width; ++x) median3x3PairAt<T>(window, upper, lower, x);
        }
    }
    for (; j < rows; ++j) squareMedianRow<K>(src, srcStep, rowAt(d, dStep, j), y + j, width, anchor);
}

// The median over a rectangle for any mask, through nth_element on a work
// area of mask.width * mask.height samples.
template <class T>
Status medianBySelection(const T* src, int srcStep, T* dst, int dstStep, Size roi, Size mask, Point anchor) {
    const std::int64_t count = static_cast<std::int64_t>(mask.width) * mask.height;
    return forEachRowWithScratch<T>(roi, static_cast<int>(count), count, [&](int y, T* v) {
        T* d = rowAt(dst, dstStep, y);
        for (int x = 0; x < roi.width; ++x) {
            std::int64_t n = 0;
            for (int j = 0; j < mask.height; ++j) {
                const T* s = rowAt(src, srcStep, y + j - anchor.y) + (x - anchor.x);
                for (int i = 0; i < mask.width; ++i) v[n++] = s[i];
            }
            std::nth_element(v, v + count / 2, v + count);
            d[x] = v[count / 2];
        }
    });
}

// The row kernels above as functions of their own, each built for the
// baseline processor and for AVX2 (src/median.cpp): the processor picks one
// when the library is loaded. squareMedianRowsOf takes k = 3 or 5,
// offsetsMedianRowOf n = 3, 5 or 9 offsets.
void squareMedianRowsOf(int k, const u8* src, int srcStep, u8* d, int dStep, int y, int rows, int width, Point anchor);
void squareMedianRowsOf(int k, const s16* src, int srcStep, s16* d, int dStep, int y, int rows, int width,
                        Point anchor);
void squareMedianRowsOf(int k, const u16* src, int srcStep, u16* d, int dStep, int y, int rows, int width,
                        Point anchor);
void squareMedianRowsOf(int k, const s32* src, int srcStep, s32* d, int dStep, int y, int rows, int width,
                        Point anchor);
void offsetsMedianRowOf(int n, const u8* src, int srcStep, u8* d, int y, int width, const int* dx, const int* dy);
void offsetsMedianRowOf(int n, const s16* src, int srcStep, s16* d, int y, int width, const int* dx, const int* dy);
void offsetsMedianRowOf(int n, const u16* src, int srcStep, u16* d, int y, int width, const int* dx, const int* dy);
void offsetsMedianRowOf(int n, const s32* src, int srcStep, s32* d, int y, int width, const int* dx, const int* dy);

// Plane rows are copied and filtered in bands of this many rows: a band's
// rows are still in the cache when its medians read them.
constexpr int kMedianBandRows = 64;

// The in-place medians over a whole plane, band by band in one parallel
// pass. A band's first and last r output rows read r rows of the bands
// beside it, which those bands may already have overwritten in the plane:
// the rows around every band edge go to the copy first. Then each band
// copies its other rows and makes every output row of the band as soon as
// the window's last row is in the copy, `group` rows at a time where it can.
// medianRows(src, y, rows, d) writes interior rows y .. y + rows - 1 (plane
// rows y + r ...) to d and on, one plane step apart, reading the copy
// through src, the copy's sample (r, r).
template <class T, class RowsFn>
void medianInPlaceByBands(T* plane, int step, T* copy, int copyStep, Size size, int r, int group,
                          int samplesPerPixel, RowsFn&& medianRows) {
    const std::size_t rowBytes = static_cast<std::size_t>(size.width) * sizeof(T);
    const auto copyRows = [&](int y0, int y1) {
        for (int y = std::max(y0, 0); y < std::min(y1, size.height); ++y)
            std::memcpy(rowAt(copy, copyStep, y), rowAt(static_cast<const T*>(plane), step, y), rowBytes);
    };
    const T* inner = rowAt(static_cast<const T*>(copy), copyStep, r) + r;
    const auto filterRows = [&](int y0, int y1) {  // plane rows y0 .. y1 - 1, limited to the interior
        y0 = std::max(y0, r);
        y1 = std::min(y1, size.height - r);
        if (y0 < y1 && size.width > 2 * r) medianRows(inner, y0 - r, y1 - y0, rowAt(plane, step, y0) + r);
    };
    const int bands = (size.height + kMedianBandRows - 1) / kMedianBandRows;
    for (int b = 1; b < bands; ++b) copyRows(b * kMedianBandRows - r, b * kMedianBandRows + r);
    const std::int64_t samples = static_cast<std::int64_t>(size.width) * size.height * samplesPerPixel;
    forEachPiece(bands, samples, [&](int b) {
        const int y0 = b * kMedianBandRows, y1 = std::min(y0 + kMedianBandRows, size.height);
        const int own0 = b > 0 ? y0 + r : y0, own1 = b + 1 < bands ? y1 - r : y1;  // not copied yet
        int next = y0;  // the band's first row not yet filtered
        for (int y = own0; y < own1; ++y) {
            copyRows(y, y + 1);
            const int ready = y - r + 1;  // rows before it have their windows in the copy
            if (ready - next >= group) {
                filterRows(next, ready);
                next = ready;
            }
        }
        filterRows(next, y1);  // the windows reach into the edge rows copied first
    });
}

// Only the copy of the whole plane, band by band.
template <class T>
void copyPlaneByBands(T* plane, int step, T* copy, int copyStep, Size size) {
    medianInPlaceByBands(plane, step, copy, copyStep, size, 0, 1, 1, [](const T*, int, int, T*) {});
}

template <class T, int N>
Status medianOfOffsets(const T* src, int srcStep, T* dst, int dstStep, Size roi, const int (&dx)[N],
                       const int (&dy)[N]) {
    forEachRow(roi, N,
               [&](int y) { offsetsMedianRowOf(N, src, srcStep, rowAt(dst, dstStep, y), y, roi.width, dx, dy); });
    return StsNoErr;
}

}  // namespace detail

template <class T>
Status filterMedianCross(const T* src, int srcStep, T* dst, int dstStep, Size roi, int size) {
    if (Status s = detail::checkMedianOperands(src, srcStep, dst, dstStep, roi)) return s;
    if (size != 3 && size != 5) return StsBadArg;
    if constexpr (detail::kHasLanes<T>) {
        if (size == 3) {
            static constexpr int dx[5] = {0, -1, 0, 1, 0}, dy[5] = {-1, 0, 0, 0, 1};
            return detail::medianOfOffsets(src, srcStep, dst, dstStep, roi, dx, dy);
        }
        static constexpr int dx[9] = {0, 0, -2, -1, 0, 1, 2, 0, 0}, dy[9] = {-2, -1, 0, 0, 0, 0, 0, 1, 2};
        return detail::medianOfOffsets(src, srcStep, dst, dstStep, roi, dx, dy);
    }
    forEachRow(roi, size * 2 - 1, [&](int y) {
        const T* up = rowAt(src, srcStep, y - 1);
        const T* mid = rowAt(src, srcStep, y);
        const T* down = rowAt(src, srcStep, y + 1);
        T* d = rowAt(dst, dstStep, y);
        if (size == 3) {
            for (int x = 0; x < roi.width; ++x) {
                std::array<T, 5> v{up[x], mid[x - 1], mid[x], mid[x + 1], down[x]};
                std::nth_element(v.begin(), v.begin() + 2, v.end());
                d[x] = v[2];
            }
            return;
        }
        const T* up2 = rowAt(src, srcStep, y - 2);
        const T* down2 = rowAt(src, srcStep, y + 2);
        for (int x = 0; x < roi.width; ++x) {
            std::array<T, 9> v{up2[x],     up[x],      mid[x - 2], mid[x - 1], mid[x],
                               mid[x + 1], mid[x + 2], down[x],    down2[x]};
            std::nth_element(v.begin(), v.begin() + 4, v.end());
            d[x] = v[4];
        }
    });
    return StsNoErr;
}

template <class T>
Status filterMedian(const T* src, int srcStep, T* dst, int dstStep, Size roi, Size mask, Point anchor) {
    if (Status s = detail::checkMedianOperands(src, srcStep, dst, dstStep, roi)) return s;
    if (Status s = detail::checkRoi(mask)) return s;
    if (anchor.x < 0 || anchor.y < 0 || anchor.x >= mask.width || anchor.y >= mask.height) return StsBadArg;
    if constexpr (detail::kHasLanes<T>) {
        const int w = mask.width, h = mask.height;
        if ((w == 3 && h == 3) || (w == 5 && h == 5)) {
            // Rows in pairs: the 3x3 median makes two at once.
            forEachRow({roi.width, (roi.height + 1) / 2}, 2 * w * h, [&](int pair) {
                const int y = 2 * pair, rows = std::min(2, roi.height - y);
                detail::squareMedianRowsOf(w, src, srcStep, rowAt(dst, dstStep, y), dstStep, y, rows, roi.width,
                                           anchor);
            });
            return StsNoErr;
        }
        // One row or one column of 3 or 5: the offsets from the anchor.
        const int ax = anchor.x, ay = anchor.y;
        if (h == 1 && w == 3) {
            const int dx[3] = {-ax, 1 - ax, 2 - ax}, dy[3] = {0, 0, 0};
            return detail::medianOfOffsets(src, srcStep, dst, dstStep, roi, dx, dy);
        }
        if (h == 1 && w == 5) {
            const int dx[5] = {-ax, 1 - ax, 2 - ax, 3 - ax, 4 - ax}, dy[5] = {0, 0, 0, 0, 0};
            return detail::medianOfOffsets(src, srcStep, dst, dstStep, roi, dx, dy);
        }
        if (w == 1 && h == 3) {
            const int dx[3] = {0, 0, 0}, dy[3] = {-ay, 1 - ay, 2 - ay};
            return detail::medianOfOffsets(src, srcStep, dst, dstStep, roi, dx, dy);
        }
        if (w == 1 && h == 5) {
            const int dx[5] = {0, 0, 0, 0, 0}, dy[5] = {-ay, 1 - ay, 2 - ay, 3 - ay, 4 - ay};
            return detail::medianOfOffsets(src, srcStep, dst, dstStep, roi, dx, dy);
        }
    }
    return detail::medianBySelection(src, srcStep, dst, dstStep, roi, mask, anchor);
}

template <class T>
Status filterMedianCrossInPlace(T* plane, int step, T* copy, int copyStep, Size size, int maskSize) {
    if (Status s = detail::checkMedianOperands(static_cast<const T*>(plane), step, copy, copyStep, size)) return s;
    if (maskSize != 3 && maskSize != 5) return StsBadArg;
    const int r = maskSize / 2;
    if constexpr (detail::kHasLanes<T>) {
        static constexpr int dx3[5] = {0, -1, 0, 1, 0}, dy3[5] = {-1, 0, 0, 0, 1};
        static constexpr int dx5[9] = {0, 0, -2, -1, 0, 1, 2, 0, 0}, dy5[9] = {-2, -1, 0, 0, 0, 0, 0, 1, 2};
        const int n = maskSize * 2 - 1;
        detail::medianInPlaceByBands(plane, step, copy, copyStep, size, r, 1, n,
                                     [&](const T* src, int y, int rows, T* d) {
                                         for (int j = 0; j < rows; ++j)
                                             detail::offsetsMedianRowOf(n, src, copyStep, rowAt(d, step, j), y + j,
                                                                        size.width - 2 * r, r == 1 ? dx3 : dx5,
                                                                        r == 1 ? dy3 : dy5);
                                     });
        return StsNoErr;
    }
    detail::copyPlaneByBands(plane, step, copy, copyStep, size);
    if (size.width <= 2 * r || size.height <= 2 * r) return StsNoErr;
    return filterMedianCross(rowAt(static_cast<const T*>(copy), copyStep, r) + r, copyStep,
                             rowAt(plane, step, r) + r, step, {size.width - 2 * r, size.height - 2 * r}, maskSize);
}

template <class T>
Status filterMedianInPlace(T* plane, int step, T* copy, int copyStep, Size size, Size mask) {
    if (Status s = detail::checkMedianOperands(static_cast<const T*>(plane), step, copy, copyStep, size)) return s;
    if (Status s = detail::checkRoi(mask)) return s;
    if (mask.width % 2 == 0 || mask.height % 2 == 0) return StsBadArg;
    const int k = mask.width;
    if constexpr (detail::kHasLanes<T>) {
        if (mask.height == k && (k == 3 || k == 5)) {
            const int r = k / 2;
            detail::medianInPlaceByBands(plane, step, copy, copyStep, size, r, 2, k * k,
                                         [&](const T* src, int y, int rows, T* d) {
                                             detail::squareMedianRowsOf(k, src, copyStep, d, step, y, rows,
                                                                        size.width - 2 * r, {r, r});
                                         });
            return StsNoErr;
        }
    }
    // Any other mask: the whole plane is copied, then filtered from the copy.
    detail::copyPlaneByBands(plane, step, copy, copyStep, size);
    const int rx = mask.width / 2, ry = mask.height / 2;
    if (size.width <= 2 * rx || size.height <= 2 * ry) return StsNoErr;
    return filterMedian(rowAt(static_cast<const T*>(copy), copyStep, ry) + rx, copyStep, rowAt(plane, step, ry) + rx,
                        step, {size.width - 2 * rx, size.height - 2 * ry}, mask, {rx, ry});
}

}  // namespace prim
