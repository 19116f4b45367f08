// The editor's only window: the live preview with its navigator and zoom,
// the snapshot bar, the parameter panels and the bottom bar with progress, OK
// and Cancel. Start-up constructs it on the host image, calls
// doPreProcessing, runs it (or calls okClicked at once for a silent run) and
// reads the outcome with erroCode() once it has closed.
//
// The implementation is split by concern: mymainwindow.cpp (construction,
// layout, connections, side panels, settings, closing), mainwindow_params.cpp
// (parameter panels, change pipeline, reset, presets, random set),
// mainwindow_snapshots.cpp (undo/redo and snapshots), mainwindow_run.cpp
// (pre-processing, progress, OK and Cancel), mainwindow_view.cpp (zoom, keys,
// original/processed switch).
//
// Everything runs on the GUI thread. Processing happens synchronously inside
// the slots; a failure of the preview (thrown by the image data as a text)
// is caught at the window's edge and ends the run (runFailure()), so that no
// exception travels through Qt's own code.
#pragma once

#include <QDialog>
#include <QFont>
#include <QMap>
#include <QString>
#include <QVector>
#include <memory>
#include <optional>

#include "editorwindow.h"
#include "ipclib/ipcrecords.h"
#include "presets/presetshost.h"
#include "qvwidgets/qvimage.h"
#include "qvwidgets/qvstyle.h"
#include "update/update_host.h"
#include "window/paramtable.h"
#include "window/randomparams.h"

class ImageView;
class MyImageData;
class NavView;
class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QListWidgetItem;
class QProgressBar;
class QProgressDialog;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QSplitter;
class QTimer;
class QToolButton;
class QVBoxLayout;
class QvHeaderButton;
class QvHelpMenu;
class QvPresets;
class QvPrompter;
class QvSlider;
class QvUpdateManager;

// True when a lies within 0.001 of b, both bounds inclusive.
bool isSameZoom(double a, double b);

// A failure that ended the run while the window was in charge.
struct RunFailure {
    bool unknown = false;  // not a text: an exception of another kind
    QString text;          // the thrown text
};

class MyMainWindow : public QDialog, public QvEditorWindow, public QvUpdateHost, public QvPresetsHost {
    Q_OBJECT

public:
    // Outcome codes of erroCode().
    static constexpr int kNotApplied = -1;
    static constexpr int kApplied = 0;
    static constexpr int kCancelled = 1;

    // displayBits/bytesPerLine: the 32-bit display image start-up made from
    // the host pixels; hostRgb/rowBytes: the host's interleaved rows, the
    // destination of OK; type 1 (8-bit) or 3 (16-bit samples). The buffers
    // must outlive the window; params is copied.
    MyMainWindow(int width, int height, uchar* displayBits, int bytesPerLine, uchar* hostRgb, int rowBytes, int type,
                 piParam* params);
    ~MyMainWindow() override;

    // 0 applied, 1 cancelled, -1 not applied or failed.
    int erroCode() const { return outcome_; }
    // The engine's result of the final run on OK, when there was one.
    std::optional<int> finalEngineResult() const { return finalEngineResult_; }
    // Set when a preview failure ended the run (it was reported already).
    const std::optional<RunFailure>& runFailure() const { return runFailure_; }

    // ---- parameters (mainwindow_params.cpp) ----
    piParam* getParamsPtr() override { return &params_; }
    piParam getParams() const { return params_; }
    void setParams(piParam* p) override;
    void initWithParameters(piParam* p);
    void initWithDefaultParams();
    void loadParams();
    void updateSliders();
    // Overwrites nineteen fields of p with a random set.
    void randParams(piParam* p);
    // Where randParams draws from; empty: the clock-seeded generator.
    void setRandomDraw(RandomDraw draw) { randomDraw_ = std::move(draw); }
    // The pipeline of a preset click, for any source of a parameter set.
    void applyPresetParams(const piParam& p);

    // ---- run control (mainwindow_run.cpp) ----
    bool doPreProcessing(bool showUI);
    bool isOKToExit();
    void setProgressMsgText(const QString& text) override;
    void doProgressProc(long done, long total) override;
    int doPreProgressProc(long done, long total, bool finish) override;
    // Who answers the window's own questions (the download question).
    void setPrompter(std::unique_ptr<QvPrompter> prompter);

    // ---- view control (mainwindow_view.cpp) ----
    bool spaceKey(bool down);
    void setHandleSpaceKey(bool on) override { spaceHandling_ = on; }
    void setMouseMode(QvImage::MMODE mode);
    void zoomChanged();
    void updateButtonsEnable();

    QWidget* displayWidget() override;
    QWidget* dialogParent() override { return this; }

    MyImageData* imageData() const { return imageData_; }
    QvPresets* presetsPanel() const { return presets_; }
    QvImage* previewFrame() const;
    bool isReady() const { return ready_; }
    int previewMode() const { return previewMode_; }
    bool isLeftPanelHidden() const { return leftPanelHidden_; }
    bool isRightPanelHidden() const { return rightPanelHidden_; }

signals:
    void modeChange(QRect& rect, int mode);
    void requestUpdate(QRect& rect);
    void requestUndoRedo(int request);
    void paramsChanged(piParam* params);

public slots:
    void setEnableUndoReDo(int status);
    void applyPreset(QListWidgetItem* item) override;
    void doViewChanged();
    void okClicked();
    void cancelClicked() override;
    void doPreferences();
    void checkForUpdate();
    void getUserGuide();
    void goToSupportUrl();
    void goToProductUrl();
    void goToGalleryUrl();
    void goToForumUrl();
    void goToTutorialUrl();
    void doAbout();
    void undoToolButtonClicked();
    void redoToolButtonClicked();
    void captureSnapshot();
    void gotoPrevSnap();
    void gotoNextSnap();
    void previewButtonClicked(int id);
    void zoomIn();
    void zoomOut();
    void zoom100();
    void zoomFit();
    void handleResizeTimerEvent();
    void doSliderChange(QvSlider* slider);
    void doResetAll();
    void doRandParams();
    void doDINVchkChange(bool checked);
    void doDMDChange(int index);
    void doSCSChange(int index);
    void doModeChange(int id);
    void moveLeftSplitter();
    void moveRightSplitter();
    void doDisplayOriginal(bool pressed);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // mymainwindow.cpp
    void setupUI(QImage* viewImage, QImage* origImage);
    QFrame* createBottomBar();
    QFrame* createCentreColumn();
    QFrame* createLeftPanel();
    QFrame* createRightPanel();
    void createViewButtons();
    void createActions();
    void createMenu();
    void setupConnections();
    void readSettings();
    void writeSettings();
    void watch(QWidget* widget);
    // Runs work that may compute a preview; a failure ends the run.
    template <class Work>
    void guarded(Work&& work);
    void endRun(int outcome);
    void failRun(RunFailure failure);

    // mainwindow_params.cpp
    void createSliderGroups();
    QFrame* createGroupFrame();
    QvHeaderButton* createHeader(const QString& text, QFrame* group);
    void commitChange(const char* key, double value);
    void showProcessedIfOriginal();

    // mainwindow_snapshots.cpp
    void createSnapToolButtons();
    void applySnapshot(int index);
    void showSnapIndex();

    // mainwindow_view.cpp
    void createZoomButtons();
    void clickViewButton(int id);

    // ---- state ----
    int outcome_ = kNotApplied;
    std::optional<int> finalEngineResult_;
    std::optional<RunFailure> runFailure_;
    bool progressPhaseOpen_ = false;
    bool spaceHandling_ = true;
    bool ready_ = false;
    bool spaceHeld_ = false;
    bool mouseHeld_ = false;
    bool processedShown_ = true;
    int historyStatus_ = 0;
    QvImage::MMODE mouseMode_ = QvImage::Hand;
    int previewMode_ = 1;
    bool closeAllowed_ = false;
    MyImageData* imageData_ = nullptr;
    uchar* hostRgb_ = nullptr;
    int hostRowBytes_ = 0;
    int imageType_ = 0;
    piParam params_{};
    ParamMap paramMap_;
    QVector<piParam> snapshots_;
    int snapIndex_ = 0;
    QvUpdateManager* updateManager_ = nullptr;
    QvHelpMenu* helpMenu_ = nullptr;
    std::unique_ptr<QvPrompter> prompter_;
    QProgressDialog* preProcessDialog_ = nullptr;
    QString progressText_;
    bool rightPanelHidden_ = false;
    bool leftPanelHidden_ = false;
    RandomDraw randomDraw_;

    // ---- widgets ----
    ImageView* imageView_ = nullptr;
    NavView* navigator_ = nullptr;
    QvPresets* presets_ = nullptr;
    QTimer* resizeTimer_ = nullptr;
    QLabel* logoLabel_ = nullptr;
    QPushButton* okButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QToolButton* menuButton_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    QLabel* progressLabel_ = nullptr;
    QToolButton* undoButton_ = nullptr;
    QToolButton* redoButton_ = nullptr;
    QToolButton* snapButton_ = nullptr;
    QToolButton* prevButton_ = nullptr;
    QToolButton* nextButton_ = nullptr;
    QGroupBox* snapshotBox_ = nullptr;
    QFrame* previewBox_ = nullptr;
    QFrame* bottomBar_ = nullptr;
    QButtonGroup* viewButtons_ = nullptr;
    QToolButton* originalButton_ = nullptr;
    QToolButton* previewButton_ = nullptr;
    QPushButton* zoomOutButton_ = nullptr;
    QPushButton* zoomInButton_ = nullptr;
    QPushButton* zoomFitButton_ = nullptr;
    QPushButton* zoom100Button_ = nullptr;
    QLabel* zoomLabel_ = nullptr;
    QFrame* zoomFrame_ = nullptr;
    QGroupBox* modeBox_ = nullptr;
    QButtonGroup* modeButtons_ = nullptr;
    QRadioButton* combinedRadio_ = nullptr;
    QRadioButton* baseRadio_ = nullptr;
    QRadioButton* edgesRadio_ = nullptr;
    QComboBox* colorspaceCombo_ = nullptr;
    QComboBox* edgeTypeCombo_ = nullptr;
    QCheckBox* inverseCheck_ = nullptr;
    QMap<QString, QvSlider*> sliders_;
    QVector<QvSlider*> sliderOrder_;
    QFrame* tessoraGroup_ = nullptr;
    QFrame* adjustGroup_ = nullptr;
    QFrame* edgesGroup_ = nullptr;
    QvHeaderButton* tessoraHeader_ = nullptr;
    QvHeaderButton* adjustHeader_ = nullptr;
    QvHeaderButton* edgesHeader_ = nullptr;
    QScrollArea* sliderScroll_ = nullptr;
    QWidget* sliderContent_ = nullptr;
    QPushButton* resetAllButton_ = nullptr;
    QPushButton* luckyButton_ = nullptr;
    QToolButton* leftArrow_ = nullptr;
    QToolButton* rightArrow_ = nullptr;
    QSplitter* splitter_ = nullptr;
    QFrame* leftFrame_ = nullptr;
    QVBoxLayout* leftLayout_ = nullptr;
    QFrame* rightFrame_ = nullptr;
};

// The system locale is "ja_JP": no update manager, wider view buttons.
bool isJapaneseSystemLocale();


template <class Work>
void MyMainWindow::guarded(Work&& work) {
    if (runFailure_) return;  // the run has ended; nothing more is computed
    try {
        work();
    } catch (const char* text) {
        failRun(RunFailure{false, QString::fromUtf8(text)});
    } catch (...) {
        failRun(RunFailure{true, QString()});
    }
}
