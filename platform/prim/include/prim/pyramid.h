// Pyramid layers of float planes with a five-tap kernel, rate 2.
//
// pyramidLayerDown filters with the kernel along both axes and keeps every
// second sample; pyramidLayerUp spreads every sample over the finer grid and
// filters with the same kernel, gaining 2 per axis so that a kernel summing
// to 1 maps a constant onto itself in both directions. Taps k[0..4] apply as
// a convolution centred on k[2]; the source is extended by repeating its edge
// samples (src(i) = src(clamp(i, 0, n - 1)) along each axis):
//
//   down: v(c) = sum_j k[j] * src(c, 2y + 2 - j)              (j = 0..4)
//         dst(x, y) = sum_i k[i] * v(2x + 2 - i)              (i = 0..4)
//   up:   v(c) = sum_j k[j] * src(c, (Y + 2 - j) / 2)         (j with Y - j even)
//         dst(X, Y) = 4 * sum_i k[i] * v((X + 2 - i) / 2)     (i with X - i even)
//
// Sums run in float in tap order. The coarse size of a region is
// pyramidLayerDownSize: ceil(width / 2) x ceil(height / 2). pyramidLayerUp
// takes the finer size explicitly; each side must be twice the coarse side
// or one less, else StsSizeErr. Source and destination must not overlap.
// Neither form reads outside its regions and neither allocates: rows are
// worked through in short runs on the stack, in parallel for large planes,
// with results that do not depend on the thread count.
//
// The 16-bit plane pyramids call the layer operations with kernels of their
// own. pyrDownGauss5x5 / pyrUpGauss5x5 are the 5x5 Gaussian reduction and
// expansion of the float Gaussian and Laplacian pyramids: the same layer
// operations with the binomial kernel (1 4 6 4 1) / 16, i.e. blur and keep
// the even samples, and spread onto the even samples of a grid twice the
// size (zeros between), blur and gain 4. pyrUpGauss5x5 fills exactly
// 2 width x 2 height; its edges repeat the coarse plane's edge samples.
#pragma once

#include "prim/core.h"

namespace prim {

inline Size pyramidLayerDownSize(Size src) { return {(src.width + 1) / 2, (src.height + 1) / 2}; }

Status pyramidLayerDown(const float* src, int srcStep, Size srcRoi, float* dst, int dstStep,
                        const float (&kernel)[5]);
Status pyramidLayerUp(const float* src, int srcStep, Size srcRoi, float* dst, int dstStep, Size dstRoi,
                      const float (&kernel)[5]);

inline constexpr float kGauss5Taps[5] = {1.0f / 16, 4.0f / 16, 6.0f / 16, 4.0f / 16, 1.0f / 16};

inline Status pyrDownGauss5x5(const float* src, int srcStep, Size srcRoi, float* dst, int dstStep) {
    return pyramidLayerDown(src, srcStep, srcRoi, dst, dstStep, kGauss5Taps);
}

inline Status pyrUpGauss5x5(const float* src, int srcStep, Size srcRoi, float* dst, int dstStep) {
    return pyramidLayerUp(src, srcStep, srcRoi, dst, dstStep, {2 * srcRoi.width, 2 * srcRoi.height}, kGauss5Taps);
}

}  // namespace prim
