/*
 * Splits an image into a lightness plane, two colour planes and progressively smoother versions of
 * the lightness, then turns these into layers of differences. decompose converts the source tile
 * by tile, fills the margins and runs three smoothings in parallel. Each smoothing shrinks the
 * lightness with DetailPyr, solves on the small plane in overlapping tiles through runPass, and
 * upsamples into its own plane. The threads share an atomic progress counter and a cancel count; a
 * nonzero cancel stops the passes between tiles, and the subtractions are then skipped.
 */
#include "qvenhlib/detail/details.h"

#include <cstdint>
#include <limits>

#include "prim/arith.h"
#include "prim/compare.h"
#include "prim/copy.h"
#include "prim/median.h"
#include "qvenhlib/detail/detailpyr.h"
#include "qvenhlib/detail/wlssolver.h"
#include "qvutils/blockproc_planar.h"
#include "qvutils/borders.h"
#include "qvutils/entrychecks.h"
#include "qvutils/hostlayout.h"
#include "qvutils/parallel.h"
#include "qvutils/planecolour.h"

namespace qv {
namespace {

using Plane16 = GIMG<unsigned short>;

// The largest value that reads the same as a signed and as an unsigned 16-bit sample.
constexpr unsigned short kTopSample = 32767;

// The pyramid holds unsigned samples but the filters and the tiler read signed ones. The bits are
// shared, so a sample above 32767 would turn negative.
std::int16_t* signedData(Plane16* p) { return reinterpret_cast<std::int16_t*>(p->data); }

void limitToTop(Plane16* p) { p->status = prim::thresholdGT(p->data, p->step, p->roiSize(), kTopSample); }

void copyPlane(const Plane16& src, Plane16* dst) {
    dst->status = prim::copy(src.data, src.step, dst->data, dst->step, src.roiSize());
}

// dst's interior = the 3x3 cross median of src (as signed samples), its
// one-pixel ring = src's ring.
void medianStart(Plane16* src, Plane16* dst) {
    const int w = src->roiWidth, h = src->roiHeight;
    if (w >= 3 && h >= 3)
        dst->status = prim::filterMedianCross(reinterpret_cast<const std::int16_t*>(src->row(1)) + 1, src->step,
                                              reinterpret_cast<std::int16_t*>(dst->row(1)) + 1, dst->step,
                                              {w - 2, h - 2}, 3);
    copyBorder(src, dst, 1, 1);
}

void copyTile(const GIMG<float>* src, GIMG<float>* dst) {
    dst->status = prim::copy(src->data, src->step, dst->data, dst->step, src->roiSize());
}

}  // namespace

// One smoothing pass over a pyramid level: inputs[0] starts each output
// tile, inputs[inCount - 1] is the solver's input and guide.
struct Details::Pass {
    int inCount;
    Plane16* inputs[2];
    float blend;
    int limit;
    float lambda, alpha;
    int tile;
    float overlap;
    int share;
    int quarters;  // progress per tile: (quarters share / tiles) / 4 + 1, or share / tiles + 1 for 0
};

bool Details::planesUsable() const {
    if (planeCount != 6 || width < 1 || height < 1) return false;
    // Summed in 64 bits, since a width near the int limit plus two margins would overflow.
    const std::int64_t W = width + std::int64_t{2} * kMargin, H = height + std::int64_t{2} * kMargin;
    if (W > std::numeric_limits<int>::max() || H > std::numeric_limits<int>::max()) return false;
    for (const std::int16_t* p : planes)
        if (!p || !usableBuffer(p, step, static_cast<int>(W), static_cast<int>(H), 2)) return false;
    return true;
}

// (0, 0) is the first image sample; coordinates down to -kMargin reach into the margin.
std::int16_t* Details::at(int plane, int x, int y) const {
    return prim::pixelAt(planes[plane], step, kMargin + x, kMargin + y);
}

// False means the user asked to stop; without a callback the work goes on.
bool Details::report(int done) { return !progress || progress(done, total, progressUser) != 0; }

void Details::addProgress(int increment) {
    // Workers that may not call back still add here, so the next callback reports their tiles too.
    counter.fetch_add(increment);
    // The callback runs on the thread that started the loop only, never on two
    // at once.
    if (progress && prim::threadSlot() == 0 && progress(counter.load(), total, progressUser) == 0)
        cancel.fetch_add(1);
}

// Returns 1 when finished, 0 when stopped, -1 when the tiler yields no first tile, and -2 for
// unusable arguments or a failed tiler start. After a stop the planes hold partial results.
int Details::decompose(DetailsCallbacks callbacks, DetailsImage source, const float lambda[3], const float alpha[3],
                       int tile, const float overlap[3]) {
    if (!planesUsable() || !source.pixels ||
        !usableBuffer(source.pixels, source.rowBytes, width, height, psColorPixelBytes(source.type)) || tile < 1 ||
        !allFinite(lambda, 3) || !allFinite(alpha, 3) || !allFinite(overlap, 3))
        return -2;
    total = 100000;
    counter = 0;
    cancel = 0;
    alloc = callbacks.alloc;
    free = callbacks.free;
    allocUser = callbacks.allocUser;
    progress = callbacks.progress;
    progressUser = callbacks.progressUser;

    {
        BlockProcC3Pn tiler;
        tiler.windowAlpha = 0.01f;
        // Plane 0 receives the lightness, planes 4 and 5 the colour. Planes 1 to 3 are left for
        // the smoothings.
        std::int16_t* const out[3] = {at(0, 0, 0), at(4, 0, 0), at(5, 0, 0)};
        if (!tiler.init(source.type, source.pixels, source.rowBytes, 3, out, 8.0f / static_cast<float>(tile), step,
                        width, height, tile, tile, alloc, free, allocUser))
            return -2;
        GIMG<float>** tilePlanes = tiler.getBlock();
        if (!tilePlanes) {
            tiler.release();
            return -1;
        }
        const int tileCount = tiler.countX * tiler.countY;
        while (tilePlanes) {
            IMG<float, 1>* yuv[3] = {tilePlanes[0], tilePlanes[1], tilePlanes[2]};
            colorTwistRGB2YUV_P3(yuv, true);
            // Writes the converted tile back, so it must come before the next getBlock.
            tiler.setBlock();
            tilePlanes = tiler.getBlock();
            // The conversion takes about a twentieth of the progress: 10 tiles add 499 each.
            counter += ((total - 20) / tileCount) / 20;
            if (!report(counter)) {
                tiler.release();
                return 0;
            }
        }
        tiler.release();
    }

    // Out-of-gamut colours can give a negative lightness, which the
    // smoothing's logarithmic guide cannot take.
    prim::thresholdLT(at(0, 0, 0), step, {width, height}, std::int16_t{0});
    const int W = width + 2 * kMargin, H = height + 2 * kMargin;
    // Runs after the clamp to zero, so the lightness margins, which the smoothing also reads, hold
    // no negatives either.
    for (int plane : {0, 4, 5}) {
        IMG<short, 1> whole(W, H, planes[plane], step);
        replicateBorder(&whole, kMargin, kMargin, kMargin, kMargin);
    }

    // The last 20 units are kept for the three subtractions.
    const int share = total - counter - 20;
    // All three take planes[0] as their lightness, and each writes a different plane, k + 1.
    parallelFor(0, 3, [&](int k) {
        try {
            if (k == 0) comL1(tile, share / 3, lambda[0], alpha[0], overlap[0]);
            else if (k == 1) comL2(tile, share / 3, lambda[1], alpha[1], overlap[1]);
            else comL3(tile, share / 3, lambda[2], alpha[2], overlap[2]);
        } catch (...) {
            cancel.fetch_add(1);  // the other smoothings stop before their next tile
            throw;
        }
    });
    if (cancel > 0) return 0;

    const prim::Size whole{W, H};
    // The order matters: each smoothing is subtracted from the plane before it while still whole.
    // Values 1000, 900, 700 and 600 become 100, 200, 100 and 600, which add up to the lightness
    // again.
    prim::subInPlace(planes[1], step, planes[0], step, whole);
    if (!report(total - 15)) return 0;
    prim::subInPlace(planes[2], step, planes[1], step, whole);
    if (!report(total - 7)) return 0;
    prim::subInPlace(planes[3], step, planes[2], step, whole);
    if (!report(total)) return 0;
    return 1;
}

int Details::comL1(int tile, int share, float lambda, float alpha, float overlap) {
    return smoothLevel(1, tile, share, lambda, alpha, overlap);
}
int Details::comL2(int tile, int share, float lambda, float alpha, float overlap) {
    return smoothLevel(2, tile, share, lambda, alpha, overlap);
}
int Details::comL3(int tile, int share, float lambda, float alpha, float overlap) {
    return smoothLevel(3, tile, share, lambda, alpha, overlap);
}

// Returns the cancel count if a stop is already pending, -1 for unusable arguments, otherwise 0,
// even if a stop arrives during the passes.
int Details::smoothLevel(int routine, int tile, int share, float lambda, float alpha, float overlap) {
    if (const int c = cancel.load()) return c;
    if (!planesUsable() || tile < 1 || !allFinite({lambda, alpha, overlap})) return -1;
    const int W = width + 2 * kMargin, H = height + 2 * kMargin;
    Plane16 lightness(W, H, reinterpret_cast<unsigned short*>(planes[0]), step);
    // Wraps the output plane itself, so the final upsampling writes straight into it.
    Plane16 smooth(W, H, reinterpret_cast<unsigned short*>(planes[routine]), step);
    DetailPyr pyramid;
    // Routine 3 solves first at quarter size and refines at half size; the other two work at half
    // size only.
    pyramid.build(&lightness, &smooth, routine == 3 ? 2 : 1);
    const int top = pyramid.levels;
    Plane16* guide = pyramid.guide[top];
    Plane16* result = pyramid.result[top];
    if (routine == 1) {
        copyPlane(*guide, result);
        limitToTop(result);
    } else {
        // The median reads signed samples, so the limit has to come first.
        limitToTop(guide);
        medianStart(guide, result);
    }

    const bool quarter = routine == 3;
    // With one input, result is the start as well as the solver's input and guide. The weight
    // follows the size: lambda = 42 gives 3.5 at quarter size and 12 at half size.
    runPass({1, {result, nullptr}, routine == 1 ? 0.02f : 0.01f, quarter ? 35 : 30,
             lambda / (quarter ? 12.0f : 3.5f), alpha, tile, overlap, share, quarter ? 1 : 0},
            result);
    if (quarter) {
        // Warm-started refinement at half resolution, from the quarter
        // result brought up under the half-size lightness. The upsampler
        // leaves the last rows and columns of the new level alone: they
        // start from the half-size lightness, as comL1's level does, rather
        // than from whatever the fresh level's memory held.
        copyPlane(*pyramid.guide[1], pyramid.result[1]);
        pyramid.upsampleLevel(2);
        limitToTop(pyramid.result[1]);
        // Starts from the upsampled result but solves against the half-size lightness, and uses
        // the other three quarters of the progress share.
        runPass({2, {pyramid.result[1], pyramid.guide[1]}, 0.01f, 15, lambda / 3.5f, alpha, tile, overlap, share, 3},
                pyramid.result[1]);
    }
    // Level 1 holds the final half-resolution result in every routine; a
    // new upsampling from level 2 would discard the refinement above.
    pyramid.upsampleLevel(1);
    // Called here because release can raise an error, which decompose's loop turns into a cancel
    // for the other smoothings before passing it on.
    pyramid.release();
    return 0;
}

// Smooths target through a separate plane, so the tiler can still read unchanged inputs where
// tiles overlap.
void Details::runPass(const Pass& pass, Plane16* target) {
    const int w = target->roiWidth, h = target->roiHeight;
    const int inStep = pass.inputs[0]->step;
    for (int i = 0; i < pass.inCount; ++i)
        if (pass.inputs[i]->step != inStep) return;  // the tiler reads its inputs with one step

    // The output starts as the target, so a cancelled pass leaves defined
    // samples behind.
    Plane16 smoothed(w, h);
    copyPlane(*target, &smoothed);
    const std::int16_t* in[2] = {signedData(pass.inputs[0]), pass.inCount > 1 ? signedData(pass.inputs[1]) : nullptr};
    std::int16_t* out[1] = {signedData(&smoothed)};
    BlockProcPmPn tiler;
    tiler.windowAlpha = pass.blend;
    if (!tiler.init(pass.inCount, in, inStep, 1, out, pass.overlap, smoothed.step, w, h, pass.tile, pass.tile, alloc,
                    free, allocUser)) {
        smoothed.release();
        return;  // the level keeps its starting result
    }
    const int tiles = tiler.countX * tiler.countY;
    // The added 1 keeps the progress moving when there are more tiles than units.
    const int increment =
        (pass.quarters == 0 ? pass.share / tiles : (pass.quarters * pass.share / tiles) / 4) + 1;
    GIMG<float> guide(tiler.blockW, tiler.blockH);
    WlsSolver solver;
    GIMG<float>** tilePlanes = cancel.load() == 0 ? tiler.getBlock() : nullptr;
    while (tilePlanes) {
        GIMG<float>* input = tilePlanes[pass.inCount - 1];
        // The tiler lists the input tiles first, so the output tile sits at index inCount.
        GIMG<float>* output = tilePlanes[pass.inCount];
        // The solver starts from what the output tile holds, so it is filled before the call.
        copyTile(tilePlanes[0], output);
        copyTile(input, &guide);
        solver.proc(input, output, &guide, true, pass.limit, pass.lambda, pass.alpha);
        tiler.setBlock();
        tilePlanes = tiler.getBlock();
        addProgress(increment);
        // Checked after setBlock, so the tile just solved is kept.
        if (cancel.load() != 0) break;
    }
    tiler.release();
    guide.release();
    // A negative sample would read as a large unsigned one in the pyramid, -1 as 65535.
    prim::thresholdLT(signedData(&smoothed), smoothed.step, {w, h}, std::int16_t{0});
    copyPlane(smoothed, target);
    smoothed.release();
}

}  // namespace qv
