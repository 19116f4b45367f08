/*
 * Moves blocks between images of four samples a pixel and buffers of three, converts whole frames
 * between RGB and YCbCr in place, and steps through the overlapping blocks that cover an image. A
 * caller places an iterator with initBlockTiles, reads the block at its x and y, works on it,
 * writes the core back without the margins and asks nextBlockTile for the next place. A block may
 * hang over the image's edge when read, and then repeats the nearest edge pixel, but a written
 * part has to lie inside the image. The block copies differ only in colour offset, sample types
 * and the mapping of a sample.
 */
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstddef>
#include <cstring>
#include <utility>

#include "entrycheck.h"
#include "prim/colour.h"
#include "prim/copy.h"
#include "zazor/blocktiles.h"
#include "zazor/colourconv.h"
#include "zazor/imagebuf.h"

namespace zazor {

namespace {

// Rounds up for a >= 0 and b > 0: 1920 over 194 is 2113 / 194 = 10. The sum is made in long long,
// so an a near INT_MAX does not overflow.
int ceilDiv(int a, int b) { return static_cast<int>((static_cast<long long>(a) + b - 1) / b); }

// A row of samples `stepUnits` units apart: bytes for 8-bit, samples for
// 16-bit members.
template <class T>
T* rowOf(T* base, int stepUnits, int y) {
    // Widened before the multiplication, so that on 64-bit platforms the offset into a large
    // picture may pass the int range.
    return base + static_cast<std::ptrdiff_t>(y) * stepUnits;
}

// The rows' and columns' part of a block that lies inside an image of
// `extent`: [first, end) in block coordinates.
struct Span {
    int first, end;
};
// With at = -38, length 270 and extent 1920 the span is [38, 270); with at = 1708 it is [0, 212).
// A block wholly outside gives first >= end, which the caller has to test.
Span insideSpan(int at, int length, int extent) {
    return {std::max(0, -at), static_cast<int>(std::min<long long>(length, static_cast<long long>(extent) - at))};
}

// The rows 0 .. rows - 1 of a picture whose steps count T samples, of which
// the first `samples` samples of each row are touched.
template <class T>
bool spanOk(const T* base, int step, std::int64_t samples, std::int64_t rows) {
    // The size is 64-bit, so steps and row lengths turn into bytes without overflowing int before
    // they are checked.
    const auto size = static_cast<std::int64_t>(sizeof(T));
    return detail::bytesOk(base, size * step, size * samples, rows);
}

// A block read from the image: both pictures whole, and a block that does
// not pass both edges of one axis (the edge fill takes one side only).
template <class I, class B>
bool copyFromOk(const B* block, int blockStep, int blockWidth, int blockHeight, const I* image, int imageStride,
                int imageWidth, int imageHeight, int x, int y) {
    // A block at most one pixel longer than the image passes at any position: a negative `at` is
    // -1 or less, so at + length is no more than extent.
    const auto past = [](int at, int length, int extent) {
        return at < 0 && std::int64_t{at} + length > extent;
    };
    return detail::pictureOkInSamples(block, blockStep, blockWidth, blockHeight, 3) &&
           detail::pictureOkInSamples(image, imageStride, imageWidth, imageHeight, 4) &&
           !past(x, blockWidth, imageWidth) && !past(y, blockHeight, imageHeight);
}

// A block part written to the image at (x, y): the image's rows up to the
// part's last, each holding the part's columns, and the block likewise.
template <class I, class B>
bool copyToOk(const I* image, int imageStride, int x, int y, int width, int height, const B* block, int blockStep,
              int blockX, int blockY) {
    // The offsets must not be negative, because spanOk measures from sample 0 to the far corner
    // and would not see a part that starts before it.
    if (width <= 0 || height <= 0 || x < 0 || y < 0 || blockX < 0 || blockY < 0) return false;
    // The image's width and height are not passed in, so only the reach in memory is tested. A
    // core of 194 columns at x = 194 needs 4 * 388 = 1552 samples in each row.
    return spanOk(image, imageStride, 4 * (std::int64_t{x} + width), std::int64_t{y} + height) &&
           spanOk(block, blockStep, 3 * (std::int64_t{blockX} + width), std::int64_t{blockY} + height);
}

// Image (four samples a pixel, colour from sample `Offset`) to a block of
// three samples a pixel; `convert` maps one sample.
template <int Offset, class I, class B, class Convert>
int copyBlockFrom(B* block, int blockStep, int blockWidth, int blockHeight, const I* image, int imageStride,
                  int imageWidth, int imageHeight, int x, int y, Convert convert) {
    if (!copyFromOk(block, blockStep, blockWidth, blockHeight, image, imageStride, imageWidth, imageHeight, x, y))
        return 0;
    const Span cols = insideSpan(x, blockWidth, imageWidth);
    const Span rows = insideSpan(y, blockHeight, imageHeight);
    // Without any overlap there is no edge pixel to repeat, so the block is left unwritten.
    if (cols.first >= cols.end || rows.first >= rows.end) return 0;
    for (int j = rows.first; j < rows.end; ++j) {
        B* b = rowOf(block, blockStep, j);
        // For x = -38 the loop below starts at i = 38, where 4 * i cancels the shift and the first
        // pixel read is the row's own first.
        const I* s = rowOf(image, imageStride, y + j) + static_cast<std::ptrdiff_t>(x) * 4 + Offset;
        for (int i = cols.first; i < cols.end; ++i)
            for (int c = 0; c < 3; ++c) b[3 * i + c] = convert(s[4 * i + c]);
        // Columns beside the image take the nearest inside pixel from the block, not from the
        // image. It is converted there already, so these two fills must follow the loop above.
        for (int i = 0; i < cols.first; ++i)
            for (int c = 0; c < 3; ++c) b[3 * i + c] = b[3 * cols.first + c];
        for (int i = cols.end; i < blockWidth; ++i)
            for (int c = 0; c < 3; ++c) b[3 * i + c] = b[3 * (cols.end - 1) + c];
    }
    // Counts the pixels only, so whatever lies between the rows when blockStep is larger than a
    // row stays as it was.
    const std::size_t rowBytes = static_cast<std::size_t>(blockWidth) * 3 * sizeof(B);
    // Rows above and below come last because they copy finished rows, side columns included. That
    // also gives the corners their nearest image pixel.
    for (int j = 0; j < rows.first; ++j)
        std::memcpy(rowOf(block, blockStep, j), rowOf(block, blockStep, rows.first), rowBytes);
    for (int j = rows.end; j < blockHeight; ++j)
        std::memcpy(rowOf(block, blockStep, j), rowOf(block, blockStep, rows.end - 1), rowBytes);
    return 1;
}

// The way back, with no edge handling: the part is written as given, and blockX and blockY skip
// the block's margin. Each pixel's sample outside the three colours keeps its value in the image.
template <int Offset, class I, class B, class Convert>
int copyBlockTo(I* image, int imageStride, int x, int y, int width, int height, const B* block, int blockStep,
                int blockX, int blockY, Convert convert) {
    if (!copyToOk(image, imageStride, x, y, width, height, block, blockStep, blockX, blockY)) return 0;
    for (int j = 0; j < height; ++j) {
        I* d = rowOf(image, imageStride, y + j) + static_cast<std::ptrdiff_t>(x) * 4 + Offset;
        const B* s = rowOf(block, blockStep, blockY + j) + static_cast<std::ptrdiff_t>(blockX) * 3;
        for (int i = 0; i < width; ++i)
            for (int c = 0; c < 3; ++c) d[4 * i + c] = convert(s[3 * i + c]);
    }
    return 1;
}

template <class T>
T same(T v) {
    return v;
}
// A short cannot hold the upper half of the unsigned range: 40000 becomes 32767, while 1200 stays.
// The way back through negativeToZero does not restore what was cut.
short limitTo32767(unsigned short v) { return static_cast<short>(std::min<int>(v, 32767)); }
// Turns -5 into 0, where a plain cast would give 65531, nearly full brightness.
unsigned short negativeToZero(short v) { return static_cast<unsigned short>(std::max<int>(v, 0)); }

// An 8-bit frame's samples 1..3 through `convert` (a four-byte-pixel
// conversion of samples 0..2, here applied one byte in), read from a copy of
// the frame. The copy has a row more than the frame, so the shifted view's
// last pixel has its fourth byte inside the block.
using Convert4 = prim::Status (*)(const prim::u8*, int, prim::u8*, int, prim::Size);
void convertXrgbFrame(unsigned char* data, int stride, int width, int height, Convert4 convert) {
    if (width <= 0 || height <= 0) return;
    // The conversion writes into the frame it converts, so it reads from this copy and never from
    // samples already replaced.
    ImageBufC4<unsigned char> copy;
    copy.alloc(width, height + 1);
    prim::copy(data, stride, copy.data, copy.step, {width, height}, 4);
    convert(copy.data + 1, copy.step, data + 1, stride, {width, height});
}

// Chooses by sample type: 0 is 8-bit, 1 is unsigned 16-bit, 2 goes to noOp, and other values give
// 0. The 8-bit case checks the picture itself because convertXrgbFrame returns nothing; the other
// two pass on their function's result.
template <class NoOp, class Wide>
int convertFrame(int pixelType, void* data, int stride, int width, int height, Convert4 convert8, Wide convert16,
                 NoOp noOp) {
    switch (pixelType) {
        case 0:
            if (!detail::pictureOk(static_cast<const unsigned char*>(data), stride, width, height, 4)) return 0;
            convertXrgbFrame(static_cast<unsigned char*>(data), stride, width, height, convert8);
            return 1;
        case 1:
            return convert16(static_cast<unsigned short*>(data), stride, ImageSize(width, height));
        case 2:
            return noOp(data, stride, ImageSize(width, height));
        default:
            return 0;
    }
}

}  // namespace

// Overwrites the frame. convertFrameYCbCrToRGB takes the same path, so a new pixel type belongs in
// convertFrame, with a function supplied for each direction.
int convertFrameRGBToYCbCr(int pixelType, void* data, int stride, int width, int height) {
    return convertFrame(pixelType, data, stride, width, height, prim::rgbToYCbCr4, convertRGBToYCbCr_16u_AC4,
                        convertRGBToYCbCrNoOp);
}

int convertFrameYCbCrToRGB(int pixelType, void* data, int stride, int width, int height) {
    return convertFrame(pixelType, data, stride, width, height, prim::yCbCrToRgb4, convertYCbCrToRGB_16u_AC4,
                        convertYCbCrToRGBNoOp);
}

// Lays a grid of cores, each a block less its margins, over the image and places the iterator on
// the first. For 1920 columns, a block of 270 and a margin of 38, the core is 194, there are 10
// columns and the last is 1920 - 9 * 194 = 174 wide. On failure the iterator is not changed.
int initBlockTiles(BlockTileIterator& it, int blockWidth, int blockHeight, int marginX, int marginY, int originX,
                   int originY, int imageWidth, int imageHeight) {
    // Worked out in 64 bits because twice a margin may not fit an int, and a negative margin could
    // widen the core past INT_MAX.
    const std::int64_t wideX = std::int64_t{blockWidth} - 2 * std::int64_t{marginX};
    const std::int64_t wideY = std::int64_t{blockHeight} - 2 * std::int64_t{marginY};
    // A grid of cores of no size would never advance (and divides by 0).
    if (wideX <= 0 || wideY <= 0 || wideX > INT_MAX || wideY > INT_MAX || imageWidth <= 0 || imageHeight <= 0)
        return 0;
    const int stepX = static_cast<int>(wideX), stepY = static_cast<int>(wideY);
    it.stepX = stepX;
    it.stepY = stepY;
    it.columns = ceilDiv(imageWidth, stepX);
    it.rows = ceilDiv(imageHeight, stepY);
    // Between 1 and stepX, since the columns were rounded up; the cores therefore end exactly at
    // the image's edge.
    it.lastWidth = imageWidth - stepX * (it.columns - 1);
    it.lastHeight = imageHeight - stepY * (it.rows - 1);
    it.column = it.row = 0;
    it.marginX = marginX;
    it.marginY = marginY;
    it.originX = originX;
    it.originY = originY;
    // This is the corner of the whole block, margin included, so with origin 0 the first block
    // starts outside the image. The core begins marginX and marginY further in.
    it.x = originX - marginX;
    it.y = originY - marginY;
    // A single column is also the last one, so it takes the remainder at once.
    it.coreWidth = it.columns == 1 ? it.lastWidth : stepX;
    it.coreHeight = it.rows == 1 ? it.lastHeight : stepY;
    return 1;
}

// Goes along a row from left to right, then to the start of the next row. The core's height is set
// only when the row changes.
int nextBlockTile(BlockTileIterator& it) {
    if (it.column + 1 < it.columns) {
        ++it.column;
        it.coreWidth = it.column == it.columns - 1 ? it.lastWidth : it.stepX;
    } else {
        it.column = 0;
        it.coreWidth = it.columns == 1 ? it.lastWidth : it.stepX;
        ++it.row;
        // At the end, x, y and coreHeight still belong to the last block while column and
        // coreWidth are already reset, so the iterator is not to be used after a 0.
        if (it.row >= it.rows) return 0;
        it.coreHeight = it.row == it.rows - 1 ? it.lastHeight : it.stepY;
    }
    // Computed from the grid position, not added up: column 9 of the example gives 9 * 194 - 38 =
    // 1708, whose core runs from 1746 to 1920.
    it.x = it.column * it.stepX + it.originX - it.marginX;
    it.y = it.row * it.stepY + it.originY - it.marginY;
    return 1;
}

int copyBlockFromRgbx_8u(unsigned char* block, int blockStep, int blockWidth, int blockHeight,
                         const unsigned char* image, int imageStride, int imageWidth, int imageHeight, int x, int y) {
    return copyBlockFrom<0>(block, blockStep, blockWidth, blockHeight, image, imageStride, imageWidth, imageHeight, x,
                            y, same<unsigned char>);
}
// Colour begins at sample 1 here, against sample 0 in the Rgbx form; mixing the two would shift
// the channels by one.
int copyBlockFromXrgb_8u(unsigned char* block, int blockStep, int blockWidth, int blockHeight,
                         const unsigned char* image, int imageStride, int imageWidth, int imageHeight, int x, int y) {
    return copyBlockFrom<1>(block, blockStep, blockWidth, blockHeight, image, imageStride, imageWidth, imageHeight, x,
                            y, same<unsigned char>);
}
int copyBlockFromXrgb_16s(short* block, int blockStep, int blockWidth, int blockHeight, const short* image,
                          int imageStride, int imageWidth, int imageHeight, int x, int y) {
    return copyBlockFrom<1>(block, blockStep, blockWidth, blockHeight, image, imageStride, imageWidth, imageHeight, x,
                            y, same<short>);
}
int copyBlockFromXrgb_16u16s(short* block, int blockStep, int blockWidth, int blockHeight, const unsigned short* image,
                             int imageStride, int imageWidth, int imageHeight, int x, int y) {
    return copyBlockFrom<1>(block, blockStep, blockWidth, blockHeight, image, imageStride, imageWidth, imageHeight, x,
                            y, limitTo32767);
}

// The size is not clipped, so callers pass coreWidth and coreHeight, which the iterator has
// already cut at the last column and row.
int copyBlockToRgbx_8u(unsigned char* image, int imageStride, int x, int y, int width, int height,
                       const unsigned char* block, int blockStep, int blockX, int blockY) {
    return copyBlockTo<0>(image, imageStride, x, y, width, height, block, blockStep, blockX, blockY,
                          same<unsigned char>);
}
int copyBlockToXrgb_8u(unsigned char* image, int imageStride, int x, int y, int width, int height,
                       const unsigned char* block, int blockStep, int blockX, int blockY) {
    return copyBlockTo<1>(image, imageStride, x, y, width, height, block, blockStep, blockX, blockY,
                          same<unsigned char>);
}
int copyBlockToXrgb_16s(short* image, int imageStride, int x, int y, int width, int height, const short* block,
                        int blockStep, int blockX, int blockY) {
    return copyBlockTo<1>(image, imageStride, x, y, width, height, block, blockStep, blockX, blockY, same<short>);
}
int copyBlockToXrgb_16s16u(unsigned short* image, int imageStride, int x, int y, int width, int height,
                           const short* block, int blockStep, int blockX, int blockY) {
    return copyBlockTo<1>(image, imageStride, x, y, width, height, block, blockStep, blockX, blockY, negativeToZero);
}

// Exchanges samples 0 and 2 in place and leaves 1 and 3, so a second call restores the frame.
int swapRedBlue_8u_C4(unsigned char* data, int stride, int width, int height) {
    if (!detail::pictureOk(data, stride, width, height, 4)) return 0;
    for (int j = 0; j < height; ++j) {
        unsigned char* p = rowOf(data, stride, j);
        for (int i = 0; i < width; ++i) std::swap(p[4 * i], p[4 * i + 2]);
    }
    return 1;
}

}  // namespace zazor
