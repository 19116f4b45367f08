/*
 * Sharpens a float image by iterative deconvolution with a small Gaussian kernel. Setup derives
 * the kernel and, unless told otherwise, the iteration count from sigma; deblur then runs once and
 * frees the kernel and the state. Each deblur therefore needs its own Setup before it, or it
 * merely copies the source. A separate helper splits an image into its blur and the remaining
 * detail.
 */
#include "qvenhlib/denoise/deblurlr.h"

#include <algorithm>
#include <cmath>

#include "prim/arith.h"
#include "prim/copy.h"
#include "prim/deconv.h"
#include "prim/memory.h"
#include "qvutils/borders.h"
#include "qvutils/entrychecks.h"
#include "qvutils/errors.h"
#include "qvutils/gauss.h"

namespace qv {
namespace {

// Steps of the kernel size and of the iteration count, on sigma in double.
int sigmaStep(float sigma) {
    // Comparing in double decides the edge cases: 0.9f widens to just under 0.9 and stays on step
    // 1, where a float comparison would give step 2.
    const double s = sigma;
    return s < 0.6 ? 0 : (s < 0.9 ? 1 : (s < 1.4 ? 2 : 3));
}

void copyWhatFits(const GIMG<float>& source, GIMG<float>& destination) {
    const prim::Size size{std::min(source.roiWidth, destination.roiWidth),
                          std::min(source.roiHeight, destination.roiHeight)};
    if (size.width > 0 && size.height > 0 && source.data != destination.data)
        destination.status = prim::copy(source.data, source.step, destination.data, destination.step, size);
}

}  // namespace

CDeblurLR::~CDeblurLR() { release(); }

void CDeblurLR::release() {
    prim::deconvLRFree(state);
    state = nullptr;
    prim::vectorFree(kernel);
    kernel = nullptr;
    kernelSize = 0;
}

// Gives 3, 5, 7 or 9; the local tap array in calGaussKernal has room for no more than 9.
int CDeblurLR::kernelSizeFor(float sigma) { return 3 + 2 * sigmaStep(sigma); }

// These limits differ from those of sigmaStep: sigma 0.62 takes a 5x5 kernel but still a border of
// 4.
int CDeblurLR::borderWidthFor(float sigma) {
    return sigma < 0.65f ? 4 : (sigma < 1.0f ? 5 : (sigma < 1.5f ? 6 : 8));
}

int CDeblurLR::calIterations(float sigma) {
    static constexpr int kIterations[] = {5, 10, 15, 20};
    iterations = kIterations[sigmaStep(sigma)];
    return iterations;
}

void CDeblurLR::calGaussKernal(float sigma) {
    // A non-finite sigma leaves the previous kernel in place.
    if (!std::isfinite(sigma)) return;
    const int k = kernelSizeFor(sigma), h = k / 2;
    kernelSize = k;
    float taps[9];
    const float twoSigmaSq = 2.0f * sigma * sigma;
    for (int i = 0; i < k; ++i) {
        const float d = static_cast<float>(i - h);
        // exp(0) at the centre also for sigma 0, which would give 0 / 0.
        taps[i] = i == h ? 1.0f : std::exp(-(d * d) / twoSigmaSq);
    }
    prim::vectorFree(kernel);  // a second Setup replaces the kernel
    kernel = prim::vectorAlloc<float>(k * k);
    if (!kernel) raiseCode(kErrFilterBuffer);
    float sum = 0.0f;
    for (int j = 0; j < k; ++j)
        for (int i = 0; i < k; ++i) sum += kernel[j * k + i] = taps[j] * taps[i];
    // Taps that sum to 1 keep the overall brightness unchanged.
    for (int i = 0; i < k * k; ++i) kernel[i] /= sum;
}

int CDeblurLR::Setup(int iterations, float sigma, float threshold) {
    // Written as a negation so that NaN is refused too; a refusal changes no setting.
    if (!(sigma > 0.01f) || !allFinite({sigma, threshold})) return 4;
    calGaussKernal(sigma);
    // Any count below 1 asks for the one that belongs to sigma, for instance 15 for sigma 1.
    if (iterations >= 1) this->iterations = iterations;
    else calIterations(sigma);
    // A negative threshold keeps the one already set.
    if (threshold >= 0.0f) this->threshold = threshold;
    this->sigma = sigma;
    return 0;
}

// Returns 4 only for unusable images. If the deconvolution cannot run or fails, the destination
// gets the source pixels that fit and the result is still 0.
int CDeblurLR::deblur(GIMG<float>& source, GIMG<float>& destination) {
    if (!usableImage(source) || !usableImage(destination)) return 4;
    const int W = source.roiWidth, H = source.roiHeight;
    const int b = borderWidthFor(sigma);
    const bool fits = kernel && W >= std::max(b, kernelSize) && H >= std::max(b, kernelSize) &&
                      destination.roiWidth >= W && destination.roiHeight >= H;
    prim::Status status = prim::StsBadArg;
    if (fits) {
        const int k = kernelSize;
        // The size passed includes the kernel's overhang: a width of 100 with 5 taps gives 104.
        status = prim::deconvLRInit(&state, kernel, k, {W + k - 1, H + k - 1}, threshold);
        if (status == prim::StsNoErr)
            status = prim::deconvLR(source.data, source.step, destination.data, destination.step, {W, H}, iterations,
                                    state);
        destination.status = status;
    }
    if (status != prim::StsNoErr) {
        copyWhatFits(source, destination);
    } else {
        copyBorder(&source, &destination, b, b, b, b);
    }
    // Runs on the failure path too, so the kernel never outlives one call.
    release();
    return 0;
}

int splitGaussDetail(void*, GIMG<float>& source, GIMG<float>& detail) {
    if (!usableWholeImage(source) || !usableImage(detail) || detail.roiWidth > source.roiWidth ||
        detail.roiHeight > source.roiHeight)
        return 0;
    const prim::Size size = detail.roiSize();
    // The copy has to be taken before the source is blurred in place; the subtraction then leaves
    // what the blur removed. The caller's source stays blurred.
    detail.status = prim::copy(source.data, source.step, detail.data, detail.step, size);
    guassFilter(&source, 2.0f, 2.0f);
    detail.status = prim::subInPlace(source.data, source.step, detail.data, detail.step, size);
    return 1;
}

}  // namespace qv
