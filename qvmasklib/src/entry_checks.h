// What the library's entries check of the buffers a caller hands them,
// before anything is read or written: each check costs the same whatever
// the image's size.
#pragma once

#include <cstdint>

#include "qvutils/img.h"

namespace qv::mask_entry {

// A buffer of width x height samples of `sampleBytes` bytes whose rows lie
// `step` bytes apart: there, not empty, and rows that do not overlap.
inline bool bufferUsable(const void* data, int step, int width, int height, int sampleBytes = 1) {
    return data && width > 0 && height > 0 &&
           static_cast<std::int64_t>(step) >= static_cast<std::int64_t>(width) * sampleBytes;
}

// An image's region of interest, read and written from its origin with
// its step.
template <class T>
bool imageUsable(const GIMG<T>* image) {
    return image && bufferUsable(image->data, image->step, image->roiWidth, image->roiHeight, sizeof(T));
}

// Three 8-bit planes of width x height sharing one row step.
inline bool guideUsable(const unsigned char* const planes[3], int step, int width, int height) {
    if (!planes) return false;
    for (int k = 0; k < 3; ++k)
        if (!bufferUsable(planes[k], step, width, height)) return false;
    return true;
}

}  // namespace qv::mask_entry
