// Luma envelopes of half-pixel positions, and the replacement of pixels that
// leave them.
//
// Images are 8-bit Y, Cb, Cr planes. The region is the stored size of
// `lower` (w x h; `upper` and the mask have at least that size); the source
// (and, for the replacement, the target and the fallback) is read from
// (x, y), the envelopes and the mask from their own origin. Pixels are
// chosen whole by their luma: the chroma of an envelope pixel is that of the
// source pixel whose Y was chosen. The margin c is then added to every plane
// of the upper and subtracted from every plane of the lower envelope, with
// saturation. The mask is scratch. The caller keeps the source read at
// (x + 1, y + 1) inside the image.
#pragma once

#include "zazor/imagebuf.h"

namespace zazor {

// Neighbours (0, 0) and (1, 0): upper the brighter, lower the darker (the
// pixel at (0, 0) when the lumas are equal).
void lumaEnvelopeHorizontalPair_8u_P3(const ImageBuf3<unsigned char>& source, int x, int y, unsigned char c,
                                      ImageBuf3<unsigned char>& lower, ImageBuf3<unsigned char>& upper,
                                      ImageBuf<unsigned char>& mask);
// Neighbours (0, 0) and (0, 1).
void lumaEnvelopeVerticalPair_8u_P3(const ImageBuf3<unsigned char>& source, int x, int y, unsigned char c,
                                    ImageBuf3<unsigned char>& lower, ImageBuf3<unsigned char>& upper,
                                    ImageBuf<unsigned char>& mask);
// The 2 x 2 block from (0, 0): upper the brightest and lower the darkest of
// its four pixels (ties keep the earlier of (0, 0), (1, 0), (0, 1), (1, 1)).
void lumaEnvelopeBlock2x2_8u_P3(const ImageBuf3<unsigned char>& source, int x, int y, unsigned char c,
                                ImageBuf3<unsigned char>& lower, ImageBuf3<unsigned char>& upper,
                                ImageBuf<unsigned char>& mask);

// The target's w x h block at (x, y): a pixel whose luma lies above the
// upper envelope becomes the fallback's pixel at the same place; then a
// pixel (as the first step left it) whose luma lies below the lower
// envelope does too.
void replaceOutsideEnvelope_8u_P3(const ImageBuf3<unsigned char>& fallback, ImageBuf3<unsigned char>& target, int x,
                                  int y, const ImageBuf3<unsigned char>& lower, const ImageBuf3<unsigned char>& upper,
                                  ImageBuf<unsigned char>& mask);

}  // namespace zazor
