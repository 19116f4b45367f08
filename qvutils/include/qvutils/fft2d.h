// A two-dimensional single-precision complex FFT on image rows.
//
// 2^orderY rows of 2^orderX complex samples (real part, then imaginary part),
// the rows of source and destination `step` bytes apart (a multiple of 8).
// The transform runs out of place and keeps its source:
//   forward:  F(u, v) = sum f(x, y) exp(-2 pi i (u x / W + v y / H))
//   inverse:  f(x, y) = sum F(u, v) exp(+2 pi i (u x / W + v y / H)) / (W H)
// with the zero frequency at (0, 0). Both plans are made once, through the
// engine's planner lock and flag (qvutils/fftwplan.h), and then run on any
// arrays of that layout whose rows start on 32-byte boundaries (the image
// allocator's rows), from any number of threads at once.
#pragma once

#include <fftw3.h>

#include "qvutils/fftwplan.h"

namespace qv {

class ComplexFft2D {
public:
    // Orders 0..15 and a step of at least one row; otherwise, or when FFTW
    // cannot make the plans, the transform is empty (false).
    ComplexFft2D(int orderX, int orderY, int step);

    explicit operator bool() const { return forward_ && inverse_; }
    int width() const { return width_; }
    int height() const { return height_; }

    // Source and destination must not overlap.
    void forward(const void* src, void* dst) const;
    void inverse(const void* src, void* dst) const;
    // The inverse sum without the division: a caller that reads the result
    // once anyway multiplies by inverseScale() there instead of paying a
    // pass over the array (the same products, the same floats).
    void inverseUnscaled(const void* src, void* dst) const;
    float inverseScale() const;

private:
    int width_ = 0;
    int height_ = 0;
    int step_ = 0;
    FftwPlan forward_;
    FftwPlan inverse_;
};

}  // namespace qv
