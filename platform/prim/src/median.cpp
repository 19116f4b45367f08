// The median row kernels, each built twice: for the baseline processor and
// for AVX2, where the 32-byte vectors of the networks fill one register.
// flatten inlines the whole network into each build.
#include "prim/median.h"
#include "prim/cpuclones.h"

namespace prim::detail {
namespace {

// Turns the run-time k into a template argument, so the kernel called is compiled for one fixed
// size. The rows and the anchor pass through unchanged.
template <class T>
inline void squareRows(int k, const T* src, int srcStep, T* d, int dStep, int y, int rows, int width, Point anchor) {
    // Only 3 is tested, so k must be 3 or 5: a 4 or a 7 would run the <5> kernel too.
    if (k == 3) squareMedianRows<3>(src, srcStep, d, dStep, y, rows, width, anchor);
    else squareMedianRows<5>(src, srcStep, d, dStep, y, rows, width, anchor);
}

// Pairs the run-time n with the network and the count of the same size; the two template arguments
// must change together.
template <class T>
inline void offsetsRow(int n, const T* src, int srcStep, T* d, int y, int width, const int* dx, const int* dy) {
    // n must be 3, 5 or 9, since any value other than 3 and 5 takes the nine-sample network.
    if (n == 3) medianRowOfOffsets<kMedian3, 3>(src, srcStep, d, y, width, dx, dy);
    else if (n == 5) medianRowOfOffsets<kMedian5, 5>(src, srcStep, d, y, width, dx, dy);
    else medianRowOfOffsets<kMedian9, 9>(src, srcStep, d, y, width, dx, dy);
}

}  // namespace

// Defines ordinary overloads, told apart only by the sample type T, over the templates above.
#define PRIM_MEDIAN_ROWS(T)                                                                                          \
    PRIM_CPU_CLONES_FLAT void squareMedianRowsOf(int k, const T* src, int srcStep, T* d, int dStep, int y, int rows, \
                                                 int width, Point anchor) {                                          \
        squareRows(k, src, srcStep, d, dStep, y, rows, width, anchor);                                               \
    }                                                                                                                \
    PRIM_CPU_CLONES_FLAT void offsetsMedianRowOf(int n, const T* src, int srcStep, T* d, int y, int width,           \
                                                 const int* dx, const int* dy) {                                     \
        offsetsRow(n, src, srcStep, d, y, width, dx, dy);                                                            \
    }
// Each line yields two functions, so a type may be listed once only; a second time would redefine
// both.
PRIM_MEDIAN_ROWS(u8)
PRIM_MEDIAN_ROWS(s16)
PRIM_MEDIAN_ROWS(u16)
PRIM_MEDIAN_ROWS(s32)
#undef PRIM_MEDIAN_ROWS

}  // namespace prim::detail
