// Motion-adaptive field interpolation: the missing lines of a field from
// spatial and temporal candidates ranked per pixel and merged by weight.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "bufutil.h"
#include "prim/arith.h"
#include "prim/copy.h"
#include "prim/core.h"
#include "qvutils/parallel.h"
#include "qvutils/safeint.h"
#include "zazor/paircandidates.h"
#include "zazor/framesearch.h"
#include "zazor/multiframe.h"
#include "zazor/phase2x.h"
#include "zazor/sr_di_v3.h"
#include "zazor/wrappers.h"
#include "zazor/zvgauss11.h"

namespace zazor {

namespace {

using u8 = unsigned char;

// The interior (all candidate work and the merge) starts this far in.
constexpr int kInset = 32;
// Global search: region origin and margin, ranges per field period.
constexpr int kSearchInset = 20, kSearchRange = 4;

constexpr int kSpatialDirections[5] = {-2, -1, 0, 1, 2};
constexpr float kSpatialFactors[5] = {1.1f, 1.0f, 1.0f, 1.0f, 1.1f};
// By the absolute local offset 0..5; pass A horizontal and vertical, pass
// B horizontal and vertical (one set of values).
constexpr float kDistanceFactors[6] = {1.0f, 1.0f, 1.05f, 1.1f, 1.15f, 1.2f};

// Weights, scales and the offset are kept in the sample type the way a
// store into it keeps them: truncated, the low bits.
template <class T>
T truncSample(float v) {
    return qv::truncKeepLowBits<T>(v);
}

template <class T>
T costWeight(float factor, T scale) {
    return truncSample<T>(factor * scale + 0.499f);
}

template <class T>
T trajectoryWeight(float fh, float fv, T scale) {
    return truncSample<T>(static_cast<float>(std::sqrt(fh * fh + fv * fv)) * scale + 0.499f);
}

// The balance's thresholds, in the float the caller passed: a balance of
// 0.05 leaves the temporal candidates out and one of 0.95 the spatial ones
// (as doubles, 0.05f lies above 0.05 and 0.95f below 0.95).
bool spatialCandidates(float balance) { return balance < 0.95f; }
bool temporalCandidates(float balance) { return balance > 0.05f; }

// What differs between the 8-bit and the 16-bit kernel.
template <class T>
struct Depth;

template <>
struct Depth<u8> {
    using Slots = MultiFrameBufferC1;
    // The 16-bit spatial scale takes balance 0.5 itself.
    static bool spatialScaled(float balance) { return balance > 0.5f; }
    static void smooth3(const ImageBuf<u8>& src, ImageBuf<u8>& dst) { gaussFilter3x3_8u_C1(src, dst); }
    static void border(const ImageBuf<u8>& src, ImageBuf<u8>& dst) { copyBorder_8u_C1(src, dst, 1, 1); }
    static void copy(const ImageBuf<u8>& src, ImageBuf<u8>& dst) { copyImage_8u_C1(src, dst); }
    static void lessInto(const ImageBuf<u8>& src, ImageBuf<u8>& dst, ImageBuf<u8>& mask) {
        copyWhereLess_8u_C1(src, kInset, kInset, dst, mask);
    }
    static void greaterInto(const ImageBuf<u8>& src, ImageBuf<u8>& dst, ImageBuf<u8>& mask) {
        copyWhereGreater_8u_C1(src, kInset, kInset, dst, mask);
    }
    template <class... A>
    static void edgeLine(A&&... a) { edgeLineCandidate_8u_C1(std::forward<A>(a)...); }
    template <class... A>
    static void trajectoryRows(A&&... a) { trajectoryCandidateRows_8u_C1(std::forward<A>(a)...); }
    template <class... A>
    static void search(A&&... a) { searchFieldShift_8u_C1(std::forward<A>(a)...); }
};

template <>
struct Depth<short> {
    using Slots = MultiFrameBuffer16s;
    static bool spatialScaled(float balance) { return balance >= 0.5f; }
    static void smooth3(const ImageBuf<short>& src, ImageBuf<short>& dst) { gaussFilter3x3_16s_C1(src, dst); }
    static void border(const ImageBuf<short>& src, ImageBuf<short>& dst) { copyBorder_16s_C1(src, dst, 1, 1); }
    static void copy(const ImageBuf<short>& src, ImageBuf<short>& dst) { copyImage_16s_C1(src, dst); }
    static void lessInto(const ImageBuf<short>& src, ImageBuf<short>& dst, ImageBuf<u8>& mask) {
        copyWhereLess_16s_C1(src, kInset, kInset, dst, mask);
    }
    static void greaterInto(const ImageBuf<short>& src, ImageBuf<short>& dst, ImageBuf<u8>& mask) {
        copyWhereGreater_16s_C1(src, kInset, kInset, dst, mask);
    }
    template <class... A>
    static void edgeLine(A&&... a) { edgeLineCandidate_16s_C1(std::forward<A>(a)...); }
    template <class... A>
    static void trajectoryRows(A&&... a) { trajectoryCandidateRows_16s_C1(std::forward<A>(a)...); }
    template <class... A>
    static void search(A&&... a) { searchFieldShift_16s_C1(std::forward<A>(a)...); }
};

// Smoothed planes of the ten inputs: current, line average, prev1..4,
// next1..4. The 3x3 filter leaves a one-pixel border, taken from the
// source so that no plane holds undefined samples.
template <class T>
struct Smoothed {
    ImageBuf<T> cur, average, prev[4], next[4];
};

template <class T>
void smooth(const ImageBuf<T>& src, ImageBuf<T>& dst) {
    dst.alloc(src.size.width, src.size.height);
    Depth<T>::smooth3(src, dst);
    Depth<T>::border(src, dst);
}

// The temporal candidates around the global motion (dx, dy) of one field
// period, each made and inserted by `trajectory` (a near frame, a far frame
// beyond it and the opposite frame, with their smoothed planes and
// positions). Pass A: one field period along (i, j), |i| up to `reachA`;
// pass B: two field periods along (i, j - 1/2).
template <class T, class Frame, class Trajectory>
void trajectoryPasses(const Frame* const prev[4], const Frame* const next[4], const Smoothed<T>& s, int dx, int dy,
                      T scale, int reachA, Trajectory& trajectory) {
    const Frame &p1 = *prev[0], &p2 = *prev[1], &p4 = *prev[3];
    const Frame &n1 = *next[0], &n2 = *next[1], &n4 = *next[3];
    const int o = kInset;
    for (int i = -reachA; i <= reachA; ++i)
        for (int j = -2; j <= 2; ++j) {
            const T w = trajectoryWeight<T>(kDistanceFactors[std::abs(i)], kDistanceFactors[std::abs(j)], scale);
            trajectory(w, p1, s.prev[0], o + i - dx, o + j - dy, p2, s.prev[1], o + 2 * i - 2 * dx,
                       o + 2 * j - 2 * dy, n1, s.next[0], o - i + dx, o - j + dy);
            trajectory(w, n1, s.next[0], o + i + dx, o + j + dy, n2, s.next[1], o + 2 * i + 2 * dx,
                       o + 2 * j + 2 * dy, p1, s.prev[0], o - i - dx, o - j - dy);
        }
    for (int i = -3; i <= 3; i += 2)
        for (int j = 0; j <= 1; ++j) {
            const T w = trajectoryWeight<T>(kDistanceFactors[std::abs(i)], kDistanceFactors[0], scale);
            trajectory(w, p2, s.prev[1], o + i - 2 * dx, o + j - 2 * dy, p4, s.prev[3], o + 2 * i - 4 * dx,
                       o - 1 + 2 * j - 4 * dy, n2, s.next[1], o - i + 2 * dx, o + 1 - j + 2 * dy);
            trajectory(w, n2, s.next[1], o + i + 2 * dx, o + j + 2 * dy, n4, s.next[3], o + 2 * i + 4 * dx,
                       o - 1 + 2 * j + 4 * dy, p2, s.prev[1], o - i - 2 * dx, o + 1 - j - 2 * dy);
        }
}

// The interior planes of one candidate.
template <class T>
struct Candidate {
    ImageBuf<T> key, weightKey, value;
    ImageBuf<u8> mask;
    explicit Candidate(ImageSize size) {
        for (ImageBuf<T>* p : {&key, &weightKey, &value}) p->alloc(size.width, size.height);
        mask.alloc(size.width, size.height);
    }
};

// The line average of rows y and y + 1 into row y, rows 0..H-2.
template <class T>
void lineAverage(const ImageBuf<T>& cur, ImageBuf<T>& out) {
    const prim::Size rows{cur.size.width, cur.size.height - 1};
    prim::add(cur.data, cur.step, prim::rowAt(static_cast<const T*>(cur.data), cur.step, 1), cur.step, out.data,
              out.step, rows, 1);
}

template <class T>
int fieldInterpolate(const ImageBuf<T>& cur, const ImageBuf<T>* const prev[4], const ImageBuf<T>* const next[4],
                     float strength, float baseWeight, float balance, ImageBuf<T>& outCurrent,
                     ImageBuf<T>& outInterpolated, int slotCount, int showWeights) {
    using D = Depth<T>;
    D::copy(cur, outCurrent);
    const int W = cur.size.width, H = cur.size.height;
    const ImageSize interior{W - 2 * kInset, H - 2 * kInset};
    if (interior.width < 2 || interior.height < 2 || slotCount <= 0 || 2 * slotCount > 12) {
        D::copy(cur, outInterpolated);
        return 0;
    }
    // Written with its own step: a buffer of another size is brought to
    // the field's size rather than written past.
    detail::fitTo(outInterpolated, cur.size);
    lineAverage(cur, outInterpolated);
    if (!(strength >= 0.50001f) || !std::isfinite(strength) || !std::isfinite(baseWeight) || !std::isfinite(balance))
        return 1;

    Smoothed<T> s;
    smooth(cur, s.cur);
    smooth(outInterpolated, s.average);
    for (int k = 0; k < 4; ++k) {
        smooth(*prev[k], s.prev[k]);
        smooth(*next[k], s.next[k]);
    }

    typename D::Slots slots;
    slots.init(interior.width, interior.height, kInset, kInset, slotCount, true, showWeights != 0);
    Candidate<T> c(interior);
    const int last = slotCount - 1;

    if (spatialCandidates(balance)) {
        const T scale = D::spatialScaled(balance) ? truncSample<T>(128.0f * balance) : T{64};
        const T offset = truncSample<T>(strength);
        for (int k = 0; k < 5; ++k) {
            const int d = kSpatialDirections[k];
            D::edgeLine(cur, s.cur, s.average, &interior, costWeight<T>(kSpatialFactors[k], scale), offset, kInset,
                        kInset, kInset + d, kInset, kInset - d, kInset + 1, c.key, c.weightKey, c.value);
            slots.insertCandidate(c.key, c.value, c.weightKey, 0, last);
        }
    }

    // The spatial candidates kept so far stay between the pixels above and
    // below; the temporal ones come after and are not limited.
    {
        ImageBuf<T> lower, upper;
        lower.alloc(interior.width, interior.height);
        upper.alloc(interior.width, interior.height);
        const T* below = prim::pixelAt(static_cast<const T*>(cur.data), cur.step, kInset, kInset + 1);
        prim::copy(below, cur.step, lower.data, lower.step, detail::roiOf(interior));
        prim::copy(below, cur.step, upper.data, upper.step, detail::roiOf(interior));
        D::lessInto(cur, lower, c.mask);
        D::greaterInto(cur, upper, c.mask);
        slots.clampValues(lower, upper, 0, last);
    }

    if (temporalCandidates(balance)) {
        const ImageSize region{W - 2 * kSearchInset, H - 2 * kSearchInset};
        int dx = 0, dy = 0;
        D::search(s.cur, s.average, s.prev[0], s.prev[1], s.prev[2], s.prev[3], s.next[0], s.next[1], s.next[2],
                  s.next[3], kSearchInset, kSearchInset, &region, kSearchRange, kSearchRange, &dx, &dy);
        const T scale = balance <= 0.5f ? truncSample<T>(128.0f * (1.0f - balance)) : T{64};
        // Every candidate is made and inserted a band of rows at a time, so
        // that the band's candidate, slot and source rows stay in cache over
        // all the candidates. Pixels are independent: the bands may run on
        // any thread, each writing its own rows of the shared planes.
        constexpr int kBandRows = 16;
        const int bands = (interior.height + kBandRows - 1) / kBandRows;
        constexpr int kCandidates = 2 * 7 * 5 + 2 * 4 * 2;  // passes A (reach 3) and B
        const std::int64_t samples = std::int64_t{interior.width} * interior.height * kCandidates;
        qv::ErrorTrap trap;
        prim::forEachPiece(bands, samples, [&](int band) {
            trap.run([&] {
                const int y0 = band * kBandRows, y1 = std::min(y0 + kBandRows, interior.height);
                CandidateRows<T> work;
                auto trajectory = [&](T w, const ImageBuf<T>& near, const ImageBuf<T>& nearS, int nx, int ny,
                                      const ImageBuf<T>&, const ImageBuf<T>& farS, int fx, int fy,
                                      const ImageBuf<T>&, const ImageBuf<T>& oppositeS, int ox, int oy) {
                    D::trajectoryRows(s.cur, s.average, kInset, kInset, &interior, w, near, nearS, nx, ny, farS, fx,
                                      fy, oppositeS, ox, oy, c.key, c.weightKey, c.value, y0, y1, work);
                    slots.insertCandidateRows(c.key, c.value, c.weightKey, 0, last, y0, y1);
                };
                trajectoryPasses(prev, next, s, dx, dy, scale, 3, trajectory);
            });
        });
        trap.rethrow();
    }

    slots.fuse(outInterpolated, nullptr, 0, last, strength, baseWeight);
    if (showWeights) {
        for (ImageBuf<T>* out : {&outInterpolated, &outCurrent})
            prim::copy(static_cast<const T*>(slots.weightMap.data), slots.weightMap.step,
                       prim::pixelAt(out->data, out->step, kInset, kInset), out->step, detail::roiOf(interior));
    }
    return 1;
}

// The three-plane member: Y, Cb, Cr fields, the phase-(0, 1)
// interpolation in place of the line average, luma-only smoothing, chroma
// in the weight keys, keys smoothed by noise level, a wider pass A.
int fieldInterpolateTile(const ImageBuf3<u8>& cur, const ImageBuf3<u8>* const prev[4],
                         const ImageBuf3<u8>* const next[4], float strength, float baseWeight, float chromaWeight,
                         float balance, ImageBuf3<u8>& outCurrent, ImageBuf3<u8>& outInterpolated, int slotCount,
                         const float* noiseLevels, int showWeights) {
    copyImage_8u_P3(cur, outCurrent);
    const int W = cur.size.width, H = cur.size.height;
    const ImageSize interior{W - 2 * kInset, H - 2 * kInset};
    if (interior.width < 2 || interior.height < 2 || slotCount <= 0 || 2 * slotCount > 12) {
        copyImage_8u_P3(cur, outInterpolated);
        return 0;
    }
    if (outInterpolated.size != cur.size) detail::fitTo(outInterpolated, cur.size);
    interpolatePhase2x_8u_P3(cur, outInterpolated, 0, 1);
    if (!(strength >= 0.50001f) || !std::isfinite(strength) || !std::isfinite(baseWeight) ||
        !std::isfinite(balance) || !std::isfinite(chromaWeight))
        return 1;
    const float spatialNoise = noiseLevels ? noiseLevels[0] : 0.0f, temporalNoise = noiseLevels ? noiseLevels[1] : 0.0f;

    // Luma only is smoothed.
    auto smoothLuma = [](const ImageBuf3<u8>& src, ImageBuf<u8>& dst) {
        dst.alloc(src.size.width, src.size.height);
        gaussFilter3x3_8u_P3C1(src, dst);
        ImageBuf<u8> plane0;
        plane0.data = src.plane[0];
        plane0.step = src.step;
        plane0.size = src.size;
        copyBorder_8u_C1(plane0, dst, 1, 1);
        plane0.data = nullptr;  // borrowed
    };
    Smoothed<u8> s;
    smoothLuma(cur, s.cur);
    smoothLuma(outInterpolated, s.average);
    for (int k = 0; k < 4; ++k) {
        smoothLuma(*prev[k], s.prev[k]);
        smoothLuma(*next[k], s.next[k]);
    }

    MultiFrameBufferP3 slots;
    slots.init(interior.width, interior.height, kInset, kInset, slotCount, true, showWeights != 0);
    ImageBuf<u8> key, weightKey, scratch, mask;
    for (ImageBuf<u8>* p : {&key, &weightKey, &scratch, &mask}) p->alloc(interior.width, interior.height);
    ImageBuf3<u8> value(interior.width, interior.height);
    const int last = slotCount - 1;
    const u8 chroma = truncSample<u8>(64.0f * chromaWeight);

    if (spatialCandidates(balance)) {
        const u8 scale = balance > 0.5f ? truncSample<u8>(128.0f * balance) : u8{64};
        const u8 offset = truncSample<u8>(strength);
        for (int k = 0; k < 5; ++k) {
            const int d = kSpatialDirections[k];
            edgeLineCandidate_8u_P3(cur, s.cur, s.average, &interior, chroma, costWeight<u8>(kSpatialFactors[k], scale),
                                    spatialNoise, offset, kInset, kInset, kInset + d, kInset, kInset - d, kInset + 1,
                                    key, weightKey, value, scratch);
            slots.insertCandidate(key, value, weightKey, 0, last);
        }
    }
    {
        ImageBuf3<u8> lower(interior.width, interior.height), upper(interior.width, interior.height);
        for (int c = 0; c < 3; ++c) {
            const u8* below = prim::pixelAt(static_cast<const u8*>(cur.plane[c]), cur.step, kInset, kInset + 1);
            prim::copy(below, cur.step, lower.plane[c], lower.step, detail::roiOf(interior));
            prim::copy(below, cur.step, upper.plane[c], upper.step, detail::roiOf(interior));
        }
        copyWhereLess_8u_P3(cur, kInset, kInset, lower, mask);
        copyWhereGreater_8u_P3(cur, kInset, kInset, upper, mask);
        slots.clampValues(lower, upper, 0, last);
    }
    if (temporalCandidates(balance)) {
        const ImageSize region{W - 2 * kSearchInset, H - 2 * kSearchInset};
        int dx = 0, dy = 0;
        searchFieldShift_8u_C1(s.cur, s.average, s.prev[0], s.prev[1], s.prev[2], s.prev[3], s.next[0], s.next[1],
                               s.next[2], s.next[3], kSearchInset, kSearchInset, &region, kSearchRange, kSearchRange,
                               &dx, &dy);
        const u8 scale = balance <= 0.5f ? truncSample<u8>(128.0f * (1.0f - balance)) : u8{64};
        auto trajectory = [&](u8 w, const ImageBuf3<u8>& near, const ImageBuf<u8>& nearS, int nx, int ny,
                              const ImageBuf3<u8>& far, const ImageBuf<u8>& farS, int fx, int fy,
                              const ImageBuf3<u8>& opposite, const ImageBuf<u8>& oppositeS, int ox, int oy) {
            trajectoryCandidate_8u_P3(cur, s.cur, s.average, kInset, kInset, &interior, temporalNoise, chroma, w,
                                      near, nearS, nx, ny, far, farS, fx, fy, opposite, oppositeS, ox, oy, key,
                                      weightKey, value, scratch);
            slots.insertCandidate(key, value, weightKey, 0, last);
        };
        trajectoryPasses(prev, next, s, dx, dy, scale, 4, trajectory);
    }
    slots.fuse(outInterpolated, nullptr, 0, last, strength, baseWeight);
    if (showWeights)
        for (ImageBuf3<u8>* out : {&outInterpolated, &outCurrent})
            prim::copy(static_cast<const u8*>(slots.weightMap.data), slots.weightMap.step,
                       prim::pixelAt(out->plane[2], out->step, kInset, kInset), out->step, detail::roiOf(interior));
    return 1;
}

}  // namespace

int fieldInterpolate_8u(const ImageBuf<u8>& cur, const ImageBuf<u8>& prev1, const ImageBuf<u8>& prev2,
                        const ImageBuf<u8>& prev3, const ImageBuf<u8>& prev4, const ImageBuf<u8>& next1,
                        float strength, float baseWeight, float balance, const ImageBuf<u8>& next2,
                        const ImageBuf<u8>& next3, const ImageBuf<u8>& next4, ImageBuf<u8>& outCurrent,
                        ImageBuf<u8>& outInterpolated, int slotCount, int showWeights) {
    const ImageBuf<u8>* prev[4] = {&prev1, &prev2, &prev3, &prev4};
    const ImageBuf<u8>* next[4] = {&next1, &next2, &next3, &next4};
    return fieldInterpolate(cur, prev, next, strength, baseWeight, balance, outCurrent, outInterpolated, slotCount,
                            showWeights);
}

int fieldInterpolate_16s(const ImageBuf<short>& cur, const ImageBuf<short>& prev1, const ImageBuf<short>& prev2,
                         const ImageBuf<short>& prev3, const ImageBuf<short>& prev4, const ImageBuf<short>& next1,
                         float strength, float baseWeight, float balance, const ImageBuf<short>& next2,
                         const ImageBuf<short>& next3, const ImageBuf<short>& next4, ImageBuf<short>& outCurrent,
                         ImageBuf<short>& outInterpolated, int slotCount, int showWeights) {
    const ImageBuf<short>* prev[4] = {&prev1, &prev2, &prev3, &prev4};
    const ImageBuf<short>* next[4] = {&next1, &next2, &next3, &next4};
    return fieldInterpolate(cur, prev, next, strength, baseWeight, balance, outCurrent, outInterpolated, slotCount,
                            showWeights);
}

int fieldInterpolateTile_8u(const ImageBuf3<u8>& cur, const ImageBuf3<u8>& prev1, const ImageBuf3<u8>& prev2,
                            const ImageBuf3<u8>& prev3, const ImageBuf3<u8>& prev4, const ImageBuf3<u8>& next1,
                            float strength, float baseWeight, float chromaWeight, float balance,
                            const ImageBuf3<u8>& next2, const ImageBuf3<u8>& next3, const ImageBuf3<u8>& next4,
                            ImageBuf3<u8>& outCurrent, ImageBuf3<u8>& outInterpolated, int slotCount,
                            const float* noiseLevels, int showWeights) {
    const ImageBuf3<u8>* prev[4] = {&prev1, &prev2, &prev3, &prev4};
    const ImageBuf3<u8>* next[4] = {&next1, &next2, &next3, &next4};
    return fieldInterpolateTile(cur, prev, next, strength, baseWeight, chromaWeight, balance, outCurrent,
                                outInterpolated, slotCount, noiseLevels, showWeights);
}

}  // namespace zazor
