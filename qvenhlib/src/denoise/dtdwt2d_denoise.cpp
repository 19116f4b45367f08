#include "qvenhlib/denoise/dtdwt2d_denoise.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "prim/core.h"
#include "prim/simd.h"
#include "qvutils/entrychecks.h"
#include "qvutils/parallel.h"
#include "dtdwt2d_gain.h"

namespace qv {

namespace {

constexpr int kDone = 0;
constexpr int kErrRefused = 4;
constexpr int kErrNoTransform = 9;

// The gain laws, one band row at a time: p the gain, q work space (|w|^2,
// or |w|^2 + 1e-14 for the garrote); the float operations of the
// whole-band form, in the same order.
struct GarroteGain {
    float lambda2;
    void operator()(const float* re, const float* im, float* p, float* q, int n) const {
        const float l2 = lambda2;
        PRIM_SIMD
        for (int x = 0; x < n; ++x) {
            const float m2 = re[x] * re[x] + im[x] * im[x];
            q[x] = m2 + 1e-14f;
            const float d = m2 - l2;
            p[x] = (d < 0.0f ? 0.0f : d) / q[x];
        }
    }
};

struct RampGain {
    float low2;
    float inverseSpan;
    void operator()(const float* re, const float* im, float* p, float* q, int n) const {
        const float l2 = low2, inv = inverseSpan;
        PRIM_SIMD
        for (int x = 0; x < n; ++x) {
            q[x] = re[x] * re[x] + im[x] * im[x];
            const float g = (q[x] - l2) * inv;
            p[x] = g < 0.0f ? 0.0f : (g > 1.0f ? 1.0f : g);
        }
    }
};

}  // namespace

CDTDWT2dDenoise::~CDTDWT2dDenoise() { delete transform; }

int CDTDWT2dDenoise::setup(int width, int height, int levels) {
    if (transform && width == this->width && height == this->height && levels == this->levels) return kDone;
    delete transform;
    transform = nullptr;
    this->width = this->height = this->levels = 0;
    try {
        transform = new (std::nothrow) CDTDWT2d(width, height, levels);
    } catch (int code) {
        if (code != kErrRefused) throw;  // the level code and the allocation codes go to the caller
        return kErrNoTransform;          // an empty plane: no transform can be made
    }
    if (!transform) return kErrNoTransform;
    this->width = width;
    this->height = height;
    this->levels = levels;
    return kDone;
}

namespace {

// Rows first..last of detail band k of a level: the two orientations that
// band k holds ((n, k) for column trees n = 0, 1) made complex, shrunk and
// made real again, a row at a time while it is in cache. The same float
// operations as mixing the whole level, shrinking every orientation and
// unmixing the level.
template <class Gain>
void shrinkRows(CDTDWT2d& t, const wavelet_gain::BandRows& r, const Gain& gain) {
    CDTDWT2dBand* const parts[2][2] = {{t.bands[r.level][0][0][r.k], t.bands[r.level][1][0][r.k]},
                                       {t.bands[r.level][0][1][r.k], t.bands[r.level][1][1][r.k]}};
    const int width = parts[0][0]->bandWidth();
    // The gain and the squared magnitude of one row (rows 0 and 1).
    GIMG<float> work(width, 2);
    float* gainRow = work.row(0);
    float* squareRow = work.row(1);
    for (int y = r.first; y <= r.last; ++y) {
        t.mixRow(r.level, r.k, y);
        for (const auto& orientation : parts) {
            float* re = orientation[0]->row(y);
            float* im = orientation[1]->row(y);
            gain(re, im, gainRow, squareRow, width);
            PRIM_SIMD
            for (int x = 0; x < width; ++x) {
                re[x] *= gainRow[x];
                im[x] *= gainRow[x];
            }
        }
        t.mixRow(r.level, r.k, y);
    }
    for (const auto& orientation : parts) orientation[0]->image->status = orientation[1]->image->status = prim::StsNoErr;
    work.release();
}

}  // namespace

// Forward, shrinkage and inverse as tasks of whole trees or halves of a
// level-0 tree pair, row ranges of bands and row ranges of the plane, on
// one team whose idle threads sleep. Forward: the four halves of level 0,
// each low-pass half then handing its two trees' later levels to the team.
// Inverse: each tree's levels down to 1 beside the level-0 column passes of
// the high-pass halves; the low-pass halves once their two trees are done;
// then the plane's rows. The codes of the transform steps are not reported
// (a transform made by setup gives them consistent sizes). A small plane
// stays on the calling thread.
template <class Gain>
int CDTDWT2dDenoise::shrink(GIMG<float>& plane, const Gain& gain) {
    if (!transform || plane.width != width || plane.height != height || !usableImage(plane)) return kErrRefused;
    // A plane the band refuses leaves the band as it was: the transform
    // must not run on it.
    CDTDWT2d& t = *transform;
    if (levels == 0) return t.bandA->load(plane.data, plane.step, width, height) != 0 ? kErrRefused : kDone;
    bool refused = false;
    {
        const std::vector<wavelet_gain::BandRows> ranges = wavelet_gain::bandRowRanges(t);
        const int rows = t.bandA->bandHeight();
        TaskTeam team;
        team.run(
            [&] {
                // Loading inside the team's region too: its threads then
                // sleep meanwhile instead of waiting for the region in the
                // runtime's own way (spinning, by default).
                refused = t.bandA->load(plane.data, plane.step, width, height) != 0;
                if (refused) return;
                t.bandA->wrapBorder();
                // Forward: two high-pass halves and four later-level chains.
                TaskTeam::Latch analysed(team, 6);
                wavelet_gain::analyzeTrees(team, t, analysed);
                if (!team.helpUntil(analysed)) return;
                if (!team.runEach(static_cast<int>(ranges.size()),
                                [&](int i) { shrinkRows(t, ranges[i], gain); }))
                    return;
                // Inverse: every level-0 column half, the low-pass ones
                // joined to the chains of their two trees.
                TaskTeam::Latch columns(team, 4);
                wavelet_gain::synthesizeColumns(team, t, columns);
                if (!team.helpUntil(columns)) return;
                // Each row of the plane stored as soon as it is made (the
                // working size is never smaller than the plane), so that
                // the team's threads all finish together.
                auto planeRows = [&](int y) {
                    t.synthesizeFirstLevelRows(y, y);
                    if (y < height) std::memcpy(plane.row(y), t.bandA->row(y), sizeof(float) * width);
                };
                team.run(
                    rows, [](void* step, int y) { (*static_cast<decltype(planeRows)*>(step))(y); }, &planeRows);
            },
            wavelet_gain::worthTeam(t));
    }
    return refused ? kErrRefused : kDone;
}

int CDTDWT2dDenoise::Smooth(GIMG<float>& plane, float lambda) {
    if (!std::isfinite(lambda)) return kErrRefused;
    return shrink(plane, GarroteGain{lambda * lambda});
}

int CDTDWT2dDenoise::denoise(GIMG<float>& plane, float lowThreshold, float highThreshold) {
    if (!allFinite({lowThreshold, highThreshold})) return kErrRefused;
    const float high = lowThreshold > highThreshold ? lowThreshold + 1e-7f : highThreshold;
    const float low2 = lowThreshold * lowThreshold;
    return shrink(plane, RampGain{low2, 1.0f / (high * high + 1e-10f - low2)});
}

}  // namespace qv
