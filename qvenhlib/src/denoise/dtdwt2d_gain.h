// What the colour wavelet denoisers share: their transform sets (made,
// loaded, inverted and stored together) and the one gain law that shrinks a
// complex band,
//
//   gain = clamp(max((m - threshold) x factor, steer), low, high)
//   factor = top / (scale x threshold + epsilon)
//
// with m the coefficient magnitude and steer an optional term from another
// plane (the luminance), which can only raise the gain. The denoisers
// differ only in the constants. Everything runs one band row at a time, so
// no band-sized gain maps are made; the maximum keeps the gain where the
// steering term is not greater (a compare and a masked copy), and a NaN
// gain takes the lower bound, so a NaN threshold removes the coefficient
// instead of spreading NaN over the plane.
#pragma once

#include <memory>
#include <vector>

#include "qvenhlib/denoise/dtdwt2d.h"
#include "qvutils/entrychecks.h"
#include "qvutils/img.h"
#include "qvutils/parallel.h"

namespace qv::wavelet_gain {

// The noise weights cover six levels: more cannot be denoised.
constexpr int kMaxLevels = 6;

struct Ramp {
    float threshold;
    float factor;
};
inline Ramp ramp(float threshold, float scale, float top, float epsilon) {
    return {threshold, top / (scale * threshold + epsilon)};
}

// out = (m - ramp.threshold) x ramp.factor
void rampRow(const float* m, Ramp r, float* out, int n);
// out = (numerator - threshold) / (denominator + epsilon)
void ratioRow(const float* numerator, float threshold, const float* denominator, float epsilon, float* out, int n);
// gain = clamp(max(ramp of m, steer), low, high); steer may be null.
void gainRow(const float* m, Ramp r, const float* steer, float low, float high, float* gain, int n);
// gain = clamp(term, low, high)
void clampRow(const float* term, float low, float high, float* gain, int n);
// Both parts of one band row times the gain.
void applyRow(float* re, float* im, const float* gain, int n);
// |re + i im| of one row of a level's orientation, times scale when not 1.
void magnitudeRow(CDTDWT2d& t, int level, int orientation, int y, float scale, float* out);

// The transforms of one denoiser, all of one size and level count.
using TransformPtr = std::unique_ptr<CDTDWT2d>;

// 0 for a level count the denoisers take; 4 for levels above 6 (the
// denoisers refuse them before changing anything); raises 5 below 0.
int checkLevels(int levels);

// Replaces the `count` transforms by new ones for width x height planes.
// 0; 9, with every transform deleted, when one cannot be made (no memory,
// or an empty size).
int makeTransforms(TransformPtr* const* transforms, int count, int width, int height, int levels);

// True when every plane is usable (entrychecks.h) and its region exactly
// width x height samples.
bool sameSizes(GIMG<float>* const* planes, int count, int width, int height);

// The planes of one denoiser call, each with its transform: all are
// loaded and transformed; `stored` of them from `firstStored` on are
// changed, inverted and stored back into their planes.
struct TransformSet {
    CDTDWT2d* const* transforms;
    GIMG<float>* const* planes;
    int count;
    int firstStored;
    int stored;
};

// Rows first..last of detail band k (1..3) of a level: the two
// orientations that band holds, a task's share of the shrinkage.
struct BandRows {
    int level, k, first, last;
};
std::vector<BandRows> bandRowRanges(const CDTDWT2d& transform);

// The task schedule of one transform on a team. Analysis of a loaded band
// A: the four halves of level 0, each low-pass half handing its two trees'
// later levels on; `analysed` gets six arrivals. Synthesis down to the
// level-0 column passes: the high-pass halves at once, each low-pass half
// once its two trees' later levels are done; `columns` gets four arrivals.
void analyzeTrees(TaskTeam& team, CDTDWT2d& transform, TaskTeam::Latch& analysed);
void synthesizeColumns(TaskTeam& team, CDTDWT2d& transform, TaskTeam::Latch& columns);

// Each plane into band A of its transform and the analysis, as tasks of
// the team (the trees of every transform side by side); returns once all
// are done. False when a band refused its plane (fewer samples than
// 2^levels in a direction): the transforms then hold nothing usable, and
// no plane was touched.
bool analyzeAll(TaskTeam& team, const TransformSet& set);
// The stored transforms' synthesis and their planes' rows, as tasks of the
// team; returns once every stored plane is written.
void synthesizeAll(TaskTeam& team, const TransformSet& set);
// Whether a plane of this size is worth the team's threads.
bool worthTeam(const CDTDWT2d& transform);

// The whole denoiser call: analysis, then for every level and orientation
// fn(level, orientation, y, work) on each band row y (work: a per-task
// image of `workRows` rows of the band width), rows of different bands
// and orientations side by side, then synthesis and storing;
// after(i) for each stored plane i once it is stored. Each band row is
// made complex (the transform's mixing) just before fn sees it in every
// transform, and real again right after in the stored ones, while it is
// in cache: the float operations of forward, shrinking and inverse(false),
// in the same order, so the result is theirs bit for bit. False, with no
// plane touched, when a band refused its plane.
template <class Fn, class After>
bool shrinkAll(const TransformSet& set, int workRows, Fn&& fn, After&& after) {
    CDTDWT2d& first = *set.transforms[0];
    const std::vector<BandRows> ranges = bandRowRanges(first);
    bool loaded = false;
    TaskTeam team;
    team.run(
        [&] {
            if (!analyzeAll(team, set)) return;
            loaded = true;
            TaskTeam::Latch shrunk(team, static_cast<int>(ranges.size()));
            for (const BandRows& r : ranges)
                team.add([&, r] {
                    const int orientations[2] = {CDTDWT2d::orientationOf(r.level, 0, r.k),
                                                 CDTDWT2d::orientationOf(r.level, 1, r.k)};
                    GIMG<float> work(first.bands[r.level][0][0][r.k]->bandWidth(), workRows);
                    for (int y = r.first; y <= r.last; ++y) {
                        for (int i = 0; i < set.count; ++i) set.transforms[i]->mixRow(r.level, r.k, y);
                        for (int o : orientations) fn(r.level, o, y, work);
                        for (int i = set.firstStored; i < set.firstStored + set.stored; ++i)
                            set.transforms[i]->mixRow(r.level, r.k, y);
                    }
                    work.release();
                    shrunk.arrive();
                });
            if (!team.helpUntil(shrunk)) return;
            synthesizeAll(team, set);
            if (team.failed()) return;
            // The calling thread's row loops (a toggle filter) on the team.
            TaskTeam::RowsOnTeam rows(team);
            for (int i = set.firstStored; i < set.firstStored + set.stored; ++i) after(i);
        },
        worthTeam(first));
    return loaded;
}

}  // namespace qv::wavelet_gain
