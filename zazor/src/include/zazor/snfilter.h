// Similarity-weighted smoothing of a rectangle over up to seven frames, and
// the entry points that run it on a caller's interleaved pixels.
//
// The smoothing members (snSmoothing_*Fn). Every output sample of the
// rectangle is the weighted mean of the samples in the (2r + 1)^2 window
// around it in every frame; a contribution's weight is the product of its
// frame's weight fw, the spatial weight exp(-(dx^2 + dy^2) / sigma^2) and
// the similarity of its value to the centre image's sample at the window's
// centre (brightness scale t: a difference of t gives exp(-1)).
//  - r: susanMaxMaskRadius of the member's sigmas. Refused (0, nothing
//    allocated or written): count outside 1..7, a rectangle that leaves
//    fewer than r samples of the centre image on some side, an empty
//    rectangle, null images, and a frame that does not cover the rectangle
//    widened by r.
//  - An offset counts only where fw * spatial weight exceeds 0.05 for at
//    least one sigma of the member.
//  - Float members: the similarity is a 13-point piecewise-linear curve of
//    |difference| / t (last breakpoint 1e20, value 1e-20). 8-bit members: a
//    256-entry table trunc(250 exp(-(d/t)^2)) scaled by q = trunc(128 fw s)
//    in 8 bits, (entry * q) / 128 rounded and saturated.
//  - plainMode non-zero: every sample of the rectangle takes its quotient.
//    Zero (SUSAN mode): a frame of weight 1 or more leaves its own centre
//    sample out, and a sample without a contribution keeps the 3x3 median of
//    the centre image (8-bit: rounded weight sum 0; float: weight sum at most
//    1e-10, median of the samples rounded to 16-bit integers). Nothing
//    outside the rectangle is written in either mode.
//  - A frame may be the centre image: the result is written only after
//    every frame has been read. Rows run in parallel; the results are the
//    same for any thread count. Work planes come before the first write: a
//    failed allocation throws qv::MemoryException with the centre image
//    unchanged.
// The members differ in their weight groups and in what a sample without
// weight gets in plain mode (said at each member below).
#pragma once

#include "zazor/imagebuf.h"

namespace zazor {

// One plane. No weight: 1 (both sums start at 1e-20).
int snSmoothing_32fFn(ImageBuf<float>** frames, int count, ImageBuf<float>* centre, const ImageRect* rect,
                      const float* frameWeights, int plainMode, float t, float sigma);
// One plane, 8-bit. No weight: 0.
int snSmoothing_8uFn(ImageBuf<unsigned char>** frames, int count, ImageBuf<unsigned char>* centre,
                     const ImageRect* rect, const float* frameWeights, int plainMode, float t, float sigma);

// Y, U, V: a luma group (t[0], sigma[0]) for Y and a chroma group (t[1],
// sigma[1]) for U and V, each gated by its own combined weight. The chroma
// weight also weighs the Y difference, with the luma curve when sigma[0] >
// sigma[1], else the chroma curve. Float: the product of the three
// factors; a sample without weight keeps its centre value. 8-bit: the
// minimum of the three scaled table entries; no weight gives 0.
int snSmoothing_32fYUVFn(ImageBuf3<float>** frames, int count, ImageBuf3<float>* centre, const ImageRect* rect,
                         const float* t, const float* sigma, const float* frameWeights, int plainMode);
int snSmoothing_8uYUVFn(ImageBuf3<unsigned char>** frames, int count, ImageBuf3<unsigned char>* centre,
                        const ImageRect* rect, const float* t, const float* sigma, const float* frameWeights,
                        int plainMode);

// R, G, B, one group, a t and a sigma a plane, spatial weights in double.
// Float: the product of the three factors; 8-bit: the minimum of the three
// table entries, all scaled by plane 0's q. No weight gives 0.
int snSmoothing_32fRGBFn(ImageBuf3<float>** frames, int count, ImageBuf3<float>* centre, const ImageRect* rect,
                         const float* t, const float* sigma, const float* frameWeights, int plainMode);
int snSmoothing_8uRGBFn(ImageBuf3<unsigned char>** frames, int count, ImageBuf3<unsigned char>* centre,
                        const ImageRect* rect, const float* t, const float* sigma, const float* frameWeights,
                        int plainMode);

// ---- multi-frame entry points: interleaved RGB frames, rows of 3 W samples ----

// The frame weights of the multi-frame pass for the frame at `index`: 1.0,
// with 0.9 one position away and 0.9 * 0.9 (single precision) two away,
// positions 0..6 only. Frames three or more away keep 1.0.
void snFrameWeights(int index, float weights[7]);

// flags: 1 luma/chroma work, 2 (with 1) write luma and offset chroma back,
// 4 run the smoothing passes, 16 SUSAN mode for the single- and
// multi-frame passes. 1 done (also for flags 0, before any test), 0 for
// count above 7, index outside 0..count - 1, a null frame, a side that is
// not positive or frames whose bytes leave the int range, and (with 4) a t
// or sigma that is not three finite numbers. is16: 16-bit unsigned
// frames, results limited to 32766; else 8-bit.
int snSmoothFrames_32f(int is16, void** frames, int count, int index, int W, int H, int x, int y, int rw, int rh,
                       const float* t, const float* sigma, int extraPasses, int flags);
int snSmoothFrames_8u(unsigned char** frames, int count, int index, int W, int H, int x, int y, int rw, int rh,
                      const float* t, const float* sigma, int extraPasses, int flags);

// ---- smoothing-and-edge entry points: extra + 1 passes of SUSAN-mode
// smoothing over (x - 8, y - 8, w + 16, h + 16), each followed by the
// oriented edge enhancement of the whole image when mix > 0.1, gain > 1.04
// or gain < 0.96 (in double). 0 when the region leaves under 16 pixels to
// an edge, for null data or data whose bytes leave the int range, and for
// settings (t and sigma of every group included) that are not finite. The
// three-channel members scale the caller's t by 0.75 after every pass. ----

int snSmoothEdge_8uYUV(unsigned char* data, int W, int H, int x, int y, int w, float edgeSigma, float gain, float mix,
                       int h, float* t, const float* sigma, int extra);
int snSmoothEdge_8uRGB(unsigned char* data, int W, int H, int x, int y, int w, float edgeSigma, float gain, float mix,
                       int h, float* t, const float* sigma, int extra);
// 16-bit signed samples worked in float.
int snSmoothEdge_32fYUV(short* data, int W, int H, int x, int y, int w, float edgeSigma, float gain, float mix, int h,
                        float* t, const float* sigma, int extra);
int snSmoothEdge_32fRGB(short* data, int W, int H, int x, int y, int w, float edgeSigma, float gain, float mix, int h,
                        float* t, const float* sigma, int extra);
int snSmoothEdge_8u(unsigned char* data, int W, int H, int x, int y, int w, float t, float sigma, float edgeSigma,
                    float gain, float mix, int h, int extra);
int snSmoothEdge_32f(short* data, int W, int H, int x, int y, int w, float t, float sigma, float edgeSigma, float gain,
                     float mix, int h, int extra);

namespace snfilter_test_hooks {
// Off: the 8-bit members read their weight tables one sample at a time, as
// on a machine without the vector instructions.
void useVectorPath(bool on);
}  // namespace snfilter_test_hooks

}  // namespace zazor
