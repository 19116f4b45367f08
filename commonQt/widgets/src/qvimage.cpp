/*
 * Paints the image at a zoom and lets the user drag it. Two values define the view: zoom_, device
 * pixels per image pixel, and origin_, the device position of the image's top-left corner; device
 * = image x zoom_ + origin_. Zooming, dragging and resizing change them, then confineOrig corrects
 * the origin and reports the visible part through viewRectChanged. The image is held by pointer
 * and read at each paint, so it must outlive its use here.
 */
#include "qvwidgets/qvimage.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {
constexpr double kZoomTolerance = 0.001;
constexpr int kSmallMovement = 4;  // device pixels, each direction

QPoint roundedTimes(QPoint p, double factor)
{
    return QPoint(qRound(p.x() * factor), qRound(p.y() * factor));
}
}  // namespace

QvImage::QvImage(QImage* image, QWidget* parent) : QFrame(parent), image_(image)
{
    // The area around a small image shows the palette's Light colour.
    setBackgroundRole(QPalette::Light);
    // paintEvent draws just the image and the frame; the surround comes from this fill.
    setAutoFillBackground(true);
}

void QvImage::setMyCursor(MMODE mode, int /*width*/)
{
    unsetCursor();
    if (mode == Hand)
        setCursor(Qt::OpenHandCursor);
}

// ---- transforms --------------------------------------------------------------

QPoint QvImage::transformFromImageToDeviceCoordinates(QPoint p) const
{
    return roundedTimes(p, zoom_) + origin_;
}

QPoint QvImage::transformFromDeviceToImageCoordinates(QPoint p) const
{
    return QPoint(qRound((p.x() - origin_.x()) / zoom_), qRound((p.y() - origin_.y()) / zoom_));
}

QPointF QvImage::transformFromImageToDeviceCoordinates(QPointF p) const
{
    return p * zoom_ + QPointF(origin_);
}

QPointF QvImage::transformFromDeviceToImageCoordinates(QPointF p) const
{
    return (p - QPointF(origin_)) / zoom_;
}

QRect QvImage::transformFromImageToDeviceCoordinates(const QRect& r) const
{
    // Maps the corner pixels, not their far edges: at zoom 2 and origin 0, columns 0 to 9 give 0
    // to 18, although the last one reaches 19.
    return QRect(transformFromImageToDeviceCoordinates(r.topLeft()),
                 transformFromImageToDeviceCoordinates(r.bottomRight()));
}

QRect QvImage::transformFromDeviceToImageCoordinates(const QRect& r) const
{
    return QRect(transformFromDeviceToImageCoordinates(r.topLeft()),
                 transformFromDeviceToImageCoordinates(r.bottomRight()));
}

// ---- derived quantities ------------------------------------------------------

double QvImage::getFitZoom() const
{
    // The tighter side decides: 4000 x 2000 in an 800 x 600 widget gives min(0.3, 0.2) = 0.2.
    const double fit = std::min(double(height()) / image_->height(), double(width()) / image_->width());
    return std::min(fit, 1.0);  // the preview never enlarges to fit
}

QSize QvImage::getViewImageSize() const
{
    return QSize(qRound(image_->width() * zoom_), qRound(image_->height() * zoom_));
}

int QvImage::getViewImageDec() const
{
    // Whole image pixels per device pixel, rounded down: zoom 0.3 gives 3. Above zoom 1 the
    // quotient truncates to 0, hence the floor of 1.
    const int dec = static_cast<int>(1.0 / zoom_);
    return dec == 0 ? 1 : dec;
}

QRect QvImage::getViewImageRect() const
{
    const QSize shown = getViewImageSize();
    // An image that starts inside the widget is visible from its own edge, one that starts beyond
    // it from the widget's edge. With width 800, zoom 2, origin -300 and 1600 pixels shown, device
    // columns 0 to 799 give image columns 150 to 550.
    const int left = std::max(origin_.x(), 0);
    const int top = std::max(origin_.y(), 0);
    const int w = std::min(width() - left, shown.width());
    const int h = std::min(height() - top, shown.height());
    return QRect(transformFromDeviceToImageCoordinates(QPoint(left, top)),
                 transformFromDeviceToImageCoordinates(QPoint(left + w - 1, top + h - 1)));
}

// ---- zoom and placement ------------------------------------------------------

void QvImage::setZoom(double z)
{
    // Compares the zoom as requested, before the limits below are applied.
    if (z - kZoomTolerance <= zoom_ && zoom_ <= z + kZoomTolerance)
        return;
    if (getFitZoom() >= z)
        z = getFitZoom();
    if (z > kMaxZoom)
        z = kMaxZoom;

    // Keep the image point at the centre of the visible part where it is.
    const QRect visible = getViewImageRect();
    const QPoint centre = (visible.topLeft() + visible.bottomRight()) / 2.0;
    const QPoint fixed = transformFromImageToDeviceCoordinates(centre);
    // Needs the old zoom_, so it runs before the assignment. Going from zoom 1 to 2 with origin
    // -100 and fixed point 400 gives 400 + (-500 x 2) = -600; image column 500 stays at device
    // column 400.
    origin_ = fixed + roundedTimes(origin_ - fixed, z / zoom_);
    zoom_ = z;

    confineOrig();
    update();
    emitViewRect();
}

void QvImage::confineOrig()
{
    const QSize shown = getViewImageSize();
    const auto confine = [](int origin, int shownSize, int widgetSize) {
        // A smaller image is centred: 600 pixels in 800 start at 100.
        if (shownSize < widgetSize)
            return (widgetSize - shownSize) / 2;
        // A larger one may leave no gap on either side: 1200 pixels in 800 keep the origin between
        // -400 and 0.
        if (origin + shownSize < widgetSize)
            origin = widgetSize - shownSize;
        return std::min(origin, 0);
    };
    origin_.setX(confine(origin_.x(), shown.width(), width()));
    origin_.setY(confine(origin_.y(), shown.height(), height()));
    // Emitted even if the origin did not change, since zoom or widget size may have.
    emitViewRect();
}

void QvImage::emitViewRect()
{
    QRect visible = getViewImageRect();
    emit viewRectChanged(visible, getViewImageDec());
}

void QvImage::updateOrigPositionWithOffset(QPoint& offset)
{
    // The offset counts image pixels, the origin device pixels.
    origin_ += roundedTimes(offset, zoom_);
    confineOrig();
    update();
}

void QvImage::updateView(QRect& rect)
{
    // The rectangle's corners are image pixels; the bottom-right one covers up
    // to zoom device pixels, and smooth scaling reaches one pixel further.
    const int margin = static_cast<int>(std::ceil(zoom_)) + 1;
    update(transformFromImageToDeviceCoordinates(rect).adjusted(-1, -1, margin, margin));
}

// ---- events ------------------------------------------------------------------

void QvImage::resizeEvent(QResizeEvent* event)
{
    const double fit = getFitZoom();
    // Growing the widget can lift the fit zoom above the current one; shrinking it leaves the zoom
    // alone.
    if (fit > zoom_)
        setZoom(fit);
    // Still needed when the zoom stays, because the limits of the origin depend on the widget's
    // size.
    confineOrig();
    update();
    QFrame::resizeEvent(event);
}

void QvImage::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    // As a QRectF, its bottom-right is the outer edge rather than the last pixel, so the exposed
    // area is covered in full.
    const QRectF exposed(event->rect());
    const QRectF source = QRectF(transformFromDeviceToImageCoordinates(exposed.topLeft()),
                                 transformFromDeviceToImageCoordinates(exposed.bottomRight()))
                              .intersected(QRectF(image_->rect()));
    if (!source.isEmpty()) {
        // Computed back from the clipped source without rounding, so a partial repaint lines up
        // with what is already on screen.
        const QRectF target(transformFromImageToDeviceCoordinates(source.topLeft()),
                            transformFromImageToDeviceCoordinates(source.bottomRight()));
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(target, *image_, source, Qt::AutoColor);
    }
    // Last, so that the image cannot cover the frame.
    drawFrame(&painter);
}

void QvImage::mousePressEvent(QMouseEvent* event)
{
    if (mouseMode_ != Hand || event->button() != Qt::LeftButton) {
        QFrame::mousePressEvent(event);
        return;
    }
    pressPosition_ = event->position().toPoint();
    emit mousePressedOnImage(true);
    lastPosition_ = pressPosition_;
}

void QvImage::mouseMoveEvent(QMouseEvent* event)
{
    if (mouseMode_ != Hand || !(event->buttons() & Qt::LeftButton)) {
        QFrame::mouseMoveEvent(event);
        return;
    }
    const QPoint position = event->position().toPoint();
    moved_ = true;
    const QPoint step = position - lastPosition_;
    QPoint offset(qRound(step.x() / zoom_), qRound(step.y() / zoom_));  // whole image pixels
    updateOrigPositionWithOffset(offset);
    lastPosition_ = position;
}

void QvImage::mouseReleaseEvent(QMouseEvent* event)
{
    if (mouseMode_ != Hand || event->button() != Qt::LeftButton) {
        QFrame::mouseReleaseEvent(event);
        return;
    }
    const QPoint position = event->position().toPoint();
    if (moved_) {
        lastPosition_ = position;
        // Compares the end points alone: ending (3, -4) from the press counts as small even after
        // a long detour, (5, 0) does not. A click without any move event emits nothing here.
        if (std::abs(lastPosition_.x() - pressPosition_.x()) <= kSmallMovement &&
            std::abs(lastPosition_.y() - pressPosition_.y()) <= kSmallMovement)
            emit smallMouseMovement();
        moved_ = false;
    }
    emit mousePressedOnImage(false);
    lastPosition_ = position;
}
