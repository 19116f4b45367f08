/*
 * Holds one wavelet band as a float image with a border on each side, and keeps that border a
 * periodic continuation of the content. Between calls the ROI marks the content, so image->data
 * points at its first sample; transposeTo and add lift the ROI to work on the whole image and then
 * put it back. Samples enter through load or loadImage, which fill the border too, and leave
 * through store. Code that writes samples directly has to call wrapBorder before anything reads
 * across an edge.
 */
#include "qvenhlib/denoise/dtdwt2d_band.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "prim/arith.h"
#include "prim/copy.h"
#include "prim/core.h"
#include "prim/resize.h"
#include "qvutils/entrychecks.h"

namespace qv {

namespace {

constexpr int kErrSize = 2;  // a size, border or memory the band cannot take
constexpr int kErrNoImage = 1;

// Copies a region row by row on the calling thread: the transform works on
// one thread (its callers run several transforms, or the orientations of a
// level, side by side).
void copyRows(const float* src, int srcStep, float* dst, int dstStep, int width, int height) {
    // A negative width would become a huge unsigned byte count in memcpy.
    if (width < 1) return;
    for (int y = 0; y < height; ++y)
        std::memcpy(prim::rowAt(dst, dstStep, y), prim::rowAt(src, srcStep, y), sizeof(float) * width);
}

// Even, non-negative sizes and border whose bordered image 32-bit sizes
// describe.
bool describable(int width, int height, int border) {
    if (width % 2 != 0 || height % 2 != 0 || width < 0 || height < 0 || border < 0) return false;
    constexpr std::int64_t limit = std::numeric_limits<int>::max();
    // Summed in 64 bits, since the int sum could itself overflow. The full size is tested whatever
    // the type, which covers the half-size images as well.
    return width + 2 * std::int64_t{border} + 1 <= limit && height + 2 * std::int64_t{border} + 1 <= limit;
}

}  // namespace

// Type 0 keeps the full size, the other types halve it: width 64 with border 8 gives 64 + 16 + 1 =
// 81 columns for type 0 and 32 + 16 + 1 = 49 otherwise. The one extra column and row lie past the
// border, and fillPeriodic never writes them.
prim::Size CDTDWT2dBand::imageSize(int width, int height, int type, int border) {
    const int w = type == 0 ? width : (width + 1) / 2, h = type == 0 ? height : (height + 1) / 2;
    return {w + 2 * border + 1, h + 2 * border + 1};
}

CDTDWT2dBand::CDTDWT2dBand(int width, int height, int type, int border)
    : type(type), width(width), height(height), border(border) {
    if (!describable(width, height, border)) raiseCode(kErrSize);
    const prim::Size size = imageSize(width, height, type, border);
    image = new (std::nothrow) GIMG<float>(size.width, size.height);
    if (!image) raiseCode(kErrNoImage);
    prim::set(0.0f, image->data, image->step, image->size());
    restoreRoi();
}

// Unlike the constructor above, this one does not clear the pixels; the caller does that, as
// BandLayout does for its whole store.
CDTDWT2dBand::CDTDWT2dBand(int width, int height, int type, int border, float* pixels, int step)
    : type(type), width(width), height(height), border(border) {
    if (!describable(width, height, border)) raiseCode(kErrSize);
    const prim::Size size = imageSize(width, height, type, border);
    if (!pixels || !usableBuffer(pixels, step, size.width, size.height, sizeof(float))) raiseCode(kErrSize);
    image = new (std::nothrow) GIMG<float>(size.width, size.height, pixels, step);
    if (!image) raiseCode(kErrNoImage);
    restoreRoi();
}

CDTDWT2dBand::~CDTDWT2dBand() { delete image; }

void CDTDWT2dBand::restoreRoi() {
    image->resetRoi();
    image->setRoi(border, border);
    image->roiWidth = bandWidth();
    image->roiHeight = bandHeight();
}

// cw by ch is the content that repeats, ew and eh the columns and rows still to fill up to the
// band's size. With cw = 10, ew = 6 and b = 4, columns 10 to 19 take 0 to 9, and columns -1 to -4
// take 9 to 6.
void CDTDWT2dBand::fillPeriodic(int cw, int ch, int ew, int eh) {
    const int b = border;
    // Every copy runs in ascending order and may read a cell written just
    // before, so the fill stays periodic even when the filled area is
    // smaller than the border or the extension.
    for (int y = 0; y < ch; ++y) {
        float* x = row(y);
        for (int k = 0; k < b; ++k) x[-1 - k] = x[cw - 1 - k];
        for (int k = 0; k < ew + b; ++k) x[cw + k] = x[k];
    }
    const std::size_t rowBytes = static_cast<std::size_t>(cw + ew + 2 * b) * sizeof(float);
    // Whole rows are copied, side borders included, so the corners come out periodic too; this
    // needs the column loop to have finished first.
    for (int k = 0; k < b; ++k) std::memcpy(row(-1 - k) - b, row(ch - 1 - k) - b, rowBytes);
    for (int k = 0; k < eh + b; ++k) std::memcpy(row(ch + k) - b, row(k) - b, rowBytes);
}

int CDTDWT2dBand::load(const float* data, int stepBytes, int width, int height) {
    const int bw = bandWidth(), bh = bandHeight();
    // The plane may be smaller than the band, but not below half of it in either direction; a
    // larger one is cropped to its top left part. A refusal comes before the first write, so the
    // band keeps its content.
    if (width < bw / 2 || height < bh / 2 || !usableBuffer(data, stepBytes, width, height, sizeof(float))) return 2;
    const int cw = std::min(width, bw), ch = std::min(height, bh);
    copyRows(data, stepBytes, image->data, image->step, cw, ch);
    fillPeriodic(cw, ch, bw - cw, bh - ch);
    return 0;
}

int CDTDWT2dBand::loadImage(const GIMG<float>& source) {
    if (!usableImage(source) || source.roiWidth < bandWidth() || source.roiHeight < bandHeight()) return 2;
    copyRows(source.data, source.step, image->data, image->step, bandWidth(), bandHeight());
    fillPeriodic(bandWidth(), bandHeight(), 0, 0);
    return 0;
}

int CDTDWT2dBand::store(float* data, int stepBytes, int width, int height) const {
    if (!usableBuffer(data, stepBytes, width, height, sizeof(float))) return 2;
    copyRows(image->data, image->step, data, stepBytes, std::min(width, bandWidth()), std::min(height, bandHeight()));
    return 0;
}

void CDTDWT2dBand::wrapBorder() { fillPeriodic(bandWidth(), bandHeight(), 0, 0); }

bool CDTDWT2dBand::sameSize(const CDTDWT2dBand& other) const {
    return border == other.border && bandWidth() == other.bandWidth() && bandHeight() == other.bandHeight();
}

// The border is transposed along with the content, so a periodic source gives a periodic
// destination without another wrapBorder.
bool CDTDWT2dBand::transposeTo(CDTDWT2dBand& destination) {
    if (&destination == this || border != destination.border || destination.bandWidth() != bandHeight() ||
        destination.bandHeight() != bandWidth())
        return false;
    image->resetRoi();
    destination.image->resetRoi();
    const prim::Status status =
        prim::transpose(static_cast<const float*>(image->data), image->step, destination.image->data,
                        destination.image->step, image->size(), 1);
    restoreRoi();
    destination.restoreRoi();
    return status == prim::StsNoErr;
}

// Adding the whole images keeps the border periodic if both were. The result tells only whether
// the sizes matched; the status of the addition stays in image->status.
bool CDTDWT2dBand::add(CDTDWT2dBand& other) {
    if (!sameSize(other)) return false;
    image->resetRoi();
    other.image->resetRoi();
    image->status = prim::addInPlace(static_cast<const float*>(other.image->data), other.image->step, image->data,
                                     image->step, image->size());
    restoreRoi();
    other.restoreRoi();
    return true;
}

}  // namespace qv
