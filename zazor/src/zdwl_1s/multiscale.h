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
    ImageBuf3<float> work[2];  // the blurs' work planes, one a chain
    void alloc(ImageSize size);
    // splitLowHigh_32f_P3 of the planes into low, the planes at once.
    void split(ImageBuf3<float>& planes, ImageBuf3<float>& low, float sigma);
    void run(const ImageBuf3<float>& detail, ImageBuf3<float>& low, const Bank& bank, int scales,
             const BandRamps& ramps);
};

// One plane of splitLowHigh_32f_P3: low = the blur of the image (the
// columns the blur cannot reach, and every sample when sigma is at most
// 0.4, take the image), image -= low.
void splitPlane(float* image, int imageStep, float* low, int lowStep, float* work, int workStep, ImageSize size,
                float sigma);

}  // namespace zazor::zdwl
