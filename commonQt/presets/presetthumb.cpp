/*
 * Scales an image once into a pixmap for a 240 x 180 box and shows it, or a later pixmap, in a
 * label inside a fixed-size frame. The constructor does the scaling, then setupUi makes the label,
 * and only after that can setThumb put a picture in it. The first pixmap stays in the object, so
 * it can still be read when the label shows another.
 */
#include "presets/presetthumb.h"

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPixmap>

PresetThumb::PresetThumb(QImage* image, QWidget*) : QFrame(nullptr), imageSize_(image->size()) {
    if (image->isNull()) {  // nothing to show yet
        thumbnail_ = std::make_unique<QPixmap>(kWidth, kHeight);
        thumbnail_->fill(Qt::transparent);
        setupUi(this);
        return;
    }
    const double byWidth = static_cast<double>(kWidth) / image->width();
    const double byHeight = static_cast<double>(kHeight) / image->height();
    // The smaller factor wins so that both sides fit: 200 x 400 gives 1.2 by width and 0.45 by
    // height, hence a scale of 0.45 and a pixmap of 91 x 180.
    const bool heightLimits = byHeight < byWidth;
    scale_ = heightLimits ? byHeight : byWidth;
    // One pixel more than the exact fit on the free side (truncated), as the
    // frame has always drawn it: a 4:3 image gets 240 x 181.
    const QSize size = heightLimits ? QSize(static_cast<int>(1.0 + scale_ * image->width()), kHeight)
                                    : QSize(kWidth, static_cast<int>(1.0 + scale_ * image->height()));
    thumbnail_ = std::make_unique<QPixmap>(size);
    thumbnail_->fill(Qt::transparent);
    {
        // The inner block ends the painter before setThumb copies the pixmap it paints on.
        QPainter painter(thumbnail_.get());
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRect(QPoint(0, 0), size), *image);
    }
    setupUi(this);
    setThumb(thumbnail_.get());
}

PresetThumb::~PresetThumb() = default;

void PresetThumb::setupUi(QFrame* frame) {
    if (frame->objectName().isEmpty()) frame->setObjectName(QStringLiteral("thumbView"));
    frame->resize(kWidth + 2, kHeight + 2);
    QSizePolicy policy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    policy.setHorizontalStretch(0);
    policy.setVerticalStretch(0);
    policy.setHeightForWidth(frame->sizePolicy().hasHeightForWidth());
    frame->setSizePolicy(policy);
    frame->setMinimumSize(kWidth, kHeight);
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Sunken);
    label_ = new QLabel(frame);
    label_->setObjectName(QStringLiteral("m_thumbViewLabel_p"));
    label_->setGeometry(QRect(0, 0, kWidth, kHeight));
    label_->setMinimumSize(138, 130);
    label_->setAlignment(Qt::AlignCenter);
}

void PresetThumb::setThumb(const QPixmap* pixmap) {
    label_->clear();
    label_->setPixmap(*pixmap);
}
