// The one-channel finishing step after JPEG artefact removal: median,
// similarity smoothing and oriented edge steps on the channel at the 15-bit
// scale, blended with the untouched input.
#include <algorithm>
#include <cstddef>

#include "entrycheck.h"
#include "prim/core.h"
#include "zazor/imagebuf.h"
#include "zazor/snfilter.h"
#include "zazor/unblot.h"
#include "zazor/wrappers.h"
#include "zazor/zvgauss11.h"
#include "zazor/zdwl_1s.h"

namespace zazor {
namespace {

constexpr int kSmoothingInset = 6;
constexpr float kEightBitScale = 128.0f;
// The smoothing runs above this brightness scale (0.2 itself: off).
constexpr float kSmoothingLimit = 0.2f;

void fillWorkingPlane(const UnblotPixels& ch, ImageBuf<short>& plane) {
    plane.alloc(ch.width, ch.height);
    for (int y = 0; y < ch.height; ++y) {
        short* d = prim::rowAt(plane.data, plane.step, y);
        for (int x = 0; x < ch.width; ++x) {
            const int v = ch.sample(x, y);
            d[x] = static_cast<short>(ch.is16 ? std::min(v, 32767) : v * 128);
        }
    }
}

// SUSAN-mode smoothing of the plane against an unchanged copy of itself.
void smooth(ImageBuf<short>& plane, float smoothT, float smoothSigma) {
    ImageBuf<float> centre, neighbour;
    centre.alloc(plane.size.width, plane.size.height);
    neighbour.alloc(plane.size.width, plane.size.height);
    convertImage_16s32f_C1(plane, centre);
    copyImage_32f_C1(centre, neighbour);
    ImageBuf<float>* frames[1] = {&neighbour};
    const ImageRect rect(kSmoothingInset, kSmoothingInset, plane.size.width - 2 * kSmoothingInset,
                         plane.size.height - 2 * kSmoothingInset);
    const float frameWeight = 1.0f;
    snSmoothing_32fFn(frames, 1, &centre, &rect, &frameWeight, 0, 128.0f * smoothT, smoothSigma);
    convertImage_32f16s_C1(centre, plane);
}

// A value equal to its stated limit leaves the step off: the limits are
// compared as the floats the parameters are (widened to double, the float
// 0.1 would exceed 0.1 and turn the step on).
bool stepRuns(float threshold, float thresholdLimit, float amount) {
    return threshold > thresholdLimit || amount > 1.01f;
}

void edgeSteps(ImageBuf<short>& plane, float edgeMix, const float threshold[3], const float amount[3]) {
    const float coarse[2] = {5.0f, 5.0f};
    const float middle[2] = {2.0f, 2.0f};
    const float fine[2] = {0.75f, 0.75f};
    const float fineWeights[8] = {0.5f, 1, 1, 1, 0.5f, 1, 1, 1};
    if (stepRuns(threshold[0], 0.1f, amount[0]))
        zdwlEdgeCore_16s_C1(plane, coarse, 0, 4, 128.0f * threshold[0], 3.0f, amount[0], 0.0f);
    if (stepRuns(threshold[1], 0.1f, amount[1]))
        zdwlEdgeCore_16s_C1(plane, middle, 0, 4, 128.0f * threshold[1], 3.0f, amount[1], 0.0f);
    if (stepRuns(threshold[2], 0.01f, amount[2]))
        zdwledge_16s_C1IR(plane, fine, 0, fineWeights, 8, 128.0f * threshold[2], amount[2], edgeMix, 0.0f);
}

template <class T>
void blendRows(const UnblotPixels& ch, const ImageBuf<short>& plane, float keep, float g, float maximum) {
    for (int y = 0; y < ch.height; ++y) {
        const short* p = prim::rowAt(static_cast<const short*>(plane.data), plane.step, y);
        for (int x = 0; x < ch.width; ++x) {
            T& sample = ch.at<T>(x, y);
            const float v = keep * static_cast<float>(sample) + g * static_cast<float>(p[x]);
            sample = static_cast<T>(std::clamp(v, 0.0f, maximum));  // truncated toward zero
        }
    }
}

void blendBack(const UnblotPixels& ch, const ImageBuf<short>& plane, float keep) {
    const float g = 1.0f - keep;
    if (ch.is16) blendRows<unsigned short>(ch, plane, keep, g, 32767.0f);
    else blendRows<unsigned char>(ch, plane, keep, g * (1.0f / kEightBitScale), 255.0f);
}

}  // namespace

int unblotRefine_16s_C1(int is16, void* samples, int pixelStride, int rowStride, int width, int height,
                        float smoothT, float smoothSigma, float edgeMix, float keep, int medianType,
                        const float threshold[3], const float amount[3]) {
    const UnblotPixels ch{samples, is16, pixelStride, rowStride, width, height};
    if (!ch.holds(1) || !detail::allFinite(smoothT, smoothSigma, edgeMix, keep)) return 0;
    if (!detail::finiteValues(threshold, 3) || !detail::finiteValues(amount, 3)) return 0;
    ImageBuf<short> plane;
    fillWorkingPlane(ch, plane);
    if (medianType >= 1) medianFilter_16s_C1(plane, std::min(medianType, 4));
    if (smoothT > kSmoothingLimit) smooth(plane, smoothT, smoothSigma);
    edgeSteps(plane, edgeMix, threshold, amount);
    blendBack(ch, plane, keep);
    return 1;
}

}  // namespace zazor
