/*
 * Denoises one plane, or three planes together, with non-local denoisers. At factor 1 the planes
 * are processed whole; at factors 2 to 4 they are split into factor x factor phase images each,
 * the phase means guide the denoiser, and the denoised phases are merged back. A setup call has to
 * come first, because it makes the denoiser and stores the factor and window that incoming planes
 * are checked against. If the caller gives no noise level, it is measured on the same plane that
 * guides the denoiser. The setup and denoise calls return 0 on success and 4 on refusal, while the
 * measuring calls return 0 when they refuse.
 */
#include "qvenhlib/denoise/nlphasedenoise.h"

#include <memory>

#include "prim/arith.h"
#include "prim/copy.h"
#include "qvenhlib/denoise/noiseestmedf.h"
#include "qvenhlib/denoise/phasesplit.h"
#include "qvutils/entrychecks.h"
#include "qvutils/planecolour.h"

namespace qv {
namespace {

using Plane = GIMG<float>;

// A caller's noise level below this asks for a measurement.
constexpr float kNoiseGiven = 1e-4f;

bool factorInUse(int f) { return f >= 1 && f <= 4; }

// Planes usable as whole images (entrychecks.h) of planes[0]'s size, at
// least the window across and down.
bool planesTake(Plane* const* planes, int count, int window) {
    // The size test stands after the validity check, so planes[0] is read only once the planes
    // have passed it.
    return wholeImagesOfOneSize(planes, count) && planes[0]->width >= window && planes[0]->height >= window;
}

// Block of the denoiser either driver makes for factor f.
int blockFor(int f) { return f == 1 ? 10 : 8; }

// A factor or window no call could use: a factor outside 1..4 (the window
// at the phase size would divide by it), or a window whose transforms do
// not fit (no plane could be that large).
bool setupRefused(int f, int window) {
    // The factor is tested first and the rest is skipped when it fails, so f = 0 never reaches the
    // division. With f = 3 and window 32 the check runs for block 8 and window 10.
    return !factorInUse(f) || !CNLBase::transformsFit(blockFor(f), window / f);
}

int estimateInto(Plane& plane, float* noise) {
    // The estimator lives for this call only. On success it writes two floats, the level and a
    // factor, so noise needs room for both; when it refuses the plane it returns 0 and writes
    // nothing.
    CNoiseEstbyMedf estimator;
    return estimator.estimate(plane, noise);
}

void copyPlane(const Plane& src, Plane& dst) {
    // The copied size is that of src, so dst has to be at least as large.
    dst.status = prim::copy(src.data, src.step, dst.data, dst.step, src.roiSize());
}

// The multi-plane denoiser's settings shared by every driver run.
void setMultiPlaneParams(CNLImDnCn& denoiser, float strength, float rampFactor, float noise, float localNoiseFactor) {
    denoiser.setParams(2, 0.11f, strength, rampFactor, noise, 1.5f, 0.03f, localNoiseFactor, 0.0f);
}

// Group maximum and step of the multi-plane denoiser for `fast`.
CNLImDnCn* makeMultiPlane(bool fast, int block, int window, int fastStep, int fullStep) {
    // The window is meant in pixels of the images the denoiser will see, so callers that split
    // pass window / f. The caller owns the returned object.
    auto* d = new CNLImDnCn(fast ? 8 : 12, 1, block, window);
    d->stepX = d->stepY = fast ? fastStep : fullStep;
    return d;
}

// The phase means of `count` planes split at factor f, each of the phase
// size.
struct PhaseMeans {
    // There is room for three means, so count must be 1 to 3. With one plane the other two
    // pointers stay null, and average is told the count.
    PhaseMeans(int count, Plane** planes, int f) : split(count, planes, f, f) {
        const int w = split.phaseImages[0]->width, h = split.phaseImages[0]->height;
        for (int p = 0; p < count; ++p) means[p] = std::make_unique<Plane>(w, h);
        Plane* ptr[3] = {means[0].get(), means[1].get(), means[2].get()};
        split.average(count, ptr);
    }
    // Frees only the means, skipping those never made for a single plane; the split is left to its
    // own destructor.
    void release() {
        for (auto& m : means)
            if (m) m->release();
    }
    CPhaseSplit split;
    std::unique_ptr<Plane> means[3];
};

// The luminance of three planes into a new plane of their size.
std::unique_ptr<Plane> lumaOf(Plane* r, Plane* g, Plane* b) {
    // The size comes from r alone, so g and b must match it.
    auto luma = std::make_unique<Plane>(r->width, r->height);
    rgbPlanesToLuma(r, g, b, luma.get());
    return luma;
}

}  // namespace

// ---- one plane ----

CNLPhaseDenoise::~CNLPhaseDenoise() { release(); }

// Clearing the pointers allows repeated calls and makes denoise return 4 until the next setup. The
// factor and window stay, so estimateNoise still works afterwards.
void CNLPhaseDenoise::release() {
    delete imageDenoiser;
    imageDenoiser = nullptr;
    delete multiPlaneDenoiser;
    multiPlaneDenoiser = nullptr;
}

// A refusal comes before the release, so a rejected call leaves the earlier denoiser and settings
// in use. After success exactly one of the two denoisers exists: the image denoiser at factor 1,
// the multi-plane one otherwise.
int CNLPhaseDenoise::setup(int f, int window, bool isFast) {
    if (setupRefused(f, window)) return 4;
    release();
    if (f == 1) {
        imageDenoiser = new CNLImDenoise(isFast ? 3 : 4, 2, blockFor(f), window);
        imageDenoiser->stepX = imageDenoiser->stepY = isFast ? 5 : 4;
    } else {
        multiPlaneDenoiser = makeMultiPlane(isFast, blockFor(f), window / f, 4, 3);
    }
    factor = f;
    // Kept at full image size, since accepts compares it with the unsplit plane: window 32 at
    // factor 2 gives the denoiser 16 but still asks for a plane of 32 x 32.
    windowSize = window;
    fast = isFast;
    return 0;
}

bool CNLPhaseDenoise::accepts(Plane* plane) const {
    return factorInUse(factor) && planesTake(&plane, 1, windowSize);
}

int CNLPhaseDenoise::estimateNoise(Plane* plane, float* noise) {
    if (!noise || !accepts(plane)) return 0;
    if (factor == 1) return estimateInto(*plane, noise);
    // The mean of the phases is also what denoise measures when it gets no level, so both paths
    // agree.
    PhaseMeans phases(1, &plane, factor);
    const int r = estimateInto(*phases.means[0], noise);
    phases.release();
    return r;
}

// Needs no setup and looks at the full plane whatever the factor is. At factor 2 or more the
// result is therefore not the level that estimateNoise would give.
int CNLPhaseDenoise::measureNoise(Plane* plane, float* noise) {
    return noise && usableImage(plane) ? estimateInto(*plane, noise) : 0;
}

// Reads only noise[0]; it writes to the array only when it measures, and then fills both entries.
// The finite check covers all numeric inputs before a member or the plane is changed.
int CNLPhaseDenoise::denoise(Plane* plane, float* noise, float s, float ramp, float localNoise) {
    if (!noise || !accepts(plane) || !allFinite({noise[0], s, ramp, localNoise})) return 4;
    CNLBase* denoiser = factor == 1 ? static_cast<CNLBase*>(imageDenoiser) : multiPlaneDenoiser;
    if (!denoiser) return 4;
    strength = s;
    rampFactor = ramp;
    localNoiseFactor = localNoise;
    float n = noise[0];
    if (factor == 1) {
        if (n < kNoiseGiven) {
            estimateInto(*plane, noise);
            n = noise[0];
        }
        imageDenoiser->strengths[0] = s;
        imageDenoiser->rampFactor = ramp;
        imageDenoiser->noiseCaps[0] = n;
        imageDenoiser->groupFactor = 2.5f;
        // The result goes straight into the caller's plane, so the denoiser reads from a copy;
        // otherwise later blocks could be built from pixels already denoised.
        Plane copy(plane->width, plane->height);
        copyPlane(*plane, copy);
        Plane* in = &copy;
        const int r = imageDenoiser->denoise(&copy, 1, &in, &plane);
        copy.release();
        return r;
    }
    PhaseMeans phases(1, &plane, factor);
    CPhaseSplit result(1, plane->width, plane->height, factor, factor);
    Plane* mean = phases.means[0].get();
    if (n < kNoiseGiven) {
        estimateInto(*mean, noise);
        n = noise[0];
    }
    setMultiPlaneParams(*multiPlaneDenoiser, s, ramp, n, localNoise);
    // Factor 3 gives 9 phase images, all denoised with the one mean as their guide.
    const int count = factor * factor;
    const int r = multiPlaneDenoiser->denoise(1, &mean, mean, nullptr, count, phases.split.phaseImages,
                                              result.phaseImages);
    // Merging only on success leaves the caller's plane as it was when the denoiser fails.
    if (r == 0) result.merge(1, &plane);
    phases.release();
    return r;
}

// ---- three planes ----

CNLPhaseDenoise3::~CNLPhaseDenoise3() { delete multiPlaneDenoiser; }

int CNLPhaseDenoise3::setup(int f, int window, bool isFast) {
    if (setupRefused(f, window)) return 4;
    delete multiPlaneDenoiser;
    multiPlaneDenoiser = nullptr;
    // Three planes use the multi-plane denoiser at factor 1 too, with the full window and wider
    // steps (5 or 4) than on the smaller phase images (4 or 3).
    if (f == 1) multiPlaneDenoiser = makeMultiPlane(isFast, blockFor(f), window, 5, 4);
    else multiPlaneDenoiser = makeMultiPlane(isFast, blockFor(f), window / f, 4, 3);
    factor = f;
    windowSize = window;
    fast = isFast;
    return 0;
}

bool CNLPhaseDenoise3::accepts(Plane* const* planes) const {
    return factorInUse(factor) && planesTake(planes, 3, windowSize);
}

int CNLPhaseDenoise3::estimateNoise(Plane** planes, float* noise) {
    if (!noise || !accepts(planes)) return 0;
    if (factor == 1) {
        auto luma = lumaOf(planes[0], planes[1], planes[2]);
        const int r = estimateInto(*luma, noise);
        luma->release();
        return r;
    }
    // The luminance is built from the phase means and not from the full planes, to match the plane
    // that denoise measures at this factor.
    PhaseMeans phases(3, planes, factor);
    auto luma = lumaOf(phases.means[0].get(), phases.means[1].get(), phases.means[2].get());
    const int r = estimateInto(*luma, noise);
    luma->release();
    phases.release();
    return r;
}

int CNLPhaseDenoise3::measureNoise(Plane* plane, float* noise) {
    return noise && usableImage(plane) ? estimateInto(*plane, noise) : 0;
}

int CNLPhaseDenoise3::denoise(Plane** planes, float* noise, float s, float ramp, float localNoise) {
    if (!noise || !accepts(planes) || !multiPlaneDenoiser || !allFinite({noise[0], s, ramp, localNoise})) return 4;
    strength = s;
    rampFactor = ramp;
    localNoiseFactor = localNoise;
    float n = noise[0];
    Plane *red = planes[0], *green = planes[1], *blue = planes[2];
    if (factor == 1) {
        const int w = red->width, h = red->height;
        // The caller's planes receive the output, so all three inputs are copied before the
        // denoiser runs.
        std::unique_ptr<Plane> copies[3];
        Plane* in[3];
        for (int c = 0; c < 3; ++c) {
            copies[c] = std::make_unique<Plane>(w, h);
            copyPlane(*planes[c], *copies[c]);
            in[c] = copies[c].get();
        }
        auto luma = lumaOf(red, green, blue);
        if (n < kNoiseGiven) {
            estimateInto(*luma, noise);
            n = noise[0];
        }
        setMultiPlaneParams(*multiPlaneDenoiser, s, ramp, n, localNoise);
        int r;
        if (matchingMode == 2) {
            // Mode 2 matches on two planes, green and the average of red and blue: 0.2 and 0.6
            // give 0.4. The average needs its own plane, because in[0] is still to be denoised as
            // the red input.
            Plane redBlue(w, h);
            copyPlane(*in[0], redBlue);
            redBlue.status = prim::addInPlace(in[2]->data, in[2]->step, redBlue.data, redBlue.step, redBlue.size());
            redBlue.status = prim::mulC(0.5f, redBlue.data, redBlue.step, redBlue.size());
            Plane* matching[2] = {in[1], &redBlue};
            r = multiPlaneDenoiser->denoise(2, matching, luma.get(), nullptr, 3, in, planes);
            redBlue.release();
        } else {
            r = multiPlaneDenoiser->denoise(3, in, luma.get(), nullptr, 3, in, planes);
        }
        luma->release();
        for (auto& c : copies) c->release();
        return r;
    }
    PhaseMeans phases(3, planes, factor);
    CPhaseSplit result(3, red->width, red->height, factor, factor);
    Plane *mR = phases.means[0].get(), *mG = phases.means[1].get(), *mB = phases.means[2].get();
    auto luma = lumaOf(mR, mG, mB);
    if (n < kNoiseGiven) {
        estimateInto(*luma, noise);
        n = noise[0];
    }
    setMultiPlaneParams(*multiPlaneDenoiser, s, ramp, n, localNoise);
    // Three planes at factor 2 make 12 phase images, handed over as one list.
    const int count = 3 * factor * factor;
    int r;
    if (matchingMode == 2) {
        // Here the red mean can be overwritten with the average: the luminance has already been
        // taken from it, and the means themselves are not denoised. Moving this above lumaOf would
        // change both the guide and the measured noise.
        mR->status = prim::addInPlace(mB->data, mB->step, mR->data, mR->step, mR->size());
        mR->status = prim::mulC(0.5f, mR->data, mR->step, mR->size());
        Plane* matching[2] = {mR, mG};
        r = multiPlaneDenoiser->denoise(2, matching, luma.get(), nullptr, count, phases.split.phaseImages,
                                        result.phaseImages);
    } else {
        Plane* matching[3] = {mR, mG, mB};
        r = multiPlaneDenoiser->denoise(3, matching, luma.get(), nullptr, count, phases.split.phaseImages,
                                        result.phaseImages);
    }
    if (r == 0) result.merge(3, planes);
    luma->release();
    phases.release();
    return r;
}

}  // namespace qv
