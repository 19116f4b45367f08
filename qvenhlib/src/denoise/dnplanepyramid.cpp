/*
 * Splits a plane of shorts into detail levels under a small low-pass image, and puts it back
 * together. Building runs upwards and overwrites each level with its detail once the next one has
 * been reduced from it, so only the top stays low-pass. Collapsing runs downwards from the top,
 * adding each expansion to the level below. Level 0 is the caller's own plane, changed in place;
 * the levels above it are owned here.
 */
#include "qvenhlib/denoise/dnplanepyramid.h"

#include <algorithm>

#include "prim/arith.h"
#include "prim/convert.h"
#include "prim/copy.h"
#include "prim/pyramid.h"
#include "qvutils/entrychecks.h"

namespace qv {
namespace {

void toFloat(const GIMG<short>& src, GIMG<float>& dst) {
    prim::convert(src.data, src.step, dst.data, dst.step, src.roiSize());
}

void toShort(const GIMG<float>& src, GIMG<short>& dst) {
    prim::convert(src.data, src.step, dst.data, dst.step, src.roiSize(), 1, prim::Round::Near);
}

}  // namespace

// Too many levels or an unusable plane gives a levelCount of -1, so nothing is built and the
// collapse and fold calls return 0.
CDnPlanePyramid::CDnPlanePyramid(GIMG<short>* plane, int levels)
    : levelCount(levels <= kMaxLevels && usableImage(plane) ? levels : -1) {
    this->levels[0] = plane;
    try {
        // A constructor that throws gets no destructor call, so the levels already built are
        // deleted in the handler.
        for (int i = 1; i <= levelCount; ++i) buildLevel(i);
    } catch (...) {
        for (int i = 1; i <= kMaxLevels; ++i) delete this->levels[i];
        throw;
    }
}

CDnPlanePyramid::~CDnPlanePyramid() {
    for (int i = 1; i <= kMaxLevels; ++i) delete levels[i];
}

void CDnPlanePyramid::buildLevel(int i) {
    GIMG<short>& below = *levels[i - 1];
    const prim::Size size = below.roiSize();
    const prim::Size coarse = prim::pyramidLayerDownSize(size);
    GIMG<float> fine(size.width, size.height);
    GIMG<float> reduced(coarse.width, coarse.height);
    GIMG<short> expansion(size.width, size.height);
    toFloat(below, fine);
    // Stored at once, so that the constructor's handler can free it if a later step throws.
    levels[i] = new GIMG<short>(coarse.width, coarse.height);
    prim::pyramidLayerDown(fine.data, fine.step, size, reduced.data, reduced.step, kernel);
    toShort(reduced, *levels[i]);
    // The detail is taken against the expansion of the float reduction; the
    // collapse can only expand the rounded level.
    prim::pyramidLayerUp(reduced.data, reduced.step, coarse, fine.data, fine.step, size, kernel);
    toShort(fine, expansion);
    // A sample of 1000 with an expansion of 990 leaves a detail of 10.
    prim::subInPlace(expansion.data, expansion.step, below.data, below.step, size);
    fine.release();
    reduced.release();
    expansion.release();
}

// Returns the index of the level whose size out must have. A refusal returns 0 as well, just as
// expanding level 1 does.
int CDnPlanePyramid::expandLevel(GIMG<short>& out, int maxLevel) {
    const int level = std::min(levelCount, maxLevel);
    if (level <= 0) return 0;
    const GIMG<short>& top = *levels[level];
    const GIMG<short>& below = *levels[level - 1];
    if (out.roiWidth != below.roiWidth || out.roiHeight != below.roiHeight || !usableImage(out) ||
        !allFinite(kernel, 5))
        return 0;
    GIMG<float> coarse(top.roiWidth, top.roiHeight);
    GIMG<float> fine(below.roiWidth, below.roiHeight);
    toFloat(top, coarse);
    prim::pyramidLayerUp(coarse.data, coarse.step, top.roiSize(), fine.data, fine.step, below.roiSize(), kernel);
    toShort(fine, out);
    coarse.release();
    fine.release();
    return level - 1;
}

// Needs i between 1 and levelCount, because expandLevel would clamp a larger i to a level of
// another size.
void CDnPlanePyramid::addExpansionInto(int i) {
    GIMG<short>& below = *levels[i - 1];
    GIMG<short> expansion(below.roiWidth, below.roiHeight);
    expandLevel(expansion, i);
    prim::addInPlace(expansion.data, expansion.step, below.data, below.step, below.roiSize());
    expansion.release();
}

int CDnPlanePyramid::collapseTop() {
    const int top = levelCount;
    if (top < 1) return 0;
    addExpansionInto(top);
    levelCount = top - 1;
    releaseAndDelete(levels[top]);
    return top - 1;
}

// The top is refused because it holds the low-pass image, not detail. Level i is zeroed afterwards
// so that a later collapse through it does not add its detail twice.
int CDnPlanePyramid::foldLevel(int i) {
    if (i < 1 || i >= levelCount) return 0;
    addExpansionInto(i);
    prim::set<short>(0, levels[i]->data, levels[i]->step, levels[i]->roiSize());
    return levelCount;
}

}  // namespace qv
