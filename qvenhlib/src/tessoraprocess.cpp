#include "qvenhlib/tessoraprocess.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "prim/arith.h"
#include "prim/convert.h"
#include "prim/copy.h"
#include "prim/simd.h"
#include "qvenhlib/adjusthls.h"
#include "qvenhlib/tessorafilter.h"
#include "qvutils/parallel.h"
#include "qvutils/planecolour.h"
#include "qvutils/safeint.h"

namespace qv {

using Plane = IMG<float, 1>;
using Plane8 = GIMG<unsigned char>;

namespace {

// Work memory of one kind of stage, lent to each stage while it runs: there
// are as many sets as stages of the kind have run at once, so the memory
// follows the threads at work, not the number of stages.
class ScratchPool {
public:
    class Lease {
    public:
        explicit Lease(ScratchPool& pool) : pool_(pool), scratch_(pool.take()) {}
        ~Lease() { pool_.give(scratch_); }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        StageScratch& operator*() { return scratch_; }

    private:
        ScratchPool& pool_;
        StageScratch& scratch_;
    };

    void release() {
        for (std::unique_ptr<StageScratch>& s : all_) s->release();
    }

private:
    StageScratch& take() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (free_.empty()) {
            all_.push_back(std::make_unique<StageScratch>());
            free_.reserve(all_.size());
            return *all_.back();
        }
        StageScratch* s = free_.back();
        free_.pop_back();
        return *s;
    }
    void give(StageScratch& s) {
        std::lock_guard<std::mutex> lock(mutex_);
        free_.push_back(&s);  // reserved in take(): cannot fail
    }

    std::mutex mutex_;
    std::vector<std::unique_ptr<StageScratch>> all_;
    std::vector<StageScratch*> free_;
};

}  // namespace

// What the tiles of one image keep: the 8-bit planes the stages work on,
// and the stages' own work memory.
struct TileScratch::Work {
    KeptPlane levels[3];  // the planes on the flattening's 8-bit scale
    KeptPlane maps[3];    // the edge maps
    KeptPlane band;       // the luminance, then the detail band
    ScratchPool flattening, edging, banding;

    void release() {
        for (int i = 0; i < 3; ++i) {
            levels[i].release();
            maps[i].release();
        }
        band.release();
        flattening.release();
        edging.release();
        banding.release();
    }
};

namespace {

// Areas beyond any tile's pixel count all act alike (everything but the
// plane's base level is removed); the bound keeps them in range of the
// stages' integer arguments.
constexpr int kMaxArea = 1 << 30;
constexpr float kFlattenScale = 255.5f;
constexpr float kFromFlattenScale = static_cast<float>(1.0 / 255.5);
constexpr float kEdgeScale = 255.0f;
// Rows of a band in the row-wise steps: small enough to spread over the
// team, large enough to keep a task's overhead out of sight.
constexpr int kBandRows = 32;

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

// A map's value e is its level times the single-precision value nearest to
// 1/255, as the edge stage's own float form has it.
constexpr float kEdgeUnit = static_cast<float>(1.0 / 255.0);

// A sample under a dark colour edge of map level `edge`: v (1 - e).
inline float darkenedByEdge(float v, unsigned char edge) { return v * (1.0f - static_cast<float>(edge) * kEdgeUnit); }

// Per pixel of rows y0..y1, in single precision as the float planes had it:
// colour edges plane_i *= 1 - e_i (inverse: plane_i += e_i); mono edges
// with M the largest of e_0, e_1, e_2 taken in that order, plane_i *= 1 - M
// (inverse: plane_i += M).
void combineEdges(Plane* const* tile, Plane8* const* maps, const EdgeModeParts& mode, int w, int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
        const unsigned char* m[3] = {maps[0]->row(y), maps[1]->row(y), maps[2]->row(y)};
        float* p[3] = {tile[0]->row(y), tile[1]->row(y), tile[2]->row(y)};
        // Pixel by pixel alike: vector lanes change nothing of the result.
        if (!mode.mono) {
            for (int i = 0; i < 3; ++i) {
                float* __restrict plane = p[i];
                const unsigned char* __restrict edge = m[i];
                if (mode.inverse) {
                    PRIM_SIMD
                    for (int x = 0; x < w; ++x) plane[x] += static_cast<float>(edge[x]) * kEdgeUnit;
                } else {
                    PRIM_SIMD
                    for (int x = 0; x < w; ++x) plane[x] = darkenedByEdge(plane[x], edge[x]);
                }
            }
            continue;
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
    }
}

// Rows y0..y1 of a plane as an image of their own.
template <class T>
GIMG<T> rowsOf(IMG<T, 1>& plane, int width, int y0, int y1) {
    return GIMG<T>(width, y1 - y0, plane.row(y0), plane.step);
}

// The effect on one tile as tasks. The tile is read once onto the 8-bit
// scales of the stages (luminance, edge maps, flattening), band by band;
// then every stage works on its own 8-bit plane, one task a plane and
// stage; then the planes are made again from the flattened levels, toned
// and combined with the detail band and the edges, band by band. The tone's
// saturation boost needs the largest saturation of the whole tile, so that
// last step is split in two around it. The tone needs only the flattening:
// it runs beside the edge maps and the detail band, which the combination
// waits for. A task's last act is its arrival at the join that follows it:
// the arrival may finish the tile, after which nothing of the pipeline may
// be touched.
class TilePipeline {
public:
    TilePipeline(Plane** tile, const TessoraArgs& a, TileScratch::Work& work)
        : tile_{tile[0], tile[1], tile[2]}, a_(a), work_(work), mode_(decodeEdgeMode(a.edgeMode)) {
        w_ = tile[0]->width;
        h_ = tile[0]->height;
        bands_ = (h_ + kBandRows - 1) / kBandRows;
        makeBand_ = a.detailsStrength > 0.01f;
        makeEdges_ = a.edgeStrength > 0.01f;
        flatWhite_ = a.brightness > 0.99f;
        flatBlack_ = a.brightness < -0.99f;
        flatten_ = !flatWhite_ && !flatBlack_ && (a.tessoraArea >= 1.0f || a.featureBoost > 0.01f);
        yuv_ = flatten_ && a.colorspace == 1;
        bandMax_.assign(static_cast<std::size_t>(bands_), -std::numeric_limits<float>::infinity());
    }

    // The tile's tasks on `team`, the calling thread helping until the last
    // is done; false when one of them failed (the team holds its error).
    bool run(TaskTeam& team) {
        for (int i = 0; i < 3; ++i) {
            if (flatten_) levels_[i] = &work_.levels[i].at(w_, h_);
            if (makeEdges_) maps_[i] = &work_.maps[i].at(w_, h_);
        }
        if (makeBand_) band_ = &work_.band.at(w_, h_);
        team_ = &team;
        finished_ = std::make_unique<TaskTeam::Latch>(team, bands_);
        startReading();
        return team.helpUntil(*finished_);
    }

private:
    int rowsEnd(int b) const { return std::min(h_, (b + 1) * kBandRows); }

    // The steps below add tasks whose end may end the tile: after the last
    // add they touch nothing of the pipeline, hence the copies first.
    void startReading() {
        TaskTeam& team = *team_;
        const int bands = bands_;
        read_ = std::make_unique<TaskJoin>(team, bands, [this] { startStages(); });
        for (int b = 0; b < bands; ++b)
            team.add([this, b] {
                readBand(b * kBandRows, rowsEnd(b));
                read_->arrive();
            });
    }

    // The longest stages go first: the flattening of each plane, then the
    // edge maps, then the detail band. The tone follows the flattening; the
    // combination waits for the tone's bands and the other stages.
    void startStages() {
        TaskTeam& team = *team_;
        const bool flatten = flatten_, edges = makeEdges_, band = makeBand_;
        const int others = (edges ? 3 : 0) + (band ? 1 : 0);
        combinable_ = std::make_unique<TaskJoin>(team, bands_ + others, [this] { startCombining(); }, true);
        if (!flatten) {
            startToning();
        } else {
            flattened_ = std::make_unique<TaskJoin>(team, 3, [this] { startToning(); }, true);
            for (int i = 0; i < 3; ++i)
                team.add([this, i] {
                    {
                        ScratchPool::Lease scratch(work_.flattening);
                        TessoraFilter().flattenLevels(levels_[i], areaArgument(a_.tessoraArea), a_.featureBoost,
                                                      *scratch);
                    }
                    flattened_->arrive();
                });
        }
        for (int i = 0; i < 3 && edges; ++i)
            team.add([this, i] {
                {
                    ScratchPool::Lease scratch(work_.edging);
                    TessoraFilter().edgeLevels(maps_[i], TessoraFilter::edgeSettings(mode_.kind), a_.reduceWeak,
                                               a_.edgeArea, a_.edgeStrength, a_.reduceSmallSize, a_.fattenEdge,
                                               *scratch);
                }
                combinable_->arrive();
            });
        if (band)
            team.add([this] {
                makeDetailBand();
                combinable_->arrive();
            });
    }

    void startToning() {
        TaskTeam& team = *team_;
        const int bands = bands_;
        // Behind the stages still waiting: the tone's short bands fill the
        // time of the last long ones.
        for (int b = 0; b < bands; ++b)
            team.add([this, b] {
                toneBand(b);
                combinable_->arrive();
            });
    }

    void startCombining() {
        // The largest saturation as a scan of the whole plane finds it: the
        // first pixel's, raised by any larger one (NaN beyond the first
        // never is).
        float largest = firstSaturation_;
        for (float m : bandMax_)
            if (m > largest) largest = m;
        largestSaturation_ = largest;
        TaskTeam& team = *team_;
        const int bands = bands_;
        for (int b = 0; b < bands; ++b)
            team.add(
                [this, b] {
                    combineBand(b * kBandRows, rowsEnd(b));
                    finished_->arrive();
                },
                true);
    }

    // The tile as it arrived onto the stages' 8-bit scales. Row by row:
    // every step over a row finds it still in the nearest cache.
    void readBand(int y0, int y1) {
        GIMG<float> luma(w_, 1);
        for (int y = y0; y < y1; ++y) readRow(y, &luma);
        luma.release();
    }

    void readRow(int y, GIMG<float>* luma) {
        GIMG<float> r = rowsOf(*tile_[0], w_, y, y + 1), g = rowsOf(*tile_[1], w_, y, y + 1),
                    b = rowsOf(*tile_[2], w_, y, y + 1);
        Plane* rows[3] = {&r, &g, &b};
        if (makeBand_) {
            rgbPlanesToLuma(&r, &g, &b, luma);
            GIMG<unsigned char> out = rowsOf(*band_, w_, y, y + 1);
            TessoraFilter::quantise(*luma, kFlattenScale, &out);
        }
        for (int i = 0; i < 3 && makeEdges_; ++i) {
            GIMG<unsigned char> out = rowsOf(*maps_[i], w_, y, y + 1);
            TessoraFilter::quantise(*rows[i], kEdgeScale, &out);
        }
        if (!flatten_) return;
        // This row is read for nothing else: the twist may work in place.
        if (yuv_) colorTwistRGB2YUV_P3(rows, false);
        for (int i = 0; i < 3; ++i) {
            GIMG<unsigned char> out = rowsOf(*levels_[i], w_, y, y + 1);
            TessoraFilter::quantise(*rows[i], kFlattenScale, &out);
        }
    }

    void makeDetailBand() {
        const int small = areaArgument(a_.removeSmallArea), large = areaArgument(a_.detailsArea);
        if (small >= large) {
            std::fill(detail_, detail_ + 256, 0.0f);
            return;
        }
        {
            ScratchPool::Lease scratch(work_.banding);
            TessoraFilter().bandLevels(band_, small, large, a_.removeWeak, *scratch);
        }
        TessoraFilter::detailTable(*band_, a_.detailsStrength, a_.invDetailsBoost, detail_);
    }

    // The base of rows y0..y1 up to the tone's hue, lightness and
    // saturation, and the largest saturation among them.
    void toneBand(int b) {
        const int y0 = b * kBandRows, y1 = rowsEnd(b);
        for (int y = y0; y < y1; ++y) toneRow(y);
        if (flatWhite_ || flatBlack_ || !AdjustHLS::boostsSaturation(a_.invSaturationBoost)) return;
        float largest = -std::numeric_limits<float>::infinity();
        for (int y = y0; y < y1; ++y) {
            const float* s = tile_[2]->row(y);
            for (int x = 0; x < w_; ++x) largest = s[x] > largest ? s[x] : largest;
        }
        bandMax_[static_cast<std::size_t>(b)] = largest;
        if (b == 0) firstSaturation_ = tile_[2]->row(0)[0];
    }

    void toneRow(int y) {
        GIMG<float> r = rowsOf(*tile_[0], w_, y, y + 1), g = rowsOf(*tile_[1], w_, y, y + 1),
                    b = rowsOf(*tile_[2], w_, y, y + 1);
        Plane* rows[3] = {&r, &g, &b};
        const prim::Size size{w_, 1};
        if (flatWhite_ || flatBlack_) {
            for (Plane* p : rows) p->status = prim::set(flatWhite_ ? 1.0f : 0.0f, p->data, p->step, size);
            return;
        }
        if (flatten_) {
            // Level to float and the scale back in one pass: the same single
            // product per sample as a conversion followed by mulC.
            for (int i = 0; i < 3; ++i) {
                const unsigned char* __restrict in = levels_[i]->row(y);
                float* __restrict out = rows[i]->data;
                PRIM_SIMD
                for (int x = 0; x < w_; ++x) out[x] = static_cast<float>(in[x]) * kFromFlattenScale;
                rows[i]->status = prim::StsNoErr;
            }
            if (yuv_) colorTwistYUV2RGB_P3(rows, false);
        }
        AdjustHLS::toHls(rows, a_.contrast, a_.brightness, a_.saturation);
    }

    // The tone finished, the detail added and the edges laid over rows
    // y0..y1.
    void combineBand(int y0, int y1) {
        GIMG<float> detail(w_, 1);
        for (int y = y0; y < y1; ++y) combineRow(y, detail.row(0));
        detail.release();
    }

    // `detail` holds a row of floats: the row's detail, looked up once for
    // the three planes.
    void combineRow(int y, float* __restrict detail) {
        if (!flatWhite_ && !flatBlack_) {
            GIMG<float> r = rowsOf(*tile_[0], w_, y, y + 1), g = rowsOf(*tile_[1], w_, y, y + 1),
                        b = rowsOf(*tile_[2], w_, y, y + 1);
            Plane* rows[3] = {&r, &g, &b};
            AdjustHLS::fromHls(rows, a_.invSaturationBoost, largestSaturation_);
        }
        if (makeBand_) {
            const unsigned char* d = band_->row(y);
            for (int x = 0; x < w_; ++x) detail[x] = detail_[d[x]];
            if (makeEdges_ && !mode_.mono && !mode_.inverse) {
                addDetailUnderEdges(y, detail);
                return;
            }
            for (Plane* p : tile_) {
                float* __restrict row = p->row(y);
                PRIM_SIMD
                for (int x = 0; x < w_; ++x) row[x] += detail[x];
            }
        }
        if (makeEdges_) combineEdges(tile_, maps_, mode_, w_, y, y + 1);
    }

    // The detail added and each plane's own dark edges laid over it in one
    // pass a plane: per sample the same two steps in the same order as
    // adding the detail to the row and then combineEdges.
    void addDetailUnderEdges(int y, const float* __restrict detail) {
        for (int i = 0; i < 3; ++i) {
            float* __restrict row = tile_[i]->row(y);
            const unsigned char* __restrict edge = maps_[i]->row(y);
            PRIM_SIMD
            for (int x = 0; x < w_; ++x) row[x] = darkenedByEdge(row[x] + detail[x], edge[x]);
        }
    }

    Plane* tile_[3];
    const TessoraArgs& a_;
    TileScratch::Work& work_;
    EdgeModeParts mode_;
    int w_ = 0, h_ = 0, bands_ = 0;
    bool makeBand_ = false, makeEdges_ = false, flatWhite_ = false, flatBlack_ = false, flatten_ = false,
         yuv_ = false;
    Plane8* levels_[3] = {nullptr, nullptr, nullptr};
    Plane8* maps_[3] = {nullptr, nullptr, nullptr};
    Plane8* band_ = nullptr;
    float detail_[256] = {};
    std::vector<float> bandMax_;
    float firstSaturation_ = 0.0f;
    float largestSaturation_ = 0.0f;
    TaskTeam* team_ = nullptr;
    std::unique_ptr<TaskJoin> read_, flattened_, combinable_;
    std::unique_ptr<TaskTeam::Latch> finished_;
};

// A failed task's error is raised by the team's run(); this only stops the
// caller's own work on the way there.
struct TileAbandoned {};

int processTile(Plane** tile, const TessoraArgs& a, TileScratch* scratch, TaskTeam* team) {
    const int w = tile[0]->width, h = tile[0]->height;
    if (w <= 0 || h <= 0) return 1;
    TileScratch local;
    TileScratch& kept = scratch ? *scratch : local;
    if (team) {
        if (!TilePipeline(tile, a, kept.work()).run(*team)) throw TileAbandoned{};
    } else {
        TaskTeam own;
        own.run([&] {
            if (!TilePipeline(tile, a, kept.work()).run(own)) throw TileAbandoned{};
        });
    }
    if (!scratch) local.release();
    return 1;
}

}  // namespace

TileScratch::TileScratch() : work_(std::make_unique<Work>()) {}

TileScratch::~TileScratch() = default;

void TileScratch::release() { work_->release(); }

int tessoraProcessTile(IMG<float, 1>** tile, int colorspace, int edgeMode, int reduceWeak, float featureBoost,
                       float tessoraArea, float contrast, float brightness, float saturation,
                       float invSaturationBoost, float detailsStrength, float invDetailsBoost, float detailsArea,
                       float removeSmallArea, float removeWeak, float edgeArea, float edgeStrength,
                       float reduceSmallSize, float fattenEdge) {
    const TessoraArgs a{colorspace,      edgeMode,        reduceWeak,    featureBoost,   tessoraArea,
                        contrast,        brightness,      saturation,    invSaturationBoost,
                        detailsStrength, invDetailsBoost, detailsArea,   removeSmallArea, removeWeak,
                        edgeArea,        edgeStrength,    reduceSmallSize, fattenEdge};
    return processTile(tile, a, nullptr, nullptr);
}

int tessoraProcessTile(IMG<float, 1>** tile, const TessoraArgs& a, TileScratch* scratch, TaskTeam* team) {
    return processTile(tile, a, scratch, team);
}

int tessoraProcessTile(IMG<float, 1>** tile, const TessoraArgs& a) { return tessoraProcessTile(tile, a, nullptr); }

}  // namespace qv
