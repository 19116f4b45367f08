/*
 * Supplies the steps from which local image adjustments are built. smoothBase leaves an
 * edge-preserving base in the plane and the remainder in a second image, detailCurve reshapes that
 * remainder by a power law, and addDetail scales it and adds it back. powerCurve applies the same
 * kind of law directly to a plane, and equalise runs a histogram equaliser over one. The functions
 * keep no state between calls and write their results into the images passed in.
 */
#include "adjustcore.h"

#include <cmath>

#include "prim/arith.h"
#include "prim/copy.h"
#include "prim/lut.h"
#include "prim/stats.h"
#include "qvenhlib/detail/basedetail.h"
#include "qvenhlib/detail/bilateralgrid.h"
#include "qvenhlib/detail/localhisteq.h"
#include "qvutils/entrychecks.h"

namespace qv::adjust {
namespace {

constexpr int kKnots = 9;
constexpr float kSmallestRangeStep = 1e-4f;  // below, the grid has no usable range step
constexpr float kTwoPassRangeStep = 0.05f;   // from here on the base takes two passes

void copyRegion(const IMG<float, 1>& src, IMG<float, 1>& dst) {
    // The extent comes from dst, so src needs a region at least as large.
    prim::copy(static_cast<const float*>(src.data), src.step, dst.data, dst.step, dst.roiSize());
}

// One self-guided pass over [0, 1], or two when the range step is coarse:
// the second, finer pass follows the edges the first one kept.
void bilateralBase(GIMG<float>& plane, float rangeSampling, int spatialSampling) {
    const int w = plane.width, h = plane.height;
    BilateralFilter grid;
    // At 0.05 exactly the two-pass branch is taken. A step of 0.08, for instance, filters first at
    // 0.08 and then at 0.02.
    if (rangeSampling < kTwoPassRangeStep) {
        grid.setup(w, h, spatialSampling, 0, 0.0f, 1.0f, rangeSampling);
        grid.proc(plane, plane, 0.0f);
    } else {
        GIMG<float> first(w, h);
        // The first pass filters this copy, because the plane has to stay unfiltered until the
        // second pass works on it.
        copyRegion(plane, first);
        grid.setup(w, h, spatialSampling, 0, 0.0f, 1.0f, rangeSampling);
        grid.proc(first, plane, 0.0f);
        grid.setup(w, h, spatialSampling, 0, 0.0f, 1.0f, 0.25f * rangeSampling);
        grid.proc(plane, first, 0.0f);
        first.release();
    }
    grid.release();
}

}  // namespace

// Built on img's own data pointer and step, so writes through the result land in img, whose memory
// has to outlive it.
GIMG<float> regionOf(IMG<float, 1>& img) { return GIMG<float>(img.roiWidth, img.roiHeight, img.data, img.step); }

bool powerKnots(double top, double exponent, float levels[9], float values[9]) {
    const double spacing = top / 8.0;
    bool finite = true;
    for (int k = 0; k < kKnots; ++k) {
        levels[k] = static_cast<float>(k == kKnots - 1 ? top : k * spacing);
        // With top = 0.8 and exponent 2, knot 4 has level 0.4 and value 0.25 * 0.8 = 0.2. Exponent
        // 0 gives top at every knot, as pow(0, 0) is 1.
        values[k] = static_cast<float>(std::pow(k * 0.125, exponent) * top);
        finite = finite && std::isfinite(values[k]);
    }
    return finite;
}

prim::Status powerCurve(IMG<float, 1>& plane, double top, double exponent) {
    float levels[kKnots], values[kKnots];
    if (!powerKnots(top, exponent, levels, values)) return prim::StsBadArg;
    return prim::lutCubicInPlace(plane.data, plane.step, plane.roiSize(), levels, values, kKnots);
}

// Separates sign and magnitude, bends the magnitude and multiplies the two again. With a largest
// magnitude of 0.2 and exponent 0.5, a detail of -0.05 becomes -0.2 * sqrt(0.25) = -0.1.
void detailCurve(IMG<float, 1>& detail, float exponent) {
    const prim::Size size = detail.roiSize();
    GIMG<float> magnitude(size.width, size.height);
    prim::abs(static_cast<const float*>(detail.data), detail.step, magnitude.data, magnitude.step, size);
    prim::addC(1e-12f, magnitude.data, magnitude.step, size);
    // Leaves about +1 or -1 in detail, and 0 where it was 0. It has to happen before powerCurve
    // changes the magnitudes.
    prim::divInPlace(static_cast<const float*>(magnitude.data), magnitude.step, detail.data, detail.step, size);
    float largest = 0.0f;
    prim::maxValue(static_cast<const float*>(magnitude.data), magnitude.step, size, &largest);
    // If the curve is refused the magnitudes stay as they were, and the multiplication below
    // restores the detail.
    powerCurve(magnitude, largest, exponent);
    prim::mulInPlace(static_cast<const float*>(magnitude.data), magnitude.step, detail.data, detail.step, size);
    magnitude.release();
}

void addDetail(IMG<float, 1>& plane, IMG<float, 1>& detail, float gain) {
    const prim::Size size = plane.roiSize();
    // The detail stays scaled after the call, so adding it a second time would apply the gain
    // twice.
    prim::mulC(gain, detail.data, detail.step, size);
    prim::addInPlace(static_cast<const float*>(detail.data), detail.step, plane.data, plane.step, size);
}

void smoothBase(IMG<float, 1>& plane, IMG<float, 1>& detail, float rangeSampling, int spatialSampling,
                bool medianPrefilter) {
    if (!(plane.roiSize() == detail.roiSize()) || !usableImage(plane) || !usableImage(detail) ||
        !std::isfinite(rangeSampling))
        return;
    // Both are views, so the work on base and rest below changes plane and detail directly.
    GIMG<float> base = regionOf(plane);
    GIMG<float> rest = regionOf(detail);
    // Zero and negative steps end here as well; the detail is still written, so a following
    // addDetail adds nothing.
    if (!(rangeSampling > kSmallestRangeStep)) {
        prim::set(0.0f, rest.data, rest.step, rest.size());
        return;
    }
    // Saves the input before the median and the grid overwrite it; the subtraction at the end
    // needs it.
    copyRegion(base, rest);
    if (medianPrefilter) {
        GIMG<short> in(base.width, base.height), out(base.width, base.height);
        medianRoundTrip16(base, 5, in, out);
        in.release();
        out.release();
    }
    bilateralBase(base, rangeSampling, spatialSampling);
    prim::subInPlace(static_cast<const float*>(base.data), base.step, rest.data, rest.step, rest.size());
}

void equalise(IMG<float, 1>& plane, const Equaliser& settings, float amount, float historyBlend, float clipControl) {
    // The equaliser receives a view, so its result appears in the plane without copying back.
    GIMG<float> region = regionOf(plane);
    BilateralLocalHistEq equaliser;
    equaliser.setup(region.width, region.height, settings.spatialSampling, 0, 0.0f, 1.0f, settings.rangeSampling,
                    settings.outputLow, settings.outputScale, settings.curveStrength, settings.curvePivot);
    equaliser.proc(region, amount, historyBlend, clipControl);
    equaliser.release();
}

}  // namespace qv::adjust
