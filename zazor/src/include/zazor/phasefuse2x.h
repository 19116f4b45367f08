// The four phases of a 2x enlargement of one three-plane picture (Y and two
// chroma planes), interpolated and then refined so that they follow edges.
//
// Each phase is first interpolated with the fixed kernels of
// interpolatePhase2x_*. A refinement pass of width s then makes every pixel
// p of the region 6 pixels in from each edge a weighted mean of its own
// value (weight selfWeight) and of the means of source pixel pairs that lie
// symmetrically about the phase's sub-pixel position: for each offset d of
// the phase's table the pair src(p + d), src(p + phase - d). A pair's weight
// falls as a Gaussian of D, the rounded mean of its disagreement with the
// current value (e = |a - ph| + |b - ph|) and within itself (g = |a - b|),
// measured on plane 0 and median-filtered (5 x 5 for the half-pixel phases);
// the chroma planes follow plane 0's weights.
//   8-bit:  weight = trunc(254.999 exp(-(D / s)^2)), a table of 256 bytes;
//           selfWeight = 255 k
//   16-bit: weight = exp(-t^2) sampled at t = D / s = 0, 0.15, 0.25, 0.5, 1,
//           1.25, 1.5, 1.75, 2, 2.25, 3, 5 and joined by straight lines;
//           selfWeight = k
// ph = acc / weightSum (acc times the single-precision reciprocal), rounded
// to nearest and saturated. A pixel whose weights are all 0 (k = 0 and no
// pair within reach) keeps its value.
//
// fuse2xPhases_*: phase (0, 0) into out00, (1, 0) into out10, (0, 1) into
// out01, (1, 1) into out11, sigma[i] and k[i] in that order. A phase whose
// sigma is 0.1 or less keeps its plain interpolation; otherwise it gets a
// pass of width sigma[i] and one of 0.75 sigma[i]. A half-pixel phase is
// kept within the range of its neighbours in the refined out00 after its
// first pass and, when clampTwice is not 0, after its second. Pictures of
// 12 pixels or less in either direction have no region to refine: the
// outputs keep the interpolation. The outputs are allocated by the caller
// with at least the source's size (else 0, nothing written); their outer 3
// rows and columns are not written.
#pragma once

#include "zazor/imagebuf.h"

namespace zazor {

// The working planes and settings of one call; the planes are allocated once
// at the refined region's size and released by the destructor.
template <class T>
struct PhaseMergeCommon {
    explicit PhaseMergeCommon(ImageSize source);

    int marginX = 6;
    int marginY = 6;
    float selfWeight = 0.0f;
    int pairCount = 0;
    const int* pairDx = nullptr;
    const int* pairDy = nullptr;
    int medianType = 0;  // 0 none, 3 the 5 x 5 median
    ImageSize roi;       // (W - 12) x (H - 12), empty for smaller pictures
    ImageBuf3<float> acc;
    ImageBuf<float> weightSum;
    ImageBuf<float> weight;
    ImageBuf<T> t1;  // disagreement
    ImageBuf<T> t2;  // pair means, median scratch
};

template <class T>
struct PhaseMergeContext;

template <>
struct PhaseMergeContext<unsigned char> : PhaseMergeCommon<unsigned char> {
    using PhaseMergeCommon::PhaseMergeCommon;
    // The weight table of width s.
    void setWidth(float s);
    unsigned char weightTable[256] = {};
};

template <>
struct PhaseMergeContext<short> : PhaseMergeCommon<short> {
    explicit PhaseMergeContext(ImageSize source);
    // The curve's levels for width s.
    void setWidth(float s);
    int levelCount = 13;
    float levels[13] = {};
    const float* levelValues;
    ImageBuf<float> diffF;
};

int fuse2xPhases_8u_P3(const ImageBuf3<unsigned char>& src, ImageBuf3<unsigned char>& out00,
                       ImageBuf3<unsigned char>& out10, ImageBuf3<unsigned char>& out01,
                       ImageBuf3<unsigned char>& out11, const float sigma[4], const float k[4], int clampTwice);
int fuse2xPhases_16s_P3(const ImageBuf3<short>& src, ImageBuf3<short>& out00, ImageBuf3<short>& out10,
                        ImageBuf3<short>& out01, ImageBuf3<short>& out11, const float sigma[4], const float k[4],
                        int clampTwice);

// One refinement pass of `phase` (all three planes) with the context's
// weights, self weight and median type, the pair table of (phaseX, phaseY).
// 0 for a phase component other than 0 or 1, else 1.
int mergePhasePass_8u_P3(PhaseMergeContext<unsigned char>& context, const ImageBuf3<unsigned char>& src,
                         ImageBuf3<unsigned char>& phase, int phaseX, int phaseY);
int mergePhasePass_16s_P3(PhaseMergeContext<short>& context, const ImageBuf3<short>& src, ImageBuf3<short>& phase,
                          int phaseX, int phaseY);

// Over x in [marginX, W - marginX), y in [marginY, H - marginY) (and never
// past the last neighbour): a plane-0 value of the half-pixel phase above
// all its neighbours in phase00 becomes the largest of them, one below all
// becomes the smallest, and the chroma planes take that neighbour's chroma.
// Neighbours: (1, 0) left and right, the right one when they are equal and
// the value is too high, the left one when it is too low; (0, 1) above and
// below likewise; (1, 1) the four of (x, y), (x + 1, y), (x, y + 1),
// (x + 1, y + 1), the first extreme in that order. Phase (0, 0) and phase
// components other than 0 or 1 change nothing.
void clampPhaseToNeighbours_8u_P3(ImageBuf3<unsigned char>& phase, int phaseX, int phaseY, int marginX, int marginY,
                                  const ImageBuf3<unsigned char>& phase00);
void clampPhaseToNeighbours_16s_P3(ImageBuf3<short>& phase, int phaseX, int phaseY, int marginX, int marginY,
                                   const ImageBuf3<short>& phase00);

}  // namespace zazor
