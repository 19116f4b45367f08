// Edge maps: gradient edges or one-pixel lines of each colour plane, on the
// 8-bit scale 0..255, back as 0..1.
#include <algorithm>

#include "prim/arith.h"
#include "prim/convert.h"
#include "prim/copy.h"
#include "prim/edges.h"
#include "prim/memory.h"
#include "prim/stats.h"
#include "qvenhlib/maxtree.h"
#include "qvenhlib/tessorafilter.h"
#include "qvutils/errors.h"
#include "qvutils/parallel.h"
#include "qvutils/safeint.h"

namespace qv {
namespace {

using Plane8 = GIMG<unsigned char>;
using Plane16 = GIMG<short>;

constexpr float kTo8Bit = 255.0f;
constexpr float kFrom8Bit = static_cast<float>(1.0 / 255.0);
// Areas beyond any plane's pixel count all act alike; the bound keeps them
// in range of the area filter's integer argument.
constexpr int kMaxArea = 1 << 30;

// The work buffer for the Sobel derivatives and, for lines, Canny.
unsigned char* edgeBuffer(prim::Size size, const TessoraFilter::EdgeSettings& settings, StageScratch& scratch) {
    // One block serves both filters, since lineMap runs them one after the other and needs nothing
    // from the buffer in between. For gradient edges canny stays 0 and Sobel's size decides. The
    // larger size is widened to 64 bits before the spare bytes are added, so the sum cannot
    // overflow an int.
    int sobel = 0, canny = 0;
    if (prim::sobelBufferSize(size, settings.mask, &sobel) != prim::StsNoErr) raiseCode(kErrFilterBuffer);
    if (settings.lines && prim::cannyBufferSize(size, &canny) != prim::StsNoErr) raiseCode(kErrFilterBuffer);
    return scratch.transientBytes(static_cast<std::int64_t>(std::max(sobel, canny)) + 100);
}

// The weak-edge threshold as an 8-bit constant.
unsigned char thresholdByte(int threshold) { return static_cast<unsigned char>(std::clamp(threshold, 0, 255)); }

// A byte factor trunc(min(255, v)); v is positive here.
unsigned char factorByte(float v) { return static_cast<unsigned char>(truncClamp(std::min(255.0f, v), 0, 255)); }

// Lines: the derivative magnitude, times 32 strength, kept on Canny's
// one-pixel edges only.
void lineMap(Plane8* map, Plane8* edges, const TessoraFilter::EdgeSettings& s, int threshold, float strength,
             unsigned char* buffer) {
    const prim::Size size = map->size();
    Plane16 gx(map->width, map->height), gy(map->width, map->height);
    // Both derivatives are taken while map still holds the image; further down the same plane
    // receives the result.
    gx.status = prim::filterSobelNegVertBorder(map->data, map->step, gx.data, gx.step, size, s.mask,
                                               prim::Border::Repl, 0, buffer);
    gy.status = prim::filterSobelHorizBorder(map->data, map->step, gy.data, gy.step, size, s.mask,
                                             prim::Border::Repl, 0, buffer);
    // The threshold is in 8-bit levels while Canny sees unscaled derivatives, so cannyUnit
    // converts it. Threshold 4 with unit 4 gives limits 20 and 40. The added 1 keeps the low limit
    // at one unit when the threshold is 0.
    const float low = (static_cast<float>(threshold) + 1.0f) * s.cannyUnit;
    edges->status = prim::canny(gx.data, gx.step, gy.data, gy.step, edges->data, edges->step, size, low,
                                2.0f * low, buffer);
    const auto k = static_cast<short>(factorByte(32.0f * strength));
    // Canny needs the signs of the derivatives to find the edge direction, so they are dropped
    // only after it has run. From here gy collects |gx| + |gy| and gx is no longer needed.
    prim::absInPlace(gx.data, gx.step, size);
    prim::absInPlace(gy.data, gy.step, size);
    prim::addInPlace(static_cast<const short*>(gx.data), gx.step, gy.data, gy.step, size);
    // The factor carries strength in steps of 1/32, and the 5 extra scale bits take the 32 out
    // again: strength 1.5 gives k = 48, and 48/32 = 1.5. Factors stop at 255, so strengths from
    // about 8 upwards act alike.
    prim::mulC(k, gy.data, gy.step, size, s.scaleBits + 5);
    prim::convert(static_cast<const short*>(gy.data), gy.step, map->data, map->step, size);
    // The edge map works as a mask: where it is 0 the product is 0. With an edge byte of 255 a
    // magnitude of 200 becomes 51000 / 256, about 199.
    map->status = prim::mulInPlace(static_cast<const unsigned char*>(edges->data), edges->step, map->data,
                                   map->step, size, 8);
    gy.release();
    gx.release();
}

// Gradients: the magnitude above the threshold, stretched back to the
// strongest edge's level and times strength.
void gradientMap(Plane8* map, const TessoraFilter::EdgeSettings& s, int threshold, float strength,
                 unsigned char* buffer) {
    const prim::Size size = map->size();
    prim::sobelMagnitude8u(map->data, map->step, map->data, map->step, size, s.mask, s.scaleBits, prim::Border::Repl,
                           0, buffer);
    unsigned char strongest = 0;
    prim::maxValue(static_cast<const unsigned char*>(map->data), map->step, size, &strongest);
    const float mx = strongest;
    // With a strongest edge of 200 and a threshold of 40 the stretch is 200 / 160 = 1.25. At
    // strength 1 the factor is then 40, and the strongest pixel comes back as (200 - 40) * 40 / 32
    // = 200. If nothing exceeds the threshold the stretch is 0, which blanks the map and avoids a
    // zero or negative divisor.
    const float stretch = strongest > threshold ? mx / (mx + 1e-7f - static_cast<float>(threshold)) : 0.0f;
    prim::subC(thresholdByte(threshold), map->data, map->step, size);
    map->status = prim::mulC(factorByte(32.0f * strength * stretch), map->data, map->step, size, 5);
}

}  // namespace

// Modes 1 and 3 take the small mask, other values the large one; modes above 1 draw lines, the
// rest gradients. In both sets cannyUnit is 2 to the power scaleBits (4 = 2^2, 32 = 2^5), so a
// threshold means the same 8-bit level on either path. Change the two together.
TessoraFilter::EdgeSettings TessoraFilter::edgeSettings(int mode) {
    const bool fine = mode == 1 || mode == 3;
    return fine ? EdgeSettings{3, 2, 4.0f, mode > 1} : EdgeSettings{5, 5, 32.0f, mode > 1};
}

int TessoraFilter::Edge(IMG<float, 1>** planes, int mode, int threshold, float area, float strength, float minArea,
                        float fatten) {
    // Written as a negated comparison so that a NaN strength also leaves the planes untouched.
    if (!(strength >= 0.001f)) return 0;
    const EdgeSettings settings = edgeSettings(mode);
    const int w = planes[0]->width, h = planes[0]->height;
    // The size of plane 0 is applied to all three planes. No workspace is handed over, because
    // planes handled at the same time would overwrite each other's scratch blocks.
    parallelFor(
        0, 3, [&](int i) { edgePlane(planes[i], w, h, settings, threshold, area, strength, minArea, fatten); },
        Schedule::StaticInterleaved);
    return 0;
}

void TessoraFilter::edgePlane(IMG<float, 1>* plane, int width, int height, const EdgeSettings& settings,
                              int threshold, float area, float strength, float minArea, float fatten,
                              MaxTreeWorkspace* workspace) {
    if (width <= 0 || height <= 0) return;
    const prim::Size size{width, height};
    Plane8 map(width, height);
    edgeMap(*plane, &map, settings, threshold, area, strength, minArea, fatten, workspace);
    // The bytes are first widened to floats and then scaled in place, so 255 returns as 1 and 51
    // as 0.2. The plane is both source and destination; its old content is gone after this.
    prim::convert(static_cast<const unsigned char*>(map.data), map.step, plane->data, plane->step, size);
    plane->status = prim::mulC(kFrom8Bit, plane->data, plane->step, plane->roiSize());
    map.release();
}

void TessoraFilter::edgeMap(const IMG<float, 1>& plane, GIMG<unsigned char>* map, const EdgeSettings& settings,
                            int threshold, float area, float strength, float minArea, float fatten,
                            MaxTreeWorkspace* workspace) {
    if (map->width <= 0 || map->height <= 0) return;
    quantise(plane, kTo8Bit, map);
    StageScratch scratch(workspace);
    edgeLevels(map, settings, threshold, area, strength, minArea, fatten, scratch);
    scratch.release();
}

void TessoraFilter::edgeLevels(GIMG<unsigned char>* map, const EdgeSettings& settings, int threshold, float area,
                               float strength, float minArea, float fatten, StageScratch& scratch) {
    const int width = map->width, height = map->height;
    const prim::Size size{width, height};
    if (width <= 0 || height <= 0) return;
    // An opening with an area of 1 would change nothing, as a region has at least one pixel; a NaN
    // area also skips the step. Fractions are cut off, so 2.9 works as 2. This runs before edge
    // detection so that small specks produce no edges, and the closing works on the opened image,
    // so swapping the two can change the result.
    if (area > 1.0f) {
        const int n = truncClamp(area, 0, kMaxArea);
        areaOpenPass_8u(map, n, &scratch.areaFilter());
        areaClosePass_8u(map, n, &scratch.areaFilter());
    }
    if (settings.lines) {
        // Canny's buffer holds more than a plane: the edges get a plane of
        // their own.
        lineMap(map, &scratch.plane(0, width, height), settings, threshold, strength,
                edgeBuffer(size, settings, scratch));
    } else {
        gradientMap(map, settings, threshold, strength, edgeBuffer(size, settings, scratch));
    }
    // Fragments smaller than minArea drop to their surroundings (gradient
    // edges only).
    if (!settings.lines && minArea > 1.0f) areaOpen_8u(map, truncClamp(minArea, 0, kMaxArea), &scratch.areaFilter());

    // Fattening comes last, so fragments are measured at their original size and not after they
    // have grown. The dilation writes to a second plane, and the copy brings the result back to
    // the caller's map.
    if (fatten > 0.33f) {
        GIMG<unsigned char> aux = scratch.transientPlane(0, 1, width, height);
        ballDilate_8u(map, &aux, fatten);
        prim::copy(static_cast<const unsigned char*>(aux.data), aux.step, map->data, map->step, size);
    }
}

}  // namespace qv
