// Lightness and saturation adjustment of an RGB float image (interleaved,
// values 0..1) in place, in the HLS colour space: the lightness is
// optionally sharpened and goes through `lightness`, the saturation through
// `saturation`, the hue is optionally rotated. The owner sets the fields,
// the members' included, directly.
#pragma once

#include "qvenhlib/detail/ladjust.h"
#include "qvenhlib/detail/sadjust.h"
#include "qvutils/img.h"

namespace qv {

class LSAdjust {
public:
    LSAdjust() { saturation.mode = 0; }

    // Over the image's region: RGB to H, L, S; L sharpened (when
    // sharpenAmount is more than 0.001 from 1 and sharpenRadius above 0.5)
    // and clamped to 0..1; lightness.splitFirst := mode != 0 and L through
    // `lightness`; S through `saturation`; H + hueShift wrapped once into
    // 0..1 (when |hueShift| > 1e-7, so a shift is expected within -1..1);
    // H, L, S clamped to 0..1 and back to RGB. 0; 2 for an image that is not
    // usable (entrychecks.h) and 4 for a float field, the members' included,
    // that is not finite, both with nothing changed.
    int proc(IMG<float, 3>& image);

    int mode = 0;  // != 0: the lightness splits into base and detail before its equalisation
    float sharpenAmount = 1.0f;
    float sharpenRadius = 0.85f;
    float hueShift = 0.0f;  // a full turn is 1
    LAdjust lightness;
    SAdjust saturation;  // the simple mode
};

}  // namespace qv
