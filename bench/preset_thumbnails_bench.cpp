// Preset thumbnails on the real engine: what one thumbnail of the sample
// photograph costs, and how long the window's event loop goes unanswered
// while the thumbnails of many presets are made.
//
//   bench_preset_thumbnails [photo.png] [presets]
//
// photo.png: by default the sample photograph of Debian's python3-skimage
// (coffee.png, 600 x 400); without it a synthetic 600 x 400 card. presets:
// how many presets the panel lists (default 500), each with every stage of
// the effect switched on.
//
// Printed: the median cost of one effect run at the working size the panel
// uses now, beside the same run at the working size of the earlier rule
// (the image reduced only until it fits twice 480 x 360), both on the GUI
// thread, one run at a time; then, for the panel with all presets, the time
// until every thumbnail has arrived and the longest gap between two turns of
// the event loop meanwhile (a 5 ms timer keeps it turning): the longest the
// window could take to answer OK, Cancel or a slider. Last, what a slider
// change costs (the preview of the whole photograph, on the GUI thread)
// alone and while thumbnails are being made.
//
// Needs the real engine with its effect export; without it the program says
// so and ends with 0.
#include <dlfcn.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "app/startup.h"
#include "commonQt/qvtrace.h"
#include "editorwindow.h"
#include "misc/rgbconvert.h"
#include "presets/presetitem.h"
#include "presets/qvpresets.h"
#include "qvimagedata.h"
#include "qvimproc.h"

namespace {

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

QImage samplePhoto(const char* path) {
    QImage photo(QString::fromLocal8Bit(path));
    if (!photo.isNull()) return photo.convertToFormat(QImage::Format_ARGB32);
    std::printf("no %s: a synthetic card instead\n", path);
    QImage card(600, 400, QImage::Format_ARGB32);
    QPainter painter(&card);
    QLinearGradient sky(0, 0, 0, 400);
    sky.setColorAt(0, QColor(40, 90, 170));
    sky.setColorAt(1, QColor(240, 200, 150));
    painter.fillRect(card.rect(), sky);
    painter.setBrush(QColor(150, 40, 30));
    painter.drawEllipse(QPoint(300, 220), 180, 120);
    return card;
}

// Every stage of the effect at work.
const char* kPresetParameters =
    "Tessora_Size=\"500\" Feature_Boost=\"2000\" Details_Strength=\"1200\" Details_Boost=\"1500\" "
    "Details_Size=\"400\" Remove_Small=\"200\" Remove_Weak=\"200\" Constrast=\"1200\" Saturation=\"1300\" "
    "Saturation_Boost=\"1200\" Edge_Strength=\"1500\" Tessora_Edge=\"400\" Reduce_Weak=\"10000\" "
    "Reduce_Small=\"200\" Fatten_Edge=\"1000\"";

// Median milliseconds of one thumbnail run with the working image reduced by dec.
double thumbnailRunMs(MyImageData& data, const QImage& photo, int dec, const piParam& p, int rounds) {
    const QImage working = photo.scaled(photo.width() / dec, photo.height() / dec, Qt::IgnoreAspectRatio,
                                        Qt::SmoothTransformation);
    const int rowBytes = (3 * working.width() + 1) & ~1;
    std::vector<uchar> src(static_cast<std::size_t>(rowBytes) * working.height());
    std::vector<uchar> dst(static_cast<std::size_t>(rowBytes) * (working.height() + 1));
    argb32QImageToRgb8(working.width(), working.height(), working.constBits(),
                       static_cast<int>(working.bytesPerLine()), src.data(), rowBytes);
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
        piParam copy = p;
        QElapsedTimer timer;
        timer.start();
        if (data.procThumbData(&copy, src.data(), dst.data(), working.width(), working.height(), rowBytes, dec) != 1)
            return -1;
        ms.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

// Median milliseconds of the preview of the whole photograph.
double previewMs(MyImageData& data, int rounds) {
    std::vector<double> ms;
    piParam p = kDefaultParams;
    p.tessoraSize = 0.5;
    p.edgeStrength = 1.0;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        data.doProc(&p);
        ms.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "/usr/lib/python3/dist-packages/skimage/data/coffee.png";
    const int presets = argc > 2 ? std::max(1, std::atoi(argv[2])) : 500;
    void* engine = dlopen(ENGINE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!engine || !dlsym(engine, "qvTessoraRGB2")) {
        std::printf("skipped: the engine %s does not export qvTessoraRGB2 yet\n", ENGINE_PATH);
        return 0;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    gQvTrace_p = new QvTrace;
    QString folder = QString::fromLatin1(ENGINE_PATH);
    folder.truncate(folder.lastIndexOf(QLatin1Char('/')));
    gQvLib_p = bindEngine({folder + QStringLiteral("/qvitessora30")});
    if (!gQvLib_p) return 1;

    QImage photo = samplePhoto(path);
    const int rowBytes = 3 * photo.width();
    std::vector<uchar> rows(static_cast<std::size_t>(rowBytes) * (photo.height() + 1));
    argb32QImageToRgb8(photo.width(), photo.height(), photo.constBits(), static_cast<int>(photo.bytesPerLine()),
                       rows.data(), rowBytes);
    QuietWindow window;
    MyImageData data(&window);
    data.setup(photo.width(), photo.height(), photo.bits(), static_cast<int>(photo.bytesPerLine()), rows.data(),
               rowBytes, QvImageData::kType8);

    QTemporaryDir presetFolder;
    {
        QFile file(QDir(presetFolder.path()).filePath(QStringLiteral("many.zqp")));
        if (!file.open(QIODevice::WriteOnly)) return 1;
        file.write("<root><QuorvelWorks><QuorvelTessora Version=\"3.0.2\">");
        for (int i = 0; i < presets; ++i)
            file.write(QStringLiteral("<P%1 NAME=\"P%1\"><Parameters %2/></P%1>")
                           .arg(i)
                           .arg(QLatin1String(kPresetParameters))
                           .toUtf8());
        file.write("</QuorvelTessora></QuorvelWorks></root>\n");
    }
    QvPresets panel(&photo);
    panel.setImageData(&data);
    if (panel.loadPresets(presetFolder.path(), QStringLiteral("QuorvelTessora")) != presets) return 1;
    const piParam p = panel.presetAt(0)->params();

    const int decNow =
        std::max(1, static_cast<int>(std::lround(std::max(photo.width() / 240.0, photo.height() / 180.0))));
    const int decBefore = std::max(1, static_cast<int>(std::max(photo.width() / 480.0, photo.height() / 360.0)));
    const double now = thumbnailRunMs(data, photo, decNow, p, 15);
    const double before = thumbnailRunMs(data, photo, decBefore, p, 15);
    std::printf("one thumbnail of %dx%d: %.1f ms at %dx%d (now), %.1f ms at %dx%d (earlier rule), median of 15\n",
                photo.width(), photo.height(), now, photo.width() / decNow, photo.height() / decNow, before,
                photo.width() / decBefore, photo.height() / decBefore);

    QElapsedTimer sinceTurn;
    qint64 longestGap = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, sinceTurn.restart());
    });
    ticker.start(5);
    QElapsedTimer total;
    total.start();
    sinceTurn.start();
    panel.updatePresets(true);
    while (panel.isMakingThumbnails()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    std::printf("%d thumbnails: all arrived after %.2f s (%.1f ms each); the event loop's longest gap %lld ms\n",
                presets, total.nsecsElapsed() / 1e9, total.nsecsElapsed() / 1e6 / presets, longestGap);

    QRect whole(QPoint(0, 0), photo.size());
    data.setInRectDec(whole, 1);
    const double alone = previewMs(data, 9);
    QvPresets busy(&photo);
    busy.setImageData(&data);
    busy.loadPresets(presetFolder.path(), QStringLiteral("QuorvelTessora"));
    busy.updatePresets(false);
    const double beside = previewMs(data, 9);
    std::printf("preview of %dx%d: %.1f ms alone, %.1f ms while thumbnails are made, median of 9\n", photo.width(),
                photo.height(), alone, beside);
    busy.stopThumbnails();
    return 0;
}
