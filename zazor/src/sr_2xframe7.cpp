// Seven-frame 2x super-resolution (see sr_2xframe.h): temporal candidates
// only, along fixed trajectory tables, kept in one ranked list of its own
// and merged in float.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "multiframe_controls.h"
#include "prim/arith.h"
#include "prim/convert.h"
#include "prim/core.h"
#include "zazor/candidaterank.h"
#include "zazor/framesearch.h"
#include "zazor/paircandidates.h"
#include "zazor/phase2x.h"
#include "zazor/spectrum.h"
#include "zazor/sr_2xframe.h"
#include "zazor/wrappers.h"
#include "zazor/zvgauss11.h"

namespace zazor {
namespace {

using u8 = unsigned char;

constexpr int kX0 = 22, kY0 = 18;
constexpr int kMaxCandidates = 8;
constexpr int kPhaseX[4] = {0, 1, 0, 1};
constexpr int kPhaseY[4] = {0, 0, 1, 1};

// Half-pixel trajectories along one axis: the far pair (frames b -+ D,
// mirrored about the whole pixel) tests the trajectory against the centre,
// the near pair (frames b -+ d, mirrored about the half-pixel position)
// carries the candidate. Cases 0..3 move 1.5, 0.5 pixels a frame, 4..7 a
// half of that.
struct Trajectory {
    int D, d, farBefore, farAfter, nearBefore, nearAfter;
};
constexpr Trajectory kTrajectories[8] = {
    {2, 1, 3, -3, 2, -1}, {2, 1, 1, -1, 1, 0}, {2, 1, -1, 1, 0, 1}, {2, 1, -3, 3, -1, 2},
    {3, 2, 2, -2, 2, -1}, {3, 2, 1, -1, 1, 0}, {3, 2, -1, 1, 0, 1}, {3, 2, -2, 2, -1, 2},
};

bool merged(float strength) { return static_cast<double>(strength) > 0.51; }

prim::Size roiOf(const ImageBuf<u8>& p) { return {p.size.width, p.size.height}; }

// A plane's region of size `roi` at (x, y).
struct At {
    const u8* p;
    int step;
};
At at(const u8* plane, int step, int x, int y) { return {prim::pixelAt(plane, step, x, y), step}; }

// dst = d(a, i) + d(b, i), saturated; tmp is scratch.
void differenceSum(At a, At b, At i, ImageBuf<u8>& dst, ImageBuf<u8>& tmp) {
    const prim::Size roi = roiOf(dst);
    prim::absDiff(a.p, a.step, i.p, i.step, dst.data, dst.step, roi);
    prim::absDiff(b.p, b.step, i.p, i.step, tmp.data, tmp.step, roi);
    prim::addInPlace(static_cast<const u8*>(tmp.data), tmp.step, dst.data, dst.step, roi);
}

// The work planes and the ranked list of one call.
struct Work {
    Work(int w, int h, int count) : accum(w, h), cand(w, h) {
        for (ImageBuf<float>* p : {&weightSum, &weight}) p->alloc(w, h);
        for (ImageBuf<u8>* p : {&key, &scratch, &mismatch, &smoothMismatch, &weightMap, &weight8}) p->alloc(w, h);
        for (int i = 0; i < count; ++i) {
            slotKey[i].alloc(w, h);
            slotCand[i].alloc(w, h);
        }
        setImage_8u_C1(0, weightMap);
    }
    ImageBuf3<float> accum;
    ImageBuf<float> weightSum, weight;
    ImageBuf3<u8> cand;
    ImageBuf<u8> key, scratch, mismatch, smoothMismatch, weightMap, weight8;
    ImageBuf<u8> slotKey[kMaxCandidates];
    ImageBuf3<u8> slotCand[kMaxCandidates];
};

// P: how far phase k's interpolation lies from its four nearest
// neighbours on the doubled grid, less the allowance trunc(strength + 0.4);
// M: P smoothed.
void mismatchMaps(int k, const ImageBuf3<u8>& centre, const ImageBuf3<u8>& ik, const ImageBuf3<u8>& i3,
                  float strength, Work& w) {
    const u8* r = centre.plane[0];
    const int rs = centre.step;
    const At i = at(ik.plane[0], ik.step, kX0, kY0);
    const auto ref = [&](int dx, int dy) { return at(r, rs, kX0 + dx, kY0 + dy); };
    const auto third = [&](int dx, int dy) { return at(i3.plane[0], i3.step, kX0 + dx, kY0 + dy); };
    if (k == 1) {
        differenceSum(ref(0, 0), ref(1, 0), i, w.mismatch, w.scratch);
        differenceSum(third(0, 0), third(0, -1), i, w.key, w.scratch);
    } else if (k == 2) {
        differenceSum(ref(0, 0), ref(0, 1), i, w.mismatch, w.scratch);
        differenceSum(third(0, 0), third(-1, 0), i, w.key, w.scratch);
    } else {
        differenceSum(ref(0, 0), ref(1, 0), i, w.mismatch, w.scratch);
        differenceSum(ref(0, 1), ref(1, 1), i, w.key, w.scratch);
    }
    const prim::Size roi = roiOf(w.mismatch);
    prim::addInPlace(static_cast<const u8*>(w.key.data), w.key.step, w.mismatch.data, w.mismatch.step, roi, 1);
    prim::subC(detail::truncToByte(static_cast<double>(strength) + 0.4), w.mismatch.data, w.mismatch.step, roi);
    copyImage_8u_C1(w.mismatch, w.smoothMismatch);
    guass9Filter(w.smoothMismatch, w.scratch, 2.5f, 2.5f);
}

void rankCandidate(Work& w, int count) {
    separableMedian3x3_8u_C1(w.key, w.scratch);
    insertRankedCandidate_8u_P3(w.key, w.slotKey, w.cand, w.slotCand, count, w.scratch);
}

// A half-pixel candidate: the far pair's row-mean key less M, then the near
// pair's candidate and blended key. (bx, by) and (ax, ay) are the far
// pair's offsets before and after the centre, (nbx, nby), (nax, nay) the
// near pair's.
struct PairOffsets {
    int bx, by, ax, ay;
};
void halfPixelCandidate(const ImageBuf3<u8>* frames, int b, const ImageBuf3<u8>& ik, int D, PairOffsets far, int d,
                        PairOffsets near, Work& w, int count) {
    const ImageBuf3<u8>& centre = frames[b];
    pairSumKeyRowMean_8u_P3(centre, frames[b - D], frames[b + D], kX0, kY0, far.bx, far.by, far.ax, far.ay, w.key,
                            w.scratch);
    prim::subInPlace(static_cast<const u8*>(w.smoothMismatch.data), w.smoothMismatch.step, w.key.data, w.key.step,
                     roiOf(w.key));
    pairCandidateBlendKey_8u_P3(ik, frames[b - d], frames[b + d], kX0, kY0, near.bx, near.by, near.ax, near.ay, w.key,
                                w.mismatch, w.cand);
    rankCandidate(w, count);
}

void candidatesOfPhase(int k, const ImageBuf3<u8>* frames, int b, int sx, int sy, const ImageBuf3<u8>& ik, Work& w,
                       int count) {
    if (k == 0) {
        for (int e = 1; e <= b - 1; ++e)
            for (int t = -2; t <= 2; ++t)
                for (int u = -2; u <= 2; ++u) {
                    pairCandidateSumKey_8u_P3(ik, frames[b - e], frames[b + e], kX0, kY0, -(e * sx + u),
                                              -(e * sy + t), e * sx + u, e * sy + t, w.key, w.cand);
                    rankCandidate(w, count);
                }
        return;
    }
    if (k == 1 || k == 2) {
        for (int s = -2; s <= 2; ++s)
            for (const Trajectory& c : kTrajectories) {
                const int D = c.D, d = c.d;
                if (k == 1)
                    halfPixelCandidate(frames, b, ik, D,
                                       {c.farBefore - D * sx, -D * (s + sy), c.farAfter + D * sx, D * (s + sy)}, d,
                                       {c.nearBefore - d * sx, -d * (s + sy), c.nearAfter + d * sx, d * (s + sy)}, w,
                                       count);
                else
                    halfPixelCandidate(frames, b, ik, D,
                                       {-D * (s + sx), c.farBefore - D * sy, D * (s + sx), c.farAfter + D * sy}, d,
                                       {-d * (s + sx), c.nearBefore - d * sy, d * (s + sx), c.nearAfter + d * sy}, w,
                                       count);
            }
        return;
    }
    for (int half = 0; half < 2; ++half)
        for (int cx = 4 * half; cx < 4 * half + 4; ++cx)
            for (int cy = 4 * half; cy < 4 * half + 4; ++cy) {
                const Trajectory &x = kTrajectories[cx], &y = kTrajectories[cy];
                const int D = x.D, d = x.d;
                halfPixelCandidate(frames, b, ik, D,
                                   {x.farBefore - D * sx, y.farBefore - D * sy, x.farAfter + D * sx,
                                    y.farAfter + D * sy},
                                   d,
                                   {x.nearBefore - d * sx, y.nearBefore - d * sy, x.nearAfter + d * sx,
                                    y.nearAfter + d * sy},
                                   w, count);
            }
}

// Phase k's work region = (w0 own + sum T[key_i] cand_i) / (w0 + sum
// T[key_i]); the weight sum / 2 becomes the weight map when asked.
void mergePhase(ImageBuf3<u8>& out, float strength, float baseWeight, bool keepWeightMap, Work& w, int count) {
    u8 table[256];
    for (int i = 0; i < 256; ++i) {
        const double t = i / static_cast<double>(strength);
        table[i] = static_cast<u8>(static_cast<int>(255.0 * std::exp(-t * t)));
    }
    // A slot that never received a candidate holds no defined value.
    table[255] = 0;
    const float w0 = std::max(255.0f * baseWeight, 0.000001f);
    const prim::Size roi = roiOf(w.key);
    for (int c = 0; c < 3; ++c) {
        prim::convert(static_cast<const u8*>(prim::pixelAt(out.plane[c], out.step, kX0, kY0)), out.step,
                      w.accum.plane[c], w.accum.step, roi);
        prim::mulC(w0, w.accum.plane[c], w.accum.step, roi);
    }
    setImage_32f_C1(w.weightSum, w0);
    for (int i = 0; i < count; ++i) {
        const ImageSize size = w.key.size;
        applyLUT_8u_C1(w.slotKey[i].data, w.slotKey[i].step, w.weight8.data, w.weight8.step, &size, table);
        prim::convert(static_cast<const u8*>(w.weight8.data), w.weight8.step, w.weight.data, w.weight.step, roi);
        prim::addInPlace(static_cast<const float*>(w.weight.data), w.weight.step, w.weightSum.data, w.weightSum.step,
                         roi);
        for (int c = 0; c < 3; ++c)
            prim::addProduct(static_cast<const u8*>(w.weight8.data), w.weight8.step,
                             static_cast<const u8*>(w.slotCand[i].plane[c]), w.slotCand[i].step, w.accum.plane[c],
                             w.accum.step, roi);
    }
    if (keepWeightMap) {
        prim::mulC(static_cast<const float*>(w.weightSum.data), w.weightSum.step, 0.5f, w.weight.data, w.weight.step,
                   roi);
        prim::convert(static_cast<const float*>(w.weight.data), w.weight.step, w.weightMap.data, w.weightMap.step, roi);
    }
    // The reciprocal of the weight sum, then the products.
    prim::forEachRow(roi, 1, [&](int y) {
        float* r = prim::rowAt(w.weightSum.data, w.weightSum.step, y);
        for (int x = 0; x < roi.width; ++x) r[x] = 1.0f / r[x];
    });
    for (int c = 0; c < 3; ++c) {
        prim::mulInPlace(static_cast<const float*>(w.weightSum.data), w.weightSum.step, w.accum.plane[c], w.accum.step,
                         roi);
        prim::convert(static_cast<const float*>(w.accum.plane[c]), w.accum.step,
                      prim::pixelAt(out.plane[c], out.step, kX0, kY0), out.step, roi);
    }
}

}  // namespace

int sr_2X_7YFrameYCbCr(const ImageBuf3<u8>* frames, int b, ImageBuf3<u8>& out0, ImageBuf3<u8>& out1,
                       ImageBuf3<u8>& out2, ImageBuf3<u8>& out3, const float* strength, const float* baseWeight,
                       int candidateCount, int showWeights) {
    ImageBuf3<u8>* out[4] = {&out0, &out1, &out2, &out3};
    // frames[b] is only the centre for a usable b; a refusal copies what
    // exists.
    const ImageBuf3<u8>& centre = frames[b < 0 ? 0 : b];
    const int w = centre.size.width - 2 * kX0, h = centre.size.height - 2 * kY0;
    // The candidates read frames b - 3 .. b + 3.
    if (b < 3 || w < 2 || h < 2 || candidateCount < 1 || candidateCount > kMaxCandidates) {
        for (ImageBuf3<u8>* o : out) copyImage_8u_P3(centre, *o);
        return 0;
    }
    for (int k = 0; k < 4; ++k) interpolatePhase2x_8u_P3(centre, *out[k], kPhaseX[k], kPhaseY[k]);
    if (!merged(strength[0]) && !merged(strength[1]) && !merged(strength[2]) && !merged(strength[3])) return 1;
    Work work(w, h, candidateCount);
    const ImageSize region(w, h);
    int sx = 0, sy = 0;
    searchFrameShift(frames, b, kX0, kY0, &region, 4, 3, &sx, &sy);
    for (int k = 0; k < 4; ++k) {
        if (!merged(strength[k])) continue;
        if (k > 0) mismatchMaps(k, centre, *out[k], *out[3], strength[k], work);
        for (int i = 0; i < candidateCount; ++i) setImage_8u_C1(255, work.slotKey[i]);
        candidatesOfPhase(k, frames, b, sx, sy, *out[k], work, candidateCount);
        mergePhase(*out[k], strength[k], baseWeight[k], k == 3 && showWeights, work, candidateCount);
    }
    if (showWeights)
        for (ImageBuf3<u8>* o : out) detail::showMap(work.weightMap, o->plane[2], o->step, kX0, kY0);
    return 1;
}

}  // namespace zazor
