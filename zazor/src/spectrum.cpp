/*
 * Moves float images between real and complex form, scales complex images by real factors, and
 * fades image borders, with a few byte-image and power-of-two helpers beside them. The image
 * operations check their operands first and return without writing when a check fails, so a caller
 * gets no error signal. Both tapers run through one frame walker and differ only in the factor
 * they supply for a distance. Apart from a constant table no state is kept, so the calls need no
 * particular order.
 */
#include "zazor/spectrum.h"

#include <algorithm>
#include <cstdint>

#include "prim/convert.h"
#include "entrycheck.h"
#include "prim/core.h"
#include "prim/lut.h"
#include "prim/simd.h"

namespace zazor {
namespace {

// A complex pixel scaled by a real factor: both parts.
Complex32f& operator*=(Complex32f& c, float f) {
    // Having this operator lets taperFrame scale float and complex pixels with the same
    // expression.
    c.re *= f;
    c.im *= f;
    return c;
}

// Both operands hold size.width x size.height pixels of their own types
// (an empty size, a null pointer or a short step: nothing is touched).
template <class S, class D>
bool operandsOk(const S* src, int srcStep, const D* dst, int dstStep, ImageSize size) {
    // Each side is checked with its own pixel type, because a step long enough for a row of one
    // type can be too short for the other.
    return detail::pictureOk(src, srcStep, size.width, size.height) &&
           detail::pictureOk(dst, dstStep, size.width, size.height);
}

// The picture a frame or histogram operation touches.
template <class T>
bool pictureOk(const T* image, int step, const ImageSize* size) {
    // The null test must come first, since the right-hand side dereferences size.
    return size && detail::pictureOk(image, step, size->width, size->height);
}

template <class T>
T* rowOf(T* base, int step, int y) {
    return prim::rowAt(base, step, y);
}

// Rows and columns of the frame around the inner rectangle, limited to the
// image: the factor of distance d + 1 is factorAt(d).
template <class Pixel, class Factor>
void taperFrame(Pixel* image, int step, ImageSize size, const ImageRect& inner, Factor factorAt) {
    const int w = size.width, h = size.height;
    // Rows are scaled over the full width and columns over the full height, so a corner pixel gets
    // both factors multiplied: 0.75 from its row and 0.75 from its column leave 0.5625.
    auto scaleRow = [&](int y, float f) {
        Pixel* row = rowOf(image, step, y);
        for (int x = 0; x < w; ++x) row[x] *= f;
    };
    auto scaleColumn = [&](int x, float f) {
        for (int y = 0; y < h; ++y) rowOf(image, step, y)[x] *= f;
    };
    // The far edges are summed in 64 bits so that a large offset plus extent cannot overflow
    // before the clamp. A negative inner.y or inner.x makes the matching loop below run zero
    // times.
    const int top = std::min(inner.y, h), left = std::min(inner.x, w);
    const int bottom = static_cast<int>(std::clamp<std::int64_t>(std::int64_t{inner.y} + inner.height, 0, h));
    const int right = static_cast<int>(std::clamp<std::int64_t>(std::int64_t{inner.x} + inner.width, 0, w));
    // Distance 0 is the line touching the inner rectangle and grows outward. With height 8,
    // inner.y 2 and inner.height 4, rows 1 and 6 get factorAt(0), rows 0 and 7 get factorAt(1).
    for (int y = top - 1; y >= 0; --y) scaleRow(y, factorAt(top - 1 - y));
    for (int y = bottom; y < h; ++y) scaleRow(y, factorAt(y - bottom));
    for (int x = left - 1; x >= 0; --x) scaleColumn(x, factorAt(left - 1 - x));
    for (int x = right; x < w; ++x) scaleColumn(x, factorAt(x - right));
}

}  // namespace

// Indexed by distance from the inner rectangle: the nearest line keeps almost all of its value,
// the sixteenth becomes zero.
const float taperTable[16] = {0.9961f, 0.9844f, 0.9648f, 0.9375f, 0.9023f, 0.8594f, 0.8086f, 0.75f,
                              0.6836f, 0.6094f, 0.5273f, 0.4375f, 0.3398f, 0.2344f, 0.1211f, 0.0f};

void realToComplex_32f(const float* src, int srcStep, Complex32f* dst, int dstStep, ImageSize size) {
    if (!operandsOk(src, srcStep, dst, dstStep, size)) return;
    for (int y = 0; y < size.height; ++y) {
        const float* s = rowOf(src, srcStep, y);
        Complex32f* d = rowOf(dst, dstStep, y);
        PRIM_SIMD
        for (int x = 0; x < size.width; ++x) d[x] = {s[x], 0.0f};
    }
}

void mulComplexByReal_32fc_I(const float* factor, int factorStep, Complex32f* image, int imageStep, ImageSize size) {
    // Passing the image as both source and destination works because each pixel depends only on
    // the same position of its inputs.
    mulComplexByReal_32fc(factor, factorStep, image, imageStep, image, imageStep, size);
}

void mulComplexByReal_32fc(const float* factor, int factorStep, const Complex32f* src, int srcStep, Complex32f* dst,
                           int dstStep, ImageSize size) {
    if (!operandsOk(factor, factorStep, src, srcStep, size) || !operandsOk(src, srcStep, dst, dstStep, size)) return;
    for (int y = 0; y < size.height; ++y) {
        const float* f = rowOf(factor, factorStep, y);
        const Complex32f* s = rowOf(src, srcStep, y);
        Complex32f* d = rowOf(dst, dstStep, y);
        // Both products are formed before the pixel is assigned, so the real part is not
        // overwritten before the imaginary part is computed when src and dst are the same image.
        PRIM_SIMD
        for (int x = 0; x < size.width; ++x) d[x] = {s[x].re * f[x], s[x].im * f[x]};
    }
}

void complexRealPart_32f(const Complex32f* src, int srcStep, float* dst, int dstStep, ImageSize size) {
    if (!operandsOk(src, srcStep, dst, dstStep, size)) return;
    for (int y = 0; y < size.height; ++y) {
        const Complex32f* s = rowOf(src, srcStep, y);
        float* d = rowOf(dst, dstStep, y);
        PRIM_SIMD
        for (int x = 0; x < size.width; ++x) d[x] = s[x].re;
    }
}

void complexImagPart_32f(const Complex32f* src, int srcStep, float* dst, int dstStep, ImageSize size) {
    if (!operandsOk(src, srcStep, dst, dstStep, size)) return;
    for (int y = 0; y < size.height; ++y) {
        const Complex32f* s = rowOf(src, srcStep, y);
        float* d = rowOf(dst, dstStep, y);
        PRIM_SIMD
        for (int x = 0; x < size.width; ++x) d[x] = s[x].im;
    }
}

// The float image is itself overwritten with its scaled values. Counts are added to what histogram
// already holds, so the caller clears it for a fresh count, and it needs 256 entries, one for each
// byte value.
void scaleToByteHistogram_32f8u(float* image, int step, const ImageSize* size, int* histogram, unsigned char* dst,
                                int dstStep, float scale) {
    if (!pictureOk(image, step, size) || !pictureOk(dst, dstStep, size) || !histogram) return;
    if (!detail::allFinite(scale)) return;
    for (int y = 0; y < size->height; ++y) {
        float* s = rowOf(image, step, y);
        unsigned char* d = rowOf(dst, dstStep, y);
        PRIM_SIMD
        for (int x = 0; x < size->width; ++x) {
            s[x] *= scale;
            // Fractions are dropped and the range is held to a byte: 3.9 becomes 3, 300 becomes
            // 255 and -2 becomes 0.
            d[x] = prim::roundSaturate<unsigned char>(s[x], prim::Round::Zero);
        }
        // Counting stays in a loop of its own because neighbouring pixels may hit the same bin,
        // which would not be correct under the vectorised loop above.
        for (int x = 0; x < size->width; ++x) ++histogram[d[x]];
    }
}

void taperLinear_32fc(Complex32f* image, int step, const ImageSize* size, const ImageRect* inner, float rate) {
    if (!pictureOk(image, step, size) || !inner || !detail::allFinite(rate)) return;
    // With rate 0.25 the lines outward get 0.75, 0.5, 0.25 and then 0. The floor at 0 stops
    // distant lines from changing sign.
    taperFrame(image, step, *size, *inner,
               [rate](int d) { return std::max(0.0f, 1.0f - static_cast<float>(d + 1) * rate); });
}

void taperTable_32f(float* image, int step, const ImageSize* size, const ImageRect* inner, int depth) {
    if (!pictureOk(image, step, size) || !inner) return;
    // The cap keeps the index inside the 16 table entries. A depth of 4 uses the first four
    // factors and zeroes everything farther out; a depth of 0 or less zeroes the whole frame.
    const int n = std::min(depth, 16);
    taperFrame(image, step, *size, *inner, [n](int d) { return d < n ? taperTable[d] : 0.0f; });
}

void applyLUT_8u_C1(const unsigned char* src, int srcStep, unsigned char* dst, int dstStep, const ImageSize* size,
                    const unsigned char* table) {
    if (!pictureOk(src, srcStep, size) || !pictureOk(dst, dstStep, size) || !table) return;
    // A source byte can take any value from 0 to 255, so table must hold 256 entries.
    prim::lutPalette(src, srcStep, dst, dstStep, {size->width, size->height}, table, 8);
}

int log2Ceil(int a) {
    // Finds the smallest i with 2^i >= a: 5 and 8 both give 3, and 1 or less gives 0. The search
    // stops at 31, the answer for any a above 2^30.
    int i = 0;
    while (i < 31 && (std::int64_t{1} << i) < a) ++i;
    return i;
}

int nextPow2(int a) {
    // An exact power is returned unchanged: 8 stays 8, 5 becomes 8, and zero or a negative a gives
    // 1. A result of 0 therefore only means that no power fits.
    const int i = log2Ceil(a);
    // 2^31 has no int: a above 2^30 has no power to give.
    return i < 31 ? 1 << i : 0;
}

}  // namespace zazor
