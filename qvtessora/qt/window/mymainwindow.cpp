// The window's construction, widget tree, connections, side panels, tooltip
// switch, settings, closing and destruction.
#include "window/mymainwindow.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "commonQt/qvtrace.h"
#include "qvimagedata.h"
#include "qvwidgets/imageview.h"
#include "qvwidgets/navview.h"
#include "qvwidgets/qvheaderbutton.h"
#include "qvwidgets/qvslider.h"
#include "commonQt/prompter.h"
#include "presets/qvpresets.h"
#include "update/qvhelpmenu.h"
#include "update/qvupdatemanager.h"
#include "update/settings_keys.h"

namespace {

// The quiet time after the last resize event before the preview is computed again.
constexpr int kResizePauseMs = 1000;
constexpr const char* kPresetsPrefix = "QuorvelTessora";

// At most 90 % of the usable screen in each direction. An available area of 1366 x 728 gives 1229
// x 655; one of 1920 x 1040 leaves the wanted 1280 x 860. Without a screen the wanted size is
// returned as it is.
QSize firstRunSize() {
    const QSize wanted(1280, 860);
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? wanted.boundedTo(screen->availableSize() * 0.9) : wanted;
}

}  // namespace

// Zoom factors come from repeated multiplication and division, so they are compared with a
// tolerance of 0.001: 0.9995 counts as 1.0, while 1.002 does not.
bool isSameZoom(double a, double b) { return b - 0.001 <= a && a <= b + 0.001; }

// Compares language and territory together, and asks the system's locale, not the application's
// default one. The answer decides whether an update manager exists and how wide the view buttons
// are.
bool isJapaneseSystemLocale() { return QLocale::system().name() == QLatin1String("ja_JP"); }

// Builds the window in an order the steps depend on: image data, widgets, menu, connections,
// stored settings, then the first parameters and zoom. The host's parameters are copied, so params
// must not be null and later edits go to params_. The host's pixel buffer is kept as a pointer and
// has to outlive the window. No preview is computed here; that waits for doPreProcessing.
MyMainWindow::MyMainWindow(int width, int height, uchar* displayBits, int bytesPerLine, uchar* hostRgb, int rowBytes,
                           int type, piParam* params)
    : QDialog(nullptr),
      hostRgb_(hostRgb),
      hostRowBytes_(rowBytes),
      imageType_(type),
      params_(*params),
      prompter_(std::make_unique<QvMessageBoxPrompter>()) {
    vqTrace("VQ-MainWindow::MainWindow()", "begin");
    imageData_ = new MyImageData(this);
    imageData_->setup(width, height, displayBits, bytesPerLine, hostRgb, rowBytes, type);

    // Made before the widgets, because resizeEvent uses the timer without a null test.
    resizeTimer_ = new QTimer(this);
    resizeTimer_->setSingleShot(true);

    // The views receive the addresses of images owned by the image data, so its setup has to run
    // first.
    setupUI(imageData_->getViewImagePtr(), imageData_->getImagePtr());
    // The update manager comes before the menu, whose update entry uses it.
    if (!isJapaneseSystemLocale()) updateManager_ = new QvUpdateManager(this);
    createActions();
    createMenu();

    vqTrace("VQ-MainWindow::MainWindow()", "Setup Connections begin");
    // Needs each widget it names to exist already, as well as the image data and the timer.
    setupConnections();
    vqTrace("VQ-MainWindow::MainWindow()", "Setup Connections end");

    // The hints leave out the close button: the window is left through OK or Cancel, and
    // closeEvent turns down other attempts.
    setWindowFlags(Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowMinimizeButtonHint);
    setWindowTitle(tr("Quorvel Tessora 3"));
    // Runs after the widgets are complete, since it clicks the section headers and hides side
    // panels through the splitter.
    readSettings();
    undoButton_->setEnabled(false);
    redoButton_->setEnabled(false);

    setMouseMode(QvImage::Hand);
    // Matches the Preview button, which createViewButtons has checked. With 1 doViewChanged
    // computes the effect; with 0 it asks only for a repaint of the original.
    previewMode_ = 1;
    previewFrame()->setMyCursor(QvImage::Hand, -1);
    initWithParameters(&params_);
    // Start with the whole image in view; zoomChanged then brings the buttons and the label into
    // line with the zoom the frame has chosen.
    previewFrame()->setZoom(0);
    zoomChanged();
    // The panel learns its window and image data before it loads the preset files.
    presets_->setMainWindow(this);
    presets_->setImageData(imageData_);
    presets_->loadPresets(defaultPresetFolder(), QString::fromLatin1(kPresetsPrefix));
    vqTrace("VQ-MainWindow::mainWindow()  - end", this);
}

MyMainWindow::~MyMainWindow() {
    // The presets panel first: it waits for a thumbnail run that may be
    // using the image data.
    delete presets_;
    // These objects are children of the window as well. Deleting them here fixes the order, and Qt
    // takes each one off the parent's list, so the base destructor does not delete it twice. The
    // remaining child widgets go with the base class.
    delete imageData_;
    delete resizeTimer_;
    delete updateManager_;
    delete imageView_;
    delete navigator_;
}

// Valid only after setupUI has made imageView_.
QvImage* MyMainWindow::previewFrame() const { return imageView_->getImageViewPtr(); }

QWidget* MyMainWindow::displayWidget() { return previewFrame(); }

// Routes the widget's events through eventFilter, which can hold back its tooltip. A new control
// with a tooltip needs this call to follow the user's tooltip setting.
void MyMainWindow::watch(QWidget* widget) { widget->installEventFilter(this); }

// ---- widget tree -----------------------------------------------------------

void MyMainWindow::setupUI(QImage* viewImage, QImage* origImage) {
    // The create functions pass widgets to each other through members, so their order matters. The
    // bottom bar makes the logo that the centre column places, and the view buttons must exist
    // before that column too. The snapshot box, the zoom frame and the slider groups have to be
    // there before the right panel stacks them.
    vqTrace("VQ-MainWindow::setupUI()", "begin");
    imageView_ = new ImageView(viewImage, this);
    imageView_->setWhatsThis(
        tr("The Preview area displays the original and processed preview of the image. The view tabs offer multiple "
           "ways to view your image in the Preview area."));

    navigator_ = new NavView(origImage, this);
    navigator_->setObjectName(QStringLiteral("navigator"));
    watch(navigator_);
    navigator_->setToolTip(tr("Preview Navigator"));
    navigator_->setWhatsThis(
        tr("The Preview Navigator displays the region of the preview currently being focused on, and it is used to "
           "pan the preview image by moving the red navigation rectangle."));

    presets_ = new QvPresets(viewImage, this);
    presets_->setObjectName(QStringLiteral("presetsPanel"));
    presets_->setWhatsThis(
        tr("The Presets displays a list of pre-defined parameter settings that can be easily recalled and applied."));
    presets_->setBackgroundRole(QPalette::Window);

    QFrame* bottomBar = createBottomBar();
    createSnapToolButtons();
    createZoomButtons();
    createViewButtons();
    QFrame* centre = createCentreColumn();
    QFrame* left = createLeftPanel();
    createSliderGroups();
    QFrame* right = createRightPanel();

    splitter_ = new QSplitter(Qt::Horizontal, this);
    splitter_->setObjectName(QStringLiteral("splitter"));
    // The order fixes the indexes: 0 is the left panel, 1 the centre and 2 the right panel.
    // moveLeftSplitter and moveRightSplitter reach the panels by these numbers.
    splitter_->addWidget(left);
    splitter_->addWidget(centre);
    splitter_->addWidget(right);
    // Only the centre takes part in stretching, so extra window width goes to the preview.
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    splitter_->setStretchFactor(2, 0);

    const auto arrowButton = [this](Qt::ArrowType arrow, const char* name) {
        auto* button = new QToolButton(this);
        button->setObjectName(QLatin1String(name));
        button->setArrowType(arrow);
        button->setMaximumWidth(12);
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        return button;
    };
    leftArrow_ = arrowButton(Qt::LeftArrow, "leftArrowButton");
    rightArrow_ = arrowButton(Qt::RightArrow, "rightArrowButton");

    auto* mainRow = new QHBoxLayout;
    mainRow->setSpacing(2);
    // The arrows sit outside the splitter and thus stay within reach when their panel is hidden.
    mainRow->addWidget(leftArrow_);
    mainRow->addWidget(splitter_);
    mainRow->addWidget(rightArrow_);

    // Installing the layout on the window also makes the placed widgets its children, whatever
    // parent they were created with.
    auto* windowLayout = new QVBoxLayout(this);
    windowLayout->setContentsMargins(0, 0, 0, 0);
    windowLayout->setSpacing(2);
    windowLayout->addLayout(mainRow);
    windowLayout->addWidget(bottomBar);
    vqTrace("VQ-MainWindow::setupUI()", "end");
}

// Makes OK, Cancel, the menu button, the logo and the progress widgets. The logo is only created
// here; createCentreColumn gives it its place above the preview.
QFrame* MyMainWindow::createBottomBar() {
    okButton_ = new QPushButton(tr("OK"), this);
    okButton_->setObjectName(QStringLiteral("okButton"));
    watch(okButton_);
    okButton_->setFixedSize(92, 27);
    okButton_->setIcon(QIcon(QStringLiteral(":/resources/ok.png")));
    okButton_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    okButton_->setToolTip(tr("(Ctrl-Enter) Close Quorvel plug-in and apply the result."));
    okButton_->setShortcut(QKeySequence(tr("Ctrl+Return")));
    // Return alone must not apply the effect; OK answers to a click or to its shortcut.
    okButton_->setAutoDefault(false);

    cancelButton_ = new QPushButton(tr("Cancel"), this);
    cancelButton_->setObjectName(QStringLiteral("cancelButton"));
    watch(cancelButton_);
    cancelButton_->setFixedSize(92, 27);
    cancelButton_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    cancelButton_->setToolTip(tr("(Esc) Cancel Quorvel plug-in and do not save changes."));
    cancelButton_->setShortcut(QKeySequence(tr("Esc")));
    cancelButton_->setIcon(QIcon(QStringLiteral(":/resources/cancel.png")));
    cancelButton_->setAutoDefault(false);

    menuButton_ = new QToolButton(this);
    menuButton_->setObjectName(QStringLiteral("menuButton"));
    watch(menuButton_);
    menuButton_->setText(tr("Menu..."));
    menuButton_->setFixedSize(92, 25);
    menuButton_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    menuButton_->setToolTip(tr("More options"));
    menuButton_->setShortcut(QKeySequence(tr("O")));
    menuButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    menuButton_->setIcon(QIcon(QStringLiteral(":/resources/menu.png")));
    // A click opens the menu at once. The menu itself is attached later by createMenu.
    menuButton_->setPopupMode(QToolButton::InstantPopup);

    logoLabel_ = new QLabel(this);
    logoLabel_->setObjectName(QStringLiteral("logoLabel"));
    logoLabel_->setMaximumSize(60, 24);
    logoLabel_->setPixmap(QPixmap::fromImage(QImage(QStringLiteral(":/resources/qvlogo.png"))));

    progressBar_ = new QProgressBar(this);
    progressBar_->setObjectName(QStringLiteral("progressBar"));
    progressBar_->setMinimumWidth(200);
    // Bar and label stay hidden until doProgressProc opens a phase.
    progressBar_->hide();
    progressLabel_ = new QLabel(this);
    progressLabel_->setObjectName(QStringLiteral("progressLabel"));
    progressLabel_->hide();

    bottomBar_ = new QFrame(this);
    bottomBar_->setObjectName(QStringLiteral("bottomBar"));
    bottomBar_->setFrameStyle(QFrame::StyledPanel);
    bottomBar_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* bar = new QHBoxLayout(bottomBar_);
    bar->setContentsMargins(12, 3, 12, 3);
    bar->addWidget(menuButton_);
    // A stretch on either side keeps the progress widgets between the menu and the two buttons,
    // and holds those at the edges while the progress is hidden.
    bar->addStretch();
    bar->addWidget(progressBar_);
    bar->addWidget(progressLabel_);
    bar->addStretch();
    bar->addWidget(cancelButton_);
    bar->addWidget(okButton_);
    return bottomBar_;
}

void MyMainWindow::createViewButtons() {
    // The Japanese texts need wider buttons: 110 and 92 pixels instead of 72 each.
    const bool japanese = isJapaneseSystemLocale();
    const auto viewButton = [this](const QString& text, const QString& tip, const QString& whatsThis,
                                   const QString& shortcut, const char* icon, int width, const char* name) {
        auto* button = new QToolButton(this);
        button->setObjectName(QLatin1String(name));
        watch(button);
        button->setCheckable(true);
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        button->setText(text);
        button->setToolTip(tip);
        button->setWhatsThis(whatsThis);
        button->setShortcut(QKeySequence(shortcut));
        button->setIcon(QIcon(QLatin1String(icon)));
        button->setFixedSize(width, 24);
        return button;
    };
    originalButton_ = viewButton(tr("Original"), tr("(1) Original image view."), tr("Displays the original image"),
                                 tr("Ctrl+1"), ":resources/Original.png", japanese ? 110 : 72, "originalButton");
    previewButton_ = viewButton(tr("Preview"), tr("(2) Preview of the processed result."),
                                tr("Displays the preview of the processed images"), tr("Ctrl+2"),
                                ":resources/Preview.png", japanese ? 92 : 72, "previewButton");
    previewButton_->setChecked(true);
    viewButtons_ = new QButtonGroup(this);
    viewButtons_->setExclusive(true);
    // The ids are the view numbers used elsewhere: clickViewButton picks the button by them, and
    // previewButtonClicked stores them in previewMode_. The group keeps exactly one of the two
    // checked.
    viewButtons_->addButton(originalButton_, 0);
    viewButtons_->addButton(previewButton_, 1);
}

QFrame* MyMainWindow::createCentreColumn() {
    // Stacks the row with view buttons and logo above the framed preview. The stretch between them
    // pushes the buttons to the left and the logo to the right.
    auto* viewRow = new QHBoxLayout;
    viewRow->setSpacing(0);
    viewRow->setAlignment(Qt::AlignLeft);
    viewRow->addWidget(originalButton_);
    viewRow->addWidget(previewButton_);

    auto* logoRow = new QHBoxLayout;
    logoRow->setAlignment(Qt::AlignRight);
    logoRow->setContentsMargins(0, 0, 1, 2);
    logoRow->addWidget(logoLabel_);

    auto* topRow = new QHBoxLayout;
    topRow->addLayout(viewRow);
    topRow->addStretch();
    topRow->addLayout(logoRow);

    previewBox_ = new QFrame(this);
    previewBox_->setObjectName(QStringLiteral("previewBox"));
    previewBox_->setFrameStyle(QFrame::StyledPanel);
    auto* previewLayout = new QHBoxLayout(previewBox_);
    previewLayout->setContentsMargins(0, 0, 0, 0);
    previewLayout->addWidget(imageView_);

    auto* centre = new QFrame(this);
    centre->setObjectName(QStringLiteral("centreFrame"));
    auto* column = new QVBoxLayout(centre);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->setAlignment(Qt::AlignLeft);
    column->addLayout(topRow);
    column->addWidget(previewBox_);
    return centre;
}

QFrame* MyMainWindow::createLeftPanel() {
    leftFrame_ = new QFrame(this);
    leftFrame_->setObjectName(QStringLiteral("leftFrame"));
    // Fixed across and expanding down: the panel keeps its width while the window grows, and the
    // maximum of 264 pixels leaves up to 246 between the side margins for the presets.
    leftFrame_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    leftFrame_->setFrameStyle(QFrame::StyledPanel);
    leftFrame_->setMaximumWidth(264);
    leftLayout_ = new QVBoxLayout(leftFrame_);
    leftLayout_->setContentsMargins(9, 7, 9, 0);
    leftLayout_->addWidget(presets_);
    return leftFrame_;
}

QFrame* MyMainWindow::createRightPanel() {
    sliderScroll_ = new QScrollArea(this);
    sliderScroll_->setObjectName(QStringLiteral("sliderScrollArea"));
    sliderScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A scroll bar that came and went as sections open and close would change the width left for
    // the sliders.
    sliderScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    sliderScroll_->setFixedWidth(240);
    sliderScroll_->setWhatsThis(tr("Displays the parameter controls that users can use to adjust the various effects."));
    // Created without a parent because setWidget hands it over to the scroll area.
    sliderContent_ = new QWidget;
    sliderContent_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    auto* stack = new QVBoxLayout(sliderContent_);
    // The scroll area is not told to resize its content, so the content has to follow its layout.
    // This constraint adjusts its size when a section is opened or closed, and the scroll range
    // follows.
    stack->setSizeConstraint(QLayout::SetMinAndMaxSize);
    stack->addWidget(modeBox_);
    stack->addWidget(tessoraHeader_);
    stack->addWidget(tessoraGroup_);
    stack->addWidget(adjustHeader_);
    stack->addWidget(adjustGroup_);
    stack->addWidget(edgesHeader_);
    stack->addWidget(edgesGroup_);
    stack->addStretch();
    // Called once the layout is in place; a layout added after setWidget would leave the content
    // invisible.
    sliderScroll_->setWidget(sliderContent_);

    auto* navColumn = new QVBoxLayout;
    navColumn->setSpacing(0);
    navColumn->addWidget(navigator_);
    navColumn->addWidget(zoomFrame_);

    const auto panelButton = [this](const QString& text, const QString& tip, const char* icon, const char* name) {
        auto* button = new QPushButton(text, this);
        button->setObjectName(QLatin1String(name));
        button->setFont(editorFont(10));
        watch(button);
        button->setFixedHeight(25);
        button->setToolTip(tip);
        button->setIcon(QIcon(QLatin1String(icon)));
        button->setAutoDefault(false);
        return button;
    };
    resetAllButton_ = panelButton(tr("Reset All"), tr("(Ctrl-Alt-R) Reset all parameters to their default values."),
                                  ":/resources/resetall.png", "resetAllButton");
    resetAllButton_->setShortcut(QKeySequence(tr("Ctrl+Alt+R")));
    luckyButton_ = panelButton(tr("I Feel Lucky!"), tr("Apply randomly generated parameters to the image."),
                               ":/resources/tumbling_dice.png", "luckyButton");
    auto* buttonRow = new QHBoxLayout;
    buttonRow->setContentsMargins(0, 3, 0, 3);
    buttonRow->addWidget(resetAllButton_);
    buttonRow->addWidget(luckyButton_);

    rightFrame_ = new QFrame(this);
    rightFrame_->setObjectName(QStringLiteral("rightFrame"));
    rightFrame_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    rightFrame_->setFrameStyle(QFrame::StyledPanel);
    // Less the two margins of 9 this leaves 244 pixels, which has to hold the 240-pixel zoom
    // frame, snapshot box and slider area together with the frame's border. Widening one of them
    // means raising this limit.
    rightFrame_->setMaximumWidth(262);
    auto* panel = new QVBoxLayout(rightFrame_);
    panel->setContentsMargins(9, 7, 9, 0);
    panel->setSpacing(1);
    panel->addLayout(navColumn);
    panel->addSpacing(5);
    panel->addWidget(snapshotBox_);
    panel->addSpacing(7);
    panel->addWidget(sliderScroll_);
    panel->addLayout(buttonRow);
    return rightFrame_;
}

// ---- menu --------------------------------------------------------------------

void MyMainWindow::createActions() { helpMenu_ = new QvHelpMenu(this, updateManager_); }

// Needs helpMenu_, so createActions has to run first.
void MyMainWindow::createMenu() { menuButton_->setMenu(helpMenu_->menu()); }

// These slots hand over to the help menu object, which holds the actual work; they can be called
// once createActions has made it.
void MyMainWindow::doPreferences() { helpMenu_->doPreferences(); }
void MyMainWindow::checkForUpdate() { helpMenu_->checkForUpdate(); }
void MyMainWindow::getUserGuide() { helpMenu_->getUserGuide(); }
void MyMainWindow::goToSupportUrl() { helpMenu_->goToSupportUrl(); }
void MyMainWindow::goToProductUrl() { helpMenu_->goToProductUrl(); }
void MyMainWindow::goToGalleryUrl() { helpMenu_->goToGalleryUrl(); }
void MyMainWindow::goToForumUrl() { helpMenu_->goToForumUrl(); }
void MyMainWindow::goToTutorialUrl() { helpMenu_->goToTutorialUrl(); }
void MyMainWindow::doAbout() { helpMenu_->doAbout(); }

// ---- connections ---------------------------------------------------------------

void MyMainWindow::setupConnections() {
    // Joins the three parties of a preview: the frame reports what part is visible, the image data
    // computes it and sends updateView back, and the navigator mirrors the visible rectangle. The
    // controls do not touch the image data directly; they reach it through this window's slots and
    // signals. Call it once, since a second call would double each connection.
    QvImage* frame = previewFrame();
    MyImageData* data = imageData_;
    connect(okButton_, &QPushButton::clicked, this, &MyMainWindow::okClicked);
    connect(cancelButton_, &QPushButton::clicked, this, &MyMainWindow::cancelClicked);
    connect(viewButtons_, &QButtonGroup::idClicked, this, &MyMainWindow::previewButtonClicked);
    connect(undoButton_, &QToolButton::clicked, this, &MyMainWindow::undoToolButtonClicked);
    connect(redoButton_, &QToolButton::clicked, this, &MyMainWindow::redoToolButtonClicked);
    connect(snapButton_, &QToolButton::clicked, this, &MyMainWindow::captureSnapshot);
    connect(prevButton_, &QToolButton::clicked, this, &MyMainWindow::gotoPrevSnap);
    connect(nextButton_, &QToolButton::clicked, this, &MyMainWindow::gotoNextSnap);
    connect(imageView_, &ImageView::requestUpdate, data, &QvImageData::requestUpdate);
    connect(frame, &QvImage::setRoi, data, &QvImageData::setRoi);
    connect(frame, &QvImage::setRoi, navigator_, &NavView::setRoi);
    // The visible rectangle goes to both the navigator and the image data, so that the red frame
    // and the computed region agree.
    connect(frame, &QvImage::viewRectChanged, navigator_, &NavView::displayImageRect);
    connect(frame, &QvImage::viewRectChanged, data, &QvImageData::setInRectDec);
    connect(data, &QvImageData::updateView, frame, &QvImage::updateView);
    connect(this, &MyMainWindow::requestUpdate, data, &QvImageData::requestUpdate);
    connect(this, &MyMainWindow::modeChange, data, &QvImageData::modeChange);
    connect(navigator_, &NavView::moveOrig, frame, &QvImage::updateOrigPositionWithOffset);
    connect(zoomInButton_, &QPushButton::clicked, this, &MyMainWindow::zoomIn);
    connect(zoomOutButton_, &QPushButton::clicked, this, &MyMainWindow::zoomOut);
    connect(zoomFitButton_, &QPushButton::clicked, this, &MyMainWindow::zoomFit);
    connect(zoom100Button_, &QPushButton::clicked, this, &MyMainWindow::zoom100);
    // Closes the undo loop: the request goes out through requestUndoRedo, and the new availability
    // comes back here.
    connect(data, &QvImageData::historyStatusChange, this, &MyMainWindow::setEnableUndoReDo);
    connect(this, &MyMainWindow::requestUndoRedo, data, &QvImageData::historyRequest);
    connect(modeButtons_, &QButtonGroup::idClicked, this, &MyMainWindow::doModeChange);
    for (QvSlider* slider : sliderOrder_) connect(slider, &QvSlider::sliderChanged, this, &MyMainWindow::doSliderChange);
    // The clicked and activated signals are sent for user actions and not when code sets the
    // state, so filling these controls from a parameter set does not run the change slots.
    connect(inverseCheck_, &QCheckBox::clicked, this, &MyMainWindow::doDINVchkChange);
    connect(edgeTypeCombo_, &QComboBox::activated, this, &MyMainWindow::doDMDChange);
    connect(colorspaceCombo_, &QComboBox::activated, this, &MyMainWindow::doSCSChange);
    connect(this, &MyMainWindow::paramsChanged, data, &QvImageData::doParamChanged);
    connect(navigator_, &NavView::panningCompleted, this, &MyMainWindow::doViewChanged);
    connect(frame, &QvImage::viewChanged, this, &MyMainWindow::doViewChanged);
    connect(resetAllButton_, &QPushButton::clicked, this, &MyMainWindow::doResetAll);
    connect(luckyButton_, &QPushButton::clicked, this, &MyMainWindow::doRandParams);
    connect(leftArrow_, &QToolButton::clicked, this, &MyMainWindow::moveLeftSplitter);
    connect(rightArrow_, &QToolButton::clicked, this, &MyMainWindow::moveRightSplitter);
    connect(resizeTimer_, &QTimer::timeout, this, &MyMainWindow::handleResizeTimerEvent);
    // The signal carries the pressed state: holding the mouse shows the original, and letting go
    // brings the preview back.
    connect(frame, &QvImage::mousePressedOnImage, this, &MyMainWindow::doDisplayOriginal);
    connect(frame, &QvImage::smallMouseMovement, data, &QvImageData::setNeedsUpd);
}

// ---- side panels, preview refresh, resizing -------------------------------------

void MyMainWindow::moveLeftSplitter() {
    // Works as a toggle on leftPanelHidden_. Reopening refreshes the presets, as doPreProcessing
    // skips them while the panel is hidden.
    if (leftPanelHidden_) {
        splitter_->widget(0)->setVisible(true);
        leftArrow_->setArrowType(Qt::LeftArrow);
        leftPanelHidden_ = false;
        // Before pre-processing has finished there is nothing to refresh; doPreProcessing does it
        // then.
        if (ready_) presets_->updatePresets(true);
        return;
    }
    splitter_->widget(0)->setVisible(false);
    leftArrow_->setArrowType(Qt::RightArrow);
    leftPanelHidden_ = true;
    QvImage* frame = previewFrame();
    // The frame is widened directly, so that doViewChanged already works with the larger view: a
    // frame of 700 and a panel of 264 give 700 + 264 + 5 = 969.
    frame->resize(frame->width() + leftFrame_->width() + 5, frame->height());
    doViewChanged();
}

void MyMainWindow::moveRightSplitter() {
    // The counterpart for the right panel. Reopening needs no refresh of its own here, as the
    // panel holds no thumbnails.
    if (rightPanelHidden_) {
        splitter_->widget(2)->setVisible(true);
        rightArrow_->setArrowType(Qt::RightArrow);
        rightPanelHidden_ = false;
        return;
    }
    splitter_->widget(2)->setVisible(false);
    rightArrow_->setArrowType(Qt::LeftArrow);
    rightPanelHidden_ = true;
    QvImage* frame = previewFrame();
    frame->resize(frame->width() + rightFrame_->width() + 5, frame->height());
    doViewChanged();
}

// The common way to a new preview after zooming, panning, resizing or hiding a panel. Until ready_
// is set it does nothing, so the constructor and readSettings may call it freely; okClicked clears
// the flag to keep previews out of the final run.
void MyMainWindow::doViewChanged() {
    vqTrace("VQ-MainWindow::doViewChanged()", "begin");
    if (ready_) {
        guarded([this] {
            // The processed view needs a run of the effect with the current parameters, whereas
            // the original only has to be drawn again for the visible rectangle.
            if (previewMode_ == 1) {
                imageData_->doProc(&params_);
            } else {
                QRect rect = previewFrame()->getViewImageRect();
                emit requestUpdate(rect);
            }
        });
    }
    vqTrace("VQ-MainWindow::doViewChanged() - end", ready_);
}

void MyMainWindow::resizeEvent(QResizeEvent* event) {
    // Each event starts the pause anew. Events at 0, 300 and 900 ms lead to a single refresh at
    // about 1900 ms, not to three costly previews during the drag.
    if (resizeTimer_->isActive()) resizeTimer_->stop();
    resizeTimer_->start(kResizePauseMs);
    QDialog::resizeEvent(event);
}

// Goes through zoomChanged and not straight to doViewChanged, because a new window size also
// changes the fit zoom and with it the zoom buttons.
void MyMainWindow::handleResizeTimerEvent() { zoomChanged(); }

// ---- events -----------------------------------------------------------------------

bool MyMainWindow::event(QEvent* event) { return QWidget::event(event); }

bool MyMainWindow::eventFilter(QObject* watched, QEvent* event) {
    // Returning true stops the event before the widget sees it, so no tooltip appears. The setting
    // is read at each tooltip, so a change in the preferences takes effect without a restart.
    if (event->type() == QEvent::ToolTip && !qvsettings::tooltipsEnabled()) return true;
    return QDialog::eventFilter(watched, event);
}

void MyMainWindow::keyReleaseEvent(QKeyEvent* event) { QWidget::keyReleaseEvent(event); }

void MyMainWindow::closeEvent(QCloseEvent* event) {
    // The window closes once endRun has set the flag; until then a close request from the system
    // is ignored. QDialog's own handler, which would call reject, is not used, and the result of
    // the run is in outcome_.
    if (closeAllowed_)
        event->accept();
    else
        event->ignore();
}

// ---- settings -----------------------------------------------------------------------

void MyMainWindow::readSettings() {
    const qvsettings::WindowSettings s = qvsettings::windowSettings();
    // A first run opens large enough to work in, within the screen.
    if (!restoreGeometry(s.geometry)) resize(firstRunSize());
    // The sections are opened by a click, so whatever is attached to the header runs as it does
    // for the user. This assumes that they are still closed, because a second click would close
    // them again.
    if (s.tessoraOpen) tessoraHeader_->click();
    if (s.adjustOpen) adjustHeader_->click();
    if (s.edgesOpen) edgesHeader_->click();
    // These calls are toggles as well and rely on both panels being visible at this point.
    if (s.rightPanelHidden) moveRightSplitter();
    if (s.leftPanelHidden) moveLeftSplitter();
}

// The counterpart of readSettings. OK and Cancel call it before endRun, while the window is still
// open. A run ended by failRun or by failed pre-processing leaves the stored settings untouched.
void MyMainWindow::writeSettings() {
    qvsettings::WindowSettings s;
    s.geometry = saveGeometry();
    s.tessoraOpen = tessoraHeader_->isChecked();
    s.adjustOpen = adjustHeader_->isChecked();
    s.edgesOpen = edgesHeader_->isChecked();
    s.rightPanelHidden = rightPanelHidden_;
    s.leftPanelHidden = leftPanelHidden_;
    qvsettings::storeWindowSettings(s);
}

// ---- the end of a run ------------------------------------------------------------------

void MyMainWindow::endRun(int outcome) {
    // Each way out of the run shown here passes through this function: it stops the thumbnails,
    // records the outcome and closes the window.
    presets_->stopThumbnails();
    outcome_ = outcome;
    // Must precede close(), since closeEvent would otherwise refuse and the window would stay.
    closeAllowed_ = true;
    close();
}

// Keeps the failure for later reading. doPreProcessing tests runFailure_ after its first preview
// and returns false if this function was called in between.
void MyMainWindow::failRun(RunFailure failure) {
    // The image data has shown the error box already when the failure was
    // its own; the run ends as not applied.
    runFailure_ = std::move(failure);
    endRun(kNotApplied);
}
