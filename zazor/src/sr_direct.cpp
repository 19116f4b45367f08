/*
 * Turns a field and its two earlier and two later neighbours into two outputs: the lines the field
 * lacks and smoothed versions of its own. An in-field interpolation comes first and serves as
 * starting estimate, motion-search plane and key reference for the missing lines. Around one
 * global displacement, candidates average a pixel from an earlier field with one from a later
 * field; a difference key becomes each candidate's weight in a running mean. The missing-line pass
 * and the own-line pass share accumulators and work planes, so they run one after the other.
 */
#include "zazor/sr_direct.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

#include "bufutil.h"
#include "keyweights.h"
#include "prim/arith.h"
#include "prim/compare.h"
#include "prim/convert.h"
#include "prim/copy.h"
#include "prim/lut.h"
#include "prim/stats.h"
#include "zazor/phase2x.h"
#include "zazor/spectrum.h"
#include "zazor/wrappers.h"
#include "zazor/zvgauss11.h"

namespace zazor {

namespace {

using detail::roiOf;

// The interior where candidates work: 20 columns and 14 rows in.
constexpr int kX0 = 20, kY0 = 14;

using detail::pixelOf;

// What differs between the 8-bit and the 16-bit fields.
template <class T>
struct Depth;

// The search inset must cover the largest doubled displacement. The search ends within 4 columns
// and 2 rows, so the distance-2 fields are read up to 8 columns and 4 rows away, which fits the 14
// x 8 here and the 10 x 6 of the 16-bit fields.
template <>
struct Depth<unsigned char> {
    // Weight of a perfect candidate. Base weights are given as fractions of it, so a base of 0.5
    // enters the sums as 127.5.
    static constexpr float kFull = 255.0f;
    // The displacement search compares (w - 28) x (h - 16) from (14, 8).
    static constexpr int kSearchX = 14, kSearchY = 8;
    // A summed line difference of 96 gives exactly this value (96 / 16); stronger vertical
    // contrast earns no further tolerance.
    static constexpr unsigned char kToleranceCap = 6;
    // The second plane is working space and must not hold anything still needed.
    static void median5x5(ImageBuf<unsigned char>& plane, ImageBuf<unsigned char>& scratch) {
        separableMedian5x5_8u_C1(plane, scratch);
    }
};

template <>
struct Depth<short> {
    static constexpr float kFull = 32767.0f;
    static constexpr int kSearchX = 10, kSearchY = 6;
    // Corresponds to a summed line difference of 12288, as 12288 / 16 = 768.
    static constexpr short kToleranceCap = 768;
    static void median5x5(ImageBuf<short>& plane, ImageBuf<short>& scratch) {
        separableMedian5x5RowFirst_16s_C1(plane, scratch);
    }
};

// Weights: trunc(255 exp(-(d / s)^2)) for 8-bit keys; for 16-bit keys
// 32767 exp(-(d / s)^2) in 13 linear pieces whose levels scale with s.
struct KeyWeights8 : detail::GaussTable8 {
    explicit KeyWeights8(float strength) : GaussTable8(strength) {}
};

// The table is laid out for s = 128: level 128 carries 12054 = 32767 exp(-1), level 64 carries
// 25519 = 32767 exp(-1/4). From level 640 on the weight is zero. The two arrays must stay aligned
// entry by entry.
constexpr int kLevels16[12] = {0, 19, 32, 64, 128, 160, 192, 224, 256, 288, 384, 640};
constexpr int kValues16[13] = {32767, 32038, 30782, 25519, 12054, 6868, 3454, 1532, 600, 207, 4, 0, 0};

// The 13th level comes from the top of the short range, so that with kValues16 the last piece is a
// flat zero tail. Strength 128 means a factor of 1, strength 64 halves the levels.
struct Levels16 {
    int v[13];
    explicit Levels16(float strength) {
        for (int i = 0; i < 12; ++i) v[i] = detail::scaledLevel(kLevels16[i], strength / 128.0);
        v[12] = detail::scaledLevel(32767.0, strength / 128.0);
    }
};

struct KeyWeights16 : detail::LinearWeights16 {
    // The Levels16 temporary lives only until the base is constructed, so its array may be read in
    // that constructor but its address must not be kept.
    explicit KeyWeights16(float strength) : LinearWeights16(Levels16(strength).v, kValues16) {}
};

template <class T>
using WeightsOf = std::conditional_t<std::is_same_v<T, short>, KeyWeights16, KeyWeights8>;

// Overloads on the sample type let the templates below use one name for both depths.
void copyPlanes(const ImageBuf3<unsigned char>& src, ImageBuf3<unsigned char>& dst) { copyImage_8u_P3(src, dst); }
void copyImage(const ImageBuf<unsigned char>& src, ImageBuf<unsigned char>& dst) { copyImage_8u_C1(src, dst); }
void copyPlanes(const ImageBuf3<short>& src, ImageBuf3<short>& dst) { copyImage_16s_P3(src, dst); }
void copyImage(const ImageBuf<short>& src, ImageBuf<short>& dst) { copyImage_16s_C1(src, dst); }
// The missing lines within the field: the half-line phase of the 2x kernels.
void interpolatePhase2x(const ImageBuf3<unsigned char>& field, ImageBuf3<unsigned char>& missing) {
    interpolatePhase2x_8u_P3(field, missing, 0, 1);
}
void interpolatePhase2x(const ImageBuf3<short>& field, ImageBuf3<short>& missing) {
    interpolatePhase2x_16s_P3(field, missing, 0, 1);
}

// The next field is read h to the right and the previous one h to the left, so motion is taken as
// uniform through the current field. The vertical offsets come separately because the line phase
// does not mirror to the same row number. The final 1 halves the sum: 110 and 96 give 103.
template <class T>
void meanOfFields(const ImageBuf3<T>& previous, const ImageBuf3<T>& next, int x0, int y0, int h, int vPrev, int vNext,
                  ImageBuf3<T>& candidate, prim::Size roi) {
    for (int k = 0; k < 3; ++k)
        prim::add(pixelOf(next, k, x0 + h, y0 + vNext), next.step, pixelOf(previous, k, x0 - h, y0 + vPrev), previous.step,
                  candidate.plane[k], candidate.step, roi, 1);
}

// A missing line has no measured pixel, so the match is taken against the blurred interpolation,
// on blurred planes. The agreement compares the two unblurred source lumas with each other and
// needs no reference. The size of the agreement plane sets the region; the caller must keep that
// region, moved by h and the vertical offsets, inside the fields.
template <class T>
void missingLineCandidate(const ImageBuf3<T>& previous, const ImageBuf3<T>& next, const ImageBuf<T>& bi,
                          const ImageBuf<T>& bp, const ImageBuf<T>& bn, int x0, int y0, int h, int vPrev, int vNext,
                          ImageBuf<T>& agreement, ImageBuf<T>& match, ImageBuf3<T>& candidate) {
    const prim::Size roi = roiOf(agreement);
    const T* ref = pixelOf(bi, x0, y0);
    prim::absDiff(pixelOf(bn, x0 + h, y0 + vNext), bn.step, ref, bi.step, match.data, match.step, roi);
    // The agreement plane holds the second half of the match for a moment.
    prim::absDiff(pixelOf(bp, x0 - h, y0 + vPrev), bp.step, ref, bi.step, agreement.data, agreement.step, roi);
    // This must come before the next difference, which overwrites the borrowed agreement plane
    // with its real content.
    prim::addInPlace(static_cast<const T*>(agreement.data), agreement.step, match.data, match.step, roi);
    prim::absDiff(pixelOf(next, 0, x0 + h, y0 + vNext), next.step, pixelOf(previous, 0, x0 - h, y0 + vPrev), previous.step,
                  agreement.data, agreement.step, roi);
    meanOfFields(previous, next, x0, y0, h, vPrev, vNext, candidate, roi);
}

// Here the field's own pixels are real, so both sources are compared directly with unblurred luma
// and one key is enough. With current 100, next 110 and previous 96 the key is (10 + 4) / 2 = 7
// and the candidate luma 103. The halving also keeps the key within the sample range.
template <class T>
void ownLineCandidate(const ImageBuf3<T>& current, const ImageBuf3<T>& previous, const ImageBuf3<T>& next, int x0,
                      int y0, int h, int vPrev, int vNext, ImageBuf<T>& key, ImageBuf<T>& scratch,
                      ImageBuf3<T>& candidate) {
    const prim::Size roi = roiOf(key);
    const T* ref = pixelOf(current, 0, x0, y0);
    prim::absDiff(pixelOf(next, 0, x0 + h, y0 + vNext), next.step, ref, current.step, key.data, key.step, roi);
    prim::absDiff(pixelOf(previous, 0, x0 - h, y0 + vPrev), previous.step, ref, current.step, scratch.data, scratch.step,
                  roi);
    prim::add(static_cast<const T*>(key.data), key.step, static_cast<const T*>(scratch.data), scratch.step, key.data,
              key.step, roi, 1);
    meanOfFields(previous, next, x0, y0, h, vPrev, vNext, candidate, roi);
}

// Blurred luma planes of the five fields and of the in-field interpolation.
template <class T>
struct BlurredLuma {
    ImageBuf<T> current, interp, previous1, previous2, next1, next2, scratch;

    // One scratch plane, sized from the current field, serves all six blurs, so the other fields
    // must have the same size.
    BlurredLuma(const ImageBuf3<T>& cur, const ImageBuf3<T>& interpolated, const ImageBuf3<T>& p1,
                const ImageBuf3<T>& p2, const ImageBuf3<T>& n1, const ImageBuf3<T>& n2) {
        const ImageSize size = cur.size;
        scratch.alloc(size.width, size.height);
        blur(current, cur);
        blur(interp, interpolated);
        blur(previous1, p1);
        blur(previous2, p2);
        blur(next1, n1);
        blur(next2, n2);
    }

private:
    void blur(ImageBuf<T>& plane, const ImageBuf3<T>& field) {
        plane.alloc(field.size.width, field.size.height);
        prim::copy(static_cast<const T*>(field.plane[0]), field.step, plane.data, plane.step, roiOf(field));
        guass9Filter(plane, scratch, 2.5f, 2.5f);
        // Keeping signed samples at 0 or above means the difference of two of them fits a short;
        // 32767 - (-5) would not.
        if constexpr (std::is_signed_v<T>) prim::thresholdLT(plane.data, plane.step, roiOf(plane), T(0));
    }
};

// Motion over one field step, in columns and field lines: content at x in the current field is
// looked for at x + dx in the next field and x - dx in the previous one.
struct Shift {
    int dx = 0, dy = 0;
};

// One global displacement per field step: the distance-1 fields against the
// blurred interpolation, the distance-2 fields (twice as far) against the
// blurred field. Eight coarse positions, then the four diagonal neighbours
// of the best; each must be strictly cheaper to win.
template <class T>
Shift searchDisplacement(const BlurredLuma<T>& b) {
    const int sx = Depth<T>::kSearchX, sy = Depth<T>::kSearchY;
    const prim::Size roi{b.current.size.width - 2 * sx, b.current.size.height - 2 * sy};
    const auto l1 = [&](const ImageBuf<T>& ref, const ImageBuf<T>& other, int ox, int oy) {
        double l1 = 0.0;
        prim::normDiffL1(pixelOf(ref, sx, sy), ref.step, pixelOf(other, sx + ox, sy + oy), other.step, roi, &l1);
        return l1;
    };
    // Four sums over the same region, so costs of different displacements compare directly. Using
    // both directions and both distances favours a shift that holds over all five fields.
    const auto cost = [&](int dx, int dy) {
        return l1(b.interp, b.previous1, -dx, -dy) + l1(b.interp, b.next1, dx, dy) +
               l1(b.current, b.previous2, -2 * dx, -2 * dy) + l1(b.current, b.next2, 2 * dx, 2 * dy);
    };
    // Larger than any sum the samples can reach, so the first position tried is always accepted.
    double best = 1e50;
    Shift s;
    for (const int dy : {-1, 1})
        for (const int dx : {-3, -1, 1, 3})
            if (const double c = cost(dx, dy); c < best) {
                best = c;
                s = {dx, dy};
            }
    // The centre is kept apart because s may change while the neighbours are still being visited.
    const Shift coarse = s;
    for (int dy = coarse.dy - 1; dy <= coarse.dy + 1; ++dy)
        for (int dx = coarse.dx - 1; dx <= coarse.dx + 1; ++dx) {
            // Skipping the centre row and column leaves the four diagonals. From (1, -1) these are
            // (0, -2), (2, -2), (0, 0) and (2, 0), so a still picture gets its zero shift only in
            // this step. The result stays within 4 columns and 2 rows.
            if (dx == coarse.dx || dy == coarse.dy) continue;
            if (const double c = cost(dx, dy); c < best) {
                best = c;
                s = {dx, dy};
            }
        }
    return s;
}

// The weighted mean of one pass: accumulators start from the plain
// estimate times the base weight.
template <class T>
struct WeightedMean {
    // Sums and weight sum are floats and are divided only in finish, so rounding to the sample
    // type happens once, after the last candidate.
    ImageBuf3<float> sums;
    ImageBuf<float> weightSum, temp;
    prim::Size roi;

    WeightedMean(int w, int h) : roi{w, h} {
        sums.alloc(w, h);
        weightSum.alloc(w, h);
        temp.alloc(w, h);
    }

    // The base goes into the sums and the weight sum alike, so without any matching candidate the
    // quotient is the estimate itself. Example: base 127.5 on a value of 100 and one candidate of
    // 130 with weight 255 give (12750 + 33150) / 382.5 = 120. It also resets the accumulators for
    // a new pass.
    void start(const ImageBuf3<T>& estimate, int x, int y, float base) {
        for (int k = 0; k < 3; ++k) {
            prim::convert(pixelOf(estimate, k, x, y), estimate.step, sums.plane[k], sums.step, roi);
            prim::mulC(base, sums.plane[k], sums.step, roi);
        }
        prim::set(base, weightSum.data, weightSum.step, roi);
    }

    // One weight plane, derived from luma, drives all three planes, so luma and chroma of a pixel
    // follow the same candidates.
    void add(const ImageBuf<T>& weight, const ImageBuf3<T>& candidate) {
        prim::convert(static_cast<const T*>(weight.data), weight.step, temp.data, temp.step, roi);
        prim::addInPlace(static_cast<const float*>(temp.data), temp.step, weightSum.data, weightSum.step, roi);
        for (int k = 0; k < 3; ++k)
            prim::addProduct(static_cast<const T*>(weight.data), weight.step, static_cast<const T*>(candidate.plane[k]),
                             candidate.step, sums.plane[k], sums.step, roi);
    }

    // Plane k of out at (x, y) = rounded, saturated sums k / weight sum.
    void finish(ImageBuf3<T>& out, int x, int y) {
        // The accumulators are only read here; temp is reused for each quotient. The base given to
        // start must be positive, or a pixel without weights would divide by zero.
        for (int k = 0; k < 3; ++k) {
            prim::div(static_cast<const float*>(sums.plane[k]), sums.step, static_cast<const float*>(weightSum.data),
                      weightSum.step, temp.data, temp.step, roi);
            prim::convert(static_cast<const float*>(temp.data), temp.step, pixelOf(out, k, x, y), out.step, roi);
        }
    }

    // scale x weight sum, rounded and saturated.
    void confidence(float scale, ImageBuf<T>& out) {
        prim::mulC(static_cast<const float*>(weightSum.data), weightSum.step, scale, temp.data, temp.step, roi);
        prim::convert(static_cast<const float*>(temp.data), temp.step, out.data, out.step, roi);
    }
};

template <class T>
void copyConfidenceOverCr(const ImageBuf<T>& confidence, ImageBuf3<T>& out) {
    // Only the interior of plane 2 is replaced, so this has to follow the finish or copy that
    // fills the output.
    prim::copy(static_cast<const T*>(confidence.data), confidence.step, pixelOf(out, 2, kX0, kY0), out.step,
               roiOf(confidence));
}

template <class T>
int deinterlaceFiveFields(const ImageBuf3<T>& current, const ImageBuf3<T>& previous1, const ImageBuf3<T>& previous2,
                          const ImageBuf3<T>& next1, const ImageBuf3<T>& next2, ImageBuf3<T>& ownOut,
                          ImageBuf3<T>& missingOut, int showConfidence, int inspectIndex, float ownStrength,
                          float missingStrength, float ownBaseWeight, float missingBaseWeight) {
    const int w = current.size.width - 2 * kX0, h = current.size.height - 2 * kY0;
    // Fields under 42 x 30 leave no 2 x 2 interior. Both outputs then become copies of the current
    // field and the result is 0.
    if (w < 2 || h < 2) {
        copyPlanes(current, ownOut);
        copyPlanes(current, missingOut);
        return 0;
    }
    // Fills the whole plane, so the border that the later passes do not reach keeps the
    // interpolated values.
    interpolatePhase2x(current, missingOut);
    // Both strengths must be low to stop here. If only the own strength reaches 0.6, the
    // missing-line pass still runs.
    if (static_cast<double>(ownStrength) < 0.6 && static_cast<double>(missingStrength) < 0.6) {
        copyPlanes(current, ownOut);
        return 1;
    }
    const prim::Size roi{w, h};
    const float full = Depth<T>::kFull;

    WeightedMean<T> mean(w, h);
    ImageBuf3<T> candidate;
    candidate.alloc(w, h);
    ImageBuf<T> agreement, match, weight, tolerance, confidence, inspection;
    for (ImageBuf<T>* p : {&agreement, &match, &weight, &tolerance, &confidence, &inspection}) p->alloc(w, h);
    // Needs the finished interpolation in missingOut and must run before mean.finish replaces its
    // interior.
    const BlurredLuma<T> blurred(current, missingOut, previous1, previous2, next1, next2);
    const Shift s = searchDisplacement(blurred);

    // How far the interpolation departs from the field lines above and
    // below it: (|above - interp| + |below - interp|) / 16, capped.
    const T* interpY = pixelOf(missingOut, 0, kX0, kY0);
    // A missing line lies between field lines y and y + 1, hence the rows kY0 and kY0 + 1. With 90
    // above, 122 below and 106 interpolated, the tolerance is (16 + 16) / 16 = 2. The match plane
    // is only borrowed here.
    prim::absDiff(pixelOf(current, 0, kX0, kY0), current.step, interpY, missingOut.step, tolerance.data, tolerance.step,
                  roi);
    prim::absDiff(pixelOf(current, 0, kX0, kY0 + 1), current.step, interpY, missingOut.step, match.data, match.step, roi);
    prim::add(static_cast<const T*>(tolerance.data), tolerance.step, static_cast<const T*>(match.data), match.step,
              tolerance.data, tolerance.step, roi, 4);
    prim::thresholdGT(tolerance.data, tolerance.step, roi, static_cast<T>(Depth<T>::kToleranceCap));

    // Missing lines: 7 horizontal offsets around the displacement by five
    // vertical placements alternating between the distance-1 and distance-2
    // fields.
    const float base1 = std::max(1e-5f, full * missingBaseWeight);
    {
        const WeightsOf<T> weights(missingStrength);
        mean.start(missingOut, kX0, kY0, base1);
        for (int a = -3; a <= 3; ++a) {
            const int h1 = s.dx + a;
            for (int b = -2; b <= 2; ++b) {
                const bool near = b % 2 == 0;
                // Distance-2 fields are two steps away, so the offset doubles. The reach is at
                // most 2 x (4 + 3) = 14 columns, within the 20 of kX0.
                const int hh = near ? h1 : 2 * h1;
                int vPrev = 0, vNext = 0;
                // Row y of a distance-1 field lies on missing line y, while in a distance-2 field
                // that line falls halfway between rows y and y + 1. So the two offsets add up to 0
                // for even b and to 1 for odd b, which keeps each pair centred on the missing
                // line. b is the deviation from the found motion in half lines. With dy = 2, b =
                // -1 reads rows -3 and +4. The largest offset is 5 rows, within kY0.
                switch (b) {
                    case -2:
                        vPrev = 1 - s.dy, vNext = s.dy - 1;
                        break;
                    case -1:
                        vPrev = 1 - 2 * s.dy, vNext = 2 * s.dy;
                        break;
                    case 0:
                        vPrev = -s.dy, vNext = s.dy;
                        break;
                    case 1:
                        vPrev = -2 * s.dy, vNext = 2 * s.dy + 1;
                        break;
                    default:
                        vPrev = -s.dy - 1, vNext = s.dy + 1;
                        break;
                }
                missingLineCandidate(near ? previous1 : previous2, near ? next1 : next2, blurred.interp,
                                     near ? blurred.previous1 : blurred.previous2, near ? blurred.next1 : blurred.next2,
                                     kX0, kY0, hh, vPrev, vNext, agreement, match, candidate);
                // Differences up to the tolerance count as full agreement, so places with strong
                // vertical contrast are judged less strictly.
                prim::subInPlace(static_cast<const T*>(tolerance.data), tolerance.step, agreement.data, agreement.step,
                                 roi);
                // Without the floor a short of 300 - 500 = -200 would stay negative and offset
                // part of the match added below.
                if constexpr (std::is_signed_v<T>) prim::thresholdLT(agreement.data, agreement.step, roi, T(0));
                // The median runs on the agreement alone, before the match joins, since the match
                // already comes from blurred planes. The weight plane can serve as scratch because
                // apply fills it next.
                Depth<T>::median5x5(agreement, weight);
                prim::addInPlace(static_cast<const T*>(match.data), match.step, agreement.data, agreement.step, roi);
                weights.apply(agreement, weight);
                if (5 * (a + 3) + (b + 2) == inspectIndex) copyImage(weight, inspection);
                mean.add(weight, candidate);
            }
        }
        // Taken now because the own-line pass restarts the weight sum. In 8 bits a pixel with
        // nothing but the base maps to 255 / 6 = 42.5, and six times the base reaches 255.
        mean.confidence(full / (6.0f * base1), confidence);
        mean.finish(missingOut, kX0, kY0);
        if (showConfidence) copyConfidenceOverCr(confidence, missingOut);
    }

    // The comparison is in double: 0.9f widens to about 0.89999998 and therefore still takes the
    // copy.
    if (static_cast<double>(ownStrength) < 0.9) {
        copyPlanes(current, ownOut);
    } else {
        // Own lines: the same horizontal offsets by three placements.
        const WeightsOf<T> weights(ownStrength);
        // Restarting from the current field discards the sums of the missing-line pass. No
        // tolerance or blurred match is used from here on.
        mean.start(current, kX0, kY0, std::max(1e-5f, full * ownBaseWeight));
        for (int a = -3; a <= 3; ++a) {
            const int h1 = s.dx + a;
            for (int c = -1; c <= 1; ++c) {
                const bool near = c != 0;
                // Own line y lies between rows y - 1 and y of a distance-1 field, so for c = -1
                // and 1 the offsets add up to -1; the distance-2 fields share its rows and their
                // offsets add up to 0. With dy = 1, c = -1 reads rows -1 and 0, c = 1 reads -2 and
                // +1.
                const int vPrev = c == 0 ? -2 * s.dy : (c < 0 ? -s.dy : -s.dy - 1);
                const int vNext = c == 0 ? 2 * s.dy : (c < 0 ? s.dy - 1 : s.dy);
                // The match plane is free in this pass and serves as the scratch for the second
                // difference.
                ownLineCandidate(current, near ? previous1 : previous2, near ? next1 : next2, kX0, kY0,
                                 near ? h1 : 2 * h1, vPrev, vNext, agreement, match, candidate);
                Depth<T>::median5x5(agreement, weight);
                weights.apply(agreement, weight);
                mean.add(weight, candidate);
            }
        }
        mean.finish(ownOut, kX0, kY0);
    }
    // This is still the confidence of the missing lines; the own-line pass does not compute one.
    if (showConfidence) copyConfidenceOverCr(confidence, ownOut);
    return 1;
}

}  // namespace

// The region and all work planes are sized from the current field, so the four neighbours must
// match its size. Returns 0 only when the field is too small, otherwise 1.
int sr_DI5YFieldYCbCr(const ImageBuf3<unsigned char>& current, const ImageBuf3<unsigned char>& previous1,
                      const ImageBuf3<unsigned char>& previous2, const ImageBuf3<unsigned char>& next1,
                      const ImageBuf3<unsigned char>& next2, ImageBuf3<unsigned char>& ownLinesOut,
                      ImageBuf3<unsigned char>& missingLinesOut, int showConfidence, int inspectIndex,
                      float ownStrength, float missingStrength, float ownBaseWeight, float missingBaseWeight) {
    return deinterlaceFiveFields(current, previous1, previous2, next1, next2, ownLinesOut, missingLinesOut,
                                 showConfidence, inspectIndex, ownStrength, missingStrength, ownBaseWeight,
                                 missingBaseWeight);
}

int sr_DI5YFieldYCbCr(const ImageBuf3<short>& current, const ImageBuf3<short>& previous1,
                      const ImageBuf3<short>& previous2, const ImageBuf3<short>& next1, const ImageBuf3<short>& next2,
                      ImageBuf3<short>& ownLinesOut, ImageBuf3<short>& missingLinesOut, int showConfidence,
                      int inspectIndex, float ownStrength, float missingStrength, float ownBaseWeight,
                      float missingBaseWeight) {
    return deinterlaceFiveFields(current, previous1, previous2, next1, next2, ownLinesOut, missingLinesOut,
                                 showConfidence, inspectIndex, ownStrength, missingStrength, ownBaseWeight,
                                 missingBaseWeight);
}

// One candidate on its own, without tolerance, median or weighting; match and candidate must cover
// the size of agreement.
void missingLineCandidate_16s_P3(const ImageBuf3<short>& previous, const ImageBuf3<short>& next,
                                 const ImageBuf<short>& blurredInterp, const ImageBuf<short>& blurredPrevious,
                                 const ImageBuf<short>& blurredNext, int x0, int y0, int h, int vPrev, int vNext,
                                 ImageBuf<short>& agreement, ImageBuf<short>& match, ImageBuf3<short>& candidate) {
    missingLineCandidate(previous, next, blurredInterp, blurredPrevious, blurredNext, x0, y0, h, vPrev, vNext,
                         agreement, match, candidate);
}

// Allocates the second difference plane on every call, whereas the full filter lends its match
// plane for it.
void ownLineCandidate_16s_P3(const ImageBuf3<short>& current, const ImageBuf3<short>& previous,
                             const ImageBuf3<short>& next, int x0, int y0, int h, int vPrev, int vNext,
                             ImageBuf<short>& key, ImageBuf3<short>& candidate) {
    ImageBuf<short> scratch;
    scratch.alloc(key.size.width, key.size.height);
    ownLineCandidate(current, previous, next, x0, y0, h, vPrev, vNext, key, scratch, candidate);
}

void missingLineCandidate_8u_P3(const ImageBuf3<unsigned char>& previous, const ImageBuf3<unsigned char>& next,
                                const ImageBuf<unsigned char>& blurredInterp,
                                const ImageBuf<unsigned char>& blurredPrevious,
                                const ImageBuf<unsigned char>& blurredNext, int x0, int y0, int h, int vPrev, int vNext,
                                ImageBuf<unsigned char>& agreement, ImageBuf<unsigned char>& match,
                                ImageBuf3<unsigned char>& candidate) {
    missingLineCandidate(previous, next, blurredInterp, blurredPrevious, blurredNext, x0, y0, h, vPrev, vNext,
                         agreement, match, candidate);
}

void ownLineCandidate_8u_P3(const ImageBuf3<unsigned char>& current, const ImageBuf3<unsigned char>& previous,
                            const ImageBuf3<unsigned char>& next, int x0, int y0, int h, int vPrev, int vNext,
                            ImageBuf<unsigned char>& key, ImageBuf3<unsigned char>& candidate) {
    ImageBuf<unsigned char> scratch;
    scratch.alloc(key.size.width, key.size.height);
    ownLineCandidate(current, previous, next, x0, y0, h, vPrev, vNext, key, scratch, candidate);
}

}  // namespace zazor
