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
// Everything runs on the GUI thread; a thumbnail run computes synchronously,
// with the window's progress display when asked.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>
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

class QvPresets : public QWidget {
    Q_OBJECT

public:
    // image: what the thumbnail frame shows until a preset is hovered.
    explicit QvPresets(QImage* image, QWidget* parent = nullptr);
    ~QvPresets() override;

    void setMainWindow(QvPresetsHost* window) { mainWindow_ = window; }
    void setImageData(QvThumbnailSource* imageData) { imageData_ = imageData; }
    QListWidget* presetList_p() const { return presetList_; }

    // Reads every preset file of folder (its "*.zqp" files, by name) whose
    // product element begins with productPrefix; the number of presets read.
    int loadPresets(const QString& folder, const QString& productPrefix);
    // Makes the thumbnails still missing, when the frame is shown and a run
    // is due; with progress in the window and preProcDone() at the end when
    // asked.
    virtual void updatePresets(bool showProgress);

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

private:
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
};

// Where the preset files live: "Presets" in the user's data folder of the
// application, made when it is missing.
QString defaultPresetFolder();
