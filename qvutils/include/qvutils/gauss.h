// Gaussian kernels and separable filtering of one-plane images.
//
// A kernel of k taps is sampled at offsets m = i - k/2 (i = 0..k-1): an odd
// kernel is centred, an even one has one more tap left of the centre.
// Filters convolve as the primitive layer does (prim/filter.h); every kernel
// the engine passes is symmetric.
#pragma once

#include <algorithm>
#include <cmath>

#include "prim/core.h"
#include "qvutils/img.h"

namespace qv {

// What the separable filters return for a border mode outside 0..3.
constexpr int kBorderModeError = -121;

// The sigma rule every Gaussian blur of the engine shares: a sigma blurs
// its axis only when it is above 0.4, the float widened to double and
// compared with the double 0.4 (so the float 0.4 itself still blurs).
inline bool gaussSigmaBlurs(float sigma) { return static_cast<double>(sigma) > 0.4; }

// Kernel lengths from trunc(4 sigma): a column kernel of its even part plus
// 3 taps, a row kernel of it rounded up to odd, both within 5..17.
inline int gaussFourSigma(float sigma) {
    // Kept small enough for int arithmetic (the lengths are capped anyway);
    // NaN and negative sigmas count as 0.
    const double t = std::trunc(4.0 * static_cast<double>(sigma));
    return t > 64.0 ? 64 : (t > 0.0 ? static_cast<int>(t) : 0);
}
inline int gaussColumnTaps(float sigma) { return std::clamp(2 * (gaussFourSigma(sigma) / 2) + 3, 5, 17); }
inline int gaussRowTaps(float sigma) { return std::clamp(gaussFourSigma(sigma) | 1, 5, 17); }

// `size` taps of exp(-m^2 / (2 sigma^2)), the exponent and exp in double
// with sigma^2 formed in single precision, stored as float, then each
// divided by their single-precision sum (taken in index order). A sigma of 0
// gives a unit centre tap.
inline void computeGaussFilter(float* kernel, int size, float sigma) {
    if (!kernel || size <= 0) return;
    const double sigma2 = static_cast<double>(sigma * sigma);
    float sum = 0.0f;
    for (int i = 0; i < size; ++i) {
        const int m = i - size / 2;
        kernel[i] = m == 0 ? 1.0f : static_cast<float>(std::exp(-0.5 * m * m / sigma2));
        sum += kernel[i];
    }
    for (int i = 0; i < size; ++i) kernel[i] = kernel[i] / sum;
}
// The same taps times `scale`, truncated and stored as 16 bits, not
// normalised; returns the sum of the stored taps.
int computeGaussFilter(short* kernel, int size, int scale, float sigma);

// Blurs the image's region in place, along rows with sigmaX and along
// columns with sigmaY; a sigma at most 0.4 (the float widened to double and
// compared with the double 0.4, so the float 0.4 still blurs) skips its pass. Kernels:
// columns 2 * (trunc(4 sigma) / 2) + 3 taps, rows trunc(4 sigma) | 1 taps,
// each within 5..17. The rows within a column kernel's radius of the top and
// bottom edge are not blurred along columns, the columns within a row
// kernel's radius of the left and right edge not along rows; a pass whose
// kernel does not fit inside the region is skipped. Returns the larger
// radius of the passes that ran, 0 when none did.
int guassFilter(IMG<float, 1>* img, float sigmaX, float sigmaY);

// dst = src filtered along rows by kernelH and along columns by kernelV over
// `size`, the missing neighbours supplied by borderMode: 0 constant
// (borderValue), 1 replicate, 2 mirror with the edge repeated, 3 wrap. For a
// kernel of k taps the row filter reaches k/2 samples left of a pixel and
// (k-1)/2 right of it; the column filter (k-1)/2 rows above and k/2 below.
// In constant mode the rows outside the image enter the column pass holding
// borderValue (they are not filtered along the rows), which is the constant
// border itself when kernelH sums to 1.
// Returns 0, kBorderModeError, prim::StsMemAllocErr when a work buffer
// cannot be had, or the first failing primitive status. The 16-bit form
// divides each pass's sums by `divisor` (rounded, halves to even).
int separableFilterBorder_32f(const float* src, int srcStep, float* dst, int dstStep, prim::Size size,
                              const float* kernelV, int sizeV, float borderValue, const float* kernelH, int sizeH,
                              int borderMode);
int separableFilterBorder_16s(const short* src, int srcStep, short* dst, int dstStep, prim::Size size,
                              const short* kernelV, int sizeV, const short* kernelH, int sizeH, int borderMode,
                              short borderValue, short divisor);

// One float Gaussian kernel, applied separably with mirrored borders (the
// row above the first row is the first row itself). Concurrent apply() calls
// on one record are safe; setKernel() must not run while another thread
// applies it.
struct GaussKernel {
    GaussKernel() = default;
    ~GaussKernel();
    GaussKernel(const GaussKernel&) = delete;
    GaussKernel& operator=(const GaussKernel&) = delete;

    // 0 on success; 4 when size is outside 3..512 (the kernel is kept).
    // Raises kErrGaussKernel when the taps cannot be allocated.
    int setKernel(int size, float sigma);
    // Filters src's region into dst's (at least as large); returns 0.
    int apply(IMG<float, 1>* src, IMG<float, 1>* dst) const;

    int size = 0;
    float* kernel = nullptr;
};

}  // namespace qv
