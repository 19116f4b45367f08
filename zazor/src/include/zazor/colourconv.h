// Colour conversions of the frame library: RGB to and from analogue YUV on
// float samples and studio-range YCbCr on float planes, with entry forms for
// 16-bit buffers and 16-bit four-sample pixels.
//
// The coefficients are applied as chains of whole-plane single-precision
// products and sums in a fixed order, whose intermediate roundings are part
// of the result:
//   YUV -> RGB: R = Y + 1.14 V, B = Y + 2.032 U,
//               G = Y + (V * 1.4746193 + U) * -0.394
//   RGB -> YUV: Y = 0.299 R + 0.587 G + 0.114 B, U = -0.147 R - 0.289 G +
//               0.436 B, V = 0.615 R - 0.515 G - 0.100 B, each channel's
//               weights as successive multipliers of one work plane
//   YCbCr:      Y = 0.257 R + 0.504 G + 0.098 B + o16, Cb = -0.148 R -
//               0.291 G + 0.439 B + o128, Cr = 0.439 R - 0.368 G - 0.071 B +
//               o128, with o16 = (high - low) * 0.0627451 and o128 = (high -
//               low) * 0.5019608; the inverse R = 1.164 Y' + 1.596 Cr', G =
//               1.164 Y' - 0.813 Cr' - 0.392 Cb', B = 1.164 Y' + 2.017 Cb'
//               on the samples less their offsets.
// Float YUV and YCbCr images hold Y, U (Cb), V (Cr) in planes 0, 1, 2.
// Work planes are allocated per call (qv::MemoryException when that fails,
// with nothing written) and released before returning.
#pragma once

#include "zazor/imagebuf.h"

namespace zazor {

// The region, in pixels, of both buffers; 1 done, 0 when it does not lie
// inside both (nothing written).
int convertYUVToRGB_32f_P3C3(const ImageBuf3<float>& yuv, ImageBufC3<float>& rgb, ImageRect region);
int convertRGBToYUV_32f_C3P3(const ImageBufC3<float>& rgb, ImageBuf3<float>& yuv, ImageRect region);

// In place on the three planes; only high - low matters. Return 1.
int convertRGBToYCbCr_32f_P3(ImageBuf3<float>& planes, float low, float high);
int convertYCbCrToRGB_32f_P3(ImageBuf3<float>& planes, float low, float high);

// Whole 16-bit buffers through float planes of the input's size; the
// destination is brought to that size. Callers pass the whole image as the
// region; pixels outside another region come out 0. YUV to RGB limits
// every channel to 32767 before the conversion, which rounds to nearest
// and saturates (a negative value becomes 0 in 16u). Return 1.
int convertYUVToRGB_16s16u_P3C3(const ImageBuf3<short>& yuv, ImageBufC3<unsigned short>& rgb, ImageRect region);
int convertYUVToRGB_16s_P3C3(const ImageBuf3<short>& yuv, ImageBufC3<short>& rgb, ImageRect region);
int convertRGBToYUV_16u16s_C3P3(const ImageBufC3<unsigned short>& rgb, ImageBuf3<short>& yuv, ImageRect region);
// width x height pixels of three signed 16-bit samples (Y, U, V) at the
// given row step (bytes), converted to RGB in place. Returns 1; 0 (nothing
// written) for a null buffer, a side that is not positive, a step shorter
// than a row or bytes past the int range.
int convertYUVToRGB_16s_C3IR(short* samples, int step, int width, int height);

// Four unsigned 16-bit samples a pixel: samples 1, 2, 3 are converted in
// place on the 0..32768 scale (results above 32768 become 32768, negative
// ones 0), sample 0 is never touched. Return 1; 0 for a buffer refused as
// above.
int convertRGBToYCbCr_16u_AC4(unsigned short* samples, int step, ImageSize size);
int convertYCbCrToRGB_16u_AC4(unsigned short* samples, int step, ImageSize size);
// For pixel types that need no conversion: touch nothing, return 1.
int convertRGBToYCbCrNoOp(void* samples, int step, ImageSize size);
int convertYCbCrToRGBNoOp(void* samples, int step, ImageSize size);

}  // namespace zazor
