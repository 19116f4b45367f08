/*
 * Turns three float planes into a packed 8-bit RGB picture for display. The requested region is
 * clipped to the planes, each plane is scaled and shifted into its own byte plane through one
 * shared work plane, and the byte planes are then merged into RGB. Square pixels go straight into
 * the output; other aspects go through a temporary picture that is stretched along one axis, never
 * shrunk. The output is resized only after the byte planes are filled, so a failed allocation
 * before that leaves it as it was.
 */
#include "zazor/yuvview.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "prim/arith.h"
#include "prim/colour.h"
#include "prim/convert.h"
#include "prim/resize.h"
#include "qvutils/errors.h"

namespace zazor {
namespace {

ImageRect clippedRegion(const DisplayParams& p, const ImageBuf<float>& Y, const ImageBuf<float>& U,
                        const ImageBuf<float>& V) {
    const bool whole = p.region.width == 0 || p.region.height == 0;
    const ImageRect r = whole ? ImageRect(0, 0, Y.size) : p.region;
    const int right = std::min({Y.size.width, U.size.width, V.size.width});
    const int bottom = std::min({Y.size.height, U.size.height, V.size.height});
    const std::int64_t x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
    // The sum is taken in 64 bits because x + width may pass the int range. A region at x = -10 of
    // width 50 over planes 100 wide gives 0..40, so 40 columns remain.
    const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{r.x} + r.width, right);
    const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{r.y} + r.height, bottom);
    if (x1 <= x0 || y1 <= y0) return {};
    return {static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)};
}

// The step counts bytes, so rows are skipped on a byte pointer and only the column offset counts
// floats.
const float* regionOrigin(const ImageBuf<float>& plane, const ImageRect& r) {
    return reinterpret_cast<const float*>(reinterpret_cast<const unsigned char*>(plane.data) +
                                          static_cast<std::ptrdiff_t>(r.y) * plane.step) +
           r.x;
}

// plane * factor + offset over the region, rounded and saturated into dst.
void scaleToBytes(const ImageBuf<float>& plane, const ImageRect& r, float factor, float offset, ImageBuf<float>& work,
                  ImageBuf<unsigned char>& dst) {
    const prim::Size roi{r.width, r.height};
    prim::mulC(regionOrigin(plane, r), plane.step, factor, work.data, work.step, roi);
    prim::addC(offset, work.data, work.step, roi);
    prim::convert(work.data, work.step, dst.data, dst.step, roi);
}

void makeSize(ImageBufC3<unsigned char>& out, int w, int h) {
    // alloc stores the size before it has memory, so a size can match while data is null; the data
    // test forces a new block then.
    if (out.size == ImageSize(w, h) && (out.data || std::int64_t{w} * h == 0)) return;
    out.release();
    out.size = {};
    out.alloc(w, h);
}

// A stretched side, truncated from its single-precision value; a size no
// buffer can have is a failed allocation.
int truncatedSide(float v) {
    // The negated test also rejects NaN. As a float the int maximum rounds up to 2^31, so a value
    // that passes fits the cast.
    if (!(v < static_cast<float>(std::numeric_limits<int>::max()))) throw qv::MemoryException();
    return static_cast<int>(v);
}

// Aspects this close to 1 are square pixels. The aspect is a float: 1.0001
// as stored lies 1.66e-8 beyond the limit, and is meant to be inside.
constexpr double kSquareLimit = 0.0001 + std::numeric_limits<float>::epsilon();

}  // namespace

void renderYuvView_32f_C3(const DisplayParams& p, const ImageBuf<float>& Y, const ImageBuf<float>& U,
                          const ImageBuf<float>& V, ImageBufC3<unsigned char>& out) {
    const ImageRect r = clippedRegion(p, Y, U, V);
    const int w = r.width, h = r.height;
    if (std::int64_t{w} * h == 0) {
        makeSize(out, 0, 0);
        return;
    }
    ImageBuf<float> work;
    work.alloc(w, h);
    ImageBuf<unsigned char> bytes[3];
    for (auto& b : bytes) b.alloc(w, h);
    scaleToBytes(Y, r, p.contrast, p.brightness, work, bytes[0]);
    // The offset keeps neutral chroma in place: with saturation 0.5 and uNeutralScale 1 it is 64,
    // and 128 * 0.5 + 64 is 128 again.
    scaleToBytes(U, r, p.saturation, (1.0f - p.saturation * p.uNeutralScale) * 128.0f, work, bytes[1]);
    scaleToBytes(V, r, p.saturation, (1.0f - p.saturation) * 128.0f, work, bytes[2]);
    work.release();

    const float a = std::isfinite(p.pixelAspect) && p.pixelAspect > 0 ? p.pixelAspect : 1.0f;
    const unsigned char* const planes[3] = {bytes[0].data, bytes[1].data, bytes[2].data};
    if (std::fabs(static_cast<double>(a) - 1.0) <= kSquareLimit) {
        makeSize(out, w, h);
        // One step serves all three byte planes, which relies on their being allocated at the same
        // size.
        prim::yuvToRgb(planes, bytes[0].step, out.data, out.step, {w, h});
        return;
    }
    const bool taller = a < 1.0f;
    const int outW = taller ? w : truncatedSide(static_cast<float>(w) * a);
    const int outH = taller ? truncatedSide(static_cast<float>(h) / a) : h;
    // The factors come from the aspect itself, not from the truncated sides: w = 101 and a = 1.5
    // give 151 columns but a factor of 1.5.
    const double xFactor = taller ? 1.0 : a;
    const double yFactor = taller ? 1.0 / a : 1.0;
    ImageBufC3<unsigned char> rgb;
    rgb.alloc(w, h);
    prim::yuvToRgb(planes, bytes[0].step, rgb.data, rgb.step, {w, h});
    makeSize(out, outW, outH);
    if (std::int64_t{outW} * outH == 0) return;
    prim::resizeChannels<unsigned char>(rgb.data, rgb.step, {w, h}, out.data, out.step, {outW, outH}, xFactor, yFactor,
                                        prim::Interp::Cubic, 3);
}

}  // namespace zazor
