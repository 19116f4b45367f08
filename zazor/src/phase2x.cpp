// The interpolating phases of a 2x enlargement.
//
// Every kernel is symmetric about its centre in both directions, so a row of
// output is made in three steps over a run of columns: the rows the kernel
// covers are folded pairwise (V), the folded rows are combined per kernel
// column (C), and the columns are folded pairwise into the sums. 8-bit sums
// are exact in float (at most 255 times the kernel's absolute sum, far below
// 2^24), so they run on float lanes; 16-bit sums on 32-bit integers.
#include "prim/simd.h"
#include "zazor/phase2x.h"

#include <cstdint>
#include <type_traits>

#include "prim/core.h"
#include "prim/cpuclones.h"
#include "qvutils/parallel.h"

namespace zazor {
namespace {

struct PhaseKernel {
    int cols;
    int rows;
    int divisor;
    int k[7][7];  // [row][column]
};

constexpr PhaseKernel kPhase00 = {7,
                                  7,
                                  1024,
                                  {{0, 0, 1, 2, 1, 0, 0},
                                   {0, 2, -6, -23, -6, 2, 0},
                                   {1, -6, -18, 122, -18, -6, 1},
                                   {2, -23, 122, 724, 122, -23, 2},
                                   {1, -6, -18, 122, -18, -6, 1},
                                   {0, 2, -6, -23, -6, 2, 0},
                                   {0, 0, 1, 2, 1, 0, 0}}};
constexpr PhaseKernel kPhase01 = {7,
                                  6,
                                  1024,
                                  {{0, 1, 4, 5, 4, 1, 0},
                                   {0, 1, -32, -43, -32, 1, 0},
                                   {2, -18, 67, 500, 67, -18, 2},
                                   {2, -18, 67, 500, 67, -18, 2},
                                   {0, 1, -32, -43, -32, 1, 0},
                                   {0, 1, 4, 5, 4, 1, 0}}};
constexpr PhaseKernel kPhase10 = {6,
                                  7,
                                  1024,
                                  {{0, 0, 2, 2, 0, 0},
                                   {1, 1, -18, -18, 1, 1},
                                   {4, -32, 67, 67, -32, 4},
                                   {5, -43, 500, 500, -43, 5},
                                   {4, -32, 67, 67, -32, 4},
                                   {1, 1, -18, -18, 1, 1},
                                   {0, 0, 2, 2, 0, 0}}};
constexpr PhaseKernel kPhase11 = {6,
                                  6,
                                  1028,
                                  {{0, 2, 5, 5, 2, 0},
                                   {2, -12, -42, -42, -12, 2},
                                   {5, -42, 339, 339, -42, 5},
                                   {5, -42, 339, 339, -42, 5},
                                   {2, -12, -42, -42, -12, 2},
                                   {0, 2, 5, 5, 2, 0}}};

// Outputs per run of columns; the folded rows and columns of a run live on
// the stack.
constexpr int kRun = 256;
constexpr int kReach = 3;  // the anchor's distance from the kernel's first row and column

template <class T>
using Acc = std::conditional_t<std::is_same_v<T, unsigned char>, float, std::int32_t>;

// sum / divisor, rounded to nearest with halves to even, saturated.
template <class T, int Divisor>
inline T finish(Acc<T> sum) {
    constexpr float lo = std::is_same_v<T, unsigned char> ? 0.0f : -32768.0f;
    constexpr float hi = std::is_same_v<T, unsigned char> ? 255.0f : 32767.0f;
    float q;
    if constexpr (Divisor == 1024 && std::is_integral_v<Acc<T>>) {
        // Exact: floor((sum + 511 + the quotient's lowest bit) / 1024).
        const std::int32_t r = (sum + 511 + ((sum >> 10) & 1)) >> 10;
        q = static_cast<float>(r);
    } else if constexpr (Divisor == 1024) {
        q = prim::detail::roundEvenSmall(sum * (1.0f / 1024.0f));  // exact scaling of an exact sum
    } else {
        q = prim::detail::roundEvenSmall(static_cast<float>(sum) * (1.0f / static_cast<float>(Divisor)));
    }
    q = q < lo ? lo : q;
    q = q > hi ? hi : q;
    return static_cast<T>(q);
}

// Kernel tap C times v, with the multiplications by 1 left out.
template <int C, class A>
inline A scaled(A v) {
    if constexpr (C == 1)
        return v;
    else
        return static_cast<A>(C) * v;
}

constexpr int firstNonZero(const PhaseKernel& k, int j, int rows) {
    for (int i = 0; i < rows; ++i)
        if (k.k[i][j] != 0) return i;
    return rows;
}

// sum over the folded rows i >= I of kernel column J, zero taps left out
// (adding a float 0 is no identity the compiler may drop).
// The folded rows travel as four values so that they stay in registers.
template <class A>
struct Folded {
    A v[4];
};

template <const PhaseKernel& K, int J, int I, int N, class A>
inline A columnRest(A sum, const Folded<A>& f) {
    if constexpr (I == N)
        return sum;
    else if constexpr (K.k[I][J] == 0)
        return columnRest<K, J, I + 1, N>(sum, f);
    else
        return columnRest<K, J, I + 1, N>(sum + scaled<K.k[I][J]>(f.v[I]), f);
}

template <const PhaseKernel& K, int J, int N, class A>
inline A columnSum(const Folded<A>& f) {
    constexpr int first = firstNonZero(K, J, N);
    static_assert(first < N, "every kernel column has a tap");
    return columnRest<K, J, first + 1, N>(scaled<K.k[first][J]>(f.v[first]), f);
}

// Outputs a .. a + n - 1 of one row; rows[i] is the source row the kernel's
// row i meets (y + 3 - i).
template <const PhaseKernel& K, class T>
inline void phaseRun(const T* const* rows, T* d, int a, int n) {
    using A = Acc<T>;
    constexpr int nV = (K.rows + 1) / 2;
    const int span = n + 2 * kReach;
    // c[j][t]: kernel column j over the folded rows at run column t.
    A c[4][kRun + 2 * kReach];
    const T* r[7] = {};
    for (int i = 0; i < K.rows; ++i) r[i] = rows[i] + a - kReach;
    const T *r0 = r[0], *r1 = r[1], *r2 = r[2], *r3 = r[3], *r4 = r[4], *r5 = r[5], *r6 = r[6];
    PRIM_SIMD
    for (int t = 0; t < span; ++t) {
        // Rows folded about the centre: 7 rows into 3 pairs and the middle
        // row, 6 rows into 3 pairs.
        A v0, v1, v2, v3 = 0;
        if constexpr (K.rows == 7) {
            v0 = static_cast<A>(std::int32_t{r0[t]} + std::int32_t{r6[t]});
            v1 = static_cast<A>(std::int32_t{r1[t]} + std::int32_t{r5[t]});
            v2 = static_cast<A>(std::int32_t{r2[t]} + std::int32_t{r4[t]});
            v3 = static_cast<A>(std::int32_t{r3[t]});
        } else {
            v0 = static_cast<A>(std::int32_t{r0[t]} + std::int32_t{r5[t]});
            v1 = static_cast<A>(std::int32_t{r1[t]} + std::int32_t{r4[t]});
            v2 = static_cast<A>(std::int32_t{r2[t]} + std::int32_t{r3[t]});
        }
        const Folded<A> f{{v0, v1, v2, v3}};
        c[0][t] = columnSum<K, 0, nV>(f);
        c[1][t] = columnSum<K, 1, nV>(f);
        c[2][t] = columnSum<K, 2, nV>(f);
        if constexpr (K.cols == 7) c[3][t] = columnSum<K, 3, nV>(f);
    }
    // Output t reads kernel column j at run index t + 6 - j, its mirror at
    // t + 7 - cols + j.
    T* out = d + a;
    if constexpr (K.cols == 7) {
        PRIM_SIMD
        for (int t = 0; t < n; ++t) {
            const A sum =
                ((c[0][t + 6] + c[0][t]) + (c[1][t + 5] + c[1][t + 1])) + ((c[2][t + 4] + c[2][t + 2]) + c[3][t + 3]);
            out[t] = finish<T, K.divisor>(sum);
        }
    } else {
        PRIM_SIMD
        for (int t = 0; t < n; ++t) {
            const A sum = ((c[0][t + 6] + c[0][t + 1]) + (c[1][t + 5] + c[1][t + 2])) + (c[2][t + 4] + c[2][t + 3]);
            out[t] = finish<T, K.divisor>(sum);
        }
    }
}

// Interior rows y0 .. y1 - 1 of one plane, columns 3 .. width - 4.
template <const PhaseKernel& K, class T>
inline void phaseRows(const T* src, int srcStep, T* dst, int dstStep, int width, int y0, int y1) {
    const T* rows[7];
    for (int y = y0; y < y1; ++y) {
        for (int i = 0; i < K.rows; ++i) rows[i] = prim::rowAt(src, srcStep, y + kReach - i);
        T* d = prim::rowAt(dst, dstStep, y);
        for (int a = kReach; a < width - kReach; a += kRun) {
            const int n = width - kReach - a < kRun ? width - kReach - a : kRun;
            phaseRun<K, T>(rows, d, a, n);
        }
    }
}

using RowsFn8u = void (*)(const unsigned char*, int, unsigned char*, int, int, int, int);
using RowsFn16s = void (*)(const short*, int, short*, int, int, int, int);

// One function a kernel and sample type, built for the baseline processor
// and for AVX2; the processor picks when the library is loaded.
#define ZAZOR_PHASE_ROWS(name, kernel, T)                                                                       \
    PRIM_CPU_CLONES_FLAT void name(const T* src, int srcStep, T* dst, int dstStep, int width, int y0, int y1) { \
        phaseRows<kernel, T>(src, srcStep, dst, dstStep, width, y0, y1);                                        \
    }
ZAZOR_PHASE_ROWS(phaseRows00_8u, kPhase00, unsigned char)
ZAZOR_PHASE_ROWS(phaseRows10_8u, kPhase10, unsigned char)
ZAZOR_PHASE_ROWS(phaseRows01_8u, kPhase01, unsigned char)
ZAZOR_PHASE_ROWS(phaseRows11_8u, kPhase11, unsigned char)
ZAZOR_PHASE_ROWS(phaseRows00_16s, kPhase00, short)
ZAZOR_PHASE_ROWS(phaseRows10_16s, kPhase10, short)
ZAZOR_PHASE_ROWS(phaseRows01_16s, kPhase01, short)
ZAZOR_PHASE_ROWS(phaseRows11_16s, kPhase11, short)
#undef ZAZOR_PHASE_ROWS

RowsFn8u rowsFor(unsigned char*, int phaseX, int phaseY) {
    static constexpr RowsFn8u table[2][2] = {{phaseRows00_8u, phaseRows01_8u}, {phaseRows10_8u, phaseRows11_8u}};
    return table[phaseX][phaseY];
}
RowsFn16s rowsFor(short*, int phaseX, int phaseY) {
    static constexpr RowsFn16s table[2][2] = {{phaseRows00_16s, phaseRows01_16s}, {phaseRows10_16s, phaseRows11_16s}};
    return table[phaseX][phaseY];
}

bool validPhase(int phaseX, int phaseY) { return (phaseX == 0 || phaseX == 1) && (phaseY == 0 || phaseY == 1); }
bool covers(ImageSize have, ImageSize need) { return have.width >= need.width && have.height >= need.height; }

// Blocks of rows over all planes, taken by threads as they come free.
constexpr int kBlockRows = 16;

template <class T>
int interpolate(const T* const* srcPlanes, int srcStep, T* const* dstPlanes, int dstStep, int planes, ImageSize size,
                int phaseX, int phaseY) {
    const int w = size.width, h = size.height;
    if (w < 2 * kReach + 1 || h < 2 * kReach + 1) return 1;
    const auto rowsFn = rowsFor(static_cast<T*>(nullptr), phaseX, phaseY);
    const int interiorRows = h - 2 * kReach;
    const int blocksPerPlane = (interiorRows + kBlockRows - 1) / kBlockRows;
    const bool threads = static_cast<std::int64_t>(w) * interiorRows * planes >= (1 << 16);
    qv::parallelFor(
        0, blocksPerPlane * planes,
        [&](int b) {
            const int plane = b / blocksPerPlane;
            const int y0 = kReach + (b % blocksPerPlane) * kBlockRows;
            const int y1 = y0 + kBlockRows < h - kReach ? y0 + kBlockRows : h - kReach;
            rowsFn(srcPlanes[plane], srcStep, dstPlanes[plane], dstStep, w, y0, y1);
        },
        qv::Schedule::Dynamic, threads);
    return 1;
}

template <class T>
int interpolatePlane(const ImageBuf<T>& src, ImageBuf<T>& dst, int phaseX, int phaseY) {
    if (!validPhase(phaseX, phaseY) || !covers(dst.size, src.size)) return 0;
    const T* s = src.data;
    T* d = dst.data;
    return interpolate(&s, src.step, &d, dst.step, 1, src.size, phaseX, phaseY);
}

template <class T>
int interpolatePlanes(const ImageBuf3<T>& src, ImageBuf3<T>& dst, int phaseX, int phaseY) {
    if (!validPhase(phaseX, phaseY) || !covers(dst.size, src.size)) return 0;
    const T* s[3] = {src.plane[0], src.plane[1], src.plane[2]};
    return interpolate(s, src.step, dst.plane, dst.step, 3, src.size, phaseX, phaseY);
}

}  // namespace

int interpolatePhase2x_8u_P3(const ImageBuf3<unsigned char>& src, ImageBuf3<unsigned char>& dst, int phaseX,
                             int phaseY) {
    return interpolatePlanes(src, dst, phaseX, phaseY);
}
int interpolatePhase2x_8u_C1(const ImageBuf<unsigned char>& src, ImageBuf<unsigned char>& dst, int phaseX, int phaseY) {
    return interpolatePlane(src, dst, phaseX, phaseY);
}
int interpolatePhase2x_16s_P3(const ImageBuf3<short>& src, ImageBuf3<short>& dst, int phaseX, int phaseY) {
    return interpolatePlanes(src, dst, phaseX, phaseY);
}
int interpolatePhase2x_16s_C1(const ImageBuf<short>& src, ImageBuf<short>& dst, int phaseX, int phaseY) {
    return interpolatePlane(src, dst, phaseX, phaseY);
}

}  // namespace zazor
