// Frame-level drivers of the temporal filter and the 2x enlargers (see
// framedrivers.h): blocks of interleaved frames into planes, one kernel,
// the result back into the destination.
#include "zazor/framedrivers.h"

#include <algorithm>
#include <memory>

#include "entrycheck.h"
#include "prim/arith.h"
#include "prim/convert.h"
#include "prim/copy.h"
#include "prim/core.h"
#include "zazor/colourconv.h"
#include "zazor/enhance.h"
#include "zazor/enhedge.h"
#include "zazor/frameconv.h"
#include "zazor/phaseinterleave.h"
#include "zazor/sr_2xframe.h"
#include "zazor/sr_tempfilt.h"
#include "zazor/wrappers.h"

namespace zazor {
namespace {

using u8 = unsigned char;

// Passed unchanged to both the frame and the tile form of the temporal filter kernel.
constexpr int kTemporalMargins[2] = {4, 4};
// Border in source pixels on each side of the ROI in the 2x region drivers. The same value is used
// to place the ROI in the work block and to find it again in the phases, so loading and writing
// back must agree on it.
constexpr int kZoomMargin = 38;
constexpr int kWindow = 7;
// Index of the middle frame of the window, kWindow / 2. It is the frame being enlarged and the one
// that regionOk never lets be missing.
constexpr int kCentre = 3;

// The ROI clipped at the frame's right and bottom edges (W x H) and the
// work block around it (Ww x Hw, margin on every side).
struct Roi {
    // W and H can be smaller than the size the caller asked for, so write-back uses them and not
    // roiWidth and roiHeight.
    int W, H, Ww, Hw;
};
// Only the right and bottom edges are clipped; a negative x or y is left as it is. With width 100,
// x 90, roiWidth 20 and margin 38, W becomes 10 and Ww 86. The margin is added after clipping, so
// the work block may reach outside the frame.
Roi clippedRoi(int width, int height, int x, int y, int roiWidth, int roiHeight, int margin) {
    Roi r;
    r.W = width < x + roiWidth ? width - x : roiWidth;
    r.H = height < y + roiHeight ? height - y : roiHeight;
    r.Ww = r.W + 2 * margin;
    r.Hw = r.H + 2 * margin;
    return r;
}

// A null array counts as holding a null entry, and that test comes first so that any_of never
// walks a null pointer.
template <class P>
bool anyNull(const P* const frames, int count) {
    return !frames || std::any_of(frames, frames + count, [](const auto* f) { return f == nullptr; });
}

using detail::allFinite;
using detail::finiteValues;
using detail::frameOk;

// The window of a region driver (a missing frame allowed where `needed`
// says it is not), the ROI's origin inside the frame with a positive size,
// and dst `scale` times the frame's size.
bool regionOk(const u8* const frames[], const int steps[], int count, int width, int height, int x, int y,
              int roiWidth, int roiHeight, const u8* dst, int dstStep, int scale, bool missingAllowed) {
    // The arrays are tested before the loop below indexes them. Since x is at least 0 and below
    // width, passing this line also proves that width is positive, and likewise height.
    if (!frames || !steps || x < 0 || y < 0 || x >= width || y >= height || roiWidth <= 0 || roiHeight <= 0)
        return false;
    // A present frame must pass frameOk with its own step. An absent one passes only when
    // missingAllowed is set and it is not the centre; its step is then not looked at.
    for (int i = 0; i < count; ++i)
        if (!(frames[i] ? frameOk(frames[i], steps[i], width, height) : missingAllowed && i != kCentre)) return false;
    // The check covers the whole enlarged picture at 4 bytes per pixel, not just the ROI. Widening
    // scale first makes the products 64-bit: width 1920 at scale 2 needs rows of 15360 bytes.
    return detail::bytesOk(dst, dstStep, 4 * std::int64_t{scale} * width, std::int64_t{scale} * height);
}

// Packed tiles of width x height pixels of three T samples, rows back to back.
template <class T>
bool tilesOk(const T* const frames[], int count, int width, int height) {
    // The row length is in bytes, so it depends on T: a tile 100 pixels wide takes 300 bytes per
    // row for 8-bit samples and 600 for 16-bit ones.
    return detail::picturesOk(frames, count, 3 * std::int64_t{width} * static_cast<std::int64_t>(sizeof(T)), width,
                              height, 3);
}

// The per-phase settings of the 2x drivers: four finite values each.
template <class... A>
bool phaseSettingsOk(const A*... settings) {
    // The fold stops at the first array that fails, and an empty argument list would count as
    // valid.
    return (finiteValues(settings, 4) && ...);
}

// Allocates count three-plane buffers of one common size. The returned pointer owns them; drivers
// hand the kernels only get(), so the result must outlive the kernel call.
template <class T>
std::unique_ptr<ImageBuf3<T>[]> planeSets(int count, int w, int h) {
    std::unique_ptr<ImageBuf3<T>[]> sets(new ImageBuf3<T>[count]);
    for (int i = 0; i < count; ++i) sets[i].alloc(w, h);
    return sets;
}

// The four half-pixel phases of an enlarged colour picture. As chromaFromCentre fills them, 0 is
// the source position, 1 is half a pixel to the right, 2 half a pixel down and 3 both.
struct PhaseImages3 {
    PhaseImages3(int w, int h) {
        for (ImageBuf3<u8>& p : phase) p.alloc(w, h);
    }
    ImageBuf3<u8> phase[4];
};

// Single-plane counterpart of PhaseImages3, with the same phase order, for drivers that enlarge
// luma or a lone plane.
template <class T>
struct PhasePlanes {
    PhasePlanes(int w, int h) {
        for (ImageBuf<T>& p : phase) p.alloc(w, h);
    }
    ImageBuf<T> phase[4];
};


// Adds both margins and rounds up to an even number: H = 4 gives 80, H = 5 gives 82 rather than
// 81. The extra row falls at the bottom, so the ROI still starts at row kZoomMargin. Zoom region
// drivers use this in place of Roi::Hw.
int zoomWorkHeight(int H) { return (H + 2 * kZoomMargin + 1) / 2 * 2; }

// The window's packed RGB tiles as Y, Cb, Cr planes of the tile's size.
std::unique_ptr<ImageBuf3<u8>[]> packedTilesToPlanes(const u8* const frames[], int count, int width, int height,
                                                     ImageBuf3<u8>& scratch) {
    // Tiles have no row padding, hence the step of 3 * width. One scratch buffer serves all the
    // conversions in turn.
    auto bufs = planeSets<u8>(count, width, height);
    for (int i = 0; i < count; ++i) rgbToYCbCr_8u_C3P3(frames[i], 3 * width, width, height, bufs[i], scratch);
    return bufs;
}

// The colour phases of zoom2XEnhance_8u: Y from the enlarged luma, chroma
// from the centre frame (means of the neighbours on the half-pixel axes).
void chromaFromCentre(const PhasePlanes<u8>& luma, const ImageBuf3<u8>& centre, int W, int H,
                      PhaseImages3& colour) {
    const prim::Size roi{W, H};
    const int m = kZoomMargin;
    // The luma phases still carry the margin while the colour phases are ROI-sized, so the copy
    // reads from (m, m) and writes to the origin.
    for (int k = 0; k < 4; ++k)
        prim::copy(static_cast<const u8*>(prim::pixelAt(luma.phase[k].data, luma.phase[k].step, m, m)),
                   luma.phase[k].step, colour.phase[k].plane[0], colour.phase[k].step, roi);
    // Starts at 1 because plane 0 is the Y plane filled above.
    for (int c = 1; c < 3; ++c) {
        const u8* own = prim::pixelAt(static_cast<const u8*>(centre.plane[c]), centre.step, m, m);
        // The neighbour pointers are the same plane shifted by one pixel. For the last ROI column
        // or row they read into the margin, so no edge case is needed here.
        const u8* right = prim::pixelAt(static_cast<const u8*>(centre.plane[c]), centre.step, m + 1, m);
        const u8* below = prim::pixelAt(static_cast<const u8*>(centre.plane[c]), centre.step, m, m + 1);
        const int s = centre.step;
        prim::copy(own, s, colour.phase[0].plane[c], colour.phase[0].step, roi);
        // The trailing 1 halves the sum, giving the mean of a pixel and its right neighbour.
        prim::add(own, s, right, s, colour.phase[1].plane[c], colour.phase[1].step, roi, 1);
        prim::add(own, s, below, s, colour.phase[2].plane[c], colour.phase[2].step, roi, 1);
        // Built from the two means just written, so it must come last. With own 100, right 120 and
        // below 140, phases 1 and 2 hold 110 and 120, and this one 115. The diagonal neighbour
        // itself is not read.
        prim::add(static_cast<const u8*>(colour.phase[1].plane[c]), colour.phase[1].step,
                  static_cast<const u8*>(colour.phase[2].plane[c]), colour.phase[2].step, colour.phase[3].plane[c],
                  colour.phase[3].step, roi, 1);
    }
}

// The edge sharpening of zoom2XEnhance_8u's enlarged luma, in place on the
// four phases.
void sharpenEnlargedLuma(PhasePlanes<u8>& luma, float amount) {
    // The phases are processed at full size, margin included, so the edge filter has real
    // surroundings at the ROI's border.
    const int w = luma.phase[0].size.width, h = luma.phase[0].size.height;
    ImageBuf<u8> full;
    full.alloc(2 * w, 2 * h);
    // Within one phase, adjacent samples lie two output pixels apart. Merging the phases first
    // lets the filter work on true neighbours of the enlarged picture.
    interleave2xPhases_8u_C1(luma.phase[0], luma.phase[1], luma.phase[2], luma.phase[3], full);
    ImageBuf<float> in, out;
    convertImage_8u32f_C1(full, in);
    const prim::Size roi{2 * w, 2 * h};
    // Scales by about 1/255, so the filter sees 0 to 1 instead of 0 to 255. The mulC after the
    // filter undoes it and must stay its inverse.
    prim::mulC(0.003921569f, in.data, in.step, roi);
    EnhEdge edge(1.25f, 1.25f, 0.0001f, 1.0, 1.0);
    // Both settings follow the one amount: 1.25 gives a gain of 3.75 and an offset of 1.25. They
    // have to be set before enhance runs.
    edge.gain = 3.0f * amount;
    edge.gainOffset = amount;
    edge.enhance(in, out);
    prim::mulC(255.0f, out.data, out.step, roi);
    convertImage_32f8u_C1(out, full);
    // Overwrites the caller's phases, which keep their size and margin, so later code can go on
    // reading the ROI at the same offset.
    split2xPhases_8u_C1(full, luma.phase[0], luma.phase[1], luma.phase[2], luma.phase[3]);
}

// The ring drivers' one body.
template <class T>
int zoomRing(const ImageBuf<T>* const frames[7], int count, int x, int y, int roiWidth, int roiHeight,
             float sharpenAmount, ImageBuf<T>* out, const float* strength, const float* baseWeight,
             const int* slotCounts, const float* balance) {
    // Must precede the next line, which reads the size through frames[0]. Failure returns 0 with
    // out untouched.
    if (count != kWindow || anyNull(frames, kWindow) || !out || !slotCounts || !strength || !baseWeight || !balance)
        return 0;
    // The first frame's size stands for the whole window.
    const Roi g = clippedRoi(frames[0]->size.width, frames[0]->size.height, x, y, roiWidth, roiHeight, kZoomMargin);
    const int Hw = zoomWorkHeight(g.H);
    ImageBuf<T> bufs[kWindow];
    for (int i = 0; i < kWindow; ++i) {
        bufs[i].alloc(g.Ww, Hw);
        // The choice between the 8-bit and 16-bit routines is made at compile time from the sample
        // size. The block starts kZoomMargin left of and above the ROI, so x = 10 gives a start
        // column of -28, outside the frame, and the ROI's first pixel lands at (38, 38).
        if constexpr (sizeof(T) == 1)
            copyBlockReplicate_8u_C1(*frames[i], x - kZoomMargin, y - kZoomMargin, bufs[i]);
        else
            copyBlockReplicate_16s_C1(*frames[i], x - kZoomMargin, y - kZoomMargin, bufs[i]);
    }
    PhasePlanes<T> ph(g.Ww, Hw);
    ImageBuf<T>* p = ph.phase;
    if constexpr (sizeof(T) == 1) {
        // The closing 0 is the showWeights argument; the ring drivers do not offer that display.
        sr_2X_5YFrameYCbCr_ring(bufs, kCentre, p[0], p[1], p[2], p[3], sharpenAmount, strength, baseWeight,
                                slotCounts, balance, 0);
        // Reading from (kZoomMargin, kZoomMargin) drops the border. Position and size are passed
        // in source pixels, though out holds the enlarged picture.
        interleave2xPhasesBlock_8u_C1(p[0], p[1], p[2], p[3], kZoomMargin, kZoomMargin, *out, x, y, g.W, g.H);
    } else {
        sr_2X_5YFrameYCbCr_16s(bufs, kCentre, p[0], p[1], p[2], p[3], sharpenAmount, strength, baseWeight,
                               slotCounts, balance, 0);
        interleave2xPhasesBlock_16s_C1(p[0], p[1], p[2], p[3], kZoomMargin, kZoomMargin, *out, x, y, g.W, g.H);
    }
    return 1;
}

}  // namespace

// ---- temporal filter ----

template <int RedAt>
int temporalFilterFrames_8u(int type, const u8* const frames[], const int steps[], int width, int height, int count,
                            float strength, float sharpenAmount, float baseWeight, float chromaWeight, float balance,
                            int x, int y, int roiWidth, int roiHeight, u8* dst, int dstStep, const int* slotCounts,
                            int showWeights) {
    // The accepted counts are odd, so that there is a centre frame, and limit the radius r below
    // to 1 to 4.
    if (count != 3 && count != 5 && count != 7 && count != 9) return 0;
    // The margin grows with the radius: 16 pixels for 3 frames, 28 for 9.
    const int r = count / 2, M = 4 * r + 12;
    const Roi g = clippedRoi(width, height, x, y, roiWidth, roiHeight, M);
    // These two types report success without reading the frames or writing dst, and before either
    // is checked. A result of 1 therefore does not by itself mean that dst was filled.
    if (type == 1 || type == 2) return 1;
    // Scale 1 because the output has the frame's own size; the final false demands that all count
    // frames are present.
    if (type != 0 || !regionOk(frames, steps, count, width, height, x, y, roiWidth, roiHeight, dst, dstStep, 1, false))
        return 0;
    if (!slotCounts || !allFinite(strength, sharpenAmount, baseWeight, chromaWeight, balance)) return 0;
    ImageBuf3<u8> scratch(g.Ww, g.Hw);
    auto bufs = planeSets<u8>(count, g.Ww, g.Hw);
    // Starting each block at (x - M, y - M) puts the ROI at (M, M) in all the buffers, which is
    // where the final conversion reads it.
    for (int i = 0; i < count; ++i)
        xrgbToYCbCr_8u_P3<RedAt>(frames[i], steps[i], width, height, x - M, y - M, bufs[i], scratch);
    ImageBuf3<u8> output(g.Ww, g.Hw);
    temporalFilter_8u(bufs.get(), r, output, slotCounts, kTemporalMargins, showWeights, strength, sharpenAmount,
                      baseWeight, chromaWeight, balance);
    // The clipped size g.W x g.H keeps the written block inside the frame when the requested ROI
    // runs over its right or bottom edge.
    yCbCrToXrgb_8u_P3<RedAt>(output, M, M, dst, dstStep, width, height, x, y, g.W, g.H, showWeights == 0,
                                    scratch);
    return 1;
}

// The template's body lives in this source file, so callers elsewhere can link only against the
// RedAt values instantiated here, 0 and 1.
template int temporalFilterFrames_8u<0>(int, const u8* const[], const int[], int, int, int, float, float, float,
                                        float, float, int, int, int, int, u8*, int, const int*, int);
template int temporalFilterFrames_8u<1>(int, const u8* const[], const int[], int, int, int, float, float, float,
                                        float, float, int, int, int, int, u8*, int, const int*, int);

// Works in place: the 2 * r + 1 tiles are the input, and the centre tile frames[r] receives the
// result. The caller loses its original centre tile but keeps the others unchanged.
int temporalFilterFramesTile_8u(u8* const frames[], int r, int width, int height, const int* slotCounts,
                                const float* noiseLevels, float strength, float sharpenAmount, float baseWeight,
                                float chromaWeight, float balance, int showWeights) {
    // The radius is tested first because the number of pointers read from frames is derived from
    // it. A radius of 0 is accepted and means a single tile.
    if (r < 0 || r > 4 || !tilesOk(frames, 2 * r + 1, width, height)) return 0;
    if (!slotCounts || !finiteValues(noiseLevels, 2) ||
        !allFinite(strength, sharpenAmount, baseWeight, chromaWeight, balance))
        return 0;
    ImageBuf3<u8> scratch(width, height);
    auto bufs = packedTilesToPlanes(frames, 2 * r + 1, width, height, scratch);
    ImageBuf3<u8> output(width, height);
    temporalFilterTile_8u(bufs.get(), r, output, slotCounts, noiseLevels, kTemporalMargins, strength, sharpenAmount,
                          baseWeight, chromaWeight, balance, showWeights);
    // Overwriting frames[r] is possible because all tiles were already converted into bufs and the
    // filter wrote to a separate output.
    yCbCrToRgb_8u_P3C3(output, frames[r], width, height, showWeights == 0, scratch);
    return 1;
}

int temporalFilterFramesTile_16s(short* const frames[], int r, int width, int height, int showWeights) {
    if (r < 0 || r > 3 || !tilesOk(frames, 2 * r + 1, width, height)) return 0;
    // No 16-bit filter exists: the centre's own planes are the output, and
    // the other frames would not be read.
    ImageBuf3<short> centre(width, height);
    rgbToYUV_16s_C3P3(frames[r], 3 * width, width, height, centre);
    // Writes back over the tile the planes came from. showWeights has no other effect here than on
    // this conversion's flag.
    yuvToRgb_16s_P3C3(centre, frames[r], width, height, showWeights == 0);
    return 1;
}

// ---- 2x enlargement ----

template <int RedAt>
int zoom2X5Frames_8u(const u8* const frames[7], const int steps[7], int width, int height, int count, int x,
                     float sharpenAmount, int y, int roiWidth, int roiHeight, u8* dst, int dstStep,
                     const float* strength, const float* baseWeight, const float* chromaWeight, const int* slotCounts,
                     const float* balance, int showWeights) {
    // The count is compared first, so the seven entries are read only when the caller states that
    // there are seven. Scale 2 makes the dst check cover the doubled frame.
    if (count != kWindow ||
        !regionOk(frames, steps, kWindow, width, height, x, y, roiWidth, roiHeight, dst, dstStep, 2, false))
        return 0;
    if (!slotCounts || !allFinite(sharpenAmount) || !phaseSettingsOk(strength, baseWeight, chromaWeight, balance))
        return 0;
    const Roi g = clippedRoi(width, height, x, y, roiWidth, roiHeight, kZoomMargin);
    const int Hw = zoomWorkHeight(g.H), m = kZoomMargin;
    ImageBuf3<u8> scratch(g.Ww, Hw);
    auto bufs = planeSets<u8>(kWindow, g.Ww, Hw);
    // All seven frames are converted with chroma, since this driver's kernel enlarges colour too;
    // zoom2XEnhance_8u needs only luma from them.
    for (int i = 0; i < kWindow; ++i)
        xrgbToYCbCr_8u_P3<RedAt>(frames[i], steps[i], width, height, x - m, y - m, bufs[i], scratch);
    PhaseImages3 ph(g.Ww, Hw);
    ImageBuf3<u8>* p = ph.phase;
    sr_2X_5YFrameYCbCr(bufs.get(), kCentre, p[0], p[1], p[2], p[3], sharpenAmount, strength, baseWeight,
                       chromaWeight, slotCounts, balance, showWeights);
    // The target size is given doubled, while x, y, g.W and g.H stay in source pixels.
    interleave2xPhasesBlock_8u_P3AC4<RedAt>(p[0], p[1], p[2], p[3], m, m, dst, dstStep, 2 * width,
                                                   2 * height, x, y, g.W, g.H, showWeights == 0, scratch);
    return 1;
}

template int zoom2X5Frames_8u<0>(const u8* const[7], const int[7], int, int, int, int, float, int, int, int, u8*, int,
                                 const float*, const float*, const float*, const int*, const float*, int);
template int zoom2X5Frames_8u<1>(const u8* const[7], const int[7], int, int, int, int, float, int, int, int, u8*, int,
                                 const float*, const float*, const float*, const int*, const float*, int);

template <int RedAt>
int zoom2XEnhance_8u(const u8* const frames[7], const int steps[7], int width, int height, int count, int x,
                     float sharpenAmount, int y, int roiWidth, int roiHeight, u8* dst, int dstStep,
                     const float* strength, const float* baseWeight, const int* slotCounts, float* balance,
                     int showWeights) {
    // The final true lets frames other than the centre be null; the loading loop below deals with
    // them.
    if (count != kWindow ||
        !regionOk(frames, steps, kWindow, width, height, x, y, roiWidth, roiHeight, dst, dstStep, 2, true))
        return 0;
    if (!slotCounts || !allFinite(sharpenAmount) || !phaseSettingsOk(strength, baseWeight, balance)) return 0;
    const Roi g = clippedRoi(width, height, x, y, roiWidth, roiHeight, kZoomMargin);
    const int Hw = zoomWorkHeight(g.H), m = kZoomMargin;
    ImageBuf3<u8> centre(g.Ww, Hw), scratch(g.Ww, Hw);
    // The centre is the only frame whose chroma is used, so it alone is converted in full. Failure
    // here leaves both dst and balance untouched.
    if (!xrgbToYCbCr_8u_P3<RedAt>(frames[kCentre], steps[kCentre], width, height, x - m, y - m, centre,
                                         scratch))
        return 0;
    ImageBuf<u8> luma[kWindow];
    for (int i = 0; i < kWindow; ++i) {
        luma[i].alloc(g.Ww, Hw);
        // A missing frame turns the temporal candidates off: its plane is
        // then never read for them.
        if (!xrgbToLuma_8u_C1<RedAt>(frames[i], steps[i], width, height, x - m, y - m, luma[i]))
            std::fill(balance, balance + 4, 0.0f);
    }
    PhasePlanes<u8> ph(g.Ww, Hw);
    // Halves the part of the amount above 1, so 1.5 becomes 1.25; values up to 1.0001 pass
    // unchanged. Both the kernel and the edge sharpening get this softened value.
    const float a = sharpenAmount > 1.0001f ? (sharpenAmount - 1.0f) * 0.5f + 1.0f : sharpenAmount;
    ImageBuf<u8>* p = ph.phase;
    sr_2X_5YFrameYCbCr_ring(luma, kCentre, p[0], p[1], p[2], p[3], a, strength, baseWeight, slotCounts, balance,
                            showWeights);
    // In terms of the caller's sharpenAmount the limit is about 1.1: 1.2 becomes 1.1 and is
    // sharpened, 1.08 becomes 1.04 and is not. It has to run before chromaFromCentre copies the
    // luma out.
    if (static_cast<double>(a) > 1.05) sharpenEnlargedLuma(ph, a);
    PhaseImages3 colour(g.W, g.H);
    chromaFromCentre(ph, centre, g.W, g.H, colour);
    ImageBuf3<u8>* c = colour.phase;
    // The colour phases were allocated without a margin, hence the 0, 0 offset where the other
    // region drivers pass the margin.
    interleave2xPhasesBlock_8u_P3AC4<RedAt>(c[0], c[1], c[2], c[3], 0, 0, dst, dstStep, 2 * width, 2 * height,
                                                   x, y, g.W, g.H, showWeights == 0, scratch);
    return 1;
}

template int zoom2XEnhance_8u<0>(const u8* const[7], const int[7], int, int, int, int, float, int, int, int, u8*, int,
                                 const float*, const float*, const int*, float*, int);
template int zoom2XEnhance_8u<1>(const u8* const[7], const int[7], int, int, int, int, float, int, int, int, u8*, int,
                                 const float*, const float*, const int*, float*, int);

int zoom2X5FramesTile_8u(const u8* const frames[7], int ref, int width, int height, u8* dst, const float* strength,
                         float sharpenAmount, const float* baseWeight, const float* chromaWeight,
                         const int* slotCounts, const float* balance, const float* spatialNoise,
                         const float* temporalNoise, int showWeights) {
    // Taking the address of dst presents it as an array of one tile, so the same check covers the
    // doubled output.
    if (ref != kCentre || !tilesOk(frames, kWindow, width, height) || !tilesOk(&dst, 1, 2 * width, 2 * height))
        return 0;
    if (!slotCounts || !allFinite(sharpenAmount) ||
        !phaseSettingsOk(strength, baseWeight, chromaWeight, balance, spatialNoise, temporalNoise))
        return 0;
    // Tiles are used at their own size: no margin is added and the height is not rounded, so the
    // phases are read from their origin.
    ImageBuf3<u8> scratch(width, height);
    auto bufs = packedTilesToPlanes(frames, kWindow, width, height, scratch);
    PhaseImages3 ph(width, height);
    ImageBuf3<u8>* p = ph.phase;
    sr_2X_5YFrameYCbCrTile(bufs.get(), ref, p[0], p[1], p[2], p[3], sharpenAmount, strength, baseWeight, chromaWeight,
                           slotCounts, balance, spatialNoise, temporalNoise, showWeights);
    // The row step is 3 bytes for each of 2 * width pixels: a tile 64 pixels wide gives 384.
    interleave2xPhases_8u_P3C3(p[0], p[1], p[2], p[3], dst, 6 * width, 2 * width, 2 * height, showWeights == 0,
                               scratch);
    return 1;
}

int zoom2X7Frames_8u(const u8* const frames[7], int ref, int width, int height, u8* dst, const float* strength,
                     const float* baseWeight, int candidateCount, int showWeights) {
    if (ref != kCentre || !tilesOk(frames, kWindow, width, height) || !tilesOk(&dst, 1, 2 * width, 2 * height))
        return 0;
    // This kernel takes only two per-phase arrays, with one candidateCount for all phases in place
    // of slotCounts, and no sharpening or balance.
    if (!phaseSettingsOk(strength, baseWeight)) return 0;
    ImageBuf3<u8> scratch(width, height);
    auto bufs = packedTilesToPlanes(frames, kWindow, width, height, scratch);
    PhaseImages3 ph(width, height);
    ImageBuf3<u8>* p = ph.phase;
    sr_2X_7YFrameYCbCr(bufs.get(), ref, p[0], p[1], p[2], p[3], strength, baseWeight, candidateCount, showWeights);
    interleave2xPhases_8u_P3C3(p[0], p[1], p[2], p[3], dst, 6 * width, 2 * width, 2 * height, showWeights == 0,
                               scratch);
    return 1;
}

int zoom2XRing_8u(const ImageBuf<u8>* const frames[7], int count, int x, int y, int roiWidth, int roiHeight,
                  float sharpenAmount, ImageBuf<u8>* out, const float* strength, const float* baseWeight,
                  const int* slotCounts, const float* balance) {
    // T is deduced from the image type, which selects the 8-bit branches of zoomRing.
    return zoomRing(frames, count, x, y, roiWidth, roiHeight, sharpenAmount, out, strength, baseWeight, slotCounts,
                    balance);
}

int zoom2XRing_16s(const ImageBuf<short>* const frames[7], int count, int x, int y, int roiWidth, int roiHeight,
                   float sharpenAmount, ImageBuf<short>* out, const float* strength, const float* baseWeight,
                   const int* slotCounts, const float* balance) {
    // Here T is deduced as short, so zoomRing takes its 16-bit branches.
    return zoomRing(frames, count, x, y, roiWidth, roiHeight, sharpenAmount, out, strength, baseWeight, slotCounts,
                    balance);
}

}  // namespace zazor
