#include "qvenhlib/denoise/dtdwt2d_denoise.h"

#include <new>

#include "prim/core.h"
#include "qvutils/parallel.h"

namespace qv {

namespace {

constexpr int kDone = 0;
constexpr int kErrRefused = 4;
constexpr int kErrNoTransform = 9;

// The gain laws, one band row at a time: p the gain, q work space (|w|^2,
// or |w|^2 + 1e-14 for the garrote); the float operations of the
// whole-band form, in the same order.
struct GarroteGain {
    float lambda2;
    void operator()(const float* re, const float* im, float* p, float* q, int n) const {
        const float l2 = lambda2;
#pragma omp simd
        for (int x = 0; x < n; ++x) {
            const float m2 = re[x] * re[x] + im[x] * im[x];
            q[x] = m2 + 1e-14f;
            const float d = m2 - l2;
            p[x] = (d < 0.0f ? 0.0f : d) / q[x];
        }
    }
};

struct RampGain {
    float low2;
    float inverseSpan;
    void operator()(const float* re, const float* im, float* p, float* q, int n) const {
        const float l2 = low2, inv = inverseSpan;
#pragma omp simd
        for (int x = 0; x < n; ++x) {
            q[x] = re[x] * re[x] + im[x] * im[x];
            const float g = (q[x] - l2) * inv;
            p[x] = g < 0.0f ? 0.0f : (g > 1.0f ? 1.0f : g);
        }
    }
};

}  // namespace

CDTDWT2dDenoise::~CDTDWT2dDenoise() { delete transform; }

int CDTDWT2dDenoise::setup(int width, int height, int levels) {
    if (transform && width == this->width && height == this->height && levels == this->levels) return kDone;
    delete transform;
    transform = nullptr;
    this->width = this->height = this->levels = 0;
    try {
        transform = new (std::nothrow) CDTDWT2d(width, height, levels);
    } catch (int code) {
        if (code != kErrRefused) throw;  // the level code and the allocation codes go to the caller
        return kErrNoTransform;          // an empty plane: no transform can be made
    }
    if (!transform) return kErrNoTransform;
    this->width = width;
    this->height = height;
    this->levels = levels;
    return kDone;
}

template <class Gain>
int CDTDWT2dDenoise::shrink(GIMG<float>& plane, const Gain& gain) {
    if (!transform || plane.width != width || plane.height != height) return kErrRefused;
    // A plane the band refuses leaves the band as it was: the transform
    // must not run on it.
    if (transform->bandA->load(plane.data, plane.step, width, height) != 0) return kErrRefused;
    transform->forward();
    for (int level = 0; level < levels; ++level) {
        parallelFor(
            0, CDTDWT2d::kOrientations,
            [&](int orientation) {
                GIMG<float>& re = *transform->getBand(level, orientation, true);
                GIMG<float>& im = *transform->getBand(level, orientation, false);
                // The gain and the squared magnitude of one band row at a
                // time (rows 0 and 1 of a work image): each row is used as
                // soon as it is made, so no band-sized maps are needed.
                GIMG<float> work(re.roiWidth, 2);
                float* gainRow = work.row(0);
                float* squareRow = work.row(1);
                for (int y = 0; y < re.roiHeight; ++y) {
                    float* rowRe = re.row(y);
                    float* rowIm = im.row(y);
                    gain(rowRe, rowIm, gainRow, squareRow, re.roiWidth);
#pragma omp simd
                    for (int x = 0; x < re.roiWidth; ++x) {
                        rowRe[x] *= gainRow[x];
                        rowIm[x] *= gainRow[x];
                    }
                }
                re.status = im.status = prim::StsNoErr;
                work.release();
            },
            Schedule::StaticInterleaved);
    }
    transform->inverse(false);
    transform->bandA->store(plane.data, plane.step, width, height);
    return kDone;
}

int CDTDWT2dDenoise::Smooth(GIMG<float>& plane, float lambda) {
    return shrink(plane, GarroteGain{lambda * lambda});
}

int CDTDWT2dDenoise::denoise(GIMG<float>& plane, float lowThreshold, float highThreshold) {
    const float high = lowThreshold > highThreshold ? lowThreshold + 1e-7f : highThreshold;
    const float low2 = lowThreshold * lowThreshold;
    return shrink(plane, RampGain{low2, 1.0f / (high * high + 1e-10f - low2)});
}

}  // namespace qv
