// The Tessora effect's image data: the preview and the engine call.
#include <algorithm>
#include <limits>
#include <vector>

#include "commonQt/qvtrace.h"
#include "editorwindow.h"
#include "engineargs.h"
#include "ipclib/ipcrecords.h"
#include "qvimagedata.h"
#include "qvimproc.h"

namespace {

// Clears the re-entry flag on every way out of a preview.
class BusyScope {
public:
    explicit BusyScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~BusyScope() { flag_ = false; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    bool& flag_;
};

void reportError(int code, const char* message) {
    if (gQvTrace_p) gQvTrace_p->reportError(code, QString::fromLatin1(message), QString());
}

}  // namespace

MyImageData::MyImageData(QvEditorWindow* window, QObject* parent) : QvImageData(window, parent) {}

bool MyImageData::doPreProc() { return true; }

void MyImageData::doProc(piParam* p) {
    vqTrace("VQ-MyImageData::doProc()", "begin");
    window_->setProgressMsgText(tr("processing..."));
    if (busy_) {
        vqTrace("VQ-MyImageData::doProc(), end", "reentry blocked");
        return;
    }
    BusyScope busy(busy_);

    // The visible region at full size and at the view's reduction.
    const int fullWidth = std::min(viewRect_.width(), width_);
    const int fullHeight = std::min(viewRect_.height(), height_);
    const int width = dec_ >= 1 ? fullWidth / dec_ : 0;
    const int height = dec_ >= 1 ? fullHeight / dec_ : 0;
    if (dec_ >= 1 && (width <= 0 || height <= 0)) {
        // A view narrower or lower than the reduction has nothing to show.
        vqTrace("VQ-MyImageData::doProc(), end", "region smaller than the reduction");
        return;
    }

    const std::int64_t rowBytes = qvipc::hostRowBytes(width, imageType_ == kType16 ? 6 : 3);
    std::vector<uchar>& source = previewSource_;
    std::vector<uchar>& result = previewResult_;
    bool gathered = false;
    if (dec_ >= 1 && rowBytes <= std::numeric_limits<int>::max()) {
        source.resize(static_cast<std::size_t>(rowBytes * height));
        result.resize(static_cast<std::size_t>(rowBytes * (height + 1)));
        gathered = getInRectData(viewRect_, dec_, source.data(), static_cast<int>(rowBytes), 0, 0);
    }
    if (!gathered) {
        vqTrace("VA:DoProc() - getInRectData", "failure");
        reportError(1005, "GetInRectData failure");
        throw "getInRectData failure";
    }

    const int rc = procImData(p, imageType_, width, height, source.data(), static_cast<int>(rowBytes), result.data(),
                              static_cast<int>(rowBytes), dec_, 1, 0);
    if (rc != 1) {
        reportError(1000 + rc, "Proc Engine Error");
        throw "Proc Engine Error";
    }

    // The display conversion runs on the reduced result at its own size; the
    // region's full-size image then repeats its pixels. Converting straight
    // to the full size would colour-convert and interpolate every pixel of
    // the visible region (24 million for a large photograph at the fit zoom)
    // only for the view to shrink them again.
    if (previewReduced_.size() != QSize(width, height)) previewReduced_ = QImage(width, height, QImage::Format_ARGB32);
    QImage& reduced = previewReduced_;
    const QVPSImage processed{imageType_, result.data(), static_cast<std::int32_t>(rowBytes), width, height, 1};
    vqTrace("VQ-MyImageData::doProc(), PSImage2QImage()", "begin");
    gQvLib_p->PS2QImage(window_->displayWidget(), &processed, reduced.bits(), static_cast<int>(reduced.bytesPerLine()),
                        width, height, 1.0f);
    vqTrace("VQ-MyImageData::doProc(), PSImage2QImage()", "end");
    if (!processedImage_ || processedImage_->size() != QSize(fullWidth, fullHeight))
        processedImage_ = std::make_unique<QImage>(fullWidth, fullHeight, QImage::Format_ARGB32);
    enlargeQImage32(reduced, *processedImage_);

    makeViewImage(viewRect_, processedImage_.get(), needsPostProcess());
    stale_ = false;
    window_->doProgressProc(100, 100);
    QRect shown = viewRect_;
    emit updateView(shown);
    vqTrace("VQ-MyImageData::doProc()", "end");
}

int MyImageData::procImData(piParam* p, int type, int width, int height, uchar* src, int srcRowBytes, uchar* dst,
                            int dstRowBytes, int scale, int wantProgress, int) {
    vqTrace("VQ-MyImageData::procImData()", "begin");
    // Sizes follow the full image, whatever region and reduction is
    // processed; the engine divides them by scale.
    const int fullSide = origImage_ ? std::max(origImage_->width(), origImage_->height()) : std::max(width_, height_);
    const TessoraArgs a = tessoraArguments(*p, fullSide);
    vqTrace("VQ: procInRect()-start dllproc", "start");
    const QVPSImageIO io{type,   src,   srcRowBytes, dst,         dstRowBytes,
                         width,  height, scale,      memAllocProc, memFreeProc,
                         wantProgress == 1 ? progProc : nullptr, static_cast<void*>(window_)};
    int rc = -1000;
    if (gQvLib_p && gQvLib_p->tessoraFn()) {
        rc = gQvLib_p->tessoraFn()(&io, 0, a.colorspace, a.edgeMode, a.reduceWeak, a.featureBoost, a.tessoraArea,
                                   a.contrast, a.brightness, a.saturation, a.invSaturationBoost, a.detailsStrength,
                                   a.invDetailsBoost, a.detailsArea, a.removeSmallArea, a.removeWeak, a.edgeArea,
                                   a.edgeStrength, a.reduceSmallSize, a.fattenEdge);
    }
    vqTrace("VQ-MyImageData::procImData() - end, rc", rc);
    return rc;
}
