/*
 * Compares displaced samples of neighbouring frames or lines and produces, for a region, a key
 * plane that is low where they agree and an image O with the proposed pixels. The exported
 * functions mostly pack coordinates into points and call a shared core, which takes absolute
 * differences, combines them, adds a chroma term when cw is above 8, scales by km / 64, smooths in
 * most forms and writes O. Several cores also leave a second cost in W, D or the scratch plane. O
 * is written last, because many three-plane forms use its planes as working space for differences,
 * so O must not share memory with an input.
 */
#include "zazor/paircandidates.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "candidateops.h"
#include "prim/simd.h"
#include "zazor/wrappers.h"

namespace zazor {
namespace {

using detail::at;
using detail::Pos;
using detail::RegionOps;

// The region size is fixed here, and the later operations receive only start positions, so a
// displaced position must leave room for the whole region inside its image.
template <class T>
RegionOps<T> opsOver(ImageSize size) {
    return {{size.width, size.height}};
}

// A plane of an image sampled at a position: plane k of a three-plane
// image, or the plane itself (k ignored).
template <class T>
Pos<T> sample(const ImageBuf3<T>& b, int k, int x, int y) {
    return at(b, k, x, y);
}
// The one-plane overload takes a plane index and drops it, so pairCandidateCore can be written
// once for both image kinds.
template <class T>
Pos<T> sample(const ImageBuf<T>& b, int, int x, int y) {
    return at(b, x, y);
}
template <class T>
Pos<T> out(ImageBuf3<T>& b, int k) {
    return at(b, k);
}
template <class T>
Pos<T> out(ImageBuf<T>& b, int) {
    return at(b);
}
// Known at compile time, so the chroma code of pairCandidateCore is not compiled for one-plane
// images, which have no planes 1 and 2.
template <class Image>
constexpr int planesOf() {
    return std::is_same_v<Image, ImageBuf3<unsigned char>> || std::is_same_v<Image, ImageBuf3<short>> ? 3 : 1;
}

struct Point2 {
    int x, y;
};

// ---- frame pairs with filtered keys: one core for every member ----

// The key of a frame pair before its median, one row at a time in one pass
// (the whole-plane steps it stands for, with the same rounding and
// saturation at every step):
//   K = mean(d(R, N2(p2)), d(R, N1(p1))); K = mean(d(N1(p1), N2(p2)), K);
//   chroma: t = mean(mean(d, d) of Cr, mean(d, d) of Cb), scaled by cw / 64
//   unless cw is 64, K = K + t; then K scaled by km / 64 when km > 64.
template <class T>
struct PairKeyRows {
    Pos<T> luma[3];       // R at r, N1 at p1, N2 at p2
    Pos<T> chroma[2][3];  // the same for Cb and Cr
    // Stays false for one-plane images and when chroma is switched off; pairKeys then picks a loop
    // that does not read the chroma positions.
    bool hasChroma = false;
    Pos<T> key;
};

// The difference is formed in int and then saturated to T. For 16-bit samples 32767 and -32768 the
// distance is 65535, which is stored as 32767.
template <class T>
inline T absDiff(int a, int b) {
    return prim::detail::saturate32<T>(a > b ? a - b : b - a);
}
// Rounds halves to even: 2 + 3 gives 2.5 and becomes 2, while 3 + 4 gives 3.5 and becomes 4.
template <class T>
inline T halfSum(int a, int b) {
    return prim::detail::scaled32<T>(a + b, 1);
}
// The six-bit shift makes 64 the neutral factor. With both v and m in the 16-bit range the product
// stays within 32 bits.
template <class T>
inline T scaled(int v, int m) {
    return prim::detail::scaled32<T>(v * m, 6);
}

// The element-wise steps of the one-pass candidate rows, in lanes wide
// enough for every intermediate: 8-bit samples in 16-bit lanes
// (their differences, saturated sums, means and weight products all fit),
// 16-bit ones through the exact 32-bit forms. Each step stores what the
// whole-plane primitive would (saturation, halves to even).
template <class T>
struct Lanes {
    using L = std::int32_t;
    static L diff(L a, L b) { return absDiff<T>(a, b); }
    static L sum(L a, L b) { return prim::detail::saturate32<T>(a + b); }
    static L mean(L a, L b) { return halfSum<T>(a, b); }
    static L scale(L v, int m) { return scaled<T>(v, m); }
};
template <>
struct Lanes<unsigned char> {
    using L = std::uint16_t;
    static L diff(L a, L b) { return static_cast<L>(a > b ? a - b : b - a); }
    // Two 8-bit samples add up to at most 510, so the limit can be applied after the addition
    // without losing a carry.
    static L sum(L a, L b) {
        const L s = static_cast<L>(a + b);
        return s > 255 ? L{255} : s;
    }
    // (v + the parity of v / 2) / 2: halves to even, as scaled32 with 1.
    // Every intermediate is cast back to 16 bits (none exceeds them), which
    // keeps the compiler from widening the lanes to 32 bits.
    static L mean(L a, L b) {
        // For v = 5, v >> 1 is 2 and even, so nothing is added and the result is 2. For v = 7, v
        // >> 1 is 3 and odd, so 8 >> 1 gives 4.
        const L v = static_cast<L>(a + b);
        return static_cast<L>(static_cast<L>(v + ((v >> 1) & 1)) >> 1);
    }
    // v x m / 64 with halves to even, saturated; v, m at most 255, so the
    // product and its rounding stay below 2^16.
    static L scale(L v, int m) {
        // The added 31 or 32 decides the halves: v = 1, m = 96 gives 96, and 96 + 32 = 128 becomes
        // 2, as 1.5 goes up to the even 2; v = 5, m = 32 gives 160, and 160 + 31 = 191 becomes 2,
        // as 2.5 goes down. The largest product, 65025, still fits after the addition. A factor m
        // above 255 would break that bound.
        const L p = static_cast<L>(v * static_cast<L>(m));
        const L r = static_cast<L>(static_cast<L>(p + static_cast<L>(31 + ((p >> 6) & 1))) >> 6);
        return r > 255 ? L{255} : r;
    }
};

// The options are template flags, so the inner loop holds no run-time choice. Traced for one 8-bit
// pixel: R = 100, N1 = 104, N2 = 110 give differences 4 and 10 with mean 7, then the mean of 7 and
// |104 - 110| = 6 is 6.5, rounded to 6. A chroma term of 4 at cw 32 adds 2, and km 96 turns 8 into
// 12.
template <class T, bool Chroma, bool ScaleChroma, bool ScaleKey>
void pairKeyRows(const PairKeyRows<T>& rows, ImageSize size, int cw, int km) {
    for (int y = 0; y < size.height; ++y) {
        const T* r = rows.luma[0].below(y).p;
        const T* a = rows.luma[1].below(y).p;
        const T* b = rows.luma[2].below(y).p;
        // Without chroma these pointers stand on the luma rows, so they have a valid value though
        // the loop does not use them.
        const T *rcb = r, *acb = a, *bcb = b, *rcr = r, *acr = a, *bcr = b;
        if constexpr (Chroma) {
            rcb = rows.chroma[0][0].below(y).p, acb = rows.chroma[0][1].below(y).p, bcb = rows.chroma[0][2].below(y).p;
            rcr = rows.chroma[1][0].below(y).p, acr = rows.chroma[1][1].below(y).p, bcr = rows.chroma[1][2].below(y).p;
        }
        T* k = rows.key.below(y).p;
        using Ln = Lanes<T>;
        auto meanOfDifferences = [](T ref, T first, T second) {
            return Ln::mean(Ln::diff(ref, second), Ln::diff(ref, first));
        };
        PRIM_SIMD
        for (int x = 0; x < size.width; ++x) {
            auto key = meanOfDifferences(r[x], a[x], b[x]);
            // Adding the distance between the two neighbours raises the key where each is close to
            // R but on opposite sides of it.
            key = Ln::mean(Ln::diff(a[x], b[x]), key);
            if constexpr (Chroma) {
                auto term = Ln::mean(meanOfDifferences(rcr[x], acr[x], bcr[x]), meanOfDifferences(rcb[x], acb[x], bcb[x]));
                if constexpr (ScaleChroma) term = Ln::scale(term, cw);
                key = Ln::sum(key, term);
            }
            if constexpr (ScaleKey) key = Ln::scale(key, km);
            k[x] = static_cast<T>(key);
        }
    }
}

// Turns the run-time settings into one of six compiled loops. A cw of 64 needs no scaling, and a
// km of 64 or less leaves the key as it is, so km can raise a key here but not lower it.
template <class T>
void pairKeys(const PairKeyRows<T>& rows, ImageSize size, int cw, int km) {
    const bool scaleKey = km > 64;
    if (!rows.hasChroma) {
        if (scaleKey) pairKeyRows<T, false, false, true>(rows, size, cw, km);
        else pairKeyRows<T, false, false, false>(rows, size, cw, km);
    } else if (cw != 64) {
        if (scaleKey) pairKeyRows<T, true, true, true>(rows, size, cw, km);
        else pairKeyRows<T, true, true, false>(rows, size, cw, km);
    } else {
        if (scaleKey) pairKeyRows<T, true, false, true>(rows, size, cw, km);
        else pairKeyRows<T, true, false, false>(rows, size, cw, km);
    }
}

// Both forms smooth the median-filtered key: the first with a box of width 5, the second with
// gaussKey and the caller's sigma. The sigma argument has no effect on the first.
enum class PairSmoothing { BoxOfMedian, GaussOfMedian };

// R at r, N1 at p1, N2 at p2 (N1 = N2 for the shift forms). The key is
// made in one pass (pairKeys); the scratch T then holds the copy the median
// reads, and L the median, as after the whole-plane steps.
template <class Image, class T>
void pairCandidateCore(const Image& R, const Image& N1, const Image& N2, int cw, int km, Point2 r, Point2 p1,
                       Point2 p2, ImageBuf<T>& K, Image& O, ImageBuf<T>& L, ImageBuf<T>& Tb, PairSmoothing smoothing,
                       float sigma) {
    // The region is taken from K, so K must already have the wanted size, and O, L and Tb must
    // hold at least as much.
    const RegionOps<T> ops = opsOver<T>(K.size);
    const Pos<T> k = at(K), t = at(Tb);
    PairKeyRows<T> rows{{sample(R, 0, r.x, r.y), sample(N1, 0, p1.x, p1.y), sample(N2, 0, p2.x, p2.y)}, {}, {}, k};
    // A cw of 8 or less, at most an eighth of the neutral 64, drops the chroma term altogether.
    // The one-plane callers pass 0.
    const bool chroma = planesOf<Image>() == 3 && cw > 8;
    if constexpr (planesOf<Image>() == 3) {
        for (int c = 1; c <= 2; ++c) {
            rows.chroma[c - 1][0] = sample(R, c, r.x, r.y);
            rows.chroma[c - 1][1] = sample(N1, c, p1.x, p1.y);
            rows.chroma[c - 1][2] = sample(N2, c, p2.x, p2.y);
        }
        rows.hasChroma = chroma;
    }
    pairKeys(rows, K.size, chroma ? cw : 64, km);
    // The order matters: the median works on the raw key, its result is kept in L, and the
    // smoothing then changes K. In both smoothing modes the caller finds the unsmoothed median in
    // L.
    ops.median(k, t);
    ops.copy(k, at(L));
    if (smoothing == PairSmoothing::BoxOfMedian) ops.box(at(L), k, 5);
    else detail::gaussKey(K, Tb, sigma);
    // The proposed pixel is the mean of the two neighbours; R shapes the key but does not enter O.
    for (int c = 0; c < planesOf<Image>(); ++c)
        ops.mean(sample(N1, c, p1.x, p1.y), sample(N2, c, p2.x, p2.y), out(O, c));
}

// ---- sum keys ----
void sumKeyCore(const Planes8& R, const Planes8& N1, const Planes8& N2, const Planes8& N1c, const Planes8& N2c, int cw,
                int km, int ko, float sigma, Point2 r, Point2 p1, Point2 p2, Plane8& K, Planes8& O, Plane8& Tb) {
    // Here the two differences to R are added with saturation instead of averaged, so differences
    // of 4 and 10 give 14. On return K holds the smoothed key and Tb the distance between the two
    // neighbours' luma, which makes Tb a result as well as working space.
    const RegionOps<unsigned char> ops = opsOver<unsigned char>(K.size);
    const auto k = at(K), t = at(Tb);
    ops.diff(at(R, 0, r.x, r.y), at(N1, 0, p1.x, p1.y), k);
    ops.diff(at(R, 0, r.x, r.y), at(N2, 0, p2.x, p2.y), t);
    ops.addSat(t, k);
    if (cw > 8) {
        for (int c = 1; c <= 2; ++c) {
            // O's planes 1 and 2 collect the chroma sums for now, and Tb is borrowed for the
            // second difference of each plane.
            ops.diff(at(R, c, r.x, r.y), at(N1, c, p1.x, p1.y), at(O, c));
            ops.diff(at(R, c, r.x, r.y), at(N2, c, p2.x, p2.y), t);
            ops.addSat(t, at(O, c));
        }
        ops.chromaTerm(at(O, 1), at(O, 2), cw, k);
    }
    if (km > 64) ops.scale(k, km);
    detail::gaussKey(K, Tb, sigma);
    // Has to come after gaussKey, which is handed Tb too; computed earlier, the neighbour distance
    // would be lost.
    ops.diff(at(N1, 0, p1.x, p1.y), at(N2, 0, p2.x, p2.y), t);
    // Both costs are raised by the same amount after scaling and smoothing, so ko is a flat
    // penalty that km does not multiply.
    if (ko > 0) {
        ops.addConst(k, ko);
        ops.addConst(t, ko);
    }
    // The output comes from N1c and N2c, while the costs were measured on N1 and N2, so the pixels
    // that are blended may be a different rendering of the frames that were compared.
    for (int c = 0; c < 3; ++c) ops.mean(at(N1c, c, p1.x, p1.y), at(N2c, c, p2.x, p2.y), at(O, c));
}

// ---- field lines ----

constexpr float kSep3[3] = {0.274068624f, 0.451862752f, 0.274068624f};
// Like kSep3, these kernels are symmetric and their weights add up to 1 within float precision, so
// smoothing keeps the level of a flat area. The edge-line form pairs lengths 3 and 5, the
// trajectory form 5 and 9.
constexpr float kSep5[5] = {0.152469143f, 0.221841291f, 0.251379132f, 0.221841291f, 0.152469143f};
constexpr float kSep9[9] = {0.0816744193f, 0.101645462f, 0.118835583f, 0.130515352f, 0.134658352f,
                            0.130515352f,  0.118835583f, 0.101645462f, 0.0816744193f};

// Gauss takes its width from the sigma of the call, while Separable uses the fixed kernels and
// ignores sigma.
enum class KeySmoothing { Gauss, Separable };

// Both cost planes of an edge-line candidate by km / 64, then raised by ko.
template <class T>
void scaleAndRaise(const RegionOps<T>& ops, Pos<T> w, Pos<T> k, int km, int ko) {
    // Differs from the frame-pair cores in that a km below 64 is applied too and lowers the costs.
    // The raise comes after the scaling, so ko keeps its size: a cost of 20 with km 96 and ko 10
    // becomes 30 and then 40.
    if (km != 64) {
        ops.scale(w, km);
        ops.scale(k, km);
    }
    if (ko != 0) {
        ops.addConst(w, ko);
        ops.addConst(k, ko);
    }
}

template <class T>
void edgeLineOnePlane(const ImageBuf<T>& S, const ImageBuf<T>& B, const ImageBuf<T>& A, const ImageSize* size, int km,
                      int ko, Point2 a, Point2 p1, Point2 p2, ImageBuf<T>& K, ImageBuf<T>& W, ImageBuf<T>& O) {
    // The region comes from size, which is dereferenced without a check and must not be null.
    const RegionOps<T> ops = opsOver<T>(*size);
    const Pos<T> k = at(K), w = at(W);
    // K and W take turns as working planes. The mean mismatch between A and the two positions in B
    // goes to W, and the 3-wide box reads it there and writes K, after which W is free for its
    // final content.
    ops.diff(at(A, a.x, a.y), at(B, p1.x, p1.y), w);
    ops.diff(at(A, a.x, a.y), at(B, p2.x, p2.y), k);
    ops.mean(k, w, w);
    ops.box(w, k, 3);
    // W becomes the distance between the two samples that will be averaged, and K the smoothed
    // mismatch plus that distance, so a pair that disagrees with itself is penalised in both
    // planes.
    ops.diff(at(S, p1.x, p1.y), at(S, p2.x, p2.y), w);
    ops.addSat(w, k);
    scaleAndRaise(ops, w, k, km, ko);
    ops.mean(at(S, p1.x, p1.y), at(S, p2.x, p2.y), at(O));
}

void edgeLineThreePlanes(const Planes8& S, const Plane8& B, const Plane8& A, const ImageSize* size, int cw, int km,
                         float sigma, int ko, Point2 a, Point2 p1, Point2 p2, Plane8& K, Plane8& W, Planes8& O,
                         Plane8& Tb, KeySmoothing smoothing) {
    // Follows the one-plane form, but smooths K in place with Tb as working space and adds a
    // chroma term to W.
    const RegionOps<unsigned char> ops = opsOver<unsigned char>(*size);
    const auto k = at(K), w = at(W);
    ops.diff(at(A, a.x, a.y), at(B, p1.x, p1.y), w);
    ops.diff(at(A, a.x, a.y), at(B, p2.x, p2.y), k);
    ops.mean(w, k, k);
    if (smoothing == KeySmoothing::Separable) ops.separable(k, at(Tb), kSep3, 3, kSep5, 5);
    else detail::gaussKey(K, Tb, sigma);
    ops.diff(at(S, 0, p1.x, p1.y), at(S, 0, p2.x, p2.y), w);
    // The luma distance is added to K before the chroma term joins W, so chroma influences W and
    // leaves K unchanged.
    ops.addSat(w, k);
    if (cw > 8) {
        ops.diff(at(S, 1, p1.x, p1.y), at(S, 1, p2.x, p2.y), at(O, 0));
        ops.diff(at(S, 2, p1.x, p1.y), at(S, 2, p2.x, p2.y), at(O, 1));
        ops.chromaTerm(at(O, 0), at(O, 1), cw, w);
    }
    scaleAndRaise(ops, w, k, km, ko);
    // Planes 0 and 1 of O held chroma differences until chromaTerm read them, so the means can be
    // written only now.
    for (int c = 0; c < 3; ++c) ops.mean(at(S, c, p1.x, p1.y), at(S, c, p2.x, p2.y), at(O, c));
}

// The one-plane trajectory candidate's rows y0 .. y1-1 of a region of
// `size` (every step of the telling member, per row: the box reads the
// summed differences of the two rows on either side from a ring of five,
// and the weight key the difference of the row below). The scratch plane
// receives d(Xp, Zp) when asked for.
template <class T>
void trajectoryRows(Pos<T> A, Pos<T> B, Pos<T> X, Pos<T> Xp, Pos<T> Yp, Pos<T> Zp, ImageSize size, int km, Pos<T> K,
                    Pos<T> W, Pos<T> O, const Pos<T>* scratch, int y0, int y1, CandidateRows<T>& work) {
    using Ln = Lanes<T>;
    using L = typename Ln::L;
    // The buffers in CandidateRows are declared elsewhere with their own lane type; it has to
    // match, because their data is used here through pointers to L.
    static_assert(std::is_same_v<L, typename CandidateRows<T>::Lane>);
    const int w = size.width, h = size.height;
    // A scale of 64 leaves every value as it is, and the mean of a value
    // with itself is that value: both steps run unconditionally, which keeps
    // branches out of the row loops.
    const bool box = w > 4 && h > 4;
    // The working buffers belong to the caller and are resized per call, so repeated calls of the
    // same width can reuse their memory. Their old contents do not matter, since the rows needed
    // are summed afresh.
    work.ring.resize(static_cast<std::size_t>(5) * w);
    work.columns.resize(static_cast<std::size_t>(w));
    // Five consecutive rows fall on five different places: for y = 7, rows 5 to 9 use places 0 to
    // 4. Row 10 then replaces row 5, which the box of row 8 no longer needs.
    auto ringRow = [&](int y) { return work.ring.data() + static_cast<std::size_t>(y % 5) * w; };
    // The summed differences of row y into the ring.
    auto sumRow = [&](int y) {
        const T *a = A.below(y).p, *xp = Xp.below(y).p, *b = B.below(y).p, *yp = Yp.below(y).p;
        L* s = ringRow(y);
        PRIM_SIMD
        for (int x = 0; x < w; ++x) s[x] = Ln::sum(Ln::diff(a[x], xp[x]), Ln::diff(b[x], yp[x]));
    };
    // Starting two rows above the band gives its first row a full box without help from an earlier
    // call. A band from row 3 begins summing at row 1; near the top the start is held at row 0.
    int summed = std::max(y0 - 2, 0);  // the next row to sum
    L* columns = work.columns.data();
    for (int y = y0; y < y1; ++y) {
        const T *a = A.below(y).p, *xp = Xp.below(y).p, *b = B.below(y).p, *yp = Yp.below(y).p;
        // The row below is held at the last row, which is how the last row comes to be averaged
        // with itself.
        const T *zp = Zp.below(y).p, *below = Yp.below(y + 1 < h ? y + 1 : y).p;
        const T* bNext = B.below(y + 1 < h ? y + 1 : y).p;
        T *k = K.below(y).p, *wk = W.below(y).p;
        // Key: d(A, Xp) in the border, the 5 x 5 mean of the sums inside.
        const bool boxRow = box && y >= 2 && y <= h - 3;
        auto border = [&](int x) { k[x] = static_cast<T>(Ln::scale(Ln::diff(a[x], xp[x]), km)); };
        // Rows closer than two to the top or bottom have no full box and take the plain difference
        // across their width. The four border columns of the other rows are distinct, because box
        // requires w > 4.
        if (boxRow) {
            for (const int x : {0, 1, w - 2, w - 1}) border(x);
        } else {
            PRIM_SIMD
            for (int x = 0; x < w; ++x) border(x);
        }
        if (boxRow) {
            // Sums just the rows the box newly needs, usually one per output row, and five when
            // row 2 is the first. The limit y + 2 does not pass the last row, since boxRow ends at
            // h - 3.
            for (; summed <= y + 2; ++summed) sumRow(summed);
            const L *r0 = ringRow(y - 2), *r1 = ringRow(y - 1), *r2 = ringRow(y), *r3 = ringRow(y + 1),
                    *r4 = ringRow(y + 2);
            // Adding the five rows per column first leaves five additions' worth of work per pixel
            // for the row pass. For 8-bit data a column reaches at most 1275 and the whole box
            // 6375, so 16-bit lanes suffice.
            PRIM_SIMD
            for (int x = 0; x < w; ++x) columns[x] = static_cast<L>(r0[x] + r1[x] + r2[x] + r3[x] + r4[x]);
            PRIM_SIMD
            for (int x = 2; x < w - 2; ++x) {
                // The five column sums start at x - 2, which centres the box on x; the loop limits
                // keep the last one at w - 1.
                const L v = prim::detail::boxMeanOf<T, 5>(prim::detail::rowOfColumnSums<5>(columns, x - 2));
                k[x] = static_cast<T>(Ln::scale(v, km));
            }
        }
        // Weight key: d(B, Yp) meaned with the row below's (the last row
        // with itself), then with d(Xp, Zp).
        PRIM_SIMD
        for (int x = 0; x < w; ++x) {
            // Traced with numbers: line differences of 6 and 8 average to 7, and with |Xp - Zp| =
            // 10 the mean of 17 / 2 = 8.5 is rounded to the even 8, before km is applied.
            const L rows = Ln::mean(Ln::diff(b[x], yp[x]), Ln::diff(bNext[x], below[x]));
            const L v = Ln::mean(Ln::diff(xp[x], zp[x]), rows);
            wk[x] = static_cast<T>(Ln::scale(v, km));
        }
        // This plane receives the difference without the km scaling that the weight key gets.
        if (scratch) {
            T* t = scratch->below(y).p;
            PRIM_SIMD
            for (int x = 0; x < w; ++x) t[x] = static_cast<T>(Ln::diff(xp[x], zp[x]));
        }
        // The proposal is X itself, copied unchanged; the other positions contribute to the costs
        // alone.
        std::copy(X.below(y).p, X.below(y).p + w, O.below(y).p);
    }
}

template <class T>
void trajectoryOnePlane(const ImageBuf<T>& B, const ImageBuf<T>& A, Point2 a, const ImageSize* size, int km,
                        const ImageBuf<T>& X, const ImageBuf<T>& Xp, Point2 p1, const ImageBuf<T>& Yp, Point2 p2,
                        const ImageBuf<T>& Zp, Point2 p3, ImageBuf<T>& K, ImageBuf<T>& W, ImageBuf<T>& O,
                        ImageBuf<T>& Tb) {
    // Runs all rows at once with temporary buffers and fills Tb, whereas the row-wise entry points
    // borrow the caller's buffers and skip that plane.
    CandidateRows<T> work;
    const Pos<T> t = at(Tb);
    trajectoryRows(at(A, a.x, a.y), at(B, a.x, a.y), at(X, p1.x, p1.y), at(Xp, p1.x, p1.y), at(Yp, p2.x, p2.y),
                   at(Zp, p3.x, p3.y), *size, km, at(K), at(W), at(O), &t, 0, size->height, work);
}

void trajectoryThreePlanes(const Planes8& R3, const Plane8& B, const Plane8& A, Point2 a, const ImageSize* size,
                           float sigma, int cw, int km, const Planes8& X3, const Plane8& Xp, Point2 p1,
                           const Planes8& Y3, const Plane8& Yp, Point2 p2, const Plane8& Zp, Point2 p3, Plane8& K,
                           Plane8& W, Planes8& O, Plane8& Tb, KeySmoothing smoothing) {
    const RegionOps<unsigned char> ops = opsOver<unsigned char>(*size);
    const auto k = at(K), w = at(W), t = at(Tb);
    // K is the saturated sum of the mismatches of A with Xp and of B with Yp, smoothed as a whole.
    // W is built separately afterwards from B against Yp and Xp against Zp, so smoothing does not
    // touch it.
    ops.diff(at(A, a.x, a.y), at(Xp, p1.x, p1.y), k);
    ops.diff(at(B, a.x, a.y), at(Yp, p2.x, p2.y), w);
    ops.addSat(w, k);
    if (smoothing == KeySmoothing::Separable) ops.separable(k, t, kSep5, 5, kSep9, 9);
    else detail::gaussKey(K, Tb, sigma);
    ops.diff(at(B, a.x, a.y), at(Yp, p2.x, p2.y), w);
    ops.copy(w, at(O, 0));
    ops.rowMean(w, at(O, 0));
    ops.diff(at(Xp, p1.x, p1.y), at(Zp, p3.x, p3.y), t);
    ops.mean(t, w, w);
    // The chroma mismatch between R3 and Y3 goes into W alone. R3 and Y3 are read in planes 1 and
    // 2 only, as their luma is represented by B and Yp.
    if (cw > 8) {
        ops.diff(at(R3, 1, a.x, a.y), at(Y3, 1, p2.x, p2.y), at(O, 1));
        ops.diff(at(R3, 2, a.x, a.y), at(Y3, 2, p2.x, p2.y), at(O, 2));
        ops.chromaTerm(at(O, 1), at(O, 2), cw, w);
    }
    // A km of 64 or less leaves both costs as they are, unlike trajectoryRows, which applies the
    // factor without a condition.
    if (km > 64) {
        ops.scale(k, km);
        ops.scale(w, km);
    }
    // O's planes were working space up to here; now they take the pixels of X3 unaltered.
    for (int c = 0; c < 3; ++c) ops.copy(at(X3, c, p1.x, p1.y), at(O, c));
}

// ---- unsmoothed neighbour pairs ----

// The centre's luma and the two neighbours' luma, at their positions.
struct Neighbours {
    // Kept apart from the images that are blended, so the key can be measured on other luma planes
    // than those that go into O.
    Pos<unsigned char> q, aY, bY;
};

void meanOfPair(const RegionOps<unsigned char>& ops, const Planes8& A, const Planes8& B, Point2 a, Point2 b,
                Planes8& O) {
    for (int c = 0; c < 3; ++c) ops.mean(at(B, c, b.x, b.y), at(A, c, a.x, a.y), at(O, c));
}

// K becomes the mean of the two distances to the centre, and D, first used for one of them, ends
// as the distance between A and B themselves. That distance uses plane 0 of the blended images,
// not n.aY and n.bY. No smoothing, scaling or chroma is applied.
void meanKeyCore(const RegionOps<unsigned char>& ops, Neighbours n, const Planes8& A, const Planes8& B, Point2 a,
                 Point2 b, Plane8& D, Plane8& K, Planes8& O) {
    ops.diff(n.bY, n.q, at(D));
    ops.diff(n.aY, n.q, at(K));
    ops.mean(at(D), at(K), at(K));
    ops.diff(at(B, 0, b.x, b.y), at(A, 0, a.x, a.y), at(D));
    meanOfPair(ops, A, B, a, b, O);
}

}  // namespace

void shiftPairCandidate_8u_P3(const Planes8& R, const Planes8& N, unsigned char cw, unsigned char km, int rx, int ry,
                              int p1x, int p1y, int p2x, int p2y, Plane8& K, Planes8& O, Plane8& L, Plane8& T) {
    // The shift form compares two positions of one frame, so N is passed for both neighbours.
    pairCandidateCore(R, N, N, cw, km, {rx, ry}, {p1x, p1y}, {p2x, p2y}, K, O, L, T,
                      PairSmoothing::BoxOfMedian, 0.0f);
}
void framePairCandidate_8u_P3(const Planes8& R, const Planes8& N1, const Planes8& N2, unsigned char cw,
                              unsigned char km, int rx, int ry, int p1x, int p1y, int p2x, int p2y, Plane8& K,
                              Planes8& O, Plane8& L, Plane8& T) {
    pairCandidateCore(R, N1, N2, cw, km, {rx, ry}, {p1x, p1y}, {p2x, p2y}, K, O, L, T,
                      PairSmoothing::BoxOfMedian, 0.0f);
}
void shiftPairCandidateTile_8u_P3(const Planes8& R, const Planes8& N, unsigned char cw, unsigned char km, int rx,
                                  int ry, float sigma, int p1x, int p1y, int p2x, int p2y, Plane8& K, Planes8& O,
                                  Plane8& M, Plane8& T) {
    pairCandidateCore(R, N, N, cw, km, {rx, ry}, {p1x, p1y}, {p2x, p2y}, K, O, M, T,
                      PairSmoothing::GaussOfMedian, sigma);
}
// Sigma stands between rx and ry here and after ry in the shift form. Since int and float convert
// silently, a swapped argument compiles and moves the region, so calls need care with the order.
void framePairCandidateTile_8u_P3(const Planes8& R, const Planes8& N1, const Planes8& N2, unsigned char cw,
                                  unsigned char km, int rx, float sigma, int ry, int p1x, int p1y, int p2x, int p2y,
                                  Plane8& K, Planes8& O, Plane8& M, Plane8& T) {
    pairCandidateCore(R, N1, N2, cw, km, {rx, ry}, {p1x, p1y}, {p2x, p2y}, K, O, M, T,
                      PairSmoothing::GaussOfMedian, sigma);
}
void shiftPairCandidate_8u_C1(const Plane8& R, const Plane8& N, unsigned char km, int rx, int ry, int p1x, int p1y,
                              int p2x, int p2y, Plane8& K, Plane8& O, Plane8& L, Plane8& T) {
    pairCandidateCore(R, N, N, 0, km, {rx, ry}, {p1x, p1y}, {p2x, p2y}, K, O, L, T,
                      PairSmoothing::BoxOfMedian, 0.0f);
}
void shiftPairCandidate_16s_C1(const Plane16& R, const Plane16& N, short km, int rx, int ry, int p1x, int p1y,
                               int p2x, int p2y, Plane16& K, Plane16& O, Plane16& L, Plane16& T) {
    // Scale factors for 16-bit planes are short, so they can go beyond the 255 that limits the
    // 8-bit forms. The 0 is cw, which has no meaning with one plane.
    pairCandidateCore(R, N, N, 0, km, {rx, ry}, {p1x, p1y}, {p2x, p2y}, K, O, L, T,
                      PairSmoothing::BoxOfMedian, 0.0f);
}
void framePairCandidate_8u_C1(const Plane8& R, const Plane8& N1, const Plane8& N2, unsigned char km, int rx, int ry,
                              int p1x, int p1y, int p2x, int p2y, Plane8& K, Plane8& O, Plane8& L, Plane8& T) {
    pairCandidateCore(R, N1, N2, 0, km, {rx, ry}, {p1x, p1y}, {p2x, p2y}, K, O, L, T,
                      PairSmoothing::BoxOfMedian, 0.0f);
}
void framePairCandidate_16s_C1(const Plane16& R, const Plane16& N1, const Plane16& N2, short km, int rx, int ry,
                               int p1x, int p1y, int p2x, int p2y, Plane16& K, Plane16& O, Plane16& L, Plane16& T) {
    pairCandidateCore(R, N1, N2, 0, km, {rx, ry}, {p1x, p1y}, {p2x, p2y}, K, O, L, T,
                      PairSmoothing::BoxOfMedian, 0.0f);
}

void selfPairCandidate_8u_P3(const Planes8& F, const ImageSize* size, unsigned char cw, unsigned char km, int p1x,
                             int p1y, float sigma, int p2x, int p2y, Plane8& K, Plane8& M, Planes8& O, Plane8& T) {
    const RegionOps<unsigned char> ops = opsOver<unsigned char>(*size);
    const auto k = at(K);
    // The key compares two positions of the same image with each other and involves no third
    // reference sample.
    ops.diff(at(F, 0, p1x, p1y), at(F, 0, p2x, p2y), k);
    if (cw > 8) {
        ops.diff(at(F, 1, p1x, p1y), at(F, 1, p2x, p2y), at(O, 0));
        ops.diff(at(F, 2, p1x, p1y), at(F, 2, p2x, p2y), at(O, 1));
        ops.chromaTerm(at(O, 0), at(O, 1), cw, k);
    }
    if (km != 64) ops.scale(k, km);
    // M receives the median-filtered key before the Gaussian changes K, so the caller has both the
    // sharper and the smoother cost.
    ops.median(k, at(T));
    ops.copy(k, at(M));
    detail::gaussKey(K, T, sigma);
    for (int c = 0; c < 3; ++c) ops.mean(at(F, c, p1x, p1y), at(F, c, p2x, p2y), at(O, c));
}

void fieldPairCandidateMaxKey_8u_P3(const Planes8& R, const ImageSize* size, unsigned char cw, unsigned char km,
                                    const Planes8& X, int p1x, float sigma, int p1y, const Planes8& Y, int p2x,
                                    int p2y, int r1x, int r1y, const Planes8& Z, int z1x, int z1y, int r2x, int r2y,
                                    const Planes8& U, int u2x, int u2y, Plane8& K, Plane8& M, Planes8& O,
                                    Plane8& T) {
    const RegionOps<unsigned char> ops = opsOver<unsigned char>(*size);
    // Plane 1 of O is lent to the second cost. It must be merged into K before the chroma block,
    // which overwrites that plane.
    const auto k = at(K), aPlane = at(O, 1);
    ops.diff(at(X, 0, p1x, p1y), at(Y, 0, p2x, p2y), k);
    ops.diff(at(R, 0, r1x, r1y), at(Z, 0, z1x, z1y), aPlane);
    ops.diff(at(R, 0, r2x, r2y), at(U, 0, u2x, u2y), at(T));
    ops.mean(at(T), aPlane, aPlane);
    // K keeps the larger of the X to Y distance and the mean mismatch of R with Z and U, so one
    // good match cannot hide a poor one.
    ops.maxInto(k, aPlane);
    // Merges the mismatch of the next row as well: with a height of 4, rows 0 to 2 of K are
    // compared with rows 1 to 3. The last row has no successor and keeps its own value, and a
    // region of one row skips the step.
    const RegionOps<unsigned char> upper = opsOver<unsigned char>({size->width, size->height - 1});
    if (size->height > 1) upper.maxInto(k, aPlane.below(1));
    if (cw > 8) {
        ops.diff(at(X, 1, p1x, p1y), at(Y, 1, p2x, p2y), at(O, 0));
        ops.diff(at(X, 2, p1x, p1y), at(Y, 2, p2x, p2y), at(O, 1));
        ops.chromaTerm(at(O, 0), at(O, 1), cw, k);
    }
    if (km > 64) ops.scale(k, km);
    ops.median(k, at(T));
    ops.copy(k, at(M));
    detail::gaussKey(K, T, sigma);
    for (int c = 0; c < 3; ++c) ops.mean(at(X, c, p1x, p1y), at(Y, c, p2x, p2y), at(O, c));
}

void shiftPairCandidateSumKey_8u_P3(const Planes8& R, const Planes8& N, const Planes8& Nc, unsigned char cw,
                                    unsigned char km, unsigned char ko, float sigma, int rx, int ry, int p1x,
                                    int p1y, int p2x, int p2y, Plane8& K, Planes8& O, Plane8& T) {
    // One frame serves as both neighbours, and Nc supplies the blended pixels for both positions.
    sumKeyCore(R, N, N, Nc, Nc, cw, km, ko, sigma, {rx, ry}, {p1x, p1y}, {p2x, p2y}, K, O, T);
}
void framePairCandidateSumKey_8u_P3(const Planes8& R, const Planes8& N1, const Planes8& N2, const Planes8& N1c,
                                    const Planes8& N2c, unsigned char cw, float sigma, unsigned char km, int rx,
                                    int ry, int p1x, int p1y, int p2x, int p2y, Plane8& K, Planes8& O, Plane8& T) {
    // The frame form has no ko parameter and passes 0, so neither cost is raised.
    sumKeyCore(R, N1, N2, N1c, N2c, cw, km, 0, sigma, {rx, ry}, {p1x, p1y}, {p2x, p2y}, K, O, T);
}

void framePairCandidateGauss_8u_P3(const Planes8& R, const ImageSize* size, unsigned char cw, unsigned char km,
                                   int rx, int ry, float sigma, const Planes8& N1, int p1x, int p1y,
                                   const Planes8& N2, int p2x, int p2y, Plane8& K, Planes8& O, Plane8& T) {
    // The key is the mean distance of both neighbours to R, without the distance between the
    // neighbours that pairCandidateCore includes.
    const RegionOps<unsigned char> ops = opsOver<unsigned char>(*size);
    const auto k = at(K), t = at(T);
    ops.diff(at(R, 0, rx, ry), at(N2, 0, p2x, p2y), k);
    ops.diff(at(R, 0, rx, ry), at(N1, 0, p1x, p1y), t);
    ops.mean(t, k, k);
    if (cw > 8) {
        for (int c = 1; c <= 2; ++c) {
            ops.diff(at(R, c, rx, ry), at(N1, c, p1x, p1y), at(O, c));
            ops.diff(at(R, c, rx, ry), at(N2, c, p2x, p2y), t);
            // The chroma differences are averaged like the luma ones, so both parts of the key are
            // on the same scale before cw is applied.
            ops.mean(t, at(O, c), at(O, c));
        }
        ops.chromaTerm(at(O, 1), at(O, 2), cw, k);
    }
    ops.median(k, t);
    detail::gaussKey(K, T, sigma);
    // Scaling comes last here, after the median and the Gaussian, so the filters see the unscaled
    // cost; pairCandidateCore scales before it filters.
    if (km > 64) ops.scale(k, km);
    for (int c = 0; c < 3; ++c) ops.mean(at(N1, c, p1x, p1y), at(N2, c, p2x, p2y), at(O, c));
}

void edgeLineCandidate_8u_C1(const Plane8& S, const Plane8& B, const Plane8& A, const ImageSize* size,
                             unsigned char km, unsigned char ko, int ax, int ay, int p1x, int p1y, int p2x, int p2y,
                             Plane8& K, Plane8& W, Plane8& O) {
    edgeLineOnePlane(S, B, A, size, km, ko, {ax, ay}, {p1x, p1y}, {p2x, p2y}, K, W, O);
}
void edgeLineCandidate_16s_C1(const Plane16& S, const Plane16& B, const Plane16& A, const ImageSize* size, short km,
                              short ko, int ax, int ay, int p1x, int p1y, int p2x, int p2y, Plane16& K, Plane16& W,
                              Plane16& O) {
    edgeLineOnePlane(S, B, A, size, km, ko, {ax, ay}, {p1x, p1y}, {p2x, p2y}, K, W, O);
}
void edgeLineCandidate_8u_P3(const Planes8& S, const Plane8& B, const Plane8& A, const ImageSize* size,
                             unsigned char cw, unsigned char km, float sigma, unsigned char ko, int ax, int ay,
                             int p1x, int p1y, int p2x, int p2y, Plane8& K, Plane8& W, Planes8& O, Plane8& T) {
    edgeLineThreePlanes(S, B, A, size, cw, km, sigma, ko, {ax, ay}, {p1x, p1y}, {p2x, p2y}, K, W, O, T,
                        KeySmoothing::Gauss);
}
void edgeLineCandidateSep_8u_P3(const Planes8& S, const Plane8& B, const Plane8& A, const ImageSize* size,
                                unsigned char cw, unsigned char km, unsigned char ko, int ax, int ay, int p1x,
                                int p1y, int p2x, int p2y, Plane8& K, Plane8& W, Planes8& O, Plane8& T) {
    // The 0.0f fills the sigma place, which the separable smoothing does not read.
    edgeLineThreePlanes(S, B, A, size, cw, km, 0.0f, ko, {ax, ay}, {p1x, p1y}, {p2x, p2y}, K, W, O, T,
                        KeySmoothing::Separable);
}

// The unnamed planes are accepted but not read: with one plane there is no chroma to take from
// them.
void trajectoryCandidate_8u_C1(const Plane8&, const Plane8& B, const Plane8& A, int ax, int ay,
                               const ImageSize* size, unsigned char km, const Plane8& X, const Plane8& Xp, int p1x,
                               int p1y, const Plane8&, const Plane8& Yp, int p2x, int p2y, const Plane8&,
                               const Plane8& Zp, int p3x, int p3y, Plane8& K, Plane8& W, Plane8& O, Plane8& T) {
    trajectoryOnePlane(B, A, {ax, ay}, size, km, X, Xp, {p1x, p1y}, Yp, {p2x, p2y}, Zp, {p3x, p3y}, K, W, O, T);
}
void trajectoryCandidate_16s_C1(const Plane16&, const Plane16& B, const Plane16& A, int ax, int ay,
                                const ImageSize* size, short km, const Plane16& X, const Plane16& Xp, int p1x,
                                int p1y, const Plane16&, const Plane16& Yp, int p2x, int p2y, const Plane16&,
                                const Plane16& Zp, int p3x, int p3y, Plane16& K, Plane16& W, Plane16& O,
                                Plane16& T) {
    trajectoryOnePlane(B, A, {ax, ay}, size, km, X, Xp, {p1x, p1y}, Yp, {p2x, p2y}, Zp, {p3x, p3y}, K, W, O, T);
}
// Computes rows y0 to y1 - 1, clipped to the region, and writes those rows of K, W and O alone,
// though it reads source rows up to two beyond the band. Bands can therefore be computed in any
// order; calls that overlap in time need separate work objects, because the ring is rewritten. An
// empty band writes nothing.
void trajectoryCandidateRows_8u_C1(const Plane8& B, const Plane8& A, int ax, int ay, const ImageSize* size,
                                   unsigned char km, const Plane8& X, const Plane8& Xp, int p1x, int p1y,
                                   const Plane8& Yp, int p2x, int p2y, const Plane8& Zp, int p3x, int p3y, Plane8& K,
                                   Plane8& W, Plane8& O, int y0, int y1, CandidateRows<unsigned char>& work) {
    trajectoryRows<unsigned char>(at(A, ax, ay), at(B, ax, ay), at(X, p1x, p1y), at(Xp, p1x, p1y), at(Yp, p2x, p2y),
                   at(Zp, p3x, p3y), *size, km, at(K), at(W), at(O), nullptr, std::max(y0, 0),
                   std::min(y1, size->height), work);
}
void trajectoryCandidateRows_16s_C1(const Plane16& B, const Plane16& A, int ax, int ay, const ImageSize* size,
                                    short km, const Plane16& X, const Plane16& Xp, int p1x, int p1y,
                                    const Plane16& Yp, int p2x, int p2y, const Plane16& Zp, int p3x, int p3y,
                                    Plane16& K, Plane16& W, Plane16& O, int y0, int y1, CandidateRows<short>& work) {
    // No scratch plane is passed, so the Xp to Zp difference is folded into W but not stored on
    // its own.
    trajectoryRows<short>(at(A, ax, ay), at(B, ax, ay), at(X, p1x, p1y), at(Xp, p1x, p1y), at(Yp, p2x, p2y),
                   at(Zp, p3x, p3y), *size, km, at(K), at(W), at(O), nullptr, std::max(y0, 0),
                   std::min(y1, size->height), work);
}
void trajectoryCandidate_8u_P3(const Planes8& R3, const Plane8& B, const Plane8& A, int ax, int ay,
                               const ImageSize* size, float sigma, unsigned char cw, unsigned char km,
                               const Planes8& X3, const Plane8& Xp, int p1x, int p1y, const Planes8& Y3,
                               const Plane8& Yp, int p2x, int p2y, const Planes8&, const Plane8& Zp, int p3x,
                               int p3y, Plane8& K, Plane8& W, Planes8& O, Plane8& T) {
    trajectoryThreePlanes(R3, B, A, {ax, ay}, size, sigma, cw, km, X3, Xp, {p1x, p1y}, Y3, Yp, {p2x, p2y}, Zp,
                          {p3x, p3y}, K, W, O, T, KeySmoothing::Gauss);
}
void trajectoryCandidateSep_8u_P3(const Planes8& R3, const Plane8& B, const Plane8& A, int ax, int ay,
                                  const ImageSize* size, unsigned char cw, unsigned char km, const Planes8& X3,
                                  const Plane8& Xp, int p1x, int p1y, const Planes8& Y3, const Plane8& Yp, int p2x,
                                  int p2y, const Planes8&, const Plane8& Zp, int p3x, int p3y, Plane8& K, Plane8& W,
                                  Planes8& O, Plane8& T) {
    trajectoryThreePlanes(R3, B, A, {ax, ay}, size, 0.0f, cw, km, X3, Xp, {p1x, p1y}, Y3, Yp, {p2x, p2y}, Zp,
                          {p3x, p3y}, K, W, O, T, KeySmoothing::Separable);
}

// The offsets are relative to x0, y0: with x0 = 16 and ax = -2 the A sample is read from column
// 14. K is the saturated sum of both distances to Q, and O's plane 0 holds one of them until the
// means replace it.
void pairCandidateSumKey_8u_P3(const Planes8& Q, const Planes8& A, const Planes8& B, int x0, int y0, int ax, int ay,
                               int bx, int by, Plane8& K, Planes8& O) {
    const RegionOps<unsigned char> ops = opsOver<unsigned char>(K.size);
    const Point2 a{x0 + ax, y0 + ay}, b{x0 + bx, y0 + by};
    ops.diff(at(B, 0, b.x, b.y), at(Q, 0, x0, y0), at(K));
    ops.diff(at(A, 0, a.x, a.y), at(Q, 0, x0, y0), at(O, 0));
    ops.addSat(at(O, 0), at(K));
    meanOfPair(ops, A, B, a, b, O);
}
// Delivers a key without an output image, so the caller has to form the pixels itself. T is left
// with the distance of A to Q.
void pairSumKeyRowMean_8u_P3(const Planes8& Q, const Planes8& A, const Planes8& B, int x0, int y0, int ax, int ay,
                             int bx, int by, Plane8& K, Plane8& T) {
    const RegionOps<unsigned char> ops = opsOver<unsigned char>(K.size);
    ops.diff(at(B, 0, x0 + bx, y0 + by), at(Q, 0, x0, y0), at(K));
    ops.diff(at(A, 0, x0 + ax, y0 + ay), at(Q, 0, x0, y0), at(T));
    ops.addSat(at(T), at(K));
    ops.rowMean(at(K), at(K));
}
// K is input as well as output, so the caller must have filled it before the call. With K = 10,
// distances to Q of 12 and 8 and E = 4, the mean 10 less 4 gives 6, K rises to 16, and averaging
// with an A to B distance of 4 leaves 10.
void pairCandidateBlendKey_8u_P3(const Planes8& Q, const Planes8& A, const Planes8& B, int x0, int y0, int ax,
                                 int ay, int bx, int by, Plane8& K, const Plane8& E, Planes8& O) {
    const RegionOps<unsigned char> ops = opsOver<unsigned char>(K.size);
    const Point2 a{x0 + ax, y0 + ay}, b{x0 + bx, y0 + by};
    ops.diff(at(B, 0, b.x, b.y), at(Q, 0, x0, y0), at(O, 0));
    ops.diff(at(A, 0, a.x, a.y), at(Q, 0, x0, y0), at(O, 1));
    ops.mean(at(O, 0), at(O, 1), at(O, 1));
    // E acts as an allowance taken off the mismatch, and the saturation keeps a mismatch smaller
    // than E at 0 instead of wrapping round.
    ops.subSat(at(E), at(O, 1));
    ops.addSat(at(O, 1), at(K));
    ops.diff(at(B, 0, b.x, b.y), at(A, 0, a.x, a.y), at(O, 0));
    ops.mean(at(O, 0), at(K), at(K));
    meanOfPair(ops, A, B, a, b, O);
}
void pairCandidateMeanKey_8u_P3(const Planes8& Q, const Planes8& A, const Planes8& B, int x0, int y0, int ax, int ay,
                                int bx, int by, Plane8& D, Plane8& K, Planes8& O) {
    const Point2 a{x0 + ax, y0 + ay}, b{x0 + bx, y0 + by};
    meanKeyCore(opsOver<unsigned char>(D.size), {at(Q, 0, x0, y0), at(A, 0, a.x, a.y), at(B, 0, b.x, b.y)}, A, B, a,
                b, D, K, O);
}
// The key is measured on the separate planes Q, Ay and By, while O and the final D come from A and
// B at the same offsets.
void pairCandidateMeanKey_8u_P3C1(const Planes8& A, const Planes8& B, const Plane8& Q, const Plane8& Ay,
                                  const Plane8& By, int x0, int y0, int ax, int ay, int bx, int by, Plane8& D,
                                  Plane8& K, Planes8& O) {
    const Point2 a{x0 + ax, y0 + ay}, b{x0 + bx, y0 + by};
    meanKeyCore(opsOver<unsigned char>(D.size), {at(Q, x0, y0), at(Ay, a.x, a.y), at(By, b.x, b.y)}, A, B, a, b, D,
                K, O);
}
// The luma planes have their own offsets, yax, yay and ybx, yby, so the comparison may use other
// displacements than the blend, which stays with ax, ay and bx, by.
void pairCandidateMeanKeySplit_8u_P3C1(const Planes8& A, const Planes8& B, const Planes8& Q, const Plane8& Ay,
                                       const Plane8& By, int x0, int y0, int ax, int ay, int bx, int by, int yax,
                                       int yay, int ybx, int yby, Plane8& D, Plane8& K, Planes8& O) {
    const Point2 a{x0 + ax, y0 + ay}, b{x0 + bx, y0 + by};
    meanKeyCore(opsOver<unsigned char>(D.size),
                {at(Q, 0, x0, y0), at(Ay, x0 + yax, y0 + yay), at(By, x0 + ybx, y0 + yby)}, A, B, a, b, D, K, O);
}

}  // namespace zazor
