/*
 * Prepares and sequences a multi-scale denoiser. addPlane builds a pyramid per plane, setParams
 * stores the settings and blends the four threshold tables, and run takes the passes from the
 * coarsest level to the finest. Planes and parameters must both be in place before run, which an
 * object accepts only once. The passes share the pyramids and the progress record, through which a
 * callback can cancel the work.
 */
#include "qvenhlib/denoise/denoise3dct.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "qvutils/entrychecks.h"
#include "qvutils/errors.h"

namespace qv {
namespace {

constexpr int kRefused = 4;
constexpr int kTableEntries = 64;
constexpr int kStoredSets = 5;

// run()'s quota unit and the passes' shares of it.
constexpr int kQuotaParts = 38;
constexpr int kShareBase = 1, kShareLayer2 = 4, kShareLayer1 = 12, kShareLayer0 = 18, kShareChroma = 4;

}  // namespace

CDenoise3DCT::CDenoise3DCT() {
    for (int l = 0; l < 4; ++l) {
        levelTables[l] = new float[kTableEntries];
        // Starts from stored set 0, so the tables hold defined values even before setParams.
        std::memcpy(levelTables[l], storedTable(0, l), sizeof(float) * kTableEntries);
    }
}

CDenoise3DCT::~CDenoise3DCT() {
    for (CDnPlanePyramid*& p : pyramids) {
        delete p;
        p = nullptr;
    }
    for (float*& t : levelTables) {
        delete[] t;
        t = nullptr;
    }
}

int CDenoise3DCT::addPlane(GIMG<short>* plane) {
    // A surplus plane raises an error, whereas an unsuitable one is only reported by the return
    // value.
    if (planeCount >= kMaxPlanes) raiseCode(kRefused);
    if (!usableImage(plane) || plane->roiWidth < kMinSide || plane->roiHeight < kMinSide) return kRefused;
    // The passes view every plane's level at plane 0's size.
    if (planeCount > 0) {
        const GIMG<short>& first = *pyramids[0]->levels[0];
        if (plane->roiWidth != first.roiWidth || plane->roiHeight != first.roiHeight) return kRefused;
    }
    pyramids[planeCount] = new CDnPlanePyramid(plane, kPyramidLevels);
    // Counted only once the pyramid exists, so a failed construction leaves the count right.
    ++planeCount;
    return 0;
}

void CDenoise3DCT::setParams(bool fast, const float levelWeight[4], const float planeNoise[4], float tableStrength,
                             float gainWeight, float lumaSmoothing, float chromaSmoothing) {
    // One non-finite value rejects the whole call, and all earlier settings stay in force.
    if (!allFinite(levelWeight, 4) || !allFinite(planeNoise, 4) ||
        !allFinite({tableStrength, gainWeight, lumaSmoothing, chromaSmoothing}))
        return;
    this->lumaSmoothing = lumaSmoothing;
    this->chromaSmoothing = chromaSmoothing;
    // The cell grows with the strength up to a cap: 0.03 gives 7, and from 0.06 on it stays at 10.
    lumaSmoothCell = std::min(10.0f, 100.0f * lumaSmoothing + 4.0f);
    chromaSmoothCell = std::min(24.0f, 200.0f * chromaSmoothing + 8.0f);
    this->gainWeight = gainWeight;
    std::copy_n(levelWeight, 4, this->levelWeight);
    std::copy_n(planeNoise, 4, this->planeNoise);

    // Only the two finest levels depend on the fast mode. On a tile 128 wide, step 3 gives 41
    // reference blocks per row against 61 at step 2.
    levelStep[0] = levelStep[1] = fast ? 3 : 2;
    levelTreeCount[0] = fast ? 1 : 2;
    levelTreeCount[1] = fast ? 2 : 4;
    levelChecks[0] = fast ? 16 : 24;
    levelChecks[1] = fast ? 24 : 32;

    const float s = tableStrength;
    for (int l = 0; l < 4; ++l) {
        if (!(s > 0.0f)) {
            std::memcpy(levelTables[l], storedTable(0, l), sizeof(float) * kTableEntries);
        } else if (s > 2.0f) {
            std::memcpy(levelTables[l], storedTable(kStoredSets - 1, l), sizeof(float) * kTableEntries);
        } else {
            // s in (k / 2, (k + 1) / 2]: between set k and set k + 1.
            const int k = std::clamp(static_cast<int>(std::ceil(s * 2.0f)) - 1, 0, kStoredSets - 2);
            // Strength 1.2 gives k = 2 and u = 0.4, so 0.6 of set 2 plus 0.4 of set 3. Strength 1
            // gives k = 1 and u = 1, which is set 2 alone.
            const float u = (s - static_cast<float>(k) * 0.5f) * 2.0f;
            const float* lower = storedTable(k, l);
            const float* upper = storedTable(k + 1, l);
            for (int i = 0; i < kTableEntries; ++i) levelTables[l][i] = lower[i] * (1.0f - u) + upper[i] * u;
        }
    }
    paramsSet_ = true;
}

// Returns false only when the callback asks to stop. Without a callback or user pointer the count
// still advances, and it never passes the total.
bool CDenoise3DCT::progressStep(int step) {
    if (!progress) return true;
    progress->done = std::min(progress->total, progress->done + step);
    if (progress->callback && progress->user)
        return progress->callback(progress->done, progress->total, progress->user) != 0;
    return true;
}

bool CDenoise3DCT::settingsUsable() const {
    // A step below 1 must not get through, because the level passes divide by it.
    for (int l = 0; l < 4; ++l)
        if (levelStep[l] < 1 || levelTreeCount[l] < 1) return false;
    return paramsSet_ && allFinite(levelWeight, 4) && allFinite(planeNoise, 4) &&
           allFinite({strength, gainWeight, lumaSmoothing, lumaSmoothCell, chromaSmoothing, chromaSmoothCell});
}

void CDenoise3DCT::refuseRunUnlessReady() const {
    // One plane (luminance) or three (luminance and chroma) are filtered and
    // collapsed completely; two would leave the second plane's finest levels
    // as raw detail, and the passes hold state for three planes.
    const bool planesFit = planeCount == 1 || planeCount == 3;
    if (!planesFit || runStarted_ || !settingsUsable()) raiseCode(kRefused);
}

// Looser than the check in run: a pass called by itself needs just one plane and usable settings.
void CDenoise3DCT::refusePassUnlessReady() const {
    if (planeCount < 1 || !settingsUsable()) raiseCode(kRefused);
}

int CDenoise3DCT::run() {
    refuseRunUnlessReady();
    // Set before the first progress step, so a cancelled run also blocks a second one; its
    // pyramids may already be partly collapsed.
    runStarted_ = true;
    if (!progressStep(1)) return -1;
    // Read before the loop, as each pass's share overwrites the quota. A quota of 380 makes q 10,
    // and the finest luminance pass then gets 180.
    const int q = progress ? progress->quota / kQuotaParts : 0;
    struct Stage {
        int share;
        int (CDenoise3DCT::*pass)();
    };
    // The order matters: guided passes match blocks on a luminance rebuilt from the coarser
    // levels, which must be denoised by then.
    const Stage stages[] = {{kShareBase, &CDenoise3DCT::dnBaseLayer},
                            {kShareLayer2, &CDenoise3DCT::dnLayer2},
                            {kShareLayer1, &CDenoise3DCT::dnLayer1G},
                            {kShareLayer0, &CDenoise3DCT::dnLayer0G},
                            {kShareChroma, &CDenoise3DCT::dnChroma}};
    for (const Stage& stage : stages) {
        if (progress) progress->quota = stage.share * q;
        // Only -1 ends the run early; any other return value is ignored.
        if ((this->*stage.pass)() == -1) return -1;
    }
    return 0;
}

}  // namespace qv
