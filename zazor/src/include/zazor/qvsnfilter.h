// The SUSAN unit of the frame library: USAN responses, edges with thinning,
// corners, the published whole-picture smoothing, the region smoothing of
// one plane, of stacked planes, of interleaved channels and of frames.
//
// Conventions, once for the whole unit:
// - Pictures are 8-bit, rows back to back (row stride = width pixels);
//   interleaved pictures hold n samples a pixel (stride width * n), a frame
//   block frameCount 3-byte triplets a pixel, frame 0 first.
// - The brightness table is a 516-byte block whose base lies at byte 258,
//   so a signed difference d in -256..256 reads base[d]: entry
//   trunc(100 * exp(-(d/t)^form)), base[0] = 100. Form 6 serves edges and
//   corners, form 2 smoothing.
// - Results: 1 done, 0 refused before anything was written. Every operation
//   refuses a null picture, table or list, a side that is not positive and
//   pictures whose bytes leave the int range. A working table
//   or copy that cannot be allocated throws the plain int 403
//   (qv::kErrSusanWork); every allocation comes before the first write, so
//   the caller's picture is then unchanged.
// - Region smoothing: x0, y0, roiW, roiH; the kernels read up to the mask
//   radius r around the region and refuse a region that does not leave that
//   margin inside the picture; the run functions say so as their own rule.
//   Thresholds t <= 0 and sigmas that are not positive finite numbers, and
//   plane weights that are not finite, are refused.
// - The smoothing kernels write dst from src, which must be another picture
//   (the run functions keep a copy for that); when a caller hands the same
//   picture as both, the kernels read from a copy of it.
#pragma once

#include <cstdint>

#include "zazor/susanradius.h"

namespace zazor {

// One entry of a corner list. The list ends at the first entry whose info
// is kSusanCornerEnd; only info is written in that entry.
struct SusanCorner {
    std::int32_t x;     // column
    std::int32_t y;     // row
    std::int32_t info;  // 0 corner, kSusanCornerEnd end of list
    std::int32_t dx;    // centre-of-gravity or gradient component
    std::int32_t dy;
    std::int32_t intensity;  // image value (full detector) or 5x5 mean (quick)
};

constexpr std::int32_t kSusanCornerEnd = 7;
// Entries of a corner list, terminator included: the detectors list at most
// kSusanCornerListSize - 1 corners and always write the terminator.
constexpr int kSusanCornerListSize = 15000;

// ---- brightness table, responses, edges, corners, drawing ----------------

// Allocates and fills a brightness table for threshold t; *base receives the
// table base. Release it with susanReleaseBrightnessLut.
void susanBrightnessLut(std::uint8_t** base, int t, int form);
void susanReleaseBrightnessLut(std::uint8_t* base);

// USAN response with the 8-neighbour mask and geometric threshold 730 (g is
// not used), or with the 37-pixel mask and g. r is cleared first; 1.
int susanResponse3x3(const std::uint8_t* image, int* r, const std::uint8_t* base, int g, int width, int height);
int susanResponse37(const std::uint8_t* image, int* r, const std::uint8_t* base, int g, int width, int height);

// out[k] = (r[k] - min) * 255 / (max - min); all 0 when every r is equal.
void int_to_uchar(const int* r, std::uint8_t* out, int count);

// Edge detection: r receives the response, mid (filled with 100 by the
// caller) 1 or 2 at edge pixels. 1.
int susanEdges3x3(const std::uint8_t* image, int* r, std::uint8_t* mid, const std::uint8_t* base, int g, int width,
                  int height);
int susanEdges37(const std::uint8_t* image, int* r, std::uint8_t* mid, const std::uint8_t* base, int g, int width,
                 int height);
// Removes isolated and redundant edge points and extends line ends.
void susanThin(const int* r, std::uint8_t* mid, int width, int height);

// Corner detection into list (kSusanCornerListSize entries). 1.
int susanCornersQuick(const std::uint8_t* image, int* r, const std::uint8_t* base, int g, SusanCorner* list, int width,
                      int height);
int susanCorners(const std::uint8_t* image, int* r, const std::uint8_t* base, int g, SusanCorner* list, int width,
                 int height);

// Drawing mode 0: a 255 ring around each feature, then 0 at the feature;
// any other mode: 0 at the feature only. susanEdgeDraw returns
// width * height (0 for an empty picture).
int susanEdgeDraw(std::uint8_t* image, const std::uint8_t* mid, int width, int height, int drawingMode);
void susanCornerDraw(std::uint8_t* image, const SusanCorner* list, int width, int drawingMode);

// (4th + 5th smallest of the 8 neighbours of (i, j)) / 2.
int susanNeighbourMedian(const std::uint8_t* image, int i, int j, int width);

// Copies *image into work with a mirrored border of b pixels (the edge pixel
// repeated) and points *image, *width and *height at it. 1; 0 (nothing
// done) when b is negative or exceeds the width or the height.
int susanEnlarge(std::uint8_t** image, std::uint8_t* work, int* width, int* height, int b);

// ---- the filter entry ------------------------------------------------------

// Mode 0 smoothing, 1 edges, 2 corners (any other: nothing). 1, also when
// the smoothing refuses its dt; 0 for a picture refused as above.
int qvsn_8u(std::uint8_t* picture, int width, int height, int mode, int response, int quickCorners, float dt,
            int threeByThree, int t, int thin, int drawingMode, int cornerThreshold, int edgeThreshold);

// ---- smoothing of one plane and of stacked planes --------------------------

// The published smoothing of the whole picture in place with a form-2 table:
// mask size 1 (3x3 option) or trunc(1.5 dt) + 1, the nucleus left out, the
// 8-neighbour median where no neighbour is similar. 0 when dt is not in
// (0, 15] or the picture is not larger than twice the mask size.
int susanSmoothingKernel(int threeByThree, std::uint8_t* picture, int width, int height, const std::uint8_t* table,
                         float dt);

// Median of the row triple or of the column triple, whichever deviates
// less (a tie takes the row). 1; 0 when the region and its one-pixel frame
// do not fit the picture.
int directionalMedian3_8u_C1(const std::uint8_t* src, std::uint8_t* dst, int width, int height, int x0, int y0,
                             int roiW, int roiH);
// The same across planes (previous, this, next) against the column, over
// every column of rows firstRow.. and planes firstPlane..; the planes before
// and after the range must exist. 0 when the rows or their frame do not fit
// the height or firstPlane < 1.
int directionalMedian3_8u_Pn(const std::uint8_t* src, std::uint8_t* dst, int width, int height, int unused,
                             int firstRow, int firstPlane, int rowCount, int planeCount);

int susan_smoothing_8uC1(const std::uint8_t* src, std::uint8_t* dst, int width, int height, int x0, int y0, float sigma,
                         int roiW, int roiH, int t);
int susanSmoothingRun_8uC1(std::uint8_t* picture, int width, int height, int x0, int y0, int roiW, float sigma,
                           int roiH, int t, int passes, int median);
int susan_smoothing_8uPn(const std::uint8_t* planes, std::uint8_t* dst, int width, int height, int planeCount, int x0,
                         float sigma, int y0, int roiW, int roiH, int t, const float* weight);
int susanSmoothingRun_8uPn(std::uint8_t* planes, int width, int height, int planeCount, int current, int x0,
                           float sigma, int y0, int roiW, int roiH, int t, const float* weight, int passes, int median);

// ---- interleaved channels and frames ---------------------------------------

int susanSmoothing_8uCn(const std::uint8_t* src, std::uint8_t* dst, int n, int width, int height, int x0, int y0,
                        int roiW, int roiH, const int* t, const float* sigma);
int susanSmoothingRun_8uCn(std::uint8_t* picture, int n, int width, int height, int x0, int y0, int roiW, int roiH,
                           const int* t, const float* sigma, int passes, int median);
int susanSmoothingGuided_8uC3(const std::uint8_t* src, std::uint8_t* dst, int width, int height, int x0, int y0,
                              int roiW, int roiH, const int* t, const float* sigma, int guideOnly);
int susanSmoothing_8uC3(const std::uint8_t* src, std::uint8_t* dst, int width, int height, int x0, int y0, int roiW,
                        int roiH, const int* t, const float* sigma);
int susanSmoothingRun_8uC3(std::uint8_t* picture, int width, int height, int x0, int y0, int roiW, int roiH,
                           const int* t, const float* sigma, int passes, int median);
int susanSmoothingFramesGuided_8uC3(const std::uint8_t* frames, std::uint8_t* dst, int width, int height,
                                    int frameCount, int x0, int y0, int roiW, int roiH, const int* t,
                                    const float* sigma);
int susanSmoothingFrames_8uC3(const std::uint8_t* frames, std::uint8_t* dst, int width, int height, int frameCount,
                              int x0, int y0, int roiW, int roiH, const int* t, const float* sigma);
int susanSmoothingRunFrames_8uC3(std::uint8_t* dst, const std::uint8_t* frames, int width, int height, int frameCount,
                                 int x0, int y0, int roiW, int roiH, int current, const int* t, const float* sigma,
                                 int passes, int flags);

namespace susan_test_hooks {
// Off: the contiguous smoothing sums take the portable path even where the
// vector path applies. For tests that compare the two.
void useVectorPath(bool on);
}  // namespace susan_test_hooks

}  // namespace zazor
