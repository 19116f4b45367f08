// Lucy-Richardson deconvolution of a float plane by a known point-spread
// function.
//
// With g the source region, h the k x k kernel divided by the sum of its
// entries, and f_0 = g, every iteration computes
//   e       = h (*) f_k                 (convolution: the kernel applied flipped)
//   q       = g / e, or 1 where e is not at least max(threshold, FLT_MIN)
//   f_{k+1} = f_k * (h' (*) q)          (h' the kernel turned by 180 degrees)
// and the destination receives f after the last iteration, over the whole
// region. h' (*) q is the adjoint of the blur, as Lucy-Richardson needs it;
// for a point-symmetric kernel (every Gaussian) it is h (*) q again. The
// guard keeps every quotient finite: where the blurred estimate vanishes
// (or falls below the threshold) the estimate is left as it is.
//
// Kernel rows are j, columns i, row-major; the anchor is (k / 2, k / 2), so
// the convolution reaches k - 1 - k/2 samples left of (above) a pixel and
// k/2 right of (below) it, and the adjoint the other way round. Both
// convolutions replicate the region's edge samples outward: nothing outside
// the region is read. A kernel that is an outer product (a column times a
// row, to within 1e-6 of its largest entry) is applied separably, columns
// first; any other kernel directly. Sums run in single precision in a fixed
// order, so the result does not depend on the thread count.
//
// deconvLRInit keeps a normalised copy of the kernel and the work planes for
// regions up to maxRoi (the caller keeps nothing alive). It refuses a null
// pointer (StsNullPtrErr), a kernel size below 1 or a non-positive maxRoi
// (StsSizeErr), a kernel whose sum is not a finite number above 0 or a
// threshold that is negative or NaN (StsBadArg), and reports StsMemAllocErr
// when memory runs out; *state is null after every refusal. deconvLR refuses
// a region larger than the state's maxRoi (StsSizeErr), fewer than one
// iteration and source and destination regions that share memory
// (StsBadArg), before anything is written.
#pragma once

#include "prim/core.h"

namespace prim {

struct DeconvLRState;

Status deconvLRInit(DeconvLRState** state, const f32* kernel, int kernelSize, Size maxRoi, f32 threshold);
Status deconvLR(const f32* src, int srcStep, f32* dst, int dstStep, Size roi, int iterations, DeconvLRState* state);
// Frees a state from deconvLRInit; null is ignored.
void deconvLRFree(DeconvLRState* state);

}  // namespace prim
