// Edge maps: gradient edges or one-pixel lines of each colour plane, on the
// 8-bit scale 0..255, back as 0..1.
#include <algorithm>
#include <memory>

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

struct BufferFree {
    void operator()(unsigned char* p) const { prim::vectorFree(p); }
};

// One work buffer for the Sobel derivatives and, for lines, Canny.
std::unique_ptr<unsigned char, BufferFree> edgeBuffer(prim::Size size, const TessoraFilter::EdgeSettings& settings) {
    int sobel = 0, canny = 0;
    if (prim::sobelBufferSize(size, settings.mask, &sobel) != prim::StsNoErr) raiseCode(kErrFilterBuffer);
    if (settings.lines && prim::cannyBufferSize(size, &canny) != prim::StsNoErr) raiseCode(kErrFilterBuffer);
    std::unique_ptr<unsigned char, BufferFree> buffer(
        prim::vectorAlloc<unsigned char>(static_cast<std::int64_t>(std::max(sobel, canny)) + 100));
    if (!buffer) raiseCode(kErrFilterBuffer);
    return buffer;
}

// The plane times `scale`, rounded to nearest and saturated to 8 bits, as
// multiplying the plane in place and converting it gives; the plane itself
// is only read.
void quantise(const IMG<float, 1>& plane, float scale, Plane8* out) {
    prim::forEachRow(out->size(), 1, [&](int y) {
        const float* s = plane.row(y);
        unsigned char* d = out->row(y);
        for (int x = 0; x < out->width; ++x) d[x] = prim::roundSaturate<unsigned char>(s[x] * scale);
    });
}

// The weak-edge threshold as an 8-bit constant.
unsigned char thresholdByte(int threshold) { return static_cast<unsigned char>(std::clamp(threshold, 0, 255)); }

// A byte factor trunc(min(255, v)); v is positive here.
unsigned char factorByte(float v) { return static_cast<unsigned char>(truncClamp(std::min(255.0f, v), 0, 255)); }

// Lines: the derivative magnitude, times 32 strength, kept on Canny's
// one-pixel edges only.
void lineMap(Plane16* gx, Plane16* gy, Plane8* map, Plane8* edges, const TessoraFilter::EdgeSettings& s,
             int threshold, float strength, unsigned char* buffer) {
    const prim::Size size = map->size();
    const float low = (static_cast<float>(threshold) + 1.0f) * s.cannyUnit;
    edges->status = prim::canny(gx->data, gx->step, gy->data, gy->step, edges->data, edges->step, size, low,
                                2.0f * low, buffer);
    const auto k = static_cast<short>(factorByte(32.0f * strength));
    prim::absInPlace(gx->data, gx->step, size);
    prim::absInPlace(gy->data, gy->step, size);
    prim::addInPlace(static_cast<const short*>(gx->data), gx->step, gy->data, gy->step, size);
    prim::mulC(k, gy->data, gy->step, size, s.scaleBits + 5);
    prim::convert(static_cast<const short*>(gy->data), gy->step, map->data, map->step, size);
    map->status = prim::mulInPlace(static_cast<const unsigned char*>(edges->data), edges->step, map->data,
                                   map->step, size, 8);
}

// Gradients: the magnitude above the threshold, stretched back to the
// strongest edge's level and times strength.
void gradientMap(Plane16* gx, Plane16* gy, Plane8* map, const TessoraFilter::EdgeSettings& s, int threshold,
                 float strength) {
    const prim::Size size = map->size();
    prim::absInPlace(gx->data, gx->step, size);
    prim::absInPlace(gy->data, gy->step, size);
    prim::addInPlace(static_cast<const short*>(gx->data), gx->step, gy->data, gy->step, size, s.scaleBits);
    prim::convert(static_cast<const short*>(gy->data), gy->step, map->data, map->step, size);
    unsigned char strongest = 0;
    prim::maxValue(static_cast<const unsigned char*>(map->data), map->step, size, &strongest);
    const float mx = strongest;
    const float stretch = strongest > threshold ? mx / (mx + 1e-7f - static_cast<float>(threshold)) : 0.0f;
    prim::subC(thresholdByte(threshold), map->data, map->step, size);
    map->status = prim::mulC(factorByte(32.0f * strength * stretch), map->data, map->step, size, 5);
}

}  // namespace

TessoraFilter::EdgeSettings TessoraFilter::edgeSettings(int mode) {
    const bool fine = mode == 1 || mode == 3;
    return fine ? EdgeSettings{3, 2, 4.0f, mode > 1} : EdgeSettings{5, 5, 32.0f, mode > 1};
}

int TessoraFilter::Edge(IMG<float, 1>** planes, int mode, int threshold, float area, float strength, float minArea,
                        float fatten) {
    if (!(strength >= 0.001f)) return 0;
    const EdgeSettings settings = edgeSettings(mode);
    const int w = planes[0]->width, h = planes[0]->height;
    ErrorTrap trap;
#pragma omp parallel for schedule(static, 1)
    for (int i = 0; i < 3; ++i)
        trap.run([&] { edgePlane(planes[i], w, h, settings, threshold, area, strength, minArea, fatten); });
    trap.rethrow();
    return 0;
}

void TessoraFilter::edgePlane(IMG<float, 1>* plane, int width, int height, const EdgeSettings& settings,
                              int threshold, float area, float strength, float minArea, float fatten,
                              MaxTreeWorkspace* workspace) {
    if (width <= 0 || height <= 0) return;
    const prim::Size size{width, height};
    Plane8 map(width, height);
    edgeMap(*plane, &map, settings, threshold, area, strength, minArea, fatten, workspace);
    prim::convert(static_cast<const unsigned char*>(map.data), map.step, plane->data, plane->step, size);
    plane->status = prim::mulC(kFrom8Bit, plane->data, plane->step, plane->roiSize());
    map.release();
}

void TessoraFilter::edgeMap(const IMG<float, 1>& plane, GIMG<unsigned char>* map, const EdgeSettings& settings,
                            int threshold, float area, float strength, float minArea, float fatten,
                            MaxTreeWorkspace* workspace) {
    const int width = map->width, height = map->height;
    const prim::Size size{width, height};
    if (width <= 0 || height <= 0) return;
    Plane8 aux(width, height);
    quantise(plane, kTo8Bit, map);

    // Without a workspace from the caller the area filters' memory and the
    // derivatives are never alive at the same time: each lives only through
    // its own step.
    if (area > 1.0f) {
        const int n = truncClamp(area, 0, kMaxArea);
        MaxTreeWorkspace local;
        MaxTreeWorkspace* filterMemory = workspace ? workspace : &local;
        areaOpenPass_8u(map, n, filterMemory);
        areaClosePass_8u(map, n, filterMemory);
    }
    {
        const auto buffer = edgeBuffer(size, settings);
        Plane16 gx(width, height), gy(width, height);
        gx.status = prim::filterSobelNegVertBorder(map->data, map->step, gx.data, gx.step, size, settings.mask,
                                                   prim::Border::Repl, 0, buffer.get());
        gy.status = prim::filterSobelHorizBorder(map->data, map->step, gy.data, gy.step, size, settings.mask,
                                                 prim::Border::Repl, 0, buffer.get());
        if (settings.lines) lineMap(&gx, &gy, map, &aux, settings, threshold, strength, buffer.get());
        else gradientMap(&gx, &gy, map, settings, threshold, strength);
        gy.release();
        gx.release();
    }
    // Fragments smaller than minArea drop to their surroundings (gradient
    // edges only).
    if (!settings.lines && minArea > 1.0f) areaOpen_8u(map, truncClamp(minArea, 0, kMaxArea), workspace);

    if (fatten > 0.33f) {
        ballDilate_8u(map, &aux, fatten);
        prim::copy(static_cast<const unsigned char*>(aux.data), aux.step, map->data, map->step, size);
    }
    aux.release();
}

}  // namespace qv
