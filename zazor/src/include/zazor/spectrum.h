// Small image functions around frequency-domain filtering: packing real
// images as complex ones and taking them apart, products with real filters,
// byte scaling with a histogram, border tapers, a byte look-up table and
// power-of-two sizes.
//
// Images are (pointer to the first pixel, row step in bytes) with a size in
// pixels; a complex pixel is a Complex32f (real part, then imaginary part).
// Every function runs over size.height rows of size.width pixels on the
// calling thread (applyLUT_8u_C1 spreads large images over threads); none
// allocates. A request with an empty size (a side of 0 or less), a null
// pointer, a step shorter than a row, an image whose bytes leave the int
// range, or a factor or rate that is not finite touches nothing.
#pragma once

#include "zazor/imagebuf.h"

namespace zazor {

// dst = (src, 0).
void realToComplex_32f(const float* src, int srcStep, Complex32f* dst, int dstStep, ImageSize size);
// Both parts of every complex pixel times the real pixel, in place.
void mulComplexByReal_32fc_I(const float* factor, int factorStep, Complex32f* image, int imageStep, ImageSize size);
// dst = src with both parts times the real pixel.
void mulComplexByReal_32fc(const float* factor, int factorStep, const Complex32f* src, int srcStep, Complex32f* dst,
                           int dstStep, ImageSize size);
void complexRealPart_32f(const Complex32f* src, int srcStep, float* dst, int dstStep, ImageSize size);
void complexImagPart_32f(const Complex32f* src, int srcStep, float* dst, int dstStep, ImageSize size);

// The image is multiplied by scale in place, converted to bytes (rounded
// toward zero, saturated to 0..255, NaN to 0) into dst, and every byte v
// adds 1 to histogram[v]; the histogram is not cleared first.
void scaleToByteHistogram_32f8u(float* image, int step, const ImageSize* size, int* histogram, unsigned char* dst,
                                int dstStep, float scale);

// Fades the frame outside the inner rectangle toward 0: the row or column at
// distance d + 1 from the rectangle (d = 0 next to it) is multiplied by
// max(0, 1 - (d + 1) rate), both parts of a complex pixel; rows above and
// below it over the full width, columns left and right of it over the full
// height, so a corner pixel takes both factors. A side where the rectangle
// touches (or passes) the image edge is left as it is.
void taperLinear_32fc(Complex32f* image, int step, const ImageSize* size, const ImageRect* inner, float rate);

// The same frame with the quadratic fall-off of taperTable: distance d + 1
// takes taperTable[d] while d < depth, 0 beyond (a depth above the table's
// 16 entries counts as 16).
extern const float taperTable[16];
void taperTable_32f(float* image, int step, const ImageSize* size, const ImageRect* inner, int depth);

// dst = table[src] over the size.
void applyLUT_8u_C1(const unsigned char* src, int srcStep, unsigned char* dst, int dstStep, const ImageSize* size,
                    const unsigned char* table);

// The smallest i with 2^i >= a, counting at most to 31; 0 for a <= 1.
int log2Ceil(int a);
// 2^i for the same i.
int nextPow2(int a);

}  // namespace zazor
