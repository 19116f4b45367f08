#include "zazor/sharpen.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "bufutil.h"
#include "prim/filter.h"
#include "prim/simd.h"

namespace zazor {
namespace {

using detail::roiOf;

// All three are compared, not the blur alone: a record whose buffers
// disagree would otherwise be written past the end of a smaller one.
template <class T>
void fitBuffers(SharpenBuffers<T>& buffers, ImageSize size) {
    ImageBuf<T>* all[3] = {&buffers.blur, &buffers.detail, &buffers.negative};
    if (all[0]->size == size && all[1]->size == size && all[2]->size == size) return;
    for (ImageBuf<T>* b : all) {
        b->release();
        b->alloc(size.width, size.height);
    }
}

// The gain with 5 fractional bits, or 0 when the amount leaves the plane.
int gainOf(float amount) {
    if (!(static_cast<double>(amount) > 1.05)) return 0;
    return static_cast<int>(std::trunc(std::min(amount, 8.0f) * 32.0f));
}

// blur = the plane's Gaussian in the interior, the plane itself in the
// frame the mask cannot reach.
template <class T>
void blurPlane(const T* plane, int step, ImageSize size, ImageBuf<T>& blur, bool use5x5) {
    const int f = use5x5 ? 2 : 1;
    detail::copyFrame(plane, step, blur.data, blur.step, size, f, f);
    const prim::Size inner{size.width - 2 * f, size.height - 2 * f};
    if (inner.width > 0 && inner.height > 0)
        prim::filterGauss(prim::pixelAt(plane, step, f, f), step, prim::pixelAt(blur.data, blur.step, f, f), blur.step,
                          inner, use5x5 ? prim::GaussMask::Size5x5 : prim::GaussMask::Size3x3);
}

// x * f / 32 rounded to nearest with halves to even, then saturated to a
// byte, for x * f below 2^16 (both factors bytes).
inline std::uint16_t scaledByte(std::uint16_t product) {
    const std::uint16_t q = static_cast<std::uint16_t>((product + 15 + ((product >> 5) & 1)) >> 5);
    return q < 255 ? q : 255;
}

// One row of the 8-bit detail steps, fused: positive = sat(p - b) * f / 32,
// negative = sat(b - p) * f / 32 (each rounded and saturated), then p =
// sat(sat(b + positive) - negative), the values the sequence of whole-plane
// saturating steps gives.
void sharpenRow(unsigned char* p, const unsigned char* b, int n, std::uint16_t f) {
    PRIM_SIMD
    for (int x = 0; x < n; ++x) {
        const std::uint16_t pv = p[x], bv = b[x];
        const std::uint16_t positive = scaledByte(static_cast<std::uint16_t>((pv > bv ? pv - bv : 0) * f));
        const std::uint16_t negative = scaledByte(static_cast<std::uint16_t>((bv > pv ? bv - pv : 0) * f));
        const std::uint16_t raised = static_cast<std::uint16_t>(bv + positive);
        const std::uint16_t top = raised < 255 ? raised : 255;
        p[x] = static_cast<unsigned char>(top > negative ? top - negative : 0);
    }
}

// 16 bits: p = sat(b + sat(sat(p - b) * f / 32)), f up to 256.
void sharpenRow(short* p, const short* b, int n, std::int32_t f) {
    auto sat = [](std::int32_t v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); };
    PRIM_SIMD
    for (int x = 0; x < n; ++x) {
        const std::int32_t detail = sat(std::int32_t{p[x]} - b[x]) * f;
        const std::int32_t scaled = sat((detail + 15 + ((detail >> 5) & 1)) >> 5);
        p[x] = static_cast<short>(sat(b[x] + scaled));
    }
}

template <class T>
void sharpenPlane(SharpenBuffers<T>& buffers, T* plane, int step, ImageSize size, float amount, bool use5x5) {
    const int gain = gainOf(amount);
    if (gain == 0) return;
    // The 8-bit multiplier is a byte.
    const int f = std::is_same_v<T, unsigned char> ? std::min(gain, 255) : gain;
    ImageBuf<T>& blur = buffers.blur;
    blurPlane(static_cast<const T*>(plane), step, size, blur, use5x5);
    prim::forEachRow(roiOf(size), 1, [&](int y) {
        sharpenRow(prim::rowAt(plane, step, y), prim::rowAt(static_cast<const T*>(blur.data), blur.step, y), size.width,
                   static_cast<std::conditional_t<std::is_same_v<T, unsigned char>, std::uint16_t, std::int32_t>>(f));
    });
}

template <class T, class Image>
void sharpenPlanes(SharpenBuffers<T>& buffers, Image& image, const float* amount, int planes, T* const* plane,
                   int use5x5) {
    fitBuffers(buffers, image.size);
    for (int k = 0; k < planes; ++k) sharpenPlane(buffers, plane[k], image.step, image.size, amount[k], use5x5 != 0);
}

}  // namespace

void sharpen_8u_P3(SharpenBuffers<unsigned char>& buffers, ImageBuf3<unsigned char>& image, const float amount[3],
                   int use5x5) {
    sharpenPlanes(buffers, image, amount, 3, image.plane, use5x5);
}
void sharpen_8u_C1(SharpenBuffers<unsigned char>& buffers, ImageBuf<unsigned char>& image, float amount, int use5x5) {
    sharpenPlanes(buffers, image, &amount, 1, &image.data, use5x5);
}
void sharpen_16s_P3(SharpenBuffers<short>& buffers, ImageBuf3<short>& image, const float amount[3], int use5x5) {
    sharpenPlanes(buffers, image, amount, 3, image.plane, use5x5);
}
void sharpen_16s_C1(SharpenBuffers<short>& buffers, ImageBuf<short>& image, float amount, int use5x5) {
    sharpenPlanes(buffers, image, &amount, 1, &image.data, use5x5);
}

}  // namespace zazor
