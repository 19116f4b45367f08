// Wavelet shrinkage of one float plane in place: the dual-tree complex
// wavelet transform of the plane, every complex detail coefficient w of
// every level and orientation scaled by a gain of |w|^2 alone, and the
// plane rebuilt. The last level's low-pass bands are not touched.
//
//   Smooth (non-negative garrote):  gain = max(|w|^2 - lambda^2, 0) / (|w|^2 + 1e-14)
//   denoise (ramp):                 gain = clamp((|w|^2 - lo^2) / (hi^2 + 1e-10 - lo^2), 0, 1)
//                                   hi = highThreshold, or lowThreshold + 1e-7 when that is larger
//
// The object keeps one transform, made by setup, across calls. The
// transform's trees, the bands' rows and the plane's rows are shared among
// the threads as tasks (a plane below about 2^17 samples stays on the
// calling thread, as does a call from inside a parallel region); the result
// does not depend on the thread count. One object serves one caller at a
// time.
#pragma once

#include "qvenhlib/denoise/dtdwt2d.h"
#include "qvutils/img.h"

namespace qv {

class CDTDWT2dDenoise {
public:
    CDTDWT2dDenoise() = default;
    ~CDTDWT2dDenoise();
    CDTDWT2dDenoise(const CDTDWT2dDenoise&) = delete;
    CDTDWT2dDenoise& operator=(const CDTDWT2dDenoise&) = delete;

    // Makes the transform for planes of width x height, unless the same
    // three values made the current one. Returns 0; 9, with no transform
    // and sizes 0, when no transform can be made (also for a width or
    // height below 1). Throws 5 for levels outside 0..7 and the allocation
    // codes of the bands; the object then holds no transform.
    int setup(int width, int height, int levels);
    // Return 0; 4, with the plane untouched, when its size is not the
    // set-up size, the plane is smaller than half the working size in
    // either direction (fewer samples than 2^levels) or not usable
    // (entrychecks.h), or a threshold is not finite. The plane's region
    // must be the whole image.
    int Smooth(GIMG<float>& plane, float lambda);
    int denoise(GIMG<float>& plane, float lowThreshold, float highThreshold);

    int width = 0;
    int height = 0;
    int levels = 0;
    CDTDWT2d* transform = nullptr;

private:
    template <class Gain>
    int shrink(GIMG<float>& plane, const Gain& gain);
};

}  // namespace qv
