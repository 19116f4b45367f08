// The frame library's plain image buffers and geometry records.
//
// Every buffer is one block from the primitive layer's image allocator:
// rows 32-byte aligned, the row step (in bytes) the width in bytes rounded
// up to a multiple of 32. Sizes are in pixels. A buffer owns its block and
// releases it when destroyed; buffers are never copied (operations take them
// by reference or pointer).
//
//   ImageBuf<T>    one plane of width samples a row
//   ImageBufC3<T>  interleaved three-sample pixels, 3 * width samples a row
//   ImageBufC4<T>  interleaved four-sample pixels, 4 * width samples a row
//   ImageBuf3<T>   three planes in ONE block of 3 * height rows; plane k
//                  starts k * height * step bytes after plane 0
//   ImageBuf4<T>   four planes the same way
//
// alloc(width, height) is called on an empty buffer only: it records the
// size, leaves the buffer empty (null pointers, step 0) when width * height
// is 0, and otherwise allocates, throwing qv::MemoryException when no block
// can be had (the size stays recorded, the pointers null). release() frees
// the block and empties the buffer; releasing an empty buffer is harmless.
// A resize is a release followed by alloc: contents never survive it.
#pragma once

#include <cstdint>

namespace zazor {

struct ImageSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
    ImageSize() = default;
    ImageSize(std::int32_t width, std::int32_t height) : width(width), height(height) {}
    friend bool operator==(const ImageSize&, const ImageSize&) = default;
};

struct ImageRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    ImageRect() = default;
    ImageRect(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height)
        : x(x), y(y), width(width), height(height) {}
    ImageRect(std::int32_t x, std::int32_t y, ImageSize size) : x(x), y(y), width(size.width), height(size.height) {}
};

struct ImagePoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    ImagePoint() = default;
    ImagePoint(std::int32_t x, std::int32_t y) : x(x), y(y) {}
};

// A complex sample: real part, then imaginary part.
struct Complex32f {
    float re;
    float im;
};

template <class T>
class ImageBuf {
public:
    ImageBuf() = default;
    ~ImageBuf() { release(); }
    ImageBuf(const ImageBuf&) = delete;
    ImageBuf& operator=(const ImageBuf&) = delete;

    void alloc(int width, int height);
    void release();
    // Nothing when the buffer already has this size, else release and
    // alloc; MemoryException when no block can be had.
    void ensureSize(int width, int height);

    T* data = nullptr;
    std::int32_t step = 0;
    ImageSize size;
};

// Interleaved pixels of `Channels` samples, Channels * width samples a row.
template <class T, int Channels>
class InterleavedBuf {
public:
    InterleavedBuf() = default;
    ~InterleavedBuf() { release(); }
    InterleavedBuf(const InterleavedBuf&) = delete;
    InterleavedBuf& operator=(const InterleavedBuf&) = delete;

    void alloc(int width, int height);
    // Only a buffer that holds pixels is touched: an empty one keeps its size.
    void release();

    T* data = nullptr;
    std::int32_t step = 0;
    ImageSize size;
};

template <class T>
using ImageBufC3 = InterleavedBuf<T, 3>;
template <class T>
using ImageBufC4 = InterleavedBuf<T, 4>;

template <class T>
class ImageBuf3 {
public:
    ImageBuf3() = default;
    ImageBuf3(int width, int height) { alloc(width, height); }
    ~ImageBuf3() { release(); }
    ImageBuf3(const ImageBuf3&) = delete;
    ImageBuf3& operator=(const ImageBuf3&) = delete;

    void alloc(int width, int height);
    void release();

    T* plane[3] = {nullptr, nullptr, nullptr};
    std::int32_t step = 0;
    ImageSize size;
};

template <class T>
class ImageBuf4 {
public:
    ImageBuf4() = default;
    ~ImageBuf4() { release(); }
    ImageBuf4(const ImageBuf4&) = delete;
    ImageBuf4& operator=(const ImageBuf4&) = delete;

    void alloc(int width, int height);
    void release();

    T* plane[4] = {nullptr, nullptr, nullptr, nullptr};
    std::int32_t step = 0;
    ImageSize size;
};

}  // namespace zazor
