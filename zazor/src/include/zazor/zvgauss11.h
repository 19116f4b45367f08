// The frame library's Gaussian and median unit: kernel tables, separable
// Gaussian blurs, medians, fixed Gaussian masks, rectangular extrema and a
// coring sharpener, on the library's buffers.
//
// Conventions:
//  - Width and height come from the first image argument; a pass that
//    runs "from row 4" starts at the plane's row 4, "from column 4" at its
//    sample 4.
//  - The sigma rule: a sigma blurs its axis only when it is above 0.4,
//    widened to double (the float 0.4 itself blurs); a pass whose sigma does
//    not blur is replaced by a plain copy. Column (vertical) passes take
//    sigmaY, row (horizontal) passes sigmaX.
//  - Neighbourhood filters write only the interior their mask reaches
//    from inside the image; the frame keeps its values. A column pass fills
//    the intermediate rows it cannot filter with copies of the source rows,
//    so the row pass that follows reads defined samples everywhere.
//  - An image too small for the mask (no interior) has nothing written by
//    that pass. A caller's work, scratch or destination plane smaller than
//    the image it must hold is refused: nothing is written and the result
//    is 0 (where the operation returns one).
//  - Own work planes are allocated before the first sample is written and
//    released before returning; a failed allocation throws
//    qv::MemoryException with the images unchanged.
//  - Kernels are computed on the calling thread; the filters split rows
//    over threads, with results that do not depend on the thread count.
#pragma once

#include "zazor/imagebuf.h"

namespace zazor {

// ---- kernel tables ----

// Five fixed 17-tap kernels, exp(-d^2 / (2 sigma^2)) for d = -8..8 over
// their sum, by type code 1..5 (row type - 1): sigma 1, 2.5, 4, 2, 5.
extern const float gauss17Kernels[5][17];
// 20 rows of 7 taps: row r is the 7-tap Gaussian of sigma 0.5 + 0.1 r,
// rounded to four decimals.
extern const float gauss7SigmaTable[20][7];

// n integer taps trunc(exp(-0.5 e^2 / s^2) * 512), e = i - trunc(n / 2),
// s^2 in single precision, the rest in double; returns their sum (0 for
// n <= 0). An odd kernel is symmetric with a centre of 512.
int computeGauss(int* taps, int n, float sigma);
// n float taps exp(-0.5 e^2 / s^2) over their single-precision sum.
void computeGauss(float* taps, int n, float sigma);

// Row r = trunc((sigma - 0.54) * 10) of gauss7SigmaTable, limited to 0..19;
// NaN, infinities and sigmas whose product leaves the 32-bit range take
// row 0.
const float* gaussKernelBySigma(float sigma);

// ---- Gaussian blurs ----

// dst's interior (8 samples in from every edge) = src blurred by the 17-tap
// kernel of `type`; a type outside 1..5 or a source of 16 or fewer samples
// a side writes nothing. work receives the column pass, over the whole
// width of the interior rows.
void gaussFixed17(const ImageBuf<float>& src, ImageBuf<float>& dst, int type, ImageBuf<float>& work);

// Nine-tap integer blur in place: column pass with sigmaY from the image
// into the work plane (rows 4..h-5), row pass with sigmaX back into the
// image (columns 4..w-5; the four outer columns keep their values). 0 when
// both sigmas are at most 0.4 (nothing touched), else 1.
int guass9Filter(ImageBuf<unsigned char>& image, ImageBuf<unsigned char>& work, float sigmaX, float sigmaY);
int guass9Filter(ImageBuf<unsigned char>& image, float sigmaX, float sigmaY);
int guass9Filter(ImageBuf<short>& image, ImageBuf<short>& work, float sigmaX, float sigmaY);
int guass9Filter(ImageBuf<short>& image, float sigmaX, float sigmaY);
// From plane 0 of source into destination (neither resized): with both
// sigmas at most 0.4 plane 0 is copied and the result is 0. The row pass
// writes the destination from column 4; its first and last four columns
// keep their values.
int guass9Filter(const ImageBuf3<unsigned char>& source, ImageBuf<unsigned char>& destination,
                 ImageBuf<unsigned char>& work, float sigmaX, float sigmaY);
// The nine-tap blur of each plane k with sigmaX[k], sigmaY[k]. The 8-bit
// form always runs the three planes and returns 1; the 16-bit forms return
// 0 and touch nothing when all six sigmas are at most 0.4.
int gauss9Filter_8u_P3(ImageBuf3<unsigned char>& image, const float sigmaX[3], const float sigmaY[3],
                       ImageBuf<unsigned char>& work);
int gauss9Filter_16s_P3(ImageBuf3<short>& image, const float sigmaX[3], const float sigmaY[3], ImageBuf<short>& work);
int gauss9Filter_16s_P3(ImageBuf3<short>& image, const float sigmaX[3], const float sigmaY[3]);

// Float blur of every plane with a kernel of K taps, K = the even part of
// trunc(3 sigma) plus 3, within 5..17; h = K / 2 samples of the
// destination's frame are not written along each axis. 0 when sigma is at
// most 0.4 (nothing written), else 1. Without a work plane the planes run
// in parallel, each with its own work plane.
int guassFilter(const ImageBuf3<float>& src, ImageBuf3<float>& dst, float sigma);
int guassFilter(const ImageBuf3<float>& src, ImageBuf3<float>& dst, ImageBuf<float>& work, float sigma);
// One plane of the three-plane blur: src into dst through work, all three
// at least `size` large; 0 when sigma is at most 0.4, or a plane is null,
// has a step shorter than a row or bytes past the int range (nothing
// written), else 1. Callers that blur several planes at once each give their own work
// plane.
int guassFilterPlane(const float* src, int srcStep, float* dst, int dstStep, float* work, int workStep,
                     ImageSize size, float sigma);
// One float plane in place through 16-bit samples (every value comes back
// rounded and limited to -32768..32767): column kernel of the even part of
// trunc(4 sigmaY) plus 3 taps, row kernel of trunc(4 sigmaX) rounded up to
// odd, both within 5..17. Returns 0 when both sigmas are at most 0.4
// (nothing touched), else the larger half-width of the passes that ran.
int guassFilter(ImageBuf<float>& image, float sigmaX, float sigmaY);

// 7-tap blur in place with the gauss7SigmaTable rows of the two sigmas
// (columns first, rows 3..h-4; then rows, columns 3..w-4). Always 1.
int gaussBlurSep_32f_C1(ImageBuf<float>& image, float sigmaX, float sigmaY);

// ---- medians ----

// Median type codes: 1 the 3x3 cross (the sample and its four direct
// neighbours), 2, 3, 4 the square 3x3, 5x5, 7x7; frames of 1, 1, 2, 3.
// Any other type filters nothing.

// Separable medians in place (1-D medians down the columns, then along the
// rows; the row-first member the other way round): the scratch, of the
// image's size, first receives the image's frame of b (2 for the 5-sample
// members, 1 for the 3x3), the first pass goes from the image into the
// scratch and the second back into the image's interior. Return 1.
int separableMedian5x5_8u_C1(ImageBuf<unsigned char>& image, ImageBuf<unsigned char>& scratch);
int separableMedian5x5_16s_C1(ImageBuf<short>& image, ImageBuf<short>& scratch);
// Vertical 3, then horizontal 5.
int separableMedian5x3_8u_C1(ImageBuf<unsigned char>& image, ImageBuf<unsigned char>& scratch);
int separableMedian5x3_16s_C1(ImageBuf<short>& image, ImageBuf<short>& scratch);
int separableMedian3x3_8u_C1(ImageBuf<unsigned char>& image, ImageBuf<unsigned char>& scratch);
int separableMedian5x5RowFirst_16s_C1(ImageBuf<short>& image, ImageBuf<short>& scratch);

// Median by type in place; the scratch (the caller's, brought to the
// image's size, or an own one) receives a copy of the whole image, also for
// a type that filters nothing. Return 1.
int medianFilter_8u_C1(ImageBuf<unsigned char>& image, int type, ImageBuf<unsigned char>& scratch);
int medianFilter_8u_C1(ImageBuf<unsigned char>& image, int type);
int medianFilter_16s_C1(ImageBuf<short>& image, int type, ImageBuf<short>& scratch);
int medianFilter_16s_C1(ImageBuf<short>& image, int type);
int medianFilter_16s_P3(ImageBuf3<short>& image, int type);
// Float planes go through 16-bit samples: every sample, the frame
// included, comes back rounded to an integer within -32768..32767.
int medianFilter_32f_C1(ImageBuf<float>& image, int type);
int medianFilter_32f_P3(ImageBuf3<float>& image, const int types[3]);

// ---- fixed Gaussian masks ----
// The destination's interior (1 sample in for 3x3, 2 for 5x5) is written
// from the source's, the destination's frame keeps its values. Return 1.
int gaussFilter3x3_8u_C1(const ImageBuf<unsigned char>& src, ImageBuf<unsigned char>& dst);
int gaussFilter3x3_16s_C1(const ImageBuf<short>& src, ImageBuf<short>& dst);
int gaussFilter3x3_8u_P3C1(const ImageBuf3<unsigned char>& src, ImageBuf<unsigned char>& dst);
int gaussFilter5x5_8u_P3C1(const ImageBuf3<unsigned char>& src, ImageBuf<unsigned char>& dst);
int gaussFilter5x5_8u_P3(const ImageBuf3<unsigned char>& src, ImageBuf3<unsigned char>& dst);

// ---- rectangular extrema (a columns, b rows each side: a (2a+1) x (2b+1)
// mask anchored at its centre) ----

// dst = the frame of src (side strips a wide, bands b high) and the
// maximum (minimum) of src over the mask in the interior.
void maxFilter_8u_C1(const ImageBuf<unsigned char>& src, ImageBuf<unsigned char>& dst, int a, int b);
void minFilter_8u_C1(const ImageBuf<unsigned char>& src, ImageBuf<unsigned char>& dst, int a, int b);
// The maximum of the image's interior into the scratch, whose frame first
// receives a copy of the image's frame; then the minimum of the scratch's
// interior into the image from (x0, y0). x0 = a, y0 = b close the interior
// in place; origins outside 0..2a, 0..2b do nothing.
void closeFilter_8u_C1(ImageBuf<unsigned char>& image, ImageBuf<unsigned char>& scratch, int a, int b, int x0,
                       int y0);
// Every interior sample becomes its local maximum when it lies above the
// mid-range (min + max) / 2 of its mask (rounded, halves to even), else its
// local minimum (a sample equal to the mid-range takes the minimum). The
// three work planes hold at least (w - 2a) x (h - 2b) samples. Returns 1.
int morphToggle_8u_C1(ImageBuf<unsigned char>& image, int a, int b, ImageBuf<unsigned char>& minimum,
                      ImageBuf<unsigned char>& maximum, ImageBuf<unsigned char>& mask);

// ---- coring sharpener ----
// In place on the whole plane: base = the nine-tap blur (sigma[0] across,
// sigma[1] down), d = image - base; the result is base + baseAmount d plus
// the gain g = max(0, amount - baseAmount) on d with details inside the
// dead zone -R..T (T = trunc(g coring + 0.49), R = trunc(g coring + 0.5))
// removed and larger ones moved toward zero by it, all in saturating 16-bit
// steps. Returns 1.
int unsharpCoring_16s_C1(ImageBuf<short>& image, const float sigma[2], float amount, float coring, float baseAmount);

}  // namespace zazor
