// What the window tests share: a host image with padded rows, the window
// built on it with the fake engine bound, and small helpers to reach its
// controls by object name.
#pragma once

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QSettings>
#include <QSignalSpy>
#include <memory>
#include <vector>

#include "qvimagedata.h"
#include "qvwidgets/qvslider.h"
#include "support.h"
#include "window/mymainwindow.h"

// An 8-bit host image (rows padded past the channel's rule) and the 32-bit
// display image start-up would make from it.
struct WindowImage {
    int width, height, rowBytes, bytesPerLine;
    std::vector<uchar> rows;
    std::vector<uchar> display;

    WindowImage(int w, int h)
        : width(w),
          height(h),
          rowBytes(static_cast<int>(qvipc::hostRowBytes(w, 3)) + 4),
          bytesPerLine(4 * w),
          rows(static_cast<std::size_t>(rowBytes) * (h + 1)),
          display(static_cast<std::size_t>(bytesPerLine) * h, 0x80) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < 3 * w; ++x) rows[y * rowBytes + x] = static_cast<uchar>(x * 5 + y * 3);
    }
    uchar sample(int x, int y, int c) const { return rows[y * rowBytes + 3 * x + c]; }
};

class WindowTest : public EditorCoreTest {
public:
    void SetUp() override {
        EditorCoreTest::SetUp();
        QSettings().clear();
    }
    void TearDown() override { QSettings().clear(); }

    MyMainWindow& makeWindow(int w = 120, int h = 80, piParam initial = kDefaultParams) {
        window_.reset();
        image_ = std::make_unique<WindowImage>(w, h);
        window_ = std::make_unique<MyMainWindow>(w, h, image_->display.data(), image_->bytesPerLine,
                                                 image_->rows.data(), image_->rowBytes, QvImageData::kType8, &initial);
        return *window_;
    }
    // The window ready to compute, as after a silent pre-processing.
    MyMainWindow& readyWindow(int w = 120, int h = 80, piParam initial = kDefaultParams) {
        MyMainWindow& window = makeWindow(w, h, initial);
        window.doPreProcessing(false);
        return window;
    }

    template <class T = QAbstractButton>
    T* child(const char* name) {
        T* widget = window_->findChild<T*>(QLatin1String(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QvSlider* slider(const char* key) { return child<QvSlider>(key); }
    // A slider commit, as Return in its edit box gives it.
    void commitSlider(const char* key, double value) {
        QvSlider* s = slider(key);
        s->updateSlider(value);
        s->doEditFinished();
    }
    bool enabled(const char* name) { return child(name)->isEnabled(); }

    std::unique_ptr<WindowImage> image_;
    std::unique_ptr<MyMainWindow> window_;
};
