// Joint 2x upsampling: up to four low-resolution planes doubled under the
// control of up to four full-resolution guide planes.
//
// Working grid W x H = min(output ROI / 2, low ROI) per direction (plane 0
// sets it for every plane). The low samples go unchanged to the even output
// positions; every new sample is the weighted mean of four known neighbours,
// each weighted by how close the guides at the new position and at the
// neighbour are:
//   stage 1, cell centres (2x + 1, 2y + 1), from the four low corners;
//   stage 2, (2x + 1, 2y + 2), from the low samples left and right and the
//            stage-1 results above and below;
//   stage 3, (2x + 2, 2y + 1), from the low samples above and below and the
//            stage-1 results left and right.
// Integer overloads use the rounded stage-1 results in stages 2 and 3.
// Only the positions of the placement rule are written (with W and H half
// the output and at least 3 the block ends at row 2H - 4 and column 2W - 4);
// every other output position keeps its contents.
//
// Weights: exp(-d / (2 sigma)) of the summed guide distance d, from a
// 256-entry (8-bit) or 65536-entry (16-bit) table never below 1, or from a
// 13-point piecewise-linear curve (float).
//
// Result 1 when done. 0, before anything is created or written, when
// planeCount is outside 1..4, guideCount is outside 0..4 (1..4 for the
// float and 16-bit overloads), sigma is not a finite positive number, or
// the planes do not hold what the work reads and writes: a plane missing
// or not usable (entrychecks.h), a low ROI smaller than the working grid,
// an output ROI smaller than output 0's, a guide ROI smaller than twice
// the grid. Precondition: outputs are distinct from lows and guides. A temporary that
// cannot be made raises the image constructor's code before any output is
// written.
#pragma once

#include "qvutils/img.h"

namespace qv {

int CUpSampleQV2X(GIMG<unsigned char>* const* lowPlanes, GIMG<unsigned char>* const* outPlanes, int planeCount,
                  GIMG<unsigned char>* const* guidePlanes, int guideCount, float sigma);

int CUpSampleQV2X(GIMG<float>* const* lowPlanes, GIMG<float>* const* outPlanes, int planeCount,
                  GIMG<float>* const* guidePlanes, int guideCount, float sigma);

int CUpSampleQV2X(GIMG<unsigned short>* const* lowPlanes, GIMG<unsigned short>* const* outPlanes, int planeCount,
                  GIMG<unsigned short>* const* guidePlanes, int guideCount, float sigma);

// Signed samples s stand for the unsigned samples s + 32768: the planes are
// shifted into the unsigned range, upsampled, and shifted back. On return,
// also when the unsigned work raises, low and guide planes hold what they
// came with.
int CUpSampleQV2X(GIMG<short>* const* lowPlanes, GIMG<short>* const* outPlanes, int planeCount,
                  GIMG<short>* const* guidePlanes, int guideCount, float sigma);

}  // namespace qv
