// The presets with the editor's own pieces and the stand-in engine: the
// thumbnails go through the image data and the engine call at the working
// image's reduction, and the window holds the panel, applies a clicked
// preset and saves its own parameters.
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QLineEdit>

#include "../../qvtessora/window_support.h"
#include "engineargs.h"
#include "presets/qvsavepresetdialog.h"
#include "presets_support.h"
#include "thumbnail_wait.h"

namespace {

// A uniform display image of the given size for the image data.
struct UniformImage {
    // The buffer holds 4 bytes a pixel, filled as whole QRgb values. The size is computed in
    // std::size_t from the first factor on; 4000 x 3000 takes 48,000,000 bytes.
    int width, height;
    std::vector<uchar> display;
    explicit UniformImage(int w, int h, QRgb colour)
        : width(w), height(h), display(static_cast<std::size_t>(4) * w * h) {
        auto* pixels = reinterpret_cast<QRgb*>(display.data());
        std::fill(pixels, pixels + static_cast<std::size_t>(w) * h, colour);
    }
};

class PresetsThroughTheEngine : public EditorCoreTest {
protected:
    void SetUp() override {
        EditorCoreTest::SetUp();
        ASSERT_TRUE(folder_.isValid());
    }
    QTemporaryDir folder_;
    FakeWindow window_;
    RecordingHost host_;
};

}  // namespace

TEST_F(PresetsThroughTheEngine, ThumbnailsRunTheEffectOnTheReducedImage) {
    // Alpha asks for edge type 4 and Beta for 1, so the edgeMode of 1 checked below can only come
    // from Beta's run.
    writeFile(QDir(folder_.path()).filePath(QStringLiteral("a.zqp")),
              presetDocument(presetElement("A", "Alpha", "Edge_Type=\"4000\" Brightness=\"300\"")));
    writeFile(QDir(folder_.path()).filePath(QStringLiteral("b.zqp")),
              presetDocument(presetElement("B", "Beta", "Edge_Type=\"1000\"")));
    const struct {
        int type;
        int pixelBytes;
        std::int32_t layout;
    } kinds[] = {{QvImageData::kType8, 3, QV_LAYOUT_RGB8}, {QvImageData::kType16, 6, QV_LAYOUT_RGB16}};
    for (const auto& kind : kinds) {
        // Clears the records of the previous kind; without this the second round would count 4
        // calls instead of 2.
        engine() = FakeEngineState{};
        UniformImage image(4000, 3000, qRgb(200, 100, 50));
        MyImageData data(&window_);
        data.setup(image.width, image.height, image.display.data(), 4 * image.width, image.display.data(),
                   3 * image.width, kind.type);
        // The panel's own image is tiny and never filled. The 235 x 176 working size expected
        // below can therefore come only from data.
        QImage start(8, 6, QImage::Format_ARGB32);
        QvPresets panel(&start);
        panel.setMainWindow(&host_);
        panel.setImageData(&data);
        ASSERT_EQ(panel.loadPresets(folder_.path(), QStringLiteral("QuorvelTessora")), 2);
        panel.updatePresets(false);
        ASSERT_TRUE(finishThumbnails(panel));

        EXPECT_EQ(engine().tessoraCalls, 2) << "one run a preset";
        EXPECT_EQ(engine().io.width, 235) << "4000 x 3000 reduced by 17";
        EXPECT_EQ(engine().io.height, 176);
        EXPECT_EQ(engine().io.scale, 17);
        EXPECT_EQ(engine().io.type, kind.layout);
        // Rows are padded to an even number of bytes: 235 x 3 = 705 becomes 706, while 235 x 6 =
        // 1410 stays. As 1410 is not a multiple of 4, a 4-byte alignment would fail here.
        EXPECT_EQ(engine().io.srcRowBytes, kind.type == QvImageData::kType8 ? 706 : 1410);
        EXPECT_EQ(engine().io.dstRowBytes, engine().io.srcRowBytes);
        EXPECT_EQ(engine().io.progressProc, nullptr) << "thumbnails run without progress";
        EXPECT_EQ(engine().edgeMode, 1) << "the last run had Beta's parameters";
        for (int row = 0; row < 2; ++row) {
            const QPixmap* thumbnail = static_cast<PresetItem*>(panel.presetList_p()->item(row))->getThumbPixmap();
            ASSERT_NE(thumbnail, nullptr);
            EXPECT_EQ(thumbnail->size(), QSize(240, 180));
            if (kind.type == QvImageData::kType8) {
                // Each channel is subtracted from 255: 200, 100, 50 becomes 55, 155, 205. The
                // point is the centre of the thumbnail, and the colour is checked for 8-bit data
                // only.
                EXPECT_EQ(thumbnail->toImage().pixelColor(120, 90), QColor(55, 155, 205)) << "the stand-in inverts";
            }
        }
    }
}

// These tests use the preset folder the window itself looks in, so the folder is emptied before
// and after each test. Any file left over would change the preset counts.
class PresetsInTheWindow : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        folder_ = defaultPresetFolder();
        QDir(folder_).removeRecursively();
        QDir().mkpath(folder_);
    }
    void TearDown() override {
        // The window goes first: its destruction waits for a thumbnail under way, and it still
        // works with the folder removed next.
        window_.reset();
        QDir(folder_).removeRecursively();
        WindowTest::TearDown();
    }
    QString folder_;
};

TEST_F(PresetsInTheWindow, TheWindowListsThePresetFolderAndAppliesAClickedPreset) {
    // Written before makeWindow because the list is expected to be filled as soon as the window
    // exists.
    writeFile(folder_ + QStringLiteral("/Ink.zqp"),
              presetDocument(presetElement("Ink", "Ink", "Output_Mode=\"2000\" Edge_Type=\"3000\" Reduce_Weak=\"40000\"")));
    MyMainWindow& w = makeWindow();
    QvPresets* panel = w.presetsPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->parentWidget(), child<QWidget>("leftFrame"));
    EXPECT_EQ(panel->presetFolder(), folder_);
    ASSERT_EQ(panel->presetList_p()->count(), 1);

    ASSERT_TRUE(w.doPreProcessing(true));
    ASSERT_TRUE(finishThumbnails(*panel));
    EXPECT_NE(panel->presetAt(0)->getThumbPixmap(), nullptr) << "pre-processing makes the thumbnails";
    // Taken after the thumbnails are finished, so that the one further call expected below belongs
    // to the click alone.
    const int runs = engine().tessoraCalls;

    // The click handler is called directly, with no mouse event to select the row, so the current
    // row is set by hand.
    panel->presetList_p()->setCurrentRow(0);
    panel->doPresetClicked(panel->presetList_p()->item(0));
    EXPECT_EQ(w.getParams().outputMode, 2);
    EXPECT_EQ(w.getParams().edgeType, 3);
    // The file's 40000 thousandths arrive as 40.0, just as 2000 and 3000 become modes 2 and 3.
    EXPECT_DOUBLE_EQ(w.getParams().reduceWeak, 40.0);
    EXPECT_EQ(engine().tessoraCalls, runs + 1) << "the preview is recomputed";
    EXPECT_TRUE(enabled("undoButton")) << "the history has the preset";
    EXPECT_TRUE(panel->findChild<QPushButton*>(QStringLiteral("deleteButton"))->isEnabled());
}

TEST_F(PresetsInTheWindow, SavingTakesTheWindowsParametersAndGivesTheSpaceBarBack) {
    piParam initial = kDefaultParams;
    initial.saturation = 2.25;
    MyMainWindow& w = readyWindow(120, 80, initial);
    QvPresets* panel = w.presetsPanel();
    // Starts as true so that the check below also fails if the dialog runner is never called.
    bool spaceWhileOpen = true;
    // Takes the place of the user at the dialog. It runs inside doSavePreset, so the local
    // variables it captures by reference are still alive.
    panel->setSaveDialogRunner([&](QvSavePresetDialog& dialog) {
        spaceWhileOpen = w.spaceKey(true);
        QTest::keyClicks(dialog.findChild<QLineEdit*>(QStringLiteral("nameEdit")), QStringLiteral("Vivid"));
        dialog.okClicked();
        return dialog.result();
    });
    panel->doSavePreset();
    EXPECT_FALSE(spaceWhileOpen) << "the space bar went to the dialog";
    ASSERT_EQ(panel->presetList_p()->count(), 1);
    EXPECT_DOUBLE_EQ(panel->presetAt(0)->params().saturation, 2.25);
    // The typed name becomes the file name, and the window's 2.25 is written as 2250 thousandths.
    EXPECT_TRUE(fileBytes(folder_ + QStringLiteral("/Vivid.zqp")).contains("Saturation=\"2250\""));
}

TEST_F(PresetsInTheWindow, CancelAndTheSlidersAnswerWhileFiveHundredThumbnailsWait) {
    QByteArray presets;
    for (int i = 0; i < 500; ++i) {
        // One name, P0 to P499, serves as both element name and preset name, which keeps all 500
        // entries in a single file distinct.
        const QByteArray name = "P" + QByteArray::number(i);
        presets += presetElement(name, name, "Brightness=\"100\"");
    }
    writeFile(folder_ + QStringLiteral("/many.zqp"), presetDocument(presets));
    MyMainWindow& w = makeWindow();
    ASSERT_EQ(w.presetsPanel()->presetList_p()->count(), 500);

    // Every thumbnail run waits until the test lets it go; the window's
    // previews do not.
    FakeEngineGate gate;
    // The gate already exists at this point, so even the first thumbnail is held. The call has to
    // return all the same.
    ASSERT_TRUE(w.doPreProcessing(true));
    commitSlider("TSSZ", 0.4);
    EXPECT_DOUBLE_EQ(engine().tessoraArea, tessoraArguments(w.getParams(), 120).tessoraArea)
        << "the slider's change was computed";
    child("cancelButton")->click();
    EXPECT_EQ(w.erroCode(), MyMainWindow::kCancelled);
    EXPECT_EQ(engine().unreportedCalls, 0) << "Cancel came before the first thumbnail was done";

    // Must come before the window is destroyed: the destructor waits for the running thumbnail,
    // and that one waits for the gate.
    gate.open();
    window_.reset();  // waits for the thumbnail under way; the others are dropped
    // At most the run that was held may finish; a higher count would mean that some of the 500
    // waiting ones were still started.
    EXPECT_LE(engine().unreportedCalls, 1);
    EXPECT_FALSE(engine().gateTimedOut) << "a thumbnail run held the window";
}
