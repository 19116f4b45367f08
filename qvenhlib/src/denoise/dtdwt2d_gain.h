// What the colour wavelet denoisers share: their transform sets (made,
// loaded, inverted and stored together) and the one gain law that shrinks a
// complex band,
//
//   gain = clamp(max((m - threshold) x factor, steer), low, high)
//   factor = top / (scale x threshold + epsilon)
//
// with m the coefficient magnitude and steer an optional term from another
// plane (the luminance), which can only raise the gain. The denoisers
// differ only in the constants. Everything runs one band row at a time, so
// no band-sized gain maps are made; the maximum keeps the gain where the
// steering term is not greater (a compare and a masked copy), and a NaN
// gain takes the lower bound, so a NaN threshold removes the coefficient
// instead of spreading NaN over the plane.
#pragma once

#include <memory>

#include "qvenhlib/denoise/dtdwt2d.h"
#include "qvutils/img.h"
#include "qvutils/parallel.h"

namespace qv::wavelet_gain {

// The noise weights cover six levels: more cannot be denoised.
constexpr int kMaxLevels = 6;

struct Ramp {
    float threshold;
    float factor;
};
inline Ramp ramp(float threshold, float scale, float top, float epsilon) {
    return {threshold, top / (scale * threshold + epsilon)};
}

// out = (m - ramp.threshold) x ramp.factor
void rampRow(const float* m, Ramp r, float* out, int n);
// out = (numerator - threshold) / (denominator + epsilon)
void ratioRow(const float* numerator, float threshold, const float* denominator, float epsilon, float* out, int n);
// gain = clamp(max(ramp of m, steer), low, high); steer may be null.
void gainRow(const float* m, Ramp r, const float* steer, float low, float high, float* gain, int n);
// gain = clamp(term, low, high)
void clampRow(const float* term, float low, float high, float* gain, int n);
// Both parts of one band row times the gain.
void applyRow(float* re, float* im, const float* gain, int n);
// |re + i im| of one row of a level's orientation, times scale when not 1.
void magnitudeRow(CDTDWT2d& t, int level, int orientation, int y, float scale, float* out);

// The transforms of one denoiser, all of one size and level count.
using TransformPtr = std::unique_ptr<CDTDWT2d>;

// 0 for a level count the denoisers take; 4 for levels above 6 (the
// denoisers refuse them before changing anything); raises 5 below 0.
int checkLevels(int levels);

// Replaces the `count` transforms by new ones for width x height planes.
// 0; 9, with every transform deleted, when one cannot be made (no memory,
// or an empty size).
int makeTransforms(TransformPtr* const* transforms, int count, int width, int height, int levels);

// True when every plane's region is exactly width x height samples.
bool sameSizes(GIMG<float>* const* planes, int count, int width, int height);

// Each plane into band A of its transform and forward, one plane a thread.
// False when a band refused its plane (fewer samples than 2^levels in a
// direction): the transforms then hold nothing usable, and no plane was
// touched.
bool loadAll(CDTDWT2d* const* transforms, GIMG<float>* const* planes, int count);

// Per level (in order), the six orientations side by side: fn(level,
// orientation, work) with work a per-thread image of `workRows` rows of the
// band width.
template <class Fn>
void forEachBand(CDTDWT2d& reference, int workRows, Fn&& fn) {
    for (int level = 0; level < reference.levels; ++level) {
        parallelFor(
            0, CDTDWT2d::kOrientations,
            [&](int orientation) {
                GIMG<float> work(reference.getBand(level, orientation, true)->roiWidth, workRows);
                fn(level, orientation, work);
                work.release();
            },
            Schedule::StaticInterleaved);
    }
}

// Inverse (without re-mixing) and band A into each plane, one plane a
// thread; after(i) runs on that plane's thread once it is stored.
template <class After>
void storeAll(CDTDWT2d* const* transforms, GIMG<float>* const* planes, int count, After&& after) {
    parallelFor(0, count, [&](int i) {
        GIMG<float>& plane = *planes[i];
        transforms[i]->inverse(false);
        transforms[i]->bandA->store(plane.data, plane.step, plane.roiWidth, plane.roiHeight);
        after(i);
    });
}

}  // namespace qv::wavelet_gain
