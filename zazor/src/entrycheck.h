// What the frame library's public entries check of a caller's request
// before any work: O(1) tests made once at the entry, never in the loops.
//
// A caller's picture is (pointer, row step, width, height) in the entry's
// own units. It is refused when the pointer is null, a side is not
// positive, the step is shorter than a row (a lone row needs none), or the
// bytes it spans leave the int range the library addresses pictures with
// (so a picture described far larger than any buffer is refused rather
// than read). Null pointers and short steps go through the primitive
// layer's own operand check.
#pragma once

#include <cstdint>
#include <limits>

#include "prim/core.h"
#include "qvutils/entrychecks.h"

namespace zazor::detail {

// The most bytes one caller picture may span.
constexpr std::int64_t kMaxPictureBytes = std::numeric_limits<int>::max();

// `height` rows of `rowBytes` bytes each, row starts `step` bytes apart.
inline bool bytesOk(const void* data, std::int64_t step, std::int64_t rowBytes, std::int64_t height) {
    if (rowBytes <= 0 || height <= 0 || rowBytes > kMaxPictureBytes || height > kMaxPictureBytes) return false;
    if (height > 1 && (step > kMaxPictureBytes || step < -kMaxPictureBytes)) return false;
    const prim::Size roi{static_cast<int>(rowBytes), static_cast<int>(height)};
    const int rowStep = height > 1 ? static_cast<int>(step) : roi.width;
    if (prim::detail::checkOperand(static_cast<const std::uint8_t*>(data), rowStep, roi, 1) != prim::StsNoErr)
        return false;
    return step * (height - 1) + rowBytes <= kMaxPictureBytes;
}

// width x height pixels of `samples` samples of T each; the step in bytes.
template <class T>
bool pictureOk(const T* data, std::int64_t stepBytes, int width, int height, int samples = 1) {
    if (width <= 0 || samples <= 0) return false;
    return bytesOk(data, stepBytes, static_cast<std::int64_t>(width) * samples * sizeof(T), height);
}

// The same with the step counted in samples.
template <class T>
bool pictureOkInSamples(const T* data, std::int64_t stepSamples, int width, int height, int samples = 1) {
    return pictureOk(data, stepSamples * static_cast<std::int64_t>(sizeof(T)), width, height, samples);
}

// Rows of `width` pixels `pixelStride` samples apart of which the first
// `used` samples are touched, rows `stepSamples` samples apart.
template <class T>
bool stridedPictureOk(const T* data, std::int64_t stepSamples, int pixelStride, int used, int width, int height) {
    if (width <= 0 || pixelStride < used || used <= 0) return false;
    const std::int64_t rowSamples = static_cast<std::int64_t>(width - 1) * pixelStride + used;
    const auto size = static_cast<std::int64_t>(sizeof(T));
    return bytesOk(data, stepSamples * size, rowSamples * size, height);
}

// A frame of width x height pixels of four samples, the step in bytes.
template <class T>
bool frameOk(const T* frame, std::int64_t stepBytes, int width, int height) {
    return pictureOk(frame, stepBytes, width, height, 4);
}

// `count` pictures of one description, every pointer set.
template <class T>
bool picturesOk(const T* const* pictures, int count, std::int64_t stepBytes, int width, int height, int samples) {
    if (!pictures || count <= 0) return false;
    for (int i = 0; i < count; ++i)
        if (!pictureOk(pictures[i], stepBytes, width, height, samples)) return false;
    return true;
}

// The engine's own finiteness checks (qvutils/entrychecks.h), in the
// forms the library's entries call them.
template <class... V>
bool allFinite(V... values) {
    return qv::allFinite({static_cast<double>(values)...});
}

// `n` values behind a pointer, every one finite.
template <class T>
bool finiteValues(const T* values, int n) {
    return qv::allFinite(values, n);
}

}  // namespace zazor::detail
