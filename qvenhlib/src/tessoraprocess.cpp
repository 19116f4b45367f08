#include "qvenhlib/tessoraprocess.h"

#include <omp.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "prim/arith.h"
#include "prim/compare.h"
#include "prim/copy.h"
#include "qvenhlib/adjusthls.h"
#include "qvenhlib/maxtree.h"
#include "qvenhlib/tessorafilter.h"
#include "qvutils/parallel.h"
#include "qvutils/planecolour.h"
#include "qvutils/safeint.h"

namespace qv {
namespace {

using Plane = IMG<float, 1>;
using WorkPlane = std::unique_ptr<GIMG<float>>;

// Areas beyond any tile's pixel count all act alike (everything but the
// plane's base level is removed); the bound keeps them in range of the
// stages' integer arguments.
constexpr int kMaxArea = 1 << 30;

int areaArgument(float v) { return truncClamp(v, -kMaxArea, kMaxArea); }

// Three flattening jobs, three edge maps and a detail band at most.
constexpr int kMaxJobs = 7;

struct EdgeModeParts {
    bool inverse;  // light edges added on dark
    bool mono;     // one map, the maximum of the three, for all planes
    int kind;      // what the edge stage receives
};

EdgeModeParts decodeEdgeMode(int edgeMode) {
    EdgeModeParts d{};
    d.inverse = edgeMode >= 1000;
    const int m = d.inverse ? edgeMode - 1000 : edgeMode;
    d.mono = m >= 4;
    d.kind = d.mono ? m - 4 : m;
    return d;
}

WorkPlane copyOf(const Plane& plane, int w, int h) {
    auto copy = std::make_unique<GIMG<float>>(w, h);
    copy->status = prim::copy(static_cast<const float*>(plane.data), plane.step, copy->data, copy->step, copy->size());
    return copy;
}

void releaseWork(WorkPlane& plane) {
    if (!plane) return;
    plane->release();
    plane.reset();
}

void fill(Plane** tile, float value) {
    for (int i = 0; i < 3; ++i) tile[i]->status = prim::set(value, tile[i]->data, tile[i]->step, tile[i]->roiSize());
}

// plane *= 1 - e, through a plane T of ones.
void darken(Plane* plane, const Plane& e, GIMG<float>* ones) {
    const prim::Size size = ones->size();
    prim::set(1.0f, ones->data, ones->step, size);
    prim::subInPlace(static_cast<const float*>(e.data), e.step, ones->data, ones->step, size);
    plane->status = prim::mulInPlace(static_cast<const float*>(ones->data), ones->step, plane->data, plane->step,
                                     plane->roiSize());
}

void lighten(Plane* plane, const Plane& e) {
    plane->status = prim::addInPlace(static_cast<const float*>(e.data), e.step, plane->data, plane->step,
                                     plane->roiSize());
}

void combineColourEdges(Plane** tile, WorkPlane (&edges)[3], bool inverse, int w, int h) {
    WorkPlane ones = inverse ? nullptr : std::make_unique<GIMG<float>>(w, h);
    for (int i = 0; i < 3; ++i) {
        if (inverse) lighten(tile[i], *edges[i]);
        else darken(tile[i], *edges[i], ones.get());
        releaseWork(edges[i]);
    }
    releaseWork(ones);
}

void combineMonoEdges(Plane** tile, WorkPlane (&edges)[3], bool inverse, int w, int h) {
    auto strongest = std::make_unique<GIMG<float>>(w, h);
    auto mask = std::make_unique<GIMG<unsigned char>>(w, h);
    const prim::Size size{w, h};
    prim::copy(static_cast<const float*>(edges[0]->data), edges[0]->step, strongest->data, strongest->step, size);
    for (int i = 1; i < 3; ++i) {
        prim::compare(static_cast<const float*>(edges[i]->data), edges[i]->step,
                      static_cast<const float*>(strongest->data), strongest->step, mask->data, mask->step, size,
                      prim::Cmp::Greater);
        strongest->status = prim::copyMasked(static_cast<const float*>(edges[i]->data), edges[i]->step,
                                             strongest->data, strongest->step, size, mask->data, mask->step);
    }
    if (!inverse) {
        prim::copy(static_cast<const float*>(strongest->data), strongest->step, edges[0]->data, edges[0]->step, size);
        prim::set(1.0f, strongest->data, strongest->step, size);
        prim::subInPlace(static_cast<const float*>(edges[0]->data), edges[0]->step, strongest->data,
                         strongest->step, size);
    }
    for (int i = 0; i < 3; ++i) {
        if (inverse) lighten(tile[i], *strongest);
        else
            tile[i]->status = prim::mulInPlace(static_cast<const float*>(strongest->data), strongest->step,
                                               tile[i]->data, tile[i]->step, tile[i]->roiSize());
        releaseWork(edges[i]);
    }
    mask->release();
    strongest->release();
}

// Jobs handed out longest first, one at a time, to a team no larger than
// the job count; each runs entirely on one thread with that thread's
// area-filter memory. Nothing raised leaves the region: the first error is
// raised again after it.
void runJobs(const std::vector<std::function<void(MaxTreeWorkspace*)>>& jobs, TileScratch* scratch) {
    const int count = static_cast<int>(jobs.size());
    if (count == 0) return;
    ErrorTrap trap;
#pragma omp parallel for schedule(dynamic, 1) num_threads(std::min(count, omp_get_max_threads()))
    for (int j = 0; j < count; ++j)
        trap.run([&] { jobs[j](scratch ? scratch->forThread(omp_get_thread_num()) : nullptr); });
    trap.rethrow();
}

// The pipeline with an optional scratch shared between tiles.
int processTile(IMG<float, 1>** tile, int colorspace, int edgeMode, int reduceWeak, float featureBoost,
                float tessoraArea, float contrast, float brightness, float saturation, float invSaturationBoost,
                float detailsStrength, float invDetailsBoost, float detailsArea, float removeSmallArea,
                float removeWeak, float edgeArea, float edgeStrength, float reduceSmallSize, float fattenEdge,
                TileScratch* scratch) {
    const int w = tile[0]->width, h = tile[0]->height;
    if (w <= 0 || h <= 0) return 1;
    const EdgeModeParts mode = decodeEdgeMode(edgeMode);

    // The edge copies and the luminance come from the tile as it arrived.
    WorkPlane edges[3];
    if (edgeStrength > 0.01f)
        for (int i = 0; i < 3; ++i) edges[i] = copyOf(*tile[i], w, h);
    WorkPlane luma;
    if (detailsStrength > 0.01f) {
        luma = std::make_unique<GIMG<float>>(w, h);
        rgbPlanesToLuma(tile[0], tile[1], tile[2], luma.get());
    }
    const bool flatWhite = brightness > 0.99f, flatBlack = brightness < -0.99f;
    const bool flatten = !flatWhite && !flatBlack && (tessoraArea >= 1.0f || featureBoost > 0.01f);
    const bool yuv = flatten && colorspace == 1;

    // The flattening, the detail band and the edge maps of the planes are
    // independent jobs: the longest (flattening) are handed out first.
    TessoraFilter flattening, detail, edging;
    const TessoraFilter::EdgeSettings edgeSettings = TessoraFilter::edgeSettings(mode.kind);
    // Each job gets the area-filter memory of the thread that runs it.
    std::vector<std::function<void(MaxTreeWorkspace*)>> jobs;
    if (flatten) {
        const int area = areaArgument(tessoraArea);
        for (int i = 0; i < 3; ++i)
            jobs.push_back([&, i, area](MaxTreeWorkspace* memory) {
                flattening.flattenPlane(tile[i], w, h, area, featureBoost, memory);
            });
    }
    if (edges[0])
        for (int i = 0; i < 3; ++i)
            jobs.push_back([&, i](MaxTreeWorkspace* memory) {
                edging.edgePlane(edges[i].get(), w, h, edgeSettings, reduceWeak, edgeArea, edgeStrength,
                                 reduceSmallSize, fattenEdge, memory);
            });
    if (luma)
        jobs.push_back([&](MaxTreeWorkspace* memory) {
            detail.Bandpass(luma.get(), areaArgument(removeSmallArea), areaArgument(detailsArea), removeWeak,
                            detailsStrength, invDetailsBoost, memory);
        });

    if (yuv) colorTwistRGB2YUV_P3(tile, false);
    runJobs(jobs, scratch);
    if (yuv) colorTwistYUV2RGB_P3(tile, false);

    if (flatWhite) fill(tile, 1.0f);
    else if (flatBlack) fill(tile, 0.0f);
    else AdjustHLS().Proc(tile, contrast, brightness, saturation, invSaturationBoost);

    if (luma) {
        for (int i = 0; i < 3; ++i) lighten(tile[i], *luma);
        releaseWork(luma);
    }
    if (edges[0]) {
        if (mode.mono) combineMonoEdges(tile, edges, mode.inverse, w, h);
        else combineColourEdges(tile, edges, mode.inverse, w, h);
    }
    return 1;
}

}  // namespace

TileScratch::TileScratch() {
    const int team = std::min(kMaxJobs, omp_get_max_threads());
    for (int t = 0; t < team; ++t) workspaces_.push_back(std::make_unique<MaxTreeWorkspace>());
}

TileScratch::~TileScratch() = default;

MaxTreeWorkspace* TileScratch::forThread(int thread) {
    return thread >= 0 && thread < static_cast<int>(workspaces_.size()) ? workspaces_[thread].get() : nullptr;
}

int tessoraProcessTile(IMG<float, 1>** tile, int colorspace, int edgeMode, int reduceWeak, float featureBoost,
                       float tessoraArea, float contrast, float brightness, float saturation,
                       float invSaturationBoost, float detailsStrength, float invDetailsBoost, float detailsArea,
                       float removeSmallArea, float removeWeak, float edgeArea, float edgeStrength,
                       float reduceSmallSize, float fattenEdge) {
    return processTile(tile, colorspace, edgeMode, reduceWeak, featureBoost, tessoraArea, contrast, brightness,
                       saturation, invSaturationBoost, detailsStrength, invDetailsBoost, detailsArea,
                       removeSmallArea, removeWeak, edgeArea, edgeStrength, reduceSmallSize, fattenEdge, nullptr);
}

int tessoraProcessTile(IMG<float, 1>** tile, const TessoraArgs& a, TileScratch* scratch) {
    return processTile(tile, a.colorspace, a.edgeMode, a.reduceWeak, a.featureBoost, a.tessoraArea, a.contrast,
                       a.brightness, a.saturation, a.invSaturationBoost, a.detailsStrength, a.invDetailsBoost,
                       a.detailsArea, a.removeSmallArea, a.removeWeak, a.edgeArea, a.edgeStrength,
                       a.reduceSmallSize, a.fattenEdge, scratch);
}

int tessoraProcessTile(IMG<float, 1>** tile, const TessoraArgs& a) { return tessoraProcessTile(tile, a, nullptr); }

}  // namespace qv
