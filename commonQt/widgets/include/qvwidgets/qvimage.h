#pragma once
// The preview frame: paints part of the view image at a zoom factor, pans
// with the hand and keeps the image placed sensibly in the widget. After
// every zoom, resize and pan step it reports the visible image rectangle and
// the integer reduction at which that part is to be processed.
//
// Coordinates: "image" are pixels of the full-size view image, "device" are
// pixels of this widget. zoom = device pixels per image pixel, within
// [fit zoom, 4]; origin = device position of the image's top-left pixel.

#include <QFrame>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QSize>

class QImage;

class QvImage : public QFrame {
    Q_OBJECT
public:
    // The pointer tools. The hand is the only one: it pans the image.
    enum MMODE { Hand = 4 };

    static constexpr double kMaxZoom = 4.0;

    // image: the view image, not owned; it must outlive the widget.
    QvImage(QImage* image, QWidget* parent = nullptr);

    void setMouseMode(MMODE mode) { mouseMode_ = mode; }
    void setMyCursor(MMODE mode, int width);

    // Zooms about the centre of the visible part, clamped to [fit zoom, 4];
    // a change of at most 0.001 is ignored. setZoom(0) gives the fit zoom.
    void setZoom(double z);
    // Centres an image smaller than the widget, else closes gaps at its edges.
    void confineOrig();

    double getZoom() const { return zoom_; }
    // The zoom at which the whole image fits, never above 1.
    double getFitZoom() const;
    QSize getViewImageSize() const;
    // Reduction for processing the visible part: (int)(1 / zoom), at least 1.
    int getViewImageDec() const;
    // The visible part in image coordinates.
    QRect getViewImageRect() const;
    QPoint getOrigin() const { return origin_; }

    QPoint transformFromImageToDeviceCoordinates(QPoint p) const;
    QPoint transformFromDeviceToImageCoordinates(QPoint p) const;
    QPointF transformFromImageToDeviceCoordinates(QPointF p) const;
    QPointF transformFromDeviceToImageCoordinates(QPointF p) const;
    QRect transformFromImageToDeviceCoordinates(const QRect& r) const;
    QRect transformFromDeviceToImageCoordinates(const QRect& r) const;

public slots:
    // Moves the image by an offset in image pixels (the navigator, the hand).
    void updateOrigPositionWithOffset(QPoint& offset);
    // The pixels of the image rectangle rect were rewritten: repaint them.
    void updateView(QRect& rect);

signals:
    void viewRectChanged(QRect& rect, int dec);
    void mousePressedOnImage(bool pressed);
    // A drag that ended within 4 pixels of where it started.
    void smallMouseMovement();
    // Declared for the window's wiring; this widget does not emit them.
    void viewChanged();
    void setRoi(QRect& rect);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void emitViewRect();

    MMODE mouseMode_ = Hand;
    bool moved_ = false;
    QPoint lastPosition_;
    QPoint pressPosition_;
    double zoom_ = 1.0;
    QPoint origin_;
    QImage* image_;
};
