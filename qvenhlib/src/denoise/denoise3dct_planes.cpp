// The whole-plane passes of the 3-D DCT denoiser: the chroma wavelet pass
// that finishes the chroma planes, the bilateral smoothing of one plane and
// the wavelet shrinkage of one plane. Each writes its tiles into a work plane
// that replaces the plane only after the last tile, so no plane is read and
// written by the same pass. The chroma pass denoises several tiles at once;
// the other two run their tiles one after the other on the calling thread
// (the filters are parallel inside).
#include <algorithm>
#include <memory>
#include <vector>

#include "prim/arith.h"
#include "prim/compare.h"
#include "prim/copy.h"
#include "prim/stats.h"
#include "qvenhlib/denoise/denoise3dct.h"
#include "qvenhlib/denoise/dtdwt2d_denoise.h"
#include "qvenhlib/denoise/dtdwt2d_dncbcr.h"
#include "qvenhlib/detail/bilateralgrid.h"
#include "qvutils/blockproc_queue.h"
#include "qvutils/entrychecks.h"
#include "qvutils/errors.h"
#include "qvutils/parallel.h"

namespace qv {
namespace {

using Plane16 = GIMG<short>;
using Tile = GIMG<float>;

constexpr int kRefusedSetup = 7;
constexpr float kSmoothingOff = 1e-4f;

constexpr int kChromaTile = 256, kChromaOverlap = 32, kChromaMargin = 12;
constexpr int kChromaLevels = 4;
constexpr float kChromaStepShare = 0.94f;
constexpr int kTilesPerThread = 2;

constexpr int kPlaneTile = 400, kPlaneOverlap = 40, kPlaneMargin = 16;
constexpr int kWaveletLevels = 2;
constexpr float kWaveletStepShare = 0.47f;

// The smoothing never returns a sample beyond this (in full-scale units).
constexpr float kSmoothLimit = 0.64f;
constexpr float kMinRangeSampling = 1.0f / 245.0f;

// A work plane of the plane's region size.
std::unique_ptr<Plane16> workPlaneFor(const Plane16& plane) {
    return std::make_unique<Plane16>(plane.roiWidth, plane.roiHeight);
}

void copyInto(Plane16& from, Plane16& to) {
    prim::copy(from.data, from.step, to.data, to.step, to.roiSize());
}

void initTiler(BlockProcPmPnT& tiler, int inCount, Plane16* const* in, int outCount, Plane16* const* out, int tile,
               int overlap, int margin) {
    if (tiler.init(inCount, in, outCount, out, tile, tile, overlap, margin) != 1) raiseCode(kRefusedSetup);
}

int stepOf(const DnProgress* progress, float share, const BlockProcPmPnT& tiler) {
    if (!progress) return 0;
    return static_cast<int>(share * static_cast<float>(progress->quota) /
                            static_cast<float>(tiler.countX * tiler.countY));
}

}  // namespace

int CDenoise3DCT::dnChroma() {
    refusePassUnlessReady();
    if (planeCount < 3) return 0;
    // Detail levels 0 and 1 folded into one band at full size, over the
    // low-pass image that levels 2 and 3 became.
    for (int j = 1; j < planeCount; ++j) {
        pyramids[j]->foldLevel(1);
        pyramids[j]->collapseTop();
    }
    Plane16& luma = *pyramids[0]->levels[0];
    auto out1 = workPlaneFor(luma);
    auto out2 = workPlaneFor(luma);
    Plane16* inputs[3] = {pyramids[0]->levels[0], pyramids[1]->levels[0], pyramids[2]->levels[0]};
    Plane16* outputs[2] = {out1.get(), out2.get()};
    BlockProcPmPnT tiler;
    initTiler(tiler, 3, inputs, 2, outputs, kChromaTile, kChromaOverlap, kChromaMargin);

    const float w = levelWeight[0];
    const float chromaThreshold1 = 2.5f * w * planeNoise[1];
    const float chromaThreshold2 = 2.5f * w * planeNoise[2];
    const float waveletNoise = 0.65f * strength;
    const float lumaThreshold = 4.0f * chromaSmoothing + 0.05f + 0.2f * w * planeNoise[0];
    const int step = stepOf(progress, kChromaStepShare, tiler);

    // The tiles of a batch are denoised side by side, each thread with a
    // wavelet denoiser of its own, and written back in the tiler's order on
    // this thread: the planes do not depend on the thread count.
    std::vector<std::unique_ptr<CDTDWT2dDnCbCr>> wavelets(static_cast<std::size_t>(std::max(1, prim::threadCount())));
    const auto waveletOfThisThread = [&]() -> CDTDWT2dDnCbCr& {
        auto& wavelet = wavelets[static_cast<std::size_t>(prim::threadSlot())];
        if (!wavelet) {
            auto made = std::make_unique<CDTDWT2dDnCbCr>();
            if (made->setup(tiler.blockW, tiler.blockH, kChromaLevels, false) != 0) raiseCode(kErrWaveletSetup);
            wavelet = std::move(made);
        }
        return *wavelet;
    };
    waveletOfThisThread();
    std::vector<std::pair<int, int>> corners;
    for (int x = 0, y = 0; tiler.getABlockLoc(x, y);) corners.emplace_back(x, y);
    const int tiles = static_cast<int>(corners.size());
    const int batch = std::min(tiles, kTilesPerThread * std::max(1, prim::threadCount()));
    struct ChromaTile {
        ChromaTile(int w, int h) : luma(w, h), chroma1(w, h), chroma2(w, h) {}
        Tile luma, chroma1, chroma2;
    };
    std::vector<std::unique_ptr<ChromaTile>> work;
    for (int i = 0; i < batch; ++i) work.push_back(std::make_unique<ChromaTile>(tiler.blockW, tiler.blockH));
    for (int first = 0; first < tiles; first += batch) {
        const int count = std::min(batch, tiles - first);
        parallelFor(0, count, [&](int i) {
            ChromaTile& t = *work[i];
            const auto [x, y] = corners[first + i];
            tiler.getBlock(x, y, 0, &t.luma);
            tiler.getBlock(x, y, 1, &t.chroma1);
            tiler.getBlock(x, y, 2, &t.chroma2);
            if (waveletOfThisThread().denoiseC(&t.luma, &t.chroma1, &t.chroma2, chromaThreshold1, chromaThreshold2,
                                               waveletNoise, lumaThreshold, waveletNoise) != 0)
                raiseCode(kErrWaveletDenoise);
        }, Schedule::Dynamic);
        for (int i = 0; i < count; ++i) {
            const auto [x, y] = corners[first + i];
            tiler.saveOutBlock(x, y, 0, &work[i]->chroma1);
            tiler.saveOutBlock(x, y, 1, &work[i]->chroma2);
            if (!progressStep(step)) return -1;
        }
    }
    for (auto& t : work) {
        t->luma.release();
        t->chroma1.release();
        t->chroma2.release();
    }
    copyInto(*out1, *pyramids[1]->levels[0]);
    copyInto(*out2, *pyramids[2]->levels[0]);
    out1->release();
    out2->release();

    for (int j = 1; j < planeCount; ++j) {
        pyramids[j]->collapseTop();
        if (chromaSmoothing > kSmoothingOff)
            smoothBilateral(*pyramids[j]->levels[0], chromaSmoothing, chromaSmoothCell);
    }
    return 1;
}

int CDenoise3DCT::smoothBilateral(GIMG<short>& plane, float strength, float cellSize) {
    if (!usableImage(plane) || !allFinite({strength, cellSize})) return 0;
    short smallest = 0, largest = 0;
    prim::minValue(plane.data, plane.step, plane.roiSize(), &smallest);
    prim::maxValue(plane.data, plane.step, plane.roiSize(), &largest);
    const float lo = std::max(-kSmoothLimit, static_cast<float>(smallest) / 32767.0f);
    const float hi = std::min(kSmoothLimit, static_cast<float>(largest) / 32767.0f);
    // One value throughout: nothing to smooth, and no range to normalise by.
    if (hi == lo) return 1;
    const float scale = 1.0f / (hi - lo);
    const float rangeSampling = std::max(kMinRangeSampling, strength * scale);

    auto out = workPlaneFor(plane);
    Plane16* in = &plane;
    Plane16* outPtr = out.get();
    BlockProcPmPnT tiler;
    initTiler(tiler, 1, &in, 1, &outPtr, kPlaneTile, kPlaneOverlap, kPlaneMargin);

    // A cell below 2 is refused here, and proc then leaves every tile as
    // it is: the pass only clamps.
    BilateralFilter grid;
    grid.setup(tiler.blockW, tiler.blockH, static_cast<int>(cellSize), 0, 0.0f, 1.0f, rangeSampling);
    Tile tile(tiler.blockW, tiler.blockH);
    const prim::Size size = tile.roiSize();
    for (int x = 0, y = 0; tiler.getABlockLoc(x, y);) {
        tiler.getBlock(x, y, 0, &tile);
        prim::thresholdLT(tile.data, tile.step, size, lo);
        prim::thresholdGT(tile.data, tile.step, size, hi);
        prim::addC(-lo, tile.data, tile.step, size);
        prim::mulC(scale, tile.data, tile.step, size);
        grid.proc(tile, tile, 0.0f);
        prim::mulC(hi - lo, tile.data, tile.step, size);
        prim::addC(lo, tile.data, tile.step, size);
        tiler.saveOutBlock(x, y, 0, &tile);
    }
    tile.release();
    copyInto(*out, plane);
    out->release();
    grid.release();
    return 1;
}

int CDenoise3DCT::dnPlaneWavelet(GIMG<short>& plane, float lowThreshold, float highThreshold) {
    if (!usableImage(plane) || !allFinite({lowThreshold, highThreshold})) return 0;
    auto out = workPlaneFor(plane);
    Plane16* in = &plane;
    Plane16* outPtr = out.get();
    BlockProcPmPnT tiler;
    initTiler(tiler, 1, &in, 1, &outPtr, kPlaneTile, kPlaneOverlap, kPlaneMargin);
    const int step = stepOf(progress, kWaveletStepShare, tiler);

    CDTDWT2dDenoise wavelet;
    wavelet.setup(tiler.blockW, tiler.blockH, kWaveletLevels);
    Tile tile(tiler.blockW, tiler.blockH);
    for (int x = 0, y = 0; tiler.getABlockLoc(x, y);) {
        tiler.getBlock(x, y, 0, &tile);
        wavelet.denoise(tile, lowThreshold, highThreshold);
        tiler.saveOutBlock(x, y, 0, &tile);
        if (!progressStep(step)) return 0;
    }
    tile.release();
    copyInto(*out, plane);
    out->release();
    return 1;
}

}  // namespace qv
