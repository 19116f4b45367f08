// Display of float Y, U, V planes (0..255 scale, the analogue YUV of the
// frame ring) as an 8-bit interleaved RGB image, with brightness, contrast,
// saturation, an optional region and a stretch for non-square pixels.
#pragma once

#include "zazor/imagebuf.h"

namespace zazor {

struct DisplayParams {
    DisplayParams() = default;

    float brightness = 0.0f;     // added to Y after the contrast factor
    float contrast = 1.0f;       // factor on Y
    float saturation = 1.0f;     // factor on U and V around 128
    float uNeutralScale = 1.0f;  // U values of 128 * uNeutralScale map to 128
    float pixelAspect = 1.0f;    // width / height of a source pixel
    ImageRect region;            // zero width or height: the whole planes
};

// Y = Y * contrast + brightness, U = U * saturation + (1 - saturation *
// uNeutralScale) * 128, V = V * saturation + (1 - saturation) * 128, rounded
// to nearest and saturated to bytes, converted to RGB. The region is clipped
// to the three planes (an empty intersection gives an empty out). A pixel
// aspect a farther than 0.0001 from 1 stretches the picture by cubic
// resampling: wider by a when a > 1, taller by 1 / a when a < 1 (sizes
// truncated); an aspect that is not a positive finite number counts as 1.
// out is reallocated only when its size changes. qv::MemoryException when a
// buffer cannot be had.
void renderYuvView_32f_C3(const DisplayParams& p, const ImageBuf<float>& Y, const ImageBuf<float>& U,
                          const ImageBuf<float>& V, ImageBufC3<unsigned char>& out);

}  // namespace zazor
