// The editor program as the start-up tests run it: the same start-up, with
// the engine and the image library taken from the folders the test names,
// and OK or Cancel pressed once the window's event loop runs.
//
//   TESSORA_TEST_ENGINE   the engine library (path without "lib"/".so")
//   TESSORA_TEST_IMAGEIO  the image library, likewise
//   TESSORA_TEST_ACTION   "ok" or "cancel"; anything else presses nothing
//   TESSORA_TEST_ACTION_DELAY_MS  how long the window stays before the press
//                         (default: pressed at once)
//   TESSORA_TEST_TRACE    a file that receives the editor's trace once the run
//                         has ended
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include "app/startup.h"
#include "commonQt/qvtrace.h"
#include "window/mymainwindow.h"

namespace {

QStringList candidateFrom(const char* variable) {
    const QString value = qEnvironmentVariable(variable);
    return value.isEmpty() ? QStringList() : QStringList{value};
}

// Presses the button once the application's event loop is running, not from
// inside the first preview's progress callbacks.
void pressWhenRunning(MyMainWindow& window, const QString& buttonName, int delayMs) {
    auto* timer = new QTimer(&window);
    QObject::connect(timer, &QTimer::timeout, &window, [timer, &window, buttonName, delayMs] {
        if (QThread::currentThread()->loopLevel() < 1) return;
        timer->stop();
        QTimer::singleShot(delayMs, &window, [&window, buttonName] {
            if (auto* button = window.findChild<QPushButton*>(buttonName)) button->click();
        });
    });
    timer->start(10);
}

}  // namespace

int main(int argc, char** argv) {
    EditorStartOptions options;
    options.engineCandidates = candidateFrom("TESSORA_TEST_ENGINE");
    options.imageIOCandidates = candidateFrom("TESSORA_TEST_IMAGEIO");
    const QString action = qEnvironmentVariable("TESSORA_TEST_ACTION");
    const int delayMs = qEnvironmentVariableIntValue("TESSORA_TEST_ACTION_DELAY_MS");
    options.windowReady = [action, delayMs](MyMainWindow& window) {
        if (action == QLatin1String("ok")) pressWhenRunning(window, QStringLiteral("okButton"), delayMs);
        if (action == QLatin1String("cancel")) pressWhenRunning(window, QStringLiteral("cancelButton"), delayMs);
    };
    const QString tracePath = qEnvironmentVariable("TESSORA_TEST_TRACE");
    options.runEnded = [tracePath] {
        if (gQvTrace_p && !tracePath.isEmpty()) gQvTrace_p->saveToFile(tracePath);
    };
    return runEditor(argc, argv, options);
}
