#include "zazor/sharpen.h"

#include <algorithm>
#include <cmath>

#include "bufutil.h"
#include "prim/arith.h"
#include "prim/filter.h"
#include "zazor/wrappers.h"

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

void sharpenPlane(SharpenBuffers<unsigned char>& buffers, unsigned char* plane, int step, ImageSize size, float amount,
                  bool use5x5) {
    const int gain = gainOf(amount);
    if (gain == 0) return;
    const unsigned char f = static_cast<unsigned char>(std::min(gain, 255));
    const prim::Size roi = roiOf(size);
    ImageBuf<unsigned char>&blur = buffers.blur, &positive = buffers.detail, &negative = buffers.negative;
    blurPlane(static_cast<const unsigned char*>(plane), step, size, blur, use5x5);
    prim::sub(static_cast<const unsigned char*>(plane), step, static_cast<const unsigned char*>(blur.data), blur.step,
              positive.data, positive.step, roi);
    prim::mulC(f, positive.data, positive.step, roi, 5);
    prim::sub(static_cast<const unsigned char*>(blur.data), blur.step, static_cast<const unsigned char*>(plane), step,
              negative.data, negative.step, roi);
    prim::mulC(f, negative.data, negative.step, roi, 5);
    prim::add(static_cast<const unsigned char*>(blur.data), blur.step,
              static_cast<const unsigned char*>(positive.data), positive.step, plane, step, roi);
    prim::subInPlace(static_cast<const unsigned char*>(negative.data), negative.step, plane, step, roi);
}

void sharpenPlane(SharpenBuffers<short>& buffers, short* plane, int step, ImageSize size, float amount, bool use5x5) {
    const int gain = gainOf(amount);
    if (gain == 0) return;
    const prim::Size roi = roiOf(size);
    ImageBuf<short>&blur = buffers.blur, &detail = buffers.detail;
    blurPlane(static_cast<const short*>(plane), step, size, blur, use5x5);
    prim::sub(static_cast<const short*>(plane), step, static_cast<const short*>(blur.data), blur.step, detail.data,
              detail.step, roi);
    prim::mulC(static_cast<short>(gain), detail.data, detail.step, roi, 5);
    prim::add(static_cast<const short*>(blur.data), blur.step, static_cast<const short*>(detail.data), detail.step,
              plane, step, roi);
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
