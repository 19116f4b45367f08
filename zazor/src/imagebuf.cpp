/*
 * Allocates and frees the pixel memory of the single-plane, interleaved and multi-plane image
 * buffers. Each alloc records the size, then takes one block from allocRows, which also reports
 * the padded row step in bytes; multi-plane buffers divide that block among their planes. alloc
 * does not free an earlier block, so release must come first, as ensureSize does. A size without
 * pixels is recorded but gets no block.
 */
#include "zazor/imagebuf.h"

#include <cstdint>
#include <limits>

#include "prim/memory.h"
#include "qvutils/errors.h"

namespace zazor {
namespace {

// The product needs 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and pass for an empty image.
bool noPixels(int width, int height) { return static_cast<std::int64_t>(width) * height == 0; }

// One block of `rows` rows of rowBytes bytes, or MemoryException.
void* allocRows(std::int64_t rowBytes, std::int64_t rows, std::int32_t* step) {
    int padded = 0;
    void* block = nullptr;
    // A negative height or a row count past int leaves block null and ends in the exception. Four
    // planes of height 600000000 need 2400000000 rows, for instance.
    if (rows > 0 && rows <= std::numeric_limits<int>::max())
        block = prim::imageAllocBytes(rowBytes, static_cast<int>(rows), &padded);
    if (!block) throw qv::MemoryException();
    *step = padded;
    return block;
}

// Planes of a multi-plane buffer: plane k at k * height * step bytes.
template <class T, int N>
void placePlanes(T* (&plane)[N], void* block, int height, std::int32_t step) {
    // Offsets are in bytes because step is: with height 480 and step 640, plane 1 starts at 307200
    // and plane 2 at 614400.
    auto* bytes = static_cast<std::uint8_t*>(block);
    for (int k = 0; k < N; ++k)
        plane[k] = reinterpret_cast<T*>(bytes + static_cast<std::int64_t>(k) * height * step);
}

template <class T, int N>
void clearPlanes(T* (&plane)[N]) {
    for (T*& p : plane) p = nullptr;
}

}  // namespace

template <class T>
void ImageBuf<T>::alloc(int width, int height) {
    // Set before the allocation, so when allocRows throws the new size stays while data and step
    // keep their old values.
    size = {width, height};
    if (noPixels(width, height)) return;
    data = static_cast<T*>(allocRows(static_cast<std::int64_t>(width) * sizeof(T), height, &step));
}

template <class T>
void ImageBuf<T>::release() {
    prim::imageFree(data);
    data = nullptr;
    step = 0;
    size = {};
}

template <class T>
void ImageBuf<T>::ensureSize(int width, int height) {
    // A matching size keeps the block and its pixels; nothing is cleared.
    if (size == ImageSize(width, height)) return;
    release();
    alloc(width, height);
}

template <class T, int Channels>
void InterleavedBuf<T, Channels>::alloc(int width, int height) {
    size = {width, height};
    if (noPixels(width, height)) return;
    data = static_cast<T*>(allocRows(Channels * static_cast<std::int64_t>(width) * sizeof(T), height, &step));
}

template <class T, int Channels>
void InterleavedBuf<T, Channels>::release() {
    // Without data the size is left as it is, unlike in ImageBuf::release.
    if (!data) return;
    prim::imageFree(data);
    data = nullptr;
    step = 0;
    size = {};
}

template <class T>
void ImageBuf3<T>::alloc(int width, int height) {
    size = {width, height};
    if (noPixels(width, height)) return;
    const std::int64_t rowBytes = static_cast<std::int64_t>(width) * sizeof(T);
    void* block = allocRows(rowBytes, 3 * static_cast<std::int64_t>(height), &step);
    placePlanes(plane, block, height, step);
}

template <class T>
void ImageBuf3<T>::release() {
    // plane[0] is the start of the shared block, so this frees all planes; the others must not be
    // freed themselves.
    prim::imageFree(plane[0]);
    clearPlanes(plane);
    step = 0;
    size = {};
}

template <class T>
void ImageBuf4<T>::alloc(int width, int height) {
    size = {width, height};
    if (noPixels(width, height)) return;
    const std::int64_t rowBytes = static_cast<std::int64_t>(width) * sizeof(T);
    void* block = allocRows(rowBytes, 4 * static_cast<std::int64_t>(height), &step);
    placePlanes(plane, block, height, step);
}

template <class T>
void ImageBuf4<T>::release() {
    prim::imageFree(plane[0]);
    clearPlanes(plane);
    step = 0;
    size = {};
}

// The sample types the frame library uses.
template class ImageBuf<std::uint8_t>;
template class ImageBuf<std::int16_t>;
template class ImageBuf<std::uint16_t>;
template class ImageBuf<float>;
template class ImageBuf<std::uint32_t>;
template class ImageBuf<Complex32f>;
template class InterleavedBuf<std::uint8_t, 3>;
template class InterleavedBuf<std::int16_t, 3>;
template class InterleavedBuf<std::uint16_t, 3>;
template class InterleavedBuf<float, 3>;
template class InterleavedBuf<std::uint8_t, 4>;
template class InterleavedBuf<std::uint16_t, 4>;
template class ImageBuf3<std::uint8_t>;
template class ImageBuf3<std::int16_t>;
template class ImageBuf3<std::uint16_t>;
template class ImageBuf3<float>;
template class ImageBuf4<float>;

}  // namespace zazor
