#include "qvenhlib/detail/bilateral8u.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "prim/arith.h"
#include "prim/convert.h"
#include "prim/copy.h"
#include "qvutils/img.h"
#include "qvutils/parallel.h"
#include "qvutils/safeint.h"

namespace qv {
namespace {

using Byte = unsigned char;

constexpr int kMaxPlanes = 4;
constexpr int kMaxRadius = 3;
// Pixels of a row worked on together: the differences, weights and sums of
// one run stay in the first-level cache for all offsets.
constexpr int kRun = 512;
constexpr int kBandRows = 8;

// One offset of the window and its weights by guide difference: the range
// factor times the offset's spatial factor, in 8-bit steps.
struct Offset {
    int dx, dy;
    Byte weight[256];
};

struct Planes {
    Byte* const* rows;  // origins
    int step;
    int count;
    const Byte* at(int k, int x, int y) const { return prim::pixelAt(static_cast<const Byte*>(rows[k]), step, x, y); }
};

// table[d] = trunc(255 exp(-3 (d / rangeSigma)^2)).
void rangeTable(float rangeSigma, Byte table[256]) {
    for (int d = 0; d < 256; ++d) {
        const double t = d / static_cast<double>(rangeSigma);
        table[d] = static_cast<Byte>(255.0 * std::exp(-3.0 * t * t));
    }
}

// Weight 0 never counts, so such offsets are left out.
std::vector<Offset> windowOffsets(int radius, float spatialSigma, const Byte range[256]) {
    std::vector<Offset> offsets;
    const float twoSigmaSq = 2.0f * spatialSigma * spatialSigma;
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx) {
            if (dx == 0 && dy == 0) continue;
            const float spatial = std::exp(-static_cast<float>(dx * dx + dy * dy) / twoSigmaSq);
            const auto s8 = static_cast<Byte>(truncClamp(128.0 * spatial, 0, 255));
            if (s8 == 0) continue;
            Offset& o = offsets.emplace_back();
            o.dx = dx;
            o.dy = dy;
            // round(range[d] s8 / 128), halves to even, saturated.
            prim::mulC(range, 256, s8, o.weight, 256, {256, 1}, 7);
        }
    return offsets;
}

// The weighted sums of one run of pixels: exact integers (at most 48
// offsets of 255 * 255).
struct RunSums {
    std::uint32_t weight[kRun];
    std::uint32_t value[kMaxPlanes][kRun];
};

void accumulateRun(const Planes& planes, const Planes& guides, const std::vector<Offset>& offsets, int x0, int y,
                   int n, RunSums* sums) {
    Byte difference[kRun], weight[kRun];
    for (int i = 0; i < n; ++i) sums->weight[i] = 0;
    for (int c = 0; c < planes.count; ++c)
        for (int i = 0; i < n; ++i) sums->value[c][i] = 0;
    for (const Offset& o : offsets) {
        for (int g = 0; g < guides.count; ++g) {
            const Byte* centre = guides.at(g, x0, y);
            const Byte* other = guides.at(g, x0 + o.dx, y + o.dy);
            if (g == 0) {
#pragma omp simd
                for (int i = 0; i < n; ++i) {
                    const int d = other[i] - centre[i];
                    difference[i] = static_cast<Byte>(d < 0 ? -d : d);
                }
            } else {
#pragma omp simd
                for (int i = 0; i < n; ++i) {
                    const int d = other[i] - centre[i];
                    const int sum = difference[i] + (d < 0 ? -d : d);
                    difference[i] = static_cast<Byte>(sum < 255 ? sum : 255);
                }
            }
        }
        for (int i = 0; i < n; ++i) weight[i] = o.weight[difference[i]];
#pragma omp simd
        for (int i = 0; i < n; ++i) sums->weight[i] += weight[i];
        for (int c = 0; c < planes.count; ++c) {
            const Byte* v = planes.at(c, x0 + o.dx, y + o.dy);
            std::uint32_t* s = sums->value[c];
#pragma omp simd
            for (int i = 0; i < n; ++i) s[i] += static_cast<std::uint16_t>(weight[i] * v[i]);
        }
    }
}

// (c v + sum T v) / (c + sum T), or v where the weights sum to 0.
void finishRun(const Planes& planes, const RunSums& sums, float centre, int x0, int y, int n, Byte* const* out,
               int outStep, int outX, int outY) {
    for (int c = 0; c < planes.count; ++c) {
        const Byte* v = planes.at(c, x0, y);
        Byte* o = prim::pixelAt(out[c], outStep, outX, outY);
        for (int i = 0; i < n; ++i) {
            const float total = centre + static_cast<float>(sums.weight[i]);
            const float acc = static_cast<float>(v[i]) * centre + static_cast<float>(sums.value[c][i]);
            o[i] = total == 0.0f ? v[i] : prim::roundSaturate<Byte>(acc * (1.0f / total));
        }
    }
}

bool validPointers(Byte* const* list, int count) {
    if (!list) return false;
    for (int k = 0; k < count; ++k)
        if (!list[k]) return false;
    return true;
}

}  // namespace

int CBLFRGB(int width, int height, unsigned char* planes[], int planeStep, int planeCount, unsigned char* guides[],
            float rangeSigma, float spatialSigma, float centreWeight, int guideStep, int guideCount, int radius) {
    if (radius < 1 || radius > kMaxRadius) return 0;
    const int innerW = width - 2 * radius, innerH = height - 2 * radius;
    if (innerW < 2 || innerH < 2) return 0;
    if (planeCount < 1 || planeCount > kMaxPlanes || guideCount < 1) return 0;
    if (!std::isfinite(rangeSigma) || !(rangeSigma > 0.0f)) return 0;
    if (planeStep < width || guideStep < width) return 0;
    if (!validPointers(planes, planeCount) || !validPointers(guides, guideCount)) return 0;

    Byte range[256];
    rangeTable(rangeSigma, range);
    const std::vector<Offset> offsets = windowOffsets(radius, spatialSigma, range);
    const float centre = 255.0f * centreWeight;

    // The results wait here until every neighbour has been read: the guides
    // may be the planes.
    std::unique_ptr<GIMG<Byte>> results[kMaxPlanes];
    Byte* out[kMaxPlanes];
    for (int c = 0; c < planeCount; ++c) {
        results[c] = std::make_unique<GIMG<Byte>>(innerW, innerH);
        out[c] = results[c]->data;
    }
    const int outStep = results[0]->step;

    const Planes planeSet{planes, planeStep, planeCount};
    const Planes guideSet{guides, guideStep, guideCount};
    const int bands = (innerH + kBandRows - 1) / kBandRows;
    const bool threads = static_cast<std::int64_t>(innerW) * innerH * static_cast<std::int64_t>(offsets.size()) >=
                         (std::int64_t{1} << 18);
    parallelFor(
        0, bands,
        [&](int band) {
            RunSums sums;
            const int yEnd = std::min(innerH, (band + 1) * kBandRows);
            for (int iy = band * kBandRows; iy < yEnd; ++iy)
                for (int ix = 0; ix < innerW; ix += kRun) {
                    const int n = std::min(kRun, innerW - ix);
                    accumulateRun(planeSet, guideSet, offsets, radius + ix, radius + iy, n, &sums);
                    finishRun(planeSet, sums, centre, radius + ix, radius + iy, n, out, outStep, ix, iy);
                }
        },
        Schedule::Dynamic, threads);

    for (int c = 0; c < planeCount; ++c) {
        prim::copy(static_cast<const Byte*>(out[c]), outStep, prim::pixelAt(planes[c], planeStep, radius, radius),
                   planeStep, {innerW, innerH});
        results[c]->release();
    }
    return 1;
}

}  // namespace qv
