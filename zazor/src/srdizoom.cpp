#include "zazor/srdizoom.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "entrycheck.h"
#include "prim/arith.h"
#include "prim/colour.h"
#include "prim/copy.h"
#include "prim/filter.h"
#include "prim/noise.h"
#include "prim/resize.h"
#include "prim/stats.h"
#include "qvutils/safeint.h"
#include "qvutils/parallel.h"
#include "zazor/enhance.h"
#include "zazor/fielddeinterlace.h"
#include "zazor/framedrivers.h"

namespace zazor {
namespace {

// A heap block of the pipeline, released on every way out (also while an
// exception passes). Sizes are 64-bit: no product of the frame sizes wraps.
class HeapBytes {
public:
    explicit HeapBytes(std::int64_t bytes) : data_(static_cast<unsigned char*>(prim::vectorAllocBytes(bytes))) {}
    ~HeapBytes() { prim::vectorFree(data_); }
    HeapBytes(const HeapBytes&) = delete;
    HeapBytes& operator=(const HeapBytes&) = delete;

    unsigned char* get() const { return data_; }
    explicit operator bool() const { return data_ != nullptr; }

private:
    unsigned char* data_;
};

std::int64_t bytesOf(std::int64_t a, std::int64_t b) { return a * b; }

using detail::allFinite;
using detail::frameOk;

// `count` such frames, every pointer set.
bool framesOk(const unsigned char* const* frames, int count, int stride, int width, int height) {
    return detail::picturesOk(frames, count, stride, width, height, 4);
}

bool estimateOk(const NoiseEstimate& e) { return allFinite(e.noiseY, e.noiseCb, e.noiseCr); }

// The interior of a histogram: from 8 to side - 9 for a side above 32,
// else the whole of `whole` (which the caller keeps inside its image).
struct Span {
    int start;
    int length;
};

Span interior(int side, int whole) { return side > 32 ? Span{8, side - 16} : Span{0, whole}; }

// One histogram of 256 bins for each of bytes 0, 1, 2 over a region.
struct Histograms {
    prim::s32 bins[3][256];

    bool count(const unsigned char* origin, int stride, Span cols, Span rows) {
        if (cols.length <= 0 || rows.length <= 0) {
            std::memset(bins, 0, sizeof(bins));
            return true;
        }
        prim::s32* const h[3] = {bins[0], bins[1], bins[2]};
        const unsigned char* start = origin + static_cast<std::int64_t>(rows.start) * stride + 4 * cols.start;
        return prim::histogramEven3of4(start, stride, {cols.length, rows.length}, h, 257, 0, 256) == prim::StsNoErr;
    }
};

// Smooths each field of a grey plane with the 5x5 Gaussian into the same
// places of `scratch` (every other row, from row `first`).
void smoothField(const unsigned char* grey, unsigned char* scratch, int width, int height, int first) {
    const std::int64_t offset = static_cast<std::int64_t>(first) * width + 2;
    prim::filterGauss(grey + offset, 2 * width, scratch + offset, 2 * width, {width - 4, height / 2 - 6},
                      prim::GaussMask::Size5x5);
}

// Rows from, from + 2, ... of src (width bytes each, `rows` of them) into a
// compact plane.
void everySecondRow(const unsigned char* src, int stride, int from, int width, int rows, unsigned char* dst) {
    prim::copy(src + static_cast<std::int64_t>(from) * stride, 2 * stride, dst, width, {width, rows});
}

}  // namespace

// ---- analysis ----

int measureFieldPair_8u(const unsigned char* frameA, const unsigned char* frameB, int stride, int width, int height,
                        double out[6]) {
    if (!detail::pictureOk(frameA, stride, width, height) || !detail::pictureOk(frameB, stride, width, height) || !out)
        return 0;
    const int hh = height / 2;
    const int rows = hh - 4;
    const std::int64_t planeBytes = bytesOf(width, hh);
    HeapBytes p(planeBytes), q(planeBytes), r(planeBytes), d(planeBytes);
    if (!p || !q || !r || !d) return 0;
    const prim::Size copied{width, rows};
    const prim::Size measured{width - 16, hh - 8};
    const std::int64_t regionStart = 4 * static_cast<std::int64_t>(width) + 8;
    auto l2 = [&](const unsigned char* a, const unsigned char* b) {
        prim::absDiff(a, width, b, width, d.get(), width, copied);
        double norm = 0;
        prim::normL2(d.get() + regionStart, width, measured, &norm);
        return norm;
    };
    // parity 0: lines 2, 4, .. against the mean of the lines around them;
    // parity 1: lines 1, 3, .. likewise.
    for (int parity = 0; parity < 2; ++parity) {
        const int own = parity == 0 ? 2 : 1;
        everySecondRow(frameA, stride, own, width, rows, p.get());
        everySecondRow(frameB, stride, own, width, rows, r.get());
        everySecondRow(frameA, stride, own - 1, width, rows, q.get());
        prim::addInPlace(frameA + static_cast<std::int64_t>(own + 1) * stride, 2 * stride, q.get(), width, copied, 1);
        out[3 * parity + 0] = l2(p.get(), q.get());
        out[3 * parity + 1] = l2(r.get(), q.get());
        out[3 * parity + 2] = l2(r.get(), p.get());
    }
    return 1;
}

int detectFieldOrder(unsigned char* const* fields, int count, int srcStride, int width, int height,
                     double fieldOrderThreshold) {
    if (width < 500 || height < 400) return 1;
    if (count < 4 || !framesOk(fields, 4, srcStride, width, height) || !allFinite(fieldOrderThreshold)) return -1;
    const std::int64_t planeBytes = bytesOf(width, height);
    HeapBytes grey0(planeBytes), grey1(planeBytes), grey2(planeBytes), grey3(planeBytes), scratch(planeBytes);
    unsigned char* grey[4] = {grey0.get(), grey1.get(), grey2.get(), grey3.get()};
    if (!grey[0] || !grey[1] || !grey[2] || !grey[3] || !scratch) return -1;
    std::memset(scratch.get(), 0, static_cast<std::size_t>(planeBytes));
    for (int i = 0; i < 4; ++i) {
        prim::rgbToGray4(fields[i], srcStride, grey[i], width, {width, height});
        smoothField(grey[i], scratch.get(), width, height, 4);
        smoothField(grey[i], scratch.get(), width, height, 5);
        std::memcpy(grey[i], scratch.get(), static_cast<std::size_t>(planeBytes));
    }
    double m[3][6];
    for (int pair = 0; pair < 3; ++pair)
        if (!measureFieldPair_8u(grey[pair], grey[pair + 1], width, width, height, m[pair])) return -1;
    double x = 0, y = 0, d = 1e-15;
    for (const auto& mp : m) {
        x += mp[1] - mp[0];
        y += mp[4] - mp[3];
        d += mp[2] + mp[5];
    }
    const double score = 2 * (std::fabs(x) - std::fabs(y)) / d;
    if (score > fieldOrderThreshold) return 2;
    if (score < -fieldOrderThreshold) return 3;
    return 1;
}

int noiseEstYCbCr(unsigned char* const* fields, int count, int srcStride, int width, int height,
                  NoiseEstimate& estimate) {
    if (!fields || count < 1 || !frameOk(fields[count / 2], srcStride, width, height)) return 0;
    const std::int64_t bytes = bytesOf(srcStride, height);
    HeapBytes ycc(bytes);
    if (!ycc) return 0;
    prim::rgbToYCbCr4(fields[count / 2], srcStride, ycc.get(), srcStride, {width, height});
    HeapBytes p(bytes), q(bytes);
    if (!p || !q) return 0;
    // |v(x) - v(x + 2)| as the sum of the two saturated differences.
    const prim::Size diff{width - 4, height - 4};
    if (diff.width > 0 && diff.height > 0) {
        const unsigned char* shifted = ycc.get() + 8;
        prim::sub3of4(shifted, srcStride, ycc.get(), srcStride, p.get(), srcStride, diff);
        prim::sub3of4(ycc.get(), srcStride, shifted, srcStride, q.get(), srcStride, diff);
        prim::add3of4(q.get(), srcStride, p.get(), srcStride, q.get(), srcStride, diff);
    }
    // Small frames: the region stays inside the difference image.
    Histograms hist;
    hist.count(q.get(), srcStride, interior(width, diff.width), interior(height, diff.height));
    float level[3];
    for (int c = 0; c < 3; ++c) {
        // Bins 0 and 255 (no change, or a clipped one) say nothing of the noise.
        double total = 0;
        for (int k = 1; k <= 254; ++k) total += hist.bins[c][k];
        int median = 254;
        double running = 0;
        for (int k = 1; k <= 254; ++k) {
            running += hist.bins[c][k];
            if (running > 0.5 * total) {
                median = k;
                break;
            }
        }
        level[c] = static_cast<float>(median);
    }
    estimate.noiseY = level[0];
    estimate.noiseCb = level[1];
    estimate.noiseCr = level[2];
    return 1;
}

// ---- frame-set deinterlacing ----

namespace {

// Runs tile(i) for every tile on a team of threads, one tile at a time as
// threads come free; false when a tile raised an error (the tiles not yet
// started are then skipped).
template <class Tile>
bool runTiles(int count, Tile&& tile) {
    try {
        qv::parallelFor(0, count, tile, qv::Schedule::Dynamic);
    } catch (...) {
        return false;
    }
    return true;
}

// At least two tiles a side, about `sideX` x `sideY` samples each, widened
// by `extra` and made even.
TileGrid tileGridOf(int width, int height, int sideX, int sideY, int extra) {
    TileGrid g;
    g.nx = std::max(width / sideX, 2);
    g.ny = std::max(height / sideY, 2);
    g.tileWidth = std::min(width, width / g.nx + extra);
    g.tileWidth += g.tileWidth % 2;
    g.tileHeight = std::min(height, height / g.ny + extra);
    g.tileHeight += g.tileHeight % 2;
    return g;
}

}  // namespace

TileGrid deinterlaceTileGrid(int width, int height) {
    const int w = std::abs(width), h = std::abs(height);
    TileGrid g = tileGridOf(w, h, 128, 128, 1);
    // Whole row pairs in every tile (the driver halves a tile into field
    // rows), in steps of 4 rows.
    g.tileHeight = (std::min(h, h / g.ny + 1) + 3) / 4 * 4;
    return g;
}

int DeinterlaceFrames(unsigned char* const* fields, int /*count*/, int srcStride, int width, int height,
                      const NoiseEstimate& estimate, int mode, FrameProgressFn progress, void* user,
                      int startPermille, int endPermille) {
    if (mode == 0 || mode == 1 || mode == 4) return 1;
    if (mode != 2 && mode != 3) return mode;
    if (!framesOk(fields, 8, srcStride, width, height) || !estimateOk(estimate)) return -1;
    const std::int64_t frameBytes = bytesOf(height, srcStride);
    std::unique_ptr<HeapBytes> work[7];
    for (auto& w : work) {
        w = std::make_unique<HeapBytes>(frameBytes);
        if (!*w) return -1;
    }
    // Rows the driver leaves (the edges of the made field) keep the input's.
    for (int k = 0; k < 7; ++k) std::memcpy(work[k]->get(), fields[k], static_cast<std::size_t>(frameBytes));
    const float strength = std::clamp(estimate.noiseY, 5.0f, 8.0f);
    const int step = (endPermille - startPermille) / 7;
    const int topFieldFirst = mode == 3 ? 1 : 0;
    const TileGrid grid = deinterlaceTileGrid(width, height);
    const int strides[5] = {srcStride, srcStride, srcStride, srcStride, srcStride};
    for (int k = 0; k < 7; ++k) {
        const unsigned char* window[5];
        for (int j = 0; j < 5; ++j) window[j] = fields[k / 2 + j];
        const int currentIsTop = k % 2 == 0 ? topFieldFirst : !topFieldFirst;
        unsigned char* dst = work[k]->get();
        const bool done = runTiles(grid.count(), [&](int i) {
            deinterlaceFields_8u<0>(window, strides, 5, dst, srcStride, width, height, grid.x0(i), grid.y0(i),
                                    grid.tileWidth, grid.tileHeight, currentIsTop, topFieldFirst, 2, 0, strength,
                                    0.05f, 0.62f);
        });
        if (!done) return -1;
        if (progress && progress(user, startPermille + (k + 1) * step) == 0) return -1;
    }
    for (int k = 0; k < 7; ++k) std::memcpy(fields[k], work[k]->get(), static_cast<std::size_t>(frameBytes));
    return 1;
}

int deinterlace5Frames_Y(unsigned char* const* frames, int count, int srcStride, int width, int height,
                         unsigned char* dst, float strength, int dstStride, int bottomFieldFirst, int earlierField) {
    if (count != 5 || !framesOk(frames, 5, srcStride, width, height) || !frameOk(dst, dstStride, width, height))
        return 0;
    if (!allFinite(strength)) return 0;
    const int topFieldFirst = !bottomFieldFirst;
    const int currentIsTop = earlierField ? !bottomFieldFirst : bottomFieldFirst;
    const TileGrid grid = deinterlaceTileGrid(width, height);
    const int strides[5] = {srcStride, srcStride, srcStride, srcStride, srcStride};
    const unsigned char* window[5] = {frames[0], frames[1], frames[2], frames[3], frames[4]};
    return runTiles(grid.count(), [&](int i) {
               deinterlaceFields_8u<0>(window, strides, 5, dst, dstStride, width, height, grid.x0(i), grid.y0(i),
                                       grid.tileWidth, grid.tileHeight, currentIsTop, topFieldFirst, 2, 0,
                                       strength, 0.05f, 0.62f);
           })
               ? 1
               : 0;
}

// ---- denoise and enlarge stages ----

namespace {

struct DenoiseParams {
    float noise;      // m = nY + (nCb + nCr) / 2
    int slots[2];     // {r, r}
};

DenoiseParams denoiseParams(float strength, const NoiseEstimate& e) {
    DenoiseParams p;
    p.noise = e.noiseY + (e.noiseCb + e.noiseCr) * 0.5f;
    const int r = strength < 0.5f ? 2 : (strength < 1.5f ? 3 : 4);
    p.slots[0] = p.slots[1] = r;
    return p;
}

// The frames and settings a stage reads.
bool stageOk(unsigned char* const* fields, int count, int srcStride, int width, int height, float strength,
             float factor, const NoiseEstimate& estimate) {
    return framesOk(fields, count, srcStride, width, height) && allFinite(strength, factor) && estimateOk(estimate);
}

// Tiles of a stage: the driver on every tile that lies inside the frame
// while the run goes on, then one progress step under the engine-wide
// lock. 1 when every tile ran, 0 when progress asked
// to stop or a tile raised an error.
template <class Driver>
int runStageTiles(const TileGrid& grid, int width, int height, FrameProgressFn progress, void* user,
                  int startPermille, int endPermille, Driver&& driver) {
    const int tiles = grid.count();
    const int step = std::max(1, (endPermille - startPermille) / tiles);
    std::atomic<int> running{1};
    int counter = startPermille;
    const bool done = runTiles(tiles, [&](int i) {
        const int x0 = grid.x0(i), y0 = grid.y0(i);
        if (running.load(std::memory_order_relaxed) && x0 < width && y0 < height) driver(x0, y0);
        std::lock_guard<std::mutex> lock(prim::sectionLock(prim::SectionLock::Shared));
        counter += step;
        if (running.load(std::memory_order_relaxed) && progress && progress(user, counter) == 0)
            running.store(0, std::memory_order_relaxed);
    });
    return done ? running.load() : 0;
}

}  // namespace

TileGrid denoiseTileGrid(int width, int height) { return tileGridOf(width, height, 96, 96, 1); }

TileGrid enlargeTileGrid(int width, int height) { return tileGridOf(width, height, 192, 128, 2); }

int denoiseAndEnhance_v5(unsigned char* const* fields, int count, int srcStride, int width, int height,
                         unsigned char* dst, float strength, float factor, int dstStride, const NoiseEstimate& estimate,
                         FrameProgressFn progress, void* user, int startPermille, int endPermille) {
    const int n = count | 1;
    if (n < 3 || n > 9 || !stageOk(fields, n, srcStride, width, height, strength, factor, estimate)) return 0;
    if (!frameOk(dst, dstStride, width, height)) return 0;
    const DenoiseParams p = denoiseParams(strength, estimate);
    const float kernelStrength = std::max(4.0f, p.noise * strength);
    const float baseWeight = 0.5f / static_cast<float>(p.slots[0] + 1);
    std::vector<const unsigned char*> frames(fields, fields + n);
    std::vector<int> steps(static_cast<std::size_t>(n), srcStride);
    const TileGrid g = denoiseTileGrid(width, height);
    return runStageTiles(g, width, height, progress, user, startPermille, endPermille, [&](int x0, int y0) {
        temporalFilterFrames_8u<0>(0, frames.data(), steps.data(), width, height, n, kernelStrength, factor,
                                   baseWeight, 1.0f, 0.62f, x0, y0, g.tileWidth, g.tileHeight, dst, dstStride, p.slots,
                                   0);
    });
}

int denoiseAnd2X_v5(unsigned char* const* fields, int count, int srcStride, int width, int height, unsigned char* dst,
                    float strength, float factor, int dstStride, const NoiseEstimate& estimate,
                    FrameProgressFn progress, void* user, int startPermille, int endPermille) {
    if (count != 7 || !stageOk(fields, count, srcStride, width, height, strength, factor, estimate)) return 0;
    if (!detail::bytesOk(dst, dstStride, 8 * std::int64_t{width}, 2 * std::int64_t{height})) return 0;
    const DenoiseParams p = denoiseParams(strength, estimate);
    const float l = std::max({p.noise, 4.0f, p.noise * strength});
    const float kernelStrength[4] = {p.noise * strength, l, l, l};
    const float baseWeight[4] = {1.0f / 255, 1.0f / 255, 1.0f / 255, 1.0f / 255};
    const float chromaWeight[4] = {1, 1, 1, 1};
    const float balance[4] = {0.62f, 0.62f, 0.62f, 0.62f};
    // The driver takes seven frames and refuses another count; a shorter
    // set is not read past its end.
    const unsigned char* frames[7] = {};
    int steps[7];
    for (int k = 0; k < 7; ++k) frames[k] = k < count ? fields[k] : nullptr, steps[k] = srcStride;
    const TileGrid g = enlargeTileGrid(width, height);
    return runStageTiles(g, width, height, progress, user, startPermille, endPermille, [&](int x0, int y0) {
        zoom2X5Frames_8u<0>(frames, steps, width, height, count, x0, factor, y0, g.tileWidth, g.tileHeight, dst, dstStride,
                            kernelStrength, baseWeight, chromaWeight, p.slots, balance, 0);
    });
}

// ---- output ----

int cropToOutput(const unsigned char* src, int srcStride, int srcWidth, int srcHeight, int cropTop, int cropBottom,
                 int cropLeft, int cropRight, unsigned char* dst, int dstStride, int dstWidth, int dstHeight) {
    if (!frameOk(src, srcStride, srcWidth, srcHeight) || !frameOk(dst, dstStride, dstWidth, dstHeight)) return 0;
    if (cropTop < 0 || cropBottom < 0 || cropLeft < 0 || cropRight < 0) return 0;
    const std::int64_t cropW = std::int64_t{srcWidth} - cropLeft - cropRight;
    const std::int64_t cropH = std::int64_t{srcHeight} - cropTop - cropBottom;
    if (cropW <= 0 || cropH <= 0) return 0;
    const unsigned char* origin = src + std::int64_t{cropLeft} * 4 + std::int64_t{cropTop} * srcStride;
    if (cropW == dstWidth && cropH == dstHeight) {
        prim::copy(origin, srcStride, dst, dstStride, {4 * dstWidth, dstHeight});
        return 1;
    }
    const double xf = dstWidth / static_cast<double>(cropW);
    const double yf = dstHeight / static_cast<double>(cropH);
    const prim::Interp mode = xf < 0.3 || yf < 0.3 ? prim::Interp::Super : prim::Interp::Lanczos;
    // Only the cropped rectangle is read; its edges repeat where the kernel
    // reaches past them.
    const prim::Status s = prim::resizeChannels(origin, srcStride, {static_cast<int>(cropW), static_cast<int>(cropH)},
                                                dst, dstStride, {dstWidth, dstHeight}, xf, yf, mode, 4);
    return s == prim::StsNoErr ? 1 : 0;
}

namespace {

// Offsets and scales (128ths) of the level stretch, from the histograms.
struct Stretch {
    unsigned char offset[3] = {0, 0, 0};
    unsigned char scale[3] = {128, 128, 128};
};

// An offset or scale quotient as a byte: larger quotients stop at 255, the
// most the multiplication takes, where keeping only the low byte would turn
// a strong stretch into a darkening.
unsigned char truncByte(float v) { return static_cast<unsigned char>(qv::truncClamp(v, 0, 255)); }

Stretch stretchFrom(const Histograms& hist, float lumaStrength, float chromaStrength) {
    int low[3], high[3];
    for (int c = 0; c < 3; ++c) {
        double total = 0;
        for (int k = 0; k < 256; ++k) total += hist.bins[c][k];
        const double threshold = 0.005 * total;
        low[c] = 49;
        double running = 0;
        for (int k = 0; k < 50; ++k) {
            running += hist.bins[c][k];
            if (running > threshold) {
                low[c] = k;
                break;
            }
        }
        high[c] = 206;
        running = 0;
        for (int j = 0; j < 50; ++j) {
            running += hist.bins[c][255 - j];
            if (running > threshold) {
                high[c] = 255 - j;
                break;
            }
        }
    }
    Stretch st;
    if (lumaStrength > 0.01f) {
        st.offset[0] = truncByte(lumaStrength * static_cast<float>(low[0]));
        st.scale[0] = truncByte(32640.0f / (255.0f - lumaStrength * static_cast<float>(low[0] + 255 - high[0])));
    }
    if (chromaStrength > 0.01f) {
        const int m = std::min({low[1], low[2], 255 - high[1], 255 - high[2]});
        const int k = truncByte(32640.0f / (255.0f - 2.0f * chromaStrength * static_cast<float>(m)));
        const int l = truncByte(chromaStrength * static_cast<float>(m));
        // Keep the neutral chroma 128 near 128 after the stretch.
        const int t = ((127 - l) * k) / 128;
        const int offset = t < 127 ? l - 1 : (t > 127 ? l + 1 : l);
        st.offset[1] = st.offset[2] = static_cast<unsigned char>(std::clamp(offset, 0, 255));
        st.scale[1] = st.scale[2] = static_cast<unsigned char>(k);
    }
    return st;
}

void applyStretch(unsigned char* data, int stride, int width, int height, float lumaStrength, float chromaStrength) {
    Histograms hist;
    hist.count(data, stride, interior(width, width), interior(height, height));
    const Stretch st = stretchFrom(hist, lumaStrength, chromaStrength);
    prim::subC3of4(st.offset, data, stride, {width, height});
    prim::mulC3of4(st.scale, data, stride, {width, height}, 7);
}

}  // namespace

int stretchLevels_8uAC4(unsigned char* data, int stride, int width, int height, float lumaStrength,
                        float chromaStrength) {
    if (!frameOk(data, stride, width, height) || !allFinite(lumaStrength, chromaStrength)) return 0;
    applyStretch(data, stride, width, height, lumaStrength, chromaStrength);
    return 1;
}

int enhanceOutput(unsigned char* out, int stride, int width, int height, float enhanceAmount, double ratioW,
                  double ratioH, float lumaStretch, float chromaStretch) {
    // Written so that a NaN fails every test.
    auto within = [](double v, double lo, double hi) { return v >= lo && v <= hi; };
    if (width < 8 || height < 8 || !frameOk(out, stride, width, height)) return 0;
    if (!within(enhanceAmount, 0, 10)) return 0;
    if (!within(ratioW, 0.01, 10) || !within(ratioH, 0.01, 10)) return 0;
    if (!within(lumaStretch, 0, 2) || !within(chromaStretch, 0, 2)) return 0;
    HeapBytes buffer(bytesOf(stride, height));
    if (!buffer) return 0;
    prim::rgbToYCbCr4(out, stride, buffer.get(), stride, {width, height});
    if (lumaStretch > 0.01f || chromaStretch > 0.01f)
        applyStretch(buffer.get(), stride, width, height, lumaStretch, chromaStretch);
    const double rw = std::max(0.8, ratioW), rh = std::max(0.8, ratioH);
    // No chroma blur or shift; the chroma refinement follows the output
    // scale. The amount is the factor of the detail of flat areas, so an
    // amount of 0 would wipe that detail out: 0 asks for no enhancement.
    if (enhanceAmount > 0)
        enhanceImage_8u(buffer.get(), 4, stride, width, height, enhanceAmount, static_cast<double>(0.01f), rw, rh,
                        1.0 + 2.0 * enhanceAmount, 0.0, 0.0, 0, 0, 1.5 * rw, 1.5 * rh, 1.0);
    prim::yCbCrToRgb4(buffer.get(), stride, out, stride, {width, height});
    return 1;
}

// ---- entry points ----

namespace {

// One progress report; false when the run is to stop.
bool reported(FrameProgressFn progress, void* user, int permille) {
    return !progress || progress(user, permille) != 0;
}

struct Request {
    unsigned char* const* fields;
    int srcStride, srcWidth, srcHeight;
    unsigned char* out;
    float strength, enhanceAmount, lumaStretch, chromaStretch;
    int outStride, outWidth, outHeight;
    int cropTop, cropBottom, cropLeft, cropRight;
    int mode;
    int grain;  // 0 or less: none
    FrameProgressFn progress;
    void* user;
};

// The work image between the denoise stage and the crop; its row step is
// an int like every stride, so a frame whose step would not fit throws 405
// as a failed allocation does.
std::unique_ptr<HeapBytes> workImage(int width, int height, int scale) {
    const std::int64_t step = std::int64_t{4} * scale * width;
    if (step > std::numeric_limits<int>::max()) throw 405;
    auto image = std::make_unique<HeapBytes>(step * scale * height);
    if (!*image) throw 405;
    return image;
}

// The work image starts as the middle frame (each pixel repeated 2 x 2 at
// twice the size): byte 3, which the stages never write, and any pixel
// they leave then come from the frame instead of from unset memory.
void seedWorkImage(const unsigned char* frame, int frameStride, int width, int height, int scale,
                   unsigned char* work, int workStride) {
    for (int y = 0; y < scale * height; ++y) {
        const unsigned char* s = frame + static_cast<std::int64_t>(y / scale) * frameStride;
        unsigned char* d = work + static_cast<std::int64_t>(y) * workStride;
        if (scale == 1) {
            std::memcpy(d, s, static_cast<std::size_t>(4) * width);
            continue;
        }
        for (int x = 0; x < 2 * width; ++x) std::memcpy(d + 4 * x, s + 4 * (x / 2), 4);
    }
}

// The first failing argument check, in the order of the codes: -1 count,
// -2 frame pointers, -3 source size, -4 source stride, -5 output, -6 output
// size, -7 output stride, -8 crop, -9 mode; 0 when all pass. A picture
// whose bytes the int strides cannot span fails its size check.
int argumentCode(unsigned char* const* fields, int count, int srcStride, int srcWidth, int srcHeight,
                 const unsigned char* out, int outStride, int outWidth, int outHeight, int cropTop, int cropBottom,
                 int cropLeft, int cropRight, int mode) {
    if (count != 8) return -1;
    if (!fields) return -2;
    for (int i = 0; i < 8; ++i)
        if (!fields[i]) return -2;
    if (srcWidth < 4 || srcHeight < 4) return -3;
    if (std::int64_t{srcStride} < std::int64_t{4} * srcWidth) return -4;
    if (!framesOk(fields, 8, srcStride, srcWidth, srcHeight)) return -3;
    if (!out) return -5;
    if (outWidth < 4 || outHeight < 4) return -6;
    if (std::int64_t{outStride} < std::int64_t{4} * outWidth) return -7;
    if (!frameOk(out, outStride, outWidth, outHeight)) return -6;
    if (cropTop < 0 || cropBottom < 0 || cropLeft < 0 || cropRight < 0) return -8;
    if (std::int64_t{srcWidth} < std::int64_t{cropLeft} + cropRight + 4 ||
        std::int64_t{srcHeight} < std::int64_t{cropTop} + cropBottom + 4)
        return -8;
    if (mode < 0 || mode > 3) return -9;
    return 0;
}

// The stages in order; `stopped` is the result of a stop (2, or 0 for the
// twin without argument checks).
int runPipeline(Request r, int stopped) {
    const auto report = [&](int permille) { return reported(r.progress, r.user, permille); };
    if (r.mode == 0) {
        r.mode = detectFieldOrder(r.fields, 8, r.srcStride, r.srcWidth, r.srcHeight, static_cast<double>(0.015f));
        if (!report(20)) return stopped;
    }
    NoiseEstimate estimate{3.0f, 3.0f, 3.0f};
    noiseEstYCbCr(r.fields, 8, r.srcStride, r.srcWidth, r.srcHeight, estimate);
    if (!report(50)) return stopped;
    int start = 50;
    if (r.mode != 1) {
        if (DeinterlaceFrames(r.fields, 8, r.srcStride, r.srcWidth, r.srcHeight, estimate, r.mode, r.progress, r.user,
                              50, 500) < 0)
            return stopped;
        start = 500;
    }
    const float ratioW = static_cast<float>(r.outWidth) / static_cast<float>(r.srcWidth - r.cropLeft - r.cropRight);
    const float ratioH = static_cast<float>(r.outHeight) / static_cast<float>(r.srcHeight - r.cropTop - r.cropBottom);
    // A strength that is not a number denoises as 0 would.
    const float strength = std::isfinite(r.strength) ? r.strength : 0.0f;
    const bool single = ratioW < 1.25f && ratioH < 1.25f;
    const int scale = single ? 1 : 2;
    const std::unique_ptr<HeapBytes> work = workImage(r.srcWidth, r.srcHeight, scale);
    const int workStride = 4 * scale * r.srcWidth;
    seedWorkImage(r.fields[3], r.srcStride, r.srcWidth, r.srcHeight, scale, work->get(), workStride);
    const int ran = single ? denoiseAndEnhance_v5(r.fields, 7, r.srcStride, r.srcWidth, r.srcHeight, work->get(),
                                                  strength, 1.1f, workStride, estimate, r.progress, r.user, start, 900)
                           : denoiseAnd2X_v5(r.fields, 7, r.srcStride, r.srcWidth, r.srcHeight, work->get(), strength,
                                             1.2f, workStride, estimate, r.progress, r.user, start, 900);
    if (!ran) return stopped;
    if (!report(905)) return stopped;
    cropToOutput(work->get(), workStride, scale * r.srcWidth, scale * r.srcHeight, scale * r.cropTop,
                 scale * r.cropBottom, scale * r.cropLeft, scale * r.cropRight, r.out, r.outStride, r.outWidth,
                 r.outHeight);
    if (!report(950)) return stopped;
    enhanceOutput(r.out, r.outStride, r.outWidth, r.outHeight, r.enhanceAmount, ratioW, ratioH, r.lumaStretch,
                  r.chromaStretch);
    const int grain = std::min(r.grain, 25);
    if (grain > 0)
        prim::addRandGauss3of4<unsigned char>(r.out, r.outStride, {r.outWidth, r.outHeight}, 0,
                                              static_cast<unsigned char>(grain), 1234);
    if (!report(1000)) return stopped;
    return 1;
}

}  // namespace

int deinterlaceAndZoom(unsigned char* const* fields, int count, int srcStride, int srcWidth, int srcHeight,
                       unsigned char* out, float strength, float enhanceAmount, float lumaStretch, float chromaStretch,
                       int outStride, int outWidth, int outHeight, int cropTop, int cropBottom, int cropLeft,
                       int cropRight, int mode, int grain, FrameProgressFn progress, void* user) {
    const int code = argumentCode(fields, count, srcStride, srcWidth, srcHeight, out, outStride, outWidth, outHeight,
                                  cropTop, cropBottom, cropLeft, cropRight, mode);
    if (code) return code;
    return runPipeline({fields, srcStride, srcWidth, srcHeight, out, strength, enhanceAmount, lumaStretch,
                        chromaStretch, outStride, outWidth, outHeight, cropTop, cropBottom, cropLeft, cropRight, mode,
                        grain, progress, user},
                       2);
}

int deinterlaceAndZoomNoGrain(unsigned char* const* fields, int count, int srcStride, int srcWidth, int srcHeight,
                              unsigned char* out, float strength, float enhanceAmount, float lumaStretch,
                              float chromaStretch, int outStride, int outWidth, int outHeight, int cropTop,
                              int cropBottom, int cropLeft, int cropRight, int mode, FrameProgressFn progress,
                              void* user) {
    if (argumentCode(fields, count, srcStride, srcWidth, srcHeight, out, outStride, outWidth, outHeight, cropTop,
                     cropBottom, cropLeft, cropRight, mode))
        return 0;
    return runPipeline({fields, srcStride, srcWidth, srcHeight, out, strength, enhanceAmount, lumaStretch,
                        chromaStretch, outStride, outWidth, outHeight, cropTop, cropBottom, cropLeft, cropRight, mode,
                        0, progress, user},
                       0);
}

}  // namespace zazor
