#include "zazor/framep.h"

#include <algorithm>
#include <cstdlib>

#include "prim/median.h"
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
    if (roi.width <= 0 || roi.height <= 0) return;
    const T* s = sampleAt(src, x, y);
    T* d = sampleAt(dst, x, y);
    const int srcStep = src.step * rowStride, dstStep = dst.step * rowStride;
    if (type == 3)
        prim::filterMedian(s, srcStep, d, dstStep, roi, {7, 7}, {3, 3});
    else
        prim::filterMedianCross(s, srcStep, d, dstStep, roi, type == 1 ? 3 : 5);
}

int roundUp(int v, int multiple) { return (v + multiple - 1) / multiple * multiple; }

}  // namespace

FrameTiling frameTiling(int width, int height, int minTiles, int rowMultiple) {
    const int w = std::abs(width), h = std::abs(height);
    const int nx = std::max(w / 128, minTiles), ny = std::max(h / 128, minTiles);
    return {nx, ny, roundUp(std::min(w, w / nx + 2), 2), roundUp(std::min(h, h / ny + 2), rowMultiple)};
}

template <class T>
CFrameP<T>::CFrameP(int width, int height, int planeCount) {
    this->planeCount = planeCount;
    for (int k = 0; k < planeCount && k < 3; ++k) planes[k].alloc(width, height);
}

template <class T>
int CFrameP<T>::medianPlane(int plane, int type, bool fieldwise) {
    if (plane < 0 || plane >= planeCount || plane >= 3) return kFrameTooFewPlanes;
    if (type == 0) return 0;
    if (type < 0 || type > 3) return kFrameTooFewPlanes;
    ImageBuf<T>& image = planes[plane];
    ImageBuf<T> original;
    copyPlane(image, original);
    const int m = type;  // the margin each filter type needs
    const int w = image.size.width, h = image.size.height;
    if (!fieldwise) {
        medianRegion(type, original, image, m, m, 1, {w - 2 * m, h - 2 * m});
        return 0;
    }
    const int fieldRows = (h - 1) / 2 - 2 * m;
    for (int parity = 0; parity < 2; ++parity)
        medianRegion(type, original, image, m, 2 * m + parity, 2, {w - 2 * m, fieldRows});
    return 0;
}

template class CFrameP<unsigned char>;
template class CFrameP<short>;

}  // namespace zazor
