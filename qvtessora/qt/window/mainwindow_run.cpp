// Run control: pre-processing before the window runs, the progress bar of
// the bottom bar and the pre-processing dialog, OK (the effect on the whole
// image, straight into the host's buffer), Cancel, and the question asked
// before leaving while an update downloads.
#include <QCoreApplication>
#include <algorithm>
#include <QLabel>
#include <QProgressBar>
#include <QProgressDialog>
#include <QTimer>
#include <cstdint>
#include <limits>
#include <new>

#include "commonQt/qvtrace.h"
#include "qvimagedata.h"
#include "commonQt/prompter.h"
#include "update/qvupdatemanager.h"
#include "update/settings_keys.h"
#include "window/mymainwindow.h"
#include "presets/qvpresets.h"

namespace {

// The engine's code for memory that could not be had.
constexpr int kOutOfMemory = 102;

// Progress counts arrive as long, while the Qt progress widgets take int. Where long has 64 bits,
// 3000000000 becomes 2147483647 here instead of wrapping to a negative number.
int clampToInt(long v) {
    return static_cast<int>(std::clamp<long>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

}  // namespace

// Takes ownership and replaces the message box prompter set by the constructor. isOKToExit uses
// the pointer without a null test, so it must not be empty.
void MyMainWindow::setPrompter(std::unique_ptr<QvPrompter> prompter) { prompter_ = std::move(prompter); }

// Returns false once the run has ended, either because doPreProc gave up (outcome kCancelled) or
// because the first preview called failRun. Without showUI no preset, image or view work is done.
bool MyMainWindow::doPreProcessing(bool showUI) {
    vqTrace("VQ-MainWindow::doPreProcessing()", "begin");
    if (showUI && !isJapaneseSystemLocale() && updateManager_) updateManager_->doUpdate(true);
    if (!imageData_->doPreProc()) {
        endRun(kCancelled);
        return false;
    }
    // A hidden left panel is left unfilled; moveLeftSplitter updates the presets when the panel is
    // opened.
    if (showUI && !qvsettings::leftPanelHidden()) presets_->updatePresets(true);
    // Must come before doViewChanged, which computes nothing until this flag is set.
    ready_ = true;
    if (showUI) {
        imageData_->setupOrigImageWithICC();
        doViewChanged();
    }
    // A first preview that failed has ended the run already.
    return !runFailure_;
}

// ---- progress --------------------------------------------------------------------

void MyMainWindow::setProgressMsgText(const QString& text) { progressText_ = text; }

// The first call of a phase sets the range and shows bar and label; the call with done >= total
// hides them and closes the phase, so that the next call starts afresh with its own total.
void MyMainWindow::doProgressProc(long done, long total) {
    if (!progressPhaseOpen_) {
        progressPhaseOpen_ = true;
        progressBar_->setRange(0, clampToInt(total));
        progressBar_->show();
        progressLabel_->setText(progressText_);
        progressLabel_->show();
    }
    progressBar_->setValue(clampToInt(done));
    // Lets the bar repaint during a long computation. Clicks and keys are held back, so no button
    // handler can run inside this callback.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (done >= total) {
        progressPhaseOpen_ = false;
        progressBar_->hide();
        progressLabel_->hide();
    }
}

// Returns 0 to stop and 1 to go on. Reaching total without finish only marks a phase as complete:
// the dialog stays, and the next call gives it the new range. Calls of 50/100, 100/100, 10/40 and
// 40/40 with finish thus use one dialog with the ranges 100 and 40.
int MyMainWindow::doPreProgressProc(long done, long total, bool finish) {
    if (preProcessDialog_ && preProcessDialog_->wasCanceled()) {
        delete preProcessDialog_;
        preProcessDialog_ = nullptr;
        return 0;
    }
    if (done < total) {
        if (!preProcessDialog_) {
            preProcessDialog_ = new QProgressDialog;
            preProcessDialog_->setWindowFlags(Qt::CustomizeWindowHint | Qt::WindowTitleHint);
            preProcessDialog_->setWindowTitle(QStringLiteral("Quorvel Plug-in Pre-processing"));
            preProcessDialog_->setLabelText(QStringLiteral("The plug-in is analyzing the image ..."));
            preProcessDialog_->setFixedWidth(480);
            preProcessDialog_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
            preProcessDialog_->setRange(0, clampToInt(total));
            preProcessDialog_->setModal(true);
            preProcessDialog_->show();
            preProcessDialog_->raise();
        }
        if (progressPhaseOpen_) {
            preProcessDialog_->setRange(0, clampToInt(total));
            progressPhaseOpen_ = false;
        } else {
            preProcessDialog_->setValue(clampToInt(done));
        }
    } else if (preProcessDialog_ && finish) {
        delete preProcessDialog_;
        preProcessDialog_ = nullptr;
    } else {
        progressPhaseOpen_ = true;
    }
    return 1;
}

// ---- leaving ------------------------------------------------------------------------

bool MyMainWindow::isOKToExit() {
    // No question is needed unless a download is running. Any answer but Yes keeps the window open
    // and the download going.
    if (isJapaneseSystemLocale() || !updateManager_ || !updateManager_->isDownloading()) return true;
    QvMessage question;
    question.text = QStringLiteral("Downloading updates");
    question.informativeText =
        tr("The plug-in is downloading updates, exiting the plug-in now will abort the download.\nDo you want to "
           "stop the download and exit the plug-in now?");
    question.buttons = {QvButton::Yes, QvButton::No};
    question.defaultButton = QvButton::No;
    if (prompter_->ask(question) != QvButton::Yes) return false;
    updateManager_->autoUpd_cancelled();
    return true;
}

void MyMainWindow::okClicked() {
    vqTrace("VQ-MainWindow::okClicked()", "begin");
    // After endRun a further click does nothing, not even ask the question.
    if (closeAllowed_ || !isOKToExit()) return;
    // No preview may start inside the final run's progress callbacks, and
    // no thumbnail takes the machine from it.
    ready_ = false;
    presets_->stopThumbnails();
    resizeTimer_->stop();

    const QSize size = imageData_->getImageSize();
    // One row more than the image has: 12000 bytes per row and 3000 rows give 12000 * 3001 =
    // 36012000. The product is formed in 64 bits and compared with size_t before it is narrowed. A
    // row size of zero or less leaves the buffer empty and takes the path of a failed allocation.
    const std::uint64_t bytes =
        static_cast<std::uint64_t>(std::max(hostRowBytes_, 0)) * static_cast<std::uint64_t>(size.height() + 1);
    std::unique_ptr<uchar[]> work;
    if (hostRowBytes_ > 0 && bytes <= std::numeric_limits<std::size_t>::max())
        work.reset(new (std::nothrow) uchar[static_cast<std::size_t>(bytes)]);
    if (!work) {
        // The host's pixels stay as they are; the run ends as not applied.
        if (gQvTrace_p)
            gQvTrace_p->reportError(kOutOfMemory, tr("Not enough memory to apply the effect to the whole image"),
                                    tr("%1 bytes could not be allocated.").arg(bytes));
        writeSettings();
        endRun(kNotApplied);
        return;
    }
    imageData_->getInRectData(QRect(QPoint(0, 0), size), 1, work.get(), hostRowBytes_, 0, 0);
    const int rc = imageData_->procImData(&params_, imageType_, size.width(), size.height(), work.get(),
                                          hostRowBytes_, hostRgb_, hostRowBytes_, 1, 1, 0);
    finalEngineResult_ = rc;
    work.reset();
    writeSettings();
    // Of the engine's results 1 counts as applied and 0 as cancelled; any other value is reported
    // as not applied.
    endRun(rc == 1 ? kApplied : rc == 0 ? kCancelled : kNotApplied);
}

void MyMainWindow::cancelClicked() {
    if (closeAllowed_ || !isOKToExit()) return;
    writeSettings();
    endRun(kCancelled);
}
