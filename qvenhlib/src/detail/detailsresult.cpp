/*
 * Renders one region of six stored planes into the caller's pixels, tile by tile. The region is
 * clipped, thinned out for previews and handed to a tiler that yields six float planes per tile: 0
 * to 2 are detail layers, 3 takes the tone curve, 4 and 5 carry chroma. A tile is optionally
 * deblurred, curved, summed into plane 0, colour corrected, turned to RGB in planes 0 to 2 and
 * handed back before the next is fetched. Planes 1 and 2 are reused on the way, so the steps
 * depend on their order.
 */
#include <algorithm>
#include <cstdint>
#include <memory>

#include "prim/arith.h"
#include "prim/copy.h"
#include "prim/parallel.h"
#include "prim/resize.h"
#include "qvenhlib/denoise/deblurlr.h"
#include "qvenhlib/detail/detailadjust.h"
#include "qvenhlib/detail/details.h"
#include "qvutils/blockproc_planar.h"
#include "qvutils/borders.h"
#include "qvutils/entrychecks.h"
#include "qvutils/hostlayout.h"
#include "qvutils/parallel.h"
#include "qvutils/planecolour.h"

namespace qv {
namespace {

constexpr int kTile = 348;
constexpr int kDeblurMargin = 8;
constexpr float kZero = 0.001f;

// An amount within 0.001 of zero counts as off: 0.0005 skips its step, -0.002 runs it.
bool active(float x) { return x < -kZero || x > kZero; }

// Sharpens the finest detail layer: framed by 8 replicated pixels and lifted
// by 0.5 so that every value the deconvolution sees is positive.
void deblurFinest(GIMG<float>* layer, GIMG<float>* framed, GIMG<float>* sharpened, int iterations, float sigma) {
    const int m = kDeblurMargin;
    const prim::Size size = layer->roiSize();
    prim::copy(layer->data, layer->step, prim::pixelAt(framed->data, framed->step, m, m), framed->step, size);
    replicateBorder(framed, m, m, m, m);
    prim::addC(0.5f, framed->data, framed->step, framed->roiSize());
    CDeblurLR deblur;
    deblur.Setup(iterations, sigma, -1.0f);
    deblur.deblur(*framed, *sharpened);
    // Only the part inside the frame comes back, so whatever the deconvolution does in the outer 8
    // pixels is dropped. Taking off the same 0.5 restores the sign: -0.2 went in as 0.3.
    prim::copy(prim::pixelAt(sharpened->data, sharpened->step, m, m), sharpened->step, layer->data, layer->step, size);
    layer->status = prim::addC(-0.5f, layer->data, layer->step, size);
}

// F0 += amount F, through F1 as scratch.
void addScaled(GIMG<float>* const* f, float amount, int from) {
    const prim::Size size = f[0]->roiSize();
    // The product overwrites plane 1, so this may run only after plane 1 has been summed into
    // plane 0. The source plane keeps its values for later calls.
    prim::mulC(f[from]->data, f[from]->step, amount, f[1]->data, f[1]->step, size);
    f[0]->status = prim::addInPlace(f[1]->data, f[1]->step, f[0]->data, f[0]->step, size);
}

}  // namespace

// Returns 1 once the region is written, -1 when the tiler yields no first tile and -2 when the
// input is refused. Region coordinates count in preview pixels, so they are multiplied by s to
// reach plane samples.
int Details::procResult(DetailsImage destination, DetailsRect region, const float gain[3], const float shape[3],
                        const float mix[3], float p0, float p1, float p2, float p3, float p4, float p5, float p6,
                        float p7, int deblurIterations) {
    if (!planesUsable() || !allFinite(gain, 3) || !allFinite(shape, 3) || !allFinite(mix, 3) ||
        !allFinite({p0, p1, p2, p3, p4, p5, p6, p7}) || !allFinite(knee, 3) || !allFinite(gainScale, 3))
        return -2;
    // Progress out of 10000; the callback's answer is not looked at.
    const auto tell = [&](int done) {
        if (progress) progress(done, 10000, progressUser);
    };
    tell(10);

    // Clip to the image; a region outside it would read before the planes.
    const std::int64_t s = std::max(1, region.s);
    std::int64_t w = region.w, h = region.h, fullW = w * s, fullH = h * s;
    if (region.x < 0 || region.y < 0) return -2;
    // With width 1000, s = 4, x = 200 and w = 100 the region spans 800 to 1200, so fullW becomes
    // 200 and w 50. A start beyond the image leaves w at zero or below, which is refused further
    // down.
    if (region.x * s + fullW > width) {
        fullW = width - region.x * s;
        w = fullW / s;
    }
    if (region.y * s + fullH > height) {
        fullH = height - region.y * s;
        h = fullH / s;
    }
    if (w <= 0 || h <= 0) return -2;
    const prim::Size out{static_cast<int>(w), static_cast<int>(h)};
    if (!destination.pixels || !usableBuffer(destination.pixels, destination.rowBytes, out.width, out.height,
                                             psColorPixelBytes(destination.type)))
        return -2;
    const int x0 = static_cast<int>(region.x * s), y0 = static_cast<int>(region.y * s);

    // Previews read every s-th sample of every s-th row.
    std::unique_ptr<GIMG<unsigned short>> reduced[6];
    const std::int16_t* sources[6];
    int sourceStep = step;
    for (int i = 0; i < 6; ++i) {
        if (s == 1) {
            // At full size the tiler reads the planes in place, without a copy.
            sources[i] = at(i, x0, y0);
            continue;
        }
        reduced[i] = std::make_unique<GIMG<unsigned short>>(out.width, out.height);
        // Nearest decimation only picks samples, so passing signed values through an unsigned type
        // keeps their bits.
        reduced[i]->status = prim::decimateNearest(reinterpret_cast<const unsigned short*>(at(i, x0, y0)), step,
                                                   {static_cast<int>(fullW), static_cast<int>(fullH)},
                                                   reduced[i]->data, reduced[i]->step, out, static_cast<int>(s));
        sources[i] = reinterpret_cast<const std::int16_t*>(reduced[i]->data);
        sourceStep = reduced[i]->step;
    }
    tell(110);

    BlockProcPnC3 tiler;
    tiler.windowAlpha = 0.01f;
    if (!tiler.init(6, sources, sourceStep, destination.type, destination.pixels, 0.1f, destination.rowBytes,
                    out.width, out.height, kTile, kTile, alloc, free, allocUser))
        return -2;
    GIMG<float>** f = tiler.getBlock();
    if (!f) {
        tiler.release();
        return -1;
    }
    // Two shares are reported per tile. Six tiles give 9790 / 6 / 2 = 815, and 110 + 12 * 815 =
    // 9890, so rounding down never passes 10000 and the last call fills the gap.
    const int share = (9790 / (tiler.countX * tiler.countY)) / 2;
    int done = 110;
    const bool deblur = s == 1 && deblurIterations > 0 && p7 > 0.5f;
    std::unique_ptr<GIMG<float>> framed, sharpened;
    // Both buffers are made once, from the tiler's block size plus 8 pixels on each side, and
    // reused for every tile.
    if (deblur) {
        framed = std::make_unique<GIMG<float>>(tiler.blockW + 2 * kDeblurMargin, tiler.blockH + 2 * kDeblurMargin);
        sharpened = std::make_unique<GIMG<float>>(framed->width, framed->height);
    }
    DetailAdjust adjust;
    DetailAdjust layerAdjust[3];

    while (f) {
        if (deblur) {
            // On the calling thread: the primitives would otherwise start a
            // team for every tile-sized step, which costs more than the step
            // on a busy machine.
            prim::ThreadCountScope serial(1);
            deblurFinest(f[0], framed.get(), sharpened.get(), deblurIterations, p7);
        }
        // Each iteration has its own adjuster and its own plane. Deblurring has to come first,
        // because the curve rewrites layer 0.
        parallelFor(0, 3, [&](int k) {
            layerAdjust[k].detailCurve(f[k], shape[k], gain[k], knee[k], -0.75f, 0.75f, gainScale[k]);
        });
        done += share;
        tell(done);

        {
            prim::ThreadCountScope serial(1);
            adjust.toneCurve(f[3], p0, p1, 1.5f, 0.35f);
            const prim::Size size = f[0]->roiSize();
            // From here on plane 0 holds the recombined image and planes 1 to 3 are no longer
            // needed as layers.
            for (int k = 1; k <= 3; ++k)
                f[0]->status = prim::addInPlace(f[k]->data, f[k]->step, f[0]->data, f[0]->step, size);
            // The mix amounts shift plane 0 by the still unadjusted chroma: mix[0] = 0.1 adds 0.3
            // times plane 5, while mix[1] = 0.1 takes 0.3 times both chroma planes away.
            if (active(mix[0])) addScaled(f, 3.0f * mix[0], 5);
            if (active(mix[1])) {
                addScaled(f, -3.0f * mix[1], 5);
                addScaled(f, -3.0f * mix[1], 4);
            }
            if (active(mix[2])) addScaled(f, 3.0f * mix[2], 4);
            adjust.shadowsHighlights(f[0], p2, p3);
            // Chroma moves next to plane 0 only now, since addScaled used plane 1 as scratch until
            // here.
            prim::copy(f[4]->data, f[4]->step, f[1]->data, f[1]->step, size);
            prim::copy(f[5]->data, f[5]->step, f[2]->data, f[2]->step, size);
            adjust.chromaAdjust(f[1], f[2], p4, p5, p6, 0.0f, 0.0f);
            IMG<float, 1>* rgb[3] = {f[0], f[1], f[2]};
            colorTwistYUV2RGB_P3(rgb, true);
        }

        tiler.setBlock();
        f = tiler.getBlock();
        done += share;
        tell(done);
    }
    tell(10000);
    tiler.release();
    if (deblur) {
        framed->release();
        sharpened->release();
    }
    for (auto& r : reduced)
        if (r) r->release();
    return 1;
}

}  // namespace qv
