/*
 * Composes the picture the editor paints: the unprocessed image is copied into a view image and,
 * in preview mode 1, the processed image is laid over it. Slots such as requestUpdate and
 * modeChange rebuild the view first, then run doProc where a fresh preview is due, and emit
 * updateView. setup has to come before them, because makeViewImage returns false without an
 * unprocessed image and they then stop. Processing and post-processing are empty hooks here,
 * filled by a derived class; the parameter history calls back into doProc and updateParams.
 */
#include "qvimagedata.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "commonQt/qvtrace.h"
#include "editorwindow.h"
#include "paramhistory.h"
#include "prim/parallel.h"
#include "qvimproc.h"

namespace {

constexpr int kPixelBytes32 = 4;

// Three samples a pixel, of one or two bytes each. The 0 for other types makes getInRectData
// refuse the request.
int hostPixelBytes(int imageType) {
    switch (imageType) {
        case QvImageData::kType8: return 3;
        case QvImageData::kType16: return 6;
        default: return 0;
    }
}

// Every dec-th pixel of every dec-th row; a pixel of PixelBytes bytes.
// The view images are tens of megabytes: one thread alone takes a large
// part of a preview's time to move them, so every copy here runs its rows
// in ranges over the threads.
template <int PixelBytes>
void gatherReduced(const uchar* first, std::int64_t srcRowBytes, int dec, int w, int h, uchar* dst,
                   int dstRowBytes) {
    prim::parallelForRanges(0, h, [&](int begin, int end) {
        for (int k = begin; k < end; ++k) {
            // The product is formed in 64 bits: at dec 4, output row 5 starts at source row 20,
            // and in a large image such an offset (30000 rows of 180000 bytes are 5.4 billion)
            // passes the range of int.
            const uchar* in = first + static_cast<std::int64_t>(k) * dec * srcRowBytes;
            uchar* out = dst + static_cast<std::int64_t>(k) * dstRowBytes;
            for (int j = 0; j < w; ++j)
                std::memcpy(out + static_cast<std::int64_t>(j) * PixelBytes,
                            in + static_cast<std::int64_t>(j) * dec * PixelBytes, PixelBytes);
        }
    });
}

}  // namespace

void copyQImage32Rect(const QImage& src, QImage& dst, const QRect& rect) {
    // Clipping to both images keeps the same offsets valid for reading and for writing.
    const QRect r = rect & src.rect() & dst.rect();
    if (r.isEmpty()) return;
    const std::size_t bytes = static_cast<std::size_t>(r.width()) * kPixelBytes32;
    // Row addresses from the start of the images: scanLine() may detach a
    // shared image, which must not happen from several threads.
    uchar* dstBits = dst.bits();
    // constBits() never detaches, so a shared source is not duplicated just to be read.
    const uchar* srcBits = src.constBits();
    const qsizetype dstLine = dst.bytesPerLine(), srcLine = src.bytesPerLine();
    prim::parallelForRanges(0, r.height(), [&](int begin, int end) {
        for (int y = r.top() + begin; y < r.top() + end; ++y)
            std::memcpy(dstBits + y * dstLine + r.left() * kPixelBytes32,
                        srcBits + y * srcLine + r.left() * kPixelBytes32, bytes);
    });
}

void copyQImage32ToQImage32Rect(const QImage& src, QImage& dst, const QRect& rect) {
    // Three limits apply: the size of src, the size of rect and the edges of dst.
    const QRect placed = QRect(rect.topLeft(), src.size()) & rect & dst.rect();
    if (placed.isEmpty()) return;
    // The part of src cut off at the left and top is skipped in the source too. With rect starting
    // at x = -10, placed starts at 0 and dx is 10, so source column 10 lands in column 0 of dst.
    const int dx = placed.left() - rect.left();
    const int dy = placed.top() - rect.top();
    const std::size_t bytes = static_cast<std::size_t>(placed.width()) * kPixelBytes32;
    uchar* dstBits = dst.bits();
    const uchar* srcBits = src.constBits();
    const qsizetype dstLine = dst.bytesPerLine(), srcLine = src.bytesPerLine();
    prim::parallelForRanges(0, placed.height(), [&](int begin, int end) {
        for (int y = begin; y < end; ++y)
            std::memcpy(dstBits + (placed.top() + y) * dstLine + placed.left() * kPixelBytes32,
                        srcBits + (dy + y) * srcLine + dx * kPixelBytes32, bytes);
    });
}

void enlargeQImage32(const QImage& src, QImage& dst) {
    const int w = dst.width();
    const int h = dst.height();
    if (w <= 0 || h <= 0 || src.width() <= 0 || src.height() <= 0) return;
    std::vector<int> column(static_cast<std::size_t>(w));
    // The source column of each output column is worked out once for all rows. From 3 to 7 pixels
    // the table is 0, 0, 0, 1, 1, 2, 2.
    for (int x = 0; x < w; ++x) column[x] = static_cast<int>(static_cast<std::int64_t>(x) * src.width() / w);
    uchar* dstBits = dst.bits();
    const uchar* srcBits = src.constBits();
    const qsizetype dstLine = dst.bytesPerLine(), srcLine = src.bytesPerLine();
    prim::parallelForRanges(0, h, [&](int begin, int end) {
        // Local to each range and starting at -1, so the first row of a range is always built from
        // the source. Copying the row above it instead could read a row that another thread is
        // still writing.
        int lastRow = -1;
        for (int y = begin; y < end; ++y) {
            const int sy = static_cast<int>(static_cast<std::int64_t>(y) * src.height() / h);
            auto* out = reinterpret_cast<std::uint32_t*>(dstBits + y * dstLine);
            if (sy == lastRow) {  // the same source row: copy the row just made
                std::memcpy(out, dstBits + (y - 1) * dstLine, static_cast<std::size_t>(w) * kPixelBytes32);
                continue;
            }
            const auto* in = reinterpret_cast<const std::uint32_t*>(srcBits + sy * srcLine);
            for (int x = 0; x < w; ++x) out[x] = in[column[x]];
            lastRow = sy;
        }
    });
}

QvImageData::QvImageData(QvEditorWindow* window, QObject* parent) : QObject(parent), window_(window) {}

QvImageData::~QvImageData() = default;

int QvImageData::setup(int width, int height, uchar* bits, int bytesPerLine, uchar* hostRows, int hostRowBytes,
                       int imageType) {
    // The old history and images go first; roi_ and the view below are then built from the new
    // image.
    cleanup();
    // QImage does not copy a buffer handed to it, so writes to the caller's pixels show in this
    // image.
    origImage_ = std::make_unique<QImage>(bits, width, height, bytesPerLine, QImage::Format_ARGB32);
    viewImage_ = std::make_unique<QImage>(width, height, QImage::Format_ARGB32);
    hostRows_ = hostRows;
    hostRowBytes_ = hostRowBytes;
    imageType_ = imageType;
    width_ = width;
    height_ = height;
    roi_ = getImageRect();
    // Without a processed image the view starts as a plain copy of the unprocessed one.
    makeViewImage(roi_, nullptr, false);
    history_ = std::make_unique<ParamHistory>(this);
    return 0;
}

void QvImageData::setupOrigImageWithICC() {
    if (!origImage_ || !gQvLib_p) return;
    const QVPSImage host{imageType_, hostRows_, hostRowBytes_, width_, height_, 1};
    vqTrace("VQ-QvImageData::setup(), PS2QImage()", "begin");
    // The view image is not touched here; it takes on the converted pixels when makeViewImage next
    // runs.
    gQvLib_p->PS2QImage(window_->displayWidget(), &host, origImage_->bits(), origImage_->bytesPerLine(), width_,
                          height_, 1.0f);
    vqTrace("VQ-QvImageData::setup(), PS2QImage()", "end");
}

bool QvImageData::getInRectData(const QRect& rect, int dec, uchar* dst, int dstRowBytes, int, int) {
    const int pixelBytes = hostPixelBytes(imageType_);
    // QRect's right() and bottom() are the last pixel inside, hence >= against the width and
    // height.
    if (dec <= 0 || pixelBytes == 0 || !hostRows_ || rect.isEmpty() || rect.left() < 0 || rect.top() < 0 ||
        rect.right() >= width_ || rect.bottom() >= height_)
        return false;
    // Truncation keeps every read inside rect: 1003 columns at dec 4 give 250, the last read at
    // column 996. A rect narrower than dec gives 0 columns, so nothing is copied although the
    // result is true.
    const int w = rect.width() / dec;
    const int h = rect.height() / dec;
    const uchar* first =
        hostRows_ + static_cast<std::int64_t>(rect.top()) * hostRowBytes_ + static_cast<std::int64_t>(rect.left()) * pixelBytes;
    // The pixel size is a template argument, so each memcpy has a length fixed at compile time.
    if (pixelBytes == 3) gatherReduced<3>(first, hostRowBytes_, dec, w, h, dst, dstRowBytes);
    else gatherReduced<6>(first, hostRowBytes_, dec, w, h, dst, dstRowBytes);
    return true;
}

bool QvImageData::makeViewImage(const QRect& rect, const QImage* processed, bool doPost) {
    if (!origImage_) return false;
    vqTrace("VQ-QvImageData::makeViewImage()", "begin");
    // A rect with negative width or height is turned round before clipping; one wholly outside the
    // image comes out empty, and the call then changes nothing but still returns true.
    const QRect r = rect.normalized() & getImageRect();
    vqTrace("VQ-QvImageData::makeViewImage(), rect",
            QStringLiteral("%1, %2, %3, %4").arg(r.left()).arg(r.top()).arg(r.width()).arg(r.height()));
    if (!r.isEmpty()) {
        const bool showProcessed = previewMode_ == 1 && processed;
        // The original only shows where the processed region does not reach.
        if (!showProcessed || !QRect(r.topLeft(), processed->size()).contains(r))
            copyQImage32Rect(*origImage_, *viewImage_, r);
        if (showProcessed) copyQImage32ToQImage32Rect(*processed, *viewImage_, r);
        // Runs last because it works in place on the composed pixels, starting at the top left one
        // of r.
        if (doPost)
            doPostProcess(viewImage_->scanLine(r.top()) + r.left() * kPixelBytes32, viewImage_->bytesPerLine(),
                          r.width(), r.height());
    }
    vqTrace("VQ-QvImageData::makeViewImage()", "end");
    return true;
}

void QvImageData::updateParams(piParam* p) {
    if (window_) window_->setParams(p);
}

void QvImageData::cleanup() {
    origImage_.reset();
    viewImage_.reset();
    history_.reset();
    processedImage_.reset();
    // Only the position is reset. The size of the region stays, as do dec_, previewMode_ and
    // stale_.
    viewRect_.moveTo(0, 0);
}

bool QvImageData::doPreProc() { return true; }

void QvImageData::doProc(piParam*) {}

// A negative result counts as a failure, so the base class reports that it cannot process.
int QvImageData::procImData(piParam*, int, int, int, uchar*, int, uchar*, int, int, int, int) { return -1; }

QImage* QvImageData::getImageForThumbnail(int, int, int, int& dec) {
    if (!origImage_ || dec <= 0) return nullptr;
    const QSize size(origImage_->width() / dec, origImage_->height() / dec);
    // A side shorter than dec truncates to 0: 3000 x 2 at dec 4 would be 750 x 0, so there is no
    // thumbnail.
    if (size.isEmpty()) return nullptr;
    // Both sides shrink by the same factor, so the proportions stay; the
    // exact size is what the thumbnail's host buffers are made for.
    return new QImage(origImage_->scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                          .convertToFormat(QImage::Format_ARGB32));
}

// Thumbnails take the same path as any other processing, with one row size for both buffers and no
// progress wanted.
int QvImageData::procThumbData(piParam* p, uchar* src, uchar* dst, int width, int height, int rowBytes, int scale) {
    return procImData(p, imageType_, width, height, src, rowBytes, dst, rowBytes, scale, 0, 0);
}

bool QvImageData::needsPostProcess() { return false; }

void QvImageData::doPostProcess(uchar*, int, int, int) {}

bool QvImageData::isPlanarProcessingMode() { return false; }

void QvImageData::setRoi(QRect& rect) { roi_ = rect & getImageRect(); }

void QvImageData::modeChange(QRect& rect, int mode) {
    if (mode == previewMode_) return;
    // Set before the rebuild because makeViewImage reads it to decide whether a processed image
    // may show.
    previewMode_ = mode;
    if (!makeViewImage(rect, nullptr, needsPostProcess())) return;
    if (mode == 1) {
        // The region or reduction was set while the original was showing, or no preview has been
        // made yet, so the kept processed image may not fit the view.
        if (stale_) {
            doProc(window_->getParamsPtr());  // the preview sends its own update
            return;
        }
        makeViewImage(rect, processedImage_.get(), needsPostProcess());
    }
    emit updateView(rect);
}

void QvImageData::compute(int) {}

void QvImageData::historyRequest(int action) {
    if (history_) {
        switch (action) {
            case 1: history_->add(*window_->getParamsPtr()); break;
            case 2: history_->undo(); break;
            case 3: history_->redo(); break;
            default: break;
        }
    }
    // Sent for every action, known or not, so a listener can refresh its undo and redo state; 0
    // means neither is possible.
    emit historyStatusChange(history_ ? history_->status() : 0);
}

void QvImageData::requestUpdate(QRect& rect) {
    // An all-zero rectangle, which a default QRect also equals, stands for the whole image.
    QRect r = rect == QRect(0, 0, 0, 0) ? getImageRect() : rect;
    if (!makeViewImage(r, nullptr, needsPostProcess())) return;
    if (previewMode_ == 1) {
        // Has to precede doProc, which previews the region and reduction stored here.
        setInRectDec(r, dec_);
        doProc(window_->getParamsPtr());
    }
    emit updateView(r);
}

void QvImageData::doParamChanged(piParam* p) { doProc(p); }

void QvImageData::setInRectDec(QRect& rect, int dec) {
    viewRect_ = rect & getImageRect();
    dec_ = dec;
    // In mode 0 no preview follows the move, so the mark makes modeChange run one on the return to
    // mode 1.
    if (previewMode_ == 0) stale_ = true;
}

// Recomposes from the processed image already kept, without running the effect; post-processing is
// always asked for.
void QvImageData::doPreviewModeChanged(QRect& rect, int, int) {
    if (makeViewImage(rect, processedImage_.get(), true)) emit updateView(rect);
}

// Clears the mark: the next switch to mode 1 then shows the kept processed image instead of
// calling doProc.
void QvImageData::setNeedsUpd() { stale_ = false; }
