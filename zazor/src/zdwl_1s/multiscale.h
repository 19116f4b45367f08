// The band loop the multi-scale cores and the four-scale denoise share:
// every orientation's even and odd responses of the detail are split into
// S Gaussian bands, coarsest first, and each band's even part is added to
// the accumulator with the gain its oriented energy earns.
#pragma once

#include "kernels.h"

namespace zazor::zdwl {

// Per scale s: threshold[s], slope[s], upper[s] for one plane; for three
// planes threshold and slope hold three values a scale, plane fastest.
struct BandRamps {
    const float* threshold;
    const float* slope;
    const float* upper;
    float lower;
};

// One plane. The work planes are of the image's size; low holds the
// low-pass when called and receives the gained bands in its interior.
struct OnePlaneBands {
    ImageBuf<float> evenBand, oddBand, evenLow, oddLow;
    void alloc(ImageSize size);
    void run(const ImageBuf<float>& detail, ImageBuf<float>& low, const Bank& bank, int scales,
             const BandRamps& ramps);
};

// Three planes sharing one gain a band: the sum over the planes of
// (|even_i| + |odd_i| - t_i) / (3 max(1e-15, t_i k_i)).
struct ThreePlaneBands {
    ImageBuf3<float> even, odd, evenBand, oddBand;
    ImageBuf<float> scratch;
    void alloc(ImageSize size);
    void run(const ImageBuf3<float>& detail, ImageBuf3<float>& low, const Bank& bank, int scales,
             const BandRamps& ramps);
};

}  // namespace zazor::zdwl
