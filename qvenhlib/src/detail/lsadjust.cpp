/*
 * Adjusts an interleaved RGB float image in place: it is turned into HLS, one channel at a time is
 * copied to a shared work plane, changed there and copied back, and the result is turned into RGB
 * again. Lightness goes first, with optional sharpening, then saturation, then a hue shift. The
 * result is 0 when done, 2 for an unusable image and 4 for unusable settings, and both refusals
 * come before the first write.
 */
#include "qvenhlib/detail/lsadjust.h"

#include <cmath>

#include "prim/arith.h"
#include "prim/colourf.h"
#include "prim/compare.h"
#include "prim/copy.h"
#include "qvenhlib/detail/unsharpen.h"
#include "qvutils/entrychecks.h"

namespace qv {
namespace {

enum Channel { kHue = 0, kLightness = 1, kSaturation = 2 };

// Starting at data + c and stepping three floats a pixel picks one channel out of the interleaved
// rows.
void takeChannel(const IMG<float, 3>& image, Channel c, IMG<float, 1>& plane) {
    prim::copyChannel(static_cast<const float*>(image.data) + c, image.step, 3, plane.data, plane.step, 1,
                      plane.roiSize());
}

void putChannel(const IMG<float, 1>& plane, Channel c, IMG<float, 3>& image) {
    prim::copyChannel(static_cast<const float*>(plane.data), plane.step, 1, image.data + c, image.step, 3,
                      plane.roiSize());
}

void clampUnit(float* data, int step, prim::Size size, int pixelSamples) {
    prim::thresholdLT(data, step, size, 0.0f, pixelSamples);
    prim::thresholdGT(data, step, size, 1.0f, pixelSamples);
}

// One wrap: a hue pushed past 1 comes back from 0, one pushed below 0 from 1.
void rotateHue(IMG<float, 1>& hue, float shift) {
    const prim::Size size = hue.roiSize();
    prim::addC(shift, hue.data, hue.step, size);
    GIMG<unsigned char> beyond(size.width, size.height);
    GIMG<float> wrapped(size.width, size.height);
    const bool up = shift > 0.0f;
    // Only the end that the shift can cross is tested: 0.9 shifted by 0.2 gives 1.1 and wraps to
    // 0.1, and 0.1 shifted by -0.3 gives -0.2 and wraps to 0.8.
    prim::compareC(static_cast<const float*>(hue.data), hue.step, up ? 1.0f : 0.0f, beyond.data, beyond.step, size,
                   up ? prim::Cmp::Greater : prim::Cmp::Less);
    prim::addC(static_cast<const float*>(hue.data), hue.step, up ? -1.0f : 1.0f, wrapped.data, wrapped.step, size);
    prim::copyMasked(static_cast<const float*>(wrapped.data), wrapped.step, hue.data, hue.step, size, beyond.data,
                     beyond.step);
    wrapped.release();
    beyond.release();
}

}  // namespace

int LSAdjust::proc(IMG<float, 3>& image) {
    if (!usableImage(image)) return 2;
    if (!allFinite({sharpenAmount, sharpenRadius, hueShift}) || !lightness.valuesUsable() ||
        !saturation.valuesUsable())
        return 4;
    const prim::Size size = image.roiSize();
    prim::rgbToHls(static_cast<const float*>(image.data), image.step, image.data, image.step, size);
    GIMG<float> plane(size.width, size.height);

    takeChannel(image, kLightness, plane);
    if (std::fabs(static_cast<double>(sharpenAmount) - 1.0) > 0.001 && sharpenRadius > 0.5f) {
        Unsharpen sharpen;
        sharpen.amount = sharpenAmount;
        sharpen.radius = sharpenRadius;
        sharpen.proc(plane);
        // Sharpening can overshoot at edges, so lightness is brought back to 0..1 before its own
        // adjustment.
        clampUnit(plane.data, plane.step, size, 1);
    }
    lightness.splitFirst = mode != 0 ? 1 : 0;
    lightness.procNow(plane);
    putChannel(plane, kLightness, image);

    takeChannel(image, kSaturation, plane);
    saturation.procNow(plane);
    putChannel(plane, kSaturation, image);

    if (std::fabs(hueShift) > 1e-7f) {
        takeChannel(image, kHue, plane);
        rotateHue(plane, hueShift);
        putChannel(plane, kHue, image);
    }
    plane.release();
    // The adjustments can leave 0..1, so all three samples of a pixel are limited before the
    // conversion back.
    clampUnit(image.data, image.step, size, 3);
    prim::hlsToRgb(static_cast<const float*>(image.data), image.step, image.data, image.step, size);
    return 0;
}

}  // namespace qv
