// Helpers the frame library's sources share: a buffer's size as a region of
// the primitive layer, the address of one pixel, and the resize every
// converting wrapper does.
#pragma once

#include "prim/copy.h"
#include "prim/core.h"
#include "prim/memory.h"
#include "zazor/imagebuf.h"

namespace zazor::detail {

inline prim::Size roiOf(ImageSize size) { return {size.width, size.height}; }

// The deleter of a block from the primitives' vector allocator.
struct VectorFree {
    void operator()(void* p) const { prim::vectorFree(p); }
};

template <class Buffer>
prim::Size roiOf(const Buffer& buffer) {
    return roiOf(buffer.size);
}

// The address of pixel (x, y) of a plane, or of plane k of a three-plane
// buffer; code over both kinds may name plane k of a one-plane buffer,
// which has only plane 0.
template <class T>
T* pixelOf(ImageBuf<T>& b, int x, int y) {
    return prim::pixelAt(b.data, b.step, x, y);
}
template <class T>
const T* pixelOf(const ImageBuf<T>& b, int x, int y) {
    return prim::pixelAt(static_cast<const T*>(b.data), b.step, x, y);
}
template <class T>
T* pixelOf(ImageBuf<T>& b, int /*k*/, int x, int y) {
    return pixelOf(b, x, y);
}
template <class T>
const T* pixelOf(const ImageBuf<T>& b, int /*k*/, int x, int y) {
    return pixelOf(b, x, y);
}
template <class T>
T* pixelOf(ImageBuf3<T>& b, int k, int x, int y) {
    return prim::pixelAt(b.plane[k], b.step, x, y);
}
template <class T>
const T* pixelOf(const ImageBuf3<T>& b, int k, int x, int y) {
    return prim::pixelAt(static_cast<const T*>(b.plane[k]), b.step, x, y);
}

// A destination of another size is released and allocated at `size`; one
// of the right size is kept as it is, whatever it holds.
template <class Buffer>
void fitTo(Buffer& dst, ImageSize size) {
    if (dst.size == size) return;
    dst.release();
    dst.alloc(size.width, size.height);
}

// The frame of a plane into the same places of another: the top and
// bottom bands (`band` rows, full width), then the left and right strips
// (`side` columns, full height), each limited to the plane.
template <class T>
void copyFrame(const T* src, int srcStep, T* dst, int dstStep, ImageSize size, int side, int band) {
    const int w = size.width, h = size.height;
    side = side < w ? side : w;
    band = band < h ? band : h;
    auto strip = [&](int x, int y, prim::Size roi) {
        prim::copy(prim::pixelAt(src, srcStep, x, y), srcStep, prim::pixelAt(dst, dstStep, x, y), dstStep, roi);
    };
    if (band > 0) {
        strip(0, 0, {w, band});
        strip(0, h - band, {w, band});
    }
    if (side > 0) {
        strip(0, 0, {side, h});
        strip(w - side, 0, {side, h});
    }
}

}  // namespace zazor::detail
