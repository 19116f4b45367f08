// Aligned allocation of images and vectors.
//
// Image rows are padded to a multiple of 32 bytes and every block starts on
// a 32-byte boundary. A non-positive size gives null and step 0. The step of
// a failed allocation still reports the padded row length, so a caller can
// size a fallback block from it. Blocks from imageAlloc* go back through
// imageFree, blocks from vectorAlloc through vectorFree.
#pragma once

#include <cstdint>

namespace prim {

constexpr int kAlignment = 32;

// rowBytes bytes a row, `rows` rows. Step is returned in *step (bytes).
void* imageAllocBytes(std::int64_t rowBytes, int rows, int* step);
void imageFree(void* block);

template <class T>
inline T* imageAlloc(int width, int height, int* step, int channels = 1) {
    if (width <= 0 || height <= 0 || channels <= 0) {
        if (step) *step = 0;
        return nullptr;
    }
    return static_cast<T*>(imageAllocBytes(static_cast<std::int64_t>(width) * channels * sizeof(T), height, step));
}

// The general allocator that images fall back on when imageAllocBytes
// fails: `bytes` bytes from array new (freed with delete[] of unsigned
// char), or null when they cannot be had. The test hook counts it as an
// image allocation.
void* fallbackAllocBytes(std::int64_t bytes);

void* vectorAllocBytes(std::int64_t bytes);
void vectorFree(void* block);

template <class T>
inline T* vectorAlloc(std::int64_t length) {
    if (length <= 0) return nullptr;
    return static_cast<T*>(vectorAllocBytes(length * static_cast<std::int64_t>(sizeof(T))));
}

namespace test_hooks {
// Make the next `count` image allocations fail (a negative count: all of
// them, until reset with 0), once `after` further allocations have gone
// through. For tests of the callers' fallback and failure paths. Every call
// of imageAllocBytes (whatever its size) and of fallbackAllocBytes counts:
// an image whose first allocation fails tries fallbackAllocBytes, so a
// count of 2 (or -1) makes the next image fail as a whole.
void failImageAllocations(int count, int after = 0);
// The same for vectorAllocBytes (and so vectorAlloc), counted apart from
// the image allocations. Only calls with a positive size count.
void failVectorAllocations(int count, int after = 0);
// Fill every new image block (imageAllocBytes and fallbackAllocBytes) with
// `byte` before it is handed out, so a test can show that a result does not
// depend on what a fresh block held; a negative value ends the filling.
void fillNewImageBlocks(int byte);
}  // namespace test_hooks

}  // namespace prim
