// Unsharp masking of 8-bit and signed 16-bit planes in place, with work
// buffers a caller keeps across frames.
//
// The blur is the fixed 3x3 Gaussian (use5x5 == 0) or the fixed 5x5 one of
// the primitive layer over the interior the mask reaches from inside the
// plane; in the frame it cannot reach (1 or 2 samples wide) the blur is the
// plane itself, so the frame comes out unchanged. The result is the blur
// plus f / 32 times the detail (plane - blur), f = trunc(min(amount, 8) *
// 32), in saturating integer steps (the product rounded to nearest, halves
// to even): the 8-bit members take f up to 255 (their multiplier is a
// byte), the 16-bit members up to 256. An amount that is not above 1.05
// (compared in double; NaN included) leaves its plane unchanged.
#pragma once

#include "zazor/imagebuf.h"

namespace zazor {

// blur, detail and negative detail planes. Create it empty; every call
// brings all three to the image's size when one differs (release, then
// alloc: qv::MemoryException on failure) and keeps them otherwise. The blur
// is computed into the first; the detail steps run fused row by row, so the
// other two only keep the record's size.
template <class T>
struct SharpenBuffers {
    ImageBuf<T> blur;
    ImageBuf<T> detail;
    ImageBuf<T> negative;
};

// Planes 0, 1, 2 in turn, plane k with amount[k].
void sharpen_8u_P3(SharpenBuffers<unsigned char>& buffers, ImageBuf3<unsigned char>& image, const float amount[3],
                   int use5x5);
void sharpen_8u_C1(SharpenBuffers<unsigned char>& buffers, ImageBuf<unsigned char>& image, float amount, int use5x5);
void sharpen_16s_P3(SharpenBuffers<short>& buffers, ImageBuf3<short>& image, const float amount[3], int use5x5);
void sharpen_16s_C1(SharpenBuffers<short>& buffers, ImageBuf<short>& image, float amount, int use5x5);

}  // namespace zazor
