// The four-scale denoise of three float planes in place.
//
// The orientations run one after the other: each needs four three-plane
// work buffers, and giving every thread its own would multiply the memory
// by the thread count (about 5 GB for a 12-megapixel picture on 8 threads).
// Inside an orientation the six chains (even and odd response of each
// plane) run as parallel tasks and the band gains over rows, which keeps
// the cores busy with few waits.
#include "multiscale.h"
#include "zazor/wrappers.h"

namespace zazor {

int zdwldn4scale_32fRGB_P3IR(ImageBuf3<float>& image, const float* threshold, const float* slope,
                             const float* upper, int orientations, int scales, float lower) {
    const ImageSize size = image.size;
    if (!zdwl::sidesAtLeast(size, zdwl::kMultiScaleSide)) return 0;
    zdwl::Bank bank;
    if (!zdwl::bankFor(orientations, &bank)) return 0;
    ImageBuf3<float> low(size.width, size.height);
    zdwl::ThreePlaneBands bands;
    bands.alloc(size);
    // From here on nothing is allocated: the image holds the detail until
    // the accumulator is copied back.
    bands.split(image, low, zdwlScaleSigmas(scales)[0]);
    bands.run(image, low, bank, scales, {threshold, slope, upper, lower});
    copyImage_32f_P3(low, image);
    return 1;
}

int guassLPFHPF(ImageBuf3<float>& image, ImageBuf3<float>& low, float sigma) {
    ImageBuf<float> scratch;
    scratch.alloc(image.size.width, image.size.height);
    return splitLowHigh_32f_P3(image, low, scratch, sigma);
}

}  // namespace zazor
