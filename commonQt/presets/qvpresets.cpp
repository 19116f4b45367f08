// The presets panel: construction, layout, loading, thumbnails, hover,
// click, keys and the thumbnail frame's switch.
#include "presets/qvpresets.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPixmap>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "commonQt/prompter.h"
#include "commonQt/qvtrace.h"
#include "ipclib/paramranges.h"
#include "misc/rgbconvert.h"
#include "presets/presetitem.h"
#include "presets/presetreader.h"
#include "presets/presetshost.h"
#include "presets/presetthumb.h"
#include "presets/thumbnailworker.h"
#include "qvwidgets/qvstyle.h"
#include "update/settings_keys.h"

namespace {

constexpr int kButtonFontSize = 9;
const QColor kItemBackground(88, 88, 88, 255);
const QColor kHoveredBackground(150, 150, 150, 255);

bool japaneseSystemLocale() { return QLocale::system().name() == QLatin1String("ja_JP"); }

}  // namespace

QString defaultPresetFolder() {
    const QString folder =
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/Presets");
    // Makes missing parent folders too, and does nothing when the folder is already there, so this
    // can be called at every start.
    QDir().mkpath(folder);
    return folder;
}

QvPresets::QvPresets(QImage* image, QWidget* parent)
    : QWidget(parent), prompter_(std::make_unique<QvMessageBoxPrompter>()) {
    // The setting is read before setupUi, which takes the button's text and the frame's visibility
    // from it. The frame must exist by then as well, since setupUi puts it into the layout.
    thumbViewOn_ = qvsettings::thumbViewOn();
    thumbFrame_ = new PresetThumb(image, this);
    thumbFrame_->setToolTip(tr("Preset Thumbnail View"));
    thumbFrame_->setWhatsThis(tr("The preset thumbnail view displays a thumbnail view of the effect of a preset "
                                 "when the preset is applied."));
    setupUi();
    setupConnections();
}

QvPresets::~QvPresets() {
    worker_.reset();  // waits for a run that may be using the image data
    // The pixmaps that takeThumbnail made are freed here. The list is a child widget, so it and
    // its items still exist now and go only with the QWidget base.
    for (int row = 0; row < presetList_->count(); ++row)
        if (PresetItem* item = presetAt(row)) delete item->getThumbPixmap();
}

void QvPresets::setImageData(QvThumbnailSource* imageData) {
    // Clears the pending jobs first, so a thumbnail of the old source that is still queued finds
    // no entry and is dropped. The next updatePresets makes a worker for the new source.
    stopThumbnails();
    worker_.reset();  // it runs the previous source's effect
    imageData_ = imageData;
    thumbsNeeded_ = true;
}

void QvPresets::setPrompter(std::unique_ptr<QvPrompter> prompter) { prompter_ = std::move(prompter); }

PresetItem* QvPresets::presetAt(int row) const {
    QListWidgetItem* item = presetList_->item(row);
    // The type is checked before the cast because the list may hold plain items; a row outside the
    // list gives null from item() and so null here.
    return item && item->type() == PresetItem::kType ? static_cast<PresetItem*>(item) : nullptr;
}

// ---- layout ---------------------------------------------------------------------------

QPushButton* QvPresets::actionButton(const char* name, const char* icon) {
    auto* button = new QPushButton(this);
    button->setObjectName(QLatin1String(name));
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    button->setMaximumSize(58, 24);
    button->setFont(editorFont(kButtonFontSize));
    if (!japaneseSystemLocale()) {
        button->setIconSize(QSize(16, 16));
        button->setIcon(QIcon(QLatin1String(icon)));
    }
    return button;
}

void QvPresets::setupUi() {
    thumbToggleButton_ = new QPushButton(this);
    thumbToggleButton_->setObjectName(QStringLiteral("thumbToggleButton"));
    thumbToggleButton_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    thumbToggleButton_->setMaximumSize(42, 21);
    thumbToggleButton_->setFont(editorFont(kButtonFontSize));
    thumbToggleButton_->setText(thumbViewOn_ ? tr("Hide") : tr("Show"));

    auto* toggleRow = new QHBoxLayout;
    toggleRow->setSizeConstraint(QLayout::SetMaximumSize);
    toggleRow->setContentsMargins(0, 0, 0, 0);
    toggleRow->addStretch();
    toggleRow->addWidget(thumbToggleButton_);
    auto* thumbArea = new QVBoxLayout;
    thumbArea->setContentsMargins(0, 0, 0, 0);
    thumbArea->setSpacing(0);
    thumbArea->addWidget(thumbFrame_);
    thumbArea->addLayout(toggleRow);

    auto* title = new QLabel(tr("Presets"), this);
    title->setObjectName(QStringLiteral("presetsTitle"));

    presetList_ = new QListWidget(this);
    presetList_->setObjectName(QStringLiteral("presetList"));
    presetList_->setSpacing(3);
    presetList_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    presetList_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    presetList_->setMouseTracking(true);  // itemEntered needs it
    presetList_->setMinimumSize(200, 200);
    presetList_->setFixedWidth(240);
    presetList_->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    presetList_->setToolTip(tr("Displays all installed presets. Click on a preset to apply it."));

    saveButton_ = actionButton("saveButton", ":/resources/presetAdd.png");
    deleteButton_ = actionButton("deleteButton", ":/resources/presetDelete.png");
    importButton_ = actionButton("importButton", ":/resources/presetImport.png");
    exportButton_ = actionButton("exportButton", ":/resources/presetExport.png");
    // Stays off until doPresetClicked finds a modifiable preset in the current row.
    deleteButton_->setEnabled(false);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->setSizeConstraint(QLayout::SetMaximumSize);
    buttonRow->setContentsMargins(0, 2, 0, 5);
    buttonRow->setSpacing(2);
    for (QPushButton* button : {saveButton_, deleteButton_, importButton_, exportButton_})
        buttonRow->addWidget(button);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    // This also makes the panel the parent of thumbFrame_, which was made without one: a layout
    // hands its widgets to the panel once it is part of the panel's own layout.
    layout->addLayout(thumbArea);
    layout->addWidget(title);
    layout->addWidget(presetList_);
    layout->addLayout(buttonRow);

    retranslateUi();
    if (!thumbViewOn_) thumbFrame_->hide();
}

void QvPresets::retranslateUi() {
    // Looks the texts up under the context "Presets"; tr() would look under the class name
    // QvPresets, so translations must be filed accordingly.
    const auto text = [](const char* source) { return QCoreApplication::translate("Presets", source); };
    setWindowTitle(text("Presets"));
    saveButton_->setText(text("Save"));
    deleteButton_->setText(text("Delete"));
    importButton_->setText(text("Import"));
    exportButton_->setText(text("Export"));
}

void QvPresets::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) retranslateUi();
    QWidget::changeEvent(event);
}

void QvPresets::setupConnections() {
    connect(presetList_, &QListWidget::itemClicked, this, &QvPresets::doPresetClicked);
    connect(presetList_, &QListWidget::itemEntered, this, &QvPresets::doPresetEntered);
    connect(thumbToggleButton_, &QPushButton::clicked, this, &QvPresets::doToggleThumbview);
    connect(saveButton_, &QPushButton::clicked, this, &QvPresets::doSavePreset);
    connect(deleteButton_, &QPushButton::clicked, this, &QvPresets::doDeletePreset);
    connect(importButton_, &QPushButton::clicked, this, &QvPresets::doImportPreset);
    connect(exportButton_, &QPushButton::clicked, this, &QvPresets::doExportPreset);
}

// ---- loading and thumbnails -----------------------------------------------------------

int QvPresets::loadPresets(const QString& folder, const QString& productPrefix) {
    vqTrace("VQ-QvPresets::loadPresets()", "begin");
    presetFolder_ = folder;
    PresetReader reader(productPrefix, this);
    // By name: the directory's own order would differ from disk to disk.
    fileNames_ = QDir(folder).entryList({QStringLiteral("*.zqp")}, QDir::Files, QDir::Name | QDir::IgnoreCase);
    int total = 0;
    // Each call appends to the list and returns how many presets it added. A skipped file counts 0
    // but its name stays in fileNames_, so the two counts can differ.
    for (const QString& name : std::as_const(fileNames_)) total += reader.readFile(QDir(folder).filePath(name));
    presetCount_ = total;
    vqTrace("VQ-QvPresets::loadPresets() - end", total);
    return total;
}

void QvPresets::updatePresets(bool showProgress) {
    // While the frame is hidden thumbsNeeded_ stays true, so showing the frame later starts the
    // run that was passed over here. The same holds after the return for a missing working image:
    // the next call tries again.
    if (!thumbViewOn_ || !thumbsNeeded_ || !imageData_) return;
    vqTrace("VQ-QvPresets::updatePresets()", "begin");
    // The working image: the photograph reduced by the whole factor nearest
    // to thumbnail size, so one run costs about what the thumbnail shows,
    // whatever the photograph.
    const QSize size = imageData_->getImageSize();
    // For 4000 x 3000 both quotients are 16.67, so dec is 17 and the working image 235 x 176. For
    // 100 x 80 the larger quotient is 0.44, which rounds to 0 and is raised to 1 below, since the
    // image cannot be reduced by 0.
    int dec = static_cast<int>(std::lround(std::max(size.width() / double(PresetThumb::kWidth),
                                                    size.height() / double(PresetThumb::kHeight))));
    if (dec <= 0) dec = 1;
    // dec is passed by reference, and working->dec is filled only after this call, so it holds
    // whatever value the source left there.
    std::unique_ptr<QImage> img(imageData_->getImageForThumbnail(PresetThumb::kWidth, PresetThumb::kHeight, 2, dec));
    if (!img || img->isNull()) {
        vqTrace("VQ-QvPresets::updatePresets() - end", "no working image");
        return;
    }

    // The working image as host rows, once for all presets of the run.
    auto working = std::make_shared<ThumbnailWorker::WorkingImage>();
    working->unprocessed = img->convertToFormat(QImage::Format_ARGB32);
    working->width = img->width();
    working->height = img->height();
    working->dec = dec;
    working->sixteen = imageData_->getImageType() == 3;
    // Three samples a pixel: 6 bytes with 16-bit samples, 3 with 8-bit ones, where the row is
    // rounded up to an even length. A width of 235 gives 705, so 706 bytes; a width of 240 stays
    // at 720.
    working->rowBytes = working->sixteen ? 6 * working->width : (3 * working->width + 1) & ~1;
    working->rows.resize(static_cast<std::size_t>(working->rowBytes) * working->height);
    (working->sixteen ? argb32QImageToRgb16 : argb32QImageToRgb8)(
        working->width, working->height, working->unprocessed.constBits(),
        static_cast<int>(working->unprocessed.bytesPerLine()), working->rows.data(), working->rowBytes);
    // The thumbnail keeps the photograph's proportions, not those of the
    // working image's whole-pixel reduction.
    working->thumbnailSize = size.scaled(PresetThumb::kWidth, PresetThumb::kHeight, Qt::KeepAspectRatio);

    // Made at the first run and kept for later ones until setImageData drops it. The queued
    // connection brings each result to takeThumbnail on the GUI thread, where widgets and pixmaps
    // may be touched.
    if (!worker_) {
        worker_ = std::make_unique<ThumbnailWorker>(imageData_);
        connect(worker_.get(), &ThumbnailWorker::thumbnailMade, this, &QvPresets::takeThumbnail,
                Qt::QueuedConnection);
    }
    const int n = presetList_->count();
    // Job numbers start at 1, so 0 can stand for "no job added".
    std::uint64_t lastJob = 0;
    for (int i = 0; i < n; ++i) {
        PresetItem* item = presetAt(i);
        // Rows without a preset, presets that have their thumbnail and presets whose job is still
        // under way are passed over, so a repeated run adds only what is missing.
        if (!item || item->getThumbPixmap() || isPending(item)) continue;
        const std::uint64_t job = nextJob_++;
        pending_.insert(job, PendingThumbnail{item, i, n, showProgress, false});
        // A preset file may hold any number: the effect gets what the
        // window's controls would show for it.
        worker_->add(job, boundedParams(item->params()), working);
        lastJob = job;
    }
    // Further calls now return at the top until the flag is set again, as setImageData does.
    thumbsNeeded_ = false;
    // The run ends with its last thumbnail, or now when none was missing.
    if (lastJob != 0)
        pending_[lastJob].lastOfRun = true;
    else
        finishRun(showProgress, n);
    vqTrace("VQ-QvPresets::updatePresets()", "end");
}

bool QvPresets::isPending(const PresetItem* item) const {
    // Compares item pointers over all open jobs; without this check a second run would queue the
    // same preset twice and make a second pixmap for it.
    for (const PendingThumbnail& p : pending_)
        if (p.item == item) return true;
    return false;
}

void QvPresets::stopThumbnails() {
    // Cancelling cannot call back a result already posted to the event loop. It is dropped in
    // takeThumbnail, because its job number is gone from pending_ and numbers are not used twice.
    if (worker_) worker_->cancel();
    pending_.clear();
    arrived_.clear();
}

void QvPresets::takeThumbnail(quint64 job, const QImage& thumbnail) {
    arrived_.push_back({job, thumbnail});
    // The window's progress procedure lets pending events in, among them
    // the next thumbnails: those wait here for the loop below.
    if (delivering_) return;
    // Set while the loop runs, so that a nested call only appends to arrived_ and returns. The
    // outer loop then delivers in order of arrival, without ever deeper recursion.
    delivering_ = true;
    while (!arrived_.empty()) {
        const Arrived a = std::move(arrived_.front());
        arrived_.pop_front();
        const auto it = pending_.find(a.job);
        if (it == pending_.end()) continue;  // stopped meanwhile
        // Copied and erased before anything is called: the progress procedure may let in an event
        // that clears pending_ through stopThumbnails, which would leave the iterator dangling.
        const PendingThumbnail p = it.value();
        pending_.erase(it);
        // The worker sends a QImage because a QPixmap belongs on the GUI thread. The panel's
        // destructor deletes the pixmap made here.
        p.item->setThumbnail(new QPixmap(QPixmap::fromImage(a.thumbnail)));
        p.item->setToolTip(p.item->description());
        if (p.showProgress && mainWindow_) {
            mainWindow_->setProgressMsgText(tr("Generating preset thumbnails ..."));
            mainWindow_->doProgressProc(p.row, p.rowCount);
        }
        if (p.lastOfRun) finishRun(p.showProgress, p.rowCount);
    }
    delivering_ = false;
}

void QvPresets::finishRun(bool showProgress, int rowCount) {
    // A run without progress ends silently, without preProcDone. Otherwise the display is brought
    // to its end here, since the rows alone stop short of it: with 12 rows the last one reports 11
    // of 12. The signal is sent even when no window is set.
    if (!showProgress) return;
    if (mainWindow_) mainWindow_->doProgressProc(rowCount, rowCount);
    emit preProcDone();
}

// ---- hover, click, keys ---------------------------------------------------------------

void QvPresets::doPresetEntered(QListWidgetItem* presetItem) {
    if (!presetItem) return;
    // Every row is reset rather than just the last one hovered, so nobody has to remember which
    // that was.
    for (int row = 0; row < presetList_->count(); ++row) presetList_->item(row)->setBackground(kItemBackground);
    presetItem->setBackground(kHoveredBackground);
    if (presetItem->type() != PresetItem::kType) return;
    // A preset whose thumbnail has not arrived leaves the previous picture in the frame.
    if (const QPixmap* thumbnail = static_cast<PresetItem*>(presetItem)->getThumbPixmap())
        thumbFrame_->setThumb(thumbnail);
}

void QvPresets::doPresetClicked(QListWidgetItem* presetItem) {
    if (!presetItem) return;
    if (mainWindow_) mainWindow_->applyPreset(presetItem);
    // Asks for the list's current row, not for presetItem, and only after the preset was applied.
    // A row that holds no preset gives null and turns the button off.
    const PresetItem* current = presetAt(presetList_->currentRow());
    deleteButton_->setEnabled(current && current->isModifiable());
}

void QvPresets::keyReleaseEvent(QKeyEvent* event) {
    if (event->key() != Qt::Key_Up && event->key() != Qt::Key_Down) {
        QWidget::keyReleaseEvent(event);
        return;
    }
    // By the time the key is released, the press has already moved the list's current row, so this
    // shows and applies the preset stepped to. An empty list has no current item and nothing
    // happens.
    if (QListWidgetItem* current = presetList_->currentItem()) {
        doPresetEntered(current);
        doPresetClicked(current);
    }
}

void QvPresets::keyPressEvent(QKeyEvent* event) {
    // Returning without ignoring the event leaves it accepted, so it does not travel on to the
    // panel's parent either.
    if (!hasFocus()) return;  // passed up from a child: dropped
    if (event->key() != Qt::Key_Return) {
        QWidget::keyPressEvent(event);
        return;
    }
    if (QListWidgetItem* current = presetList_->currentItem()) doPresetClicked(current);
}

// ---- the thumbnail frame's switch ---------------------------------------------------------------

void QvPresets::doToggleThumbview() {
    thumbViewOn_ = !thumbViewOn_;
    if (thumbViewOn_) {
        thumbToggleButton_->setText(tr("Hide"));
        thumbFrame_->show();
        // Makes up for runs passed over while the frame was hidden; it returns at once when none
        // is due. Hiding the frame does not stop jobs already queued, whose thumbnails still
        // arrive.
        updatePresets(true);
    } else {
        thumbToggleButton_->setText(tr("Show"));
        thumbFrame_->hide();
    }
    // Stored at every switch; the constructor reads it back for the next panel.
    qvsettings::setThumbViewOn(thumbViewOn_);
}

void QvPresets::doToggle() { std::fputs("Presets::doToggle called\n", stdout); }

void QvPresets::doImportFromInternet() { std::fputs("Presets::doImportFromInternet called\n", stdout); }
