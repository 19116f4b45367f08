#pragma once
// The preview container that the window places in its preview area; it holds
// the preview frame, which the window reaches only through getImageViewPtr().

#include <QWidget>

class QImage;
class QRect;
class QVBoxLayout;
class QvImage;

class ImageView : public QWidget {
    Q_OBJECT
public:
    // image: the view image, not owned; it must outlive the container.
    ImageView(QImage* image, QWidget* parent = nullptr);

    QvImage* getImageViewPtr() const { return imageView_; }

signals:
    // Declared for the window's wiring; the container does not emit them.
    void requestUpdate(QRect& rect);
    void modeChange(QRect& rect, int mode);

private:
    void setupUi(QImage* image);
    void setupConnections();

    QvImage* imageView_ = nullptr;
    QVBoxLayout* verticalLayout_ = nullptr;
};
