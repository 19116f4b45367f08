// The presets panel of the editor window: a thumbnail frame with its
// Hide/Show button, the list of the presets of the preset folder, and the
// buttons Save, Delete, Import and Export.
//
// At start the window lists the folder (loadPresets). Each preset gets a
// thumbnail: the effect with its parameters on a reduced copy of the image
// (updatePresets), made once and kept. Hovering a preset shows its thumbnail;
// clicking it, or stepping to it with the arrow keys, applies it through the
// window. Saving, deleting, importing and exporting are in
// qvpresets_manage.cpp. A deleted or overwritten preset only hides its row:
// the list grows while the panel lives and is read afresh at the next start.
//
// Everything runs on the GUI thread except the effect runs of the
// thumbnails: a worker thread makes them one after the other and hands each
// back as a queued signal, so that OK, Cancel and the sliders answer while
// hundreds of presets wait for theirs.
#pragma once

#include <QHash>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <deque>
#include <functional>
#include <memory>

class PresetItem;
class PresetThumb;
class QImage;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QvPresetsHost;
class QvPrompter;
class QvSavePresetDialog;
class QvThumbnailSource;
class ThumbnailWorker;

class QvPresets : public QWidget {
    Q_OBJECT

public:
    // image: what the thumbnail frame shows until a preset is hovered.
    explicit QvPresets(QImage* image, QWidget* parent = nullptr);
    ~QvPresets() override;

    void setMainWindow(QvPresetsHost* window) { mainWindow_ = window; }
    // Where thumbnails come from; their effect runs go to its procThumbData
    // on the panel's worker thread.
    void setImageData(QvThumbnailSource* imageData);
    QListWidget* presetList_p() const { return presetList_; }

    // Reads every preset file of folder (its "*.zqp" files, by name) whose
    // product element begins with productPrefix; the number of presets read.
    int loadPresets(const QString& folder, const QString& productPrefix);
    // Starts making the thumbnails still missing, when the frame is shown
    // and a run is due; with progress in the window and preProcDone() at the
    // end when asked. The thumbnails arrive through the event loop.
    virtual void updatePresets(bool showProgress);
    // Thumbnails asked for and not yet arrived.
    bool isMakingThumbnails() const { return !pending_.isEmpty(); }
    // Drops the thumbnails not yet made: the window's run has ended.
    void stopThumbnails();

    // Who answers the panel's messages and file dialogs.
    void setPrompter(std::unique_ptr<QvPrompter> prompter);
    QvPrompter& prompter() const { return *prompter_; }
    // How the save dialog is run: exec() unless a test answers it.
    using DialogRunner = std::function<int(QvSavePresetDialog&)>;
    void setSaveDialogRunner(DialogRunner run) { runSaveDialog_ = std::move(run); }

    QString presetFolder() const { return presetFolder_; }
    const QStringList& fileNames() const { return fileNames_; }
    int presetCount() const { return presetCount_; }
    bool isThumbViewOn() const { return thumbViewOn_; }
    // The item of a list row, null for a row that holds no preset.
    PresetItem* presetAt(int row) const;

signals:
    void preProcDone();

public slots:
    void doSavePreset();
    void doDeletePreset();
    void doToggle();
    void doImportPreset();
    void doImportFromInternet();
    void doExportPreset();
    void doPresetClicked(QListWidgetItem* presetItem);
    void doToggleThumbview();
    void doPresetEntered(QListWidgetItem* presetItem);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private slots:
    void takeThumbnail(quint64 job, const QImage& thumbnail);

private:
    struct PendingThumbnail {
        PresetItem* item;
        int row, rowCount;  // for the progress display
        bool showProgress;
        bool lastOfRun;
    };
    struct Arrived {
        quint64 job;
        QImage thumbnail;
    };
    bool isPending(const PresetItem* item) const;
    void finishRun(bool showProgress, int rowCount);
    void setupUi();
    void retranslateUi();
    void setupConnections();
    QPushButton* actionButton(const char* name, const char* icon);
    void message(const QString& text);
    // Save: what the dialog gave, or nothing when it was cancelled.
    bool runSaveDialog(QvSavePresetDialog& dialog);
    // Save: where the new item goes, or -1 when the flow ends here.
    enum class NameCheck { Free, Overwrite, Refused, Declined };
    NameCheck checkName(const QString& name, int* row, PresetItem** replaced);
    QString freeFileName(const QString& base, const PresetItem* replaced) const;
    void copyIntoFolder(const QString& source, const QString& name);

    QListWidget* presetList_ = nullptr;
    QPushButton* saveButton_ = nullptr;
    QPushButton* deleteButton_ = nullptr;
    QPushButton* importButton_ = nullptr;
    QPushButton* exportButton_ = nullptr;
    QvPresetsHost* mainWindow_ = nullptr;
    QvThumbnailSource* imageData_ = nullptr;
    QString presetFolder_;
    QStringList fileNames_;
    int presetCount_ = 0;
    PresetThumb* thumbFrame_ = nullptr;
    QPushButton* thumbToggleButton_ = nullptr;
    bool thumbViewOn_ = true;
    bool thumbsNeeded_ = true;
    std::unique_ptr<QvPrompter> prompter_;
    DialogRunner runSaveDialog_;
    std::unique_ptr<ThumbnailWorker> worker_;
    QHash<quint64, PendingThumbnail> pending_;
    std::deque<Arrived> arrived_;
    quint64 nextJob_ = 1;
    bool delivering_ = false;
};

// Where the preset files live: "Presets" in the user's data folder of the
// application, made when it is missing.
QString defaultPresetFolder();
