/*
 * Flattens small bright and dark regions of image planes with area openings and closings on 8-bit
 * levels, and adds toggle smoothing, ball-shaped dilation and erosion, and a five-frame temporal
 * filter. A float plane is scaled to 8-bit levels, optionally smoothed, run through openings and
 * closings of growing area, then scaled back into the same plane. One workspace lends memory first
 * to the smoothing planes and then to the area filter, so smoothing has to be finished before the
 * first area pass starts.
 */
#include "qvenhlib/tessorafilter.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "prim/arith.h"
#include "prim/convert.h"
#include "prim/copy.h"
#include "prim/memory.h"
#include "prim/morph.h"
#include "prim/stats.h"
#include "qvenhlib/maxtree.h"
#include "qvenhlib/areaflood.h"
#include "qvutils/errors.h"
#include "qvutils/morphology.h"
#include "qvutils/parallel.h"
#include "qvutils/safeint.h"

namespace qv {
namespace {

constexpr float kTo8Bit = 255.5f;
// The inverse of the scale up, so level 255 comes back as 255 / 255.5, about 0.998, and not as 1.
constexpr float kFrom8Bit = static_cast<float>(1.0 / 255.5);
// Each step dilates and erodes a whole plane, so this cap bounds the cost of a large smoothing
// value or count.
constexpr int kMaxToggleSteps = 32;

using Plane8 = IMG<unsigned char, 1>;

void areaFilterOrRaise(Plane8* plane, int area, MaxTreeWorkspace* workspace = nullptr) {
    MaxTreeFilter filter;
    filter.area = area;
    filter.workspace = workspace;
    if (filter.areaFilter(plane) != 0) raiseCode(kErrAreaFilter);
}

// The opening of one pass with the plane's minimum as the root's level: the
// same as shifting the minimum to 0 around the area filter and back. The
// closing is the opening of 255 - plane, read and written inverted.
void exactAreaOpening(Plane8* plane, int area, bool closing, MaxTreeWorkspace* workspace) {
    // An area of 1 or less also skips the tree build.
    if (area <= 1) return;  // shifting down and up again changes nothing
    MaxTreeWorkspace local;
    if (!areaOpeningInPlace(plane, static_cast<std::uint64_t>(area), closing, true, workspace ? *workspace : local))
        raiseCode(kErrAreaFilter);
}

// k toggle steps of `plane`: its k-step dilation and erosion are left in
// `dilated` and `eroded` (images of the plane's size) for a further step.
// With k = 0 they are copies of the plane. The first step reads the plane
// itself: no copies to start from.
void toggleSteps(Plane8* plane, int k, Plane8* dilated, Plane8* eroded) {
    if (k <= 0) {
        const prim::Size size = plane->size();
        prim::copy(static_cast<const unsigned char*>(plane->data), plane->step, dilated->data, dilated->step, size);
        prim::copy(static_cast<const unsigned char*>(plane->data), plane->step, eroded->data, eroded->step, size);
    } else {
        // Both first steps read the unmodified plane, which is why it is passed to toggleSelect
        // only after the last step.
        dilateStep(*plane, dilated);
        erodeStep(*plane, eroded);
    }
    for (int i = 1; i < k; ++i) {
        dilateStep(dilated);
        erodeStep(eroded);
    }
    toggleSelect(plane, dilated, eroded);
}

struct TableFree {
    void operator()(int* table) const { prim::vectorFree(table); }
};

// The radius grows with sigma and is at least 1: sigma 2 gives 3.49, cut to 3, so the table is 7 x
// 7 with its anchor at (3, 3). The outcome of the operation is left in dst->status; the return
// value is 1 either way.
int ballMorph(Plane8* src, Plane8* dst, float sigma, bool dilation) {
    const int r = truncClamp(1.5 * sigma + 0.49, 1, TessoraFilter::kMaxBallRadius);
    const int size = 2 * r + 1;
    std::unique_ptr<int, TableFree> ball(gaussKernel2D_32s(size, dilation ? 255 : -255, sigma));
    const prim::Size roi{src->width, src->height};
    const auto op = dilation ? prim::grayDilate : prim::grayErode;
    dst->status = op(src->data, src->step, dst->data, dst->step, roi, ball.get(), {size, size}, {r, r},
                     prim::Border::Repl);
    return 1;
}

// Replaces each frame that has two neighbours on both sides by the weighted sum of the five, in
// place. The first two and last two frames keep their values, and with four frames or fewer
// nothing changes. The ring is sized from frame 0, so the other frames must match it.
template <class Image>
int temporalFilter5(Image** frames, int count, const float* weights) {
    if (count <= 4) return 0;
    constexpr int channels = Image::kChannels;
    const int w = frames[0]->width, h = frames[0]->height;
    // Frames i-2 and i-1 as they were before filtering, slot i % 3.
    Image ring0(w, h), ring1(w, h), ring2(w, h), term(w, h);
    Image* ring[3] = {&ring0, &ring1, &ring2};
    auto keep = [&](int i) {
        const Image* f = frames[i];
        prim::copy(static_cast<const float*>(f->data), f->step, ring[i % 3]->data, ring[i % 3]->step, f->roiSize(),
                   channels);
    };
    keep(0);
    keep(1);
    for (int i = 2; i < count - 2; ++i) {
        // Saved before the frame is scaled below, since the next two frames need its unfiltered
        // values. At i = 4 this overwrites slot 1, which held frame 1, while slots 2 and 0 still
        // hold frames 2 and 3.
        keep(i);
        Image* f = frames[i];
        const prim::Size roi = f->roiSize();
        f->status = prim::mulC(weights[2], f->data, f->step, roi, 0, channels);
        // The two later frames are read directly because the loop hasn't reached them yet.
        const Image* sources[4] = {ring[(i - 2) % 3], ring[(i - 1) % 3], frames[i + 1], frames[i + 2]};
        const float termWeights[4] = {weights[0], weights[1], weights[3], weights[4]};
        for (int t = 0; t < 4; ++t) {
            prim::mulC(static_cast<const float*>(sources[t]->data), sources[t]->step, termWeights[t], term.data,
                       term.step, roi, 0, channels);
            f->status = prim::addInPlace(static_cast<const float*>(term.data), term.step, f->data, f->step, roi, 0,
                                         channels);
        }
    }
    term.release();
    ring2.release();
    ring1.release();
    ring0.release();
    return 0;
}

}  // namespace

// Reuses the plane only on an exact size match, in which case its old contents are still there. A
// different size frees the old plane before allocating, so the two are never held together, and
// ends any reference returned earlier.
GIMG<unsigned char>& KeptPlane::at(int width, int height) {
    if (!plane_ || plane_->width != width || plane_->height != height) {
        release();
        plane_ = std::make_unique<GIMG<unsigned char>>(width, height);
    }
    return *plane_;
}

void KeptPlane::release() {
    if (!plane_) return;
    // Ownership moves out first, so plane_ is already empty while the image is being released.
    std::unique_ptr<GIMG<unsigned char>> plane = std::move(plane_);
    plane->release();
}

// The bytes belong to the area filter's workspace, so they are for short use between area passes.
// A size of zero or less is reported as an error, just like a failed allocation.
unsigned char* StageScratch::transientBytes(std::int64_t bytes) {
    void* block = bytes > 0 ? areaFilter().block(MaxTreeWorkspace::kLargestBlock,
                                                 static_cast<std::uint64_t>(bytes), true)
                            : nullptr;
    if (!block) raiseCode(kErrFilterBuffer);
    return static_cast<unsigned char*>(block);
}

// Plane `index` of `count` equal planes laid end to end in one borrowed block. Calls for planes
// used together must pass the same count and size, so that each asks for the same total and the
// offsets don't overlap.
GIMG<unsigned char> StageScratch::transientPlane(int index, int count, int width, int height) {
    // Rounds the row up to the alignment: with an alignment of 64, a width of 100 gives a step of
    // 128.
    const int step = (width + prim::kAlignment - 1) / prim::kAlignment * prim::kAlignment;
    const std::int64_t planeBytes = static_cast<std::int64_t>(step) * height;
    unsigned char* memory = transientBytes(planeBytes * count);
    return GIMG<unsigned char>(width, height, memory + planeBytes * index, step);
}

void StageScratch::release() {
    for (KeptPlane& plane : planes_) plane.release();
}

void TessoraFilter::quantise(const IMG<float, 1>& plane, float scale, IMG<unsigned char, 1>* out) {
    const int width = out->roiWidth;
    prim::forEachRow(out->roiSize(), 1,
                     [&](int y) { prim::convertScaledRow(plane.row(y), scale, out->row(y), width); });
}

int TessoraFilter::Tessora(IMG<float, 1>** planes, int area, float smooth) {
    const int w = planes[0]->width, h = planes[0]->height;
    // Each plane gets its own scratch memory inside flattenPlane, so the three can run side by
    // side. Width and height come from the first plane and apply to all three.
    parallelFor(0, 3, [&](int i) { flattenPlane(planes[i], w, h, area, smooth); }, Schedule::StaticInterleaved);
    return 0;
}

int TessoraFilter::tessoraPlane(IMG<float, 1>* plane, int area) {
    flattenPlane(plane, plane->width, plane->height, area, 0.0f);
    return 0;
}

void TessoraFilter::flattenPlane(IMG<float, 1>* plane, int width, int height, int area, float smooth,
                                 MaxTreeWorkspace* workspace) {
    GIMG<unsigned char> levels(width, height);
    const prim::Size size{width, height};
    // The caller's float plane is overwritten by the scaled values here, and takes the final
    // result below.
    plane->status = prim::mulC(kTo8Bit, plane->data, plane->step, plane->roiSize());
    prim::convert(static_cast<const float*>(plane->data), plane->step, levels.data, levels.step, size);
    StageScratch scratch(workspace);
    flattenLevels(&levels, area, smooth, scratch);
    scratch.release();
    prim::convert(static_cast<const unsigned char*>(levels.data), levels.step, plane->data, plane->step, size);
    plane->status = prim::mulC(kFrom8Bit, plane->data, plane->step, plane->roiSize());
    levels.release();
}

void TessoraFilter::flattenLevels(GIMG<unsigned char>* levels, int area, float smooth, StageScratch& scratch) {
    if (smooth > 0.01f) smoothPlane_8u(levels, smooth, &scratch);
    MaxTreeWorkspace* filterMemory = &scratch.areaFilter();
    // The passes of this plane share the area filter's working memory.
    const float growth = static_cast<float>(factor);
    // Starts so that the last pass reaches the full area: area 100 with factor 2 and 3 passes
    // gives 25, 50, 100.
    float a = static_cast<float>(area / std::pow(factor, passes - 1));
    for (int pass = 0; pass < passes && a > 1.0f; ++pass) {
        // Rounds to nearest, with halves going down: 12.5 becomes 12.
        const int n = static_cast<int>(a + 0.49f);
        // The closing works on the opening's result; swapping the two can give a different plane.
        areaOpenPass_8u(levels, n, filterMemory);
        areaClosePass_8u(levels, n, filterMemory);
        a *= growth;
    }
}

void TessoraFilter::areaOpenPass_8u(IMG<unsigned char, 1>* plane, int area, MaxTreeWorkspace* workspace) const {
    exactAreaOpening(plane, area, false, workspace);
}

void TessoraFilter::areaClosePass_8u(IMG<unsigned char, 1>* plane, int area, MaxTreeWorkspace* workspace) const {
    exactAreaOpening(plane, area, true, workspace);
}

int TessoraFilter::smoothPlane_8u(GIMG<unsigned char>* plane, float smooth, StageScratch* scratch) {
    // Written as a negation so that NaN is turned away too.
    if (!(smooth >= 0.01f)) return 1;
    // Above 2^24 a float has no fraction; the bound keeps the step count
    // defined for any value.
    const float bounded = std::min(smooth, 16777216.0f);
    int k = static_cast<int>(bounded);
    const float fraction = bounded - static_cast<float>(k);
    // The fraction was taken before this cap, so 40.25 runs 32 steps and still blends by 0.25.
    k = std::min(k, kMaxToggleSteps);
    if (k <= 0 && fraction <= 0.06f) return 1;

    const int w = plane->width, h = plane->height;
    StageScratch local;
    StageScratch& work = scratch ? *scratch : local;
    // Both planes are borrowed from `work`, so they aren't released here.
    GIMG<unsigned char> dilated = work.transientPlane(0, 2, w, h);
    GIMG<unsigned char> eroded = work.transientPlane(1, 2, w, h);
    toggleSteps(plane, k, &dilated, &eroded);
    if (fraction > 0.06f) {
        // Blend the k-step result towards one step more.
        dilateStep(&dilated);
        erodeStep(&eroded);
        // For a smooth value of 2.5, two steps are done and the blend weight is 127, from 0.5 *
        // 255 cut to an integer.
        toggleBlend(plane, &dilated, &eroded, static_cast<unsigned char>(static_cast<int>(fraction * 255.0)));
    }
    // Frees only this call's own scratch; one passed in stays with the caller.
    local.release();
    return 1;
}

int TessoraFilter::toggle_8u(IMG<unsigned char, 1>* plane, int count) {
    const int k = std::min(count, kMaxToggleSteps);
    if (k <= 0) return 1;
    GIMG<unsigned char> dilated(plane->width, plane->height), eroded(plane->width, plane->height);
    toggleSteps(plane, k, &dilated, &eroded);
    eroded.release();
    dilated.release();
    return 1;
}

// Unlike the toggle steps, the count has no cap; zero or less leaves the plane as it is.
int TessoraFilter::dilate3x3Repeat_8u(IMG<unsigned char, 1>* plane, int count) {
    for (int i = 0; i < count; ++i) dilateStep(plane);
    return 1;
}

int TessoraFilter::ballDilate_8u(IMG<unsigned char, 1>* src, IMG<unsigned char, 1>* dst, float sigma) {
    return ballMorph(src, dst, sigma, true);
}

int TessoraFilter::ballErode_8u(IMG<unsigned char, 1>* src, IMG<unsigned char, 1>* dst, float sigma) {
    return ballMorph(src, dst, sigma, false);
}

int TessoraFilter::areaOpen_8u(IMG<unsigned char, 1>* image, int area, MaxTreeWorkspace* workspace) {
    if (area > 1) areaFilterOrRaise(image, area, workspace);
    return 1;
}

int temporalFilter5_32f(IMG<float, 1>** frames, int count, const float* weights) {
    return temporalFilter5(frames, count, weights);
}

int temporalFilter5_32fC3(IMG3<float>** frames, int count, const float* weights) {
    return temporalFilter5(frames, count, weights);
}

}  // namespace qv
