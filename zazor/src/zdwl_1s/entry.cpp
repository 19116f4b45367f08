// Entry points of the oriented edge filters on a caller's buffer: margin
// test, block in, one core, optional edge enhancer, block out.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "../bufutil.h"
#include "../entrycheck.h"
#include "prim/arith.h"
#include "prim/colour.h"
#include "prim/compare.h"
#include "prim/convert.h"
#include "prim/copy.h"
#include "zazor/colourconv.h"
#include "zazor/enhedge.h"
#include "zazor/frameconv.h"
#include "zazor/wrappers.h"
#include "zazor/zdwl_1s.h"
#include "zazor/zdwl_entry.h"
#include "zazor/zvgauss11.h"

namespace zazor {

namespace {

using detail::roiOf;

// The region with margin m lies inside the W x H buffer; the region itself
// may be empty, not negative.
bool marginsFit(int W, int H, int x, int y, int w, int h, int m) {
    // Widening W and H to 64 bits first keeps the subtractions from overflowing for extreme x, y,
    // w or h. With W = 100, x = 12 and m = 12, w = 76 leaves exactly 12 columns and passes, while
    // w = 77 leaves 11 and fails. A pass also implies that W and H are at least 2 * m.
    return w >= 0 && h >= 0 && x >= m && y >= m && std::int64_t{W} - x - w >= m && std::int64_t{H} - y - h >= m;
}

using detail::allFinite;
using detail::finiteValues;

// These are the two counts bankFor has a kernel bank for, so the cores are not entered with a
// count it would refuse.
bool orientationsOk(int orientations) { return orientations == 4 || orientations == 8; }

// `rows` rows of `pixels` pixels of `samples` 8- or 16-bit samples from
// `data` on, in a buffer of rows of W such pixels without gaps.
bool rowsOk(int is16, const void* data, int W, int pixels, int rows, int samples) {
    // 64-bit from here on, since the row length in bytes can exceed an int. A 16-bit three-channel
    // pixel gives 2 * 3 = 6 bytes.
    const std::int64_t sampleBytes = (is16 ? 2 : 1) * std::int64_t{samples};
    // W sets the stride and pixels the part of a row that is used; a used part longer than the
    // stride would run into the next row.
    return pixels <= W && detail::bytesOk(data, sampleBytes * W, sampleBytes * pixels, rows);
}

// The block of a region with margin m, addressed from its first pixel:
// the described buffer from there on, to its right and bottom edges.
bool blockOk(int is16, const void* block, int W, int H, int x, int y, int w, int h, int m, int samples) {
    // The pointer already stands at column x - m and row y - m, so fewer pixels follow it than the
    // full buffer has. With W = 100, x = 20 and m = 8, 88 pixels of each row remain, still at a
    // stride of 100. marginsFit has to come first: it makes x - m and y - m non-negative.
    return marginsFit(W, H, x, y, w, h, m) && rowsOk(is16, block, W, W - (x - m), H - (y - m), samples);
}

// The whole W x H buffer holds the region with margin m.
bool bufferOk(int is16, const void* data, int W, int H, int x, int y, int w, int h, int m, int samples) {
    // Here the pointer is the buffer's first pixel, so full rows and all H of them are tested;
    // blockStart later moves to the region.
    return marginsFit(W, H, x, y, w, h, m) && rowsOk(is16, data, W, W, H, samples);
}

// The oriented gains of the single-scale entries.
bool orientedOk(const float* sigma, int orientations, int weighted, const float* orientationWeight) {
    // The order matters: orientations is the length of orientationWeight and must be known to be 4
    // or 8 before that array is read. Without weighting the array is not looked at, so it may be
    // null.
    return finiteValues(sigma, 2) && orientationsOk(orientations) &&
           (!weighted || finiteValues(orientationWeight, orientations));
}

// The per-scale values of the multi-scale entries: `perScale` thresholds
// (and slopes) a scale for the S scales of `scales`, thresholds read
// `thresholds` at least.
bool scalesOk(const float* threshold, int thresholds, const float* slope, const float* upper, int perScale,
              int scales, int orientations) {
    // Array lengths follow the normalised count, not the caller's number: scales = 7 runs as 4
    // scales and needs values for four.
    const int S = zdwlScaleCount(scales);
    // The larger length wins because the filter entries copy a fixed number of thresholds whatever
    // S is. zdwlFilter_C1 with scales = 2 uses two, but copies four, so all four must be readable
    // and finite.
    return orientationsOk(orientations) && finiteValues(threshold, std::max(thresholds, perScale * S)) &&
           finiteValues(slope, perScale * S) && finiteValues(upper, S);
}

// The comparison is made in double, where the float 1.1f is slightly above 1.1, so a caller
// passing 1.1f does get the enhancer.
bool sharpens(float strength) { return static_cast<double>(strength) > 1.1; }

// The edge enhancer of the entry points: sigmas 0.75 of the cores', eps
// 0.05, gain = strength, factor 1 in flat areas.
struct Sharpener {
    EnhEdge edge;
    // Members rather than locals, so that one Sharpener can run over several planes of the same
    // size with the same buffers.
    ImageBuf<float> in, out;
    Sharpener(const float sigma[2], float strength) : edge(sigma[0] * 0.75f, sigma[1] * 0.75f, 0.05f, 1.0, 1.0) {
        // The strength goes in as a gain on top of the factor for flat areas, so it is set after
        // construction and stays fixed for the planes that follow.
        edge.gain = strength;
        edge.gainOffset = 1.0f;
    }
    // One 16-bit plane in place, rounded to nearest and saturated.
    void run(short* plane, int step, ImageSize size) {
        // The plane goes through a float copy because the enhancer takes separate input and output
        // images; the caller's plane is overwritten only by the last step.
        in.ensureSize(size.width, size.height);
        prim::convert(plane, step, in.data, in.step, roiOf(size));
        edge.enhance(in, out);
        prim::convert(out.data, out.step, plane, step, roiOf(size));
    }
};

// ---- one-plane blocks ----

void readBlock(const void* block, int W, int is16, ImageBuf<short>& work) {
    // Steps are in bytes, hence 2 * W for 16-bit rows and W for 8-bit ones. The size of work
    // decides how much is read, so the caller must allocate it as region plus margins beforehand.
    if (is16) prim::copy(static_cast<const short*>(block), 2 * W, work.data, work.step, roiOf(work));
    else prim::convert(static_cast<const unsigned char*>(block), W, work.data, work.step, roiOf(work));
}

// The counterpart of readBlock: the whole of work goes back, margins included, and 8-bit output is
// saturated to 0..255 in the conversion.
void writeBlock(const ImageBuf<short>& work, int is16, void* block, int W) {
    if (is16) prim::copy(work.data, work.step, static_cast<short*>(block), 2 * W, roiOf(work));
    else prim::convert(work.data, work.step, static_cast<unsigned char*>(block), W, roiOf(work));
}

// 8-bit samples inside the 16-bit filters: times 64 on the way in, divided
// by 64 with rounding on the way out.
void toFilterScale(short* plane, int step, ImageSize size) { prim::mulC(short{64}, plane, step, roiOf(size)); }
// Adding zero changes nothing by itself; the call is there for its scale factor 6, a division by 2
// to the 6th. A sample of 200 enters as 12800, and a filtered 12830 gives 200.47, so 200. The
// largest input, 255 * 64 = 16320, leaves headroom in a short.
void fromFilterScale(short* plane, int step, ImageSize size) { prim::addC(short{0}, plane, step, roiOf(size), 6); }

// ---- interleaved three-channel blocks ----

template <class T>
T* blockStart(void* data, int W, int x, int y, int m) {
    // The offset counts samples, three a pixel, and T turns it into bytes. With W = 100, x = 20, y
    // = 10 and m = 8 it is 3 * (2 * 100 + 12) = 636. The row difference is widened before the
    // multiplication by W so that large buffers do not overflow an int.
    return static_cast<T*>(data) + 3 * (static_cast<std::ptrdiff_t>(y - m) * W + (x - m));
}

void deinterleave8(const unsigned char* block, int rowBytes, ImageBuf3<short>& planes) {
    // Channels are separated while still bytes and widened afterwards, which needs a byte image of
    // the same size for the duration of the call.
    ImageBuf3<unsigned char> bytes(planes.size.width, planes.size.height);
    prim::interleavedToPlanar(block, rowBytes, bytes.plane, bytes.step, roiOf(planes));
    for (int k = 0; k < 3; ++k)
        prim::convert(bytes.plane[k], bytes.step, planes.plane[k], planes.step, roiOf(planes));
}

// Planes narrowed with saturation, then interleaved into the block (or
// converted from YUV into it).
void interleave8(const ImageBuf3<short>& planes, unsigned char* block, int rowBytes, bool fromYuv) {
    ImageBuf3<unsigned char> bytes(planes.size.width, planes.size.height);
    for (int k = 0; k < 3; ++k)
        prim::convert(planes.plane[k], planes.step, bytes.plane[k], bytes.step, roiOf(planes));
    // The primitives take an array of pointers to const, and an array of plain pointers does not
    // convert to that implicitly.
    const unsigned char* const src[3] = {bytes.plane[0], bytes.plane[1], bytes.plane[2]};
    // The YUV conversion works on the narrowed bytes, so luma and chroma have been saturated to
    // 0..255 before they are combined.
    if (fromYuv) prim::yuvToRgb(src, bytes.step, block, rowBytes, roiOf(planes));
    else prim::planarToInterleaved(src, bytes.step, block, rowBytes, roiOf(planes));
}

// Negative samples have to go before a 16-bit block is written, because a reader of unsigned
// samples would see -1 as 65535.
void clampPlanes(ImageBuf3<short>& planes) {
    for (short* p : planes.plane) {
        prim::thresholdLT(p, planes.step, roiOf(planes), short{0});
        prim::thresholdGT(p, planes.step, roiOf(planes), short{32767});
    }
}

// The scale becomes a whole number of quarters, which mulC divides out again with scale factor 2.
// A chromaScale of 1.3 gives 5.2, is cut to 5 and so acts as 1.25.
short chromaMultiplier(float chromaScale) {
    const float v = chromaScale * 4.0f;
    // std::clamp passes a NaN through, and converting one to short is undefined, so it is caught
    // first.
    if (std::isnan(v)) return 0;
    // Clamping precedes the cast because a float outside the range of short has no defined
    // conversion.
    return static_cast<short>(std::clamp(v, -32768.0f, 32767.0f));
}

// The chroma planes: offset removed (8-bit), scaled in quarter steps,
// cored, offset restored.
void enhanceChroma(ImageBuf3<short>& planes, int is16, float chromaScale, const float chromaSigma[2], float amount,
                   float coring, float baseAmount) {
    ImageBuf<short> plane;
    plane.alloc(planes.size.width, planes.size.height);
    const prim::Size size = roiOf(planes);
    // Within 0.001 of 1 the multiplication is skipped. The caller's own test is finer, 1e-6, so a
    // scale of 1.0005 still brings the planes here for coring but does not multiply them.
    const bool scales = std::fabs(static_cast<double>(chromaScale) - 1.0) > 0.001;
    // Plane 0 is luma, which the edge core has already handled, so only planes 1 and 2 are
    // touched.
    for (int k = 1; k <= 2; ++k) {
        prim::copy(planes.plane[k], planes.step, plane.data, plane.step, size);
        // 8-bit chroma is neutral at 128 and must be centred on zero, or the scaling would shift
        // the neutral colour. A sample of 188 becomes 60, times 5 / 4 is 75, and returns as 203 if
        // coring leaves it alone. 16-bit chroma is processed without an offset.
        if (!is16) prim::addC(short{-128}, plane.data, plane.step, size);
        if (scales) prim::mulC(chromaMultiplier(chromaScale), plane.data, plane.step, size, 2);
        // Coring comes after the scaling, so its amounts apply to the scaled chroma values.
        unsharpCoring_16s_C1(plane, chromaSigma, amount, coring, baseAmount);
        if (!is16) prim::addC(short{128}, plane.data, plane.step, size);
        prim::copy(plane.data, plane.step, planes.plane[k], planes.step, size);
    }
}

// The edge and chroma stages' settings, where flags run them (without 4 the
// block only goes to its working form and back).
bool enhanceArgumentsOk(int flags, float threshold, float gain, float mix, float lower, float chromaAmount,
                        float chromaCoring, float chromaBaseAmount, float chromaScale, const float* sigma,
                        int orientations, const float* chromaSigma, float strength, int weighted,
                        const float* orientationWeight) {
    // Without flag 4 none of these settings is used, so null pointers and non-finite values are
    // accepted.
    if (!(flags & 4)) return true;
    if (!allFinite(threshold, gain, mix, lower, strength) ||
        !orientedOk(sigma, orientations, weighted, orientationWeight))
        return false;
    // The chroma values matter only with flag 1. Then they are required even if the chroma stage
    // ends up skipped, because chromaSigma and chromaScale are what decide that.
    return !(flags & 1) ||
           (allFinite(chromaAmount, chromaCoring, chromaBaseAmount, chromaScale) && finiteValues(chromaSigma, 2));
}

}  // namespace

// data points at the block's first pixel, column x - 8 and row y - 8, not at the start of the
// buffer; x and y serve only the margin test. Refused arguments return 0 with the block untouched,
// otherwise the core's result is returned.
int zdwlEdge_C1(int is16, void* data, int W, int H, int x, int y, float threshold, float gain, float mix, float lower,
                float strength, int w, int h, int medianType, const float* sigma, int orientations, int weighted,
                const float* orientationWeight) {
    constexpr int m = 8;
    if (!blockOk(is16, data, W, H, x, y, w, h, m, 1)) return 0;
    if (!allFinite(threshold, gain, mix, lower, strength) ||
        !orientedOk(sigma, orientations, weighted, orientationWeight))
        return 0;
    // An empty region is not refused: with w = h = 0 the work image is still the 16 x 16 block
    // made of margins.
    ImageBuf<short> work;
    work.alloc(w + 2 * m, h + 2 * m);
    readBlock(data, W, is16, work);
    // Only the weighted core receives mix and the orientation weights; the plain one runs with a
    // fixed slope of 3. mix must be finite in both cases, as the check above does not distinguish
    // them.
    const int result = weighted ? zdwledge_16s_C1IR(work, sigma, medianType, orientationWeight, orientations,
                                                    threshold, gain, mix, lower)
                                : zdwlEdgeCore_16s_C1(work, sigma, medianType, orientations, threshold, 3.0f, gain,
                                                      lower);
    // The enhancer runs on the core's output, over the block with its margins, and before
    // narrowing so that 8-bit data is rounded only once more at the end.
    if (sharpens(strength)) Sharpener(sigma, strength).run(work.data, work.step, work.size);
    writeBlock(work, is16, data, W);
    return result;
}

// Like zdwlEdge_C1 this takes a pointer to the block's first pixel, here 12 columns and rows
// before the region.
int zdwlFilter_C1(int is16, void* data, int W, int H, int x, int y, float lower, int w, int h, int medianType,
                  const float* threshold, const float* slope, const float* upper, int orientations, int scales) {
    constexpr int m = 12;
    if (!blockOk(is16, data, W, H, x, y, w, h, m, 1)) return 0;
    if (!allFinite(lower) || !scalesOk(threshold, 4, slope, upper, 1, scales, orientations)) return 0;
    ImageBuf<short> work;
    work.alloc(w + 2 * m, h + 2 * m);
    readBlock(data, W, is16, work);
    float local[4];
    // Thresholds are compared with samples, so for 8-bit data they need the same factor 64: 2.5
    // grey levels become 160. Slopes, upper and lower are passed on as given.
    for (int i = 0; i < 4; ++i) local[i] = is16 ? threshold[i] : threshold[i] * 64.0f;
    if (!is16) toFilterScale(work.data, work.step, work.size);
    const int result = zdwlMultiScale_16s_C1(work, medianType, local, slope, upper, orientations, lower, scales);
    // The scale must be undone before writeBlock; otherwise a grey level of 200, held as 12800,
    // would saturate to 255.
    if (!is16) fromFilterScale(work.data, work.step, work.size);
    writeBlock(work, is16, data, W);
    return result;
}

// Unlike the one-plane entries, data is the start of the whole buffer, and blockStart finds the
// block in it.
int zdwlFilter_C3(int is16, void* data, int W, int H, int x, int y, float lower, int w, int h, int medianType,
                  const float* threshold, const float* slope, const float* upper, int orientations, int scales) {
    constexpr int m = 12;
    if (!bufferOk(is16, data, W, H, x, y, w, h, m, 3)) return 0;
    if (!allFinite(lower) || !scalesOk(threshold, 12, slope, upper, 3, scales, orientations)) return 0;
    ImageBuf3<short> work(w + 2 * m, h + 2 * m);
    const prim::Size size = roiOf(work);
    // Three values for each of up to four scales. All twelve are copied even when fewer scales
    // run, which is why scalesOk is asked for 12.
    float local[12];
    for (int i = 0; i < 12; ++i) local[i] = is16 ? threshold[i] : threshold[i] * 64.0f;
    int result;
    if (is16) {
        short* block = blockStart<short>(data, W, x, y, m);
        prim::interleavedToPlanar(block, 6 * W, work.plane, work.step, size);
        result = zdwlMultiScale_16s_P3(work, medianType, local, slope, upper, orientations, lower, scales);
        const short* const planes[3] = {work.plane[0], work.plane[1], work.plane[2]};
        prim::planarToInterleaved(planes, work.step, block, 6 * W, size);
    } else {
        unsigned char* block = blockStart<unsigned char>(data, W, x, y, m);
        deinterleave8(block, 3 * W, work);
        for (short* p : work.plane) toFilterScale(p, work.step, work.size);
        result = zdwlMultiScale_16s_P3(work, medianType, local, slope, upper, orientations, lower, scales);
        for (short* p : work.plane) fromFilterScale(p, work.step, work.size);
        // The planes are still the caller's three channels in their order, so they are interleaved
        // without a colour conversion.
        interleave8(work, block, 3 * W, false);
    }
    return result;
}

// Works from src to dst in float. The block may reach over the image's edges, so there is no
// margin test here; 1 means denoised, 0 refused.
int zdwlDenoise_RGB(int mode, const void* src, int srcStep, int width, int height, int x, float lower, int y, int w,
                    int h, void* dst, int dstStep, const float* threshold, const float* slope, const float* upper,
                    int orientations, int scales) {
    constexpr int m = 20;
    // x == width and y == height get past this line, since the margin of such a block still
    // touches the image.
    if (x > width || y > height) return 0;
    // Besides the position: an empty region, or a block that misses the
    // image, has nothing to denoise and no pixel to replicate from.
    const bool overlaps = std::int64_t{x} - m < width && std::int64_t{x} + w + m > 0 &&
                          std::int64_t{y} - m < height && std::int64_t{y} + h + m > 0;
    // The overlap test includes the margin: with m = 20, x = -30 and w = 16 the block ends at
    // column 6 and is accepted, while w = 5 ends it at -5 and is refused.
    if (w <= 0 || h <= 0 || width <= 0 || height <= 0 || !overlaps) return 0;
    if (mode != 0 && mode != 1) return 0;
    // Pixels have four samples, of 16 bits in mode 1 and 8 bits in mode 0. Both images share width
    // and height but have steps of their own.
    const std::int64_t pixelBytes = mode == 1 ? 8 : 4;
    if (!detail::bytesOk(src, srcStep, pixelBytes * width, height) ||
        !detail::bytesOk(dst, dstStep, pixelBytes * width, height))
        return 0;
    // The minimum of 0 leaves just three values a scale to check, because the thresholds are
    // handed on without a fixed-size copy.
    if (!allFinite(lower) || !scalesOk(threshold, 0, slope, upper, 3, scales, orientations)) return 0;
    ImageBuf3<float> work(w + 2 * m, h + 2 * m);
    if (mode == 1) {
        ImageBuf<unsigned short> scratch;
        scratch.alloc(work.size.width, work.size.height);
        // The origin x - m, y - m may be negative or the block may pass the far edges, so the
        // reader also gets the image size.
        xrgbToPlanes_16u32f(static_cast<const unsigned short*>(src), srcStep, width, height, x - m, y - m, work,
                            scratch);
        zdwldn4scale_32fRGB_P3IR(work, threshold, slope, upper, orientations, scales, lower);
        // The offset m, m skips the margin in work, so only the w x h region is written, in
        // contrast to the in-place entries, which write their margins back. The same scratch plane
        // serves both directions.
        planesToXrgb_32f16u(work, m, m, static_cast<unsigned short*>(dst), dstStep, width, height, x, y, w, h,
                            scratch);
    } else {
        ImageBuf<unsigned char> scratch;
        scratch.alloc(work.size.width, work.size.height);
        xrgbToPlanes_8u32f(static_cast<const unsigned char*>(src), srcStep, width, height, x - m, y - m, work,
                           scratch);
        zdwldn4scale_32fRGB_P3IR(work, threshold, slope, upper, orientations, scales, lower);
        planesToXrgb_32f8u(work, m, m, static_cast<unsigned char*>(dst), dstStep, width, height, x, y, w, h,
                           scratch);
    }
    return 1;
}

// One pass in three steps: the block is brought into three 16-bit planes, the stages chosen by
// flags run, and the planes go back the way they came or stay YUV. Flag 1 works on luma and
// chroma, 2 keeps the YUV form on output, 4 runs the edge and chroma stages.
int zdwlEnhance_16s_P3(int is16, void* data, int W, int H, int x, int y, float threshold, float gain, float mix,
                       float lower, float chromaAmount, float chromaCoring, float chromaBaseAmount, float chromaScale,
                       int w, int h, int medianType, const float* sigma, int orientations, int flags,
                       const float* chromaSigma, float strength, int weighted, const float* orientationWeight) {
    constexpr int m = 8;
    if (!bufferOk(is16, data, W, H, x, y, w, h, m, 3)) return 0;
    if (!enhanceArgumentsOk(flags, threshold, gain, mix, lower, chromaAmount, chromaCoring, chromaBaseAmount,
                            chromaScale, sigma, orientations, chromaSigma, strength, weighted, orientationWeight))
        return 0;
    const bool lumaChroma = flags & 1, keepYuv = flags & 2, edges = flags & 4;
    ImageBuf3<short> planes(w + 2 * m, h + 2 * m);
    const prim::Size size = roiOf(planes);
    const ImageRect whole(0, 0, planes.size);
    short* block16 = blockStart<short>(data, W, x, y, m);
    unsigned char* block8 = blockStart<unsigned char>(data, W, x, y, m);

    if (is16 && lumaChroma) {
        ImageBufC3<unsigned short> rgb;
        rgb.alloc(size.width, size.height);
        prim::copy(reinterpret_cast<const unsigned short*>(block16), 6 * W, rgb.data, rgb.step, size, 3);
        convertRGBToYUV_16u16s_C3P3(rgb, planes, whole);
    } else if (is16) {
        prim::interleavedToPlanar(block16, 6 * W, planes.plane, planes.step, size);
    } else if (lumaChroma) {
        ImageBuf3<unsigned char> yuv(size.width, size.height);
        prim::rgbToYuv(block8, 3 * W, yuv.plane, yuv.step, size);
        for (int k = 0; k < 3; ++k) prim::convert(yuv.plane[k], yuv.step, planes.plane[k], planes.step, size);
    } else {
        deinterleave8(block8, 3 * W, planes);
    }

    // Stays 0 when flag 4 is off, although the block is still converted and written, so 0 does not
    // by itself mean that the arguments were refused.
    int result = 0;
    if (edges && lumaChroma) {
        ImageBuf<short> luma;
        luma.alloc(size.width, size.height);
        prim::copy(planes.plane[0], planes.step, luma.data, luma.step, size);
        result = weighted ? zdwledge_16s_C1IR(luma, sigma, medianType, orientationWeight, orientations, threshold,
                                              gain, mix, lower)
                          : zdwlEdgeCore_16s_C1(luma, sigma, medianType, orientations, threshold, 3.0f, gain, lower);
        if (sharpens(strength)) Sharpener(sigma, strength).run(luma.data, luma.step, luma.size);
        prim::copy(luma.data, luma.step, planes.plane[0], planes.step, size);
        // Chroma is left alone when both sigmas are at most 0.51 and the scale is 1: sigmas of 0.5
        // with scale 1 skip the stage. Either condition alone is enough to run it.
        const bool chroma = static_cast<double>(chromaSigma[0]) > 0.51 || static_cast<double>(chromaSigma[1]) > 0.51 ||
                            std::fabs(static_cast<double>(chromaScale) - 1.0) > 1e-6;
        if (chroma)
            enhanceChroma(planes, is16, chromaScale, chromaSigma, chromaAmount, chromaCoring, chromaBaseAmount);
    } else if (edges) {
        // The three-plane cores take a threshold and slope per plane; all planes get the single
        // threshold and the slope 3 that the luma path uses.
        const float threshold3[3] = {threshold, threshold, threshold}, slope3[3] = {3.0f, 3.0f, 3.0f};
        result = weighted ? zdwlEdgeCoreDominant_16s_P3(planes, sigma, medianType, threshold3, slope3,
                                                        orientationWeight, gain, mix, lower, orientations)
                          : zdwlEdgeCore_16s_P3(planes, sigma, medianType, threshold3, slope3, orientations, gain,
                                                lower);
        if (sharpens(strength)) {
            // One enhancer for the three planes, so its float buffers are kept from plane to
            // plane.
            Sharpener sharpener(sigma, strength);
            for (short* p : planes.plane) sharpener.run(p, planes.step, planes.size);
        }
    }

    if (is16 && lumaChroma && !keepYuv) {
        ImageBufC3<short> rgb;
        convertYUVToRGB_16s_P3C3(planes, rgb, whole);
        prim::copy(rgb.data, rgb.step, block16, 6 * W, size, 3);
    } else if (is16) {
        if (lumaChroma) {
            // Reached only with flag 2, where YUV is the output. Chroma is signed around zero and
            // is moved up by 16384, so -2000 is stored as 14384; this must precede clampPlanes,
            // which would cut the negative half to zero.
            prim::addC(short{16384}, planes.plane[1], planes.step, size);
            prim::addC(short{16384}, planes.plane[2], planes.step, size);
        }
        clampPlanes(planes);
        const short* const src[3] = {planes.plane[0], planes.plane[1], planes.plane[2]};
        prim::planarToInterleaved(src, planes.step, block16, 6 * W, size);
    } else {
        interleave8(planes, block8, 3 * W, lumaChroma && !keepYuv);
    }
    return result;
}

// With fieldMode 0 this is zdwlEnhance_16s_P3 on the whole frame and returns its result. Otherwise
// the two fields are taken out, enhanced and put back one after the other, and the return value is
// a fixed 1 once the checks pass.
int zdwlEnhance_16u_C3(int is16, void* data, int W, int H, int x, int y, float threshold, float gain, float mix,
                       float lower, float chromaAmount, float chromaCoring, float chromaBaseAmount, float chromaScale,
                       int w, int h, int medianType, const float* sigma, int orientations, int flags,
                       const float* chromaSigma, float strength, int fieldMode, int weighted,
                       const float* orientationWeight) {
    auto enhance = [&](void* image, int height, int row, int rows) {
        return zdwlEnhance_16s_P3(is16, image, W, height, x, row, threshold, gain, mix, lower, chromaAmount,
                                  chromaCoring, chromaBaseAmount, chromaScale, w, rows, medianType, sigma,
                                  orientations, flags, chromaSigma, strength, weighted, orientationWeight);
    };
    if (fieldMode == 0) return enhance(data, H, y, h);
    const int fieldHeight = H / 2;
    // The extraction reads the frame before the inner entry can test anything, so the buffer has
    // to be checked here.
    if (!rowsOk(is16, data, W, W, H, 3) || fieldHeight <= 0) return 0;
    // Checked ahead of the loop so that bad settings are refused before a field is allocated or
    // the frame is written.
    if (!enhanceArgumentsOk(flags, threshold, gain, mix, lower, chromaAmount, chromaCoring, chromaBaseAmount,
                            chromaScale, sigma, orientations, chromaSigma, strength, weighted, orientationWeight))
        return 0;
    // Room for one field, computed in 64 bits: an 8-bit frame of 720 x 480 needs 3 * 720 * 240 =
    // 518400 bytes.
    const std::int64_t bytes = 3 * std::int64_t{is16 ? 2 : 1} * W * fieldHeight;
    // Owned by a smart pointer so that the field is also released when an enhancing step throws.
    const std::unique_ptr<unsigned char, detail::VectorFree> field(
        static_cast<unsigned char*>(prim::vectorAllocBytes(bytes)));
    if (!field) throw 402;
    for (int parity = 0; parity < 2; ++parity) {
        if (is16) {
            short* f = reinterpret_cast<short*>(field.get());
            extractField_16sC3(parity, static_cast<const short*>(data), W, H, f);
            // Position and height are halved to field rows, rounding down: y = 21, h = 100 become
            // 10 and 50. The margin of 8 is counted in field rows too, so it spans 16 rows of the
            // frame.
            enhance(f, fieldHeight, y / 2, h / 2);
            insertField_16sC3(parity, static_cast<short*>(data), W, H, f);
        } else {
            extractField_8uC3(parity, static_cast<const unsigned char*>(data), W, H, field.get());
            enhance(field.get(), fieldHeight, y / 2, h / 2);
            insertField_8uC3(parity, static_cast<unsigned char*>(data), W, H, field.get());
        }
    }
    return 1;
}

}  // namespace zazor
