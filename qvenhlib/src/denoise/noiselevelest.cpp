/*
 * Estimates a plane's noise from the mean absolute response of a 3 x 3 kernel over its flat
 * pixels. Flatness comes from Sobel edges of a median-filtered copy, so that noise itself counts
 * less as an edge; a histogram of the edge strength then sets the limit for pixels to use. Besides
 * the returned level, estimate stores the number of pixels used and the mean square root of their
 * values in members. It also overwrites the shared histogram arrays, so calls on one object must
 * not overlap.
 */
#include "qvenhlib/denoise/noiselevelest.h"

#include <algorithm>
#include <cmath>

#include "prim/arith.h"
#include "prim/convert.h"
#include "prim/edges.h"
#include "prim/filter.h"
#include "prim/median.h"
#include "prim/stats.h"
#include "qvutils/entrychecks.h"

namespace qv {
namespace {

constexpr int kBins = 256;
// Mean magnitude of the kernel's response to unit white noise.
constexpr float kResponseGain = 4.76f;
// Scale of the edge strength before its 8-bit truncation.
constexpr float kStrengthScale = 76.5f;

}  // namespace

CNoiseLevelEst::CNoiseLevelEst(float f, float lo, float hi)
    : fraction(f), lower(lo), upper(hi), counts(new int[kBins + 2]), levels(new int[kBins + 2]) {
    // Until a plane is measured this is the midpoint of the bounds' roots: bounds 0 and 1 give
    // 0.5.
    meanRoot = static_cast<float>((std::sqrt(static_cast<double>(lo)) + std::sqrt(static_cast<double>(hi))) / 2);
}

CNoiseLevelEst::~CNoiseLevelEst() {
    delete[] counts;
    delete[] levels;
}

int CNoiseLevelEst::flatnessLimit(const GIMG<unsigned char>& strength, int w, int h) {
    // The 257 edges 0..256 give each 8-bit strength a bin of its own, including 255.
    for (int k = 0; k <= kBins; ++k) levels[k] = k;
    prim::histogramRange(prim::pixelAt(strength.base, strength.step, 2, 2), strength.step, {w, h}, counts, levels,
                         kBins + 1);
    for (int k = 1; k < kBins; ++k) counts[k] += counts[k - 1];
    // The counts are cumulative by now, so the last one is the total: 1005 pixels at a fraction of
    // 0.1 give a target of 100. The search starts at 1, so the limit is never 0; if no bin reaches
    // the target, 256 lets every strength through.
    const float target = std::trunc(static_cast<float>(counts[kBins - 1]) * fraction);
    for (int k = 1; k < kBins; ++k)
        if (static_cast<float>(counts[k]) >= target) return k;
    return kBins;
}

float CNoiseLevelEst::estimate(GIMG<float>& plane) {
    if (!usableWholeImage(plane) || !allFinite({fraction, lower, upper})) return -1.0f;
    const int w = plane.width, h = plane.height;
    if (w < 5 || h < 5) {
        meanRoot = 0.0f;
        count = 0.0f;
        return 0.0f;
    }
    // Each 3 x 3 filter loses one pixel a side, and the Sobel filters read the median, which
    // already lacks its border. A 10 x 8 plane has an 8 x 6 interior and a 6 x 4 inner area.
    const prim::Size interior{w - 2, h - 2}, inner{w - 4, h - 4};
    const float* in = plane.base;
    const int step = plane.step;
    auto at = [](auto& img, int x, int y) { return prim::pixelAt(img.base, img.step, x, y); };

    GIMG<float> response(w, h), median(w, h), sobelX(w, h), sobelY(w, h);
    GIMG<unsigned char> strength(w, h);
    response.status = prim::filter(prim::pixelAt(in, step, 1, 1), step, at(response, 1, 1), response.step, interior,
                                   kernel, prim::Size{3, 3}, prim::Point{1, 1});
    response.status = prim::absInPlace(at(response, 1, 1), response.step, interior);
    median.status = prim::filterMedian(prim::pixelAt(in, step, 1, 1), step, at(median, 1, 1), median.step, interior,
                                       prim::Size{3, 3}, prim::Point{1, 1});
    sobelX.status = prim::filterSobelVert32f(at(median, 2, 2), median.step, at(sobelX, 2, 2), sobelX.step, inner);
    sobelY.status = prim::filterSobelHoriz32f(at(median, 2, 2), median.step, at(sobelY, 2, 2), sobelY.step, inner);
    prim::absInPlace(at(sobelX, 2, 2), sobelX.step, inner);
    prim::absInPlace(at(sobelY, 2, 2), sobelY.step, inner);
    // The sum of both magnitudes lands in sobelX; sobelY is then free to take the scaled strength.
    prim::addInPlace(at(sobelY, 2, 2), sobelY.step, at(sobelX, 2, 2), sobelX.step, inner);
    prim::mulC(at(sobelX, 2, 2), sobelX.step, kStrengthScale, at(sobelY, 2, 2), sobelY.step, inner);
    strength.status = prim::convert(at(sobelY, 2, 2), sobelY.step, at(strength, 2, 2), strength.step, inner, 1,
                                    prim::Round::Zero);

    const int limit = flatnessLimit(strength, inner.width, inner.height);
    // Sums in double, row by row in order: the same result for any thread
    // count and no drift over large planes.
    double sumN = 0.0, sumRoot = 0.0;
    long long n = 0;
    for (int y = 2; y < h - 2; ++y) {
        const float* v = prim::rowAt(in, step, y);
        const float* r = response.row(y);
        const unsigned char* e = strength.row(y);
        for (int x = 2; x < w - 2; ++x) {
            // The limit itself still counts as flat. The range test is negated so that NaN pixels
            // are skipped as well.
            if (e[x] > limit || !(v[x] >= lower && v[x] <= upper)) continue;
            sumN += r[x];
            // A lower bound below 0 admits negative values: their root is 0.
            sumRoot += std::sqrt(std::max(0.0, static_cast<double>(v[x])));
            ++n;
        }
    }
    const float nf = static_cast<float>(n);
    // The small addend avoids 0 / 0 when no pixel qualified, and the level is then 0. A mean
    // response of 0.0476 gives 0.01.
    const float level = static_cast<float>(sumN) / (nf + 0.000001f) / kResponseGain;
    meanRoot = static_cast<float>(sumRoot) / (nf + 0.000001f);
    count = nf;
    for (GIMG<float>* img : {&response, &median, &sobelX, &sobelY}) img->release();
    strength.release();
    return level;
}

}  // namespace qv
