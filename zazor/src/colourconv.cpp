/*
 * Converts pixels between RGB and YUV or YCbCr with whole-plane float operations, scaling one
 * plane by a constant and adding it to another, instead of a loop over each pixel's formula. The
 * integer conversions widen their samples to float, run a float conversion and narrow the result
 * again. The YUV functions on separate source and destination buffers take a region, while the
 * YCbCr ones rewrite a whole image in place. The float YUV conversions check the region against
 * both images before writing and return 0 if it does not fit.
 */
#include "zazor/colourconv.h"

#include <cstdint>
#include <type_traits>

#include "bufutil.h"
#include "entrycheck.h"
#include "prim/arith.h"
#include "prim/compare.h"
#include "prim/convert.h"
#include "prim/copy.h"
#include "zazor/wrappers.h"

namespace zazor {
namespace {

using detail::roiOf;

// The chained YUV weights, as stored.
constexpr float kV_R = 1.14f, kU_B = 2.032f, kV_U = 1.4746193f, kU_G = -0.394f;
// R is weighted straight from the source, so these three and the two below for R are plain
// weights. kG_Y and kB_Y are plain too, as each starts its chain.
constexpr float kR_Y = 0.299f, kG_Y = 0.587f, kB_Y = 0.114f;
constexpr float kR_U = -0.147f, kR_V = 0.615f;
constexpr float kG_U = -0.49233389f, kG_V = 1.7820069f;
constexpr float kB_U = 3.8245614f, kB_V = -0.22935781f;

// Empty rectangles are accepted, even right at the far edge. The sums are formed in 64 bits, so a
// large x plus a large width cannot wrap round and appear to fit.
bool inside(ImageRect r, ImageSize size) {
    return r.x >= 0 && r.y >= 0 && r.width >= 0 && r.height >= 0 &&
           std::int64_t{r.x} + r.width <= size.width && std::int64_t{r.y} + r.height <= size.height;
}

bool whole(ImageRect r, ImageSize size) {
    return r.x == 0 && r.y == 0 && r.width == size.width && r.height == size.height;
}

// A region of the three planes of one buffer.
struct PlaneRegion {
    float* plane[3];
    int step;
};

template <class Planes>
PlaneRegion regionOf(Planes& planes, ImageRect r) {
    PlaneRegion p{};
    for (int k = 0; k < 3; ++k) p.plane[k] = prim::pixelAt(planes.plane[k], planes.step, r.x, r.y);
    p.step = planes.step;
    return p;
}

// Products of one plane written into another, then sums in place: the
// building blocks of every chain below.
void times(const float* src, int srcStep, float c, float* dst, int dstStep, prim::Size roi) {
    prim::mulC(src, srcStep, c, dst, dstStep, roi);
}
void plus(const float* src, int srcStep, float* srcDst, int srcDstStep, prim::Size roi) {
    prim::addInPlace(src, srcStep, srcDst, srcDstStep, roi);
}

// The float YCbCr conversions on four work planes of the image's size.
struct Work4 {
    ImageBuf4<float> block;
    explicit Work4(ImageSize size) { block.alloc(size.width, size.height); }
    float* operator[](int k) { return block.plane[k]; }
};

// 16-bit YUV planes to RGB pixels of type D through float.
template <class D>
int yuv16ToRgb(const ImageBuf3<short>& yuv, ImageBufC3<D>& rgb, ImageRect region) {
    // The whole image goes through float even for a partial region, because the last conversion
    // writes the complete destination.
    const ImageSize size = yuv.size;
    ImageBuf3<float> planes(size.width, size.height);
    ImageBufC3<float> pixels;
    pixels.alloc(size.width, size.height);
    convertImage_16s32f_P3(yuv, planes);
    // Fresh pixels outside a partial region would reach the destination.
    if (!whole(region, size)) prim::set(0.0f, pixels.data, pixels.step, roiOf(size), 3);
    convertYUVToRGB_32f_P3C3(planes, pixels, region);
    // The upper limit is the same for both result types, so unsigned samples also end at 32767.
    prim::thresholdGT(pixels.data, pixels.step, roiOf(size), 32767.0f, 3);
    if constexpr (std::is_same_v<D, unsigned short>) convertImage_32f16u_C3(pixels, rgb);
    else convertImage_32f16s_C3(pixels, rgb);
    return 1;
}

// Samples 1..3 of four-sample 16-bit pixels through three float planes.
int fourSampleThroughFloat(unsigned short* samples, int step, ImageSize size, bool toYCbCr) {
    // Sample 0 of each pixel is neither read nor written. One 16-bit plane serves as the stepping
    // stone in both directions, since the channel copy keeps the sample type and the conversion to
    // float works plane by plane.
    if (!detail::pictureOk(samples, step, size.width, size.height, 4)) return 0;
    ImageBuf3<float> planes(size.width, size.height);
    ImageBuf<unsigned short> channel;
    channel.alloc(size.width, size.height);
    const prim::Size roi = roiOf(size);
    for (int c = 1; c <= 3; ++c) {
        prim::copyChannel(static_cast<const unsigned short*>(samples + c), step, 4, channel.data, channel.step, 1, roi);
        prim::convert(static_cast<const unsigned short*>(channel.data), channel.step, planes.plane[c - 1], planes.step,
                      roi);
    }
    // A range of 32768 puts the offsets of the conversion at about 2056 for the first plane and
    // 16448 for the other two.
    if (toYCbCr) convertRGBToYCbCr_32f_P3(planes, 0.0f, 32768.0f);
    else convertYCbCrToRGB_32f_P3(planes, 0.0f, 32768.0f);
    for (int k = 0; k < 3; ++k) {
        // The cut comes before the narrowing, so results above 32768 are stored as 32768 although
        // the sample type could hold more.
        prim::thresholdGT(planes.plane[k], planes.step, roi, 32768.0f);
        prim::convert(static_cast<const float*>(planes.plane[k]), planes.step, channel.data, channel.step, roi);
        prim::copyChannel(static_cast<const unsigned short*>(channel.data), channel.step, 1, samples + k + 1, step, 4,
                          roi);
    }
    return 1;
}

}  // namespace

int convertYUVToRGB_32f_P3C3(const ImageBuf3<float>& yuv, ImageBufC3<float>& rgb, ImageRect region) {
    if (!inside(region, yuv.size) || !inside(region, rgb.size)) return 0;
    ImageBuf<float> t;
    t.alloc(region.width, region.height);
    const prim::Size roi{region.width, region.height};
    // An empty region counts as success and leaves the destination as it was.
    if (roi.width == 0 || roi.height == 0) return 1;
    const float* y = prim::pixelAt(static_cast<const float*>(yuv.plane[0]), yuv.step, region.x, region.y);
    const float* u = prim::pixelAt(static_cast<const float*>(yuv.plane[1]), yuv.step, region.x, region.y);
    const float* v = prim::pixelAt(static_cast<const float*>(yuv.plane[2]), yuv.step, region.x, region.y);
    float* out = prim::pixelAt(rgb.data, rgb.step, region.x, region.y, 3);
    const int s = yuv.step;
    times(v, s, kV_R, t.data, t.step, roi);
    plus(y, s, t.data, t.step, roi);
    prim::copyChannel(static_cast<const float*>(t.data), t.step, 1, out, rgb.step, 3, roi);
    times(u, s, kU_B, t.data, t.step, roi);
    plus(y, s, t.data, t.step, roi);
    prim::copyChannel(static_cast<const float*>(t.data), t.step, 1, out + 2, rgb.step, 3, roi);
    // G needs both chroma planes, so V is first scaled relative to U, U is added, and the sum
    // takes the common weight -0.394. V thus ends with 1.4746193 * -0.394, about -0.581, and Y is
    // added last at full weight.
    times(v, s, kV_U, t.data, t.step, roi);
    plus(u, s, t.data, t.step, roi);
    prim::mulC(kU_G, t.data, t.step, roi);
    plus(y, s, t.data, t.step, roi);
    prim::copyChannel(static_cast<const float*>(t.data), t.step, 1, out + 1, rgb.step, 3, roi);
    return 1;
}

// Accumulates directly in the destination planes, using one work plane for the source channel at
// hand.
int convertRGBToYUV_32f_C3P3(const ImageBufC3<float>& rgb, ImageBuf3<float>& yuv, ImageRect region) {
    if (!inside(region, yuv.size) || !inside(region, rgb.size)) return 0;
    ImageBuf<float> t;
    t.alloc(region.width, region.height);
    const prim::Size roi{region.width, region.height};
    if (roi.width == 0 || roi.height == 0) return 1;
    const float* in = prim::pixelAt(static_cast<const float*>(rgb.data), rgb.step, region.x, region.y, 3);
    const PlaneRegion p = regionOf(yuv, region);
    float *y = p.plane[0], *u = p.plane[1], *v = p.plane[2];
    const int s = p.step;
    const float* tc = t.data;
    prim::copyChannel(in, rgb.step, 3, t.data, t.step, 1, roi);  // R
    // R has to come first: these three products overwrite whatever the destination held, and the G
    // and B terms are then added to them.
    times(tc, t.step, kR_Y, y, s, roi);
    times(tc, t.step, kR_U, u, s, roi);
    times(tc, t.step, kR_V, v, s, roi);
    // G and B: each weight a multiple of the one before, applied in turn.
    const float chain[2][3] = {{kG_Y, kG_U, kG_V}, {kB_Y, kB_U, kB_V}};
    for (int c = 1; c <= 2; ++c) {
        prim::copyChannel(in + c, rgb.step, 3, t.data, t.step, 1, roi);
        float* out[3] = {y, u, v};
        for (int k = 0; k < 3; ++k) {
            // The work plane is scaled in place and carries its weight into the next round, so the
            // order Y, U, V is fixed by the chained factors.
            prim::mulC(chain[c - 1][k], t.data, t.step, roi);
            plus(tc, t.step, out[k], s, roi);
        }
    }
    return 1;
}

// Rewrites the planes in place. The three results are gathered in work planes because each of them
// needs the original R, G and B. Only the width high - low matters: with a range of 1, a white
// pixel of 1, 1, 1 gives Y of about 0.922 and both chroma values of about 0.502.
int convertRGBToYCbCr_32f_P3(ImageBuf3<float>& planes, float low, float high) {
    const ImageSize size = planes.size;
    Work4 w(size);
    const prim::Size roi = roiOf(size);
    const int s = planes.step, ws = w.block.step;
    const float range = high - low;
    const float offset16 = range * 0.0627451f, offset128 = range * 0.5019608f;
    const float *r = planes.plane[0], *g = planes.plane[1], *b = planes.plane[2];
    // Rows Y, Cb, Cr: weights on R, G, B and the offset.
    const float rows[3][4] = {{0.257f, 0.504f, 0.098f, offset16},
                              {-0.148f, -0.291f, 0.439f, offset128},
                              {0.439f, -0.368f, -0.071f, offset128}};
    for (int k = 0; k < 3; ++k) {
        // Plane k gathers the sum while plane k + 1 holds the current product. For the last row
        // that is the fourth plane, and earlier results are not disturbed because k only grows.
        times(r, s, rows[k][0], w[k], ws, roi);
        times(g, s, rows[k][1], w[k + 1], ws, roi);
        plus(w[k + 1], ws, w[k], ws, roi);
        times(b, s, rows[k][2], w[k + 1], ws, roi);
        plus(w[k + 1], ws, w[k], ws, roi);
        prim::addC(rows[k][3], w[k], ws, roi);
    }
    for (int k = 0; k < 3; ++k) prim::copy(static_cast<const float*>(w[k]), ws, planes.plane[k], s, roi);
    return 1;
}

// The offsets are taken off the input planes themselves, which are overwritten with the result at
// the end. The work planes are needed because Y and Cr, and later Y and Cb, are read again for the
// next channel.
int convertYCbCrToRGB_32f_P3(ImageBuf3<float>& planes, float low, float high) {
    const ImageSize size = planes.size;
    Work4 w(size);
    const prim::Size roi = roiOf(size);
    const int s = planes.step, ws = w.block.step;
    const float range = high - low;
    const float offset16 = range * 0.0627451f, offset128 = range * 0.5019608f;
    prim::subC(offset16, planes.plane[0], s, roi);
    prim::subC(offset128, planes.plane[1], s, roi);
    prim::subC(offset128, planes.plane[2], s, roi);
    const float *y = planes.plane[0], *cb = planes.plane[1], *cr = planes.plane[2];
    // Each work plane first lends itself to the products of the channel before it: w[1] serves R
    // and then holds G, w[2] serves G and then holds B, and w[3] carries a product for B.
    // Reordering the channels would overwrite finished results.
    times(y, s, 1.164f, w[0], ws, roi);  // R
    times(cr, s, 1.596f, w[1], ws, roi);
    plus(w[1], ws, w[0], ws, roi);
    times(y, s, 1.164f, w[1], ws, roi);  // G
    times(cr, s, -0.813f, w[2], ws, roi);
    plus(w[2], ws, w[1], ws, roi);
    times(cb, s, -0.392f, w[2], ws, roi);
    plus(w[2], ws, w[1], ws, roi);
    times(y, s, 1.164f, w[2], ws, roi);  // B
    times(cb, s, 2.017f, w[3], ws, roi);
    plus(w[3], ws, w[2], ws, roi);
    for (int k = 0; k < 3; ++k) prim::copy(static_cast<const float*>(w[k]), ws, planes.plane[k], s, roi);
    return 1;
}

int convertYUVToRGB_16s16u_P3C3(const ImageBuf3<short>& yuv, ImageBufC3<unsigned short>& rgb, ImageRect region) {
    return yuv16ToRgb(yuv, rgb, region);
}

int convertYUVToRGB_16s_P3C3(const ImageBuf3<short>& yuv, ImageBufC3<short>& rgb, ImageRect region) {
    return yuv16ToRgb(yuv, rgb, region);
}

int convertRGBToYUV_16u16s_C3P3(const ImageBufC3<unsigned short>& rgb, ImageBuf3<short>& yuv, ImageRect region) {
    const ImageSize size = rgb.size;
    ImageBufC3<float> pixels;
    pixels.alloc(size.width, size.height);
    ImageBuf3<float> planes(size.width, size.height);
    convertImage_16u32f_C3(rgb, pixels);
    // The final narrowing covers the full planes, so for a partial region the area outside it is
    // zeroed first.
    if (!whole(region, size))
        for (float* plane : planes.plane) prim::set(0.0f, plane, planes.step, roiOf(size));
    convertRGBToYUV_32f_C3P3(pixels, planes, region);
    convertImage_32f16s_P3(planes, yuv);
    return 1;
}

// Treats the three interleaved samples of a pixel as Y, U, V and replaces them with R, G, B. The
// samples are split into float planes before anything is written, which is what allows source and
// destination to be the same memory.
int convertYUVToRGB_16s_C3IR(short* samples, int step, int width, int height) {
    if (!detail::pictureOk(samples, step, width, height, 3)) return 0;
    ImageBuf3<float> planes(width, height);
    ImageBufC3<float> pixels;
    pixels.alloc(width, height);
    for (int y = 0; y < height; ++y) {
        const short* s = prim::rowAt(static_cast<const short*>(samples), step, y);
        float* p[3];
        for (int k = 0; k < 3; ++k) p[k] = prim::rowAt(planes.plane[k], planes.step, y);
        for (int x = 0; x < width; ++x)
            for (int k = 0; k < 3; ++k) p[k][x] = static_cast<float>(s[3 * x + k]);
    }
    convertYUVToRGB_32f_P3C3(planes, pixels, ImageRect(0, 0, width, height));
    prim::convert(static_cast<const float*>(pixels.data), pixels.step, samples, step, {width, height}, 3);
    return 1;
}

int convertRGBToYCbCr_16u_AC4(unsigned short* samples, int step, ImageSize size) {
    return fourSampleThroughFloat(samples, step, size, true);
}

int convertYCbCrToRGB_16u_AC4(unsigned short* samples, int step, ImageSize size) {
    return fourSampleThroughFloat(samples, step, size, false);
}

// These two report success without looking at their arguments, so they fit where a conversion call
// is expected but the samples must stay as they are.
int convertRGBToYCbCrNoOp(void*, int, ImageSize) { return 1; }
int convertYCbCrToRGBNoOp(void*, int, ImageSize) { return 1; }

}  // namespace zazor
