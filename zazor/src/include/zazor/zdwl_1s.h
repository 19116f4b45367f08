// The oriented edge filters of the frame library: edge cores, edge
// enhancement and accent, and the four-scale denoise.
//
// Conventions, once for the whole unit:
//  - Kernel banks: zdwlKernels7x7 (4 orientations, 7 x 7, anchor (3, 3)) and
//    zdwlKernels9x9 (8 orientations, 9 x 9, anchor (4, 4)), kernels stored
//    row by row from the top; kernel 2o is the even (point-symmetric) and
//    2o + 1 the odd (point-antisymmetric) kernel of orientation o, whose
//    intensity varies along o * 180 / n degrees counter-clockwise from +x
//    with y up. The even kernels of a bank sum over the orientations to
//    nearly a unit impulse. `orientations` selects the bank: 4 or 8.
//  - The interior: every oriented filter, energy, gain and accumulation is
//    computed only in the rectangle 8 samples in from every edge; the
//    kernels reach 4 samples beyond it, so reads stay inside the image.
//  - The soft-threshold gain of an orientation: g = (m - t) * f with m =
//    |even response| + |odd response|, floored at `lower`, then capped at
//    the ceiling (floor first); each function gives its t, f and ceiling.
//    Weak oriented structure keeps the floor, strong passes at the ceiling.
//  - `sigma` (two floats) of the single-scale filters: the horizontal and
//    vertical sigma of the low/high split; `medianType` 1..4 median-filters
//    the input first (zvgauss11.h type codes), any other value does not.
//  - Multi-scale: zdwlScaleSigmas(S) gives sigma_0 .. sigma_{S-1} for S = 2,
//    3, 4; any other S is treated as 4. Band 0 is the coarsest.
//  - Results: 1 done; 0 refused before anything is allocated or changed.
//    A work plane that cannot be allocated throws qv::MemoryException; the
//    caller's image is then unchanged or, where the function has a median
//    step, only median-filtered. 16-bit results are rounded to nearest
//    (halves to even) and saturated.
//  - The Gaussians and medians called may use several threads, and the
//    orientations of the edge enhancement and accent run in parallel; the
//    results are the same for any thread count.
#pragma once

#include "zazor/imagebuf.h"

namespace zazor {

extern const float zdwlKernels7x7[8 * 49];
extern const float zdwlKernels9x9[16 * 81];

// The number of scales the multi-scale filters use for `scales` (2, 3 or 4;
// any other value gives 4), and their sigmas, coarsest first.
int zdwlScaleCount(int scales);
const float* zdwlScaleSigmas(int scales);

// ---- single-scale cores ----

// One 16-bit plane. Refuses sides below 17, `threshold` below 1e-20 with
// `slope` below 0.5, and orientation counts other than 4 and 8. With
// sigma[0] >= 0.2 (sigma[1] is not looked at for that) the image is split
// into the nine-tap low-pass and the detail and only the detail is
// filtered. t = threshold, f = 1 / max(1e-15, slope * threshold), ceiling
// `upper`; the interior becomes the sum of g * even response (plus the
// low-pass), the 8-sample frame keeps its (median-filtered) values.
int zdwlEdgeCore_16s_C1(ImageBuf<short>& image, const float sigma[2], int medianType, int orientations,
                        float threshold, float slope, float upper, float lower);

// Three 16-bit planes sharing one gain: the sum over the planes of
// (m_i - threshold[i]) / (3 max(1e-15, threshold[i] slope[i])), floored at
// `lower` and capped at `upper`. Split when either sigma is at least 0.2;
// all three planes, frame included, become the accumulation (which starts
// at the low-pass, or at 0 without a split).
int zdwlEdgeCore_16s_P3(ImageBuf3<short>& image, const float sigma[2], int medianType, const float threshold[3],
                        const float slope[3], int orientations, float upper, float lower);

// As zdwlEdgeCore_16s_P3, with orientations also weighted by their energy
// (the sum of the three planes' m, times orientationWeight[o]): the
// energy-weighted reconstruction times upper * mix, plus, for mix below
// 0.99, the plain one times upper * (1 - mix). The frame becomes 0 and the
// low-pass of a split is added back in the interior.
int zdwlEdgeCoreDominant_16s_P3(ImageBuf3<short>& image, const float sigma[2], int medianType,
                                const float threshold[3], const float slope[3], const float* orientationWeight,
                                float upper, float mix, float lower, int orientations);

// ---- multi-scale cores: every oriented response split into S Gaussian
// bands, band s with threshold[s], slope[s] (f = 1 / max(1e-15, threshold
// slope)) and ceiling upper[s]; refuse sides below 25 ----

// The image's low-pass at sigma_0 plus the gained even bands; the whole
// plane is written (its frame holds the low-pass).
int zdwlMultiScale_16s_C1(ImageBuf<short>& image, int medianType, const float* threshold, const float* slope,
                          const float* upper, int orientations, float lower, int scales);
int zdwlMultiScale_32f_C1IR(ImageBuf<float>& image, const float* threshold, const float* slope, const float* upper,
                            int orientations, int scales, float lower);
// Three planes, one gain a band shared by them as in zdwlEdgeCore_16s_P3;
// threshold and slope hold 3 S values, three a scale, plane fastest.
int zdwlMultiScale_16s_P3(ImageBuf3<short>& image, int medianType, const float* threshold, const float* slope,
                          const float* upper, int orientations, float lower, int scales);

// ---- low/high splits: low = the Gaussian of the image at `sigma` on both
// axes, image = image - low; `low` (and the scratch) are brought to the
// image's size. Always 1 ----

// Through the one-plane guassFilter, whose samples pass through 16 bits.
int splitLowHigh_32f_C1(ImageBuf<float>& image, ImageBuf<float>& low, float sigma);
// Through the three-plane float guassFilter with the scratch as its work
// plane. Columns the blur cannot reach (and every sample when the sigma is
// at most 0.4) take the image itself, so their detail is 0.
int splitLowHigh_32f_P3(ImageBuf3<float>& image, ImageBuf3<float>& low, ImageBuf<float>& scratch, float sigma);

// ---- edge enhancement and accent of one 16-bit plane ----

// Refuses sides below 17 and orientation counts other than 4 and 8; splits
// as zdwlEdgeCore_16s_C1. Per orientation g has t = threshold,
// f = 1 / (3 threshold + 1e-10) and ceiling 1; s = m * orientationWeight[o].
// The interior becomes gain * mix * (sum of s g even) * (sum of s g) /
// (1e-20 + sum of s^2), plus for mix below 0.99 gain * (1 - mix) times the
// plain sum of g * even (plus the low-pass of a split).
int zdwledge_16s_C1IR(ImageBuf<short>& image, const float sigma[2], int medianType, const float* orientationWeight,
                      int orientations, float threshold, float gain, float mix, float lower);

// Also refuses accentMode below 1. w = max(m - threshold, 1e-9) *
// orientationWeight[o], raised to the 1/4 (mode 1), 1/2 (2), 2 (4), 4 (5)
// or left as it is (3 and above 5); the interior becomes gain * (sum of w
// even) * (1e-12 + sum of m) / (1e-12 + sum of w m).
int zdwledgeAccent_16s_C1IR(ImageBuf<short>& image, const float sigma[2], int medianType, int accentMode,
                            const float* orientationWeight, int orientations, float threshold, float gain);

// ---- four-scale denoise of three float planes in place ----

// zdwlMultiScale_16s_P3 on float planes without median or conversions:
// refuses sides below 25 and orientation counts other than 4 and 8; the
// interior becomes the sigma_0 low-pass plus the gained even bands, the
// frame the low-pass.
int zdwldn4scale_32fRGB_P3IR(ImageBuf3<float>& image, const float* threshold, const float* slope,
                             const float* upper, int orientations, int scales, float lower);
// splitLowHigh_32f_P3 with a scratch plane of its own. Always 1.
int guassLPFHPF(ImageBuf3<float>& image, ImageBuf3<float>& low, float sigma);

}  // namespace zazor
