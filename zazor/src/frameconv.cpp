// Blocks of xRGB frames to and from float planes, and field copies.
#include "zazor/frameconv.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "bufutil.h"
#include "prim/convert.h"
#include "prim/copy.h"
#include "prim/compare.h"
#include "zazor/wrappers.h"

namespace zazor {

namespace {

using detail::roiOf;

// One axis of the clip rule: the pad before the frame, the first frame
// index, the copied length and the pad after it.
struct Span {
    int before = 0, first = 0, length = 0, after = 0;
};

Span clipSpan(int origin, int size, int frame) {
    Span s;
    if (origin < 0) s.before = size < -origin ? size : -origin;
    else s.first = origin;
    const int inner = size - s.before;
    s.length = s.first + inner > frame ? frame - s.first : inner;
    s.after = size - s.before - s.length;
    return s;
}

template <class T>
void replicate(ImageBuf<T>& image, const Span& cols, const Span& rows) {
    if constexpr (sizeof(T) == 1) replicateBorder_8u_C1(image, rows.before, rows.after, cols.before, cols.after);
    else replicateBorder_16u_C1(image, rows.before, rows.after, cols.before, cols.after);
}

template <class T>
int xrgbToPlanes(const T* src, int srcStep, int imgW, int imgH, int x, int y, ImageBuf3<float>& planes,
                 ImageBuf<T>& scratch) {
    if (!src) return 0;
    const ImageSize block = planes.size;
    const Span cols = clipSpan(x, block.width, imgW), rows = clipSpan(y, block.height, imgH);
    if (cols.length < 1 || rows.length < 1) return 0;
    detail::fitTo(scratch, block);
    const T* inFrame = prim::pixelAt(src, srcStep, 4 * cols.first, rows.first);
    T* at = prim::pixelAt(scratch.data, scratch.step, cols.before, rows.before);
    for (int k = 0; k < 3; ++k) {
        prim::copyChannel(inFrame + 1 + k, srcStep, 4, at, scratch.step, 1, {cols.length, rows.length});
        replicate(scratch, cols, rows);
        prim::convert(scratch.data, scratch.step, planes.plane[k], planes.step, roiOf(block));
    }
    return 1;
}

bool covers(ImageSize size, int x, int y, int w, int h) {
    return x >= 0 && y >= 0 && x + w <= size.width && y + h <= size.height;
}

template <class T>
int planesToXrgb(ImageBuf3<float>& planes, int px, int py, T* dst, int dstStep, int imgW, int imgH, int x, int y,
                 int w, int h, ImageBuf<T>& scratch) {
    if (x < 0 || y < 0 || x >= imgW || y >= imgH || !dst) return 0;
    const int copyW = x + w > imgW ? imgW - x : w, copyH = y + h > imgH ? imgH - y : h;
    if (copyW <= 0 || copyH <= 0) return 1;
    if (!covers(planes.size, px, py, copyW, copyH) || !covers(scratch.size, px, py, copyW, copyH)) return 0;
    const prim::Size part{copyW, copyH};
    T* to = prim::pixelAt(dst, dstStep, 4 * x, y);
    T* through = prim::pixelAt(scratch.data, scratch.step, px, py);
    for (int k = 0; k < 3; ++k) {
        float* from = prim::pixelAt(planes.plane[k], planes.step, px, py);
        if constexpr (sizeof(T) == 2) prim::thresholdGT(from, planes.step, part, 32768.0f);
        prim::convert(from, planes.step, through, scratch.step, part);
        prim::copyChannel(through, scratch.step, 1, to + 1 + k, dstStep, 4, part);
    }
    return 1;
}

template <class T>
void copyField(int parity, T* image, int width, int height, T* field, bool toField) {
    const std::size_t row = static_cast<std::size_t>(3) * width;
    for (int i = 0; i < height / 2; ++i) {
        T* imageRow = image + (static_cast<std::size_t>(parity) + 2 * static_cast<std::size_t>(i)) * row;
        T* fieldRow = field + static_cast<std::size_t>(i) * row;
        if (toField) std::memcpy(fieldRow, imageRow, row * sizeof(T));
        else std::memcpy(imageRow, fieldRow, row * sizeof(T));
    }
}

}  // namespace

int xrgbToPlanes_8u32f(const unsigned char* src, int srcStep, int imgW, int imgH, int x, int y,
                       ImageBuf3<float>& planes, ImageBuf<unsigned char>& scratch) {
    return xrgbToPlanes(src, srcStep, imgW, imgH, x, y, planes, scratch);
}

int xrgbToPlanes_16u32f(const unsigned short* src, int srcStep, int imgW, int imgH, int x, int y,
                        ImageBuf3<float>& planes, ImageBuf<unsigned short>& scratch) {
    return xrgbToPlanes(src, srcStep, imgW, imgH, x, y, planes, scratch);
}

int planesToXrgb_32f8u(ImageBuf3<float>& planes, int px, int py, unsigned char* dst, int dstStep, int imgW, int imgH,
                       int x, int y, int w, int h, ImageBuf<unsigned char>& scratch) {
    return planesToXrgb(planes, px, py, dst, dstStep, imgW, imgH, x, y, w, h, scratch);
}

int planesToXrgb_32f16u(ImageBuf3<float>& planes, int px, int py, unsigned short* dst, int dstStep, int imgW,
                        int imgH, int x, int y, int w, int h, ImageBuf<unsigned short>& scratch) {
    return planesToXrgb(planes, px, py, dst, dstStep, imgW, imgH, x, y, w, h, scratch);
}

void extractField_8uC3(int parity, const unsigned char* image, int width, int height, unsigned char* field) {
    copyField(parity, const_cast<unsigned char*>(image), width, height, field, true);
}
void insertField_8uC3(int parity, unsigned char* image, int width, int height, const unsigned char* field) {
    copyField(parity, image, width, height, const_cast<unsigned char*>(field), false);
}
void extractField_16sC3(int parity, const short* image, int width, int height, short* field) {
    copyField(parity, const_cast<short*>(image), width, height, field, true);
}
void insertField_16sC3(int parity, short* image, int width, int height, const short* field) {
    copyField(parity, image, width, height, const_cast<short*>(field), false);
}

}  // namespace zazor
