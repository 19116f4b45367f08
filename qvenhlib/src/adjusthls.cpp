#include "qvenhlib/adjusthls.h"

#include <cmath>

#include "prim/arith.h"
#include "prim/lut.h"
#include "prim/stats.h"
#include "qvutils/planecolour.h"

namespace qv {
namespace {

// Weak saturation raised (boost < 1) or lowered (boost > 1) relative to the
// strongest, through 9 points of mx (i / 8)^boost.
void boostSaturation(IMG<float, 1>* s, float boost) {
    const prim::Size size = s->roiSize();
    float largest = 0.0f;
    prim::maxValue(static_cast<const float*>(s->data), s->step, size, &largest);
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
    rgbToHlsP3(planes);
    IMG<float, 1>* l = planes[1];
    IMG<float, 1>* s = planes[2];
    const prim::Size lightness = l->roiSize();
    prim::subC(0.5f, l->data, l->step, lightness);
    prim::mulC(contrast, l->data, l->step, lightness);
    l->status = prim::addC(brightness + 0.5f, l->data, l->step, lightness);
    s->status = prim::mulC(saturation, s->data, s->step, s->roiSize());
    if (std::fabs(boost - 1.0f) > 0.0001f) boostSaturation(s, boost);
    hlsToRgbP3(planes);
    return 1;
}

}  // namespace qv
