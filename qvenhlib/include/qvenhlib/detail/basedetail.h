// Median-prefiltered smoothing on the bilateral grid: a base/detail split of
// a plane and an in-place median-bilateral smoother.
//
// The medians run on 16-bit copies of the planes (cross masks, the outer two
// pixel rows and columns left as the quantised input).
#pragma once

#include <memory>

#include "qvenhlib/detail/bilateralgrid.h"
#include "qvutils/img.h"

namespace qv {

class BilateralBaseDetail {
public:
    // Leaves the edge-preserving base in `plane` and input - base in
    // `detail`. The grid's guide is the plane after a 5x5 cross median (on
    // the range [rangeMin, rangeMax] quantised to 0..65535) and a Gaussian of
    // sigma 2; the plane itself is smoothed in that prefiltered form.
    // 2, with nothing changed, unless `plane` is a whole image and `detail`'s
    // region has its size, both usable (entrychecks.h); 4, with nothing
    // changed, for a strength that is not finite; 5 when the grid refuses the
    // range; else 0.
    int split(IMG<float, 1>& plane, IMG<float, 1>& detail, float strength);

    // The grid's samplings for a strength: rangeSampling = strength * 4.5 /
    // 6.3 limited to 0.005..0.2, spatialSampling = trunc(rangeSampling * 800
    // + 16), so 20..176 pixels a cell.
    static void samplingFor(float strength, float* rangeSampling, int* spatialSampling);

    float rangeMin = 0.0f;
    float rangeMax = 1.0f;
};

// Splits p0, p1 and p2 with strengths[0..2] over the range [0, 1] and puts
// base + detail back into each, so each plane returns to its input up to
// float rounding. 2, with nothing changed, unless the three are usable whole
// images of one size; 4, with nothing changed, for a missing or non-finite
// strength; else 0.
int splitBaseDetail3(const float strengths[3], IMG<float, 1>& p0, IMG<float, 1>& p1, IMG<float, 1>& p2);

// The plane's region scaled by 32767 and rounded to 16 bits (halves to
// even, saturated) into `in`, its cross median (maskSize 3 or 5) inside a
// frame of two pixels into `out`, and `out` scaled back by 1/32767 into the
// plane. The frame keeps the rounded values; a region of four pixels or
// less across keeps them all. `in` and `out` are whole images of the
// region's size; otherwise, or for an image that is not usable, nothing is
// done.
void medianRoundTrip16(IMG<float, 1>& plane, int maskSize, IMG<short, 1>& in, IMG<short, 1>& out);

class MedianBilateral {
public:
    MedianBilateral() = default;
    MedianBilateral(const MedianBilateral&) = delete;
    MedianBilateral& operator=(const MedianBilateral&) = delete;

    // In place, values nominally in [0, 1]: a cross median of medianMode
    // (0 none, 3 the 3x3 cross, 5 the 5x5 cross) on the plane scaled by 32767
    // and rounded to 16 bits, then the self-guided bilateral grid over
    // [0, 1]. 4 before any change for another median mode; 4 after the
    // median when rangeSampling is not above 0.004 or spatialSampling not
    // above 3, but before any change when rangeSampling is not finite; 2,
    // with nothing changed, unless the plane is a usable whole image; else 0.
    // The 16-bit planes and the grid are kept for the next call.
    int proc(IMG<float, 1>& plane);

    std::unique_ptr<GIMG<short>> medianIn;
    std::unique_ptr<GIMG<short>> medianOut;
    std::unique_ptr<BilateralFilter> grid;
    int medianMode = 3;
    float rangeSampling = 0.0f;  // must be set above 0.004 before use
    int spatialSampling = 8;

private:
    void allocate(int width, int height);
};

}  // namespace qv
