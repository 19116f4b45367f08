// Preset thumbnails through the real engine: the effect runs once a preset
// on the working image at the reduction a large photograph gets,
// off the GUI thread,, and every
// run succeeds. Skipped, with the reason, while the engine does not export
// its effect yet.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QPainter>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "editorwindow.h"
#include "presets/presetitem.h"
#include "presets/qvpresets.h"
#include "presets_support.h"
#include "thumbnail_wait.h"
#include "qvimagedata.h"
#include "qvimproc.h"

namespace {

// Stands in for the editor window that the image data needs. It hands out one fixed set of default
// parameters, ignores the progress calls, answers 1 to doPreProgressProc and has no display
// widget, so the test needs no real window.
class QuietWindow : public QvEditorWindow {
public:
    piParam params = kDefaultParams;
    piParam* getParamsPtr() override { return &params; }
    void setParams(piParam*) override {}
    void setProgressMsgText(const QString&) override {}
    void doProgressProc(long, long) override {}
    int doPreProgressProc(long, long, bool) override { return 1; }
    QWidget* displayWidget() override { return nullptr; }
};

// The image data with every thumbnail run recorded.
class RecordingImageData : public MyImageData {
public:
    using MyImageData::MyImageData;
    struct Run {
        int width, height, scale, result;
    };
    // Filled on the thread that runs the thumbnails and has no lock, so it may be read only once
    // finishThumbnails has returned.
    std::vector<Run> runs;
    int procThumbData(piParam* p, uchar* src, uchar* dst, int width, int height, int rowBytes, int scale) override {
        // The base class does the real work first, so an entry in runs stands for a finished run
        // and carries its actual result.
        const int result = MyImageData::procThumbData(p, src, dst, width, height, rowBytes, scale);
        runs.push_back({width, height, scale, result});
        return result;
    }
};

// Returns an empty string when the effect can be called, else the reason for the skip. QLibrary
// does not unload when it goes out of scope, so the engine stays loaded after this check.
QString missingEffect() {
    QLibrary engine(QStringLiteral(ENGINE_PATH));
    if (!engine.load()) return QStringLiteral("the engine does not load: ") + engine.errorString();
    if (!engine.resolve("qvTessoraRGB2")) return QStringLiteral("the engine does not export qvTessoraRGB2 yet");
    return {};
}

// A photograph-like test card: a sky gradient, a dark hill and a few hard
// shapes, so that the effect has edges and areas to work on.
QImage testCard(int w, int h) {
    // A QImage made this way has undefined pixels; the gradient fill below covers the whole area
    // before anything else is drawn.
    QImage image(w, h, QImage::Format_ARGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, h);
    sky.setColorAt(0, QColor(40, 90, 170));
    sky.setColorAt(1, QColor(240, 200, 150));
    painter.fillRect(image.rect(), sky);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(30, 60, 30));
    // The centre lies on the bottom edge, so only the upper half of the ellipse shows. At 4000 x
    // 3000 the hill's top is at y = 1500.
    painter.drawEllipse(QPoint(w / 3, h), w / 2, h / 2);
    painter.setBrush(QColor(220, 30, 30));
    // i % 3 staggers the shapes over three heights. At 4000 x 3000 they are 100 x 100 squares at y
    // = 600, 850 and 1100.
    for (int i = 0; i < 12; ++i) painter.drawRect(w / 20 + i * w / 14, h / 5 + (i % 3) * h / 12, w / 40, h / 30);
    return image;
}

}  // namespace

TEST(PresetsWithTheRealEngine, ThumbnailsOfALargePhotographRunAtReductionSeventeen) {
    // The skip leaves the test before the global engine is created, so nothing has to be released
    // on that path.
    if (const QString missing = missingEffect(); !missing.isEmpty()) GTEST_SKIP() << "skipped: " << missing;
    gQvLib_p = new QvImProc(QStringList{QFileInfo(QStringLiteral(ENGINE_PATH)).absolutePath() +
                                        QStringLiteral("/qvitessora30")});
    QTemporaryDir folder;
    // Preset files hold values in thousandths: Tessora_Size 400 means 0.4, and Output_Mode 2000 in
    // the second file means mode 2.
    writeFile(QDir(folder.path()).filePath(QStringLiteral("a.zqp")),
              presetDocument(presetElement("Flat", "Flat", "Tessora_Size=\"400\" Feature_Boost=\"2000\" "
                                                           "Details_Boost=\"1000\" Constrast=\"1000\" "
                                                           "Saturation=\"1000\" Saturation_Boost=\"1000\"")));
    writeFile(QDir(folder.path()).filePath(QStringLiteral("b.zqp")),
              presetDocument(presetElement("Lines", "Lines", "Output_Mode=\"2000\" Edge_Type=\"1000\" "
                                                             "Edge_Strength=\"2000\" Details_Boost=\"1000\" "
                                                             "Saturation_Boost=\"1000\" Tessora_Edge=\"300\"")));
    // 17 is the smallest whole divisor that brings 4000 below the thumbnail width of 240: 4000 /
    // 16 is 250, 4000 / 17 is 235. The height follows as 3000 / 17 = 176, rounded down.
    QImage photo = testCard(4000, 3000);
    QuietWindow window;
    RecordingImageData data(&window);
    // Display and source both point at photo's own pixels. photo is declared before data and
    // panel, so it is destroyed after them.
    data.setup(photo.width(), photo.height(), photo.bits(), static_cast<int>(photo.bytesPerLine()), photo.bits(),
               static_cast<int>(photo.bytesPerLine()), QvImageData::kType8);
    QvPresets panel(&photo);
    panel.setImageData(&data);
    ASSERT_EQ(panel.loadPresets(folder.path(), QStringLiteral("QuorvelTessora")), 2);
    panel.updatePresets(false);
    // The runs go on in the background after updatePresets returns; counting them without this
    // wait would race with the worker.
    ASSERT_TRUE(finishThumbnails(panel));

    ASSERT_EQ(data.runs.size(), 2u);
    const QImage unprocessed = photo.scaled(240, 180, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(data.runs[row].result, 1) << "preset " << row;
        EXPECT_EQ(data.runs[row].width, 235);
        EXPECT_EQ(data.runs[row].height, 176);
        EXPECT_EQ(data.runs[row].scale, 17);
        const QPixmap* thumbnail = panel.presetAt(row)->getThumbPixmap();
        ASSERT_NE(thumbnail, nullptr);
        // The effect ran on 235 x 176 pixels, yet the finished thumbnail has the full 240 x 180.
        EXPECT_EQ(thumbnail->size(), QSize(240, 180));
        EXPECT_NE(thumbnail->toImage().convertToFormat(QImage::Format_ARGB32), unprocessed)
            << "preset " << row << " changed the picture";
    }
    // The wait above has ended the runs; deleting the engine during one would take it away from
    // the worker.
    delete gQvLib_p;
    gQvLib_p = nullptr;
}

int main(int argc, char** argv) {
    // Has to be set before QApplication is constructed, which picks the platform then. A value set
    // by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QStandardPaths::setTestModeEnabled(true);  // settings away from the user's own
    // Must outlive the tests, since widgets and pixmaps need an application object.
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
