/*
 * Holds the work common to the planar frames: splitting a picture into tiles and running them in
 * parallel, and converting, graining and median filtering a frame's planes. The frame classes call
 * frameTiling() for a layout and pass it to runFrameTiles(), which asks the frame's progress
 * callback before each tile. convertARGB() resamples the planes if the sizes differ, converts them
 * to four-sample pixels and adds grain last. Grain is seeded from the frame's position, so it goes
 * with the frame and not with the order of calls.
 */
#include "zazor/framep.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "../entrycheck.h"
#include "prim/compare.h"
#include "prim/median.h"
#include "prim/noise.h"
#include "prim/resize.h"
#include "qvutils/parallel.h"
#include "zazor/frameconv.h"
#include "zazor/wrappers.h"

namespace zazor {
namespace {

void copyPlane(const ImageBuf<unsigned char>& src, ImageBuf<unsigned char>& dst) { copyImage_8u_C1(src, dst); }
void copyPlane(const ImageBuf<short>& src, ImageBuf<short>& dst) { copyImage_16s_C1(src, dst); }

template <class T>
const T* sampleAt(const ImageBuf<T>& b, int x, int y) {
    return prim::rowAt(static_cast<const T*>(b.data), b.step, y) + x;
}
template <class T>
T* sampleAt(ImageBuf<T>& b, int x, int y) {
    return prim::rowAt(b.data, b.step, y) + x;
}

// The median of one filter type over roi, read from src at (x, y) with the
// row step multiplied by rowStride, written to dst at the same place.
template <class T>
void medianRegion(int type, const ImageBuf<T>& src, ImageBuf<T>& dst, int x, int y, int rowStride, prim::Size roi) {
    // Small planes can have nothing left once the margins are taken off, and the size is then zero
    // or negative.
    if (roi.width <= 0 || roi.height <= 0) return;
    const T* s = sampleAt(src, x, y);
    T* d = sampleAt(dst, x, y);
    // With a rowStride of 2 the filter steps over every other row, so it sees one field as a plane
    // of its own.
    const int srcStep = src.step * rowStride, dstStep = dst.step * rowStride;
    // Type 3 is a 7 x 7 square anchored at its middle; types 1 and 2 are crosses of size 3 and 5.
    // Each reaches as many samples outwards as its type number.
    if (type == 3)
        prim::filterMedian(s, srcStep, d, dstStep, roi, {7, 7}, {3, 3});
    else
        prim::filterMedianCross(s, srcStep, d, dstStep, roi, type == 1 ? 3 : 5);
}

// The largest grain deviation of a sample type: its positive range.
template <class T>
constexpr int kMaxDeviation = sizeof(T) == 1 ? 255 : 32767;

// The low 32 bits of a position: the grain seed of its frame.
std::uint32_t grainSeed(std::int64_t position) { return static_cast<std::uint32_t>(position); }

void toFrame(ImageBuf<unsigned char>* p[3], unsigned char* dst, int dstStep, int w, int h, bool convert,
             ImageBuf3<unsigned char>& scratch) {
    yCbCrBufsToXrgb_8u<kRedAtXrgb>(*p[0], *p[1], *p[2], 0, 0, dst, dstStep, w, h, 0, 0, w, h, convert, scratch);
}
void toFrame(ImageBuf<short>* p[3], short* dst, int dstStep, int w, int h, bool convert, ImageBuf3<short>& scratch) {
    // 16-bit four-sample images are unsigned on 0..32768; the frame's
    // samples never exceed 32767, so they read the same either way.
    yCbCrBufsToXrgb_16s<kRedAtXrgb>(*p[0], *p[1], *p[2], 0, 0, reinterpret_cast<unsigned short*>(dst), dstStep, w, h,
                                    0, 0, w, h, convert, scratch);
}

// One frame plane resampled into dst (sized by the caller).
void resamplePlane(ImageBuf<unsigned char>& plane, ImageBuf<unsigned char>& dst, double xFactor, double yFactor,
                   prim::Interp mode) {
    prim::resize(plane.data, plane.step, {plane.size.width, plane.size.height}, dst.data, dst.step,
                 {dst.size.width, dst.size.height}, xFactor, yFactor, mode);
}
// 16-bit planes are resampled as unsigned samples: the frame's negative
// samples become 0 first (in the frame itself), results are limited to 32767.
void resamplePlane(ImageBuf<short>& plane, ImageBuf<short>& dst, double xFactor, double yFactor, prim::Interp mode) {
    const prim::Size size{plane.size.width, plane.size.height}, dstSize{dst.size.width, dst.size.height};
    prim::thresholdLT<short>(plane.data, plane.step, size, 0);
    auto* out = reinterpret_cast<std::uint16_t*>(dst.data);
    prim::resize(reinterpret_cast<const std::uint16_t*>(plane.data), plane.step, size, out, dst.step, dstSize, xFactor,
                 yFactor, mode);
    prim::thresholdGT<std::uint16_t>(out, dst.step, dstSize, 32767);
}

// Callers limit the deviation to kMaxDeviation first, since the cast would wrap: 300 would turn
// into 44. One channel means a single plane; other counts mean three samples out of every four.
void addGrain(unsigned char* samples, int step, prim::Size roi, int channels, int deviation, std::uint32_t seed) {
    const auto sd = static_cast<unsigned char>(deviation);
    if (channels == 1) prim::addRandGauss<unsigned char>(samples, step, roi, 0, sd, seed);
    else prim::addRandGauss3of4<unsigned char>(samples, step, roi, 0, sd, seed);
}
void addGrain(short* samples, int step, prim::Size roi, int channels, int deviation, std::uint32_t seed) {
    const auto sd = static_cast<short>(deviation);
    if (channels == 1) prim::addRandGauss<short>(samples, step, roi, 0, sd, seed);
    else prim::addRandGauss3of4<short>(samples, step, roi, 0, sd, seed);
}

// For positive multiples and v of zero or more: 137 becomes 138 for a multiple of 2 and 140 for a
// multiple of 4.
int roundUp(int v, int multiple) { return (v + multiple - 1) / multiple * multiple; }

}  // namespace

// Aims at tiles of about 128 samples. 1920 x 1080 with minTiles 4 and rowMultiple 2 gives 15 x 8
// tiles of 130 x 138. The 2 added to each size outweighs the remainder lost in the division, so
// the tiles cover the whole picture. They may overshoot: a width of 10 in 4 tiles gives a tile
// width of 4, and the last tile would start at 12. minTiles must be at least 1, as it guards the
// divisions.
FrameTiling frameTiling(int width, int height, int minTiles, int rowMultiple) {
    const int w = std::abs(width), h = std::abs(height);
    const int nx = std::max(w / 128, minTiles), ny = std::max(h / 128, minTiles);
    return {nx, ny, roundUp(std::min(w, w / nx + 2), 2), roundUp(std::min(h, h / ny + 2), rowMultiple)};
}

int runFrameTiles(Frame& frame, const FrameTiling& t, int width, int height,
                  const std::function<void(int x0, int y0)>& tile) {
    std::atomic<int> result{0};  // written only under the engine-wide lock
    try {
        qv::parallelFor(
            0, t.nx * t.ny,
            [&](int i) {
                const int x0 = (i % t.nx) * t.tileW, y0 = (i / t.nx) * t.tileH;
                // A tile goes by the answer to its own progress call: a stop
                // asked for by a later tile's call must not cancel a tile that
                // was already allowed, or the tiles done would depend on timing.
                int answer = 0;
                {
                    std::lock_guard<std::mutex> lock(prim::sectionLock(prim::SectionLock::Shared));
                    // The first nonzero answer is kept, and from then on the callback is not asked
                    // again. The lock also keeps calls of the callback from overlapping.
                    if (result.load() == 0 && frame.progress) result.store(frame.progress(frame.progressContext));
                    answer = result.load();
                }
                // Skips tiles that start beyond the picture, which the rounded-up tile sizes make
                // possible. The work itself runs outside the lock, so tiles can proceed side by
                // side.
                if (answer || x0 >= width || y0 >= height) return;
                tile(x0, y0);
            },
            qv::Schedule::Dynamic);
    } catch (...) {
        // Frame::update() sets the position before computing and catches nothing, so without this
        // a frame abandoned by an exception would pass for complete at the next update().
        frame.position = kInvalidPosition;
        throw;
    }
    return result.load();
}

template <class T>
CFrameP<T>::CFrameP(int width, int height, int planeCount) {
    this->planeCount = planeCount;
    // planeCount is stored as given, but at most three planes exist. For this reason the plane
    // methods check an index against both limits.
    for (int k = 0; k < planeCount && k < 3; ++k) planes[k].alloc(width, height);
}

template <class T>
int CFrameP<T>::convertARGB(T* dst, int dstStep, int dstW, int dstH, bool convert, int grain) {
    if (planeCount < 3) return kFrameTooFewPlanes;
    const ImageSize size = planes[0].size;
    if (!planes[0].data || planes[1].size != size || planes[2].size != size) return kFrameTooFewPlanes;
    if (!detail::pictureOk(dst, dstStep, dstW, dstH, 4)) return kFrameTooFewPlanes;
    // Equal sizes are converted straight from the frame's own planes, without a resampling pass.
    if (size == ImageSize(dstW, dstH)) {
        ImageBuf3<T> scratch(dstW, dstH);
        ImageBuf<T>* p[3] = {&planes[0], &planes[1], &planes[2]};
        toFrame(p, dst, dstStep, dstW, dstH, convert, scratch);
    } else {
        const double xFactor = static_cast<double>(dstW) / size.width;
        const double yFactor = static_cast<double>(dstH) / size.height;
        // Super is used only when both directions shrink below 0.49: 1920 x 1080 to 640 x 360 has
        // factors of 0.33 and qualifies, while halving to 960 x 540 gives 0.5 and goes to Lanczos.
        const prim::Interp mode = xFactor < 0.49 && yFactor < 0.49 ? prim::Interp::Super : prim::Interp::Lanczos;
        ImageBuf<T> resized[3];
        for (auto& r : resized) r.alloc(dstW, dstH);
        ImageBuf3<T> scratch(dstW, dstH);
        // Each k works on its own plane and its own output, so the three can run at once.
        qv::parallelFor(0, 3, [&](int k) { resamplePlane(planes[k], resized[k], xFactor, yFactor, mode); });
        ImageBuf<T>* p[3] = {&resized[0], &resized[1], &resized[2]};
        toFrame(p, dst, dstStep, dstW, dstH, convert, scratch);
    }
    // Colour samples 1..3 of every pixel.
    if (grain > 0) addGrain(dst + 1, dstStep, {dstW, dstH}, 4, std::min(grain, kMaxDeviation<T>), grainSeed(position));
    // Grain can push 16-bit colour samples below zero, so the limit comes after it. Starting at
    // dst + 1 leaves the first sample of each pixel alone.
    if constexpr (sizeof(T) == 2)
        prim::thresholdLT<short>(dst + 1, dstStep, {dstW, dstH}, 0, 4, 3);
    return 0;
}

template <class T>
int CFrameP<T>::addGrainPlane(int plane, int deviation) {
    if (plane < 0 || plane >= planeCount || plane >= 3) return kFrameTooFewPlanes;
    if (deviation <= 0) return 0;
    ImageBuf<T>& p = planes[plane];
    // Grain is added in place, so a second call puts more on top, from the same seed as long as
    // the position is unchanged.
    addGrain(p.data, p.step, {p.size.width, p.size.height}, 1, std::min(deviation, kMaxDeviation<T>),
             grainSeed(position));
    return 0;
}

template <class T>
int CFrameP<T>::medianPlane(int plane, int type, bool fieldwise) {
    if (plane < 0 || plane >= planeCount || plane >= 3) return kFrameTooFewPlanes;
    if (type == 0) return 0;
    if (type < 0 || type > 3) return kFrameTooFewPlanes;
    ImageBuf<T>& image = planes[plane];
    ImageBuf<T> original;
    // The filter needs an untouched source: reading from image itself would mix samples already
    // filtered into the neighbourhoods of later ones.
    copyPlane(image, original);
    const int m = type;  // the margin each filter type needs
    const int w = image.size.width, h = image.size.height;
    if (!fieldwise) {
        // Samples within m of an edge are not written and keep their values. For type 3, a 100 x
        // 80 plane has 94 x 74 samples filtered, starting at (3, 3).
        medianRegion(type, original, image, m, m, 1, {w - 2 * m, h - 2 * m});
        return 0;
    }
    // Margins count in rows of a field, so they are twice as deep in the frame. With a height of
    // 20 and type 1 this gives 9 - 2 = 7 rows: 2, 4 to 14 in one field and 3, 5 to 15 in the
    // other.
    const int fieldRows = (h - 1) / 2 - 2 * m;
    for (int parity = 0; parity < 2; ++parity)
        medianRegion(type, original, image, m, 2 * m + parity, 2, {w - 2 * m, fieldRows});
    return 0;
}

template class CFrameP<unsigned char>;
template class CFrameP<short>;

}  // namespace zazor
