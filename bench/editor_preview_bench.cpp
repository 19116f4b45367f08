// Preview responsiveness of the editor window: the time from a committed
// slider change to the repainted preview, for a 24-megapixel 16-bit image
// (6000 x 4000) in a 1000 x 700 preview at the fit zoom, so the effect runs
// on the visible part at the window's reduction (every 6th pixel), with
// every stage of the effect switched on.
//
//   bench_editor_preview [rounds] [--load n]
//
// --load n runs n busy processes (one busy loop each) beside the rounds, as
// the editor meets them on a shared desktop; one a core is "under load".
// Needs the real engine with its effect export; without it the program says
// so and ends with 0.
#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/startup.h"
#include "benchsupport.h"
#include "commonQt/qvtrace.h"
#include "ipclib/ipcrecords.h"
#include "qvimagedata.h"
#include "qvimproc.h"
#include "qvwidgets/qvslider.h"
#include "window/mymainwindow.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr int kViewWidth = 1000;
constexpr int kViewHeight = 700;

// Every stage of the effect at work: flattening, feature boost, detail band,
// tone and saturation, and the edge layer.
piParam fullPreset() {
    piParam p = kDefaultParams;
    p.tessoraSize = 0.5;
    p.featureBoost = 2.0;
    p.detailsStrength = 1.2;
    p.detailsBoost = 1.5;
    p.detailsSize = 0.4;
    p.removeSmall = 0.2;
    p.removeWeak = 0.2;
    p.brightness = 0.1;
    p.contrast = 1.2;
    p.saturation = 1.3;
    p.saturationBoost = 1.2;
    p.edgeType = 0;
    p.edgeStrength = 1.5;
    p.tessoraEdge = 0.4;
    p.reduceWeak = 10.0;
    p.reduceSmall = 0.2;
    p.fattenEdge = 1.0;
    return p;
}

// A 16-bit photograph-like scene on the host's 0..32768 scale.
void fillScene(std::vector<std::uint16_t>& rows, int rowSamples) {
    for (int y = 0; y < kHeight; ++y) {
        std::uint16_t* row = rows.data() + static_cast<std::size_t>(y) * rowSamples;
        for (int x = 0; x < kWidth; ++x) {
            const int dx = x - kWidth / 2, dy = y - kHeight / 2;
            const bool disc = dx * dx + dy * dy < 1200 * 1200;
            const int texture = ((x / 7) ^ (y / 5)) & 15;
            row[3 * x + 0] = static_cast<std::uint16_t>(disc ? 26000 : x * 5 + texture * 40);
            row[3 * x + 1] = static_cast<std::uint16_t>(y * 8 + texture * 60);
            row[3 * x + 2] = static_cast<std::uint16_t>(disc ? 6000 : 32768 - x * 4);
        }
    }
}

using benchsupport::BusyLoad;

}  // namespace

int main(int argc, char** argv) {
    int rounds = 10, load = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--load") == 0 && i + 1 < argc) load = std::max(0, std::atoi(argv[++i]));
        else rounds = std::max(1, std::atoi(argv[i]));
    }
    void* engine = dlopen(ENGINE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!engine || !dlsym(engine, "qvTessoraRGB2")) {
        std::printf("skipped: the engine %s does not export qvTessoraRGB2 yet\n", ENGINE_PATH);
        return 0;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    initEditorResources();
    setSettingsIdentity();
    gQvTrace_p = new QvTrace;
    useConsoleErrorBoxes(*gQvTrace_p);
    QString folder = QString::fromLatin1(ENGINE_PATH);
    folder.truncate(folder.lastIndexOf(QLatin1Char('/')));
    gQvLib_p = bindEngine({folder + QStringLiteral("/qvitessora30")});
    if (!gQvLib_p) return 1;

    const int rowBytes = static_cast<int>(qvipc::hostRowBytes(kWidth, 6));
    std::vector<std::uint16_t> rows(static_cast<std::size_t>(rowBytes / 2) * (kHeight + 1));
    fillScene(rows, rowBytes / 2);
    QImage display(kWidth, kHeight, QImage::Format_ARGB32);
    display.fill(Qt::gray);
    piParam params = fullPreset();
    MyMainWindow window(kWidth, kHeight, display.bits(), static_cast<int>(display.bytesPerLine()),
                        reinterpret_cast<uchar*>(rows.data()), rowBytes, QvImageData::kType16, &params);
    window.previewFrame()->setMinimumSize(0, 0);
    window.previewFrame()->setFixedSize(kViewWidth, kViewHeight);
    window.show();
    QApplication::processEvents();
    window.previewFrame()->setZoom(0);
    if (!window.doPreProcessing(true)) return 1;
    window.zoomChanged();
    std::printf("preview %dx%d of %dx%d 16-bit at zoom %.4f, reduction %d\n", kViewWidth, kViewHeight, kWidth,
                kHeight, window.previewFrame()->getZoom(), window.previewFrame()->getViewImageDec());

    auto* slider = window.findChild<QvSlider*>(QStringLiteral("LK"));
    std::vector<double> ms;
    // Forked before the rounds: the busy loops share nothing with the window.
    BusyLoad busy(load);
    for (int i = 0; i < rounds; ++i) {
        slider->updateSlider(i % 2 ? 1.2 : 1.3);
        QElapsedTimer timer;
        timer.start();
        slider->doEditFinished();          // the commit: the preview is recomputed
        window.previewFrame()->repaint();  // and painted
        ms.push_back(timer.nsecsElapsed() / 1e6);
        if (window.runFailure()) return 1;
    }
    std::sort(ms.begin(), ms.end());
    std::printf("slider commit to repainted preview over %d rounds with %d busy processes beside: median %.1f ms, "
                "min %.1f ms, max %.1f ms\n",
                rounds, load, ms[ms.size() / 2], ms.front(), ms.back());
    return 0;
}
