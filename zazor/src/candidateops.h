// The whole-region steps the candidate and key builders are made of: every
// step works on one region size, reads and writes positions in planes (a
// pointer and a row step), and stores its result in the element type, so
// each step saturates (8-bit 0..255, 16-bit -32768..32767) and each mean or
// scale rounds as the primitive layer's integer scaling does.
//   diff(a, b, dst)      |a - b| (16-bit: at most 32767)
//   addSat(src, acc)     acc = acc + src
//   mean(a, b, dst)      (a + b) / 2
//   subSat(b, acc)       acc = acc - b
//   scale(acc, m)        acc * m / 64
//   addConst(acc, k)     acc + k
//   rowMean(u, below)    u[y] = mean(u[y], below[y + 1]) for y < h - 1,
//                        row by row from the top (below may be u itself)
//   maxInto(u, v)        u = max(u, v)
//   median(u, t)         u's interior (1 in) = 3x3 cross median of a copy in t
//   box(u, v, n)         v's interior 2 in = n x n mean of u (n = 3 or 5)
//   gauss(k, t, sigma)   the nine-tap Gaussian of the whole buffer k (through
//                        t) when sigma, widened to double, exceeds 0.8
//   separable(k, t, ...) column filter into t, row filter back into k, both
//                        with float taps, over the interior they reach
#pragma once

#include <cstdint>

#include "bufutil.h"
#include "prim/arith.h"
#include "prim/copy.h"
#include "prim/core.h"
#include "prim/filter.h"
#include "prim/median.h"
#include "zazor/imagebuf.h"
#include "zazor/zvgauss11.h"

namespace zazor::detail {

template <class T>
struct Pos {
    T* p;
    int step;
    Pos<T> below(int rows) const { return {prim::rowAt(p, step, rows), step}; }
    Pos<T> right(int columns) const { return {p + columns, step}; }
};

// Inputs are only read; one position type serves both.
template <class T>
Pos<T> at(const ImageBuf<T>& b, int x = 0, int y = 0) {
    return {const_cast<T*>(prim::pixelAt(static_cast<const T*>(b.data), b.step, x, y)), b.step};
}
template <class T>
Pos<T> at(const ImageBuf3<T>& b, int k, int x = 0, int y = 0) {
    return {const_cast<T*>(prim::pixelAt(static_cast<const T*>(b.plane[k]), b.step, x, y)), b.step};
}

template <class T>
struct RegionOps {
    prim::Size size;

    void diff(Pos<T> a, Pos<T> b, Pos<T> dst) const {
        prim::absDiff(a.p, a.step, b.p, b.step, dst.p, dst.step, size);
    }
    void addSat(Pos<T> src, Pos<T> acc) const { prim::addInPlace(src.p, src.step, acc.p, acc.step, size, 0); }
    void mean(Pos<T> a, Pos<T> b, Pos<T> dst) const { prim::add(a.p, a.step, b.p, b.step, dst.p, dst.step, size, 1); }
    void subSat(Pos<T> b, Pos<T> acc) const { prim::subInPlace(b.p, b.step, acc.p, acc.step, size, 0); }
    void scale(Pos<T> acc, int m) const { prim::mulC(static_cast<T>(m), acc.p, acc.step, size, 6); }
    void addConst(Pos<T> acc, int k) const { prim::addC(static_cast<T>(k), acc.p, acc.step, size, 0); }
    void copy(Pos<T> src, Pos<T> dst) const { prim::copy(src.p, src.step, dst.p, dst.step, size); }

    void rowMean(Pos<T> u, Pos<T> below) const {
        for (int y = 0; y + 1 < size.height; ++y)
            prim::add(u.below(y).p, u.step, below.below(y + 1).p, below.step, u.below(y).p, u.step,
                      prim::Size{size.width, 1}, 1);
    }
    void maxInto(Pos<T> u, Pos<T> v) const {
        for (int y = 0; y < size.height; ++y) {
            T* a = u.below(y).p;
            const T* b = v.below(y).p;
            for (int x = 0; x < size.width; ++x) a[x] = b[x] > a[x] ? b[x] : a[x];
        }
    }
    void median(Pos<T> u, Pos<T> t) const {
        copy(u, t);
        if (size.width > 2 && size.height > 2)
            prim::filterMedianCross(t.below(1).right(1).p, t.step, u.below(1).right(1).p, u.step,
                                    prim::Size{size.width - 2, size.height - 2}, 3);
    }
    void box(Pos<T> u, Pos<T> v, int n) const {
        if (size.width > 4 && size.height > 4)
            prim::filterBox(u.below(2).right(2).p, u.step, v.below(2).right(2).p, v.step,
                            prim::Size{size.width - 4, size.height - 4}, n);
    }
    // Column filter of nc taps (anchor nc / 2) into t over the rows it
    // reaches, then row filter of nr taps back into k over those rows and
    // the columns it reaches. 8-bit only.
    void separable(Pos<T> k, Pos<T> t, const float* columnTaps, int nc, const float* rowTaps, int nr) const {
        const int ac = nc / 2, ar = nr / 2;
        if (size.height <= 2 * ac) return;
        prim::filterColumnFloatTaps(k.below(ac).p, k.step, t.below(ac).p, t.step,
                                    prim::Size{size.width, size.height - 2 * ac}, columnTaps, nc, ac);
        if (size.width <= 2 * ar) return;
        prim::filterRowFloatTaps(t.below(ac).right(ar).p, t.step, k.below(ac).right(ar).p, k.step,
                                 prim::Size{size.width - 2 * ar, size.height - 2 * ac}, rowTaps, nr, ar);
    }

    // The chroma term: t = mean(tCb, tCr) into tCb, scaled by cw / 64
    // unless cw is 64, added to key; only when cw > 8.
    void chromaTerm(Pos<T> tCb, Pos<T> tCr, int cw, Pos<T> key) const {
        if (cw <= 8) return;
        mean(tCr, tCb, tCb);
        if (cw != 64) scale(tCb, cw);
        addSat(tCb, key);
    }
};

template <class T>
void gaussKey(ImageBuf<T>& key, ImageBuf<T>& scratch, float sigma) {
    if (static_cast<double>(sigma) > 0.8) guass9Filter(key, scratch, sigma, sigma);
}

}  // namespace zazor::detail
