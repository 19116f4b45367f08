// Opens the editor window on a photograph with the presets of the user's
// preset folder, lets it make the thumbnails and the first preview, points
// at one preset and saves a picture of the presets panel (and of the whole
// window). Run on a virtual X server by scripts/presets-screenshot.sh.
//
//   presets_shot PHOTO OUT-PANEL.png [OUT-WINDOW.png] [HOVERED-ROW]
//
// The engine is the one beside the program; while it does not export its
// effect yet, the stand-in engine of the tests takes its place (the
// thumbnails then show the stand-in's inverted colours) and a note says so.
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QListWidget>
#include <cstdio>

#include "app/startup.h"
#include "commonQt/qvtrace.h"
#include "presets/qvpresets.h"
#include "qvimproc.h"
#include "qvwidgets/qvstyle.h"
#include "window/mymainwindow.h"

namespace {

void settle(int ms) {
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

QvImProc* bindAnEngine() {
    try {
        return new QvImProc(engineCandidates());
    } catch (const char* why) {
        std::fprintf(stderr, "presets_shot: the engine cannot be used (%s); using the stand-in engine\n", why);
    }
    return new QvImProc(QStringList{QStringLiteral(FAKE_ENGINE_ROOT "/qvitessora30")});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: presets_shot PHOTO OUT-PANEL.png [OUT-WINDOW.png] [HOVERED-ROW]\n");
        return 2;
    }
    QApplication app(argc, argv);
    initEditorResources();
    setSettingsIdentity();
    QApplication::setStyle(new QvStyle);
    gQvTrace_p = new QvTrace;
    useConsoleErrorBoxes(*gQvTrace_p);

    const QImage photo = QImage(QString::fromLocal8Bit(argv[1])).convertToFormat(QImage::Format_RGB888);
    if (photo.isNull()) {
        std::fprintf(stderr, "presets_shot: cannot read %s\n", argv[1]);
        return 1;
    }
    QImage display = photo.convertToFormat(QImage::Format_ARGB32);
    gQvLib_p = bindAnEngine();

    piParam params = kDefaultParams;
    MyMainWindow window(photo.width(), photo.height(), display.bits(), static_cast<int>(display.bytesPerLine()),
                        const_cast<uchar*>(photo.constBits()), static_cast<int>(photo.bytesPerLine()), 1, &params);
    window.show();
    settle(500);
    window.doPreProcessing(true);
    settle(1000);
    while (window.presetsPanel()->isMakingThumbnails()) settle(50);

    QListWidget* list = window.presetsPanel()->presetList_p();
    const int row = argc > 4 ? QString::fromLocal8Bit(argv[4]).toInt() : 1;
    if (row >= 0 && row < list->count()) {
        list->setCurrentRow(row);
        window.presetsPanel()->doPresetEntered(list->item(row));
        window.presetsPanel()->doPresetClicked(list->item(row));
    }
    settle(1000);

    bool saved = window.presetsPanel()->grab().save(QString::fromLocal8Bit(argv[2]));
    if (argc > 3) saved = window.grab().save(QString::fromLocal8Bit(argv[3])) && saved;
    std::printf("%s: %d presets\n", argv[2], list->count());
    return saved ? 0 : 1;
}
