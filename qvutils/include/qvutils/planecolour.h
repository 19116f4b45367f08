// Colour operations on plane triples: three one-channel float images
// holding R, G, B (or Y, U, V, or H, L, S), values nominally 0..1.
//
// Every operation works over the region of interest of the first plane,
// limited to the regions of the others, each plane read and written from
// its own region origin with its own row step, so nothing outside any
// plane's region is touched.
#pragma once

#include "qvutils/img.h"

namespace qv {

// The twist matrices: out_i = m[i][0] in_0 + m[i][1] in_1 + m[i][2] in_2 + m[i][3].
extern const float kRgbToYuvOffsets[3][4];
extern const float kRgbToYuvNoOffsets[3][4];
extern const float kYuvToRgbOffsets[3][4];
extern const float kYuvToRgbNoOffsets[3][4];

// R, G, B to Y, U, V in place and back. With offsets (noOffsets false) U and
// V stay inside 0..1 for colours inside 0..1; the same flag undoes a twist.
// Return 1.
int colorTwistRGB2YUV_P3(IMG<float, 1>** planes, bool noOffsets);
int colorTwistYUV2RGB_P3(IMG<float, 1>** planes, bool noOffsets);

// luma = (0.299 R + 0.587 G) + 0.114 B in single precision, over luma's
// region (limited to the sources').
void rgbPlanesToLuma(IMG<float, 1>* r, IMG<float, 1>* g, IMG<float, 1>* b, IMG<float, 1>* luma);
void rgbPlanesToLumaP3(IMG<float, 1>** planes, IMG<float, 1>* luma);

// R, G, B to H, L, S in place (no clamping of the input), and back after H,
// L and S have been clamped to 0..1 (NaN is left as it is). Return 1.
int rgbToHlsP3(IMG<float, 1>** planes);
int hlsToRgbP3(IMG<float, 1>** planes);

}  // namespace qv
