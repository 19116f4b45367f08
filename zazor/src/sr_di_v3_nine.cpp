// The nine-field deinterlacer: the missing lines of a YCbCr field from
// motion-compensated pair averages of the four fields before and after it,
// and the field's own lines denoised the same way.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "bufutil.h"
#include "prim/arith.h"
#include "prim/convert.h"
#include "prim/copy.h"
#include "prim/stats.h"
#include "zazor/paircandidates.h"
#include "zazor/phase2x.h"
#include "zazor/candidaterank.h"
#include "zazor/spectrum.h"
#include "zazor/sr_di_v3.h"
#include "zazor/wrappers.h"
#include "zazor/zvgauss11.h"

namespace zazor {

namespace {

using u8 = unsigned char;
using Field = ImageBuf3<u8>;

// The interior: all candidate work, 28 columns and 18 rows in.
constexpr int kLeft = 28, kTop = 18;
constexpr int kMinWidth = 2 * kLeft + 2, kMinHeight = 2 * kTop + 2;

// The nine fields by signed temporal distance.
struct Fields {
    const Field* at[9];  // index distance + 4
    // Valid distances run from -4 to 4: -4 reads at[0], the current field is at[4] and 4 reads
    // at[8]. There is no range check.
    const Field& operator()(int distance) const { return *at[distance + 4]; }
};

// Sum of absolute luma differences of two regions, as a double.
double l1(const Field& a, int ax, int ay, const Field& b, int bx, int by, ImageSize region) {
    // Both regions must lie wholly inside their planes, since the coordinates go straight into
    // pixel addresses. The search below picks its margins to ensure this.
    double out = 0;
    prim::normDiffL1(prim::pixelAt(static_cast<const u8*>(a.plane[0]), a.step, ax, ay), a.step,
                     prim::pixelAt(static_cast<const u8*>(b.plane[0]), b.step, bx, by), b.step,
                     detail::roiOf(region), &out);
    return out;
}

// The global displacement per field period over the nine luma planes:
// coarse dx -3, -1, 1, 3 by dy -1, 1, then the four diagonal neighbours.
void searchDisplacement(const Fields& f, int w, int h, int& dx, int& dy) {
    // The refined search reaches at most 4 columns and 2 rows per period, and a field four periods
    // away multiplies that to 16 and 8. Margins of 20 and 12 therefore keep every shifted region
    // inside the plane; a wider search needs wider margins.
    const ImageSize region{w - 40, h - 24};
    const int x0 = 20, y0 = 12;
    auto total = [&](int sx, int sy) {
        const Field& cur = f(0);
        // Each field moves by its own distance times the trial shift, so content in steady motion
        // lines up in both regions. With sx = 3, field -2 is read 6 columns to the left and field
        // 2 the same amount to the right.
        auto shifted = [&](const Field& a, int ka, const Field& b, int kb) {
            return l1(a, x0 + ka * sx, y0 + ka * sy, b, x0 + kb * sx, y0 + kb * sy, region);
        };
        double c = 0;
        // Every pair is two or four periods apart, so with alternating fields both members hold
        // lines of the same parity and compare without a half-line offset.
        c += shifted(cur, 0, f(-2), -2);
        c += shifted(cur, 0, f(2), 2);
        c += shifted(cur, 0, f(-4), -4);
        c += shifted(cur, 0, f(4), 4);
        c += shifted(f(-1), -1, f(1), 1);
        c += shifted(f(-1), -1, f(3), 3);
        c += shifted(f(-3), -3, f(1), 1);
        return c;
    };
    // Any real total is below this start value, and the strict comparison keeps the earlier shift
    // on a tie.
    double best = 1e50;
    dx = dy = 0;
    for (int sy = -1; sy <= 1; sy += 2)
        for (int sx = -3; sx <= 3; sx += 2)
            if (const double c = total(sx, sy); c < best) {
                best = c;
                dx = sx;
                dy = sy;
            }
    // The centre is frozen because dx and dy change during the refinement. A coarse winner of (3,
    // 1) is tested against (2, 0), (4, 0), (2, 2) and (4, 2), so the result is either odd in both
    // parts or even in both.
    const int cx = dx, cy = dy;
    for (int sy = cy - 1; sy <= cy + 1; sy += 2)
        for (int sx = cx - 1; sx <= cx + 1; sx += 2)
            if (const double c = total(sx, sy); c < best) {
                best = c;
                dx = sx;
                dy = sy;
            }
}

// Planes of the interior size.
ImageBuf<u8>& interiorPlane(ImageBuf<u8>& p, ImageSize size) {
    p.alloc(size.width, size.height);
    return p;
}

// trunc(255 exp(-(d / s)^2)) for d = 0..255. Entry 255 is the key of a
// slot that never received a candidate: it weighs nothing whatever s, since
// such a slot's planes hold no defined value.
// A strength that is not a positive finite number weighs every candidate 0.
void weightTable(float strength, u8 (&table)[256]) {
    // Written as a negated test so that NaN, which fails every comparison, also lands here.
    if (!(strength > 0.0f) || !std::isfinite(strength)) {
        std::fill(table, table + 256, u8{0});
        return;
    }
    for (int d = 0; d < 256; ++d) {
        const double x = d / static_cast<double>(strength);
        // With strength 2, a key of 0 weighs 255, a key of 2 weighs 93 and a key of 4 weighs 4.
        table[d] = static_cast<u8>(255.0 * std::exp(-x * x));
    }
    // A real candidate whose key reaches 255 drops out of the merge as well.
    table[255] = 0;
}

// The ranked lists of one pass and the merge of their slots into `out`.
struct Ranked {
    ImageBuf<u8> keys[8];
    Field values[8];
    int count;
    Ranked(int count, ImageSize size) : count(count) {
        for (int i = 0; i < count; ++i) {
            keys[i].alloc(size.width, size.height);
            values[i].alloc(size.width, size.height);
        }
        reset();
    }
    void reset() {
        // Resetting the keys is enough to empty the lists: old values stay in memory but weigh
        // nothing until a new candidate replaces them.
        for (int i = 0; i < count; ++i) setImage_8u_C1(255, keys[i]);
    }
};

// out's interior plane c = (base x out + sum T[key_j] x value_j) / S,
// S = base + sum T[key_j]; sumOut receives S when asked.
void merge(Ranked& r, const u8 (&table)[256], float base, Field& out, ImageSize size, ImageBuf<float>* sumOut) {
    // The plane's present content is the fallback estimate and takes part with weight base. With
    // base 51 and a pixel of 100, one candidate of weight 204 and value 200 gives (5100 + 40800) /
    // 255 = 180. Where all slots weigh 0, the fallback comes back. Only the interior is written.
    const prim::Size roi = detail::roiOf(size);
    ImageBuf3<float> accum(size.width, size.height);
    ImageBuf<float> sum, weight;
    sum.alloc(size.width, size.height);
    weight.alloc(size.width, size.height);
    ImageBuf<u8> w;
    w.alloc(size.width, size.height);
    for (int c = 0; c < 3; ++c) {
        prim::convert(prim::pixelAt(static_cast<const u8*>(out.plane[c]), out.step, kLeft, kTop), out.step,
                      accum.plane[c], accum.step, roi);
        prim::mulC(base, accum.plane[c], accum.step, roi);
    }
    setImage_32f_C1(sum, base);
    for (int j = 0; j < r.count; ++j) {
        applyLUT_8u_C1(r.keys[j].data, r.keys[j].step, w.data, w.step, &size, table);
        prim::convert(static_cast<const u8*>(w.data), w.step, weight.data, weight.step, roi);
        prim::addInPlace(static_cast<const float*>(weight.data), weight.step, sum.data, sum.step, roi);
        for (int c = 0; c < 3; ++c)
            prim::addProduct(static_cast<const u8*>(w.data), w.step, static_cast<const u8*>(r.values[j].plane[c]),
                             r.values[j].step, accum.plane[c], accum.step, roi);
    }
    for (int c = 0; c < 3; ++c) {
        // The divisor cannot be zero because the callers keep base at 1e-5 or more.
        prim::divInPlace(static_cast<const float*>(sum.data), sum.step, accum.plane[c], accum.step, roi);
        prim::convert(static_cast<const float*>(accum.plane[c]), accum.step,
                      prim::pixelAt(out.plane[c], out.step, kLeft, kTop), out.step, roi);
    }
    if (sumOut) copyImage_32f_C1(sum, *sumOut);
}

}  // namespace

// Returns 0 with both outputs a copy of the current field when the field is under 58 by 38 or
// slotCount is outside 1 to 8, and 1 otherwise. The missing lines are always merged before the own
// lines, and both passes share one set of ranked lists.
int sr_DI9YFieldYCbCr(const Field& current, const Field& prev1, const Field& prev2, const Field& prev3,
                      const Field& prev4, const Field& next1, float ownStrength, float missingStrength,
                      float ownBaseWeight, float missingBaseWeight, const Field& next2, const Field& next3,
                      const Field& next4, Field& ownLinesOut, Field& missingLinesOut, int showConfidence,
                      int slotCount) {
    const int w = current.size.width, h = current.size.height;
    const ImageSize size{w - 2 * kLeft, h - 2 * kTop};
    if (size.width < 2 || size.height < 2 || slotCount > 8 || slotCount <= 0) {
        copyImage_8u_P3(current, ownLinesOut);
        copyImage_8u_P3(current, missingLinesOut);
        return 0;
    }
    // Non-finite strengths count as below the thresholds, weights as 0.
    const bool ownPass = std::isfinite(ownStrength) && ownStrength >= 0.51f;
    // The missing strength is compared as a double: 0.51f lies just below 0.51, so exactly that
    // value does not start the work here, while it does enable the own pass. Once the own pass is
    // on, the missing-line pass runs whatever its strength.
    const bool anyPass = ownPass || (std::isfinite(missingStrength) && static_cast<double>(missingStrength) >= 0.51);
    // Scaled by 255 to match the weight table, so a base weight of 1 counts as much as one
    // candidate with key 0. The floor also catches zero and negative weights.
    const float ownBase = std::isfinite(ownBaseWeight) ? std::max(1e-5f, 255.0f * ownBaseWeight) : 1e-5f;
    const float missingBase =
        std::isfinite(missingBaseWeight) ? std::max(1e-5f, 255.0f * missingBaseWeight) : 1e-5f;

    detail::fitTo(missingLinesOut, current.size);
    // This in-field estimate serves three times: as the reference for the allowance, as an input
    // to each blended candidate and as the fallback in the merge. Outside the interior it is the
    // final result.
    interpolatePhase2x_8u_P3(current, missingLinesOut, 0, 1);
    copyImage_8u_P3(current, ownLinesOut);
    if (!anyPass) return 1;

    const Fields f{{&prev4, &prev3, &prev2, &prev1, &current, &next1, &next2, &next3, &next4}};
    int dx = 0, dy = 0;
    searchDisplacement(f, w, h, dx, dy);

    const prim::Size roi = detail::roiOf(size);
    auto interior = [&](const Field& field, int c, int x, int y) {
        return prim::pixelAt(static_cast<const u8*>(field.plane[c]), field.step, x, y);
    };
    // How far the in-field interpolation departs from the lines around it,
    // with the horizontal detail: the allowance E, and Es smoothed.
    ImageBuf<u8> A, T, E, Es, key, confidence;
    for (ImageBuf<u8>* p : {&A, &T, &E, &Es, &key, &confidence}) interiorPlane(*p, size);
    {
        const u8* rowY = interior(current, 0, kLeft, kTop);
        const u8* rowBelow = interior(current, 0, kLeft, kTop + 1);
        const u8* missing = interior(missingLinesOut, 0, kLeft, kTop);
        prim::absDiff(rowY, current.step, missing, missingLinesOut.step, A.data, A.step, roi);
        prim::absDiff(rowBelow, current.step, missing, missingLinesOut.step, T.data, T.step, roi);
        prim::addInPlace(static_cast<const u8*>(T.data), T.step, A.data, A.step, roi);
        prim::absDiff(rowY, current.step, rowY + 1, current.step, T.data, T.step, roi);
        prim::absDiff(rowY, current.step, rowY - 1, current.step, E.data, E.step, roi);
        prim::addInPlace(static_cast<const u8*>(T.data), T.step, E.data, E.step, roi, 1);
        prim::addInPlace(static_cast<const u8*>(A.data), A.step, E.data, E.step, roi, 1);
        // The smoothing works on a copy because the blend step below still takes the unsmoothed E.
        copyImage_8u_C1(E, Es);
        guass9Filter(Es, T, 1.25f, 1.25f);
    }

    Ranked ranked(slotCount, size);
    Field candidate(size.width, size.height);
    u8 table[256];
    ImageBuf<float> sum;

    {
        // far pair (k, yP, yN) and near pair (k2, yP2, yN2) as functions of dy.
        auto pairsOf = [&](int b, int& k, int& yP, int& yN, int& k2, int& yP2, int& yN2) {
            // Cases -3 to 3 change the vertical motion per period by -1, -3/4, -1/4, 0, 1/4, 3/4
            // and 1 line; the default repeats the motion of case 0 with fields 4 and 3. Far rows
            // centre on the current line. Near rows centre on row y for odd k2, where the opposite
            // field holds the missing line, and on y + 1/2 for even k2. With dy = 1, case -2 gives
            // far rows -1 and 1, near rows 0 and 1.
            switch (b) {
                case -3: k = 2; yP = -2 * dy + 2; yN = 2 * dy - 2; k2 = 1; yP2 = 1 - dy; yN2 = dy - 1; break;
                case -2: k = 4; yP = -4 * dy + 3; yN = 4 * dy - 3; k2 = 2; yP2 = -2 * dy + 2; yN2 = 2 * dy - 1; break;
                case -1: k = 4; yP = -4 * dy + 1; yN = 4 * dy - 1; k2 = 2; yP2 = -2 * dy + 1; yN2 = 2 * dy; break;
                case 0: k = 2; yP = -2 * dy; yN = 2 * dy; k2 = 1; yP2 = -dy; yN2 = dy; break;
                case 1: k = 4; yP = -4 * dy - 1; yN = 4 * dy + 1; k2 = 2; yP2 = -2 * dy; yN2 = 2 * dy + 1; break;
                case 2: k = 4; yP = -4 * dy - 3; yN = 4 * dy + 3; k2 = 2; yP2 = -2 * dy - 1; yN2 = 2 * dy + 2; break;
                case 3: k = 2; yP = -2 * dy - 2; yN = 2 * dy + 2; k2 = 1; yP2 = -dy - 1; yN2 = dy + 1; break;
                default: k = 4; yP = -4 * dy; yN = 4 * dy; k2 = 3; yP2 = -3 * dy; yN2 = 3 * dy; break;
            }
        };
        for (int a = -3; a <= 3; ++a)
            for (int b = -3; b <= 4; ++b) {
                // dx is at most 4 in size and a at most 3, so u reaches 7 and four periods reach
                // 28 columns, exactly kLeft. Widening either search range would read outside the
                // fields unless kLeft grows too.
                const int u = dx + a;
                int k, yP, yN, k2, yP2, yN2;
                pairsOf(b, k, yP, yN, k2, yP2, yN2);
                pairSumKeyRowMean_8u_P3(current, f(-k), f(k), kLeft, kTop, -k * u, yP, k * u, yN, key, T);
                // Taking Es off the key makes mismatch cheaper where the in-field estimate is
                // itself doubtful. It has to precede the blend step, which receives this key.
                prim::subInPlace(static_cast<const u8*>(Es.data), Es.step, key.data, key.step, roi);
                pairCandidateBlendKey_8u_P3(missingLinesOut, f(-k2), f(k2), kLeft, kTop, -k2 * u, yP2, k2 * u, yN2,
                                            key, E, candidate);
                medianFilter_8u_C1(key, 2, T);
                // The merge reads keys[j] together with values[j], so the two lists must stay in
                // the same order.
                insertRankedCandidate_8u_P3(key, ranked.keys, candidate, ranked.values, slotCount, T);
            }
        weightTable(missingStrength, table);
        sum.alloc(size.width, size.height);
        // Merging waits until all 56 candidates are made, because each of them reads
        // missingLinesOut as the plain in-field estimate.
        merge(ranked, table, missingBase, missingLinesOut, size, &sum);
        if (showConfidence) {
            // Half the weight sum becomes the confidence: a base of 51 with candidate weights of
            // 255 and 94 gives 200.
            prim::mulC(0.5f, sum.data, sum.step, roi);
            prim::convert(static_cast<const float*>(sum.data), sum.step, confidence.data, confidence.step, roi);
        }
    }

    if (ownPass) {
        // Without this, candidates for the missing lines would compete with those for the own
        // lines.
        ranked.reset();
        for (int a = -3; a <= 3; ++a)
            for (int b = -2; b <= 2; ++b) {
                const int u = dx + a;
                int k, yP, yN;
                // The motion changes by half a line per period at most. Pairs two periods away
                // centre on the current line itself; adjacent fields have no line there, so their
                // rows centre on y - 1/2. With dy = 1, case -1 averages row -1 of the previous
                // field with row 0 of the next.
                switch (b) {
                    case -2: k = 2; yP = -2 * dy + 1; yN = 2 * dy - 1; break;
                    case -1: k = 1; yP = -dy; yN = dy - 1; break;
                    case 0: k = 2; yP = -2 * dy; yN = 2 * dy; break;
                    case 1: k = 1; yP = -dy - 1; yN = dy; break;
                    default: k = 2; yP = -2 * dy - 1; yN = 2 * dy + 1; break;
                }
                pairCandidateSumKey_8u_P3(current, f(-k), f(k), kLeft, kTop, -k * u, yP, k * u, yN, key, candidate);
                medianFilter_8u_C1(key, 2, T);
                insertRankedCandidate_8u_P3(key, ranked.keys, candidate, ranked.values, slotCount, T);
            }
        weightTable(ownStrength, table);
        // ownLinesOut still holds the copy of the current field, which is the fallback here. No
        // sum is requested, so the confidence stays that of the missing lines.
        merge(ranked, table, ownBase, ownLinesOut, size, nullptr);
    }

    // This comes last because the own-line merge rewrites plane 2 of its output and would
    // otherwise blend the confidence map as if it were picture data.
    if (showConfidence)
        for (Field* out : {&ownLinesOut, &missingLinesOut})
            prim::copy(static_cast<const u8*>(confidence.data), confidence.step,
                       prim::pixelAt(out->plane[2], out->step, kLeft, kTop), out->step, roi);
    return 1;
}

}  // namespace zazor
