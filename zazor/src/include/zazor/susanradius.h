// The mask radius of the SUSAN region smoothing, shared with the
// similarity-weighted smoothing that sizes its window the same way.
#pragma once

namespace zazor {

// trunc(1.5 * sigma) + 1 (product in double), held to 1..6. A NaN or
// negative sigma gives 1, an infinite one 6.
int susanMaskRadius(float sigma);

// The largest susanMaskRadius over sigma[0..n-1]; 0 when n < 1.
int susanMaxMaskRadius(const float* sigma, int n);

}  // namespace zazor
