// The editor's images and what is processed when: the host image as a
// display image (the unprocessed image), the view image the window paints,
// the processed preview of the visible region, that region and the view's
// reduction, and the parameter history. MyImageData runs the effect.
//
// Rectangles are in image pixels. The window owns one image data object and
// talks to it through the signals and slots below and QvEditorWindow.
#pragma once

#include <QImage>
#include <QObject>
#include <QRect>
#include <QSize>
#include <cstdint>
#include <memory>
#include <vector>

#include "ipclib/ipcrecords.h"
#include "presets/presetshost.h"

class ParamHistory;
class QvEditorWindow;

// Copies rect's pixels between two 32-bit images of the same size.
void copyQImage32Rect(const QImage& src, QImage& dst, const QRect& rect);
// Places src with its top left corner at rect's, covering at most rect.
void copyQImage32ToQImage32Rect(const QImage& src, QImage& dst, const QRect& rect);
// Fills dst (32-bit, any size) with src enlarged by repeating pixels: dst
// pixel (x, y) is src pixel (x * srcWidth / dstWidth, y * srcHeight /
// dstHeight), truncated.
void enlargeQImage32(const QImage& src, QImage& dst);

class QvImageData : public QObject, public QvThumbnailSource {
    Q_OBJECT

public:
    static constexpr int kType8 = 1;   // 8-bit host samples
    static constexpr int kType16 = 3;  // 16-bit host samples on 0..32768

    explicit QvImageData(QvEditorWindow* window, QObject* parent = nullptr);
    ~QvImageData() override;

    // Wraps the caller's 32-bit buffer (width x height, bytesPerLine apart,
    // kept alive by the caller) as the unprocessed image, keeps the host
    // rows, makes the view image and a new history. Returns 0.
    int setup(int width, int height, uchar* bits, int bytesPerLine, uchar* hostRows, int hostRowBytes,
              int imageType);
    // Converts the host rows into the unprocessed image with colour
    // management.
    void setupOrigImageWithICC();

    QImage* getImagePtr() const { return origImage_.get(); }
    QImage* getViewImagePtr() const { return viewImage_.get(); }
    QSize getImageSize() const override { return QSize(width_, height_); }
    int getImageType() const override { return imageType_; }
    QRect getImageRect() const { return origImage_ ? origImage_->rect() : QRect(); }
    QRect getRoi() const { return roi_; }
    QRect getViewRect() const { return viewRect_; }
    int getDec() const { return dec_; }
    int getPreviewMode() const { return previewMode_; }
    bool isStale() const { return stale_; }
    const QImage* getProcessedImage() const { return processedImage_.get(); }

    // Every dec-th pixel of every dec-th row of rect into dst (packed rows of
    // 3 or 6 bytes a pixel, dstRowBytes apart). False, copying nothing, when
    // dec < 1 or rect is empty or reaches outside the image.
    bool getInRectData(const QRect& rect, int dec, uchar* dst, int dstRowBytes, int, int);
    // Rebuilds rect of the view image from the unprocessed image and, in
    // preview mode 1, the processed image; false without an image.
    bool makeViewImage(const QRect& rect, const QImage* processed, bool doPost);
    void updateParams(piParam* p);
    void cleanup();

    virtual bool doPreProc();
    virtual void doProc(piParam* p);
    virtual int procImData(piParam* p, int type, int width, int height, uchar* src, int srcRowBytes, uchar* dst,
                           int dstRowBytes, int scale, int wantProgress, int reserved);
    // A new image the caller owns: the unprocessed image reduced by dec.
    QImage* getImageForThumbnail(int, int, int, int& dec) override;
    int procThumbData(piParam* p, uchar* src, uchar* dst, int width, int height, int rowBytes, int scale) override;
    virtual bool needsPostProcess();
    virtual void doPostProcess(uchar* pixels, int bytesPerLine, int width, int height);
    virtual bool isPlanarProcessingMode();

signals:
    void updateView(QRect& rect);
    void historyStatusChange(int histStatus);

public slots:
    void setRoi(QRect& rect);
    virtual void modeChange(QRect& rect, int mode);
    void compute(int);
    void historyRequest(int action);
    void requestUpdate(QRect& rect);
    void doParamChanged(piParam* p);
    void setInRectDec(QRect& rect, int dec);
    void doPreviewModeChanged(QRect& rect, int mode, int brightness);
    void setNeedsUpd();

protected:
    QvEditorWindow* window_;
    std::unique_ptr<QImage> origImage_;
    std::unique_ptr<QImage> viewImage_;
    std::unique_ptr<QImage> processedImage_;
    std::unique_ptr<ParamHistory> history_;
    uchar* hostRows_ = nullptr;
    int hostRowBytes_ = 0;
    int imageType_ = 0;
    int width_ = 0;
    int height_ = 0;
    QRect roi_;
    QRect viewRect_;
    int dec_ = 1;
    int previewMode_ = 1;
    bool stale_ = true;
    bool busy_ = false;
};

// The Tessora effect's image data.
class MyImageData : public QvImageData {
    Q_OBJECT

public:
    explicit MyImageData(QvEditorWindow* window, QObject* parent = nullptr);

    bool doPreProc() override;
    // The preview of the visible region at the view's reduction. A failure
    // is reported (1005, 1000 + engine result) and thrown as text, which
    // ends the run; a request while a preview runs is dropped; a region
    // smaller than the reduction is skipped.
    void doProc(piParam* p) override;
    // The engine call: 1 done, 0 cancelled, negative a failure.
    int procImData(piParam* p, int type, int width, int height, uchar* src, int srcRowBytes, uchar* dst,
                   int dstRowBytes, int scale, int wantProgress, int reserved) override;

private:
    // The reduced region, the engine's result and its display form, kept
    // from preview to preview: a slider drag asks for one preview after
    // another at the same size, and fresh buffers of megabytes each time
    // cost their zeroing and first-touch page faults every time.
    std::vector<uchar> previewSource_;
    std::vector<uchar> previewResult_;
    QImage previewReduced_;
};
