// Lucy-Richardson deblurring of one float plane with a Gaussian
// point-spread function chosen from a blur width.
//
// Every use is: construct, Setup, deblur, destroy. deblur consumes what Setup
// built (the object is empty afterwards), so a second run needs a second
// Setup; iterations and threshold survive it.
//
//   sigma            kernel  iterations (none given)  border kept
//   up to 0.01       Setup refuses (4)
//   below 0.6        3       5                        4
//   0.6 .. < 0.65    5       10                       4
//   0.65 .. < 0.9    5       10                       5
//   0.9 .. < 1.0     7       15                       5
//   1.0 .. < 1.4     7       15                       6
//   1.4 .. < 1.5     9       20                       6
//   1.5 and above    9       20                       8
// The kernel and iteration steps compare sigma widened to double (the float
// nearest 0.6 lies above 0.6, the floats nearest 0.9 and 1.4 below them);
// the border steps compare in single precision.
#pragma once

#include "qvutils/img.h"

namespace prim {
struct DeconvLRState;
}

namespace qv {

class CDeblurLR {
public:
    CDeblurLR() = default;
    ~CDeblurLR();
    CDeblurLR(const CDeblurLR&) = delete;
    CDeblurLR& operator=(const CDeblurLR&) = delete;

    // Frees the kernel and the deconvolution state; kernel size 0.
    void release();

    // Builds the normalised k x k Gaussian and keeps iterations (when at
    // least 1; otherwise the sigma rule picks them), threshold (when 0 or
    // more; otherwise the current one stays) and sigma. Returns 4, changing
    // nothing, when sigma is not above 0.01 or is not finite, or the
    // threshold is not finite; else 0. Raises 108 when the kernel cannot be
    // allocated.
    int Setup(int iterations, float sigma, float threshold);

    // Deconvolves the source's region (its whole image) into the same place
    // of the destination, then puts the source's own samples back into the
    // outer band of the border width, and releases kernel and state. The
    // destination is always written: without a kernel from Setup, for a
    // plane narrower or lower than the border width or the kernel, for a
    // destination region smaller than the source's, or when the
    // deconvolution itself cannot run, it receives a copy of the source (as
    // much as fits). Returns 0; 4, with nothing written and the kernel kept,
    // when either image is missing pixels or its rows lie closer than a row
    // (entrychecks.h).
    int deblur(GIMG<float>& source, GIMG<float>& destination);

    // The kernel size from sigma and the kernel itself, as Setup builds them,
    // for any finite sigma (nothing changes for another). Raises 108 when the
    // kernel cannot be allocated (the size is already set then).
    void calGaussKernal(float sigma);
    // The iteration count the sigma rule gives, stored and returned.
    int calIterations(float sigma);

    // Kernel size and border width of the table above.
    static int kernelSizeFor(float sigma);
    static int borderWidthFor(float sigma);

    float* kernel = nullptr;  // kernelSize x kernelSize, row-major, sum 1
    prim::DeconvLRState* state = nullptr;
    int kernelSize = 0;
    int iterations = 20;
    float threshold = 0.0001f;
    float sigma = 0.0f;
};

// detail = source; source blurred in place (guassFilter, sigma 2 both ways),
// then detail -= source over the detail's region: the source is left as the
// smooth base and the detail holds source minus base. The first argument is
// not used. Returns 1; 0, changing nothing, unless the source is a usable
// whole image and the detail a usable region no larger than the source's
// (entrychecks.h).
int splitGaussDetail(void* unused, GIMG<float>& source, GIMG<float>& detail);

}  // namespace qv
