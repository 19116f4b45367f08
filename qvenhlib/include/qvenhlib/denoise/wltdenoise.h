// Denoising of the fine detail of an RGB image by oriented quadrature
// filters.
//
// wltDenoise splits each colour plane into an edge-preserving base and a
// detail plane (BilateralBaseDetail, strength 1.5 x params[0]), turns the
// details into luminance and colour differences (no offsets), lets zdwltDn
// shrink them, turns them back and adds them to the bases. Returns 0.
//
// zdwltDn filters the luminance detail Y with the even (line-like) and odd
// (edge-like) 9 x 9 kernels of orientations 0 .. n - 1 of the frame
// library's oriented bank (zazor::zdwlKernels9x9: kernel 2o even, 2o + 1
// odd, orientation o at o x 22.5 degrees; n above 8 uses 8, below 0 none).
// Each response is computed 4 samples in from every edge (its 4-sample frame
// 0) and split into a low band (guassFilter, sigma 2) and the high band
// (response - low). Per pixel, with m the sum of the even and odd band
// magnitudes, the gains are
//   high: max(0.1, (m - t_high) / (m + 1e-10)), t_high = 2 params[0] / n + 5e-5
//   low:  max(0.1, (m - t_low)  / (m + 1e-10)), t_low  = 2 params[1] / n
// and every plane becomes the sum over orientations of its even responses'
// bands times the luminance's gains, over the whole plane (a chroma
// response's frame holds the chroma plane itself). The odd responses only
// measure energy. Planes of 24 samples or less across return 0 unchanged;
// otherwise 1. n = 0 sets the three planes to 0.
//
// The three planes must be usable whole images of plane 0's size
// (entrychecks.h) and both params finite: otherwise, with the planes
// untouched, wltDenoise returns 4 and zdwltDn 0.
#pragma once

#include "qvutils/img.h"

namespace qv {

int wltDenoise(int& n, GIMG<float>* planes[3], const float params[2]);
int zdwltDn(int& n, GIMG<float>* planes[3], const float params[2]);

// The even and odd 9 x 9 kernels of orientation o (0..7), rows from the
// top; null for another o.
const float* wltEvenKernel(int o);
const float* wltOddKernel(int o);

}  // namespace qv
