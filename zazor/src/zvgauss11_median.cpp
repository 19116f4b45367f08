// Medians, fixed Gaussian masks, rectangular extrema and the coring
// sharpener of the unit.
#include <algorithm>
#include <cmath>

#include "bufutil.h"
#include "prim/arith.h"
#include "prim/compare.h"
#include "prim/convert.h"
#include "prim/copy.h"
#include "prim/filter.h"
#include "prim/median.h"
#include "prim/morph.h"
#include "zazor/wrappers.h"
#include "zazor/zvgauss11.h"

namespace zazor {
namespace {

using detail::roiOf;

// Filters planes with medians, fixed 3x3 and 5x5 Gaussian masks and rectangular minima and maxima,
// and sharpens 16-bit planes by adding back cored detail. The neighbourhood filters work on the
// interior, where the mask lies wholly inside the image; the frame is copied beforehand or left as
// it was. Filters that work in place send their samples through a second plane, which the caller
// supplies or the function allocates. Where a supplied plane is tested and found too small, the
// call gives up before writing.
bool covers(ImageSize have, ImageSize need) { return have.width >= need.width && have.height >= need.height; }

// The interior inside a frame of b columns and r rows, or an empty size.
prim::Size interior(ImageSize size, int b, int r) { return {size.width - 2 * b, size.height - 2 * r}; }
// Interior sizes can be zero or negative: a 3x3 image inside a frame of 2 gives -1x-1. This test
// therefore comes before the filter calls that rely on a real region.
bool hasPixels(prim::Size s) { return s.width > 0 && s.height > 0; }

template <class T>
T* at(T* plane, int step, int x, int y) {
    return prim::pixelAt(plane, step, x, y);
}

template <class T>
void copyBorderOf(const ImageBuf<T>& src, ImageBuf<T>& dst, int side, int band) {
    if constexpr (std::is_same_v<T, unsigned char>) copyBorder_8u_C1(src, dst, side, band);
    else copyBorder_16s_C1(src, dst, side, band);
}

// ---- medians ----

prim::Size column(int n) { return {1, n}; }
prim::Size row(int n) { return {n, 1}; }

// A 1-D median pass over the interior inside a frame of b, centred.
template <class T>
void medianPass(const ImageBuf<T>& src, ImageBuf<T>& dst, int b, prim::Size mask) {
    // The mask's half sides must not exceed b, or the filter would read outside src.
    const prim::Size roi = interior(src.size, b, b);
    prim::filterMedian(at(static_cast<const T*>(src.data), src.step, b, b), src.step, at(dst.data, dst.step, b, b),
                       dst.step, roi, mask, {mask.width / 2, mask.height / 2});
}

// Takes the median along one direction and then the median of those medians, which can differ from
// the true square median. Columns (1,2,9), (1,2,9), (3,4,5) have medians 2, 2, 4 and give 2, while
// the median of all nine is 3.
template <class T>
int separableMedian(ImageBuf<T>& image, ImageBuf<T>& scratch, int b, prim::Size first, prim::Size second) {
    if (!covers(scratch.size, image.size)) return 0;
    // The second pass reads the scratch up to b samples outside the interior: a row of five at x =
    // 2 covers columns 0..4, and 0 and 1 come from this frame.
    copyBorderOf(image, scratch, b, b);
    if (!hasPixels(interior(image.size, b, b))) return 1;
    medianPass(image, scratch, b, first);
    medianPass(scratch, image, b, second);
    return 1;
}

// The mask of a median type and the frame it leaves: 1 the 3x3 cross, 2, 3,
// 4 the squares of 3, 5, 7; side 0 filters nothing.
struct MedianMask {
    bool cross;
    int side;
    int frame() const { return side / 2; }
};

MedianMask maskOfType(int type) {
    switch (type) {
        case 1: return {true, 3};
        case 2: return {false, 3};
        case 3: return {false, 5};
        case 4: return {false, 7};
        // An unknown type is not an error: the image is copied to the scratch, stays unchanged,
        // and the callers still return 1.
        default: return {false, 0};
    }
}

// The median of `type` in place over the image's interior; `copy` receives
// the whole image, as it was, on the way.
template <class T>
void medianOfTypeThroughCopy(T* image, int imageStep, T* copy, int copyStep, ImageSize size, int type) {
    const MedianMask mask = maskOfType(type);
    const prim::Size whole{size.width, size.height};
    if (mask.side == 0) prim::copy(static_cast<const T*>(image), imageStep, copy, copyStep, whole);
    else if (mask.cross) prim::filterMedianCrossInPlace(image, imageStep, copy, copyStep, whole, mask.side);
    else prim::filterMedianInPlace(image, imageStep, copy, copyStep, whole, {mask.side, mask.side});
}

template <class T>
int medianWithScratch(ImageBuf<T>& image, int type, ImageBuf<T>& scratch) {
    // The scratch is fitted to the image instead of being tested with covers, so unlike the
    // separable medians this has no return of 0.
    detail::fitTo(scratch, image.size);
    medianOfTypeThroughCopy(image.data, image.step, scratch.data, scratch.step, image.size, type);
    return 1;
}

template <class T>
int medianOwnScratch(ImageBuf<T>& image, int type) {
    ImageBuf<T> scratch;
    scratch.alloc(image.size.width, image.size.height);
    return medianWithScratch(image, type, scratch);
}

}  // namespace

int separableMedian5x5_8u_C1(ImageBuf<unsigned char>& image, ImageBuf<unsigned char>& scratch) {
    return separableMedian(image, scratch, 2, column(5), row(5));
}
int separableMedian5x5_16s_C1(ImageBuf<short>& image, ImageBuf<short>& scratch) {
    return separableMedian(image, scratch, 2, column(5), row(5));
}
// Five columns by three rows. The frame is still 2 on all sides, so the second row from the top
// and from the bottom stays unfiltered although a column of three would reach it.
int separableMedian5x3_8u_C1(ImageBuf<unsigned char>& image, ImageBuf<unsigned char>& scratch) {
    return separableMedian(image, scratch, 2, column(3), row(5));
}
int separableMedian5x3_16s_C1(ImageBuf<short>& image, ImageBuf<short>& scratch) {
    return separableMedian(image, scratch, 2, column(3), row(5));
}
int separableMedian3x3_8u_C1(ImageBuf<unsigned char>& image, ImageBuf<unsigned char>& scratch) {
    return separableMedian(image, scratch, 1, column(3), row(3));
}
int separableMedian5x5RowFirst_16s_C1(ImageBuf<short>& image, ImageBuf<short>& scratch) {
    return separableMedian(image, scratch, 2, row(5), column(5));
}

int medianFilter_8u_C1(ImageBuf<unsigned char>& image, int type, ImageBuf<unsigned char>& scratch) {
    return medianWithScratch(image, type, scratch);
}
int medianFilter_8u_C1(ImageBuf<unsigned char>& image, int type) { return medianOwnScratch(image, type); }
int medianFilter_16s_C1(ImageBuf<short>& image, int type, ImageBuf<short>& scratch) {
    return medianWithScratch(image, type, scratch);
}
int medianFilter_16s_C1(ImageBuf<short>& image, int type) { return medianOwnScratch(image, type); }

int medianFilter_16s_P3(ImageBuf3<short>& image, int type) {
    ImageBuf<short> scratch;
    scratch.alloc(image.size.width, image.size.height);
    for (short* plane : image.plane) {
        medianOfTypeThroughCopy(plane, image.step, scratch.data, scratch.step, image.size, type);
    }
    return 1;
}

int medianFilter_32f_C1(ImageBuf<float>& image, int type) {
    // Left unsized here, so the conversion has to size it. Passing through short drops fractions
    // from the whole image, even for a type that filters nothing.
    ImageBuf<short> samples;
    convertImage_32f16s_C1(image, samples);
    medianFilter_16s_C1(samples, type);
    convertImage_16s32f_C1(samples, image);
    return 1;
}

int medianFilter_32f_P3(ImageBuf3<float>& image, const int types[3]) {
    ImageBuf<short> samples;
    // prim::convert gets bare pointers and steps, so the plane must have its size before the loop.
    // It is reused for the three planes in turn.
    samples.alloc(image.size.width, image.size.height);
    for (int k = 0; k < 3; ++k) {
        prim::convert(image.plane[k], image.step, samples.data, samples.step, roiOf(image));
        medianFilter_16s_C1(samples, types[k]);
        prim::convert(samples.data, samples.step, image.plane[k], image.step, roiOf(image));
    }
    return 1;
}

namespace {

template <class T>
int fixedGauss(const T* src, int srcStep, ImageSize size, ImageBuf<T>& dst, prim::GaussMask mask) {
    if (!covers(dst.size, size)) return 0;
    const int f = mask == prim::GaussMask::Size3x3 ? 1 : 2;
    const prim::Size roi = interior(size, f, f);
    // An image too small for the mask still returns 1 with dst unwritten; otherwise only the frame
    // of f samples in dst is left as it was.
    if (hasPixels(roi))
        prim::filterGauss(at(src, srcStep, f, f), srcStep, at(dst.data, dst.step, f, f), dst.step, roi, mask);
    return 1;
}

}  // namespace

int gaussFilter3x3_8u_C1(const ImageBuf<unsigned char>& src, ImageBuf<unsigned char>& dst) {
    return fixedGauss(static_cast<const unsigned char*>(src.data), src.step, src.size, dst, prim::GaussMask::Size3x3);
}
int gaussFilter3x3_16s_C1(const ImageBuf<short>& src, ImageBuf<short>& dst) {
    return fixedGauss(static_cast<const short*>(src.data), src.step, src.size, dst, prim::GaussMask::Size3x3);
}
int gaussFilter3x3_8u_P3C1(const ImageBuf3<unsigned char>& src, ImageBuf<unsigned char>& dst) {
    return fixedGauss(static_cast<const unsigned char*>(src.plane[0]), src.step, src.size, dst,
                      prim::GaussMask::Size3x3);
}
int gaussFilter5x5_8u_P3C1(const ImageBuf3<unsigned char>& src, ImageBuf<unsigned char>& dst) {
    return fixedGauss(static_cast<const unsigned char*>(src.plane[0]), src.step, src.size, dst,
                      prim::GaussMask::Size5x5);
}
int gaussFilter5x5_8u_P3(const ImageBuf3<unsigned char>& src, ImageBuf3<unsigned char>& dst) {
    if (!covers(dst.size, src.size)) return 0;
    const prim::Size roi = interior(src.size, 2, 2);
    if (!hasPixels(roi)) return 1;
    for (int k = 0; k < 3; ++k)
        prim::filterGauss(at(static_cast<const unsigned char*>(src.plane[k]), src.step, 2, 2), src.step,
                          at(dst.plane[k], dst.step, 2, 2), dst.step, roi, prim::GaussMask::Size5x5);
    return 1;
}

namespace {

// The (2a + 1) x (2b + 1) extremum of src's interior into dst's interior
// (dst's region starting at (x0, y0)).
enum class Extremum { Max, Min };
void extremum(const ImageBuf<unsigned char>& src, ImageBuf<unsigned char>& dst, int a, int b, int x0, int y0,
              Extremum kind) {
    // Checks neither the radii nor the room in dst, so callers must have done both.
    const prim::Size roi = interior(src.size, a, b);
    if (!hasPixels(roi)) return;
    const unsigned char* s = at(static_cast<const unsigned char*>(src.data), src.step, a, b);
    unsigned char* d = at(dst.data, dst.step, x0, y0);
    const prim::Size mask{2 * a + 1, 2 * b + 1};
    if (kind == Extremum::Max) prim::filterMax(s, src.step, d, dst.step, roi, mask, {a, b});
    else prim::filterMin(s, src.step, d, dst.step, roi, mask, {a, b});
}

void frameThenExtremum(const ImageBuf<unsigned char>& src, ImageBuf<unsigned char>& dst, int a, int b,
                       Extremum kind) {
    // A negative radius would make the interior larger than the image: a = -1 adds two columns.
    if (a < 0 || b < 0 || !covers(dst.size, src.size)) return;
    copyBorder_8u_C1(src, dst, a, b);
    extremum(src, dst, a, b, a, b, kind);
}

}  // namespace

void maxFilter_8u_C1(const ImageBuf<unsigned char>& src, ImageBuf<unsigned char>& dst, int a, int b) {
    frameThenExtremum(src, dst, a, b, Extremum::Max);
}
void minFilter_8u_C1(const ImageBuf<unsigned char>& src, ImageBuf<unsigned char>& dst, int a, int b) {
    frameThenExtremum(src, dst, a, b, Extremum::Min);
}

void closeFilter_8u_C1(ImageBuf<unsigned char>& image, ImageBuf<unsigned char>& scratch, int a, int b, int x0,
                       int y0) {
    // The output is as large as the interior, so x0 may be at most 2a: with a = 1 and 10 columns
    // it is 8 wide, and x0 = 2 ends at the last column, 9. x0 = a and y0 = b keep it centred;
    // other values shift the result.
    if (a < 0 || b < 0 || x0 < 0 || y0 < 0 || x0 > 2 * a || y0 > 2 * b) return;
    if (!covers(scratch.size, image.size)) return;
    // The minimum pass reads the scratch's frame around the maximum's
    // output: it holds the image's own frame, as maxFilter_8u_C1 leaves it.
    copyBorder_8u_C1(image, scratch, a, b);
    extremum(image, scratch, a, b, a, b, Extremum::Max);
    extremum(scratch, image, a, b, x0, y0, Extremum::Min);
}

int morphToggle_8u_C1(ImageBuf<unsigned char>& image, int a, int b, ImageBuf<unsigned char>& minimum,
                      ImageBuf<unsigned char>& maximum, ImageBuf<unsigned char>& mask) {
    const prim::Size roi = interior(image.size, a, b);
    if (a < 0 || b < 0 || !hasPixels(roi)) return 1;
    const ImageSize need{roi.width, roi.height};
    // These planes hold the interior from their own first sample, without a frame, so they may be
    // smaller than the image.
    if (!covers(minimum.size, need) || !covers(maximum.size, need) || !covers(mask.size, need)) return 0;
    unsigned char* inner = at(image.data, image.step, a, b);
    const prim::Size window{2 * a + 1, 2 * b + 1};
    // Both extrema must be taken before the first masked copy, which overwrites the samples they
    // read.
    prim::filterMin(static_cast<const unsigned char*>(inner), image.step, minimum.data, minimum.step, roi, window,
                    {a, b});
    prim::filterMax(static_cast<const unsigned char*>(inner), image.step, maximum.data, maximum.step, roi, window,
                    {a, b});
    // mask = the mid-range, then 255 where the sample lies above it.
    prim::add(minimum.data, minimum.step, maximum.data, maximum.step, mask.data, mask.step, roi, 1);
    // Replaces the mid-range in mask by the comparison result. With minimum 10 and maximum 50 the
    // mid-range is 30: a sample of 31 becomes 50, while 30 is not greater and becomes 10.
    prim::compare(static_cast<const unsigned char*>(inner), image.step, mask.data, mask.step, mask.data, mask.step, roi,
                  prim::Cmp::Greater);
    prim::copyMasked(maximum.data, maximum.step, inner, image.step, roi, mask.data, mask.step);
    // The inverted mask (0 and 255 swapped): the other samples.
    prim::compareC(static_cast<const unsigned char*>(mask.data), mask.step, static_cast<unsigned char>(0), mask.data,
                   mask.step, roi, prim::Cmp::Eq);
    prim::copyMasked(minimum.data, minimum.step, inner, image.step, roi, mask.data, mask.step);
    return 1;
}

namespace {

// A float factor as the 16-bit integer the constant operations take:
// truncated, and limited to the 16-bit range instead of wrapping.
short toShort(double v) {
    // Written as a negated test so that NaN enters this branch too and never reaches the cast.
    // Elsewhere -3.7 gives -3 and 70000 gives 32767.
    if (!(v > -32768.0)) return v < 0.0 ? -32768 : 0;  // NaN gives 0
    return v < 32767.0 ? static_cast<short>(std::trunc(v)) : 32767;
}

}  // namespace

// Splits the image into a blurred base and the detail d, adds baseAmount of d uncored and the
// remaining gain g only where it exceeds a threshold. With amount 1.5, baseAmount 0.5, coring 4
// and blurred value 100, a sample of 120 has d = 20: the base becomes 110, the detail 20 - 4 = 16,
// the result 126. A sample of 104 has its detail of 4 cored to 0 and gives 102.
int unsharpCoring_16s_C1(ImageBuf<short>& image, const float sigma[2], float amount, float coring, float baseAmount) {
    const float g = std::max(0.0f, amount - baseAmount);
    const ImageSize size = image.size;
    ImageBuf<short> base, work;
    base.alloc(size.width, size.height);
    work.alloc(size.width, size.height);
    copyImage_16s_C1(image, base);
    // The result is not tested: if neither sigma blurs, base still equals the image and d is 0
    // everywhere.
    guass9Filter(base, sigma[0], sigma[1]);
    const prim::Size roi = roiOf(size);
    short* p = image.data;
    prim::subInPlace(base.data, base.step, p, image.step, roi);  // d
    // Goes to work, not back into p, because d is needed again for e. The factor has steps of
    // 1/256: 0.5 becomes 128, and the final 8 shifts it back.
    prim::mulC(static_cast<const short*>(p), image.step, toShort(static_cast<double>(baseAmount) * 256.0), work.data,
               work.step, roi, 8);
    prim::addInPlace(work.data, work.step, base.data, base.step, roi);  // base + baseAmount d
    // The gain has steps of 1/8, cut downwards: 1.3 gives 10.4, then 10, an effective 1.25.
    prim::mulC(toShort(8.0 * static_cast<double>(g)), p, image.step, roi, 3);  // e = g d
    const double u = static_cast<double>(g * coring);
    // The thresholds for positive and negative detail differ only when the fraction of u is about
    // one half: u = 0.5 gives over = 0 and under = 1.
    const short over = toShort(u + 0.49), under = toShort(u + 0.5);
    // The positive part is taken into work first, while p still holds e; the negative part then
    // overwrites p. At most one of the two is nonzero when the thresholds are not negative, so
    // their sum is the cored detail.
    prim::subC(static_cast<const short*>(p), image.step, over, work.data, work.step, roi);  // e - T, at least 0
    prim::thresholdLT(work.data, work.step, roi, short{0});
    prim::addC(under, p, image.step, roi);  // e + R, at most 0
    prim::thresholdGT(p, image.step, roi, short{0});
    prim::addInPlace(static_cast<const short*>(p), image.step, work.data, work.step, roi);  // the cored detail
    prim::add(static_cast<const short*>(work.data), work.step, static_cast<const short*>(base.data), base.step, p,
              image.step, roi);
    return 1;
}

}  // namespace zazor
