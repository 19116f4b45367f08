// The parameter panels: the "Mode" group and the three slider groups, the
// parameter map and the record derived from it, the change pipeline of every
// control, Reset All, presets and "I Feel Lucky!".
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

#include "commonQt/qvtrace.h"
#include "engineargs.h"
#include "ipclib/paramranges.h"
#include "qvwidgets/qvheaderbutton.h"
#include "qvwidgets/qvslider.h"
#include "window/mymainwindow.h"
#include "presets/presetitem.h"

namespace {

constexpr int kGroupWidth = 205;
constexpr int kControlFontSize = 11;

QFont controlFont() { return editorFont(kControlFontSize); }

}  // namespace

// ---- building the controls ----------------------------------------------------

QFrame* MyMainWindow::createGroupFrame() {
    // The fixed size policy holds the frame to its size hint in height, so spare room in the panel
    // does not stretch it.
    auto* group = new QFrame(this);
    group->setBackgroundRole(QPalette::Light);
    group->setAutoFillBackground(true);
    group->setFixedWidth(kGroupWidth);
    group->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return group;
}

QvHeaderButton* MyMainWindow::createHeader(const QString& text, QFrame* group) {
    auto* header = new QvHeaderButton(this);
    header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    header->setArrowType(Qt::RightArrow);
    header->setFont(controlFont());
    header->setText(text);
    header->setIconSize(QSize(10, 10));
    header->setFixedWidth(kGroupWidth);
    header->setFixedHeight(28);
    header->setCheckable(true);
    // Matches the header's start state: unchecked, with the arrow pointing right. The first click
    // checks the header and opens the group.
    group->setVisible(false);
    header->setToolTip(tr("Click to expand/collapse the parameter view under the header."));
    watch(header);
    return header;
}

// Builds in an order the steps rely on: the group frames first, because they are the parents of
// the sliders, then the sliders in table order, then the layouts that pick sliders by group, and
// last the headers, which hide their frames. Afterwards sliderOrder_[i] belongs to
// sliderDefs()[i], which the grouping and the tooltips both count on.
void MyMainWindow::createSliderGroups() {
    // "Mode": what the result holds.
    modeBox_ = new QGroupBox(tr("Mode"), this);
    modeBox_->setObjectName(QStringLiteral("modeGroup"));
    modeBox_->setFixedWidth(kGroupWidth);
    modeBox_->setToolTip(tr("Result only has base layer, edge layer, or combining both base and edge layer."));
    watch(modeBox_);
    const auto radio = [this](const QString& text, const char* name) {
        auto* button = new QRadioButton(text, modeBox_);
        button->setObjectName(QLatin1String(name));
        button->setFont(controlFont());
        return button;
    };
    combinedRadio_ = radio(tr("Combined"), "combinedRadio");
    baseRadio_ = radio(tr("Base"), "baseRadio");
    edgesRadio_ = radio(tr("Edges"), "edgesRadio");
    combinedRadio_->setChecked(true);
    auto* modeRow = new QHBoxLayout(modeBox_);
    modeRow->setSpacing(2);
    // Narrow side margins, so that "Combined" shows whole beside the others
    // in the group's fixed width.
    const QMargins margins = modeRow->contentsMargins();
    modeRow->setContentsMargins(4, margins.top(), 4, margins.bottom());
    modeRow->addWidget(combinedRadio_);
    modeRow->addWidget(baseRadio_);
    modeRow->addWidget(edgesRadio_);
    modeButtons_ = new QButtonGroup(this);
    // The ids are the values of "OMD": doModeChange stores the id as it comes, and updateSliders
    // maps 0, 1 and 2 back to the same buttons. Renumbering here alone would make the panel show
    // another mode than the record holds.
    modeButtons_->addButton(combinedRadio_, 0);
    modeButtons_->addButton(baseRadio_, 1);
    modeButtons_->addButton(edgesRadio_, 2);

    tessoraGroup_ = createGroupFrame();
    tessoraGroup_->setObjectName(QStringLiteral("tessoraGroup"));
    adjustGroup_ = createGroupFrame();
    adjustGroup_->setObjectName(QStringLiteral("adjustGroup"));
    edgesGroup_ = createGroupFrame();
    edgesGroup_->setObjectName(QStringLiteral("edgesGroup"));

    // The sixteen sliders, each in its group's frame, in panel order.
    QMap<SliderGroup, QFrame*> frames{{SliderGroup::Tessora, tessoraGroup_},
                                      {SliderGroup::Adjust, adjustGroup_},
                                      {SliderGroup::Edges, edgesGroup_}};
    for (const SliderDef& def : sliderDefs()) {
        auto* slider = new QvSlider(frames.value(def.group), tr(def.label), QLatin1String(def.key), def.minimum,
                                    def.maximum, def.defaultValue, QLatin1String(def.format), false);
        slider->setObjectName(QLatin1String(def.key));
        // The definition's key serves as parameter id, object name and map key at once, so
        // updateSliders can look up a slider's value by its paramId().
        sliders_.insert(QLatin1String(def.key), slider);
        sliderOrder_.append(slider);
    }
    // Picks by position, which works because the loop above appended one slider for each
    // definition in table order. Within a group that order is kept.
    const auto slidersOf = [this](SliderGroup group) {
        QVector<QvSlider*> list;
        for (qsizetype i = 0; i < sliderOrder_.size(); ++i)
            if (sliderDefs()[static_cast<std::size_t>(i)].group == group) list.append(sliderOrder_[i]);
        return list;
    };

    // Tessora: the colour space, then its seven sliders.
    auto* colorspaceLabel = new QLabel(tr("Colorspace:"), tessoraGroup_);
    colorspaceLabel->setFont(controlFont());
    colorspaceCombo_ = new QComboBox(tessoraGroup_);
    colorspaceCombo_->setObjectName(QStringLiteral("colorspaceCombo"));
    colorspaceCombo_->setFont(controlFont());
    colorspaceCombo_->setEditable(false);
    // The position in the list is the value of "SCS" itself: doSCSChange stores the index and
    // updateSliders sets it again. Reordering the names would therefore change what stored
    // parameters mean.
    for (std::size_t i = 0; i < colorspaceNames().size(); ++i)
        colorspaceCombo_->addItem(tr(colorspaceNames()[i]), static_cast<int>(i));
    colorspaceCombo_->setToolTip(
        tr("The color space in which Tessora operates. \nRGB tends to produce more dramatic result while \nYCbCr "
           "keeps original color better."));
    watch(colorspaceCombo_);
    colorspaceLabel->setBuddy(colorspaceCombo_);
    auto* colorspaceRow = new QHBoxLayout;
    colorspaceRow->addWidget(colorspaceLabel);
    colorspaceRow->addSpacing(2);
    colorspaceRow->addWidget(colorspaceCombo_);
    auto* tessoraLayout = new QVBoxLayout(tessoraGroup_);
    tessoraLayout->setContentsMargins(7, 14, 7, 14);
    tessoraLayout->setSpacing(2);
    tessoraLayout->addLayout(colorspaceRow);
    tessoraLayout->addSpacing(7);
    for (QvSlider* s : slidersOf(SliderGroup::Tessora)) tessoraLayout->addWidget(s);

    auto* adjustLayout = new QVBoxLayout(adjustGroup_);
    adjustLayout->setContentsMargins(7, 14, 7, 14);
    adjustLayout->setSpacing(2);
    for (QvSlider* s : slidersOf(SliderGroup::Adjust)) adjustLayout->addWidget(s);

    // Edges: the edge type, the inverse colour, then its five sliders.
    auto* edgeTypeLabel = new QLabel(tr("Edge Type:"), edgesGroup_);
    edgeTypeLabel->setFont(controlFont());
    edgeTypeCombo_ = new QComboBox(edgesGroup_);
    edgeTypeCombo_->setObjectName(QStringLiteral("edgeTypeCombo"));
    edgeTypeCombo_->setFont(controlFont());
    edgeTypeCombo_->setFixedWidth(kGroupWidth - 8);
    edgeTypeCombo_->setEditable(false);
    // As with the colour space, the index is the stored value, here of "DMD".
    for (std::size_t i = 0; i < edgeTypeNames().size(); ++i)
        edgeTypeCombo_->addItem(tr(edgeTypeNames()[i]), static_cast<int>(i));
    edgeTypeCombo_->setToolTip(
        tr("Select the type of edges you want to produce. \nType Normal is gradient edge, type Line is edges of "
           "1-pixel wide."));
    watch(edgeTypeCombo_);
    edgeTypeLabel->setBuddy(edgeTypeCombo_);
    auto* edgeTypeColumn = new QVBoxLayout;
    edgeTypeColumn->addWidget(edgeTypeLabel);
    edgeTypeColumn->addWidget(edgeTypeCombo_);
    inverseCheck_ = new QCheckBox(tr("Inverse Color"), edgesGroup_);
    inverseCheck_->setObjectName(QStringLiteral("inverseCheck"));
    inverseCheck_->setFont(controlFont());
    inverseCheck_->setToolTip(tr("Check to extract edge on a black background."));
    auto* edgesLayout = new QVBoxLayout(edgesGroup_);
    edgesLayout->setContentsMargins(7, 14, 7, 14);
    edgesLayout->addLayout(edgeTypeColumn);
    edgesLayout->addSpacing(7);
    edgesLayout->addWidget(inverseCheck_);
    edgesLayout->addSpacing(7);
    for (QvSlider* s : slidersOf(SliderGroup::Edges)) edgesLayout->addWidget(s);
    edgesLayout->setSpacing(2);

    for (std::size_t i = 0; i < sliderDefs().size(); ++i)
        sliderOrder_[static_cast<qsizetype>(i)]->setToolTip(tr(sliderDefs()[i].tooltip));

    tessoraHeader_ = createHeader(tr("&Tessora"), tessoraGroup_);
    tessoraHeader_->setObjectName(QStringLiteral("tessoraHeader"));
    adjustHeader_ = createHeader(tr("&Adjust"), adjustGroup_);
    adjustHeader_->setObjectName(QStringLiteral("adjustHeader"));
    edgesHeader_ = createHeader(tr("&Edges"), edgesGroup_);
    edgesHeader_->setObjectName(QStringLiteral("edgesHeader"));
    for (auto [header, group] : {std::pair{tessoraHeader_, tessoraGroup_}, std::pair{adjustHeader_, adjustGroup_},
                                 std::pair{edgesHeader_, edgesGroup_}}) {
        // The header is checkable, so clicked carries its new state and drives setVisible
        // directly: checked shows the group, unchecked hides it.
        connect(header, &QvHeaderButton::clicked, group, &QFrame::setVisible);
        connect(header, &QvHeaderButton::clicked, header, &QvHeaderButton::doClicked);
    }
}

// ---- the parameter map and the record ----------------------------------------------

void MyMainWindow::loadParams() { params_ = paramsFromMap(paramMap_); }

// Puts the defaults into the map and the record and asks for a history entry (request 1). The
// controls stay as they are and no paramsChanged is sent; doResetAll adds both.
void MyMainWindow::initWithDefaultParams() {
    paramsToMap(kDefaultParams, paramMap_);
    loadParams();
    guarded([this] { emit requestUndoRedo(1); });
}

// Carries the map to the controls, the opposite direction to commitChange. The map holds doubles,
// so the choices are cut to whole numbers first: an "OMD" of 2.0 selects the Edges button.
void MyMainWindow::updateSliders() {
    const auto value = [this](const char* key) { return paramMap_.value(QLatin1String(key)); };
    switch (truncateToInt32(value("OMD"))) {
        case 0: combinedRadio_->setChecked(true); break;
        case 1: baseRadio_->setChecked(true); break;
        case 2: edgesRadio_->setChecked(true); break;
        default: break;  // an unknown mode leaves the buttons as they are
    }
    colorspaceCombo_->setCurrentIndex(truncateToInt32(value("SCS")));
    edgeTypeCombo_->setCurrentIndex(truncateToInt32(value("DMD")));
    // Any value but zero counts as checked, while doDINVchkChange writes only 1 or 0.
    inverseCheck_->setChecked(value("DINV") != 0.0);
    for (QvSlider* slider : sliderOrder_) slider->updateSlider(paramMap_.value(slider->paramId()));
}

// Brings map, record and controls into line with one set. It sends neither paramsChanged nor a
// history request itself; callers that need them emit them afterwards.
void MyMainWindow::setParams(piParam* p) {
    // A whole set may come from outside (a preset, the host's record): it is
    // bounded to what the controls can show before anything converts it.
    paramsToMap(boundedParams(*p), paramMap_);
    // Reads the bounded values back out of the map, so params_ can differ from *p where a value
    // lay out of range.
    loadParams();
    updateSliders();
}

void MyMainWindow::initWithParameters(piParam* p) {
    piParam initial = *p;  // p may be the window's own record
    setParams(&initial);
    // Gives the history its starting set. Undo needs a second set above it, so this one alone
    // cannot be undone.
    guarded([this] { emit requestUndoRedo(1); });
}

// ---- one committed change --------------------------------------------------------------

void MyMainWindow::showProcessedIfOriginal() {
    // Goes through the button's own click, so the button and whatever is connected to it follow
    // the change of mode. When the result is already showing, nothing happens.
    if (previewMode_ == 0) previewButton_->click();
}

// The common path of every single control. The value enters the map, the record is rebuilt, and
// only then do the signals go out, because paramsChanged carries a pointer to params_ and the
// history takes its copy from the window's record.
void MyMainWindow::commitChange(const char* key, double value) {
    paramMap_.insert(QLatin1String(key), value);
    loadParams();
    // Both signals share one guarded call, with the parameters first: an exception that leaves the
    // first emit skips the history request.
    guarded([this] {
        emit paramsChanged(&params_);
        emit requestUndoRedo(1);
    });
    // Comes last, so a switch from the original to the preview already finds the new parameters in
    // place.
    showProcessedIfOriginal();
}

void MyMainWindow::doSliderChange(QvSlider* slider) {
    vqTrace("VQ-MainWindow::doSliderChange()", "begin");
    // Held in a named variable because constData() points into it and must stay valid throughout
    // commitChange.
    const QByteArray key = slider->paramId().toLatin1();
    commitChange(key.constData(), slider->value());
    vqTrace("VQ-MainWindow::doSliderChange()", "end");
}

// The button id becomes the stored number: a click on Edges passes 2, and "OMD" is then 2.0 in the
// map.
void MyMainWindow::doModeChange(int id) { commitChange("OMD", id); }

void MyMainWindow::doSCSChange(int index) { commitChange("SCS", index); }

void MyMainWindow::doDMDChange(int index) { commitChange("DMD", index); }

void MyMainWindow::doDINVchkChange(bool checked) { commitChange("DINV", checked ? 1 : 0); }

// ---- whole sets ------------------------------------------------------------------------

void MyMainWindow::doResetAll() {
    vqTrace("VQ-MainWindow::doResetAll()", "begin");
    // Asks for the history entry before paramsChanged goes out, the other way round from the other
    // changes. The two are guarded apart, so an exception in one does not skip the other.
    initWithDefaultParams();
    // Needed because initWithDefaultParams leaves the controls alone; without it the sliders would
    // go on showing the values from before the reset.
    updateSliders();
    guarded([this] { emit paramsChanged(&params_); });
    showProcessedIfOriginal();
    vqTrace("VQ-MainWindow::doResetAll()", "end");
}

void MyMainWindow::applyPresetParams(const piParam& p) {
    vqTrace("VQ-MainWindow::applyPreset()", "begin");
    // setParams takes a pointer to a set that is not const, so the preset's own values are handed
    // over as a copy.
    piParam copy = p;
    setParams(&copy);
    // The whole preset becomes one history entry, so a single undo takes back every value it
    // changed.
    guarded([this] {
        emit paramsChanged(&params_);
        emit requestUndoRedo(1);
    });
    showProcessedIfOriginal();
    vqTrace("VQ-MainWindow::applyPreset()", "end");
}

void MyMainWindow::applyPreset(QListWidgetItem* item) {
    // The type is checked before the cast because only a PresetItem has params(); a null item or
    // one of another type is ignored.
    if (item && item->type() == PresetItem::kType) applyPresetParams(static_cast<PresetItem*>(item)->params());
}

void MyMainWindow::randParams(piParam* p) {
    // A draw function set in randomDraw_ takes precedence, which allows a repeatable sequence;
    // otherwise a draw seeded from the clock is made for this call.
    drawRandomParams(*p, randomDraw_ ? randomDraw_ : clockSeededDraw());
}

void MyMainWindow::doRandParams() {
    vqTrace("VQ-MainWindow::doRandParams()", "begin");
    // Starts from the current set, so any field the draw leaves alone keeps its value.
    piParam p = getParams();
    randParams(&p);
    // Passes the drawn values through the same bounds as a preset. What is sent and recorded below
    // is therefore params_, not the local p.
    setParams(&p);
    guarded([this] {
        emit paramsChanged(&params_);
        emit requestUndoRedo(1);
    });
    showProcessedIfOriginal();
    vqTrace("VQ-MainWindow::doRandParams()", "end");
}
