// Parameter sets from outside the window may hold any double: the host's
// recorded step (through the channel's record) and a preset file. They reach
// the controls and the engine bounded to the controls' ranges, NaN as the
// field's default. The sanitizer build runs this program too, where an
// unguarded conversion of such a value stops it as undefined behaviour.
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QSlider>
#include <limits>

#include "engineargs.h"
#include "ipclib/paramranges.h"
#include "presets/presetitem.h"
#include "presets/qvpresets.h"
#include "thumbnail_wait.h"
#include "window_support.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

class OutsideValues : public WindowTest {
protected:
    // The box and the handle of a slider show value.
    void expectShown(const char* key, double value) {
        QvSlider* s = slider(key);
        EXPECT_EQ(s->value(), value) << key;
        EXPECT_EQ(s->findChild<QSlider*>()->value(), static_cast<int>(100.0 * value)) << key;
        const QString text = s->findChild<QLineEdit*>()->text();
        EXPECT_EQ(text.toDouble(), key == std::string_view("DT") ? std::trunc(value) : value) << key << " " << text;
    }
    // What the engine was last given equals the arguments of p.
    void expectEngineGot(const piParam& p) {
        const TessoraArgs a = tessoraArguments(p, 120);
        EXPECT_EQ(engine().reduceWeak, a.reduceWeak);
        EXPECT_EQ(engine().featureBoost, a.featureBoost);
        EXPECT_EQ(engine().tessoraArea, a.tessoraArea);
        EXPECT_EQ(engine().brightness, a.brightness);
        EXPECT_EQ(engine().contrast, a.contrast);
        EXPECT_EQ(engine().removeSmallArea, a.removeSmallArea);
        EXPECT_EQ(engine().reduceSmallSize, a.reduceSmallSize);
    }
};

TEST_F(OutsideValues, TheHostsRecordIsBoundedBeforeTheControlsAndTheEngine) {
    piParam received = kDefaultParams;
    received.tessoraSize = kNaN;
    received.reduceWeak = kNaN;
    received.featureBoost = 1e308;
    received.removeSmall = -1e308;
    received.brightness = -kInf;
    received.contrast = kInf;
    received.reduceSmall = 250.0;
    received.edgeType = 5;  // integers are whole already and kept
    piParam bounded = kDefaultParams;
    bounded.featureBoost = 10.0;
    bounded.brightness = -1.0;
    bounded.contrast = 4.0;
    bounded.reduceSmall = 1.0;
    bounded.edgeType = 5;

    MyMainWindow& w = readyWindow(120, 80, received);
    EXPECT_EQ(std::memcmp(w.getParamsPtr(), &bounded, sizeof bounded), 0) << "what the window holds and hands back";
    for (const auto& [key, value] : {std::pair{"TSSZ", 0.0}, {"DT", 10.0}, {"FTBT", 10.0}, {"DTSM", 0.0},
                                     {"LB", -1.0}, {"LK", 4.0}, {"DS", 1.0}})
        expectShown(key, value);
    w.okClicked();
    ASSERT_EQ(w.erroCode(), MyMainWindow::kApplied);
    expectEngineGot(bounded);
}

TEST_F(OutsideValues, APresetBeyondTheRangesIsBoundedForItsThumbnailAndWhenApplied) {
    const QString folder = defaultPresetFolder();
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    QFile file(folder + QStringLiteral("/huge.zqp"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<root><QuorvelWorks><QuorvelTessora Version=\"3.0.2\"><Huge NAME=\"Huge\" Mod=\"1\">"
               "<Parameters Tessora_Size=\"1e308\" Brightness=\"-1e308\" Constrast=\"1000\" Reduce_Weak=\"1e300\"/>"
               "</Huge></QuorvelTessora></QuorvelWorks></root>\n");
    file.close();
    piParam bounded{};  // the preset's other fields read as 0
    bounded.tessoraSize = 1.0;
    bounded.brightness = -1.0;
    bounded.contrast = 1.0;
    bounded.reduceWeak = 100.0;
    bounded.detailsBoost = 0.2;
    bounded.saturationBoost = 0.2;

    MyMainWindow& w = readyWindow();
    QvPresets* panel = w.presetsPanel();
    ASSERT_EQ(panel->presetList_p()->count(), 1);
    panel->updatePresets(false);
    ASSERT_TRUE(finishThumbnails(*panel));
    ASSERT_NE(panel->presetAt(0)->getThumbPixmap(), nullptr);
    EXPECT_EQ(engine().tessoraArea, tessoraArguments(bounded, 120).tessoraArea) << "the thumbnail's run";

    panel->presetList_p()->setCurrentRow(0);
    panel->doPresetClicked(panel->presetList_p()->item(0));
    for (const ParamRange& r : kParamRanges) EXPECT_EQ(w.getParams().*r.field, bounded.*r.field);
    EXPECT_EQ(std::memcmp(w.getParamsPtr(), &bounded, sizeof bounded), 0);
    for (const auto& [key, value] : {std::pair{"TSSZ", 1.0}, {"LB", -1.0}, {"DT", 100.0}}) expectShown(key, value);
    expectEngineGot(bounded);
    window_.reset();
    QDir(folder).removeRecursively();
}

}  // namespace
