/*
 * Median filtering of float planes and of 16-bit images, both in place. A float plane is mapped to
 * signed 16-bit values, filtered there and mapped back; the mapping is worked out once per call
 * and shared by planes that run in parallel, each on its own scratch images. Pixels too near an
 * edge for a full mask skip the median.
 */
#include "qvutils/median.h"

#include <algorithm>

#include "prim/arith.h"
#include "prim/convert.h"
#include "prim/copy.h"
#include "prim/median.h"
#include "qvutils/borders.h"
#include "qvutils/parallel.h"

namespace qv {
namespace {

// The mask radius of a median mode, which is also the unfiltered frame.
int medianRadius(int mode) { return std::min(mode, 5); }

prim::Status medianInterior(const GIMG<short>& src, GIMG<short>* dst, int mode, int b) {
    const prim::Size inner{src.width - 2 * b, src.height - 2 * b};
    const short* s = prim::pixelAt(static_cast<const short*>(src.data), src.step, b, b);
    short* d = prim::pixelAt(dst->data, dst->step, b, b);
    // Modes 1 and 2 use a cross 3 or 5 pixels long, modes 3 to 5 a full square of side 7, 9 or 11.
    // Higher modes arrive with b capped at 5 and so also get the 11 x 11 square.
    if (mode <= 2) return prim::filterMedianCross(s, src.step, d, dst->step, inner, 2 * b + 1);
    return prim::filterMedian(s, src.step, d, dst->step, inner, {2 * b + 1, 2 * b + 1}, {b, b});
}

void medianPlane(IMG<float, 1>* plane, int w, int h, int mode, float scale, float offset) {
    GIMG<short> quantised(w, h), filtered(w, h);
    plane->status = prim::addC(-offset, plane->data, plane->step, plane->roiSize());
    plane->status = prim::mulC(scale, plane->data, plane->step, plane->roiSize());
    prim::convert(plane->data, plane->step, quantised.data, quantised.step, {w, h});
    const int b = medianRadius(mode);
    if (w > 2 * b && h > 2 * b) {
        filtered.status = medianInterior(quantised, &filtered, mode, b);
        // The median wrote only the interior, so the frame of b pixels has to be filled before all
        // of filtered is converted back.
        copyBorder(&quantised, &filtered, b, b);
    } else {
        prim::copy(quantised.data, quantised.step, filtered.data, filtered.step, {w, h});
    }
    plane->status = prim::convert(filtered.data, filtered.step, plane->data, plane->step, plane->roiSize());
    // Undo the mapping in reverse order: the scale was applied last, so it comes off first.
    plane->status = prim::mulC(1.0f / scale, plane->data, plane->step, plane->roiSize());
    plane->status = prim::addC(offset, plane->data, plane->step, plane->roiSize());
    filtered.release();
    quantised.release();
}

}  // namespace

int medianFilter(IMG<float, 1>** planes, int count, const int* modes, float maxValue, float minValue) {
    if (count <= 0) return 1;
    // The first plane's size serves for the whole set, so the planes must share it.
    const int w = planes[0]->width, h = planes[0]->height;
    // For a range of 0 to 1 the scale is 65435 and the offset 0.5, which puts the ends at -32717.5
    // and 32717.5, inside the range of a short.
    const float scale = 65435.0f / (maxValue - minValue);
    const float offset = (maxValue + minValue) * 0.5f;
    parallelFor(0, count, [&](int i) {
        if (modes[i] > 0) medianPlane(planes[i], w, h, modes[i], scale, offset);
    });
    return 1;
}

int crossMedian_16s(IMG<short, 1>* img, int radius) {
    if (radius <= 0) return 1;
    const int b = radius == 1 ? 1 : 2;
    const int w = img->roiWidth, h = img->roiHeight;
    if (w <= 2 * b || h <= 2 * b) return 1;
    GIMG<short> filtered(w, h);
    img->setRoi(b, b);
    img->roiWidth = w - 2 * b;
    img->roiHeight = h - 2 * b;
    filtered.setRoi(b, b);
    filtered.status = prim::filterMedianCross(static_cast<const short*>(img->data), img->step, filtered.data,
                                              filtered.step, img->roiSize(), 3);
    // The result goes through a second image because the median needs unfiltered neighbours;
    // copying just the region leaves the frame of img as it was.
    img->status = prim::copy(static_cast<const short*>(filtered.data), filtered.step, img->data, img->step,
                             img->roiSize());
    img->resetRoi();
    filtered.release();
    return 1;
}

}  // namespace qv
