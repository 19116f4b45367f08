/*
 * Removes noise from three planes by shrinking oriented filter responses of their detail.
 * wltDenoise splits each plane into a base, which stays in the plane, and a detail, turns the
 * details from RGB to YUV, lets zdwltDn shrink them, turns them back and adds them to the bases.
 * zdwltDn filters with an even and an odd kernel for each orientation and splits the responses
 * into a low and a high band. Gains taken from the luma weight the bands of all three planes, and
 * the weighted sum over the orientations replaces the planes.
 */
#include "qvenhlib/denoise/wltdenoise.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "prim/arith.h"
#include "prim/copy.h"
#include "prim/filter.h"
#include "prim/simd.h"
#include "qvenhlib/detail/basedetail.h"
#include "qvutils/borders.h"
#include "qvutils/entrychecks.h"
#include "qvutils/gauss.h"
#include "qvutils/planecolour.h"
#include "zazor/zdwl_1s.h"

namespace qv {
namespace {

using Plane = GIMG<float>;

constexpr int kSide = 9;
constexpr int kRadius = kSide / 2;
constexpr int kOrientations = 8;
constexpr int kSmallestSide = 25;
constexpr float kSplitSigma = 2.0f;
constexpr float kGainFloor = 0.1f;

// Points at the first sample whose full 9 x 9 neighbourhood lies inside the plane; innerSize is
// the matching extent, 4 samples less on each side.
float* inner(Plane& p) { return prim::pixelAt(p.base, p.step, kRadius, kRadius); }
prim::Size innerSize(const Plane& p) { return {p.width - 2 * kRadius, p.height - 2 * kRadius}; }

// dst = 0 with src filtered by the kernel inside the 4-sample frame.
void respond(Plane& src, const float* kernel, Plane& dst) {
    dst.status = prim::set(0.0f, dst.base, dst.step, dst.size());
    dst.status = prim::filterSquare(inner(src), src.step, inner(dst), dst.step, innerSize(src), kernel, kSide);
}

// low := blur(response), high := response - low; `response` becomes low.
void splitBands(Plane& response, Plane& high) {
    // The copy has to come first, since the blur overwrites the response in place.
    high.status = prim::copy(response.base, response.step, high.base, high.step, response.size());
    guassFilter(&response, kSplitSigma, kSplitSigma);
    high.status = prim::subInPlace(response.base, response.step, high.base, high.step, response.size());
}

// gain = max(0.1, (m - t) / (m + 1e-10)), m = |even| + |odd|.
void gainOf(const Plane& even, const Plane& odd, float threshold, Plane& gain) {
    prim::forEachRow(gain.size(), 8, [&](int y) {
        const float* e = even.row(y);
        const float* o = odd.row(y);
        float* g = gain.row(y);
        PRIM_SIMD
        for (int x = 0; x < gain.width; ++x) {
            // Adding both magnitudes makes the gain depend on the strength of an edge or line
            // rather than on which of the two kernels it matches.
            const float m = std::fabs(e[x]) + std::fabs(o[x]);
            // With m = 0.5 and threshold 0.1 the gain is 0.8; with m = 0.1 and threshold 0.2 it
            // would be -1 and is raised to 0.1. The small term avoids 0 / 0 where both responses
            // vanish.
            const float v = (m - threshold) / (m + 1e-10f);
            g[x] = v < kGainFloor ? kGainFloor : v;
        }
    });
}

// acc += gainHigh x high + gainLow x low over the whole plane.
void accumulate(Plane& acc, const Plane& gainHigh, const Plane& high, const Plane& gainLow, const Plane& low) {
    acc.status = prim::addProduct(gainHigh.base, gainHigh.step, high.base, high.step, acc.base, acc.step, acc.size());
    acc.status = prim::addProduct(gainLow.base, gainLow.step, low.base, low.step, acc.base, acc.step, acc.size());
}

// Three usable whole images of plane 0's size (entrychecks.h) and two
// finite parameters.
bool callUsable(Plane* const planes[3], const float params[2]) {
    return wholeImagesOfOneSize(planes, 3) && allFinite(params, 2);
}

}  // namespace

// The table holds 81 floats per kernel, with the odd kernel of an orientation directly behind its
// even one. Orientation 3 starts at 2 * 3 * 81 = 486 and its odd kernel at 567.
const float* wltEvenKernel(int o) {
    return o >= 0 && o < kOrientations ? zazor::zdwlKernels9x9 + 2 * o * kSide * kSide : nullptr;
}
const float* wltOddKernel(int o) {
    return o >= 0 && o < kOrientations ? wltEvenKernel(o) + kSide * kSide : nullptr;
}

int zdwltDn(int& n, Plane* planes[3], const float params[2]) {
    if (!callUsable(planes, params)) return 0;
    Plane& luma = *planes[0];
    const int w = luma.width, h = luma.height;
    // Returns 0 with the planes untouched; wltDenoise then adds the details back unfiltered.
    if (w < kSmallestSide || h < kSmallestSide) return 0;
    // More than 8 orientations count as 8, the number of kernel pairs that can be addressed.
    const int orientations = std::clamp(n, 0, kOrientations);
    // The thresholds shrink as orientations are added: params[0] = 0.04 with 8 orientations gives
    // 0.01 + 0.00005.
    const float tHigh = 2.0f * params[0] / static_cast<float>(orientations) + 0.00005f;
    const float tLow = 2.0f * params[1] / static_cast<float>(orientations);

    std::unique_ptr<Plane> work[6], acc[3];
    for (auto& p : work) p = std::make_unique<Plane>(w, h);
    // The sums are collected apart from the planes because every orientation filters the original
    // planes again.
    for (auto& p : acc) {
        p = std::make_unique<Plane>(w, h);
        p->status = prim::set(0.0f, p->base, p->step, p->size());
    }
    Plane &lowEven = *work[0], &lowOdd = *work[1], &highEven = *work[2], &highOdd = *work[3];
    Plane &gainHigh = *work[4], &gainLow = *work[5];

    for (int o = 0; o < orientations; ++o) {
        respond(luma, wltEvenKernel(o), lowEven);
        splitBands(lowEven, highEven);
        respond(luma, wltOddKernel(o), lowOdd);
        splitBands(lowOdd, highOdd);
        // Both gains have to be ready, and the luma added to its sum, before the chroma loop
        // reuses lowEven and highEven as scratch.
        gainOf(highEven, highOdd, tHigh, gainHigh);
        gainOf(lowEven, lowOdd, tLow, gainLow);
        accumulate(*acc[0], gainHigh, highEven, gainLow, lowEven);
        // Chroma gets no gains of its own: it is filtered with the even kernel only and follows
        // the luma gains, so colour is kept where the luma shows structure.
        for (int c = 1; c < 3; ++c) {
            Plane& chroma = *planes[c];
            respond(chroma, wltEvenKernel(o), lowEven);
            // Replaces the zero frame left by respond with the chroma's own samples. This must
            // precede the split, so that both bands take the frame into account.
            copyBorder(&chroma, &lowEven, kRadius, kRadius, kRadius, kRadius);
            splitBands(lowEven, highEven);
            accumulate(*acc[c], gainHigh, highEven, gainLow, lowEven);
        }
    }
    for (int c = 0; c < 3; ++c) {
        Plane& p = *planes[c];
        p.status = prim::copy(acc[c]->base, acc[c]->step, p.base, p.step, p.size());
    }
    for (auto& p : work) p->release();
    for (auto& p : acc) p->release();
    return 1;
}

int wltDenoise(int& n, Plane* planes[3], const float params[2]) {
    if (!callUsable(planes, params)) return 4;
    BilateralBaseDetail splitter;
    std::unique_ptr<Plane> details[3];
    Plane* detail[3];
    for (int c = 0; c < 3; ++c) {
        details[c] = std::make_unique<Plane>(planes[c]->width, planes[c]->height);
        detail[c] = details[c].get();
        // A split the grid refuses leaves the plane whole and no detail.
        detail[c]->status = prim::set(0.0f, detail[c]->base, detail[c]->step, detail[c]->size());
        // Afterwards the plane holds the base and detail[c] the difference from the input.
        splitter.split(*planes[c], *detail[c], 1.5f * params[0]);
    }
    // The colour functions take pointers to the base image type, and an array of Plane pointers
    // does not convert to that, hence the second array over the same details.
    IMG<float, 1>* twisted[3] = {detail[0], detail[1], detail[2]};
    colorTwistRGB2YUV_P3(twisted, true);
    zdwltDn(n, detail, params);
    colorTwistYUV2RGB_P3(twisted, true);
    for (int c = 0; c < 3; ++c) {
        Plane& p = *planes[c];
        // The base was never colour-converted, so adding the RGB detail is enough to complete each
        // plane.
        p.status = prim::addInPlace(detail[c]->base, detail[c]->step, p.base, p.step, p.size());
        detail[c]->release();
    }
    return 0;
}

}  // namespace qv
