// What the oriented filters of the unit share: the bank of an orientation
// count, the interior, the oriented responses and the soft-threshold gain.
#pragma once

#include <algorithm>

#include "prim/core.h"
#include "zazor/imagebuf.h"
#include "zazor/zdwl_1s.h"

namespace zazor::zdwl {

// The interior starts this many samples in from every edge.
constexpr int kMargin = 8;
// Sides the single-scale and the multi-scale filters accept at least.
constexpr int kSingleScaleSide = 17;
constexpr int kMultiScaleSide = 25;

struct Bank {
    const float* table = nullptr;
    int side = 0;          // 7 or 9
    int orientations = 0;  // 4 or 8
    const float* even(int o) const { return table + 2 * o * side * side; }
    const float* odd(int o) const { return even(o) + side * side; }
};

// The bank of 4 (7 x 7) or 8 (9 x 9) orientations; false for other counts.
bool bankFor(int orientations, Bank* bank);

inline bool sidesAtLeast(ImageSize size, int least) { return size.width >= least && size.height >= least; }

inline prim::Size interiorRoi(ImageSize size) { return {size.width - 2 * kMargin, size.height - 2 * kMargin}; }

// Row y of a plane's interior (y = 0 is the interior's first row).
template <class T>
T* interiorRow(T* plane, int step, int y) {
    return prim::pixelAt(plane, step, kMargin, kMargin + y);
}

// fn(y) for every row y of the interior, split over threads when large;
// `cost` is the work a sample in units of one sample touched.
template <class Fn>
void forInteriorRows(ImageSize size, int cost, Fn&& fn) {
    prim::forEachRow(interiorRoi(size), cost, fn);
}

// The split rule of the single-scale filters: a sigma of at least 0.2
// (compared in double precision) asks for a low/high split.
inline bool splitAsked(float sigma) { return static_cast<double>(sigma) >= 0.2; }

// The soft-threshold gain: (m - t) * f, floored at lower, then capped at upper.
inline float rampGain(float m, float t, float f, float lower, float upper) {
    float g = (m - t) * f;
    g = g < lower ? lower : g;
    return g > upper ? upper : g;
}

// 1 / max(1e-15, t * k): the ramp factor of the guarded cores.
inline float guardedFactor(float threshold, float slope) { return 1.0f / std::max(1e-15f, threshold * slope); }

// dst = src filtered with `kernel` of the bank (anchored at its centre) in
// the interior; dst's frame is set to 0, so what lies outside the interior
// of a response is the same for every orientation.
void respond(const float* src, int srcStep, float* dst, int dstStep, ImageSize size, const Bank& bank,
             const float* kernel);

// 1 <= type <= 4: the median of that type in place (zvgauss11.h); anything
// else leaves the image alone.
bool medianAsked(int type);

// detail = image - low with 16-bit saturation, as float, over whole planes.
void detailOf(const short* image, int imageStep, const short* low, int lowStep, float* detail, int detailStep,
              ImageSize size);

// The interior of the image = round(sum) (saturated), plus low with 16-bit
// saturation when low is given; the frame is left alone.
void writeInterior(const float* sum, int sumStep, const short* low, int lowStep, short* image, int imageStep,
                   ImageSize size);

}  // namespace zazor::zdwl
