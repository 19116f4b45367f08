#include "dtdwt2d_gain.h"

#include <new>

#include "prim/signal.h"

namespace qv::wavelet_gain {

namespace {
constexpr int kDone = 0;
constexpr int kErrRefused = 4;
constexpr int kErrLevels = 5;
constexpr int kErrNoTransform = 9;

// clamp with a NaN taking the lower bound (the comparisons fail for it)
inline float clampToRange(float g, float low, float high) {
    g = g >= low ? g : low;
    return g > high ? high : g;
}
}  // namespace

void rampRow(const float* m, Ramp r, float* out, int n) {
    const float t = r.threshold, f = r.factor;
#pragma omp simd
    for (int x = 0; x < n; ++x) out[x] = (m[x] - t) * f;
}

void ratioRow(const float* numerator, float threshold, const float* denominator, float epsilon, float* out, int n) {
#pragma omp simd
    for (int x = 0; x < n; ++x) out[x] = (numerator[x] - threshold) / (denominator[x] + epsilon);
}

void gainRow(const float* m, Ramp r, const float* steer, float low, float high, float* gain, int n) {
    const float t = r.threshold, f = r.factor;
    if (!steer) {
#pragma omp simd
        for (int x = 0; x < n; ++x) gain[x] = clampToRange((m[x] - t) * f, low, high);
        return;
    }
#pragma omp simd
    for (int x = 0; x < n; ++x) {
        const float own = (m[x] - t) * f;
        gain[x] = clampToRange(steer[x] > own ? steer[x] : own, low, high);
    }
}

void clampRow(const float* term, float low, float high, float* gain, int n) {
#pragma omp simd
    for (int x = 0; x < n; ++x) gain[x] = clampToRange(term[x], low, high);
}

void applyRow(float* re, float* im, const float* gain, int n) {
#pragma omp simd
    for (int x = 0; x < n; ++x) {
        re[x] *= gain[x];
        im[x] *= gain[x];
    }
}

void magnitudeRow(CDTDWT2d& t, int level, int orientation, int y, float scale, float* out) {
    const GIMG<float>& re = *t.getBand(level, orientation, true);
    const GIMG<float>& im = *t.getBand(level, orientation, false);
    prim::magnitude(re.row(y), im.row(y), out, re.roiWidth);
    if (scale == 1.0f) return;
#pragma omp simd
    for (int x = 0; x < re.roiWidth; ++x) out[x] *= scale;
}

int checkLevels(int levels) {
    if (levels < 0) raiseCode(kErrLevels);
    return levels > kMaxLevels ? kErrRefused : kDone;
}

int makeTransforms(TransformPtr* const* transforms, int count, int width, int height, int levels) {
    for (int i = 0; i < count; ++i) transforms[i]->reset();
    try {
        for (int i = 0; i < count; ++i) {
            transforms[i]->reset(new (std::nothrow) CDTDWT2d(width, height, levels));
            if (!*transforms[i]) break;
        }
    } catch (int) {
        // No memory for a band, or an empty size: no transform can be made.
        for (int i = 0; i < count; ++i) transforms[i]->reset();
        return kErrNoTransform;
    }
    for (int i = 0; i < count; ++i)
        if (!*transforms[i]) {
            for (int j = 0; j < count; ++j) transforms[j]->reset();
            return kErrNoTransform;
        }
    return kDone;
}

bool sameSizes(GIMG<float>* const* planes, int count, int width, int height) {
    for (int i = 0; i < count; ++i)
        if (!planes[i] || planes[i]->roiWidth != width || planes[i]->roiHeight != height) return false;
    return true;
}

bool loadAll(CDTDWT2d* const* transforms, GIMG<float>* const* planes, int count) {
    int refused[4] = {};
    parallelFor(0, count, [&](int i) {
        const GIMG<float>& plane = *planes[i];
        refused[i] = transforms[i]->bandA->load(plane.data, plane.step, plane.roiWidth, plane.roiHeight);
        if (!refused[i]) transforms[i]->forward();
    });
    for (int i = 0; i < count; ++i)
        if (refused[i]) return false;
    return true;
}

}  // namespace qv::wavelet_gain
