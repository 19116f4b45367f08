// The snapshot bar: Undo and Redo over the image data's parameter history,
// and Snap, Prev and Next over up to 99 parameter sets kept for the run.
#include <QGroupBox>
#include <QHBoxLayout>
#include <QStyle>
#include <QToolButton>
#include <algorithm>

#include "window/mymainwindow.h"

namespace {
// Also the largest number the Snap button has to show, so createSnapToolButtons measures its width
// from it.
constexpr int kMaxSnapshots = 99;
// Five buttons share the bar's 240 pixels: at this size "Snap-99" and the
// Japanese texts show whole under their icons.
constexpr int kBarFontSize = 10;
}

// Builds the five buttons first and the box last, because the minimum widths must be known before
// the row is squeezed into 240 pixels. The box is placed later by createRightPanel.
void MyMainWindow::createSnapToolButtons() {
    const auto toolButton = [this](const QString& text, const char* icon, const QString& tip, const QString& shortcut,
                                   const char* name) {
        auto* button = new QToolButton(this);
        button->setObjectName(QLatin1String(name));
        watch(button);
        button->setIconSize(QSize(20, 16));
        button->setFont(editorFont(kBarFontSize));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setAutoRaise(true);
        button->setText(text);
        button->setIcon(QIcon(QLatin1String(icon)));
        button->setToolTip(tip);
        // Set after the text, since setText on a Qt button replaces the shortcut with the one
        // found in the text, or clears it.
        if (!shortcut.isEmpty()) button->setShortcut(QKeySequence(shortcut));
        return button;
    };
    undoButton_ = toolButton(tr("Undo"), ":/resources/undo.png", tr("(Ctrl-Z) Undo"), tr("Ctrl+Z"), "undoButton");
    redoButton_ =
        toolButton(tr("Redo"), ":/resources/redo.png", tr("(Ctrl-Shift-Z) Redo"), tr("Ctrl+Shift+Z"), "redoButton");
    snapButton_ = toolButton(tr("Snap"), ":/resources/camera.png",
                             tr("(S) Capture a snapshot of the current settings."), QString(), "snapButton");
    prevButton_ = toolButton(tr("Prev"), ":/resources/camera_undo.png", tr("(Ctrl-Shift-P) Recall previous snapshot."),
                             tr("Ctrl+Shift+P"), "prevButton");
    nextButton_ = toolButton(tr("Next"), ":/resources/camera_redo.png", tr("(Ctrl-Shift-N) Recall next snapshot."),
                             tr("Ctrl+Shift+N"), "nextButton");
    // Nothing has been captured yet, so there is nothing to recall; captureSnapshot turns Prev on.
    prevButton_->setEnabled(false);
    nextButton_->setEnabled(false);
    // The bar is narrower than the buttons' preferred widths together: each
    // gets at least what its widest text needs (Snap: "Snap-99"), so that the
    // layout shrinks margins, never a text.
    const auto needs = [](QToolButton* button, const QString& widest) {
        // The larger of text and icon counts, plus the frame on both sides: a text of 34 pixels
        // beside the 20-pixel icon width and a frame of 2 give 34 + 4 = 38.
        const int frame = button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
        const int text = button->fontMetrics().horizontalAdvance(widest);
        button->setMinimumWidth(std::max(text, button->iconSize().width()) + 2 * frame);
    };
    for (QToolButton* b : {undoButton_, redoButton_, prevButton_, nextButton_}) needs(b, b->text());
    const QString lastSnap = tr("Snap-") + QString::number(kMaxSnapshots);
    // A translated "Snap" may be wider than the numbered text, so the wider of the two decides.
    needs(snapButton_, snapButton_->fontMetrics().horizontalAdvance(lastSnap) >
                               snapButton_->fontMetrics().horizontalAdvance(snapButton_->text())
                           ? lastSnap
                           : snapButton_->text());

    snapshotBox_ = new QGroupBox(this);
    snapshotBox_->setObjectName(QStringLiteral("snapshotBox"));
    snapshotBox_->setFixedSize(240, 44);
    auto* row = new QHBoxLayout(snapshotBox_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);  // the buttons are raised only under the pointer
    for (QToolButton* b : {undoButton_, redoButton_, snapButton_, prevButton_, nextButton_}) row->addWidget(b);
}

// ---- undo and redo ---------------------------------------------------------------

void MyMainWindow::undoToolButtonClicked() {
    // The history request codes sent from this window are 2 for undo, 3 for redo and 1 after a
    // recalled snapshot. The answer comes back through setEnableUndoReDo.
    guarded([this] { emit requestUndoRedo(2); });
}

void MyMainWindow::redoToolButtonClicked() {
    guarded([this] { emit requestUndoRedo(3); });
}

void MyMainWindow::setEnableUndoReDo(int status) {
    // Bit 0 stands for undo and bit 1 for redo, so 3 enables both. The status is kept because it
    // may arrive while the original is shown, when both buttons have to stay off.
    historyStatus_ = status;
    updateButtonsEnable();
}

void MyMainWindow::updateButtonsEnable() {
    if (processedShown_) {
        // While the original is shown the history is locked and the pointer is the hand;
        // mouseMode_ and historyStatus_ keep their values, so both come back with the processed
        // view.
        undoButton_->setEnabled(historyStatus_ & 1);
        redoButton_->setEnabled(historyStatus_ & 2);
        previewFrame()->setMouseMode(mouseMode_);
    } else {
        undoButton_->setEnabled(false);
        redoButton_->setEnabled(false);
        previewFrame()->setMouseMode(QvImage::Hand);
    }
}

// ---- snapshots ---------------------------------------------------------------------

void MyMainWindow::showSnapIndex() { snapButton_->setText(tr("Snap-") + QString::number(snapIndex_ + 1)); }

void MyMainWindow::captureSnapshot() {
    // Snap is off from the 99th capture on; a direct call takes nothing more.
    if (snapshots_.size() >= kMaxSnapshots) return;
    // A new snapshot goes to the end, wherever the user stands. With three kept and Snap-1 shown,
    // the capture becomes index 3, the button reads Snap-4 and Next goes off.
    snapshots_.append(params_);
    if (snapshots_.size() == kMaxSnapshots) snapButton_->setEnabled(false);
    snapIndex_ = static_cast<int>(snapshots_.size()) - 1;
    showSnapIndex();
    // A single snapshot keeps Prev on, as that is the way back to it after the settings have
    // changed.
    prevButton_->setEnabled(snapIndex_ > 0 || snapshots_.size() == 1);
    nextButton_->setEnabled(false);
}

void MyMainWindow::gotoPrevSnap() {
    if (snapshots_.isEmpty()) return;
    // With one snapshot there is no earlier index to step to, so that one is applied again and
    // Prev stays enabled.
    if (snapshots_.size() == 1) {
        applySnapshot(0);
        return;
    }
    if (snapIndex_ <= 0) return;
    // From index 2 of three snapshots this applies index 1 and shows Snap-2; the next step reaches
    // index 0 and turns Prev off.
    --snapIndex_;
    if (snapIndex_ == 0) prevButton_->setEnabled(false);
    nextButton_->setEnabled(true);
    showSnapIndex();
    applySnapshot(snapIndex_);
}

void MyMainWindow::gotoNextSnap() {
    // Covers the last snapshot as well as an empty list.
    if (snapIndex_ + 1 >= snapshots_.size()) return;
    ++snapIndex_;
    if (snapIndex_ == snapshots_.size() - 1) nextButton_->setEnabled(false);
    prevButton_->setEnabled(true);
    showSnapIndex();
    applySnapshot(snapIndex_);
}

void MyMainWindow::applySnapshot(int index) {
    // The index must be valid; the callers check it. setParams works on a copy, so the stored set
    // is not handed out for change.
    piParam copy = snapshots_.at(index);
    setParams(&copy);
    guarded([this] {
        // The new parameters are announced before the history request, so the image data hears of
        // the change first.
        emit paramsChanged(&params_);
        emit requestUndoRedo(1);
    });
}
