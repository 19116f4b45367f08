/*
 * Shows a reduced copy of the image with the visible part framed in red and a region in white. The
 * constructor fixes scale and thumbnail; displayImageRect and setRoi take image coordinates, keep
 * them as thumbnail pixels and redraw. Dragging works the other way: mouse steps become image
 * pixels and leave as moveOrig. The red frame does not move by itself here; it follows when
 * displayImageRect is called.
 */
#include "qvwidgets/navview.h"

#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QPixmap>

NavView::NavView(QImage* image, QWidget* parent) : QFrame(parent), imageSize_(image->size())
{
    // The smaller of the two ratios wins: width first, then height if the image would be too tall
    // at that scale. Both divide by a side of the image, so neither may be zero.
    scale_ = double(kWidth) / image->width();
    const bool heightLimits = double(kHeight) / image->height() < scale_;
    if (heightLimits)
        scale_ = double(kHeight) / image->height();

    // One is added before truncating, so a 4:3 image gets 240 x 181.
    const QSize size = heightLimits
        ? QSize(static_cast<int>(1.0 + scale_ * image->width()), kHeight)
        : QSize(kWidth, static_cast<int>(1.0 + scale_ * image->height()));

    thumbnail_ = new QPixmap(size);
    {
        // Area-averaged scaling: a plain painter scale of a large photograph
        // to a few hundred pixels would alias badly.
        QPainter painter(thumbnail_);
        painter.drawImage(QPoint(0, 0),
                          image->scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }

    // Must come before draw, which puts its pixmap into the label created here.
    setupUi(this);
    viewRect_ = QRect(QPoint(0, 0), size);
    draw();
}

NavView::~NavView()
{
    // A pixmap is no QObject, so parent ownership does not free it as it does the label.
    delete thumbnail_;
}

QSize NavView::thumbnailSize() const
{
    return thumbnail_->size();
}

QPixmap NavView::markedThumbnail() const
{
    return label_->pixmap();
}

QPoint NavView::imageToThumbnail(QPoint p) const
{
    return QPoint(static_cast<int>(p.x() * scale_), static_cast<int>(p.y() * scale_));
}

QPoint NavView::thumbnailToImage(QPoint p) const
{
    return QPoint(static_cast<int>(p.x() / scale_), static_cast<int>(p.y() / scale_));
}

QRect NavView::imageToThumbnail(const QRect& r) const
{
    return QRect(imageToThumbnail(r.topLeft()), imageToThumbnail(r.bottomRight()));
}

void NavView::setupUi(QFrame* frame)
{
    if (frame->objectName().isEmpty())
        frame->setObjectName(QStringLiteral("NavView"));
    frame->resize(kWidth, kHeight);
    QSizePolicy policy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    policy.setHorizontalStretch(0);
    policy.setVerticalStretch(0);
    policy.setHeightForWidth(frame->sizePolicy().hasHeightForWidth());
    frame->setSizePolicy(policy);
    frame->setMinimumSize(QSize(kWidth, kHeight));
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Sunken);

    label_ = new QLabel(frame);
    label_->setObjectName(QStringLiteral("navViewLabel"));
    label_->setGeometry(QRect(0, 0, kWidth, kHeight));
    label_->setMinimumSize(QSize(138, 130));
    label_->setAlignment(Qt::AlignCenter);
}

void NavView::draw()
{
    // Marks go on a copy, so the previous frames vanish with each redraw.
    QPixmap marked = *thumbnail_;
    {
        QPainter painter(&marked);
        painter.setBrush(Qt::NoBrush);
        if (!regionRect_.isEmpty()) {
            painter.setPen(QPen(Qt::white, 1, Qt::SolidLine));
            painter.drawRect(regionRect_);
        }
        painter.setPen(QPen(Qt::red, 2, Qt::SolidLine));
        // The two-pixel pen straddles its outline; moving that in by one keeps the stroke inside
        // even when the rectangle covers the whole thumbnail.
        painter.drawRect(viewRect_.left() + 1, viewRect_.top() + 1, viewRect_.width() - 2,
                         viewRect_.height() - 2);
    }
    label_->clear();
    label_->setPixmap(marked);
}

void NavView::displayImageRect(QRect& rect_ic, int /*dec*/)
{
    viewRect_ = imageToThumbnail(rect_ic);
    draw();
}

void NavView::setRoi(QRect& rect_ic)
{
    regionRect_ = imageToThumbnail(rect_ic);
    draw();
}

void NavView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QFrame::mousePressEvent(event);
        return;
    }
    // Anywhere in the navigator: the press need not hit the red rectangle.
    lastPosition_ = event->position().toPoint();
    pressed_ = true;
}

void NavView::mouseMoveEvent(QMouseEvent* event)
{
    if (!pressed_ || !(event->buttons() & Qt::LeftButton)) {
        QFrame::mouseMoveEvent(event);
        return;
    }
    // Dragging right moves the visible part right, so the image moves left.
    const QPoint position = event->position().toPoint();
    // Last minus current gives the reversed sign. At scale 0.5, a drag of 10 pixels to the right
    // sends -20 image pixels.
    QPoint step = thumbnailToImage(lastPosition_ - position);
    emit moveOrig(step);
    lastPosition_ = position;
}

void NavView::mouseReleaseEvent(QMouseEvent* event)
{
    if (!pressed_ || event->button() != Qt::LeftButton) {
        QFrame::mouseReleaseEvent(event);
        return;
    }
    pressed_ = false;
    // Sent after a plain click too, with no moveOrig before it.
    emit panningCompleted();
}
