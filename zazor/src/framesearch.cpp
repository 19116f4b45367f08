/*
 * Finds the shift that best aligns a block of a centre picture with its neighbours, by the
 * smallest sum of absolute differences. The public functions only fix the sample type and buffer
 * layout; the templates behind them build a cost from normAt and hand it to searchLattice, which
 * picks the shift. One form fits a single shift per frame step to the whole sequence, one searches
 * each frame on its own, and one fits eight fields against two references. The caller must leave
 * enough image around the block for the largest displacement tried, as the coordinates are used
 * unclipped.
 */
#include "zazor/framesearch.h"

#include "prim/core.h"
#include "prim/stats.h"

#include <utility>

namespace zazor {
namespace {

// The plane a search reads: luma of a three-plane buffer, or the plane.
template <class T>
struct Plane {
    // Borrowed from the buffer, which keeps ownership and must outlive the view.
    const T* data;
    int step;
};
template <class T>
Plane<T> planeOf(const ImageBuf<T>& b) {
    return {b.data, b.step};
}
// This overload lets the same templates take three-plane buffers; planes 1 and 2 have no influence
// on the shift found.
template <class T>
Plane<T> planeOf(const ImageBuf3<T>& b) {
    return {b.plane[0], b.step};
}

// L1 norm of the difference of a's region at (ax, ay) and b's at (bx, by).
template <class T>
double normAt(Plane<T> a, int ax, int ay, Plane<T> b, int bx, int by, ImageSize size) {
    double norm = 0;
    prim::normDiffL1(prim::pixelAt(a.data, a.step, ax, ay), a.step, prim::pixelAt(b.data, b.step, bx, by), b.step,
                     {size.width, size.height}, &norm);
    return norm;
}

// Starting value above the cost of any real block, so the first lattice point tried becomes the
// first winner.
constexpr double kNoCost = 1e50;

// The coarse lattice of odd steps, then the four diagonal neighbours of its
// winner; strict comparisons keep the first of equal costs.
template <class Cost>
void searchLattice(int hr, int vr, Cost cost, int* dx, int* dy) {
    // For hr and vr of at least 1 the lattice reaches hr - 1 and vr - 1, and the diagonal step
    // adds one more, so cost is asked for shifts up to hr and vr in either direction.
    int bx = 0, by = 0;
    double best = kNoCost;
    // With hr = vr = 4 both axes take -3, -1, 1, 3: 16 costs, plus 4 for the diagonals, against 81
    // for a full search. Zero shift is then reached only as a diagonal neighbour, and a mixed
    // shift such as (1, 0) is not tried.
    for (int y = 1 - vr; y < vr; y += 2)
        for (int x = 1 - hr; x < hr; x += 2) {
            const double c = cost(x, y);
            if (c < best) {
                best = c;
                bx = x;
                by = y;
            }
        }
    // The coarse winner is frozen here because bx and by change inside the loop; the four
    // neighbours must all be taken around the same point.
    const int cx = bx, cy = by;
    for (const auto& [ox, oy] : {std::pair{-1, -1}, {1, -1}, {-1, 1}, {1, 1}}) {
        const double c = cost(cx + ox, cy + oy);
        if (c < best) {
            best = c;
            bx = cx + ox;
            by = cy + oy;
        }
    }
    *dx = bx;
    *dy = by;
}

// Assumes motion at constant speed: one shift per frame step is scaled by the distance k from the
// centre frame, backwards for earlier frames and forwards for later ones. frames must hold 2c + 1
// entries, and a frame at distance k is read up to k * hr columns and k * vr rows away from the
// block.
template <class Buffer>
int searchConstantVelocity(const Buffer* frames, int c, int x0, int y0, const ImageSize* size, int hr, int vr, int* dx,
                           int* dy) {
    using P = decltype(planeOf(frames[0]));
    // For c <= 0 no frame is read: the centre stays null and the loop in cost has no passes, so
    // the null plane is not used.
    const P centre = c > 0 ? planeOf(frames[c]) : P{nullptr, 0};
    const auto cost = [&](int sx, int sy) {
        double sum = 0;
        for (int k = 1; k <= c; ++k) {
            // With sx = 2, the frames at distance 2 are compared at x0 - 4 and x0 + 4.
            sum += normAt(centre, x0, y0, planeOf(frames[c - k]), x0 - k * sx, y0 - k * sy, *size);
            sum += normAt(centre, x0, y0, planeOf(frames[c + k]), x0 + k * sx, y0 + k * sy, *size);
        }
        return sum;
    };
    searchLattice(hr, vr, cost, dx, dy);
    return 1;
}

// Runs a separate search for each neighbour, so the shift is the whole displacement from the
// centre, not scaled by distance, and no frame reads farther than hr and vr.
template <class Buffer>
int searchEachFrame(const Buffer* frames, int c, int x0, int y0, const ImageSize* size, int hr, int vr, int* dx,
                    int* dy) {
    // A negative c leaves dx and dy unwritten and still returns 1.
    if (c < 0) return 1;
    const auto centre = planeOf(frames[c]);
    for (int f = 0; f <= 2 * c; ++f) {
        if (f == c) continue;
        const auto frame = planeOf(frames[f]);
        searchLattice(
            hr, vr, [&](int sx, int sy) { return normAt(centre, x0, y0, frame, x0 + sx, y0 + sy, *size); }, &dx[f],
            &dy[f]);
    }
    // The loop skips the centre, so its entry is filled here; with c = 0 this is the only entry
    // written.
    dx[c] = 0;
    dy[c] = 0;
    return 1;
}

template <class Buffer>
int searchFields(const Buffer& refEven, const Buffer& refOdd, const Buffer* const (&fields)[8], int x0, int y0,
                 const ImageSize* size, int hr, int vr, int* dx, int* dy) {
    // fields: m1, p1, m2, p2, m3, p3, m4, p4 (the order of the sum).
    const auto even = planeOf(refEven), odd = planeOf(refOdd);
    const auto cost = [&](int sx, int sy) {
        double sum = 0;
        for (int i = 0; i < 8; ++i) {
            // Signed distance of field i: 0..7 give -1, 1, -2, 2, -3, 3, -4, 4. The outermost
            // fields are therefore read up to 4 * hr columns and 4 * vr rows away.
            const int j = (i / 2 + 1) * (i % 2 ? 1 : -1);
            // Fields at distances 2 and 4 are compared with the even reference, those at 1 and 3
            // with the odd one.
            sum += normAt((i / 2) % 2 ? even : odd, x0, y0, planeOf(*fields[i]), x0 + j * sx, y0 + j * sy, *size);
        }
        return sum;
    };
    searchLattice(hr, vr, cost, dx, dy);
    return 1;
}

}  // namespace

int searchFrameShift(const ImageBuf3<unsigned char>* frames, int c, int x0, int y0, const ImageSize* size, int hr,
                     int vr, int* dx, int* dy) {
    return searchConstantVelocity(frames, c, x0, y0, size, hr, vr, dx, dy);
}
int searchFrameShift_16s_P3(const ImageBuf3<short>* frames, int c, int x0, int y0, const ImageSize* size, int hr,
                            int vr, int* dx, int* dy) {
    return searchConstantVelocity(frames, c, x0, y0, size, hr, vr, dx, dy);
}
int searchFrameShift_8u_C1(const ImageBuf<unsigned char>* frames, int c, int x0, int y0, const ImageSize* size,
                           int hr, int vr, int* dx, int* dy) {
    return searchConstantVelocity(frames, c, x0, y0, size, hr, vr, dx, dy);
}
int searchFrameShift_16s_C1(const ImageBuf<short>* frames, int c, int x0, int y0, const ImageSize* size, int hr,
                            int vr, int* dx, int* dy) {
    return searchConstantVelocity(frames, c, x0, y0, size, hr, vr, dx, dy);
}

// Here dx and dy are arrays of 2c + 1 entries, one per frame, whereas the searchFrameShift
// functions write a single pair.
int searchFrameShiftEach_8u_P3(const ImageBuf3<unsigned char>* frames, int c, int x0, int y0, const ImageSize* size,
                               int hr, int vr, int* dx, int* dy) {
    return searchEachFrame(frames, c, x0, y0, size, hr, vr, dx, dy);
}
int searchFrameShiftEach_16s_P3(const ImageBuf3<short>* frames, int c, int x0, int y0, const ImageSize* size,
                                int hr, int vr, int* dx, int* dy) {
    return searchEachFrame(frames, c, x0, y0, size, hr, vr, dx, dy);
}

int searchFieldShift_8u_C1(const ImageBuf<unsigned char>& refEven, const ImageBuf<unsigned char>& refOdd,
                           const ImageBuf<unsigned char>& m1, const ImageBuf<unsigned char>& m2,
                           const ImageBuf<unsigned char>& m3, const ImageBuf<unsigned char>& m4,
                           const ImageBuf<unsigned char>& p1, const ImageBuf<unsigned char>& p2,
                           const ImageBuf<unsigned char>& p3, const ImageBuf<unsigned char>& p4, int x0, int y0,
                           const ImageSize* size, int hr, int vr, int* dx, int* dy) {
    // The parameters list all m fields before the p fields, but searchFields derives sign and
    // distance from the index, so they must be interleaved in exactly this order.
    const ImageBuf<unsigned char>* const fields[8] = {&m1, &p1, &m2, &p2, &m3, &p3, &m4, &p4};
    return searchFields(refEven, refOdd, fields, x0, y0, size, hr, vr, dx, dy);
}
int searchFieldShift_16s_C1(const ImageBuf<short>& refEven, const ImageBuf<short>& refOdd, const ImageBuf<short>& m1,
                            const ImageBuf<short>& m2, const ImageBuf<short>& m3, const ImageBuf<short>& m4,
                            const ImageBuf<short>& p1, const ImageBuf<short>& p2, const ImageBuf<short>& p3,
                            const ImageBuf<short>& p4, int x0, int y0, const ImageSize* size, int hr, int vr, int* dx,
                            int* dy) {
    const ImageBuf<short>* const fields[8] = {&m1, &p1, &m2, &p2, &m3, &p3, &m4, &p4};
    return searchFields(refEven, refOdd, fields, x0, y0, size, hr, vr, dx, dy);
}
int searchFieldShift_8u_P3(const ImageBuf3<unsigned char>& refEven, const ImageBuf3<unsigned char>& refOdd,
                           const ImageBuf3<unsigned char>& m1, const ImageBuf3<unsigned char>& m2,
                           const ImageBuf3<unsigned char>& m3, const ImageBuf3<unsigned char>& m4,
                           const ImageBuf3<unsigned char>& p1, const ImageBuf3<unsigned char>& p2,
                           const ImageBuf3<unsigned char>& p3, const ImageBuf3<unsigned char>& p4, int x0, int y0,
                           const ImageSize* size, int hr, int vr, int* dx, int* dy) {
    const ImageBuf3<unsigned char>* const fields[8] = {&m1, &p1, &m2, &p2, &m3, &p3, &m4, &p4};
    return searchFields(refEven, refOdd, fields, x0, y0, size, hr, vr, dx, dy);
}

}  // namespace zazor
