// The edge enhancer: one float plane sharpened with a gain that depends on
// where each pixel lies between the darkest and the brightest pixel of its
// 3 x 3 neighbourhood.
//
// The plane (resized first when a scale departs from 1 by more than 1e-4,
// with the engine's cubic resize to trunc(width * scaleX) x trunc(height *
// scaleY)) is split into a 7-tap Gaussian base layer and the detail; the
// output is
//   base + (gainOffset + min(gain * ratio, gainCap)) * detail
// (the min only when gainCap is below 99), ratio = min(max - v, v - min) /
// (range smoothed at twice the sigmas + eps) over the 3 x 3 neighbourhood.
// Flat areas and local extremes keep the factor gainOffset; slopes of edges
// get more. The outer 3 pixels of the base layer and of the smoothed range
// are the unfiltered plane and range; the outermost pixel's range is 0.
//
// The three analysis planes stay in the object, so reapply recomposes the
// last output with other gains without repeating the analysis. A working
// image smaller than 3 x 3 is handed back unchanged (base = image, detail =
// ratio = 0). Planes are allocated per call; a failed allocation throws
// qv::MemoryException. One object serves one thread at a time.
#pragma once

#include "zazor/imagebuf.h"

namespace zazor {

class EnhEdge {
public:
    // eps is stored as at least 1e-5 (a NaN stays NaN). Allocates nothing.
    EnhEdge(float sigmaX, float sigmaY, float eps, double scaleX, double scaleY);
    virtual ~EnhEdge();
    EnhEdge(const EnhEdge&) = delete;
    EnhEdge& operator=(const EnhEdge&) = delete;

    // src is read only; dst (brought to the working size) may be src.
    // Returns 1; 0 with nothing changed when a setting below is not a
    // finite number or src has a size but no samples.
    int enhance(const ImageBuf<float>& src, ImageBuf<float>& dst);
    // The composition of the last enhance with the current gains; on a
    // fresh object dst becomes empty. Returns 1; 0 (nothing changed) for
    // settings that are not finite numbers.
    int reapply(ImageBuf<float>& dst);

    bool settingsFinite() const;

    float sigmaX;
    float sigmaY;
    float eps;
    float gain = 0.0f;
    float gainCap = 1000.0f;
    float gainOffset = 1.0f;
    double scaleX;
    double scaleY;
    int workWidth = 0;
    int workHeight = 0;
    ImageBuf<float> base;
    ImageBuf<float> detail;
    ImageBuf<float> ratio;
};

}  // namespace zazor
