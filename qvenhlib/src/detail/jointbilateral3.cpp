/*
 * Smooths three planes together with a bilateral filter whose range weights come from three guide
 * planes. Proc checks the input, turns the sigmas into a range table and a list of neighbour
 * offsets, then works through the inner area in bands of rows and short runs of pixels. For each
 * run accumulateRun gathers weighted sums, with one weight per pixel shared by all three planes,
 * and Proc divides by that weight. Results are collected in separate images and written back at
 * the end, so every pixel is computed from unfiltered input.
 */
#include "qvenhlib/detail/jointbilateral3.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "prim/copy.h"
#include "prim/lut.h"
#include "prim/simd.h"
#include "qvutils/entrychecks.h"
#include "qvutils/parallel.h"
#include "qvutils/safeint.h"

namespace qv {

// Differences in units of sigma, ascending. The last entry is a far end stop that gives
// differences beyond 5 sigma a place in the table.
const float BLF3CnJoint::kRangeLevels[13] = {0.0f, 0.15f, 0.25f, 0.5f, 1.0f, 1.25f, 1.5f,
                                             1.75f, 2.0f, 2.25f, 3.0f, 5.0f, 1e20f};
// exp(-t * t) at the levels above, for example 0.7788 at 0.5 and 0.36788 at 1. The two arrays must
// stay matched entry by entry.
const float BLF3CnJoint::kRangeFactors[13] = {1.0f,     0.97775f,   0.93941f,    0.7788f,     0.36788f,
                                              0.20961f, 0.1054f,    0.046771f,   0.018316f,   0.0063297f,
                                              0.00012341f, 1.3888e-11f, 1e-20f};

namespace {

constexpr int kChannels = 3;
constexpr int kRun = 256;  // pixels of a row worked on together, in the first-level cache
// Rows per parallel task: 10 inner rows make 3 bands, the last with 2 rows.
constexpr int kBandRows = 4;

struct Offset {
    int dx, dy;
    float spatial;  // g0 g1 g2
};

// trunc(1.25 s + 0.49) raised to 1 and limited to maxRadius, the largest
// of the three; never below 0.
int windowRadius(const float spatialSigma[3], int maxRadius) {
    int radius = 0;
    for (int k = 0; k < kChannels; ++k) {
        // A sigma of 2 gives trunc(2.99) = 2 and a sigma of 3 gives trunc(4.24) = 4. The cap comes
        // after the raise to 1, so a maxRadius of 0 yields radius 0 and no neighbours.
        int r = truncClamp(1.25 * static_cast<double>(spatialSigma[k]) + 0.49, 1, INT_MAX);
        r = std::min(r, maxRadius);
        radius = std::max(radius, r);
    }
    return radius;
}

// The offsets whose three spatial factors all exceed 0.01, rows first.
std::vector<Offset> windowOffsets(int radius, const float spatialSigma[3]) {
    std::vector<Offset> offsets;
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx) {
            // The centre pixel is left out because accumulateRun adds it with its own weight.
            if (dx == 0 && dy == 0) continue;
            const auto distanceSq = static_cast<float>(dx * dx + dy * dy);
            float g[kChannels];
            bool kept = true;
            for (int k = 0; k < kChannels; ++k) {
                g[k] = std::exp(-distanceSq / (spatialSigma[k] * spatialSigma[k]));
                // The largest sigma sets the radius, but the smallest decides what is kept. With
                // all three at 0.5 the radius is 1: direct neighbours have exp(-4) = 0.018 and
                // stay, diagonal ones have exp(-8) = 0.0003 and drop out.
                kept = kept && g[k] > 0.01f;
            }
            if (kept) offsets.push_back({dx, dy, g[0] * g[1] * g[2]});
        }
    return offsets;
}

// A borrowed, read-only view of three images; the pointer array must outlive it.
struct View {
    IMG<float, 1>* const* images;
    const float* at(int k, int x, int y) const {
        return prim::pixelAt(static_cast<const float*>(images[k]->data), images[k]->step, x, y);
    }
};

// Sums for one run of up to kRun pixels. Each band has its own on the stack, so threads do not
// share it.
struct RunSums {
    float acc[kChannels][kRun];
    float weight[kRun];
};

// Overwrites sums for n pixels from (x0, y), n at most kRun. The caller keeps x0 and y at least
// the window radius away from the image edges, since neighbours are read without bounds checks.
void accumulateRun(const View& planes, const View& guides, const std::vector<Offset>& offsets,
                   const prim::LinearLut& range, float centreWeight, int x0, int y, int n, RunSums* sums) {
    float factor[kRun];
    for (int c = 0; c < kChannels; ++c) {
        const float* v = planes.at(c, x0, y);
        for (int i = 0; i < n; ++i) sums->acc[c][i] = v[i] * centreWeight;
    }
    for (int i = 0; i < n; ++i) sums->weight[i] = centreWeight;
    for (const Offset& o : offsets) {
        for (int c = 0; c < kChannels; ++c) {
            const float* centre = guides.at(c, x0, y);
            const float* other = guides.at(c, x0 + o.dx, y + o.dy);
            for (int i = 0; i < n; ++i) {
                const float f = range(std::fabs(other[i] - centre[i]));
                // Channel 0 assigns, which clears the previous offset's values; the others
                // multiply. A neighbour must therefore resemble the centre in all three guides to
                // count.
                factor[i] = c == 0 ? f : factor[i] * f;
            }
        }
        PRIM_SIMD
        for (int i = 0; i < n; ++i) {
            factor[i] *= o.spatial;
            sums->weight[i] += factor[i];
        }
        for (int c = 0; c < kChannels; ++c) {
            const float* v = planes.at(c, x0 + o.dx, y + o.dy);
            float* acc = sums->acc[c];
            // With centre weight 1, value 10 and one neighbour of 16 at factor 0.5, the sums are
            // 18 and 1.5, which Proc turns into 12.
            PRIM_SIMD
            for (int i = 0; i < n; ++i) acc[i] += v[i] * factor[i];
        }
    }
}

bool allPresent(IMG<float, 1>* const* list) { return usableImages(list, kChannels); }

}  // namespace

// Returns 1 when filtered and 0 when refused; a refusal leaves the planes unchanged. A border as
// wide as the radius also keeps its values, because its windows would leave the image.
int BLF3CnJoint::Proc(IMG<float, 1>* const planes[3], IMG<float, 1>* const guides[3], const float* rangeSigma,
                      const float spatialSigma[3]) {
    if (!allPresent(planes) || !allPresent(guides) || !rangeSigma || !spatialSigma) return 0;
    const float sigma = *rangeSigma;
    if (!std::isfinite(sigma) || !(sigma > 0.0f) || !allFinite(spatialSigma, kChannels) ||
        !std::isfinite(centreWeight))
        return 0;
    const int radius = windowRadius(spatialSigma, maxRadius);
    const prim::Size whole = planes[0]->roiSize();
    // Widened to 64 bits because twice a large radius may not fit an int.
    const std::int64_t innerW64 = whole.width - 2 * static_cast<std::int64_t>(radius);
    const std::int64_t innerH64 = whole.height - 2 * static_cast<std::int64_t>(radius);
    if (innerW64 < 2 || innerH64 < 2) return 0;
    // planes[0] sets the size; the other images may be larger but not smaller.
    for (int c = 0; c < kChannels; ++c)
        for (const IMG<float, 1>* img : {planes[c], guides[c]})
            if (img->roiWidth < whole.width || img->roiHeight < whole.height) return 0;
    const int innerW = static_cast<int>(innerW64), innerH = static_cast<int>(innerH64);

    float levels[13];
    // Scaling the levels lets the table be looked up with raw guide differences. The end stop
    // stays unscaled.
    for (int i = 0; i < 12; ++i) levels[i] = kRangeLevels[i] * sigma;
    levels[12] = kRangeLevels[12];
    const prim::LinearLut range(levels, kRangeFactors, 13);
    if (range.status() != prim::StsNoErr) return 0;  // a sigma so large that 5 sigma passes 1e20
    const std::vector<Offset> offsets = windowOffsets(radius, spatialSigma);

    // The results wait here until every neighbour has been read: the guides
    // may be the planes.
    std::unique_ptr<GIMG<float>> results[kChannels];
    for (auto& result : results) result = std::make_unique<GIMG<float>>(innerW, innerH);

    const View planeView{planes}, guideView{guides};
    const int bands = (innerH + kBandRows - 1) / kBandRows;
    // The work is pixels times window size: a 64 x 64 inner area with 24 offsets counts 4096 * 25
    // = 102400, enough for threads.
    const bool threads =
        static_cast<std::int64_t>(innerW) * innerH * static_cast<std::int64_t>(offsets.size() + 1) >=
        (std::int64_t{1} << 16);
    const float centreWeight = this->centreWeight;
    parallelFor(
        0, bands,
        [&](int band) {
            RunSums sums;
            const int yEnd = std::min(innerH, (band + 1) * kBandRows);
            for (int iy = band * kBandRows; iy < yEnd; ++iy)
                for (int ix = 0; ix < innerW; ix += kRun) {
                    const int n = std::min(kRun, innerW - ix);
                    accumulateRun(planeView, guideView, offsets, range, centreWeight, radius + ix, radius + iy, n,
                                  &sums);
                    for (int c = 0; c < kChannels; ++c) {
                        const float* v = planeView.at(c, radius + ix, radius + iy);
                        float* out = prim::pixelAt(results[c]->data, results[c]->step, ix, iy);
                        // A zero total can occur, for instance with centreWeight 0 and no
                        // neighbours; the pixel then keeps its value and no division by zero takes
                        // place.
                        for (int i = 0; i < n; ++i)
                            out[i] = sums.weight[i] == 0.0f ? v[i] : sums.acc[c][i] * (1.0f / sums.weight[i]);
                    }
                }
        },
        Schedule::Dynamic, threads);

    for (int c = 0; c < kChannels; ++c) {
        prim::copy(static_cast<const float*>(results[c]->data), results[c]->step,
                   prim::pixelAt(planes[c]->data, planes[c]->step, radius, radius), planes[c]->step,
                   {innerW, innerH});
        results[c]->release();
    }
    return 1;
}

}  // namespace qv
