// Refinement of the 2x phases by weighted pixel pairs, and the clamp of the
// half-pixel phases to their whole-pixel neighbours.
#include "prim/simd.h"
#include "zazor/phasefuse2x.h"

#include <cmath>
#include <cstdint>
#include <type_traits>

#include "phasemean.h"
#include "prim/convert.h"
#include "prim/core.h"
#include "prim/lut.h"
#include "qvutils/parallel.h"
#include "zazor/phase2x.h"
#include "zazor/spectrum.h"
#include "zazor/zvgauss11.h"

namespace zazor {
namespace {

using detail::halfSumEven;

// The pairs of a phase: offsets d, the partner at phase - d.
struct PairTable {
    // Only the first count entries of dx and dy are pairs; shorter tables leave the remaining
    // slots at zero, and these must not be read as offsets.
    int count;
    int dx[18];
    int dy[18];
};

// Each pair is listed by one of its two members only. Adding the partner as a further entry would
// count that pair twice. In all four tables the offsets and their partners stay within -3 .. 4,
// which bounds how far a merge reads around a pixel.
constexpr PairTable kPairs00 = {
    16, {0, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3}, {-1, -3, -2, -1, 0, 1, 2, 3, -3, -1, 1, 3, -2, -1, 1, 2}};
constexpr PairTable kPairs10 = {
    15, {1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 4, 4}, {-3, -2, -1, 0, 1, 2, 3, -3, -1, 1, 3, -1, 1, -1, 1}};
constexpr PairTable kPairs01 = {
    15, {0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3}, {0, -3, -2, -1, 0, 1, 2, 3, 4, -1, 0, 1, 2, 0, 1}};
constexpr PairTable kPairs11 = {18,
                                {1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4},
                                {-3, -2, -1, 0, 1, 2, 3, 4, -2, 0, 1, 3, -1, 0, 1, 2, 0, 1}};

// Both indices must have passed validPhase. The tables have static storage, so mergePass can keep
// pointers into them in the context.
const PairTable& pairsOf(int phaseX, int phaseY) {
    static const PairTable* tables[2][2] = {{&kPairs00, &kPairs01}, {&kPairs10, &kPairs11}};
    return *tables[phaseX][phaseY];
}

bool validPhase(int phaseX, int phaseY) { return (phaseX == 0 || phaseX == 1) && (phaseY == 0 || phaseY == 1); }
bool covers(ImageSize have, ImageSize need) { return have.width >= need.width && have.height >= need.height; }

// The 16-bit weight curve: exp(-t^2) at t = D / s.
constexpr float kCurveSteps[12] = {0.0f, 0.15f, 0.25f, 0.5f, 1.0f, 1.25f, 1.5f, 1.75f, 2.0f, 2.25f, 3.0f, 5.0f};
// The thirteenth value belongs to the far end level that setWidth appends after the twelve steps.
// As an example, step 0.5 pairs with exp(-0.25) = 0.7788.
constexpr float kCurveValues[13] = {1.0f,      0.97775f,  0.93941f,   0.7788f,     0.36788f,    0.20961f, 0.1054f,
                                    0.046771f, 0.018316f, 0.0063297f, 0.00012341f, 1.3888e-11f, 1e-30f};

// Rows 0 .. height - 1 of a region in blocks that threads take as they come
// free; small regions stay on the calling thread.
template <class Fn>
void forRows(ImageSize roi, int samplesPerPixel, Fn&& fn) {
    constexpr int kBlock = 16;
    const int blocks = (roi.height + kBlock - 1) / kBlock;
    // samplesPerPixel stands for the work done on a pixel, so heavier loops go to threads at
    // smaller sizes: with 8, from 8192 pixels on.
    const bool threads = static_cast<std::int64_t>(roi.width) * roi.height * samplesPerPixel >= (1 << 16);
    qv::parallelFor(
        0, blocks,
        [&](int b) {
            const int y1 = (b + 1) * kBlock < roi.height ? (b + 1) * kBlock : roi.height;
            // Rows may run at the same time and in any order, so fn must write nothing that
            // another row reads or writes.
            for (int y = b * kBlock; y < y1; ++y) fn(y);
        },
        qv::Schedule::Dynamic, threads);
}

template <class T>
const T* sampleAt(const T* plane, int step, int x, int y) {
    return prim::pixelAt(plane, step, x, y);
}
template <class T>
T* sampleAt(T* plane, int step, int x, int y) {
    return prim::pixelAt(plane, step, x, y);
}

// |a - b| with the 16-bit rule: the difference saturated to 16 bits, and
// -32768 taken as 32767; bytes have no such limit.
template <class T>
inline std::int32_t absDiff(T a, T b) {
    std::int32_t d = std::int32_t{a} - std::int32_t{b};
    if constexpr (std::is_same_v<T, short>) {
        // The lower bound is -32767 and not -32768, so that the negated value still fits 16 bits.
        // For 32767 and -32768 the difference 65535 becomes 32767.
        d = d < -32767 ? -32767 : (d > 32767 ? 32767 : d);
    }
    return d < 0 ? -d : d;
}

// The largest sample value, to which the sum of two differences is cut so that it can be cast back
// to T.
template <class T>
constexpr std::int32_t kSumLimit = std::is_same_v<T, unsigned char> ? 255 : 32767;

// D = m(e, g) of one pair over the region, into t1.
template <class T>
void disagreement(PhaseMergeCommon<T>& c, const ImageBuf3<T>& src, const ImageBuf3<T>& ph, int ax, int ay, int bx,
                  int by) {
    const int mx = c.marginX, my = c.marginY;
    forRows(c.roi, 4, [&](int y) {
        // Only plane 0 is compared; the resulting weight is later applied to all three planes.
        const T* a = sampleAt(static_cast<const T*>(src.plane[0]), src.step, mx + ax, my + y + ay);
        const T* b = sampleAt(static_cast<const T*>(src.plane[0]), src.step, mx + bx, my + y + by);
        const T* p = sampleAt(static_cast<const T*>(ph.plane[0]), ph.step, mx, my + y);
        T* d = prim::rowAt(c.t1.data, c.t1.step, y);
        PRIM_SIMD
        for (int x = 0; x < c.roi.width; ++x) {
            // e measures how far the pair lies from the current phase value, g how far its members
            // lie from each other. For a = 100, b = 110 and p = 104 both are 10, so D = 10. For p
            // = 120, e is 30 and g is 10, so D = 20 and the pair counts for less.
            std::int32_t e = absDiff(a[x], p[x]) + absDiff(b[x], p[x]);
            e = e < kSumLimit<T> ? e : kSumLimit<T>;
            const std::int32_t g = absDiff(a[x], b[x]);
            d[x] = halfSumEven(static_cast<T>(e), static_cast<T>(g));
        }
    });
}

void weightsOf(PhaseMergeContext<unsigned char>& c) {
    const ImageSize size = c.roi;
    // The lookup runs in place, so t1 holds weights and no longer differences afterwards.
    // weightTable must have been filled by setWidth.
    applyLUT_8u_C1(c.t1.data, c.t1.step, c.t1.data, c.t1.step, &size, c.weightTable);
    prim::convert(c.t1.data, c.t1.step, c.weight.data, c.weight.step, {size.width, size.height});
}

// A 16-bit D has too many values for a 256-entry table, so it is converted to float and the weight
// is interpolated between the curve's levels.
void weightsOf(PhaseMergeContext<short>& c) {
    const prim::Size roi{c.roi.width, c.roi.height};
    prim::convert(c.t1.data, c.t1.step, c.diffF.data, c.diffF.step, roi);
    // setWidth moves the levels while the values stay fixed. With s = 10, D = 5 meets the level
    // for t = 0.5 and gets 0.7788.
    prim::lutLinear(c.diffF.data, c.diffF.step, c.weight.data, c.weight.step, roi, c.levels, c.levelValues,
                    c.levelCount);
}

// weightSum += w; acc_j += w m(src_j(p + a), src_j(p + b)).
template <class T>
void accumulate(PhaseMergeCommon<T>& c, const ImageBuf3<T>& src, int ax, int ay, int bx, int by) {
    const int mx = c.marginX, my = c.marginY;
    forRows(c.roi, 8, [&](int y) {
        const float* w = prim::rowAt(static_cast<const float*>(c.weight.data), c.weight.step, y);
        float* sum = prim::rowAt(c.weightSum.data, c.weightSum.step, y);
        // The weight is added once a pixel and not once a plane, because all three planes are
        // divided by the same sum in finishSums.
        PRIM_SIMD
        for (int x = 0; x < c.roi.width; ++x) sum[x] += w[x];
        for (int j = 0; j < 3; ++j) {
            const T* a = sampleAt(static_cast<const T*>(src.plane[j]), src.step, mx + ax, my + y + ay);
            const T* b = sampleAt(static_cast<const T*>(src.plane[j]), src.step, mx + bx, my + y + by);
            float* acc = prim::rowAt(c.acc.plane[j], c.acc.step, y);
            // The pair contributes its mean rounded to a sample value, not the exact half sum.
            PRIM_SIMD
            for (int x = 0; x < c.roi.width; ++x) acc[x] += w[x] * static_cast<float>(halfSumEven(a[x], b[x]));
        }
    });
}

// Plain assignment clears what an earlier pass left in the sums, so this must run before the first
// accumulate. The phase's present value enters as one more contribution with weight selfWeight.
template <class T>
void startSums(PhaseMergeCommon<T>& c, const ImageBuf3<T>& ph) {
    const int mx = c.marginX, my = c.marginY;
    const float self = c.selfWeight;
    forRows(c.roi, 4, [&](int y) {
        float* sum = prim::rowAt(c.weightSum.data, c.weightSum.step, y);
        PRIM_SIMD
        for (int x = 0; x < c.roi.width; ++x) sum[x] = self;
        for (int j = 0; j < 3; ++j) {
            const T* p = sampleAt(static_cast<const T*>(ph.plane[j]), ph.step, mx, my + y);
            float* acc = prim::rowAt(c.acc.plane[j], c.acc.step, y);
            PRIM_SIMD
            for (int x = 0; x < c.roi.width; ++x) acc[x] = self * static_cast<float>(p[x]);
        }
    });
}

template <class T>
void finishSums(PhaseMergeCommon<T>& c, ImageBuf3<T>& ph) {
    const int mx = c.marginX, my = c.marginY;
    forRows(c.roi, 4, [&](int y) {
        const float* sum = prim::rowAt(static_cast<const float*>(c.weightSum.data), c.weightSum.step, y);
        for (int j = 0; j < 3; ++j) {
            const float* acc = prim::rowAt(static_cast<const float*>(c.acc.plane[j]), c.acc.step, y);
            T* p = sampleAt(ph.plane[j], ph.step, mx, my + y);
            for (int x = 0; x < c.roi.width; ++x) {
                // With a self weight of 100 on value 100 and one pair of weight 50 and mean 106,
                // the result is 15300 / 150 = 102.
                const T merged = prim::roundSaturate<T>(acc[x] * (1.0f / sum[x]));
                // The sum can be zero when selfWeight is 0 and every byte weight was truncated to
                // 0. The quotient then means nothing and is dropped here.
                p[x] = sum[x] == 0.0f ? p[x] : merged;  // no weight at all: the value stays
            }
        }
    });
}

template <class T>
void medianOf(PhaseMergeCommon<T>& c) {
    // Type 0 leaves the raw differences in t1. For the other types weightsOf still reads t1 and
    // not t2.
    if (c.medianType == 0) return;
    if constexpr (std::is_same_v<T, unsigned char>)
        medianFilter_8u_C1(c.t1, c.medianType, c.t2);
    else
        medianFilter_16s_C1(c.t1, c.medianType, c.t2);
}

// Runs one full refinement of ph in place. The context must already carry its width, selfWeight
// and medianType. ph is written only by finishSums, so every pair is judged against the same
// starting values.
template <class T>
int mergePass(PhaseMergeContext<T>& c, const ImageBuf3<T>& src, ImageBuf3<T>& ph, int phaseX, int phaseY) {
    if (!validPhase(phaseX, phaseY)) return 0;
    const PairTable& pairs = pairsOf(phaseX, phaseY);
    c.pairCount = pairs.count;
    c.pairDx = pairs.dx;
    c.pairDy = pairs.dy;
    // An empty region is a success that leaves ph as it was.
    if (c.roi.width <= 0 || c.roi.height <= 0) return 1;
    startSums(c, ph);
    for (int i = 0; i < c.pairCount; ++i) {
        const int ax = c.pairDx[i], ay = c.pairDy[i];
        // The partner mirrors a about the phase's position, so the pair's midpoint lies at half
        // the phase. For phase (1, 0), offset (3, -1) has partner (-2, 1), and the midpoint is
        // (0.5, 0).
        const int bx = phaseX - ax, by = phaseY - ay;
        // These four steps hand data on through t1 and weight, which are overwritten for each
        // pair, so their order is fixed and pairs cannot overlap in time.
        disagreement(c, src, ph, ax, ay, bx, by);
        medianOf(c);
        weightsOf(c);
        accumulate(c, src, ax, ay, bx, by);
    }
    finishSums(c, ph);
    return 1;
}

// Plane 0 and both chroma planes of phase00 at (x, y).
template <class T>
void takeNeighbour(ImageBuf3<T>& ph, const ImageBuf3<T>& ph00, int x, int y, int nx, int ny) {
    // All three planes come from the same neighbour, so the copied brightness and chroma belong
    // together.
    for (int j = 0; j < 3; ++j)
        *sampleAt(ph.plane[j], ph.step, x, y) = *sampleAt(static_cast<const T*>(ph00.plane[j]), ph00.step, nx, ny);
}

template <class T>
void clampPhase(ImageBuf3<T>& ph, int phaseX, int phaseY, int marginX, int marginY, const ImageBuf3<T>& ph00) {
    // Phase (0, 0) is itself the reference, so it has nothing to be clamped to.
    if (!validPhase(phaseX, phaseY) || (phaseX == 0 && phaseY == 0)) return;
    const int w = ph.size.width, h = ph.size.height;
    // A negative margin starts at 0, and the end bounds below then fall back to the size less the
    // phase.
    const int x0 = marginX > 0 ? marginX : 0, y0 = marginY > 0 ? marginY : 0;
    // The last neighbour lies one column right and one row below.
    const int x1 = (w - marginX < w - phaseX ? w - marginX : w - phaseX);
    // With h = 100 and phaseY = 1, a margin of 0 ends at 99, so that y + 1 is at most row 99. A
    // margin of 6 ends at 94, where the margin is the tighter bound.
    const int y1 = (h - marginY < h - phaseY ? h - marginY : h - phaseY);
    if (x1 <= x0 || y1 <= y0) return;
    forRows(ImageSize(x1 - x0, y1 - y0), 1, [&](int row) {
        const int y = y0 + row;
        const T* v = sampleAt(static_cast<const T*>(ph.plane[0]), ph.step, 0, y);
        const T* n0 = sampleAt(static_cast<const T*>(ph00.plane[0]), ph00.step, 0, y);
        // With phaseY = 0 this is the same row as n0, and the (1, 0) case then takes its second
        // neighbour from n0[x + 1].
        const T* n1 = sampleAt(static_cast<const T*>(ph00.plane[0]), ph00.step, 0, y + phaseY);
        for (int x = x0; x < x1; ++x) {
            if (phaseX == 0 || phaseY == 0) {
                // (1, 0): left and right; (0, 1): above and below.
                const int sx = phaseX, sy = phaseY;
                const T first = n0[x], second = phaseX ? n0[x + 1] : n1[x];
                // Only a value strictly outside both neighbours is replaced, by the nearer one. A
                // value of 130 between neighbours 120 and 125 takes the pixel holding 125.
                if (v[x] > first && v[x] > second) {
                    // Equal neighbours go to the second here and to the first in the branch below.
                    // The choice matters because their chroma can differ although plane 0 agrees.
                    if (second >= first)
                        takeNeighbour(ph, ph00, x, y, x + sx, y + sy);
                    else
                        takeNeighbour(ph, ph00, x, y, x, y);
                } else if (v[x] < first && v[x] < second) {
                    if (first <= second)
                        takeNeighbour(ph, ph00, x, y, x, y);
                    else
                        takeNeighbour(ph, ph00, x, y, x + sx, y + sy);
                }
                continue;
            }
            // In the index of this array bit 0 is the column step and bit 1 the row step, which
            // the pick below relies on.
            const T around[4] = {n0[x], n0[x + 1], n1[x], n1[x + 1]};
            int hi = 0, lo = 0;
            for (int i = 1; i < 4; ++i) {
                // Strict comparisons keep the lowest index when neighbours are equal.
                if (around[i] > around[hi]) hi = i;
                if (around[i] < around[lo]) lo = i;
            }
            const int pick = v[x] > around[hi] ? hi : (v[x] < around[lo] ? lo : -1);
            // A pick of 2 decodes to column x, row y + 1, and -1 means the value already lies
            // within the range of its four neighbours.
            if (pick >= 0) takeNeighbour(ph, ph00, x, y, x + (pick & 1), y + (pick >> 1));
        }
    });
}

template <class T>
float selfWeightOf(float k) {
    // Byte weights come from a table that reaches 254, so k is scaled to match them. The 16-bit
    // curve peaks at 1, so k is used as it is.
    if constexpr (std::is_same_v<T, unsigned char>)
        return 255.0f * k;
    else
        return k;
}

template <class T>
int interpolateInto(const ImageBuf3<T>& src, ImageBuf3<T>& dst, int phaseX, int phaseY) {
    if constexpr (std::is_same_v<T, unsigned char>)
        return interpolatePhase2x_8u_P3(src, dst, phaseX, phaseY);
    else
        return interpolatePhase2x_16s_P3(src, dst, phaseX, phaseY);
}

template <class T>
int fuse(const ImageBuf3<T>& src, ImageBuf3<T>* const out[4], const float sigma[4], const float k[4], int clampTwice) {
    // All four outputs are checked before the first is written, so a return of 0 leaves them
    // untouched.
    for (int i = 0; i < 4; ++i)
        if (!covers(out[i]->size, src.size)) return 0;
    PhaseMergeContext<T> context(src.size);
    // This order is shared by out, sigma and k. Phase (0, 0) has to come first, because the three
    // half-pixel phases are clamped to its finished result.
    static constexpr int phaseX[4] = {0, 1, 0, 1}, phaseY[4] = {0, 0, 1, 1};
    for (int i = 0; i < 4; ++i) {
        ImageBuf3<T>& ph = *out[i];
        interpolateInto(src, ph, phaseX[i], phaseY[i]);
        // Written as a negated test so that a NaN sigma is skipped too. A skipped phase keeps its
        // plain interpolation and is not clamped.
        if (!(sigma[i] > 0.1f)) continue;
        context.selfWeight = selfWeightOf<T>(k[i]);
        context.medianType = i == 0 ? 0 : 3;
        const bool halfPixel = i > 0;
        context.setWidth(sigma[i]);
        mergePass(context, src, ph, phaseX[i], phaseY[i]);
        if (halfPixel) clampPhase(ph, phaseX[i], phaseY[i], context.marginX, context.marginY, *out[0]);
        // The second pass starts from the result of the first, with the same self weight but a
        // narrower curve: a sigma of 8 becomes 6, so pairs that disagree lose weight sooner.
        context.setWidth(0.75f * sigma[i]);
        mergePass(context, src, ph, phaseX[i], phaseY[i]);
        if (halfPixel && clampTwice != 0)
            clampPhase(ph, phaseX[i], phaseY[i], context.marginX, context.marginY, *out[0]);
    }
    return 1;
}

ImageSize refinedRegion(ImageSize source) {
    // A 100 x 50 source leaves 88 x 38. A side of 12 or less makes the whole region empty, and
    // mergePass then changes nothing.
    const int w = source.width - 12, h = source.height - 12;
    return w > 0 && h > 0 ? ImageSize(w, h) : ImageSize(0, 0);
}

}  // namespace

// The work buffers have the size of the refined region and are indexed from 0, while source and
// phase planes are indexed with the margins added.
template <class T>
PhaseMergeCommon<T>::PhaseMergeCommon(ImageSize source) : roi(refinedRegion(source)) {
    acc.alloc(roi.width, roi.height);
    weightSum.alloc(roi.width, roi.height);
    weight.alloc(roi.width, roi.height);
    t1.alloc(roi.width, roi.height);
    t2.alloc(roi.width, roi.height);
}

// The constructor is defined in this source file only, so these instantiations are what other
// translation units link against.
template struct PhaseMergeCommon<unsigned char>;
template struct PhaseMergeCommon<short>;

void PhaseMergeContext<unsigned char>::setWidth(float s) {
    // With s = 10 entry 0 is 254, entry 10 is 93 (254.999 times 0.36788, truncated), and far
    // entries drop to exactly 0. s must not be 0.
    for (int i = 0; i < 256; ++i) {
        const double t = i / static_cast<double>(s);
        weightTable[i] = static_cast<unsigned char>(std::trunc(254.999 * std::exp(-t * t)));
    }
}

// levelValues is bound to the fixed curve here, but the levels come only from setWidth, which has
// to run before a merge.
PhaseMergeContext<short>::PhaseMergeContext(ImageSize source) : PhaseMergeCommon(source), levelValues(kCurveValues) {
    diffF.alloc(roi.width, roi.height);
}

void PhaseMergeContext<short>::setWidth(float s) {
    for (int i = 0; i < 12; ++i) levels[i] = s * kCurveSteps[i];
    // This end level lies far beyond any 16-bit difference, so a D above 5s still falls between
    // two levels and gets a weight close to 0.
    levels[12] = 1e30f;
}

int fuse2xPhases_8u_P3(const ImageBuf3<unsigned char>& src, ImageBuf3<unsigned char>& out00,
                       ImageBuf3<unsigned char>& out10, ImageBuf3<unsigned char>& out01,
                       ImageBuf3<unsigned char>& out11, const float sigma[4], const float k[4], int clampTwice) {
    // The order must match the phaseX and phaseY arrays in fuse: (1, 0) comes before (0, 1).
    ImageBuf3<unsigned char>* const out[4] = {&out00, &out10, &out01, &out11};
    return fuse(src, out, sigma, k, clampTwice);
}

int fuse2xPhases_16s_P3(const ImageBuf3<short>& src, ImageBuf3<short>& out00, ImageBuf3<short>& out10,
                        ImageBuf3<short>& out01, ImageBuf3<short>& out11, const float sigma[4], const float k[4],
                        int clampTwice) {
    ImageBuf3<short>* const out[4] = {&out00, &out10, &out01, &out11};
    return fuse(src, out, sigma, k, clampTwice);
}

int mergePhasePass_8u_P3(PhaseMergeContext<unsigned char>& context, const ImageBuf3<unsigned char>& src,
                         ImageBuf3<unsigned char>& phase, int phaseX, int phaseY) {
    return mergePass(context, src, phase, phaseX, phaseY);
}

int mergePhasePass_16s_P3(PhaseMergeContext<short>& context, const ImageBuf3<short>& src, ImageBuf3<short>& phase,
                          int phaseX, int phaseY) {
    return mergePass(context, src, phase, phaseX, phaseY);
}

// An invalid phase is ignored without a report. The loop bounds come from phase alone, so phase00
// must be at least as large.
void clampPhaseToNeighbours_8u_P3(ImageBuf3<unsigned char>& phase, int phaseX, int phaseY, int marginX, int marginY,
                                  const ImageBuf3<unsigned char>& phase00) {
    clampPhase(phase, phaseX, phaseY, marginX, marginY, phase00);
}

void clampPhaseToNeighbours_16s_P3(ImageBuf3<short>& phase, int phaseX, int phaseY, int marginX, int marginY,
                                   const ImageBuf3<short>& phase00) {
    clampPhase(phase, phaseX, phaseY, marginX, marginY, phase00);
}

}  // namespace zazor
