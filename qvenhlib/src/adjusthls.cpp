#include "qvenhlib/adjusthls.h"

#include <cmath>

#include "prim/arith.h"
#include "prim/lut.h"
#include "prim/simd.h"
#include "prim/stats.h"
#include "qvutils/planecolour.h"

namespace qv {
namespace {

// Weak saturation raised (boost < 1) or lowered (boost > 1) relative to the
// strongest, through 9 points of mx (i / 8)^boost.
void boostSaturation(IMG<float, 1>* s, float boost, float largest) {
    const prim::Size size = s->roiSize();
    const float mx = largest < 1.0f ? largest : 1.0f;  // NaN takes 1
    float levels[9], values[9];
    for (int i = 0; i < 9; ++i) {
        levels[i] = static_cast<float>(i) * (mx * 0.125f);
        values[i] = static_cast<float>(static_cast<double>(mx) * std::pow(i / 8.0, static_cast<double>(boost)));
    }
    // An achromatic tile gives a table of zero width, which changes nothing.
    s->status = prim::lutCubicInPlace(s->data, s->step, size, levels, values, 9);
}

}  // namespace

int AdjustHLS::Proc(IMG<float, 1>** planes, float contrast, float brightness, float saturation, float boost) {
    toHls(planes, contrast, brightness, saturation);
    float largest = 0.0f;
    if (boostsSaturation(boost))
        prim::maxValue(static_cast<const float*>(planes[2]->data), planes[2]->step, planes[2]->roiSize(), &largest);
    fromHls(planes, boost, largest);
    return 1;
}

void AdjustHLS::toHls(IMG<float, 1>** planes, float contrast, float brightness, float saturation) {
    rgbToHlsP3(planes);
    IMG<float, 1>* l = planes[1];
    IMG<float, 1>* s = planes[2];
    const prim::Size lightness = l->roiSize();
    if (lightness.width <= 0 || lightness.height <= 0) {
        // Left to the primitives, which refuse it with their own status.
        prim::subC(0.5f, l->data, l->step, lightness);
        prim::mulC(contrast, l->data, l->step, lightness);
        l->status = prim::addC(brightness + 0.5f, l->data, l->step, lightness);
    } else {
        // (l - 0.5) contrast + (brightness + 0.5) in one pass: the same three
        // single-precision steps per sample as subC, mulC and addC.
        const float lift = brightness + 0.5f;
        for (int y = 0; y < lightness.height; ++y) {
            float* __restrict row = l->row(y);
            PRIM_SIMD
            for (int x = 0; x < lightness.width; ++x) row[x] = (row[x] - 0.5f) * contrast + lift;
        }
        l->status = prim::StsNoErr;
    }
    s->status = prim::mulC(saturation, s->data, s->step, s->roiSize());
}

bool AdjustHLS::boostsSaturation(float boost) { return std::fabs(boost - 1.0f) > 0.0001f; }

void AdjustHLS::fromHls(IMG<float, 1>** planes, float boost, float largestSaturation) {
    if (boostsSaturation(boost)) boostSaturation(planes[2], boost, largestSaturation);
    hlsToRgbP3(planes);
}

}  // namespace qv
