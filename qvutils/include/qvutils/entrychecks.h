// Checks at the public entries of the engine's libraries: what an entry
// refuses before it touches anything. Each is O(1) in the image size (or
// linear in a handful of scalars); none belongs inside a loop over pixels.
//
// An operand is usable when its pointer is set, a row of its region fits a
// 32-bit byte count and, over more than one row, its rows lie at least a
// row apart: the primitives' own operand check (prim::detail::checkOperand)
// with the row's byte count. An empty region (a side of 0 or less) is
// usable: nothing will be read or written, and what an entry does with
// nothing to do is its own rule.
#pragma once

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>

#include "prim/core.h"
#include "qvutils/img.h"

namespace qv {

// A raw buffer of height rows of width pixels of `pixelBytes` bytes, rows
// `step` bytes apart.
inline bool usableBuffer(const void* data, int step, int width, int height, int pixelBytes) {
    if (width <= 0 || height <= 0) return true;
    if (static_cast<std::int64_t>(width) * pixelBytes > std::numeric_limits<int>::max()) return false;
    return prim::detail::checkOperand(static_cast<const std::uint8_t*>(data), step, {width, height}, pixelBytes) ==
           prim::StsNoErr;
}

// An engine image's region of interest.
template <class T, int N>
bool usableImage(const IMG<T, N>* image) {
    return image && usableBuffer(image->data, image->step, image->roiWidth, image->roiHeight, IMG<T, N>::pixelBytes);
}

template <class T, int N>
bool usableImage(const IMG<T, N>& image) {
    return usableImage(&image);
}

// A usable image whose region is the whole of it: what entries that work
// on whole images take.
template <class T, int N>
bool usableWholeImage(const IMG<T, N>* image) {
    return usableImage(image) && image->data == image->base && image->roiWidth == image->width &&
           image->roiHeight == image->height;
}

template <class T, int N>
bool usableWholeImage(const IMG<T, N>& image) {
    return usableWholeImage(&image);
}

// Whether the first `count` images of a list are all usable; a null list is
// not.
template <class Image>
bool usableImages(Image* const* images, int count) {
    if (!images) return false;
    for (int i = 0; i < count; ++i)
        if (!usableImage(images[i])) return false;
    return true;
}

// Whether the first `count` images (at least one) are usable whole images
// of the size of the first.
template <class Image>
bool wholeImagesOfOneSize(Image* const* images, int count) {
    if (!images || count < 1) return false;
    for (int i = 0; i < count; ++i)
        if (!usableWholeImage(images[i]) || !(images[i]->size() == images[0]->size())) return false;
    return true;
}

inline bool allFinite(std::initializer_list<double> values) {
    for (double v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

// Whether the first `count` values of an array are all finite; a null
// array is not.
template <class T>
bool allFinite(const T* values, int count) {
    if (!values) return false;
    for (int i = 0; i < count; ++i)
        if (!std::isfinite(static_cast<double>(values[i]))) return false;
    return true;
}

}  // namespace qv
