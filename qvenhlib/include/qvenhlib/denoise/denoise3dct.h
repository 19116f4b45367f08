// Multi-scale block-matching denoiser of signed 16-bit planes in the 3-D DCT
// domain.
//
// Plane 0 is the luminance, planes 1 and 2 the chroma. Each added plane is
// turned in place into a Laplacian pyramid of three levels below it
// (CDnPlanePyramid). run() then denoises, coarsest first:
//   dnBaseLayer  the low-pass base (level 3) of every plane;
//   dnLayer2     detail level 2 of every plane, matched on the luminance
//                rebuilt at that level (the guide), then collapsed;
//   dnLayer1G    level 1 of the luminance alone, guided, then collapsed;
//   dnLayer0G    level 0 of the luminance alone, guided, collapsed, and the
//                optional bilateral smoothing of the luminance;
//   dnChroma     the chroma planes' two finest levels by wavelet shrinkage
//                steered by the denoised luminance, then collapsed and
//                optionally smoothed.
// A level pass cuts its level into tiles of about 128 x 128 (BlockProcPmPnT,
// overlap 8, margin 2), finds the 8 most similar 8 x 8 blocks of every
// reference block (CImBMAnn) and filters the groups of each plane
// (CDCT3DFilter) with the threshold table of the level times planeNoise[p]
// times levelWeight[L]. A pass changes the pyramids only after its last
// tile, so a cancelled or failed pass leaves them as the previous pass left
// them. The caller's planes are the working storage: after a complete run
// they hold the denoised image; after a cancelled one, pyramid data.
//
// Tiles are processed in parallel and written back in tile order on the
// calling thread: the result does not depend on the thread count.
//
// Calling order: construct; addPlane (luminance first, then the two
// chroma planes); setParams; assign `progress` (and `strength`); run once;
// destroy. Failures are thrown as ints: 4 a refused plane count or call
// order, 7 a tiler or level that cannot be set up, 115 and 116 the chroma
// wavelet denoiser, and the image allocation and guard codes.
#pragma once

#include "qvenhlib/denoise/dnplanepyramid.h"
#include "qvutils/img.h"

namespace qv {

// The caller's progress record. Every step: done = min(total, done + step);
// then, when callback and user are both set, callback(done, total, user)
// is called on the calling thread, and a return of 0 cancels.
struct DnProgress {
    int quota = 0;  // the share of total the next pass may spend; run() sets it per pass
    int total = 0;
    int (*callback)(int done, int total, void* user) = nullptr;
    void* user = nullptr;
    int done = 0;
};

class CDenoise3DCT {
public:
    static constexpr int kMaxPlanes = 4;
    static constexpr int kPyramidLevels = 3;
    static constexpr int kMinSide = 256;

    // The tables hold the strength-0 set and the noise levels 0 until
    // setParams runs.
    CDenoise3DCT();
    ~CDenoise3DCT();
    CDenoise3DCT(const CDenoise3DCT&) = delete;
    CDenoise3DCT& operator=(const CDenoise3DCT&) = delete;

    // 0 when taken (the plane becomes level 0 of its pyramid); 4, with
    // nothing changed, when it is missing or not usable (entrychecks.h), its
    // region is below 256 in either direction or differs in size from plane
    // 0's. Throws 4 when four planes are held.
    int addPlane(GIMG<short>* plane);

    // Stores the parameters and fills the level tables from the stored sets
    // of table strengths 0, 0.5, 1, 1.5 and 2, interpolated linearly between
    // neighbouring sets (clamped outside 0..2). A missing array or a value
    // that is not finite changes nothing (before a first setParams, run
    // then refuses).
    void setParams(bool fast, const float levelWeight[4], const float planeNoise[4], float tableStrength,
                   float gainWeight, float lumaSmoothing, float chromaSmoothing);

    // Denoises the planes in place: 0 when done, -1 when the progress
    // callback cancelled. Throws 4, with nothing changed, without planes,
    // with two or four planes (one or three are filtered), before setParams,
    // on a second call and for settings out of range: a level step or tree
    // count below 1, a strength, weight, noise level or smoothing value that
    // is not finite.
    int run();

    // The passes of run(), in its order; each 0 when done (dnChroma 1, or
    // 0 with fewer than three planes), -1 when cancelled. Each throws 4,
    // with nothing changed, without planes, before setParams and for the
    // settings run refuses.
    int dnBaseLayer();
    int dnLayer2();
    int dnLayer1G();
    int dnLayer0G();
    int dnChroma();

    // Edge-preserving smoothing of a plane on the bilateral grid, values
    // clamped to +-0.64 of full scale (+-20972) and to the plane's own
    // range; a plane of one value is left unchanged. Returns 1; 0, with
    // nothing changed, for a plane that is not usable (entrychecks.h) or a
    // value that is not finite.
    int smoothBilateral(GIMG<short>& plane, float strength, float cellSize);
    // Wavelet shrinkage of a plane (two levels, thresholds in full-scale
    // units) in tiles, with progress: 1 done, 0 stopped by the callback
    // with the plane unchanged; 0 also, touching nothing, for a plane that
    // is not usable or a threshold that is not finite.
    int dnPlaneWavelet(GIMG<short>& plane, float lowThreshold, float highThreshold);

    int levelTreeCount[4] = {2, 2, 2, 2};
    int levelChecks[4] = {32, 32, 32, 32};
    int levelStep[4] = {3, 3, 3, 3};
    float strength = 0.2f;  // the chroma pass's wavelet noise is 0.65 x strength
    float levelWeight[4] = {};
    float planeNoise[4] = {};  // in units of full scale (1.0 = 32768)
    int planeCount = 0;
    CDnPlanePyramid* pyramids[kMaxPlanes] = {};
    float* levelTables[4] = {};  // 64 entries each, index 8 * row + column
    float gainWeight = 0.0f;
    float lumaSmoothing = 0.0f;  // off at 1e-4 and below
    float lumaSmoothCell = 4.0f;
    float chromaSmoothing = 0.0f;  // off at 1e-4 and below
    float chromaSmoothCell = 4.0f;
    DnProgress* progress = nullptr;  // the caller's

    // One stored table (entry 8 * row + column) of strength set 0..4 and
    // level 0..3: the given row 0 and diagonal, the rest filled log-linearly
    // between them, symmetric. Null for a set or level outside those.
    static const float* storedTable(int set, int level);

private:
    struct LevelPass;
    int runLevelPass(const LevelPass& pass);
    // One progress step; false when the callback cancelled.
    bool progressStep(int step);
    void refuseRunUnlessReady() const;
    void refusePassUnlessReady() const;
    // Parameters set and every public setting in its range.
    bool settingsUsable() const;

    bool paramsSet_ = false;
    bool runStarted_ = false;
};

}  // namespace qv
