// The framed picture of the presets panel that shows what a preset does. It
// starts with the image it is made on, scaled into a 240 x 180 box, and then
// shows whatever pixmap it is given (unscaled, centred, clipped).
#pragma once

#include <QFrame>
#include <QSize>
#include <memory>

class QImage;
class QLabel;
class QPixmap;

class PresetThumb : public QFrame {
    Q_OBJECT

public:
    static constexpr int kWidth = 240;
    static constexpr int kHeight = 180;

    // Made without a parent: the owner's layout adopts the frame.
    PresetThumb(QImage* image, QWidget* parent = nullptr);
    ~PresetThumb() override;

    // Shows a copy of pixmap; the caller keeps its own.
    void setThumb(const QPixmap* pixmap);

    // Thumbnail pixels per image pixel.
    double scale() const { return scale_; }
    QSize imageSize() const { return imageSize_; }
    const QPixmap* thumbnail() const { return thumbnail_.get(); }

private:
    void setupUi(QFrame* frame);

    double scale_ = 1.0;
    QSize imageSize_;
    QLabel* label_ = nullptr;
    std::unique_ptr<QPixmap> thumbnail_;
};
