// The Tessora effect's stages on float colour planes (flattening, detail
// band, edge maps), and the 8-bit morphology they are built from.
#pragma once

#include <memory>

#include "qvenhlib/maxtree.h"
#include "qvutils/img.h"

namespace qv {

// An 8-bit plane kept between calls: made at the size asked for on first
// use and again when the size changes. release() verifies its guard row
// (raising 103) and frees it.
class KeptPlane {
public:
    GIMG<unsigned char>& at(int width, int height);
    void release();

private:
    std::unique_ptr<GIMG<unsigned char>> plane_;
};

// Work memory of one 8-bit stage in flight, kept by a caller that runs the
// stage tile after tile: a few 8-bit planes, made at the size asked for on
// first use (again when the size changes), and the area filters' memory
// (its own, or one the caller lends). Results do not depend on it.
// release() verifies the planes' guard rows (raising 103) and frees them.
class StageScratch {
public:
    explicit StageScratch(MaxTreeWorkspace* areaFilter = nullptr) : lent_(areaFilter) {}
    StageScratch(const StageScratch&) = delete;
    StageScratch& operator=(const StageScratch&) = delete;

    GIMG<unsigned char>& plane(int index, int width, int height) { return planes_[index].at(width, height); }
    MaxTreeWorkspace& areaFilter() { return lent_ ? *lent_ : own_; }
    // Memory for steps that never run while an area filter does: it lies in
    // the area filter's largest block, so a stage's work between its
    // filters costs no memory of its own. transientPlane gives plane `index`
    // of `count` planes of width x height (a view without a guard row),
    // transientBytes a byte buffer; the content does not survive the next
    // area filter. Raise 108 when the memory cannot be had.
    GIMG<unsigned char> transientPlane(int index, int count, int width, int height);
    unsigned char* transientBytes(std::int64_t bytes);
    void release();

    static constexpr int kPlanes = 2;

private:
    KeptPlane planes_[kPlanes];
    MaxTreeWorkspace* lent_;
    MaxTreeWorkspace own_;
};

class TessoraFilter {
public:
    // Flattening: each of the three planes (equal sizes, whole regions,
    // values nominally 0..1) is quantised to 8 bits as round(255.5 v),
    // toggle-smoothed when smooth > 0.01, then passed `passes` times through
    // an area opening and an area closing, the area growing by `factor`
    // from pass to pass up to `area` pixels, and brought back as v / 255.5.
    // Planes run in parallel. Raises 109 when an area filter fails, the
    // image codes when a work image cannot be made. Returns 0.
    int Tessora(IMG<float, 1>** planes, int area, float smooth);
    // The same flattening of one plane, without smoothing, on this thread.
    int tessoraPlane(IMG<float, 1>* plane, int area);
    // The 8-bit part of the flattening, on this thread: `levels` (the plane
    // as round(255.5 v)) toggle-smoothed and passed through the openings
    // and closings.
    void flattenLevels(GIMG<unsigned char>* levels, int area, float smooth, StageScratch& scratch);
    // The flattening of one plane of a triple (work images of width x
    // height), on this thread: what Tessora runs for each plane. The area
    // filters' memory stays in `workspace` when one is given.
    void flattenPlane(IMG<float, 1>* plane, int width, int height, int area, float smooth,
                      MaxTreeWorkspace* workspace = nullptr);

    // Detail band of a luminance plane (whole region, nominally 0..1),
    // replaced in place by its signed detail: bright minus dark features
    // whose area lies between `small` and `large` pixels, thresholded by
    // min(threshold, 1) with a compensating gain, times strength / 255.5,
    // the magnitudes reshaped by (|d| / max)^boost unless boost is 1 (within
    // 0.0001). small >= large gives a plane of zeros. Runs on this thread;
    // the area filters' memory stays in `workspace` when one is given.
    // Raises 109 when an area filter fails, the image codes when a work
    // image cannot be made. Returns 0.
    int Bandpass(GIMG<float>* luma, int small, int large, float threshold, float strength, float boost,
                 MaxTreeWorkspace* workspace = nullptr);
    // The detail band in two parts, on this thread. bandLevels turns the
    // luminance on the 8-bit scale (round(255.5 luma)) into 128 + bright -
    // dark features (clipped to 0..255) in place; small >= large is left to
    // the caller (the band is then 0). detailTable gives the signed detail of
    // each 8-bit value of that band: what Bandpass leaves in the plane is
    // table[band value]. A curve that reshapes the magnitudes takes its
    // scale from the values present in the band.
    void bandLevels(GIMG<unsigned char>* levels, int small, int large, float threshold, StageScratch& scratch);
    static void detailTable(const GIMG<unsigned char>& band, float strength, float boost, float table[256]);

    // Edge maps: each of the three planes (equal sizes, whole regions) is
    // replaced by its edge map, 0 (no edge) to 1. mode 1 and 3 differentiate
    // with 3x3 Sobel masks, any other with 5x5; mode above 1 draws one-pixel
    // lines (Canny), else gradient edges. `threshold` is the weak-edge
    // threshold on the 0..255 scale; `area` (> 1) pre-flattens the plane;
    // `minArea` (> 1, gradient edges) removes smaller fragments; `fatten`
    // (> 0.33) thickens the edges by ballDilate_8u. Nothing happens unless
    // strength >= 0.001. Planes run in parallel. Raises 108 when a work
    // buffer cannot be had, 109 when an area filter fails, the image codes
    // for work images. Returns 0.
    int Edge(IMG<float, 1>** planes, int mode, int threshold, float area, float strength, float minArea, float fatten);

    // What Edge derives from its mode.
    struct EdgeSettings {
        int mask;          // Sobel mask side, 3 or 5
        int scaleBits;     // derivative scale p: magnitudes divided by 2^p
        float cannyUnit;   // the weak-edge threshold's unit for Canny
        bool lines;        // one-pixel lines (Canny) rather than gradients
    };
    static EdgeSettings edgeSettings(int mode);
    // The edge map of one plane (work images of width x height), on this
    // thread: what Edge runs for each plane. The area filters' memory stays
    // in `workspace` when one is given.
    void edgePlane(IMG<float, 1>* plane, int width, int height, const EdgeSettings& settings, int threshold,
                   float area, float strength, float minArea, float fatten, MaxTreeWorkspace* workspace = nullptr);
    // The same edge map left on the 8-bit scale in `map` (of the plane's
    // size); the plane is only read. edgePlane brings it to 0..1 as
    // map x 0.0039215689 (the single-precision value nearest to 1/255).
    void edgeMap(const IMG<float, 1>& plane, GIMG<unsigned char>* map, const EdgeSettings& settings, int threshold,
                 float area, float strength, float minArea, float fatten, MaxTreeWorkspace* workspace = nullptr);
    // The same from the plane already on the 8-bit scale: `map` holds
    // round(255 v) and receives the edge map.
    void edgeLevels(GIMG<unsigned char>* map, const EdgeSettings& settings, int threshold, float area, float strength,
                    float minArea, float fatten, StageScratch& scratch);
    // round(scale v) saturated to 8 bits, for every pixel of `out`'s region
    // (the plane is only read): the stages' quantisation, as multiplying the
    // plane in place and converting it gives.
    static void quantise(const IMG<float, 1>& plane, float scale, IMG<unsigned char, 1>* out);

    // Toggle smoothing: trunc(smooth) toggle steps (at most 32), then, for a
    // fractional part above 0.06, a blend towards one step more; nothing
    // below 0.01 or for NaN. Work planes from `scratch` when given. Returns 1.
    int smoothPlane_8u(GIMG<unsigned char>* plane, float smooth, StageScratch* scratch = nullptr);
    // min(count, 32) toggle steps; nothing for count <= 0. Returns 1.
    int toggle_8u(IMG<unsigned char, 1>* plane, int count);
    // `count` 3x3 dilation steps in place, the frame refilled each time.
    int dilate3x3Repeat_8u(IMG<unsigned char, 1>* plane, int count);
    // Grey dilation (erosion) by a Gaussian-shaped ball of radius
    // max(1, trunc(1.5 sigma + 0.49)), replicated border. The radius is
    // limited to kMaxBallRadius: a sigma from outside cannot make the mask,
    // whose cost grows with its area, unbounded. Raises 108 when the
    // structuring table cannot be made. Returns 1.
    int ballDilate_8u(IMG<unsigned char, 1>* src, IMG<unsigned char, 1>* dst, float sigma);
    int ballErode_8u(IMG<unsigned char, 1>* src, IMG<unsigned char, 1>* dst, float sigma);
    static constexpr int kMaxBallRadius = 64;
    // Area opening of the image as it is (no minimum shift) when area > 1;
    // raises 109 on failure. The filter's working memory stays in
    // `workspace` when one is given. Returns 1.
    int areaOpen_8u(IMG<unsigned char, 1>* image, int area, MaxTreeWorkspace* workspace = nullptr);

    // One pass of the flattening on a whole 8-bit plane, an exact area
    // opening: the result of shifting the plane's minimum to 0 around the
    // area filter and back (closing: the same on 255 - plane, inverted back).
    // Nothing happens for area <= 1. The filter's working memory stays in
    // `workspace` when one is given. Raise 109 on failure.
    void areaOpenPass_8u(IMG<unsigned char, 1>* plane, int area, MaxTreeWorkspace* workspace = nullptr) const;
    void areaClosePass_8u(IMG<unsigned char, 1>* plane, int area, MaxTreeWorkspace* workspace = nullptr) const;

    double factor = 2.0;
    int passes = 3;
};

// Five-tap filter along a sequence of frames: frame i (2 <= i < count - 2)
// becomes w0 f(i-2) + w1 f(i-1) + w2 f(i) + w3 f(i+1) + w4 f(i+2), every
// term taken from the frames as they were before filtering. The first two
// and last two frames are unchanged. Returns 0.
int temporalFilter5_32f(IMG<float, 1>** frames, int count, const float* weights);
int temporalFilter5_32fC3(IMG3<float>** frames, int count, const float* weights);

}  // namespace qv
