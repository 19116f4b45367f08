// Blocks of four-sample frames to and from planes, whole packed frames to
// and from planes, and field copies.
#include "zazor/frameconv.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "bufutil.h"
#include "entrycheck.h"
#include "prim/arith.h"
#include "prim/colour.h"
#include "prim/compare.h"
#include "prim/convert.h"
#include "prim/copy.h"
#include "zazor/colourconv.h"
#include "zazor/wrappers.h"

namespace zazor {

namespace {

using detail::frameOk;
using detail::roiOf;
using u8 = unsigned char;
using u16 = unsigned short;

// `rows` rows of `samples` samples of T from `base` on, `step` bytes apart.
template <class T>
bool rowsOk(const T* base, std::int64_t step, std::int64_t samples, std::int64_t rows) {
    // step is in bytes already, while samples still has to be multiplied by the sample size; both
    // stay in 64 bits.
    const auto size = static_cast<std::int64_t>(sizeof(T));
    return detail::bytesOk(base, step, samples * size, rows);
}

// One axis of the clip rule: the pad before the frame, the first frame
// index, the copied length and the pad after it.
struct Span {
    // before + length + after adds up to the block's size on this axis. length is zero or negative
    // when the block misses the frame.
    int before = 0, first = 0, length = 0, after = 0;
};

// With a frame of 100 and a size of 64, origin -10 gives before = 10, length = 54 and after = 0;
// origin 80 gives first = 80, length = 20 and after = 44; origin 120 gives length = -20, which
// overlaps() turns down.
Span clipSpan(int origin, int size, int frame) {
    Span s;
    // Capping the pad at size keeps inner from going negative for a block far before the frame:
    // origin -100 with size 64 gives before = 64 and length = 0.
    if (origin < 0) s.before = size < -origin ? size : -origin;
    else s.first = origin;
    const int inner = size - s.before;
    s.length = s.first + inner > frame ? frame - s.first : inner;
    s.after = size - s.before - s.length;
    return s;
}

// The clip rule in both directions for a block of `block` at (x, y).
struct Clip {
    Span cols, rows;
    // Has to hold before the spans are used for pointers or copy sizes, since a length can
    // otherwise be negative.
    bool overlaps() const { return cols.length >= 1 && rows.length >= 1; }
    prim::Size inFrame() const { return {cols.length, rows.length}; }
};

// Meant for reading: the block may hang over an edge of the frame, and the part outside is padded.
// Writing goes through writePart(), which refuses a negative position instead.
Clip clipBlock(ImageSize block, int x, int y, int imgW, int imgH) {
    return {clipSpan(x, block.width, imgW), clipSpan(y, block.height, imgH)};
}

// redAt moves the pointer onto red, so that offsets 0, 1 and 2 from there reach red, green and
// blue in either layout.
template <class T>
T* framePixel(T* frame, int step, int x, int y, int redAt) {
    return prim::pixelAt(frame, step, 4 * x + redAt, y);
}

// The place of the first copied pixel. The pads before it stay unset until replicate() runs.
template <class T>
T* padAt(T* plane, int step, const Clip& c) {
    return prim::pixelAt(plane, step, c.cols.before, c.rows.before);
}

// These overloads differ in sample type and plane count, which lets the templates below call one
// name. The row pads are passed before the column pads.
void replicate(ImageBuf<u8>& image, const Clip& c) {
    replicateBorder_8u_C1(image, c.rows.before, c.rows.after, c.cols.before, c.cols.after);
}
void replicate(ImageBuf<u16>& image, const Clip& c) {
    replicateBorder_16u_C1(image, c.rows.before, c.rows.after, c.cols.before, c.cols.after);
}
void replicate(ImageBuf<short>& image, const Clip& c) {
    replicateBorder_16s_C1(image, c.rows.before, c.rows.after, c.cols.before, c.cols.after);
}
void replicate(ImageBuf3<u8>& image, const Clip& c) {
    replicateBorder_8u_P3(image, c.rows.before, c.rows.after, c.cols.before, c.cols.after);
}
void replicate(ImageBuf3<float>& image, const Clip& c) {
    replicateBorder_32f_P3(image, c.rows.before, c.rows.after, c.cols.before, c.cols.after);
}

// Red, green and blue of the in-frame part into three planes of the
// block's size at the clip's pad, then the pads filled.
template <int RedAt>
void colourPlanesOfBlock(const u8* src, int srcStep, const Clip& c, ImageBuf3<u8>& rgb) {
    // rgb must already have the size the clip was made for, or the pads would not line up with its
    // edges.
    const u8* from = framePixel(src, srcStep, c.cols.first, c.rows.first, RedAt);
    for (int k = 0; k < 3; ++k)
        prim::copyChannel(from + k, srcStep, 4, padAt(rgb.plane[k], rgb.step, c), rgb.step, 1, c.inFrame());
    replicate(rgb, c);
}

// Reads one colour at a time through a single integer scratch plane, so each colour has to reach
// its float plane before the next overwrites it. The size of planes sets the block. Returns 0 with
// planes untouched when the frame is refused or the block misses it.
template <int RedAt, class T>
int xrgbToPlanes(const T* src, int srcStep, int imgW, int imgH, int x, int y, ImageBuf3<float>& planes,
                 ImageBuf<T>& scratch) {
    if (!frameOk(src, srcStep, imgW, imgH)) return 0;
    const ImageSize block = planes.size;
    const Clip c = clipBlock(block, x, y, imgW, imgH);
    if (!c.overlaps()) return 0;
    detail::fitTo(scratch, block);
    const T* from = framePixel(src, srcStep, c.cols.first, c.rows.first, RedAt);
    for (int k = 0; k < 3; ++k) {
        prim::copyChannel(from + k, srcStep, 4, padAt(scratch.data, scratch.step, c), scratch.step, 1, c.inFrame());
        // Padding ahead of the conversion lets one call convert the entire block, borders
        // included.
        replicate(scratch, c);
        prim::convert(scratch.data, scratch.step, planes.plane[k], planes.step, roiOf(block));
    }
    return 1;
}

// Guards the buffer side of a write: the part taken at (x, y) must fit inside the planes or the
// scratch.
bool covers(ImageSize size, int x, int y, int w, int h) {
    return x >= 0 && y >= 0 && x + w <= size.width && y + h <= size.height;
}

// The write rule: the part of a w x h block at (x, y) that lies in the
// frame; refused (nullopt-like false) for a position outside it.
struct Part {
    // A zero or negative w or h makes the part empty, which the writers below report as 1 with
    // nothing written.
    int w = 0, h = 0;
    prim::Size size() const { return {w, h}; }
    bool empty() const { return w <= 0 || h <= 0; }
};

// x = 1900 with w = 64 in a frame 1920 wide gives part.w = 20. A refused position leaves part as
// it was.
bool writePart(int imgW, int imgH, int x, int y, int w, int h, Part& part) {
    if (x < 0 || y < 0 || x >= imgW || y >= imgH) return false;
    part.w = x + w > imgW ? imgW - x : w;
    part.h = y + h > imgH ? imgH - y : h;
    return true;
}

// Writes float planes into the frame one colour at a time. (bx, by) applies to planes and scratch
// alike, so both must cover the part there; scratch is not resized here. The fourth sample of each
// pixel keeps its value.
template <int RedAt, class T>
int planesToXrgb(ImageBuf3<float>& planes, int bx, int by, T* dst, int dstStep, int imgW, int imgH, int x, int y,
                 int w, int h, ImageBuf<T>& scratch) {
    Part p;
    if (!frameOk(dst, dstStep, imgW, imgH) || !writePart(imgW, imgH, x, y, w, h, p)) return 0;
    if (p.empty()) return 1;
    // The test uses the clipped part, not w x h, so a block that hangs over the frame's edge needs
    // planes only for what falls inside.
    if (!covers(planes.size, bx, by, p.w, p.h) || !covers(scratch.size, bx, by, p.w, p.h)) return 0;
    T* to = framePixel(dst, dstStep, x, y, RedAt);
    T* through = prim::pixelAt(scratch.data, scratch.step, bx, by);
    for (int k = 0; k < 3; ++k) {
        float* from = prim::pixelAt(planes.plane[k], planes.step, bx, by);
        // Works in place: with a 16-bit frame the caller's planes themselves are capped within the
        // part, so a 40000.0 in them is 32768.0 after the call. The 8-bit form has no such step.
        if constexpr (sizeof(T) == 2) prim::thresholdGT(from, planes.step, p.size(), 32768.0f);
        prim::convert(from, planes.step, through, scratch.step, p.size());
        prim::copyChannel(through, scratch.step, 1, to + k, dstStep, 4, p.size());
    }
    return 1;
}

// Three planes (at the same offset, one step) into the colour samples.
template <int RedAt, class T>
void planesIntoFrame(const T* const from[3], int fromStep, T* to, int dstStep, prim::Size part) {
    // The target pointer is already on the red sample, so RedAt plays no further part here.
    for (int k = 0; k < 3; ++k) prim::copyChannel(from[k], fromStep, 1, to + k, dstStep, 4, part);
}

// Signed planes into an unsigned frame: a sample below 0 becomes 0.
void signedIntoFrame(const short* from, int fromStep, u16* to, int toStep, prim::Size part) {
    for (int y = 0; y < part.height; ++y) {
        const short* s = prim::rowAt(from, fromStep, y);
        u16* d = prim::rowAt(to, toStep, y);
        // The target is one colour of a four-sample pixel, hence the factor 4. Without the test
        // the cast would wrap, and -1 would become 65535.
        for (int x = 0; x < part.width; ++x) d[4 * x] = static_cast<u16>(s[x] < 0 ? 0 : s[x]);
    }
}

// Three 8-bit planes of one size and step, Y, Cb, Cr (convert != 0) or
// R, G, B, into a block of the frame by the write rule.
template <int RedAt>
int yCbCrPlanesToFrame(const u8* const planes[3], int step, ImageSize size, int bx, int by, u8* dst, int dstStep,
                       int imgW, int imgH, int x, int y, int w, int h, int convert, ImageBuf3<u8>& scratch) {
    // A refusal returns 0 and an empty part 1, both before the frame is written. The scratch is
    // checked on the converting path only, so a call with convert = 0 does not depend on its size.
    Part p;
    if (!frameOk(dst, dstStep, imgW, imgH) || !writePart(imgW, imgH, x, y, w, h, p)) return 0;
    if (p.empty()) return 1;
    if (!covers(size, bx, by, p.w, p.h)) return 0;
    const u8* from[3];
    for (int k = 0; k < 3; ++k) from[k] = prim::pixelAt(planes[k], step, bx, by);
    u8* to = framePixel(dst, dstStep, x, y, RedAt);
    if (!convert) {
        planesIntoFrame<RedAt>(from, step, to, dstStep, p.size());
        return 1;
    }
    if (!covers(scratch.size, bx, by, p.w, p.h)) return 0;
    u8* through[3];
    // The converted part sits at the same (bx, by) in the scratch as in the planes, which is why
    // the check above used that offset.
    for (int k = 0; k < 3; ++k) through[k] = prim::pixelAt(scratch.plane[k], scratch.step, bx, by);
    prim::yCbCrToRgb(from, step, through, scratch.step, p.size());
    const u8* const back[3] = {through[0], through[1], through[2]};
    planesIntoFrame<RedAt>(back, scratch.step, to, dstStep, p.size());
    return 1;
}

// Serves both directions; toField decides which side is the source. Both buffers are tightly
// packed, three samples per pixel with no row padding, and must not overlap because rows go
// through memcpy. Refused arguments return silently with nothing copied.
template <class T>
void copyField(int parity, T* image, int width, int height, T* field, bool toField) {
    const std::int64_t rowSamples = 3 * std::int64_t{width};
    const std::int64_t rowBytes = rowSamples * static_cast<std::int64_t>(sizeof(T));
    if ((parity != 0 && parity != 1) || height / 2 < 1 || !rowsOk(image, rowBytes, rowSamples, height) ||
        !rowsOk(field, rowBytes, rowSamples, height / 2))
        return;
    const std::size_t row = static_cast<std::size_t>(3) * width;
    // Field row i pairs with image row parity + 2 * i. With height 5, parity 0 covers rows 0 and 2
    // and parity 1 covers rows 1 and 3; row 4 belongs to neither.
    for (int i = 0; i < height / 2; ++i) {
        T* imageRow = image + (static_cast<std::size_t>(parity) + 2 * static_cast<std::size_t>(i)) * row;
        T* fieldRow = field + static_cast<std::size_t>(i) * row;
        if (toField) std::memcpy(fieldRow, imageRow, row * sizeof(T));
        else std::memcpy(imageRow, fieldRow, row * sizeof(T));
    }
}

template <class T>
void growTo(ImageBuf3<T>& buffer, ImageSize size) {
    // A buffer that is large enough keeps its size, so later code must take its extents from the
    // block and not from the buffer. If one side is too small, both are set anew: a 100 x 50
    // buffer asked for 80 x 60 is fitted to 80 x 60.
    if (buffer.size.width < size.width || buffer.size.height < size.height) detail::fitTo(buffer, size);
}

// Treats src as the frame and the size of dst as the block, so (x, y) may be negative or the block
// run past src; what is missing repeats the nearest edge. Returns 0 without writing when nothing
// overlaps or a buffer has no data.
template <class T>
int copyBlockReplicate(const ImageBuf<T>& src, int x, int y, ImageBuf<T>& dst) {
    const Clip c = clipBlock(dst.size, x, y, src.size.width, src.size.height);
    if (!c.overlaps() || !src.data || !dst.data) return 0;
    prim::copy(prim::pixelAt(static_cast<const T*>(src.data), src.step, c.cols.first, c.rows.first), src.step,
               padAt(dst.data, dst.step, c), dst.step, c.inFrame());
    replicate(dst, c);
    return 1;
}

}  // namespace

// T follows from the pointer type, so this form and the 16-bit one share a body; the scratch must
// have the frame's sample type.
template <int RedAt>
int xrgbToPlanes_8u32f(const u8* src, int srcStep, int imgW, int imgH, int x, int y, ImageBuf3<float>& planes,
                       ImageBuf<u8>& scratch) {
    return xrgbToPlanes<RedAt>(src, srcStep, imgW, imgH, x, y, planes, scratch);
}

template <int RedAt>
int xrgbToPlanes_16u32f(const u16* src, int srcStep, int imgW, int imgH, int x, int y, ImageBuf3<float>& planes,
                        ImageBuf<u16>& scratch) {
    return xrgbToPlanes<RedAt>(src, srcStep, imgW, imgH, x, y, planes, scratch);
}

namespace {

// The block of `size` at (x, y) of the image into Y, Cb, Cr planes of one
// row step, through R, G, B planes in rgbScratch.
template <int RedAt>
int xrgbBlockToYCbCr(const u8* src, int srcStep, int imgW, int imgH, int x, int y, ImageSize size,
                     u8* const planes[3], int step, ImageBuf3<u8>& rgbScratch) {
    // The pads are filled in RGB and the conversion then covers the full block, so no padding of
    // Y, Cb and Cr is needed. A return of 0 comes before either the scratch or the output planes
    // are changed.
    if (!frameOk(src, srcStep, imgW, imgH)) return 0;
    const Clip c = clipBlock(size, x, y, imgW, imgH);
    if (!c.overlaps()) return 0;
    detail::fitTo(rgbScratch, size);
    colourPlanesOfBlock<RedAt>(src, srcStep, c, rgbScratch);
    prim::rgbToYCbCr(rgbScratch.plane, rgbScratch.step, planes, step, roiOf(size));
    return 1;
}

}  // namespace

template <int RedAt>
int xrgbToYCbCr_8u_P3(const u8* src, int srcStep, int imgW, int imgH, int x, int y, ImageBuf3<u8>& ycbcr,
                      ImageBuf3<u8>& rgbScratch) {
    u8* const planes[3] = {ycbcr.plane[0], ycbcr.plane[1], ycbcr.plane[2]};
    return xrgbBlockToYCbCr<RedAt>(src, srcStep, imgW, imgH, x, y, ycbcr.size, planes, ycbcr.step, rgbScratch);
}

template <int RedAt>
int xrgbToYCbCrBufs_8u(const u8* src, int srcStep, int imgW, int imgH, int x, int y, ImageBuf<u8>& Y,
                       ImageBuf<u8>& Cb, ImageBuf<u8>& Cr, ImageBuf3<u8>& rgbScratch) {
    // The size and step of Y stand for all three planes, so Cb and Cr must be allocated alike.
    u8* const planes[3] = {Y.data, Cb.data, Cr.data};
    return xrgbBlockToYCbCr<RedAt>(src, srcStep, imgW, imgH, x, y, Y.size, planes, Y.step, rgbScratch);
}

// Goes through float planes: the samples are converted to float at their place in the block,
// padded, turned into YCbCr over the range 0 to 32767 and cut to short. The size and step of Y are
// applied to Cb and Cr too, so the three must match.
template <int RedAt>
int xrgbToYCbCrBufs_16s(const u16* src, int srcStep, int imgW, int imgH, int x, int y, ImageBuf<short>& Y,
                        ImageBuf<short>& Cb, ImageBuf<short>& Cr, ImageBuf3<short>& rgbScratch) {
    if (!frameOk(src, srcStep, imgW, imgH)) return 0;
    const ImageSize block = Y.size;
    const Clip c = clipBlock(block, x, y, imgW, imgH);
    if (!c.overlaps()) return 0;
    // The scratch may stay larger than the block; only the in-frame part at its top-left corner is
    // used.
    growTo(rgbScratch, block);
    ImageBuf3<float> work(block.width, block.height);
    const u16* from = framePixel(src, srcStep, c.cols.first, c.rows.first, RedAt);
    for (int k = 0; k < 3; ++k) {
        // The scratch holds the samples' bits; they are read back unsigned,
        // so the host's white (32768) stays white.
        u16* samples = reinterpret_cast<u16*>(rgbScratch.plane[k]);
        // The aliasing rules allow short storage to be accessed as unsigned short. The samples go
        // to the scratch's corner without the pad offset, which is applied when they are written
        // into work. A sample of 32768 read back as short would be -32768.
        prim::copyChannel(from + k, srcStep, 4, samples, rgbScratch.step, 1, c.inFrame());
        prim::convert(static_cast<const u16*>(samples), rgbScratch.step, padAt(work.plane[k], work.step, c),
                      work.step, c.inFrame());
    }
    // One call after the loop pads the three planes together, so the colour conversion sees a
    // complete block.
    replicate(work, c);
    convertRGBToYCbCr_32f_P3(work, 0.0f, 32767.0f);
    short* const out[3] = {Y.data, Cb.data, Cr.data};
    // Fractions are dropped and not rounded to the nearest value: 100.9 is stored as 100.
    for (int k = 0; k < 3; ++k)
        prim::convert(work.plane[k], work.step, out[k], Y.step, roiOf(block), 1, prim::Round::Zero);
    return 1;
}

// Needs no scratch, since the grey values are formed straight at the pad offset in luma. The size
// of luma sets the block.
template <int RedAt>
int xrgbToLuma_8u_C1(const u8* src, int srcStep, int imgW, int imgH, int x, int y, ImageBuf<u8>& luma) {
    if (!frameOk(src, srcStep, imgW, imgH)) return 0;
    const Clip c = clipBlock(luma.size, x, y, imgW, imgH);
    if (!c.overlaps()) return 0;
    u8* to = padAt(luma.data, luma.step, c);
    prim::greyOfFourSamples(framePixel(src, srcStep, c.cols.first, c.rows.first, RedAt), srcStep, to, luma.step,
                            c.inFrame());
    // Only the in-frame part gets the 16, so replicate() must come afterwards to spread finished
    // values into the pads.
    prim::addC(u8{16}, to, luma.step, c.inFrame());
    replicate(luma, c);
    return 1;
}

int copyBlockReplicate_8u_C1(const ImageBuf<u8>& src, int x, int y, ImageBuf<u8>& dst) {
    return copyBlockReplicate(src, x, y, dst);
}
int copyBlockReplicate_16s_C1(const ImageBuf<short>& src, int x, int y, ImageBuf<short>& dst) {
    return copyBlockReplicate(src, x, y, dst);
}

template <int RedAt>
int planesToXrgb_32f8u(ImageBuf3<float>& planes, int bx, int by, u8* dst, int dstStep, int imgW, int imgH, int x,
                       int y, int w, int h, ImageBuf<u8>& scratch) {
    return planesToXrgb<RedAt>(planes, bx, by, dst, dstStep, imgW, imgH, x, y, w, h, scratch);
}

template <int RedAt>
int planesToXrgb_32f16u(ImageBuf3<float>& planes, int bx, int by, u16* dst, int dstStep, int imgW, int imgH, int x,
                        int y, int w, int h, ImageBuf<u16>& scratch) {
    return planesToXrgb<RedAt>(planes, bx, by, dst, dstStep, imgW, imgH, x, y, w, h, scratch);
}

template <int RedAt>
int yCbCrBufsToXrgb_8u(ImageBuf<u8>& Y, ImageBuf<u8>& Cb, ImageBuf<u8>& Cr, int bx, int by, u8* dst, int dstStep,
                       int imgW, int imgH, int x, int y, int w, int h, int convert, ImageBuf3<u8>& scratch) {
    // One step and one size are handed on for the three planes, so buffers that differ in either
    // are refused before the frame is touched.
    if (Cb.size != Y.size || Cr.size != Y.size || Cb.step != Y.step || Cr.step != Y.step) return 0;
    const u8* const planes[3] = {Y.data, Cb.data, Cr.data};
    return yCbCrPlanesToFrame<RedAt>(planes, Y.step, Y.size, bx, by, dst, dstStep, imgW, imgH, x, y, w, h, convert,
                                     scratch);
}

template <int RedAt>
int yCbCrToXrgb_8u_P3(ImageBuf3<u8>& planes, int bx, int by, u8* dst, int dstStep, int imgW, int imgH, int x,
                      int y, int w, int h, int convert, ImageBuf3<u8>& scratch) {
    const u8* const in[3] = {planes.plane[0], planes.plane[1], planes.plane[2]};
    return yCbCrPlanesToFrame<RedAt>(in, planes.step, planes.size, bx, by, dst, dstStep, imgW, imgH, x, y, w, h,
                                     convert, scratch);
}

// Here the three buffers may differ in size and step, as each is checked and addressed on its own.
// (bx, by) applies to them only and not to the scratch, unlike in the 8-bit form.
template <int RedAt>
int yCbCrBufsToXrgb_16s(ImageBuf<short>& Y, ImageBuf<short>& Cb, ImageBuf<short>& Cr, int bx, int by, u16* dst,
                        int dstStep, int imgW, int imgH, int x, int y, int w, int h, int convert,
                        ImageBuf3<short>& scratch) {
    Part p;
    if (!frameOk(dst, dstStep, imgW, imgH) || !writePart(imgW, imgH, x, y, w, h, p)) return 0;
    if (p.empty()) return 1;
    if (!covers(Y.size, bx, by, p.w, p.h) || !covers(Cb.size, bx, by, p.w, p.h) || !covers(Cr.size, bx, by, p.w, p.h))
        return 0;
    const ImageBuf<short>* in[3] = {&Y, &Cb, &Cr};
    u16* to = framePixel(dst, dstStep, x, y, RedAt);
    // This path skips the float and scratch stages, but negative samples still become 0 on the way
    // into the frame.
    if (!convert) {
        for (int k = 0; k < 3; ++k)
            signedIntoFrame(prim::pixelAt(static_cast<const short*>(in[k]->data), in[k]->step, bx, by), in[k]->step,
                            to + k, dstStep, p.size());
        return 1;
    }
    // The converted part is written at the scratch's corner, so p.w x p.h is enough whatever (bx,
    // by) is.
    if (scratch.size.width < p.w || scratch.size.height < p.h) return 0;
    ImageBuf3<float> work(p.w, p.h);
    for (int k = 0; k < 3; ++k)
        prim::convert(prim::pixelAt(static_cast<const short*>(in[k]->data), in[k]->step, bx, by), in[k]->step,
                      work.plane[k], work.step, p.size());
    convertYCbCrToRGB_32f_P3(work, 0.0f, 32767.0f);
    for (int k = 0; k < 3; ++k) {
        // Truncation comes first and the clamp second: -0.6 becomes 0 in the conversion, while
        // -3.0 stays -3 in the scratch until signedIntoFrame() raises it to 0.
        prim::convert(work.plane[k], work.step, scratch.plane[k], scratch.step, p.size(), 1, prim::Round::Zero);
        signedIntoFrame(scratch.plane[k], scratch.step, to + k, dstStep, p.size());
    }
    return 1;
}

// The width is taken from ycbcr and not from the unnamed parameter, so each source row has to hold
// ycbcr.size.width pixels. srcStep is in bytes.
void rgbToYCbCr_8u_C3P3(const u8* src, int srcStep, int /*width*/, int rows, ImageBuf3<u8>& ycbcr,
                        ImageBuf3<u8>& rgbScratch) {
    const int h = std::min(ycbcr.size.height, rows);
    if (!src || (h > 0 && !rowsOk(src, srcStep, 3 * std::int64_t{ycbcr.size.width}, rows))) return;
    // The scratch may end up larger than the planes, so the conversion below is limited by the
    // region of ycbcr.
    growTo(rgbScratch, ycbcr.size);
    if (h > 0) prim::interleavedToPlanar(src, srcStep, rgbScratch.plane, rgbScratch.step, {ycbcr.size.width, h});
    u8* const out[3] = {ycbcr.plane[0], ycbcr.plane[1], ycbcr.plane[2]};
    prim::rgbToYCbCr(rgbScratch.plane, rgbScratch.step, out, ycbcr.step, roiOf(ycbcr));
}

// srcStep counts samples here, not bytes as in the 8-bit form: the check doubles it, and the row
// pointer adds it directly to a short pointer.
void rgbToYUV_16s_C3P3(const short* src, int srcStep, int cols, int rows, ImageBuf3<short>& yuv) {
    const ImageSize size = yuv.size;
    const int w = std::min(cols, size.width), h = std::min(rows, size.height);
    if (!src || (w > 0 && h > 0 && !rowsOk(src, 2 * std::int64_t{srcStep}, 3 * std::int64_t{cols}, rows))) return;
    ImageBufC3<u16> rgb;
    rgb.alloc(size.width, size.height);
    if (!rgb.data) return;
    // Clearing first leaves zeros where the planes are larger than the source: planes of 4 x 4
    // filled from a 2 x 2 source get black outside the top-left corner.
    prim::set(u16{0}, rgb.data, rgb.step, roiOf(size), 3);
    for (int i = 0; i < h; ++i) {
        const short* s = src + static_cast<std::ptrdiff_t>(i) * srcStep;
        u16* d = prim::rowAt(rgb.data, rgb.step, i);
        // The conversion takes unsigned samples, so negative ones are raised to 0 before the cast
        // could wrap them.
        for (int j = 0; j < 3 * w; ++j) d[j] = static_cast<u16>(s[j] < 0 ? 0 : s[j]);
    }
    convertRGBToYUV_16u16s_C3P3(rgb, yuv, ImageRect(0, 0, size));
}

// dst is packed at 3 * width bytes per row. Its rows and columns beyond the size of the planes are
// not written. A refused target returns 0, while empty planes return 1 with dst unchanged.
int yCbCrToRgb_8u_P3C3(ImageBuf3<u8>& planes, u8* dst, int width, int rows, int convert, ImageBuf3<u8>& scratch) {
    const ImageSize size = planes.size;
    if (width <= 0 || rows <= 0 || !rowsOk(dst, 3 * std::int64_t{width}, 3 * std::int64_t{width}, rows)) return 0;
    const int h = std::min(size.height, rows);
    if (h <= 0 || size.width <= 0) return 1;
    const u8* const in[3] = {planes.plane[0], planes.plane[1], planes.plane[2]};
    // rgb and rgbStep describe either the planes or the scratch and must change together, because
    // the two can have different steps.
    const u8* const* rgb = in;
    int rgbStep = planes.step;
    if (convert) {
        growTo(scratch, size);
        // The full planes are converted even when dst is smaller; the copy at the end does the
        // clipping.
        prim::yCbCrToRgb(in, planes.step, scratch.plane, scratch.step, roiOf(size));
        rgb = const_cast<const u8* const*>(scratch.plane);
        rgbStep = scratch.step;
    }
    prim::planarToInterleaved(rgb, rgbStep, dst, 3 * width, {std::min(size.width, width), h});
    return 1;
}

// Either branch yields one interleaved buffer, whose rows are then copied out. Rows of dst lie 3 *
// width samples apart, which is 6 * width bytes.
void yuvToRgb_16s_P3C3(ImageBuf3<short>& planes, short* dst, int width, int rows, int convert) {
    const ImageSize size = planes.size;
    const int h = std::min(size.height, rows), w = std::min(size.width, width);
    if (!dst || (w > 0 && h > 0 && !rowsOk(dst, 6 * std::int64_t{width}, 3 * std::int64_t{width}, rows))) return;
    ImageBufC3<short> rgb;
    if (convert) convertYUVToRGB_16s_P3C3(planes, rgb, ImageRect(0, 0, size));
    else copyImage_16s_P3C3(planes, rgb);
    // A conversion that left the buffer without data ends here, with dst unchanged.
    if (!rgb.data) return;
    // Rows are copied one by one because the rows of rgb are rgb.step apart, while dst has no
    // padding.
    for (int i = 0; i < h; ++i)
        std::memcpy(dst + static_cast<std::ptrdiff_t>(i) * 3 * width, prim::rowAt(rgb.data, rgb.step, i),
                    static_cast<std::size_t>(3) * w * sizeof(short));
}

// The cast only fits the signature of copyField(); with toField true the image is the source and
// is not written.
void extractField_8uC3(int parity, const u8* image, int width, int height, u8* field) {
    copyField(parity, const_cast<u8*>(image), width, height, field, true);
}
// Here the field is the side that is only read. Image rows of the other parity keep their content.
void insertField_8uC3(int parity, u8* image, int width, int height, const u8* field) {
    copyField(parity, image, width, height, const_cast<u8*>(field), false);
}
void extractField_16sC3(int parity, const short* image, int width, int height, short* field) {
    copyField(parity, const_cast<short*>(image), width, height, field, true);
}
void insertField_16sC3(int parity, short* image, int width, int height, const short* field) {
    copyField(parity, image, width, height, const_cast<short*>(field), false);
}

// Both pixel layouts of every four-sample routine.
#define ZAZOR_FOUR_SAMPLE_FORMS(R)                                                                                    \
    template int xrgbToPlanes_8u32f<R>(const u8*, int, int, int, int, int, ImageBuf3<float>&, ImageBuf<u8>&);        \
    template int xrgbToPlanes_16u32f<R>(const u16*, int, int, int, int, int, ImageBuf3<float>&, ImageBuf<u16>&);     \
    template int xrgbToYCbCr_8u_P3<R>(const u8*, int, int, int, int, int, ImageBuf3<u8>&, ImageBuf3<u8>&);           \
    template int xrgbToYCbCrBufs_8u<R>(const u8*, int, int, int, int, int, ImageBuf<u8>&, ImageBuf<u8>&,             \
                                       ImageBuf<u8>&, ImageBuf3<u8>&);                                               \
    template int xrgbToYCbCrBufs_16s<R>(const u16*, int, int, int, int, int, ImageBuf<short>&, ImageBuf<short>&,     \
                                        ImageBuf<short>&, ImageBuf3<short>&);                                        \
    template int xrgbToLuma_8u_C1<R>(const u8*, int, int, int, int, int, ImageBuf<u8>&);                             \
    template int planesToXrgb_32f8u<R>(ImageBuf3<float>&, int, int, u8*, int, int, int, int, int, int, int,          \
                                       ImageBuf<u8>&);                                                               \
    template int planesToXrgb_32f16u<R>(ImageBuf3<float>&, int, int, u16*, int, int, int, int, int, int, int,        \
                                        ImageBuf<u16>&);                                                             \
    template int yCbCrToXrgb_8u_P3<R>(ImageBuf3<u8>&, int, int, u8*, int, int, int, int, int, int, int, int,         \
                                      ImageBuf3<u8>&);                                                               \
    template int yCbCrBufsToXrgb_8u<R>(ImageBuf<u8>&, ImageBuf<u8>&, ImageBuf<u8>&, int, int, u8*, int, int, int,    \
                                       int, int, int, int, int, ImageBuf3<u8>&);                                     \
    template int yCbCrBufsToXrgb_16s<R>(ImageBuf<short>&, ImageBuf<short>&, ImageBuf<short>&, int, int, u16*, int,   \
                                        int, int, int, int, int, int, int, ImageBuf3<short>&);

// The bodies are in this source file, so a four-sample template added above has to join the
// macro's list as well, or callers elsewhere will not link.
ZAZOR_FOUR_SAMPLE_FORMS(kRedAtXrgb)
ZAZOR_FOUR_SAMPLE_FORMS(kRedAtRgbx)
#undef ZAZOR_FOUR_SAMPLE_FORMS

}  // namespace zazor
