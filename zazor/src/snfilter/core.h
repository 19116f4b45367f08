// The one core of the six similarity-weighted smoothing members: sample
// type (float or 8-bit) x layout (one plane, Y U V, R G B).
//
// The window offsets that pass the cut-off become a list of taps before any
// pixel is touched; each row of the rectangle then runs through every tap
// in frame, row, column order, so a sample's sums are built in the same
// order whichever thread takes its row. Sums live in rows of the thread's
// own, results in planes of the rectangle's size, copied into the centre
// image once every row is done (a frame may be the centre image).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "prim/convert.h"
#include "prim/copy.h"
#include "prim/core.h"
#include "prim/lut.h"
#include "prim/median.h"
#include "prim/simd.h"
#include "qvutils/parallel.h"
#include "zazor/imagebuf.h"
#include "zazor/susanradius.h"
#include "../bytetable_avx2.h"
#include "rows.h"

namespace zazor::snfilter {

enum class Layout { One, Yuv, Rgb };

constexpr int planeCount(Layout l) { return l == Layout::One ? 1 : 3; }
constexpr int sigmaCount(Layout l) { return l == Layout::One ? 1 : (l == Layout::Yuv ? 2 : 3); }
constexpr int groupCount(Layout l) { return l == Layout::Yuv ? 2 : 1; }
constexpr int kMaxFrames = 7;
constexpr float kCutOff = 0.05f;

// The planes of one image, as the core reads and writes them.
template <class T>
struct Planes {
    T* plane[3] = {nullptr, nullptr, nullptr};
    int step = 0;
    ImageSize size;
};

template <class T>
Planes<T> planesOf(ImageBuf<T>* b) {
    Planes<T> p;
    if (!b) return p;
    p.plane[0] = b->data;
    p.step = b->step;
    p.size = b->size;
    return p;
}

template <class T>
Planes<T> planesOf(ImageBuf3<T>* b) {
    Planes<T> p;
    if (!b) return p;
    for (int k = 0; k < 3; ++k) p.plane[k] = b->plane[k];
    p.step = b->step;
    p.size = b->size;
    return p;
}

// What differs between the members besides sample type and layout.
struct MemberRules {
    float weightStart;       // start of every weight sum
    float valueStart;        // start of every value sum
    bool truncatedMask;      // SUSAN mask of an 8-bit member: weight sum toward zero (else nearest)
    bool keepCentreUnweighted;  // plain mode: a sample without weight keeps its value
};

// Piecewise-linear similarity of a float member: breakpoints t * x_k, the
// last one fixed.
struct Curve {
    static constexpr int kPoints = 13;
    float levels[kPoints];
    float values[kPoints];
    explicit Curve(float t = 1.0f) {
        static constexpr float x[kPoints - 1] = {0.0f, 0.15f, 0.25f, 0.5f, 1.0f, 1.25f, 1.5f, 1.75f, 2.0f, 2.25f, 3.0f, 5.0f};
        static constexpr float v[kPoints] = {1.0f,      0.97775f,  0.93941f,   0.7788f,     0.36788f,
                                             0.20961f,  0.1054f,   0.046771f,  0.018316f,   0.0063297f,
                                             0.00012341f, 1.3888e-11f, 1e-20f};
        for (int k = 0; k < kPoints - 1; ++k) levels[k] = t * x[k];
        levels[kPoints - 1] = 1e20f;
        for (int k = 0; k < kPoints; ++k) values[k] = v[k];
    }
    // In place over n samples of one row.
    void apply(float* row, int n) const { prim::lutLinearInPlace(row, 0, {n, 1}, levels, values, kPoints); }
};

// The 8-bit similarity table: trunc(250 exp(-(i/t)^2)) in double.
inline void similarityTable(float t, std::uint8_t table[256]) {
    for (int i = 0; i < 256; ++i) {
        const double q = static_cast<double>(i) / static_cast<double>(t);
        const double v = 250.0 * std::exp(-(q * q));
        table[i] = v >= 1.0 ? static_cast<std::uint8_t>(std::min(v, 255.0)) : 0;  // NaN (t = 0 at i = 0) gives 0
    }
}

// A table entry times q over 128, rounded and saturated as the 8-bit
// scaled multiply does it.
inline void scaledTable(const std::uint8_t table[256], std::uint8_t q, std::uint8_t out[256]) {
    for (int i = 0; i < 256; ++i) out[i] = prim::detail::scaleSaturate<std::uint8_t>(std::int64_t{table[i]} * q, 7);
}

// One window offset of one frame that passes the cut-off.
struct Tap {
    int frame, dx, dy;
    float w[3];        // combined weight of each sigma
    bool luma, chroma;  // the groups of a Y U V member it feeds
    // 8-bit members: offsets into the tap tables of the scaled tables this
    // tap reads (one plane: [0]; Y U V: luma [0], chroma of Y [1], of U V
    // [2]; R G B: [0..2]).
    int table[3];
    int chunks[3];  // bytetable::chunksOf of each of those tables
};

template <class T, Layout L>
class Smoother {
public:
    static constexpr int P = planeCount(L);
    static constexpr int S = sigmaCount(L);
    static constexpr int G = groupCount(L);
    static constexpr bool kFloat = std::is_floating_point_v<T>;

    Smoother(const MemberRules& rules, const float* t, const float* sigma) : rules_(rules) {
        for (int j = 0; j < S; ++j) {
            t_[j] = t[j];
            sigma_[j] = sigma[j];
        }
        radius_ = susanMaxMaskRadius(sigma_, S);
    }

    int run(Planes<T>* const* frames, int count, Planes<T>& centre, const ImageRect* rect, const float* frameWeights,
            int plainMode) {
        if (!accepts(frames, count, centre, rect, frameWeights)) return 0;
        rect_ = *rect;
        plain_ = plainMode != 0;
        makeTaps(frames, count, frameWeights);
        const int w = rect_.width, h = rect_.height;

        // Every allocation comes before the first write.
        ImageBuf<T> result[P];
        for (int p = 0; p < P; ++p) result[p].alloc(w, h);
        const int team = std::max(1, prim::threadCount());
        std::unique_ptr<Scratch[]> scratch(new Scratch[team]);
        for (int i = 0; i < team; ++i) scratch[i].alloc(w);

        constexpr int kBand = 8;
        const int bands = (h + kBand - 1) / kBand;
        const bool threads = static_cast<std::int64_t>(w) * h * std::max<std::size_t>(taps_.size(), 1) >= (1 << 16);
        qv::parallelForSlots(
            0, bands,
            [&](int b, int slot) {
                Scratch& mine = scratch[slot];
                for (int v = b * kBand; v < std::min(h, (b + 1) * kBand); ++v) smoothRow(frames, centre, v, mine, result);
            },
            qv::Schedule::Dynamic, threads);

        for (int p = 0; p < P; ++p)
            prim::copy(result[p].data, result[p].step, prim::pixelAt(centre.plane[p], centre.step, rect_.x, rect_.y),
                       centre.step, {w, h});
        return 1;
    }

private:
    // A thread's rows: sums, differences and weights, medians.
    struct Scratch {
        ImageBuf<float> f;          // G weight sums, P value sums, 4 work rows
        ImageBuf<std::uint8_t> b;   // 8-bit members: 4 weight rows
        ImageBuf<short> s;          // float SUSAN mode: 3 rounded rows and the median row
        void alloc(int w) {
            f.alloc(w + 2, G + P + 4);
            b.alloc(w + 2, 4);
            s.alloc(w + 2, 4);
        }
        float* fRow(int i) { return prim::rowAt(f.data, f.step, i); }
        std::uint8_t* bRow(int i) { return prim::rowAt(b.data, b.step, i); }
        short* sRow(int i) { return prim::rowAt(s.data, s.step, i); }
    };

    bool accepts(Planes<T>* const* frames, int count, const Planes<T>& centre, const ImageRect* rect,
                 const float* frameWeights) const {
        if (count < 1 || count > kMaxFrames || !frames || !rect || !frameWeights) return false;
        const int r = radius_;
        const ImageRect& q = *rect;
        if (q.width <= 0 || q.height <= 0) return false;
        if (q.x < r || q.y < r) return false;
        const auto reaches = [&](const Planes<T>& im) {
            for (int p = 0; p < P; ++p)
                if (!im.plane[p]) return false;
            return static_cast<std::int64_t>(im.size.width) - q.x - q.width >= r &&
                   static_cast<std::int64_t>(im.size.height) - q.y - q.height >= r;
        };
        if (!reaches(centre)) return false;
        for (int i = 0; i < count; ++i)
            if (!frames[i] || !reaches(*frames[i])) return false;
        return true;
    }

    // Combined weight of each sigma at distance d2 for frame weight fw:
    // single precision for one plane and Y U V, double for R G B.
    void combinedWeights(float fw, int d2, float* w) const {
        for (int j = 0; j < S; ++j) {
            if constexpr (L == Layout::Rgb) {
                const double s = static_cast<double>(sigma_[j]);
                w[j] = static_cast<float>(static_cast<double>(fw) * std::exp(-static_cast<double>(d2) / (s * s)));
            } else {
                w[j] = fw * std::exp(-static_cast<float>(d2) / (sigma_[j] * sigma_[j]));
            }
        }
    }

    // trunc(128 w) in 8 bits; weights lie in (0, 1], anything else is held
    // to 0..255 (a NaN gives 0).
    static std::uint8_t qOf(float w) {
        const float q = 128.0f * w;
        return static_cast<std::uint8_t>(q > 0.0f ? std::min(q, 255.0f) : 0.0f);
    }

    // The scaled table of plane slot k of the tap.
    void addTable(Tap& tap, int k, const std::uint8_t* base, std::uint8_t q) {
        const int at = static_cast<int>(tapTables_.size());
        tapTables_.resize(tapTables_.size() + 256);
        scaledTable(base, q, tapTables_.data() + at);
        tap.table[k] = at;
        tap.chunks[k] = bytetable::chunksOf(tapTables_.data() + at);
    }

    void makeTaps(Planes<T>* const* frames, int count, const float* frameWeights) {
        (void)frames;
        std::uint8_t tables[S][256];
        if constexpr (!kFloat)
            for (int j = 0; j < S; ++j) similarityTable(t_[j], tables[j]);
        for (int j = 0; j < S; ++j) curves_[j] = Curve(t_[j]);
        // The chroma weight reads Y through the luma form when its sigma is
        // the larger, else through the chroma form.
        const int yForChroma = (L == Layout::Yuv && sigma_[0] > sigma_[1]) ? 0 : (S > 1 ? 1 : 0);
        const int r = radius_;
        for (int i = 0; i < count; ++i) {
            const float fw = frameWeights[i];
            for (int dy = -r; dy <= r; ++dy)
                for (int dx = -r; dx <= r; ++dx) {
                    if (dx == 0 && dy == 0 && !plain_ && !(fw < 1.0f)) continue;
                    Tap tap{i, dx, dy, {0, 0, 0}, false, false, {0, 0, 0}, {0, 0, 0}};
                    combinedWeights(fw, dx * dx + dy * dy, tap.w);
                    bool any = false;
                    for (int j = 0; j < S; ++j) any = any || tap.w[j] > kCutOff;
                    if (!any) continue;
                    if constexpr (L == Layout::Yuv) {
                        tap.luma = tap.w[0] > kCutOff;
                        tap.chroma = tap.w[1] > kCutOff;
                    }
                    if constexpr (!kFloat) {
                        if constexpr (L == Layout::One) {
                            addTable(tap, 0, tables[0], qOf(tap.w[0]));
                        } else if constexpr (L == Layout::Yuv) {
                            if (tap.luma) addTable(tap, 0, tables[0], qOf(tap.w[0]));
                            if (tap.chroma) {
                                const std::uint8_t qc = qOf(tap.w[1]);
                                addTable(tap, 1, tables[yForChroma], qc);
                                addTable(tap, 2, tables[1], qc);
                            }
                        } else {
                            const std::uint8_t q0 = qOf(tap.w[0]);  // one q scales all three planes
                            for (int c = 0; c < 3; ++c) addTable(tap, c, tables[c], q0);
                        }
                    }
                    taps_.push_back(tap);
                }
        }
        yForChroma_ = yForChroma;
    }

    // ---- one row of the rectangle ----

    void smoothRow(Planes<T>* const* frames, const Planes<T>& centre, int v, Scratch& sc, ImageBuf<T>* result) {
        const int w = rect_.width;
        float* wsum[2] = {sc.fRow(0), sc.fRow(G - 1)};
        float* vsum[3];
        for (int p = 0; p < P; ++p) vsum[p] = sc.fRow(G + p);
        for (int g = 0; g < G; ++g) std::fill(wsum[g], wsum[g] + w, rules_.weightStart);
        for (int p = 0; p < P; ++p) std::fill(vsum[p], vsum[p] + w, rules_.valueStart);

        const T* z[3];
        for (int p = 0; p < P; ++p) z[p] = prim::pixelAt(static_cast<const T*>(centre.plane[p]), centre.step, rect_.x, rect_.y + v);
        // Columns in chunks whose sums stay in the first-level cache while
        // every tap passes over them.
        constexpr int kChunk = 1024;
        for (int c0 = 0; c0 < w; c0 += kChunk) {
            const int n = std::min(kChunk, w - c0);
            float* ws[2] = {wsum[0] + c0, wsum[1] + c0};
            float* vs[3];
            const T* zc[3];
            for (int p = 0; p < P; ++p) {
                vs[p] = vsum[p] + c0;
                zc[p] = z[p] + c0;
            }
            for (const Tap& tap : taps_) {
                const Planes<T>& fr = *frames[tap.frame];
                const T* f[3];
                for (int p = 0; p < P; ++p)
                    f[p] = prim::pixelAt(static_cast<const T*>(fr.plane[p]), fr.step, rect_.x + c0 + tap.dx,
                                         rect_.y + v + tap.dy);
                if constexpr (kFloat)
                    accumulateFloat(tap, f, zc, ws, vs, sc, n);
                else
                    accumulateBytes(tap, f, zc, ws, vs, sc, n);
            }
        }
        finishRow(centre, v, wsum, vsum, z, sc, result);
    }

    // |f - z| through a curve, times w, into out.
    void similarity(const float* f, const float* z, const Curve& curve, float w, float* out, int n) const {
        PRIM_SIMD
        for (int x = 0; x < n; ++x) out[x] = std::fabs(f[x] - z[x]);
        curve.apply(out, n);
        PRIM_SIMD
        for (int x = 0; x < n; ++x) out[x] = w * out[x];
    }

    static void addWeighted(const float* weight, const float* f, float* wsum, float* vsum, int n) {
        PRIM_SIMD
        for (int x = 0; x < n; ++x) {
            wsum[x] += weight[x];
            vsum[x] += weight[x] * f[x];
        }
    }

    void accumulateFloat(const Tap& tap, const T* const* f, const T* const* z, float* const* wsum, float* const* vsum,
                         Scratch& sc, int n) const {
        float* a = sc.fRow(G + P);
        float* b = sc.fRow(G + P + 1);
        if constexpr (L == Layout::One) {
            similarity(f[0], z[0], curves_[0], tap.w[0], a, n);
            addWeighted(a, f[0], wsum[0], vsum[0], n);
        } else if constexpr (L == Layout::Yuv) {
            if (tap.luma) {
                similarity(f[0], z[0], curves_[0], tap.w[0], a, n);
                addWeighted(a, f[0], wsum[0], vsum[0], n);
            }
            if (tap.chroma) {
                const float wc = tap.w[1];
                similarity(f[0], z[0], curves_[yForChroma_], wc, a, n);
                similarity(f[1], z[1], curves_[1], wc, b, n);
                PRIM_SIMD
                for (int x = 0; x < n; ++x) a[x] = a[x] * b[x];
                similarity(f[2], z[2], curves_[1], wc, b, n);
                PRIM_SIMD
                for (int x = 0; x < n; ++x) {
                    const float weight = a[x] * b[x];
                    wsum[1][x] += weight;
                    vsum[1][x] += weight * f[1][x];
                    vsum[2][x] += weight * f[2][x];
                }
            }
        } else {
            similarity(f[0], z[0], curves_[0], tap.w[0], a, n);
            similarity(f[1], z[1], curves_[1], tap.w[1], b, n);
            PRIM_SIMD
            for (int x = 0; x < n; ++x) a[x] = a[x] * b[x];
            similarity(f[2], z[2], curves_[2], tap.w[2], b, n);
            PRIM_SIMD
            for (int x = 0; x < n; ++x) {
                const float weight = a[x] * b[x];
                wsum[0][x] += weight;
                for (int p = 0; p < 3; ++p) vsum[p][x] += weight * f[p][x];
            }
        }
    }

    static void minimumInto(std::uint8_t* a, const std::uint8_t* b, int n) {
        PRIM_SIMD
        for (int x = 0; x < n; ++x) a[x] = b[x] < a[x] ? b[x] : a[x];
    }

    void accumulateBytes(const Tap& tap, const T* const* f, const T* const* z, float* const* wsum, float* const* vsum,
                         Scratch& sc, int n) const {
        const std::uint8_t* tables = tapTables_.data();
        std::uint8_t* a = sc.bRow(0);
        std::uint8_t* b = sc.bRow(1);
        if constexpr (L == Layout::One) {
            absDiffLookUp(f[0], z[0], tables + tap.table[0], tap.chunks[0], a, n);
            addWeightedBytes(a, f[0], wsum[0], vsum[0], n);
        } else {
            const bool luma = L == Layout::Yuv && tap.luma;
            const bool chroma = L == Layout::Rgb || tap.chroma;
            if (luma) {
                absDiffLookUp(f[0], z[0], tables + tap.table[0], tap.chunks[0], a, n);
                addWeightedBytes(a, f[0], wsum[0], vsum[0], n);
            }
            if (chroma) {
                const int k0 = L == Layout::Yuv ? 1 : 0;
                const int k1 = L == Layout::Yuv ? 2 : 1;
                const int k2 = 2;
                absDiffLookUp(f[0], z[0], tables + tap.table[k0], tap.chunks[k0], a, n);
                absDiffLookUp(f[1], z[1], tables + tap.table[k1], tap.chunks[k1], b, n);
                minimumInto(a, b, n);
                absDiffLookUp(f[2], z[2], tables + tap.table[k2], tap.chunks[k2], b, n);
                minimumInto(a, b, n);
                float* ws = wsum[G - 1];
                PRIM_SIMD
                for (int x = 0; x < n; ++x) {
                    const float weight = static_cast<float>(a[x]);
                    ws[x] += weight;
                    const int first = L == Layout::Yuv ? 1 : 0;
                    for (int p = first; p < 3; ++p) vsum[p][x] += weight * static_cast<float>(f[p][x]);
                }
            }
        }
    }

    // ---- quotients, SUSAN fallback, result row ----

    // The 3x3 median of plane p of the centre image along row v of the
    // rectangle (reading one sample around it), as T: 8-bit directly,
    // float through samples rounded to 16-bit integers.
    void medianRow(const Planes<T>& centre, int p, int v, Scratch& sc, T* out) const {
        const int w = rect_.width;
        if constexpr (kFloat) {
            const float* src = prim::pixelAt(static_cast<const float*>(centre.plane[p]), centre.step, rect_.x - 1,
                                             rect_.y + v - 1);
            prim::convert(src, centre.step, sc.sRow(0), sc.s.step, {w + 2, 3});
            short* med = sc.sRow(3);
            prim::filterMedian(prim::pixelAt(static_cast<const short*>(sc.sRow(0)), sc.s.step, 1, 1), sc.s.step, med,
                               sc.s.step, {w, 1}, {3, 3}, {1, 1});
            for (int x = 0; x < w; ++x) out[x] = static_cast<float>(med[x]);
        } else {
            const T* src = prim::pixelAt(static_cast<const T*>(centre.plane[p]), centre.step, rect_.x, rect_.y + v);
            prim::filterMedian(src, centre.step, out, centre.step, {w, 1}, {3, 3}, {1, 1});
        }
    }

    void finishRow(const Planes<T>& centre, int v, float* const* wsum, float* const* vsum, const T* const* z,
                   Scratch& sc, ImageBuf<T>* result) const {
        const int w = rect_.width;
        for (int p = 0; p < P; ++p) {
            const float* ws = wsum[L == Layout::Yuv && p > 0 ? 1 : 0];
            const float* vs = vsum[p];
            // One plane and Y divide; the others multiply by the reciprocal.
            const bool divide = L == Layout::One || (L == Layout::Yuv && p == 0);
            float* quotient = sc.fRow(G + P + 2);
            if (divide) {
                PRIM_SIMD
                for (int x = 0; x < w; ++x) quotient[x] = vs[x] / ws[x];
            } else {
                PRIM_SIMD
                for (int x = 0; x < w; ++x) quotient[x] = vs[x] * (1.0f / ws[x]);
            }
            T* out = prim::rowAt(result[p].data, result[p].step, v);
            if (plain_) {
                if constexpr (kFloat) {
                    if (rules_.keepCentreUnweighted) {
                        PRIM_SIMD
                        for (int x = 0; x < w; ++x) out[x] = ws[x] > 0.0f ? quotient[x] : z[p][x];
                    } else {
                        std::copy(quotient, quotient + w, out);
                    }
                } else {
                    prim::convert(quotient, 0, out, 0, {w, 1});
                }
                continue;
            }
            if constexpr (kFloat) {
                float* median = sc.fRow(G + P + 3);
                medianRow(centre, p, v, sc, median);
                PRIM_SIMD
                for (int x = 0; x < w; ++x) out[x] = ws[x] > 1e-10f ? quotient[x] : median[x];
            } else {
                std::uint8_t* median = sc.bRow(2);
                std::uint8_t* mask = sc.bRow(3);
                medianRow(centre, p, v, sc, median);
                prim::convert(ws, 0, mask, 0, {w, 1}, 1, rules_.truncatedMask ? prim::Round::Zero : prim::Round::Near);
                prim::convert(quotient, 0, out, 0, {w, 1});
                PRIM_SIMD
                for (int x = 0; x < w; ++x) out[x] = mask[x] ? out[x] : median[x];
            }
        }
    }

    MemberRules rules_;
    float t_[S];
    float sigma_[S];
    int radius_ = 1;
    ImageRect rect_;
    bool plain_ = true;
    int yForChroma_ = 0;
    Curve curves_[S];
    std::vector<Tap> taps_;
    std::vector<std::uint8_t> tapTables_;
};

// The member's entry: images to planes, then the core.
template <class T, Layout L, class Image>
int smooth(const MemberRules& rules, Image** frames, int count, Image* centre, const ImageRect* rect, const float* t,
           const float* sigma, const float* frameWeights, int plainMode) {
    if (count < 1 || count > kMaxFrames || !frames || !centre || !t || !sigma) return 0;
    Planes<T> planes[kMaxFrames];
    Planes<T>* list[kMaxFrames];
    for (int i = 0; i < count; ++i) {
        planes[i] = planesOf<T>(frames[i]);
        list[i] = &planes[i];
    }
    Planes<T> target = planesOf<T>(centre);
    Smoother<T, L> smoother(rules, t, sigma);
    return smoother.run(list, count, target, rect, frameWeights, plainMode);
}

}  // namespace zazor::snfilter
