// What the library's entries check of the buffers a caller hands them,
// before anything is read or written: each check costs the same whatever
// the image's size. These are the engine's own entry checks
// (qvutils/entrychecks.h), with an empty buffer refused as well.
#pragma once

#include "qvutils/entrychecks.h"
#include "qvutils/img.h"

namespace qv::mask_entry {

// width x height samples, rows `step` bytes apart: there, not empty, and
// rows that do not overlap.
template <class T>
bool bufferUsable(const T* data, int step, int width, int height) {
    return width > 0 && height > 0 && usableBuffer(data, step, width, height, static_cast<int>(sizeof(T)));
}

// An image's region of interest, read and written from its origin with
// its step.
template <class T>
bool imageUsable(const GIMG<T>* image) {
    return image && image->roiWidth > 0 && image->roiHeight > 0 && usableImage(image);
}

// Three 8-bit planes of width x height sharing one row step.
inline bool guideUsable(const unsigned char* const planes[3], int step, int width, int height) {
    if (!planes) return false;
    for (int k = 0; k < 3; ++k)
        if (!bufferUsable(planes[k], step, width, height)) return false;
    return true;
}

}  // namespace qv::mask_entry
