// Morphological helpers of the engine: the toggle operator and the tables
// of Gaussian-shaped kernels and structuring functions.
#pragma once

#include "qvutils/img.h"

namespace qv {

// One 3x3 dilation (erosion) step of a whole image: the interior is
// replaced by its 3x3 maximum (minimum), then the one-pixel frame is
// refilled from its inner neighbours. Images narrower or lower than 3
// pixels have no interior and are left as they are.
void dilateStep(IMG<unsigned char, 1>* img);
void erodeStep(IMG<unsigned char, 1>* img);
void dilateStep(IMG<float, 1>* img);
void erodeStep(IMG<float, 1>* img);
// The same step of `src` written into `dst` (of src's size), which needs
// no copy of src first; images without an interior are copied as they are.
void dilateStep(const IMG<unsigned char, 1>& src, IMG<unsigned char, 1>* dst);
void erodeStep(const IMG<unsigned char, 1>& src, IMG<unsigned char, 1>* dst);

// The toggle choice: every pixel of `img` takes the nearer of its values in
// `dilated` and `eroded`, the dilated one on a tie. The three images have
// the same region size.
void toggleSelect(IMG<unsigned char, 1>* img, const IMG<unsigned char, 1>* dilated,
                  const IMG<unsigned char, 1>* eroded);
void toggleSelect(IMG<float, 1>* img, const IMG<float, 1>* dilated, const IMG<float, 1>* eroded);
// The toggle choice blended with the image as it was:
// img = round((img (255 - weight) + choice weight) / 255), saturated; what
// toggleSelect on a copy followed by prim::alphaPlusC of the two gives,
// without the copy.
void toggleBlend(IMG<unsigned char, 1>* img, const IMG<unsigned char, 1>* dilated,
                 const IMG<unsigned char, 1>* eroded, unsigned char weight);

// Toggle operator: each pixel moves to the nearer of its min(steps, 32)-step
// dilation and erosion (the dilation on a tie); nothing for steps <= 0.
// Returns 1.
int morphToggle_32f(IMG<float, 1>* img, int steps);

// size x size table, row-major, of trunc((expf(-0.5 r2 / s) - 1) * scale)
// with r2 the squared distance from the centre (size / 2 - 0.5,
// single precision). Freed by the caller with prim::vectorFree. Raises 108
// when the table cannot be allocated.
int* gaussKernel2D_32s(int size, int scale, float s);

// size x size table of trunc(exp(-0.5 r2 / s) * 255) as bytes. Freed with
// prim::vectorFree; raises 108 when the table cannot be allocated.
unsigned char* gaussKernel2D_8u(int size, float s);

}  // namespace qv
