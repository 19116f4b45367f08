// Orthonormal 2-D DCT-II of one 8x8 block and its inverse, in place.
//
// The block is 64 contiguous floats, row-major (sample (y, x) at y * 8 + x);
// coefficient (v, u) lands at v * 8 + u, u the horizontal frequency:
//   F(u, v) = c(u) c(v) / 4 * sum_{x, y} f(x, y) cos((2x+1) u pi / 16) cos((2y+1) v pi / 16),
//   c(0) = 1 / sqrt(2), c(k) = 1 otherwise.
// The transform is separable: rows first, then columns, each a product with
// the 8x8 basis matrix (computed once in double, held in float), summed in
// float. The inverse is the transpose; a round trip returns the block to
// within float rounding.
#pragma once

#include "prim/core.h"

namespace prim {

Status dct8x8Fwd(float* block);
Status dct8x8Inv(float* block);

}  // namespace prim
