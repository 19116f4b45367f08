/*
 * Denoises a luma plane and two chroma planes, either jointly in process or, in processWavelet,
 * with non-local passes for luma and a wavelet step for chroma. Both return 4 for refused
 * arguments before any plane is changed, whereas a failing wavelet step is reported through
 * raiseCode. The wavelet path changes the planes in place in a fixed order: luma passes, luma
 * smoothing, wavelet chroma, chroma smoothing, sharpening. A copy of the untouched luma serves as
 * reference along the way, and the stored noise estimate scales thresholds and smoothing ranges.
 */
#include "qvenhlib/denoise/nlwtdenoisedriver.h"

#include <algorithm>
#include <cmath>

#include "nlplanes.h"
#include "prim/stats.h"
#include "qvenhlib/detail/bilateralgrid.h"
#include "qvutils/errors.h"

namespace qv {
namespace {

using Plane = GIMG<float>;

// High quality and fast, by noise class.
constexpr NLSettings kHighQualityFast[3] = {{8, 8, 4, 32}, {12, 12, 6, 48}, {12, 16, 8, 48}};

constexpr int kWaveletLevels = 6;
// Each wavelet level halves the plane, so six levels need 1 << 6 = 64 pixels a side;
// processWavelet returns 4 for less.
constexpr int kWaveletMinSize = 1 << kWaveletLevels;

// trunc(v) within lo..hi; NaN gives lo.
int truncatedWithin(float v, int lo, int hi) {
    // Written as a negated comparison so that NaN leaves here. Both limits are tested before the
    // cast, since converting NaN or a value beyond int is undefined.
    if (!(v >= static_cast<float>(lo))) return lo;
    if (v >= static_cast<float>(hi)) return hi;
    return static_cast<int>(v);
}

// The smoothing range boost of a strength above 0.5 (a cube here, where the
// joint driver's boost has a fourth power).
float strongSmoothingBoost(float s) {
    // Continuous at 0.5, where the boost starts from 0. A strength of 0.75 gives t = 0.5 and a
    // boost of 0.01; a strength of 1 gives 0.05.
    if (!(s > 0.5f)) return 0.0f;
    const float t = 2.0f * (s - 0.5f);
    return (t + 4.0f * t * t * t) * 0.01f;
}

// Rounds correctly only for values of 0 and above, because the cast truncates towards zero.
int roundedCell(float v) { return static_cast<int>(v + 0.5f); }

}  // namespace

CNLWTDenoiseDriver::CNLWTDenoiseDriver()
    : guidedDenoiser(std::make_unique<CDTDWT2dDnCR>()), chromaDenoiser(std::make_unique<CDTDWT2dDnCbCr>()) {}

CNLWTDenoiseDriver::~CNLWTDenoiseDriver() = default;

// Twice the sigma, rounded and held to 1..3: a sigma of 0.8 gives 2.1 and so radius 2.
int CNLWTDenoiseDriver::exclusionRadius(float blurSigma) { return truncatedWithin(blurSigma * 2.0f + 0.5f, 1, 3); }

// Callers pass the sharpening amount plus 0.2 as sigma. With steps 1 and amount 0.55 that is 7.5,
// so 7 iterations.
int CNLWTDenoiseDriver::sharpenIterations(float steps, float sigma) {
    return truncatedWithin(steps * 10.0f * sigma, 3, 35);
}

// The threshold falls as detail rises and reaches 0 at detail 1; the max keeps it there for larger
// values. Base 14, strength 1, noise 0.02 and detail 0.0625, whose fourth root is 0.5, give 0.14.
// Detail near 0 skips the formula and gives 1.
float CNLWTDenoiseDriver::chromaThreshold(float detail, float base, float strength, float noise) {
    if (detail < 0.001f) return 1.0f;
    const double t = base * strength * noise * (1.0 - std::pow(static_cast<double>(detail), 0.25));
    return static_cast<float>(std::max(0.0, t));
}

NLPassBlur CNLWTDenoiseDriver::passBlur(float blurSigma) {
    // The first pair is for half the blur, the second for all of it: a sigma of 1 gives radius 1
    // with 0.5, then radius 2 with 1.
    return {exclusionRadius(0.5f * blurSigma), 0.5f * blurSigma, exclusionRadius(blurSigma), blurSigma};
}

int CNLWTDenoiseDriver::setup(const NoiseEstimate* estimate, bool fast, bool highQuality) {
    return setupWith(estimate, fast, highQuality, kHighQualityFast);
}

int CNLWTDenoiseDriver::process(GIMG<float>* planes[3], float gainFloor, float strength, float blurSigma,
                                float rampTop, float localNoise, float chromaWeight, float sharpen,
                                float sharpenSteps, float lumaSmooth, float chromaSmooth) {
    if (!accepts(planes, {gainFloor, strength, blurSigma, rampTop, localNoise, chromaWeight, sharpen, sharpenSteps,
                          lumaSmooth, chromaSmooth}))
        return 4;
    const int iterations = sharpenIterations(sharpenSteps, sharpen + 0.2f);
    processJoint(planes, gainFloor, strength, strength, rampTop, localNoise, chromaWeight, passBlur(blurSigma),
                 sharpen, iterations, lumaSmooth, chromaSmooth);
    return 0;
}

void CNLWTDenoiseDriver::smoothOwnRange(GIMG<float>& plane, int cell, float base) {
    float lo = 0.0f, hi = 0.0f;
    plane.status = prim::minValue(plane.data, plane.step, plane.roiSize(), &lo);
    plane.status = prim::maxValue(plane.data, plane.step, plane.roiSize(), &hi);
    // The floor of a 240th of the plane's own span keeps the span within 240 range steps. A span
    // of 0.96 gives at least 0.004, while a flat plane uses base alone.
    const float range = std::max((hi - lo) / 240.0f, base);
    BilateralFilter grid;
    grid.setup(plane.width, plane.height, cell, 0, lo, hi, range);
    grid.proc(plane, plane, 0.0f);
}

void CNLWTDenoiseDriver::waveletChroma(GIMG<float>* planes[3], GIMG<float>& original, float strength,
                                       float blurSigma, float lumaDetail, float chroma1Detail,
                                       float chroma2Detail) {
    Plane& luma = *planes[0];
    if (chromaDenoiser->setup(luma.width, luma.height, kWaveletLevels, true) != 0) raiseCode(kErrWaveletSetup);
    // Small blurs share one fixed value: a blur of 0.2 gives 0.5, 0.5 gives 0.625 and 1 gives 1.1.
    const float chromaNoise = blurSigma < 0.3f ? 0.5f : (blurSigma < 0.75f ? 1.25f * blurSigma : 1.1f * blurSigma);
    const float noise = noiseEstimate.noise;
    const float t1 = chromaThreshold(chroma1Detail, 14.0f, strength, noise);
    const float t2 = chromaThreshold(chroma2Detail, 8.0f, strength, noise);
    // The small addend keeps the threshold above zero when lumaDetail is 0.
    const float lumaThreshold = 0.05f * lumaDetail + 0.00001f;
    if (chromaDenoiser->denoiseC(&original, &luma, planes[1], planes[2], t1, t2, chromaNoise, lumaThreshold,
                                 blurSigma) != 0)
        raiseCode(kErrWaveletDenoise);
}

int CNLWTDenoiseDriver::processWavelet(GIMG<float>* planes[3], float gainFloor, float strength, float blurSigma,
                                       float rampTop, float localNoise, float sharpen, float lumaSmooth,
                                       float lumaDetail, float chroma1Detail, float chroma2Detail,
                                       float chromaSmooth) {
    // The wavelet step refuses chroma planes of another size itself (116).
    if (!accepts(planes,
                 {gainFloor, strength, blurSigma, rampTop, localNoise, sharpen, lumaSmooth, lumaDetail, chroma1Detail,
                  chroma2Detail, chromaSmooth},
                 false))
        return 4;
    Plane& luma = *planes[0];
    if (luma.width < kWaveletMinSize || luma.height < kWaveletMinSize) return 4;
    // Must be taken before the first step that changes luma, since the passes, the wavelet step
    // and the sharpening all refer to it.
    std::unique_ptr<Plane> original = nl_planes::copyOf(luma);
    // At a strength of 0.009 or less both the luma passes and the wavelet chroma are skipped,
    // leaving only smoothing and sharpening.
    const bool nonLocal = strength > 0.009f;
    if (nonLocal) lumaPasses(luma, *original, gainFloor, strength, rampTop, localNoise, passBlur(blurSigma));
    if (lumaSmooth > 0.001f) {
        // After the non-local passes the cells are larger and the range depends on s alone;
        // without them the range follows the measured noise. For s = 0.5 the cell is 12 in the
        // first case and 8 in the second.
        const float s = lumaSmooth;
        if (nonLocal)
            smoothOwnRange(luma, roundedCell(8.0f * s + 8.0f), 0.01f * s + strongSmoothingBoost(s));
        else
            smoothOwnRange(luma, static_cast<int>(4.0f * s + 6.0f), 0.75f * s * noiseEstimate.noise);
    }
    // Runs after the luma smoothing because it takes the finished luma next to the original one.
    if (nonLocal) waveletChroma(planes, *original, strength, blurSigma, lumaDetail, chroma1Detail, chroma2Detail);
    if (chromaSmooth > 0.001f) {
        const float s = chromaSmooth;
        // Both chroma planes share cell and base, but each gets its own value range. For s = 0.5
        // the cell is 13 after the non-local passes and 10 without them.
        const int cell = nonLocal ? roundedCell(10.0f * s + 8.0f) : static_cast<int>(4.0f * s + 8.0f);
        const float base = nonLocal ? 0.01f * s + strongSmoothingBoost(s) : 1.25f * s * noiseEstimate.halfNoise;
        smoothOwnRange(*planes[1], cell, base);
        smoothOwnRange(*planes[2], cell, base);
    }
    if (sharpen > 0.01f) sharpenLuma(luma, *original, sharpen, sharpenIterations(1.0f, sharpen + 0.2f));
    return 0;
}

}  // namespace qv
