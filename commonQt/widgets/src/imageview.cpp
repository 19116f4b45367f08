/*
 * Builds the preview panel: a QvImage fills it through a layout without margins, and the QImage
 * pointer goes straight on to that view.
 */
#include "qvwidgets/imageview.h"

#include <QVBoxLayout>

#include "qvwidgets/qvimage.h"

ImageView::ImageView(QImage* image, QWidget* parent) : QWidget(parent)
{
    setupUi(image);
    setupConnections();
}

void ImageView::setupUi(QImage* image)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("ImageView"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumSize(QSize(460, 490));

    // Created with the panel as parent, the layout is installed on it at once, so the view added
    // below resizes with the panel.
    verticalLayout_ = new QVBoxLayout(this);
    verticalLayout_->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout_->setSpacing(1);
    verticalLayout_->setContentsMargins(0, 0, 0, 0);

    imageView_ = new QvImage(image, this);
    imageView_->setObjectName(QStringLiteral("previewImage_p"));
    imageView_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    imageView_->setMinimumSize(QSize(460, 469));
    verticalLayout_->addWidget(imageView_);
}

void ImageView::setupConnections()
{
    // The window wires the preview frame itself; nothing to connect here.
}
