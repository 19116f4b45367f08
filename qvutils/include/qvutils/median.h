// Median filters of float and 16-bit planes.
#pragma once

#include "qvutils/img.h"

namespace qv {

// Median-filters planes[i] in place with modes[i]: 0 or less leaves the
// plane, 1 = 3x3 cross, 2 = 5x5 cross, 3 = 7x7, 4 = 9x9, anything larger
// 11x11 square. The planes go through a 16-bit working range:
// v -> round((v - (maxValue + minValue) / 2) * 65435 / (maxValue - minValue)),
// so every filtered plane is also quantised; its frame of the mask radius
// is quantised but not filtered. A plane no larger than twice that radius
// in either direction is only quantised. Planes run in parallel; they must
// be distinct and as large as planes[0]. Returns 1.
int medianFilter(IMG<float, 1>** planes, int count, const int* modes, float maxValue, float minValue);

// 3x3 cross median of the image in place inside a frame of 1 pixel
// (radius 1) or 2 pixels (radius 2 or more); nothing for radius <= 0. The
// region is reset to the whole image. Returns 1.
int crossMedian_16s(IMG<short, 1>* img, int radius);

}  // namespace qv
