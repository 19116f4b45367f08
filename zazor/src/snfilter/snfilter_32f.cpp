// The float members of the similarity-weighted smoothing.
#include "core.h"
#include "zazor/snfilter.h"

namespace zazor {

using snfilter::Layout;
using snfilter::MemberRules;

int snSmoothing_32fFn(ImageBuf<float>** frames, int count, ImageBuf<float>* centre, const ImageRect* rect,
                      const float* frameWeights, int plainMode, float t, float sigma) {
    // Both sums start at 1e-20: a sample without weight becomes 1.
    constexpr MemberRules rules{1e-20f, 1e-20f, false, false};
    return snfilter::smooth<float, Layout::One>(rules, frames, count, centre, rect, &t, &sigma, frameWeights,
                                                plainMode);
}

int snSmoothing_32fYUVFn(ImageBuf3<float>** frames, int count, ImageBuf3<float>* centre, const ImageRect* rect,
                         const float* t, const float* sigma, const float* frameWeights, int plainMode) {
    // The sums start at 0; a sample without weight keeps its own value
    // rather than becoming 0 / 0.
    constexpr MemberRules rules{0.0f, 0.0f, false, true};
    return snfilter::smooth<float, Layout::Yuv>(rules, frames, count, centre, rect, t, sigma, frameWeights,
                                                plainMode);
}

int snSmoothing_32fRGBFn(ImageBuf3<float>** frames, int count, ImageBuf3<float>* centre, const ImageRect* rect,
                         const float* t, const float* sigma, const float* frameWeights, int plainMode) {
    constexpr MemberRules rules{1e-11f, 0.0f, false, false};
    return snfilter::smooth<float, Layout::Rgb>(rules, frames, count, centre, rect, t, sigma, frameWeights,
                                                plainMode);
}

}  // namespace zazor
