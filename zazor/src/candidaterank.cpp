/*
 * Keeps a ranked list of candidates for each pixel and supplies the per-pixel steps around it:
 * high-pass filtering of a set of frames, an activity measure from neighbour differences, and two
 * ways to hold a pixel within the range of an adjacent pair. The templates and helpers in the
 * unnamed namespace do most of the work, and the exported functions fix the sample type and the
 * direction of the pair. Windows are given by an offset x0, y0 into the source, and neighbours are
 * read one pixel beyond the window, so the source needs that margin. Range tests look at plane 0,
 * but a replaced pixel takes its three planes from one place.
 */
#include "zazor/candidaterank.h"

#include <cstdint>
#include <cstdlib>

#include "prim/core.h"
#include "rankinsert.h"
#include "zazor/wrappers.h"
#include "zazor/zvgauss11.h"

namespace zazor {
namespace {

template <class T>
T* rowOf(const ImageBuf<T>& b, int x, int y) {
    return const_cast<T*>(prim::pixelAt(static_cast<const T*>(b.data), b.step, x, y));
}
template <class T>
T* rowOf(const ImageBuf3<T>& b, int k, int x, int y) {
    return const_cast<T*>(prim::pixelAt(static_cast<const T*>(b.plane[k]), b.step, x, y));
}

// Walks the ranks from last to first, so an entry can move down to rank i + 1 before its own slot
// is overwritten. With keys 3, 5, 9 and a new value 4, the 9 drops out, 5 moves to the last rank,
// 4 takes the middle and 3 stays. With n = 0 nothing happens.
template <class T>
void insertRanked(const ImageBuf<T>& V, ImageBuf<T>* keys, const ImageBuf3<T>& Vc, ImageBuf3<T>* cands, int n,
                  ImageBuf<unsigned char>& M) {
    const int w = V.size.width;
    for (int y = 0; y < V.size.height; ++y) {
        const T* v = rowOf(V, 0, y);
        std::uint8_t* m = rowOf(M, 0, y);
        for (int i = n - 1; i >= 0; --i) {
            const bool moves = i < n - 1;
            // The mask must be taken before the key row changes. It then serves the three
            // candidate planes as well, which keeps a key and its pixel on the same rank.
            detail::lessMaskRow(v, rowOf(keys[i], 0, y), m, w);
            detail::rankStepRow(moves ? rowOf(keys[i + 1], 0, y) : nullptr, rowOf(keys[i], 0, y), v, m, w);
            for (int k = 0; k < 3; ++k)
                detail::rankStepRow(moves ? rowOf(cands[i + 1], k, 0, y) : nullptr, rowOf(cands[i], k, 0, y),
                                    rowOf(Vc, k, 0, y), m, w);
        }
    }
}

// (v + 1) / 2 style halving of the primitives' scale factor 1: the exact
// half, halves to even.
inline int halfEven(int v) { return static_cast<int>(prim::detail::scaleEven(v, 1)); }

template <class T>
T saturated(int v) {
    return prim::detail::saturateInt<T>(v);
}

// The frame's pixel p against its low-pass g.
inline unsigned char highPass8(int p, int g) { return saturated<unsigned char>(halfEven(p - g) + 127); }
// Keeps the full signed difference around 0, unlike the 8-bit form, which halves it around 127.
// There 100 against 97 gives 1.5, rounded to 2, hence 129, and the extreme -255 gives -128 + 127 =
// -1, which saturates to 0.
inline short highPass16(int p, int g) { return saturated<short>(p - g); }

// Filters the 2 * c + 1 frames in place, the middle one last. A negative c touches no frame and
// still returns 1. The single work image is overwritten for each frame, and its size sets the area
// processed.
template <class T, class Scratch, class Smooth, class Combine>
int highPassFrames(ImageBuf3<T>* frames, int c, ImageBuf3<T>& work, Scratch& scratch, Smooth smooth,
                   Combine combine) {
    const ImageSize size = work.size;
    auto one = [&](ImageBuf3<T>& frame) {
        if constexpr (sizeof(T) == 1) copyImage_8u_P3(frame, work);
        else copyImage_16s_P3(frame, work);
        // Smoothing is done on the copy, because the combine step below still needs the frame's
        // own pixels.
        smooth(work, scratch);
        for (int k = 0; k < 3; ++k)
            for (int y = 0; y < size.height; ++y) {
                T* p = rowOf(frame, k, 0, y);
                const T* g = rowOf(work, k, 0, y);
                for (int x = 0; x < size.width; ++x) p[x] = combine(p[x], g[x]);
            }
    };
    for (int i = 0; i <= 2 * c; ++i)
        if (i != c) one(frames[i]);
    if (c >= 0) one(frames[c]);
    return 1;
}

template <class T>
int localActivity(const ImageBuf3<T>& F, int x0, int y0, ImageBuf<T>& D) {
    // The subtraction is done in int, so two distant 16-bit samples cannot overflow before the
    // result is saturated.
    auto d = [](int a, int b) { return saturated<T>(std::abs(a - b)); };
    auto mean = [](int a, int b) { return saturated<T>(halfEven(a + b)); };
    for (int y = 0; y < D.size.height; ++y) {
        const T* c = rowOf(F, 0, x0, y0 + y);
        const T* up = rowOf(F, 0, x0, y0 + y - 1);
        const T* down = rowOf(F, 0, x0, y0 + y + 1);
        T* out = rowOf(D, 0, y);
        for (int x = 0; x < D.size.width; ++x) {
            const T across = mean(d(c[x], c[x + 1]), d(c[x], c[x - 1]));
            const T along = mean(d(c[x], down[x]), d(c[x], up[x]));
            out[x] = mean(along, across);
        }
    }
    return 1;
}

// One pixel pair of S (a first, b the neighbour) bounds T's pixel.
void clampToPair(const ImageBuf3<unsigned char>& S, ImageBuf3<unsigned char>& T, int x0, int y0, int w, int h,
                 int nx, int ny) {
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int ax = x0 + x, ay = y0 + y, bx = ax + nx, by = ay + ny;
            const int a = *rowOf(S, 0, ax, ay), b = *rowOf(S, 0, bx, by);
            // Equal samples count as ascending, so b then supplies the pixel for a value that is
            // too high and a for one that is too low.
            const bool ascending = b >= a;
            const int lo = ascending ? a : b, hi = ascending ? b : a;
            const int t = *rowOf(T, 0, ax, ay);
            // The replacement is the pixel of the pair whose bound was crossed. With a = 50, b =
            // 80 and t = 90 the upper bound is crossed, and the pixel comes from b. Values within
            // the bounds, ends included, stay.
            int fromX, fromY;
            if (t < lo) {
                fromX = ascending ? ax : bx;
                fromY = ascending ? ay : by;
            } else if (t > hi) {
                fromX = ascending ? bx : ax;
                fromY = ascending ? by : ay;
            } else {
                continue;
            }
            for (int k = 0; k < 3; ++k) *rowOf(T, k, ax, ay) = *rowOf(S, k, fromX, fromY);
        }
}

}  // namespace

void insertRankedCandidate_8u_P3(const ImageBuf<unsigned char>& V, ImageBuf<unsigned char>* keys,
                                 const ImageBuf3<unsigned char>& Vc, ImageBuf3<unsigned char>* cands, int n,
                                 ImageBuf<unsigned char>& M) {
    insertRanked(V, keys, Vc, cands, n, M);
}
void insertRankedCandidate_16s_P3(const ImageBuf<short>& V, ImageBuf<short>* keys, const ImageBuf3<short>& Vc,
                                  ImageBuf3<short>* cands, int n, ImageBuf<unsigned char>& M) {
    insertRanked(V, keys, Vc, cands, n, M);
}

int highPassFrames_8u_P3(ImageBuf3<unsigned char>* frames, int c, ImageBuf3<unsigned char>& work, float sigma) {
    ImageBuf<unsigned char> scratch;
    scratch.alloc(work.size.width, work.size.height);
    const float sigmas[3] = {sigma, sigma, sigma};
    return highPassFrames(
        frames, c, work, scratch,
        [&](ImageBuf3<unsigned char>& image, ImageBuf<unsigned char>& s) { gauss9Filter_8u_P3(image, sigmas, sigmas, s); },
        [](unsigned char p, unsigned char g) { return highPass8(p, g); });
}
int highPassFrames_16s_P3(ImageBuf3<short>* frames, int c, ImageBuf3<short>& work, float sigma) {
    ImageBuf<short> scratch;
    scratch.alloc(work.size.width, work.size.height);
    const float sigmas[3] = {sigma, sigma, sigma};
    return highPassFrames(
        frames, c, work, scratch,
        [&](ImageBuf3<short>& image, ImageBuf<short>& s) { gauss9Filter_16s_P3(image, sigmas, sigmas, s); },
        [](short p, short g) { return highPass16(p, g); });
}

int localActivity_8u_P3(const ImageBuf3<unsigned char>& F, int x0, int y0, ImageBuf<unsigned char>& D,
                        ImageBuf<unsigned char>&, ImageBuf<unsigned char>&) {
    return localActivity(F, x0, y0, D);
}
int localActivity_16s_P3(const ImageBuf3<short>& F, int x0, int y0, ImageBuf<short>& D) {
    return localActivity(F, x0, y0, D);
}

void clampToVerticalPair_8u_P3(const ImageBuf3<unsigned char>& S, ImageBuf3<unsigned char>& T, int x0, int y0,
                               int w, int h) {
    clampToPair(S, T, x0, y0, w, h, 0, 1);
}
void clampToHorizontalPair_8u_P3(const ImageBuf3<unsigned char>& S, ImageBuf3<unsigned char>& T, int x0, int y0,
                                 int w, int h) {
    clampToPair(S, T, x0, y0, w, h, 1, 0);
}

// O is addressed from its own origin while S and F are read at the offset x0, y0. Row y0 + height
// of S is read for the lower partner of the last row.
void replaceOutsideVerticalRange_8u_P3(unsigned char tol, const ImageBuf3<unsigned char>& S,
                                       const ImageBuf3<unsigned char>& F, int x0, int y0,
                                       ImageBuf3<unsigned char>& O, ImageBuf<unsigned char>&,
                                       ImageBuf<unsigned char>&, ImageBuf<unsigned char>&) {
    for (int y = 0; y < O.size.height; ++y)
        for (int x = 0; x < O.size.width; ++x) {
            const int a = *rowOf(S, 0, x0 + x, y0 + y), b = *rowOf(S, 0, x0 + x, y0 + y + 1);
            // The tolerance widens the pair's range on both sides: samples 100 and 110 with tol 5
            // accept 95 to 115. Saturation keeps the bounds within a byte, so 250 + 10 becomes 255
            // and no value can lie above it.
            const int hi = saturated<unsigned char>((a > b ? a : b) + tol);
            const int lo = saturated<unsigned char>((a < b ? a : b) - tol);
            const bool above = *rowOf(O, 0, x, y) > hi;
            const bool below = !above && *rowOf(O, 0, x, y) < lo;
            if (above || below)
                for (int k = 0; k < 3; ++k) *rowOf(O, k, x, y) = *rowOf(F, k, x0 + x, y0 + y);
        }
}

}  // namespace zazor
