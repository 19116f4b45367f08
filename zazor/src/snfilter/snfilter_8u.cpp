// The 8-bit members of the similarity-weighted smoothing.
#include "core.h"
#include "zazor/snfilter.h"

namespace zazor {

using snfilter::Layout;
using snfilter::MemberRules;

// The radius derived from sigma must fit between the rectangle and the edge of the centre image
// and of each frame; otherwise the call returns 0 and leaves the centre image unwritten.
int snSmoothing_8uFn(ImageBuf<unsigned char>** frames, int count, ImageBuf<unsigned char>* centre,
                     const ImageRect* rect, const float* frameWeights, int plainMode, float t, float sigma) {
    // The tiny start keeps the division defined: a sample with no weight gives 0 / 1e-12 = 0
    // rather than 0 / 0. With plainMode 0 its weight sum converts to mask 0, and the median is
    // taken instead.
    constexpr MemberRules rules{1e-12f, 0.0f, false, false};
    return snfilter::smooth<unsigned char, Layout::One>(rules, frames, count, centre, rect, &t, &sigma, frameWeights,
                                                        plainMode);
}

int snSmoothing_8uYUVFn(ImageBuf3<unsigned char>** frames, int count, ImageBuf3<unsigned char>* centre,
                        const ImageRect* rect, const float* t, const float* sigma, const float* frameWeights,
                        int plainMode) {
    constexpr MemberRules rules{1e-7f, 0.0f, false, false};
    return snfilter::smooth<unsigned char, Layout::Yuv>(rules, frames, count, centre, rect, t, sigma, frameWeights,
                                                        plainMode);
}

// t and sigma need three entries each. The first sigma sets the scale of all three weight tables;
// the other two only affect the radius and which offsets pass the cut-off.
int snSmoothing_8uRGBFn(ImageBuf3<unsigned char>** frames, int count, ImageBuf3<unsigned char>* centre,
                        const ImageRect* rect, const float* t, const float* sigma, const float* frameWeights,
                        int plainMode) {
    // The SUSAN mask takes the weight sum toward zero.
    constexpr MemberRules rules{1e-11f, 0.0f, true, false};
    return snfilter::smooth<unsigned char, Layout::Rgb>(rules, frames, count, centre, rect, t, sigma, frameWeights,
                                                        plainMode);
}

}  // namespace zazor
