// The three-stage joint upsampler shared by the 8-bit, 16-bit and float
// overloads. A Weigher supplies the sample type's distance and weight:
//   using Dist;                       summed guide distance
//   static Dist absDiff(T a, T b);
//   float operator()(Dist d) const;   the weight of a summed distance
// Integer distances are summed exactly and limited to the sample range,
// which is what adding them one by one with saturation gives.
//
// Every new sample is computed in rows of the working grid, a run of
// pixels at a time, with the sums in single precision in the fixed
// neighbour order a, b, c, d and the result S times the single-precision
// reciprocal of Z. Each output sample depends on its own inputs only, so
// the result is the same for any thread count.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

#include "prim/convert.h"
#include "qvutils/entrychecks.h"
#include "qvutils/img.h"
#include "qvutils/parallel.h"

namespace qv::upsample2x {

constexpr int kMaxPlanes = 4;
constexpr int kRun = 256;

// Guide phases: G(xo, yo) holds the guide at output (2x + xo, 2y + yo).
enum Phase { G00 = 0, G10 = 1, G01 = 2, G11 = 3 };

struct Neighbour {
    Phase phase;
    int dx, dy;   // grid offset of both its guide and its value
    bool centre;  // value from the stage-1 results, else from the low plane
};

struct Stage {
    Phase target;
    int tdx, tdy;
    Neighbour n[4];
};

// Stage 1, cell (x, y) -> output (2x + 1, 2y + 1).
constexpr Stage kCentres{G11, 0, 0, {{G00, 0, 0, false}, {G00, 0, 1, false}, {G00, 1, 0, false}, {G00, 1, 1, false}}};
// Stage 2, cell (x, y) -> output (2x + 1, 2y + 2): left, right, above, below.
constexpr Stage kOddColumns{G10, 0, 1, {{G00, 0, 1, false}, {G00, 1, 1, false}, {G11, 0, 0, true}, {G11, 0, 1, true}}};
// Stage 3, cell (x, y) -> output (2x + 2, 2y + 1): above, below, left, right.
constexpr Stage kOddRows{G01, 1, 0, {{G00, 1, 0, false}, {G00, 1, 1, false}, {G11, 0, 0, true}, {G11, 1, 0, true}}};

// body(i) for i < rows, over threads only when rows x samplesPerRow x cost
// is enough work to pay for waking them.
template <class Body>
void forRows(int rows, int samplesPerRow, int cost, Body&& body) {
    if (prim::detail::worthThreads({samplesPerRow, rows}, cost)) {
        parallelFor(0, rows, body);
        return;
    }
    for (int i = 0; i < rows; ++i) body(i);
}

// How many source samples a placement pass with offset `offset` writes
// along one direction: half = output size / 2, source = source size.
inline int placementCount(int offset, int half, int source) {
    int n = std::min(half, source);
    if (offset + 2 * (n - 1) >= half) --n;
    return n;
}

template <class T>
inline T finish(float v) {
    if constexpr (std::is_floating_point_v<T>) return v;
    else return prim::roundSaturate<T>(v);
}

template <class T>
void place(const GIMG<T>& src, int sw, int sh, GIMG<T>* out, int xo, int yo) {
    const int nc = placementCount(xo, out->roiWidth / 2, sw);
    const int nr = placementCount(yo, out->roiHeight / 2, sh);
    if (nc < 1 || nr < 1) return;
    forRows(nr, nc, 1, [&](int i) {
        const T* s = src.row(i);
        T* d = out->row(yo + 2 * i) + xo;
        for (int j = 0; j < nc; ++j) d[2 * j] = s[j];
    });
}

template <class T, class Weigher>
class JointUpsampler {
public:
    JointUpsampler(GIMG<T>* const* low, GIMG<T>* const* out, int planes, GIMG<T>* const* guides, int guideCount,
                   const Weigher& weigher)
        : low_(low), out_(out), planes_(planes), guides_(guides), guideCount_(guideCount), weigher_(weigher) {
        w_ = std::min(out[0]->roiWidth / 2, low[0]->roiWidth);
        h_ = std::min(out[0]->roiHeight / 2, low[0]->roiHeight);
    }

    int width() const { return w_; }
    int height() const { return h_; }

    // Every temporary is made here, before the first output write.
    void prepare() {
        if (w_ < 1 || h_ < 1) return;
        for (int i = 0; i < 4 * guideCount_; ++i) phases_.push_back(std::make_unique<GIMG<T>>(w_, h_));
        for (int m = 0; m < planes_; ++m) centres_.push_back(std::make_unique<GIMG<T>>(w_, h_));
    }

    void splitGuides() {
        if (phases_.empty()) return;
        forRows(h_, w_, 4 * guideCount_, [&](int y) {
            for (int l = 0; l < guideCount_; ++l) {
                const T* even = guides_[l]->row(2 * y);
                const T* odd = guides_[l]->row(2 * y + 1);
                T* g00 = phase(G00, l)->row(y);
                T* g10 = phase(G10, l)->row(y);
                T* g01 = phase(G01, l)->row(y);
                T* g11 = phase(G11, l)->row(y);
                for (int x = 0; x < w_; ++x) {
                    g00[x] = even[2 * x];
                    g10[x] = even[2 * x + 1];
                    g01[x] = odd[2 * x];
                    g11[x] = odd[2 * x + 1];
                }
            }
        });
    }

    void run() {
        for (int m = 0; m < planes_; ++m)
            place(*low_[m], low_[m]->roiWidth, low_[m]->roiHeight, out_[m], 0, 0);
        if (w_ < 2 || h_ < 2) return;  // no working region
        const int cw = w_ - 1, ch = h_ - 1;

        const int cost = 4 * (guideCount_ + planes_ + 2);  // per new sample
        forRows(ch, cw, cost, [&](int y) {
            Rows rows = rowsOf(kCentres, y);
            float sums[kMaxPlanes][kRun];
            for (int x0 = 0; x0 < cw; x0 += kRun) {
                const int n = std::min(kRun, cw - x0);
                accumulate(rows, x0, n, sums);
                for (int m = 0; m < planes_; ++m) {
                    T* r = centres_[m]->row(y) + x0;
                    for (int i = 0; i < n; ++i) r[i] = finish<T>(sums[m][i]);
                }
            }
        });
        for (int m = 0; m < planes_; ++m) place(*centres_[m], cw, ch, out_[m], 1, 1);

        // A result that no placement writes is not computed; stage 2 never
        // goes below the last centre row nor stage 3 beyond the last centre
        // column, also when the low planes are smaller than half the output.
        const int hw = out_[0]->roiWidth / 2, hh = out_[0]->roiHeight / 2;
        const int columns2 = placementCount(1, hw, cw), rows2 = std::min(placementCount(2, hh, ch), ch - 1);
        const int columns3 = std::min(placementCount(2, hw, cw), cw - 1), rows3 = placementCount(1, hh, ch);
        forRows(std::max(rows2, rows3), 2 * cw, cost, [&](int y) {
            if (y < rows2 && columns2 > 0) between(kOddColumns, y, columns2, 1, 2);
            if (y < rows3 && columns3 > 0) between(kOddRows, y, columns3, 2, 1);
        });
    }

    // Guard rows are verified (raising 103) as the temporaries go.
    void releaseTemporaries() {
        for (auto& p : phases_) p->release();
        for (auto& p : centres_) p->release();
    }

private:
    using Dist = typename Weigher::Dist;

    struct Rows {
        const T* target[kMaxPlanes];
        const T* guide[4][kMaxPlanes];
        const T* value[4][kMaxPlanes];
    };

    GIMG<T>* phase(Phase p, int l) const { return phases_[static_cast<std::size_t>(p * guideCount_ + l)].get(); }

    Rows rowsOf(const Stage& s, int y) const {
        Rows r{};
        for (int l = 0; l < guideCount_; ++l) r.target[l] = phase(s.target, l)->row(y + s.tdy) + s.tdx;
        for (int k = 0; k < 4; ++k) {
            const Neighbour& nb = s.n[k];
            for (int l = 0; l < guideCount_; ++l) r.guide[k][l] = phase(nb.phase, l)->row(y + nb.dy) + nb.dx;
            for (int m = 0; m < planes_; ++m) {
                const GIMG<T>* v = nb.centre ? centres_[m].get() : low_[m];
                r.value[k][m] = v->row(y + nb.dy) + nb.dx;
            }
        }
        return r;
    }

    // sums[m][i] = S_m / Z at cells x0 + i, i < n.
    void accumulate(const Rows& r, int x0, int n, float (&sums)[kMaxPlanes][kRun]) const {
        float z[kRun], w[kRun];
        Dist d[kRun];
        for (int i = 0; i < n; ++i) z[i] = 0.0f;
        for (int m = 0; m < planes_; ++m)
            for (int i = 0; i < n; ++i) sums[m][i] = 0.0f;
        for (int k = 0; k < 4; ++k) {
            if (guideCount_ == 0) {
                for (int i = 0; i < n; ++i) d[i] = Dist{};
            } else {
                const T* t = r.target[0] + x0;
                const T* g = r.guide[k][0] + x0;
                for (int i = 0; i < n; ++i) d[i] = Weigher::absDiff(t[i], g[i]);
                for (int l = 1; l < guideCount_; ++l) {
                    t = r.target[l] + x0;
                    g = r.guide[k][l] + x0;
                    for (int i = 0; i < n; ++i) d[i] += Weigher::absDiff(t[i], g[i]);
                }
            }
            for (int i = 0; i < n; ++i) w[i] = weigher_(d[i]);
            for (int m = 0; m < planes_; ++m) {
                const T* v = r.value[k][m] + x0;
                for (int i = 0; i < n; ++i) sums[m][i] += w[i] * static_cast<float>(v[i]);
            }
            for (int i = 0; i < n; ++i) z[i] += w[i];
        }
        for (int i = 0; i < n; ++i) z[i] = 1.0f / z[i];
        for (int m = 0; m < planes_; ++m)
            for (int i = 0; i < n; ++i) sums[m][i] *= z[i];
    }

    // Stage 2 or 3 on grid row y, written straight to the output at
    // (xo + 2x, yo + 2y) for x < columns.
    void between(const Stage& s, int y, int columns, int xo, int yo) const {
        Rows rows = rowsOf(s, y);
        float sums[kMaxPlanes][kRun];
        for (int x0 = 0; x0 < columns; x0 += kRun) {
            const int n = std::min(kRun, columns - x0);
            accumulate(rows, x0, n, sums);
            for (int m = 0; m < planes_; ++m) {
                T* o = out_[m]->row(yo + 2 * y) + xo + 2 * x0;
                for (int i = 0; i < n; ++i) o[2 * i] = finish<T>(sums[m][i]);
            }
        }
    }

    GIMG<T>* const* low_;
    GIMG<T>* const* out_;
    int planes_;
    GIMG<T>* const* guides_;
    int guideCount_;
    const Weigher& weigher_;
    int w_ = 0, h_ = 0;
    std::vector<std::unique_ptr<GIMG<T>>> phases_;
    std::vector<std::unique_ptr<GIMG<T>>> centres_;
};

// Whether the planes hold what the working grid of plane 0 (w x h) reads
// and writes: every plane present and usable, each low plane at least the
// grid, each output at least output 0, each guide at least twice the grid.
template <class T>
bool planesFit(GIMG<T>* const* low, GIMG<T>* const* out, int planeCount, GIMG<T>* const* guides, int guideCount) {
    if (!usableImages(low, planeCount) || !usableImages(out, planeCount)) return false;
    if (guideCount > 0 && !usableImages(guides, guideCount)) return false;
    const prim::Size outSize = out[0]->roiSize();
    const int w = std::min(outSize.width / 2, low[0]->roiWidth), h = std::min(outSize.height / 2, low[0]->roiHeight);
    for (int m = 0; m < planeCount; ++m)
        if (low[m]->roiWidth < w || low[m]->roiHeight < h || out[m]->roiWidth < outSize.width ||
            out[m]->roiHeight < outSize.height)
            return false;
    for (int l = 0; l < guideCount; ++l)
        if (guides[l]->roiWidth < 2 * w || guides[l]->roiHeight < 2 * h) return false;
    return true;
}

// The refusals shared by every overload.
template <class T>
bool acceptable(GIMG<T>* const* low, GIMG<T>* const* out, int planeCount, GIMG<T>* const* guides, int guideCount,
                int fewestGuides, float sigma) {
    return planeCount >= 1 && planeCount <= kMaxPlanes && guideCount >= fewestGuides && guideCount <= 4 &&
           std::isfinite(sigma) && sigma > 0.0f && planesFit(low, out, planeCount, guides, guideCount);
}

// Weights of integer samples from a table over the whole sample range.
template <class T>
struct TableWeigher {
    using Dist = std::int32_t;
    static constexpr Dist kTop = std::numeric_limits<T>::max();
    const T* table;
    static Dist absDiff(T a, T b) { return a > b ? Dist{a} - Dist{b} : Dist{b} - Dist{a}; }
    float operator()(Dist d) const { return static_cast<float>(table[d < kTop ? d : kTop]); }
};

// entry d = trunc(exp(-0.5 d / sigma) * top), 1 where that is below 1.4.
template <class T>
void fillWeightTable(T* table, int entries, float sigma) {
    const double s = sigma;
    const double top = std::numeric_limits<T>::max();
    forRows(entries, 1, 16, [&](int d) {
        const double t = std::exp((d / s) * -0.5) * top;
        table[d] = t < 1.4 ? T{1} : static_cast<T>(t);
    });
}

template <class T, class Weigher>
int upsample(GIMG<T>* const* low, GIMG<T>* const* out, int planeCount, GIMG<T>* const* guides, int guideCount,
             const Weigher& weigher) {
    JointUpsampler<T, Weigher> job(low, out, planeCount, guides, guideCount, weigher);
    job.prepare();
    job.splitGuides();
    job.run();
    job.releaseTemporaries();
    return 1;
}

}  // namespace qv::upsample2x
