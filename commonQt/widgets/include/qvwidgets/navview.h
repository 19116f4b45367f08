#pragma once
// The navigator: a 240 x 180 thumbnail of the whole original image with a red
// rectangle around the part the preview shows. Dragging in it pans the
// preview. Image <-> thumbnail transforms truncate toward zero.

#include <QFrame>
#include <QPoint>
#include <QRect>
#include <QSize>

class QImage;
class QLabel;
class QPixmap;

class NavView : public QFrame {
    Q_OBJECT
public:
    static constexpr int kWidth = 240;
    static constexpr int kHeight = 180;

    // The thumbnail is made once from image, which is not kept.
    NavView(QImage* image, QWidget* parent = nullptr);
    ~NavView() override;

    double scale() const { return scale_; }
    QSize thumbnailSize() const;
    // The thumbnail with its marks, as the navigator shows it.
    QPixmap markedThumbnail() const;

    QPoint imageToThumbnail(QPoint p) const;
    QPoint thumbnailToImage(QPoint p) const;
    QRect imageToThumbnail(const QRect& r) const;

public slots:
    // rect_ic: the preview's visible part in image coordinates; dec unused.
    void displayImageRect(QRect& rect_ic, int dec);
    void setRoi(QRect& rect_ic);

signals:
    // A pan step in image pixels.
    void moveOrig(QPoint& p);
    void panningCompleted();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void setupUi(QFrame* frame);
    void draw();

    double scale_;
    QSize imageSize_;
    QRect viewRect_;
    QRect regionRect_;
    QPoint lastPosition_;
    bool pressed_ = false;
    QLabel* label_ = nullptr;
    QPixmap* thumbnail_ = nullptr;
};
