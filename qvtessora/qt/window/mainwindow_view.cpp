// View control: the zoom buttons and label, the zoom steps, the window's
// keys, the switch between the original and the processed preview (buttons,
// mouse held on the preview, space bar held) and the pointer tool.
#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <cmath>

#include "qvwidgets/qvheaderbutton.h"
#include "window/mymainwindow.h"

namespace {
// The square root of two: two steps double or halve the zoom, as in 1.0, 1.41, 2.0, 2.83.
constexpr double kZoomStep = 1.41421356;
constexpr double kMaxZoom = 4.0;
}  // namespace

// Creates the four zoom buttons and the percent label and puts them in a frame that
// createRightPanel sets below the navigator. The buttons start disabled; zoomChanged decides which
// of them can be used.
void MyMainWindow::createZoomButtons() {
    const auto zoomButton = [this](const char* name, const char* icon, const QString& tip, const QString& shortcut) {
        auto* button = new QPushButton(this);
        button->setObjectName(QLatin1String(name));
        watch(button);
        button->setEnabled(false);
        button->setFixedSize(24, 24);
        button->setIconSize(QSize(22, 22));
        button->setIcon(QIcon(QLatin1String(icon)));
        button->setToolTip(tip);
        button->setShortcut(QKeySequence(shortcut));
        // In a dialog a push button is otherwise a candidate for the Return key, which would then
        // press it.
        button->setAutoDefault(false);
        return button;
    };
    zoomOutButton_ = zoomButton("zoomOutButton", ":/resources/zoomout.png", tr("(-) Zoom out of the image."),
                                tr("Ctrl+-"));
    zoomInButton_ = zoomButton("zoomInButton", ":/resources/zoomin.png", tr("(+) Zoom into the image."), tr("Ctrl+="));
    zoomFitButton_ = zoomButton("zoomFitButton", ":/resources/zoomfit.png", tr("(Ctrl-0) Fit image to window."),
                                tr("Ctrl+0"));
    zoom100Button_ = zoomButton("zoom100Button", ":/resources/zoom11.png", tr("(Ctrl-Alt-0) Zoom to 100%"),
                                tr("Ctrl+Alt+0"));
    zoomLabel_ = new QLabel(this);
    zoomLabel_->setObjectName(QStringLiteral("zoomLabel"));
    zoomLabel_->setFont(editorFont(9));

    zoomFrame_ = new QFrame(this);
    zoomFrame_->setObjectName(QStringLiteral("zoomFrame"));
    zoomFrame_->setFrameShape(QFrame::NoFrame);
    zoomFrame_->setFixedSize(240, 24);
    zoomFrame_->setWhatsThis(
        tr("The Zoom tools allow you to zoom in and out of specific areas of your image to allow for more precise "
           "selections."));
    auto* row = new QHBoxLayout(zoomFrame_);
    row->setSizeConstraint(QLayout::SetFixedSize);
    row->setContentsMargins(0, 0, 0, 0);
    for (QWidget* w : std::initializer_list<QWidget*>{zoomOutButton_, zoomInButton_, zoomFitButton_, zoom100Button_,
                                                       zoomLabel_})
        row->addWidget(w);
}

// ---- zoom ------------------------------------------------------------------------

void MyMainWindow::zoomIn() {
    const double z = previewFrame()->getZoom();
    if (z >= kMaxZoom) return;
    double next = z * kZoomStep;
    // From 0.8 a full step would give 1.13, so the zoom stops at 1.0. From 0.9995, which counts as
    // 100 % already, the step goes on to about 1.41; without that test the press would hardly move
    // the image.
    if (z < 1.0 && next > 1.0 && !isSameZoom(z, 1.0)) next = 1.0;  // a step across 100 % stops there
    previewFrame()->setZoom(next);
    zoomChanged();
}

void MyMainWindow::zoomOut() {
    const double z = previewFrame()->getZoom();
    if (z <= previewFrame()->getFitZoom()) return;
    double next = z / kZoomStep;
    // The same stop on the way down: 1.2 would become 0.85 and is held at 1.0.
    if (z > 1.0 && next < 1.0 && !isSameZoom(z, 1.0)) next = 1.0;
    previewFrame()->setZoom(next);
    zoomChanged();
}

void MyMainWindow::zoomFit() {
    // Nothing is recomputed when the zoom is already within 0.001 of the fit.
    if (std::abs(previewFrame()->getFitZoom() - previewFrame()->getZoom()) <= 0.001) return;
    // Zero asks the frame for the fit zoom rather than for a real factor; the constructor uses it
    // too.
    previewFrame()->setZoom(0);
    zoomChanged();
}

void MyMainWindow::zoom100() {
    if (std::abs(previewFrame()->getZoom() - 1.0) <= 0.001) return;
    previewFrame()->setZoom(1.0);
    zoomChanged();
}

void MyMainWindow::zoomChanged() {
    // Follows each zoom step and also a pause in resizing, since the fit zoom depends on the size
    // of the view. The frame is asked for the values it now has, so button states and label
    // reflect its result and not the requested factor.
    const double fit = previewFrame()->getFitZoom();
    const double z = previewFrame()->getZoom();
    for (QPushButton* b : {zoomOutButton_, zoomInButton_, zoomFitButton_, zoom100Button_}) b->setEnabled(true);
    if (z <= fit + 0.00001) {
        zoomOutButton_->setEnabled(false);
        zoomFitButton_->setEnabled(false);
    }
    // Four steps up from 1.0 multiply out to slightly less than 4.0, hence a limit just below
    // kMaxZoom.
    if (z >= 3.9999) zoomInButton_->setEnabled(false);
    if (isSameZoom(z, 1.0)) zoom100Button_->setEnabled(false);
    // One decimal, padded to five characters: 0.5 gives " 50.0%" and 1.0 gives "100.0%".
    zoomLabel_->setText(QStringLiteral("%1%").arg(100.0 * z, 5, 'f', 1, QLatin1Char(' ')));
    doViewChanged();
}

// ---- original and processed ------------------------------------------------------

void MyMainWindow::clickViewButton(int id) { (id == 0 ? originalButton_ : previewButton_)->click(); }

void MyMainWindow::previewButtonClicked(int id) {
    // With space and mouse both down, the first release still finds both flags set and is ignored
    // here; the second finds one cleared and brings the preview back.
    if (spaceHeld_ && mouseHeld_) return;  // the original stays until both are let go
    QRect rect = previewFrame()->getViewImageRect();
    processedShown_ = true;
    previewMode_ = id;
    guarded([this, &rect, id] { emit modeChange(rect, id == 0 ? 0 : 1); });
    // Cleared only after modeChange has been handled; updateButtonsEnable then turns Undo and Redo
    // off and selects the hand.
    if (id == 0) processedShown_ = false;
    updateButtonsEnable();
}

void MyMainWindow::doDisplayOriginal(bool pressed) {
    clickViewButton(pressed ? 0 : 1);
    // Changed after the click, because previewButtonClicked has to see the state from before this
    // press or release. spaceKey keeps the same order.
    mouseHeld_ = pressed;
}

bool MyMainWindow::spaceKey(bool down) {
    if (spaceHandling_) {
        clickViewButton(down ? 0 : 1);
        spaceHeld_ = down;
    }
    // Tells the caller whether the key was used; with space handling off neither the view nor
    // spaceHeld_ changes.
    return spaceHandling_;
}

void MyMainWindow::setMouseMode(QvImage::MMODE mode) {
    // Remembered so that updateButtonsEnable can restore the tool after the original was shown.
    mouseMode_ = mode;
    previewFrame()->setMouseMode(mode);
}

// ---- keys --------------------------------------------------------------------------

void MyMainWindow::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Space:
        case Qt::Key_1: clickViewButton(0); break;
        case Qt::Key_2: clickViewButton(1); break;
        case Qt::Key_Plus:
        case Qt::Key_Equal: zoomIn(); break;
        case Qt::Key_Minus: zoomOut(); break;
        // The letters press the section headers, so a key does the same as a click on the header.
        case Qt::Key_T: tessoraHeader_->click(); break;
        case Qt::Key_A: adjustHeader_->click(); break;
        case Qt::Key_E: edgesHeader_->click(); break;
        // Not the dialog's handling: Escape reaches Cancel only through its
        // shortcut, and Return presses no default button.
        default: QWidget::keyPressEvent(event); break;
    }
}
