/*
 * Removes noise from a luma plane and two chroma planes by matching similar blocks, first at half
 * size, then on the fine luma detail. setupWith turns a noise estimate into block settings and
 * builds the one denoiser that the passes share; each pass sets its own parameters before running
 * it. The pyramid carries the half-size result into the detail pass, and in high quality a guided
 * pass then filters the untouched luma again. Optional sharpening and bilateral smoothing finish
 * the joint path, so the order of the steps matters.
 */
#include "qvenhlib/denoise/nldriverbase.h"

#include <algorithm>
#include <limits>

#include "nlplanes.h"
#include "prim/arith.h"
#include "prim/resize.h"
#include "prim/simd.h"
#include "prim/stats.h"
#include "qvenhlib/denoise/deblurlr.h"
#include "qvenhlib/denoise/lappyramid.h"
#include "qvenhlib/denoise/noiseestmedf.h"
#include "qvenhlib/detail/bilateralgrid.h"
#include "qvutils/borders.h"
#include "qvutils/entrychecks.h"

namespace qv {
namespace {

using Plane = GIMG<float>;
using namespace nl_planes;

// Noise classes: below 30/255, below 45/255, the rest.
constexpr NLSettings kHighQuality[3] = {{12, 8, 3, 48}, {16, 12, 5, 64}, {16, 16, 7, 64}};
constexpr NLSettings kNormal[3] = {{8, 8, 4, 32}, {12, 12, 6, 48}, {12, 16, 8, 48}};
// Normal and fast: two classes, below 40/255 and the rest.
constexpr NLSettings kFast[2] = {{8, 12, 7, 32}, {12, 16, 9, 48}};

// The high quality flag wins over fast, and the table passed in is read only when both are set. A
// noise of 0.15 is 38.25/255: class 1 in the three-class tables, but still class 0 in the
// two-class one.
NLSettings chooseSettings(float d, bool fast, bool highQuality, const NLSettings highQualityFast[3]) {
    if (!highQuality && fast) return kFast[d < 40.0f / 255.0f ? 0 : 1];
    const NLSettings* table = highQuality ? (fast ? highQualityFast : kHighQuality) : kNormal;
    return table[d < 30.0f / 255.0f ? 0 : (d < 45.0f / 255.0f ? 1 : 2)];
}

// A chroma plane at half size into `half`: the cubic kernel fills the part
// that half the plane covers, and a column or row beyond it (an odd plane
// size) repeats its neighbour.
void halve(const Plane& from, Plane& half) {
    // With 101 source columns and a half plane 51 wide, 50 columns are resized and the last one is
    // replicated.
    const prim::Size covered{std::min(from.roiWidth / 2, half.width), std::min(from.roiHeight / 2, half.height)};
    if (covered.width < 1 || covered.height < 1) return;  // nothing to repeat
    half.status = prim::resize(from.data, from.step, from.roiSize(), half.data, half.step, covered, 0.5, 0.5);
    replicateBorder(half.data, half.step, half.size(), 0, half.height - covered.height, 0,
                    half.width - covered.width);
}

void doubleInto(const Plane& half, Plane& to) {
    to.status = prim::resize(half.data, half.step, half.size(), to.data, to.step, to.roiSize(), 2.0, 2.0);
}

// Cell size and range sampling of a smoothing strength s (section shared by
// the luminance and the chroma grid).
int cellSize(float s) { return std::max(3, static_cast<int>(10.0f * s + 8.0f + 0.5f)); }

// Extra range that starts at zero at s = 0.5, so there is no jump, and then grows steeply: s =
// 0.75 gives t = 0.5 and 0.015, s = 1 gives 0.1. The negated test also sends NaN to zero.
float strongSmoothingBoost(float s) {
    if (!(s > 0.5f)) return 0.0f;
    const float t = 2.0f * (s - 0.5f);
    return (t + 4.0f * t * t * t * t) * 0.02f;
}

}  // namespace

int CNLDriverBase::estimatePlaneNoise(GIMG<float>* plane, float result[2]) {
    if (!usableImage(plane) || !result) return 0;
    CNoiseEstbyMedf estimator;
    return estimator.estimate(*plane, result);
}

// Returns 1 on success and 0 on refusal, unlike setupWith, where 0 means success. The mean is
// taken from the half-size level and serves both sizes.
int CNLDriverBase::estimateNoise(GIMG<float>* plane, NoiseEstimate* out) {
    if (!usableImage(plane) || !out) return 0;
    CLapPyramid pyramid;
    pyramid.build(*plane, 1, false);
    Plane& level0 = *pyramid.levelImages[0];
    Plane& level1 = *pyramid.levelImages[1];
    double mean = 0.0;
    level1.status = prim::mean(level1.data, level1.step, level1.size(), &mean);
    out->mean = out->halfMean = static_cast<float>(mean);
    CNoiseEstbyMedf estimator;
    float full[2], half[2];
    estimator.estimate(level0, full);
    estimator.estimate(level1, half);
    out->noise = full[0] * 1.5f;
    out->noiseFactor = full[1];
    out->halfNoise = half[0] * 1.5f;
    out->halfNoiseFactor = half[1];
    return 1;
}

// Bad input returns 4 before anything is changed, so an earlier setup stays in force.
int CNLDriverBase::setupWith(const NoiseEstimate* estimate, bool fast, bool highQuality,
                             const NLSettings highQualityFast[3]) {
    if (!estimate || !allFinite({estimate->mean, estimate->noise, estimate->noiseFactor, estimate->halfMean,
                                 estimate->halfNoise, estimate->halfNoiseFactor}))
        return 4;
    // Dropped before the settings change: if building the new one throws, accepts refuses to run
    // instead of pairing an old denoiser with new settings.
    denoiser.reset();
    noiseEstimate = *estimate;
    this->fast = fast;
    this->highQuality = highQuality;
    float d = noiseEstimate.noise;
    // Noise counts for more in a dark picture: noise 0.1 at mean 0.25 is classed as 0.2, which
    // moves it from the first class to the third. Only the choice of settings sees this; the
    // passes use the noise as estimated.
    if (!(noiseEstimate.mean > 0.5f)) {
        // A black plane would divide by zero: it counts as the darkest.
        const float mean = noiseEstimate.mean == 0.0f ? std::numeric_limits<float>::min() : noiseEstimate.mean;
        d = d * 0.5f / mean;
    }
    const NLSettings s = chooseSettings(d, fast, highQuality, highQualityFast);
    groupSize = s.group;
    blockSize = s.block;
    blockStep = s.step;
    searchWindow = s.window;
    denoiser = std::make_unique<CNLImDnCn>(groupSize, 2, blockSize, searchWindow);
    // A step wider than the block would leave pixels that no block covers. One less than the width
    // keeps neighbours overlapping: step 9 on width 8 becomes 7.
    const int step = blockStep > denoiser->blockWidth ? denoiser->blockWidth - 1 : blockStep;
    denoiser->stepX = denoiser->stepY = step;
    return 0;
}

bool CNLDriverBase::accepts(GIMG<float>* const planes[3], std::initializer_list<double> values, bool oneSize) const {
    const bool planesUsable = oneSize ? wholeImagesOfOneSize(planes, 3)
                                      : planes && usableWholeImage(planes[0]) && usableWholeImage(planes[1]) &&
                                            usableWholeImage(planes[2]);
    // Must come before the window test, which dereferences the first plane.
    if (!planesUsable) return false;
    return allFinite(values) && searchWindowFits(*planes[0]);
}

bool CNLDriverBase::searchWindowFits(const GIMG<float>& luma) const {
    // Makes processing before a successful setup a refusal, not a null dereference.
    if (!denoiser) return false;
    // The half-size pass matches on planes of half the padded size.
    const int halfWidth = (luma.width + 1) / 2, halfHeight = (luma.height + 1) / 2;
    // A window of 64 needs at least 127 luma pixels each way: 127 rounds up to a half of 64, while
    // 126 gives 63 and is refused.
    return searchWindow <= halfWidth && searchWindow <= halfHeight;
}

// Filters luma and chroma together, so that all three share the same block matches. The luma
// result stays in pyramid level 1 for detailPass; the chroma planes are overwritten.
void CNLDriverBase::halfResolutionPass(GIMG<float>* planes[3], CLapPyramid& pyramid, float gainFloor,
                                       float strength, float rampTop, float localNoise, float chromaWeight,
                                       const NLPassBlur& blur) {
    Plane& level1 = *pyramid.levelImages[1];
    const int w = level1.width, h = level1.height;
    Plane u1(w, h), u2(w, h), v1(w, h), v2(w, h), e(w, h);
    halve(*planes[1], u1);
    halve(*planes[2], u2);
    // Level 1 is also an output below, so matching and filtering read from a copy.
    std::unique_ptr<Plane> f = copyOf(level1);
    // Half the weight, because two chroma planes are summed: 0.2 and 0.4 at weight 0.5 give 0.6 *
    // 0.25 = 0.15.
    const float k = 0.5f * chromaWeight;
    prim::forEachRow(level1.size(), 1, [&](int y) {
        const float *a = u1.row(y), *b = u2.row(y);
        float* out = e.row(y);
        PRIM_SIMD
        for (int x = 0; x < w; ++x) out[x] = (a[x] + b[x]) * k;
    });
    denoiser->setParams(blur.halfRadius, gainFloor, halfStrengthFactor() * strength, rampTop,
                        noiseEstimate.halfNoise, 1.5f, 0.03f, localNoise, blur.halfSigma);
    // The chroma mix only steers the matching against luma; the planes filtered are the half luma
    // and each chroma plane by itself.
    Plane* matching[2] = {f.get(), &e};
    Plane* inputs[3] = {f.get(), &u1, &u2};
    Plane* outputs[3] = {&level1, &v1, &v2};
    denoiser->denoise(2, matching, f.get(), nullptr, 3, inputs, outputs);
    // Chroma has no detail pass: the enlarged half-size result replaces the full size plane.
    doubleInto(v1, *planes[1]);
    doubleInto(v2, *planes[2]);
}

// Luma-only counterpart of halfResolutionPass, again leaving its result in level 1.
void CNLDriverBase::halfLumaPass(CLapPyramid& pyramid, float gainFloor, float strength, float rampTop,
                                 float localNoise, const NLPassBlur& blur) {
    Plane& level1 = *pyramid.levelImages[1];
    std::unique_ptr<Plane> k = copyOf(level1);
    denoiser->setParams(blur.halfRadius, gainFloor, halfStrengthFactor() * strength, rampTop,
                        noiseEstimate.halfNoise, 1.5f, 0.03f, localNoise, blur.halfSigma);
    Plane* matching[1] = {k.get()};
    Plane* inputs[1] = {k.get()};
    Plane* outputs[1] = {&level1};
    denoiser->denoise(1, matching, k.get(), nullptr, 1, inputs, outputs);
}

// Filters only the fine detail, then adds it to pyramid level 0 to rebuild luma. Both callers run
// it after the half-size pass.
void CNLDriverBase::detailPass(GIMG<float>& luma, CLapPyramid& pyramid, float gainFloor, float strength,
                               float rampTop, float localNoise, const NLPassBlur& blur) {
    Plane& level0 = *pyramid.levelImages[0];
    const int w = level0.width, h = level0.height;
    Plane detail(w, h), padded(w, h), filtered(w, h);
    pyramid.getDetail(0, detail);
    // Luma is still unfiltered here, as the half-size pass writes to level 1 and chroma only.
    // Blocks are thus matched on the full picture, not on the weak detail signal.
    padReplicate_32f(&luma, &padded);
    denoiser->setParams(blur.fullRadius, gainFloor, detailStrengthFactor() * strength, rampTop, noiseEstimate.noise,
                        1.5f, 0.03f, localNoise, blur.fullSigma);
    Plane* matching[1] = {&padded};
    Plane* inputs[1] = {&detail};
    Plane* outputs[1] = {&filtered};
    denoiser->denoise(1, matching, &detail, nullptr, 1, inputs, outputs);
    // Matching is finished, so the padded plane can be reused for the sum.
    padded.status = prim::add(level0.data, level0.step, filtered.data, filtered.step, padded.data, padded.step,
                              padded.size());
    padReplicate_32f(&padded, &luma);
}

// Second filtering of the original luma, with blocks matched on the already denoised one, where
// noise disturbs the matching less. The original must therefore be a separate plane saved before
// detailPass overwrites luma.
void CNLDriverBase::guidedPass(GIMG<float>& luma, const GIMG<float>& original, float gainFloor, float strength,
                               float rampTop, float localNoise, const NLPassBlur& blur) {
    // Luma is read as the guide throughout, so the output needs its own plane.
    Plane result(luma.width, luma.height);
    denoiser->setParams(blur.fullRadius, gainFloor, strength, rampTop, noiseEstimate.noise, 1.5f, 0.03f, localNoise,
                        blur.fullSigma);
    Plane* matching[1] = {&luma};
    Plane* inputs[1] = {const_cast<Plane*>(&original)};  // only read
    Plane* outputs[1] = {&result};
    denoiser->denoise(1, matching, inputs[0], &luma, 1, inputs, outputs);
    copyInto(result, luma);
}

void CNLDriverBase::lumaPasses(GIMG<float>& luma, const GIMG<float>& original, float gainFloor, float strength,
                               float rampTop, float localNoise, const NLPassBlur& blur) {
    CLapPyramid pyramid;
    pyramid.build(luma, 1, false);
    halfLumaPass(pyramid, gainFloor, strength, rampTop, localNoise, blur);
    detailPass(luma, pyramid, gainFloor, strength, rampTop, localNoise, blur);
    if (highQuality) guidedPass(luma, original, gainFloor, strength, rampTop, localNoise, blur);
}

// The contents of scratch are lost. The strength handed on is offset by 0.2, so 0.3 becomes 0.5.
void CNLDriverBase::sharpenLuma(GIMG<float>& luma, GIMG<float>& scratch, float sharpen, int sharpenIterations) {
    CDeblurLR deblur;
    deblur.Setup(sharpenIterations, sharpen + 0.2f, -1.0f);
    deblur.deblur(luma, scratch);
    copyInto(scratch, luma);
}

void CNLDriverBase::smoothLuma(GIMG<float>& luma, float s) {
    int cell = cellSize(s);
    // For s = 1 and noise 0.04 this is 0.02 + 0.1 = 0.12, with a cell of 18.
    float range = 0.5f * s * noiseEstimate.noise + strongSmoothingBoost(s);
    // A positive cell override replaces both values, so s no longer has any effect.
    if (lumaCellOverride > 0.0f) {
        range = lumaRangeOverride;
        cell = static_cast<int>(lumaCellOverride);
    }
    // Comes after the override so that the lower limit holds for it too.
    range = std::max(0.005f, range);
    BilateralFilter grid;
    grid.setup(luma.width, luma.height, cell, 0, 0.0f, 1.0f, range);
    grid.proc(luma, luma, 0.0f);
}

void CNLDriverBase::smoothChroma(GIMG<float>& c1, GIMG<float>& c2, float s) {
    int cell = cellSize(s);
    // Here the limit applies to the noise term before the boost is added: s = 1 with noise 0.004
    // gives 0.005 + 0.1 = 0.105, where luma gets 0.102.
    float range = std::max(0.005f, 0.5f * s * noiseEstimate.noise) + strongSmoothingBoost(s);
    if (chromaCellOverride > 0.0f) {
        range = chromaRangeOverride;
        cell = static_cast<int>(chromaCellOverride);
    }
    range = std::max(kChromaRangeFloor, range);
    BilateralFilter grid;
    // One grid, sized from the first plane, serves both, so the two must have the same size.
    grid.setup(c1.width, c1.height, cell, 0, kChromaMin, kChromaMax, range);
    grid.proc(c1, c1, 0.0f);
    grid.proc(c2, c2, 0.0f);
}

void CNLDriverBase::processJoint(GIMG<float>* planes[3], float gainFloor, float strength, float fineStrength,
                                 float rampTop, float localNoise, float chromaWeight, const NLPassBlur& blur,
                                 float sharpen, int sharpenIterations, float lumaSmooth, float chromaSmooth) {
    Plane& luma = *planes[0];
    // Needed even when denoising is skipped, because sharpening uses it as scratch.
    std::unique_ptr<Plane> original = copyOf(luma);
    // This test also governs the fine passes: at 0.009 or less nothing is denoised, whatever
    // fineStrength says.
    if (strength > 0.009f) {
        CLapPyramid pyramid;
        pyramid.build(luma, 1, false);
        halfResolutionPass(planes, pyramid, gainFloor, strength, rampTop, localNoise, chromaWeight, blur);
        detailPass(luma, pyramid, gainFloor, fineStrength, rampTop, localNoise, blur);
        if (highQuality) guidedPass(luma, *original, gainFloor, fineStrength, rampTop, localNoise, blur);
    }
    // Overwrites the saved original, so it has to follow the guided pass.
    if (sharpen > 0.01f) sharpenLuma(luma, *original, sharpen, sharpenIterations);
    // An override switches smoothing on even at strength 0.
    if (lumaSmooth > 0.01f || lumaCellOverride > 0.0f) smoothLuma(luma, lumaSmooth);
    if (chromaSmooth > 0.01f || chromaCellOverride > 0.0f) smoothChroma(*planes[1], *planes[2], chromaSmooth);
}

}  // namespace qv
