/*
 * Connects the image buffer types (one plane, interleaved pixels, three planes) to the pixel
 * primitives. Templates hold the shared logic, and the exported functions fix the sample type and
 * comparison. Whole-image conversions and copies fit the destination to the source first;
 * compare-and-copy, sorting, blending, filling, region and border calls work in buffers the caller
 * has already sized. Masks and accumulators are scratch space passed in by the caller and
 * overwritten, so concurrent calls must not share them.
 */
#include "zazor/wrappers.h"

#include <cstring>

#include "bufutil.h"
#include "prim/arith.h"
#include "prim/compare.h"
#include "prim/convert.h"
#include "prim/copy.h"

namespace zazor {
namespace {

using detail::fitTo;
using detail::roiOf;

// ---- one plane, interleaved pixels, three planes ----

template <class S, class D>
void convertPlane(const ImageBuf<S>& src, ImageBuf<D>& dst) {
    // Has to come before dst.data and dst.step are read, since fitting the buffer may change them.
    fitTo(dst, src.size);
    prim::convert(src.data, src.step, dst.data, dst.step, roiOf(src));
}

template <class S, class D>
void convertPixels(const ImageBufC3<S>& src, ImageBufC3<D>& dst) {
    fitTo(dst, src.size);
    // The region counts pixels; the final 3 says how many samples each pixel has.
    prim::convert(src.data, src.step, dst.data, dst.step, roiOf(src), 3);
}

template <class S, class D>
void convertPlanes(const ImageBuf3<S>& src, ImageBuf3<D>& dst) {
    fitTo(dst, src.size);
    // The planes of one image share a step and a size, so a single fit covers all three.
    for (int k = 0; k < 3; ++k) prim::convert(src.plane[k], src.step, dst.plane[k], dst.step, roiOf(src));
}

template <class T>
void copyPlane(const ImageBuf<T>& src, ImageBuf<T>& dst) {
    fitTo(dst, src.size);
    prim::copy(src.data, src.step, dst.data, dst.step, roiOf(src));
}

template <class T>
void copyPlanes(const ImageBuf3<T>& src, ImageBuf3<T>& dst) {
    fitTo(dst, src.size);
    for (int k = 0; k < 3; ++k) prim::copy(src.plane[k], src.step, dst.plane[k], dst.step, roiOf(src));
}

// ---- compare and copy ----

// mask = window op dst over dst's size, then dst = window where the mask is
// set; the window of src starts at (x, y).
template <class T>
void copyWhere(const T* src, int srcStep, int x, int y, T* dst, int dstStep, prim::Size roi,
               ImageBuf<unsigned char>& mask, prim::Cmp op) {
    // Nothing here checks the window: x, y and roi must lie inside src, and the mask must be at
    // least as large as roi.
    const T* window = prim::pixelAt(src, srcStep, x, y);
    // The comparison is finished for the whole region before dst changes. With Greater, a window
    // sample of 9 over a dst sample of 5 sets the mask and dst becomes 9; equal samples leave dst
    // alone. Repeated calls with different offsets therefore build up a running maximum in dst, or
    // a minimum with Less.
    prim::compare(window, srcStep, static_cast<const T*>(dst), dstStep, mask.data, mask.step, roi, op);
    prim::copyMasked(window, srcStep, dst, dstStep, roi, mask.data, mask.step);
}

// Plane 0 alone decides, and the other two planes follow its mask, so the three samples of a pixel
// always come from the same place. Comparing per plane would mix colours from different pixels.
template <class T>
void copyWhereP3(const ImageBuf3<T>& src, int x, int y, ImageBuf3<T>& dst, ImageBuf<unsigned char>& mask,
                 prim::Cmp op) {
    const prim::Size roi = roiOf(dst);
    const T* window0 = prim::pixelAt(src.plane[0], src.step, x, y);
    // The mask must be complete before the loop, whose first pass overwrites the plane it was
    // computed from.
    prim::compare(window0, src.step, static_cast<const T*>(dst.plane[0]), dst.step, mask.data, mask.step, roi, op);
    for (int k = 0; k < 3; ++k)
        prim::copyMasked(prim::pixelAt(static_cast<const T*>(src.plane[k]), src.step, x, y), src.step, dst.plane[k],
                         dst.step, roi, mask.data, mask.step);
}

// Keeps the n smallest values seen at every pixel, ascending from stack[0]. The stack must already
// be in that order. Inserting 4 into 3, 5, 9 first replaces the 9, giving 3, 5, 4; then 5 moves up
// and 4 takes its place, giving 3, 4, 5; the comparison with 3 fails and ends the move. A value
// not below the largest entry changes nothing.
template <class T>
void insertSorted(const ImageBuf<T>& x, ImageBuf<T>* stack, int n, ImageBuf<unsigned char>& mask) {
    const prim::Size roi = roiOf(x);
    // Running from the top down frees a slot before the entry below moves into it; the other
    // direction would overwrite entries not yet moved.
    for (int k = n - 1; k >= 0; --k) {
        prim::compare(x.data, x.step, static_cast<const T*>(stack[k].data), stack[k].step, mask.data, mask.step, roi,
                      prim::Cmp::Less);
        // The top entry has no slot above it, so it is dropped where x is smaller.
        if (k != n - 1)
            prim::copyMasked(static_cast<const T*>(stack[k].data), stack[k].step, stack[k + 1].data,
                             stack[k + 1].step, roi, mask.data, mask.step);
        // Comes after the move up, or the old entry would be lost. This place for x is
        // provisional: if x is also below the next entry down, the next pass overwrites it.
        prim::copyMasked(x.data, x.step, stack[k].data, stack[k].step, roi, mask.data, mask.step);
    }
}

// ---- borders ----

template <class T>
void fillRun(T* p, int count, T value) {
    for (int i = 0; i < count; ++i) p[i] = value;
}

// Rows first (whole-row memory copies), then the side samples of every
// row. A side whose source row or column lies outside the plane is left.
template <class T>
void replicatePlane(T* plane, int step, ImageSize size, int top, int bottom, int left, int right) {
    const int w = size.width, h = size.height;
    if (!plane || w <= 0 || h <= 0) return;
    const std::size_t rowBytes = static_cast<std::size_t>(w) * sizeof(T);
    auto row = [&](int y) { return prim::rowAt(plane, step, y); };
    // With top = 2, rows 0 and 1 become copies of row 2. If top reaches h there is no such row and
    // the margin stays as it is.
    if (top > 0 && top < h)
        for (int y = 0; y < top; ++y) std::memcpy(row(y), row(top), rowBytes);
    // With h = 10 and bottom = 2, rows 8 and 9 become copies of row 7.
    if (bottom > 0 && bottom < h)
        for (int y = h - bottom; y < h; ++y) std::memcpy(row(y), row(h - bottom - 1), rowBytes);
    // Covers the margin rows too, after they were filled, so a corner gets the nearest inner
    // sample: with top = left = 2, sample (0, 0) ends up with the value of (2, 2).
    for (int y = 0; y < h; ++y) {
        T* r = row(y);
        if (left > 0 && left < w) fillRun(r, left, r[left]);
        // With w = 10 and right = 3, columns 7 to 9 take the value of column 6.
        if (right > 0 && right < w) fillRun(r + w - right, right, r[w - right - 1]);
    }
}

template <class T>
void replicatePlanes(ImageBuf3<T>& image, int top, int bottom, int left, int right) {
    for (T* plane : image.plane) replicatePlane(plane, image.step, image.size, top, bottom, left, right);
}

template <class T>
void copyBorder(const ImageBuf<T>& src, ImageBuf<T>& dst, int side, int band) {
    // A destination smaller than the source is left untouched. A larger one is accepted, and the
    // frame is then measured by the source's size.
    if (dst.size.width < src.size.width || dst.size.height < src.size.height) return;
    detail::copyFrame(static_cast<const T*>(src.data), src.step, dst.data, dst.step, src.size, side, band);
}

}  // namespace

void convertImage_32f8u_C1(const ImageBuf<float>& src, ImageBuf<unsigned char>& dst) { convertPlane(src, dst); }
void convertImage_8u32f_C1(const ImageBuf<unsigned char>& src, ImageBuf<float>& dst) { convertPlane(src, dst); }
void convertImage_8u16s_C1(const ImageBuf<unsigned char>& src, ImageBuf<short>& dst) { convertPlane(src, dst); }
void convertImage_16s8u_C1(const ImageBuf<short>& src, ImageBuf<unsigned char>& dst) { convertPlane(src, dst); }
void copyImage_8u_C1(const ImageBuf<unsigned char>& src, ImageBuf<unsigned char>& dst) { copyPlane(src, dst); }

void copyPlane_8u_P3C1(const ImageBuf3<unsigned char>& src, int k, ImageBuf<unsigned char>& dst) {
    fitTo(dst, src.size);
    // Checked after the fit, so an index outside 0..2 still sizes dst but copies no samples into
    // it.
    if (k < 0 || k > 2) return;
    prim::copy(src.plane[k], src.step, dst.data, dst.step, roiOf(src));
}

void copyImage_16s_C1(const ImageBuf<short>& src, ImageBuf<short>& dst) { copyPlane(src, dst); }
void copyImage_16s_P3(const ImageBuf3<short>& src, ImageBuf3<short>& dst) { copyPlanes(src, dst); }

// Joins the three planes into pixels, with plane 0 as the first sample of each.
void copyImage_16s_P3C3(const ImageBuf3<short>& src, ImageBufC3<short>& dst) {
    fitTo(dst, src.size);
    prim::planarToInterleaved(src.plane, src.step, dst.data, dst.step, roiOf(src));
}

void convertImage_16s32f_C1(const ImageBuf<short>& src, ImageBuf<float>& dst) { convertPlane(src, dst); }
void convertImage_16s32f_P3(const ImageBuf3<short>& src, ImageBuf3<float>& dst) { convertPlanes(src, dst); }
void copyImage_32f_P3(const ImageBuf3<float>& src, ImageBuf3<float>& dst) { copyPlanes(src, dst); }
void copyImage_8u_P3(const ImageBuf3<unsigned char>& src, ImageBuf3<unsigned char>& dst) { copyPlanes(src, dst); }
void convertImage_16u32f_P3(const ImageBuf3<unsigned short>& src, ImageBuf3<float>& dst) { convertPlanes(src, dst); }
void convertImage_16s32f_C3(const ImageBufC3<short>& src, ImageBufC3<float>& dst) { convertPixels(src, dst); }
void convertImage_16u32f_C3(const ImageBufC3<unsigned short>& src, ImageBufC3<float>& dst) { convertPixels(src, dst); }
void convertImage_32f16s_C1(const ImageBuf<float>& src, ImageBuf<short>& dst) { convertPlane(src, dst); }
void convertImage_32f16s_P3(const ImageBuf3<float>& src, ImageBuf3<short>& dst) { convertPlanes(src, dst); }
void convertImage_32f16u_P3(const ImageBuf3<float>& src, ImageBuf3<unsigned short>& dst) { convertPlanes(src, dst); }
void convertImage_32f16s_C3(const ImageBufC3<float>& src, ImageBufC3<short>& dst) { convertPixels(src, dst); }
void convertImage_32f16u_C3(const ImageBufC3<float>& src, ImageBufC3<unsigned short>& dst) { convertPixels(src, dst); }

void copyImage_8u_C3(const ImageBufC3<unsigned char>& src, ImageBufC3<unsigned char>& dst) {
    fitTo(dst, src.size);
    prim::copy(src.data, src.step, dst.data, dst.step, roiOf(src), 3);
}

void copyImage_32f_C1(const ImageBuf<float>& src, ImageBuf<float>& dst) { copyPlane(src, dst); }

void copyRegion_16s_C1(const ImageBuf<short>& src, ImageRect r, ImageBuf<short>& dst) {
    // Comparing with the width left after x avoids the sum r.x + r.width, which could overflow. In
    // a plane 100 wide, x = 90 allows a width of up to 10.
    const bool inside = r.x >= 0 && r.y >= 0 && r.width <= src.size.width - r.x && r.height <= src.size.height - r.y;
    // The destination is not resized: the region goes to its top left corner and samples beyond it
    // keep their values. A region that does not fit either image copies nothing.
    if (!inside || r.width > dst.size.width || r.height > dst.size.height) return;
    prim::copy(prim::pixelAt(src.data, src.step, r.x, r.y), src.step, dst.data, dst.step, {r.width, r.height});
}

void setImage_32f_C1(ImageBuf<float>& image, float value) {
    prim::set(value, image.data, image.step, roiOf(image));
}
void setImage_32f_P3(ImageBuf3<float>& image, float value) {
    for (float* plane : image.plane) prim::set(value, plane, image.step, roiOf(image));
}
// The integer fills take the value before the image, the float fills after it.
void setImage_16s_C1(short value, ImageBuf<short>& image) { prim::set(value, image.data, image.step, roiOf(image)); }
void setImage_16s_P3(short value, ImageBuf3<short>& image) {
    for (short* plane : image.plane) prim::set(value, plane, image.step, roiOf(image));
}
void setImage_8u_C1(unsigned char value, ImageBuf<unsigned char>& image) {
    prim::set(value, image.data, image.step, roiOf(image));
}
void setImage_8u_P3(const unsigned char values[3], ImageBuf3<unsigned char>& image) {
    for (int k = 0; k < 3; ++k) prim::set(values[k], image.plane[k], image.step, roiOf(image));
}

// Leaves the larger of the two samples in b. The region is the size of a, so b and the mask must
// be at least that large.
void copyWhereGreaterImage_8u_C1(const ImageBuf<unsigned char>& a, ImageBuf<unsigned char>& b,
                                 ImageBuf<unsigned char>& mask) {
    copyWhere(a.data, a.step, 0, 0, b.data, b.step, roiOf(a), mask, prim::Cmp::Greater);
}
void copyWhereLessImage_8u_C1(const ImageBuf<unsigned char>& a, ImageBuf<unsigned char>& b,
                              ImageBuf<unsigned char>& mask) {
    copyWhere(a.data, a.step, 0, 0, b.data, b.step, roiOf(a), mask, prim::Cmp::Less);
}
// Here the region is the size of dst, so src must reach at least x + dst width and y + dst height.
void copyWhereGreater_8u_C1(const ImageBuf<unsigned char>& src, int x, int y, ImageBuf<unsigned char>& dst,
                            ImageBuf<unsigned char>& mask) {
    copyWhere(src.data, src.step, x, y, dst.data, dst.step, roiOf(dst), mask, prim::Cmp::Greater);
}
void copyWhereLess_8u_C1(const ImageBuf<unsigned char>& src, int x, int y, ImageBuf<unsigned char>& dst,
                         ImageBuf<unsigned char>& mask) {
    copyWhere(src.data, src.step, x, y, dst.data, dst.step, roiOf(dst), mask, prim::Cmp::Less);
}
void copyWhereGreater_16s_C1(const ImageBuf<short>& src, int x, int y, ImageBuf<short>& dst,
                             ImageBuf<unsigned char>& mask) {
    copyWhere(src.data, src.step, x, y, dst.data, dst.step, roiOf(dst), mask, prim::Cmp::Greater);
}
void copyWhereLess_16s_C1(const ImageBuf<short>& src, int x, int y, ImageBuf<short>& dst,
                          ImageBuf<unsigned char>& mask) {
    copyWhere(src.data, src.step, x, y, dst.data, dst.step, roiOf(dst), mask, prim::Cmp::Less);
}
// Picks whole pixels by their first plane, so the result is not a maximum for planes 1 and 2.
void copyWhereGreater_8u_P3(const ImageBuf3<unsigned char>& src, int x, int y, ImageBuf3<unsigned char>& dst,
                            ImageBuf<unsigned char>& mask) {
    copyWhereP3(src, x, y, dst, mask, prim::Cmp::Greater);
}
void copyWhereLess_8u_P3(const ImageBuf3<unsigned char>& src, int x, int y, ImageBuf3<unsigned char>& dst,
                         ImageBuf<unsigned char>& mask) {
    copyWhereP3(src, x, y, dst, mask, prim::Cmp::Less);
}

// Here stack points to n separate images, each at least as large as x, as is the mask.
void insertSorted_8u_C1(const ImageBuf<unsigned char>& x, ImageBuf<unsigned char>* stack, int n,
                        ImageBuf<unsigned char>& mask) {
    insertSorted(x, stack, n, mask);
}
void insertSorted_16s_C1(const ImageBuf<short>& x, ImageBuf<short>* stack, int n, ImageBuf<unsigned char>& mask) {
    insertSorted(x, stack, n, mask);
}

// Computes (a * weightA + b * weightB) / 255 into b. With a = 200 at weight 102 and b = 100 at
// weight 153, the products sum to 35700 and the result is 140. Brightness is kept where the two
// weights add up to 255, which nothing here enforces.
void blendPlanes_8u_P3(const ImageBuf3<unsigned char>& a, const ImageBuf<unsigned char>& weightA,
                       ImageBuf3<unsigned char>& b, const ImageBuf<unsigned char>& weightB,
                       ImageBuf<float>& accumulator) {
    const prim::Size roi = roiOf(a);
    for (int k = 0; k < 3; ++k) {
        // The accumulator is reused for all three planes, so without this a plane would include
        // the one before it.
        prim::set(0.0f, accumulator.data, accumulator.step, roiOf(accumulator));
        prim::addProduct(a.plane[k], a.step, weightA.data, weightA.step, accumulator.data, accumulator.step, roi);
        prim::addProduct(static_cast<const unsigned char*>(b.plane[k]), b.step, weightB.data, weightB.step,
                         accumulator.data, accumulator.step, roi);
        prim::mulC(0.003921569f, accumulator.data, accumulator.step, roi);
        // b is an input as well as the output, so it is written only once both products are in the
        // accumulator.
        prim::convert(accumulator.data, accumulator.step, b.plane[k], b.step, roi);
    }
}

void replicateBorder_32f_P3(ImageBuf3<float>& image, int top, int bottom, int left, int right) {
    replicatePlanes(image, top, bottom, left, right);
}
void replicateBorder_16s_P3(ImageBuf3<short>& image, int top, int bottom, int left, int right) {
    replicatePlanes(image, top, bottom, left, right);
}
void replicateBorder_8u_P3(ImageBuf3<unsigned char>& image, int top, int bottom, int left, int right) {
    replicatePlanes(image, top, bottom, left, right);
}
void replicateBorder_16s_C1(ImageBuf<short>& image, int top, int bottom, int left, int right) {
    replicatePlane(image.data, image.step, image.size, top, bottom, left, right);
}
void replicateBorder_16u_C1(ImageBuf<unsigned short>& image, int top, int bottom, int left, int right) {
    replicatePlane(image.data, image.step, image.size, top, bottom, left, right);
}
void replicateBorder_8u_C1(ImageBuf<unsigned char>& image, int top, int bottom, int left, int right) {
    replicatePlane(image.data, image.step, image.size, top, bottom, left, right);
}

// Takes the side margins before top and bottom, unlike the other border functions. Corners differ
// too: they keep what the row copies brought. With top = left = 2, sample (0, 0) gets the old
// value of column 0 in row 2, not the inner sample at column 2.
void replicateBorder_32f_C1(ImageBuf<float>& image, int left, int right, int top, int bottom) {
    const int w = image.size.width, h = image.size.height;
    float* p = image.data;
    if (!p || w <= 0 || h <= 0) return;
    const prim::Size oneRow{w, 1};
    if (top > 0 && top < h)
        for (int y = 0; y < top; ++y)
            prim::copy(prim::rowAt(p, image.step, top), image.step, prim::rowAt(p, image.step, y), image.step, oneRow);
    if (bottom > 0 && bottom < h)
        for (int y = h - bottom; y < h; ++y)
            prim::copy(prim::rowAt(p, image.step, h - bottom - 1), image.step, prim::rowAt(p, image.step, y),
                       image.step, oneRow);
    // Whole columns over the rows between the margins only.
    const int firstRow = top > 0 ? top : 0, rows = h - firstRow - (bottom > 0 ? bottom : 0);
    // When top and bottom together use up the height, no inner rows remain and the side margins
    // are not filled at all.
    if (rows <= 0) return;
    const prim::Size column{1, rows};
    float* band = prim::rowAt(p, image.step, firstRow);
    // The source column lies just inside the margin and is never written by this loop, so every
    // column receives the same original samples.
    if (left > 0 && left < w)
        for (int x = 0; x < left; ++x) prim::copy(band + left, image.step, band + x, image.step, column);
    if (right > 0 && right < w)
        for (int x = w - right; x < w; ++x) prim::copy(band + w - right - 1, image.step, band + x, image.step, column);
}

// Unlike the whole-image copies, the three border copies never size dst; it must already be at
// least as large as src.
void copyBorder_32f_C1(const ImageBuf<float>& src, ImageBuf<float>& dst, int side, int band) {
    copyBorder(src, dst, side, band);
}
void copyBorder_16s_C1(const ImageBuf<short>& src, ImageBuf<short>& dst, int side, int band) {
    copyBorder(src, dst, side, band);
}
void copyBorder_8u_C1(const ImageBuf<unsigned char>& src, ImageBuf<unsigned char>& dst, int side, int band) {
    copyBorder(src, dst, side, band);
}

}  // namespace zazor
