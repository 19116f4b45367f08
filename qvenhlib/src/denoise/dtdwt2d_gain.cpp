/*
 * Supplies the row arithmetic for wavelet shrinkage and the task scheduling around it. analyzeAll
 * loads the planes into band A of their transforms and analyses them, bandRowRanges splits the
 * detail bands into pieces of work, and synthesizeAll rebuilds the planes and stores them.
 * Shrinking belongs between the two and changes the bands in place. Latches count finished tasks,
 * so the number of arrivals has to match the number each latch was created with.
 */
#include "dtdwt2d_gain.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "prim/signal.h"
#include "prim/simd.h"

namespace qv::wavelet_gain {

namespace {
constexpr int kDone = 0;
constexpr int kErrRefused = 4;
constexpr int kErrLevels = 5;
constexpr int kErrNoTransform = 9;

// clamp with a NaN taking the lower bound (the comparisons fail for it)
inline float clampToRange(float g, float low, float high) {
    g = g >= low ? g : low;
    return g > high ? high : g;
}
}  // namespace

void rampRow(const float* m, Ramp r, float* out, int n) {
    const float t = r.threshold, f = r.factor;
    PRIM_SIMD
    for (int x = 0; x < n; ++x) out[x] = (m[x] - t) * f;
}

// The epsilon keeps the division finite where a magnitude in the denominator is 0.
void ratioRow(const float* numerator, float threshold, const float* denominator, float epsilon, float* out, int n) {
    PRIM_SIMD
    for (int x = 0; x < n; ++x) out[x] = (numerator[x] - threshold) / (denominator[x] + epsilon);
}

// With a steer row the larger of steer and the own ramp is clamped: steer 0.7 and own 0.4 within 0
// to 1 give 0.7. A NaN in steer loses the comparison to own, and a NaN in own ends as low.
void gainRow(const float* m, Ramp r, const float* steer, float low, float high, float* gain, int n) {
    const float t = r.threshold, f = r.factor;
    if (!steer) {
        PRIM_SIMD
        for (int x = 0; x < n; ++x) gain[x] = clampToRange((m[x] - t) * f, low, high);
        return;
    }
    PRIM_SIMD
    for (int x = 0; x < n; ++x) {
        const float own = (m[x] - t) * f;
        gain[x] = clampToRange(steer[x] > own ? steer[x] : own, low, high);
    }
}

void clampRow(const float* term, float low, float high, float* gain, int n) {
    PRIM_SIMD
    for (int x = 0; x < n; ++x) gain[x] = clampToRange(term[x], low, high);
}

// One real gain on both parts scales the magnitude and, when positive, keeps the phase.
void applyRow(float* re, float* im, const float* gain, int n) {
    PRIM_SIMD
    for (int x = 0; x < n; ++x) {
        re[x] *= gain[x];
        im[x] *= gain[x];
    }
}

// Writes as many samples as the band's roiWidth, so out needs room for that many. A scale of
// exactly 1 skips the second loop.
void magnitudeRow(CDTDWT2d& t, int level, int orientation, int y, float scale, float* out) {
    const GIMG<float>& re = *t.getBand(level, orientation, true);
    const GIMG<float>& im = *t.getBand(level, orientation, false);
    prim::magnitude(re.row(y), im.row(y), out, re.roiWidth);
    if (scale == 1.0f) return;
    PRIM_SIMD
    for (int x = 0; x < re.roiWidth; ++x) out[x] *= scale;
}

// A negative count goes to raiseCode, while one above kMaxLevels is a returned code. Zero levels
// pass, and the functions below then skip the filtering.
int checkLevels(int levels) {
    if (levels < 0) raiseCode(kErrLevels);
    return levels > kMaxLevels ? kErrRefused : kDone;
}

int makeTransforms(TransformPtr* const* transforms, int count, int width, int height, int levels) {
    // Old transforms are released first, so that old and new ones do not occupy memory together.
    for (int i = 0; i < count; ++i) transforms[i]->reset();
    try {
        for (int i = 0; i < count; ++i) {
            transforms[i]->reset(new (std::nothrow) CDTDWT2d(width, height, levels));
            // This slot and the later ones are null after the reset above, which the loop below
            // detects; it then clears the whole set.
            if (!*transforms[i]) break;
        }
    } catch (int) {
        // No memory for a band, or an empty size: no transform can be made.
        for (int i = 0; i < count; ++i) transforms[i]->reset();
        return kErrNoTransform;
    }
    for (int i = 0; i < count; ++i)
        if (!*transforms[i]) {
            for (int j = 0; j < count; ++j) transforms[j]->reset();
            return kErrNoTransform;
        }
    return kDone;
}

bool sameSizes(GIMG<float>* const* planes, int count, int width, int height) {
    // usableImage comes first, so a plane it rejects is not dereferenced.
    for (int i = 0; i < count; ++i)
        if (!usableImage(planes[i]) || planes[i]->roiWidth != width || planes[i]->roiHeight != height) return false;
    return true;
}

namespace {

// Rows of a detail band a shrinking task takes: about this many samples,
// so that the level-0 bands spread over the team.
constexpr std::int64_t kShrinkSamples = 1 << 16;
// Rows of a plane a storing task takes.
constexpr int kStoreRows = 16;

}  // namespace

void analyzeTrees(TaskTeam& team, CDTDWT2d& t, TaskTeam::Latch& analysed) {
    for (int m = 0; m < 2; ++m) {
        // The two later-level tasks are added once the first half of level 0 is done, as they
        // continue from it. Each m yields three arrivals, six per transform. The captured
        // references have to stay valid until the latch is complete.
        team.add([&team, &t, &analysed, m] {
            t.analyzeFirstLevel(m, 0);
            for (int n = 0; n < 2; ++n)
                team.add([&t, &analysed, m, n] {
                    t.analyzeLaterLevels(m, n);
                    analysed.arrive();
                });
        });
        team.add([&t, &analysed, m] {
            t.analyzeFirstLevel(m, 1);
            analysed.arrive();
        });
    }
}

void synthesizeColumns(TaskTeam& team, CDTDWT2d& t, TaskTeam::Latch& columns) {
    for (int m = 0; m < 2; ++m) {
        team.add([&t, &columns, m] {
            t.synthesizeFirstLevelColumns(m, 1);
            columns.arrive();
        });
        // Runs after both later-level tasks of this m have arrived, the reverse of the analysis
        // order. The tasks hold the shared pointer by value, which keeps the join alive. Each m
        // gives two arrivals, four per transform.
        auto lowHalf = std::make_shared<TaskJoin>(team, 2, [&t, &columns, m] {
            t.synthesizeFirstLevelColumns(m, 0);
            columns.arrive();
        });
        for (int n = 0; n < 2; ++n)
            team.add([&t, m, n, lowHalf] {
                t.synthesizeLaterLevels(m, n);
                lowHalf->arrive();
            });
    }
}

std::vector<BandRows> bandRowRanges(const CDTDWT2d& t) {
    std::vector<BandRows> ranges;
    for (int level = 0; level < t.levels; ++level) {
        const CDTDWT2dBand& band = *t.bands[level][0][0][1];
        const int rows = band.bandHeight();
        const std::int64_t samples = static_cast<std::int64_t>(band.bandWidth()) * rows;
        // At least one part, and never more parts than rows, so no range is empty. A band of 1024
        // by 300 has 307200 samples, which gives 4 parts of 75 rows.
        const int parts = static_cast<int>(std::clamp<std::int64_t>(samples / kShrinkSamples, 1, rows));
        // Starts at 1, so band 0 gets no range and is not shrunk.
        for (int k = 1; k < 4; ++k)
            for (int p = 0; p < parts; ++p) ranges.push_back({level, k, rows * p / parts, rows * (p + 1) / parts - 1});
    }
    return ranges;
}

bool worthTeam(const CDTDWT2d& t) {
    return prim::detail::worthThreads(static_cast<std::int64_t>(t.bandA->bandWidth()) * t.bandA->bandHeight());
}

bool analyzeAll(TaskTeam& team, const TransformSet& set) {
    // Room for four planes; each task writes its own entry, and the entries are read after the
    // latch.
    int refused[4] = {};
    // The level-0 halves and later-level chains of every transform; a plane
    // its band refuses arrives for all six of its transform.
    TaskTeam::Latch analysed(team, 6 * set.count);
    for (int i = 0; i < set.count; ++i)
        team.add([&, i] {
            CDTDWT2d& t = *set.transforms[i];
            const GIMG<float>& plane = *set.planes[i];
            refused[i] = t.bandA->load(plane.data, plane.step, plane.roiWidth, plane.roiHeight);
            if (refused[i] || t.levels == 0) {
                // Without these six arrivals the wait below would never see its full count.
                for (int k = 0; k < 6; ++k) analysed.arrive();
                return;
            }
            // A plane smaller than band A is loaded with its own period; the
            // transform is periodic in the band.
            t.bandA->wrapBorder();
            analyzeTrees(team, t, analysed);
        });
    if (!team.helpUntil(analysed)) return false;
    for (int i = 0; i < set.count; ++i)
        if (refused[i]) return false;
    return true;
}

void synthesizeAll(TaskTeam& team, const TransformSet& set) {
    CDTDWT2d* const* stored = set.transforms + set.firstStored;
    GIMG<float>* const* planes = set.planes + set.firstStored;
    // The first stored transform stands for all of them, so they have to share levels and band
    // size.
    const int levels = stored[0]->levels;
    if (levels > 0) {
        TaskTeam::Latch columns(team, 4 * set.stored);
        for (int i = 0; i < set.stored; ++i) synthesizeColumns(team, *stored[i], columns);
        // Returning here leaves the planes unwritten.
        if (!team.helpUntil(columns)) return;
    }
    // The rows of band A in bands, each row stored as soon as it is made
    // (the working size is never smaller than the plane).
    const int rows = stored[0]->bandA->bandHeight();
    // Rounds up: 100 rows give 7 strips, the last holding rows 96 to 99.
    const int parts = (rows + kStoreRows - 1) / kStoreRows;
    team.runEach(parts * set.stored, [&](int task) {
        // task / parts is the plane and task % parts the strip. With 7 strips, task 9 is plane 1,
        // strip 2, rows 32 to 47.
        CDTDWT2d& t = *stored[task / parts];
        GIMG<float>& plane = *planes[task / parts];
        const int first = task % parts * kStoreRows, last = std::min(rows, first + kStoreRows) - 1;
        if (levels > 0) t.synthesizeFirstLevelRows(first, last);
        // Band A can be larger than the plane, so the copy is cut at the plane's edges; a strip
        // wholly below the plane copies nothing.
        const int height = std::min(last + 1, plane.roiHeight);
        const int width = std::min(plane.roiWidth, t.bandA->bandWidth());
        for (int y = first; y < height; ++y) std::memcpy(plane.row(y), t.bandA->row(y), sizeof(float) * width);
    });
}

}  // namespace qv::wavelet_gain
