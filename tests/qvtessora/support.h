// What the editor-core tests share: a window that records what the core asks
// of it, a trace whose error box records instead of showing, and the fake
// engine bound as the process's engine.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLibrary>
#include <QMessageBox>
#include <QTemporaryDir>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "../qt_print.h"
#include "commonQt/qvtrace.h"
#include "editorwindow.h"
#include "fake_engine.h"
#include "qvimproc.h"

class FakeWindow : public QvEditorWindow {
public:
    piParam params = kDefaultParams;
    std::vector<piParam> shownParams;  // setParams
    QStringList progressTexts;
    std::vector<std::pair<long, long>> progress;
    std::function<void(long, long)> onProgress;
    int preAnswer = 1;
    std::vector<std::tuple<long, long, bool>> preProgress;
    QWidget* widget = nullptr;
    std::vector<std::string>* log = nullptr;  // shared order of calls, when set

    piParam* getParamsPtr() override { return &params; }
    void setParams(piParam* p) override {
        shownParams.push_back(*p);
        if (log) log->push_back("setParams");
    }
    void setProgressMsgText(const QString& text) override { progressTexts << text; }
    void doProgressProc(long done, long total) override {
        progress.emplace_back(done, total);
        if (onProgress) onProgress(done, total);
    }
    int doPreProgressProc(long done, long total, bool closeAtEnd) override {
        preProgress.emplace_back(done, total, closeAtEnd);
        return preAnswer;
    }
    QWidget* displayWidget() override { return widget; }
};

// An error box seen by a test: its main text and informative text.
struct ShownError {
    QString text;
    QString informative;
};

// Installs a fresh process trace whose error boxes are recorded and closed
// at once, and puts the previous one back at the end.
class TraceScope {
public:
    TraceScope() : previous_(std::exchange(gQvTrace_p, new QvTrace)), own_(gQvTrace_p) {
        QvTrace::Ui ui = QvTrace::defaultUi();
        ui.runBox = [this](QMessageBox& box) { errors.push_back({box.text(), box.informativeText()}); };
        own_->setUi(ui);
    }
    ~TraceScope() {
        delete own_;
        gQvTrace_p = previous_;
    }
    TraceScope(const TraceScope&) = delete;
    TraceScope& operator=(const TraceScope&) = delete;

    // The trace so far (dumping ends it, so call once at the end).
    QString text() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("trace.txt"));
        own_->saveToFile(path);
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    std::vector<ShownError> errors;

private:
    QvTrace* previous_;
    QvTrace* own_;
};

inline QString fakeEngineDir(const char* variant = "") { return QStringLiteral(FAKE_ENGINE_ROOT) + variant; }

// The fake engine bound as the process's engine for the whole test program.
inline FakeEngineState& bindFakeEngine() {
    static FakeEngineState* state = [] {
        QvTrace* trace = std::exchange(gQvTrace_p, nullptr);  // binding once is no test's business
        gQvLib_p = new QvImProc(QStringList{fakeEngineDir() + QStringLiteral("/qvitessora30")});
        gQvTrace_p = trace;
        auto fn = reinterpret_cast<FakeEngineStateFn>(QLibrary(gQvLib_p->libraryFile()).resolve("fakeEngineState"));
        return fn ? fn() : nullptr;
    }();
    if (!state) throw "fake engine not bound";
    return *state;
}

// Holds the fake engine's runs without progress (the preset thumbnails) at
// its gate while it lives, unless opened earlier.
class FakeEngineGate {
public:
    FakeEngineGate() { hold(true); }
    ~FakeEngineGate() { open(); }
    FakeEngineGate(const FakeEngineGate&) = delete;
    FakeEngineGate& operator=(const FakeEngineGate&) = delete;
    void open() { hold(false); }

private:
    static void hold(bool on) {
        static const auto fn =
            reinterpret_cast<FakeEngineHoldFn>(QLibrary(gQvLib_p->libraryFile()).resolve("fakeEngineHoldUnreported"));
        if (fn) fn(on);
    }
};

// A test with a fresh trace and a fake engine in its initial state.
class EditorCoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine_ = &bindFakeEngine();
        *engine_ = FakeEngineState{};
        gQvLib_p->setSrcICCData(nullptr, 0);
    }
    FakeEngineState& engine() { return *engine_; }

    TraceScope trace_;
    FakeEngineState* engine_ = nullptr;
};
