// ICC colour conversion of RGB pixels in place, from one profile to another.
//
// A profile is given as (pointer to its bytes, length); a null pointer or a
// length of 0 or less means that side has none, and the built-in sRGB
// profile stands in for it. When neither pointer is set, or neither length
// is positive, the pixels are left alone and the answer is 1.
//
// Transforms are relative colorimetric, between three-sample RGB formats,
// and keep no one-pixel cache, so all threads share one transform.
//
// Answers: 1 converted (or nothing to do); 0 a profile could not be opened
// (garbage, or shorter than the size its header declares) or no transform
// links the two (a grey, CMYK or Lab profile), with the pixels unchanged. Scratch rows are allocated before any
// pixel is converted; their failure raises the image allocation codes
// (102, 112, 113), again with the pixels unchanged.
#pragma once

#include <cstdint>

namespace qv {

// Display pixels of four bytes: blue, green, red, alpha. Alpha is kept.
int iccConvertQImage(const std::uint8_t* srcProfile, int srcSize, const std::uint8_t* dstProfile, int dstSize,
                     std::uint8_t* buffer, int bytesPerLine, int width, int height);

// Host RGB pixels: three samples red, green, blue, 8-bit, or 16-bit on the
// host scale 0..32768. 16-bit samples go through the full 16-bit range as
// min(v, 32767) * 2 and come back halved, so full scale returns as 32767.
int iccConvert(const std::uint8_t* srcProfile, int srcSize, const std::uint8_t* dstProfile, int dstSize,
               std::uint8_t* buffer, bool is8Bit, int rowBytes, int width, int height);

}  // namespace qv
