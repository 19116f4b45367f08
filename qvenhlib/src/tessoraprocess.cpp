#include "qvenhlib/tessoraprocess.h"

#include <memory>

#include "prim/arith.h"
#include "prim/copy.h"
#include "qvenhlib/adjusthls.h"
#include "qvenhlib/maxtree.h"
#include "qvenhlib/tessorafilter.h"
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

void releaseWork(WorkPlane& plane) {
    if (!plane) return;
    plane->release();
    plane.reset();
}

void fill(Plane** tile, float value) {
    for (int i = 0; i < 3; ++i) tile[i]->status = prim::set(value, tile[i]->data, tile[i]->step, tile[i]->roiSize());
}

void lighten(Plane* plane, const Plane& e) {
    plane->status = prim::addInPlace(static_cast<const float*>(e.data), e.step, plane->data, plane->step,
                                     plane->roiSize());
}

// The edge maps, kept on the 8-bit scale of the edge stage until they are
// laid over the planes; a map's value e is its level times the
// single-precision value nearest to 1/255, as the edge stage's own float
// form has it.
using EdgeMap = std::unique_ptr<GIMG<unsigned char>>;
constexpr float kEdgeUnit = static_cast<float>(1.0 / 255.0);

void releaseMap(EdgeMap& map) {
    if (!map) return;
    map->release();
    map.reset();
}

// Per pixel, in single precision as the float planes had it: colour edges
// plane_i *= 1 - e_i (inverse: plane_i += e_i); mono edges with M the
// largest of e_0, e_1, e_2 taken in that order, plane_i *= 1 - M (inverse:
// plane_i += M).
void combineEdges(Plane** tile, const EdgeMap (&maps)[3], const EdgeModeParts& mode, int w, int h) {
    prim::forEachRow({w, h}, 3, [&](int y) {
        const unsigned char* m[3] = {maps[0]->row(y), maps[1]->row(y), maps[2]->row(y)};
        float* p[3] = {tile[0]->row(y), tile[1]->row(y), tile[2]->row(y)};
        if (!mode.mono) {
            for (int i = 0; i < 3; ++i) {
                if (mode.inverse)
                    for (int x = 0; x < w; ++x) p[i][x] += static_cast<float>(m[i][x]) * kEdgeUnit;
                else
                    for (int x = 0; x < w; ++x) p[i][x] *= 1.0f - static_cast<float>(m[i][x]) * kEdgeUnit;
            }
            return;
        }
        for (int x = 0; x < w; ++x) {
            float strongest = static_cast<float>(m[0][x]) * kEdgeUnit;
            for (int i = 1; i < 3; ++i) {
                const float e = static_cast<float>(m[i][x]) * kEdgeUnit;
                if (e > strongest) strongest = e;
            }
            const float factor = 1.0f - strongest;
            for (int i = 0; i < 3; ++i) {
                if (mode.inverse) p[i][x] += strongest;
                else p[i][x] *= factor;
            }
        }
    });
}

// The pipeline with an optional scratch shared between tiles. The detail
// band and the edge maps are made first from the tile as it arrived, then
// the planes are flattened in place; each stage and each plane in turn has
// the whole team, the area filters building their trees in strips side by
// side, so that one area filter's memory serves the whole tile.
int processTile(IMG<float, 1>** tile, int colorspace, int edgeMode, int reduceWeak, float featureBoost,
                float tessoraArea, float contrast, float brightness, float saturation, float invSaturationBoost,
                float detailsStrength, float invDetailsBoost, float detailsArea, float removeSmallArea,
                float removeWeak, float edgeArea, float edgeStrength, float reduceSmallSize, float fattenEdge,
                TileScratch* scratch) {
    const int w = tile[0]->width, h = tile[0]->height;
    if (w <= 0 || h <= 0) return 1;
    const EdgeModeParts mode = decodeEdgeMode(edgeMode);
    MaxTreeWorkspace local;
    MaxTreeWorkspace* memory = scratch ? scratch->areaFilterMemory() : &local;

    WorkPlane luma;
    if (detailsStrength > 0.01f) {
        luma = std::make_unique<GIMG<float>>(w, h);
        rgbPlanesToLuma(tile[0], tile[1], tile[2], luma.get());
        TessoraFilter().Bandpass(luma.get(), areaArgument(removeSmallArea), areaArgument(detailsArea), removeWeak,
                                 detailsStrength, invDetailsBoost, memory);
    }
    EdgeMap edges[3];
    if (edgeStrength > 0.01f) {
        TessoraFilter edging;
        const TessoraFilter::EdgeSettings settings = TessoraFilter::edgeSettings(mode.kind);
        for (int i = 0; i < 3; ++i) {
            edges[i] = std::make_unique<GIMG<unsigned char>>(w, h);
            edging.edgeMap(*tile[i], edges[i].get(), settings, reduceWeak, edgeArea, edgeStrength, reduceSmallSize,
                           fattenEdge, memory);
        }
    }

    const bool flatWhite = brightness > 0.99f, flatBlack = brightness < -0.99f;
    const bool flatten = !flatWhite && !flatBlack && (tessoraArea >= 1.0f || featureBoost > 0.01f);
    if (flatten) {
        const bool yuv = colorspace == 1;
        if (yuv) colorTwistRGB2YUV_P3(tile, false);
        TessoraFilter flattening;
        for (int i = 0; i < 3; ++i)
            flattening.flattenPlane(tile[i], w, h, areaArgument(tessoraArea), featureBoost, memory);
        if (yuv) colorTwistYUV2RGB_P3(tile, false);
    }

    if (flatWhite) fill(tile, 1.0f);
    else if (flatBlack) fill(tile, 0.0f);
    else AdjustHLS().Proc(tile, contrast, brightness, saturation, invSaturationBoost);

    if (luma) {
        for (int i = 0; i < 3; ++i) lighten(tile[i], *luma);
        releaseWork(luma);
    }
    if (edges[0]) {
        combineEdges(tile, edges, mode, w, h);
        for (EdgeMap& map : edges) releaseMap(map);
    }
    return 1;
}

}  // namespace

TileScratch::TileScratch() : areaFilterMemory_(std::make_unique<MaxTreeWorkspace>()) {}

TileScratch::~TileScratch() = default;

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
