// Shared pieces of the plug-in's in-process tests: the stand-in host driving
// the plug-in's entry point, test images, the stub editor's settings and
// report, and an alert presenter that records.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "alerts.h"
#include "images.h"
#include "ipclib/channelid.h"
#include "ipclib/ipcrecords.h"
#include "plugin.h"
#include "process.h"
#include "standin/filterhost.h"

namespace plugintest {

// The stub editor as the plug-in's editor, in one mode, for one scope.
class StubEditor {
public:
    explicit StubEditor(const std::string& mode) {
        ::setenv(qvplugin::kEditorOverrideVariable, STUB_EDITOR, 1);
        ::setenv("STUB_EDITOR_MODE", mode.c_str(), 1);
        ::setenv("STUB_EDITOR_REPORT", dir_.file("report.txt").c_str(), 1);
    }
    ~StubEditor() {
        ::unsetenv(qvplugin::kEditorOverrideVariable);
        ::unsetenv("STUB_EDITOR_MODE");
        ::unsetenv("STUB_EDITOR_REPORT");
    }
    StubEditor(const StubEditor&) = delete;
    StubEditor& operator=(const StubEditor&) = delete;

    std::string reportPath() const { return dir_.file("report.txt"); }
    std::optional<Report> report() const { return readReport(reportPath()); }

private:
    TempDir dir_;
};

// Alerts kept instead of shown.
class RecordingAlerts : public qvplugin::AlertPresenter {
public:
    RecordingAlerts() { qvplugin::setAlertPresenter(this); }
    ~RecordingAlerts() override { qvplugin::setAlertPresenter(nullptr); }
    int present(const qvplugin::Alert& alert) override {
        shown.push_back(alert.title + ": " + alert.text);
        return answer;
    }
    std::vector<std::string> shown;
    int answer = 0;
};

inline std::string failure(const char* text) { return std::string(qvplugin::kCannotProceed) + ": " + text; }

// No child of this process is left, running or unreaped.
inline bool noChildLeft() {
    int status = 0;
    return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

// No segment of the run with this channel id is left in the system.
inline bool segmentsRemoved(const std::string& id) {
    for (std::string_view base : {qvipc::kParamChannel, qvipc::kRgbChannel, qvipc::kIccChannel}) {
        const std::string name = qvipc::segmentName(base, id);
        if (std::filesystem::exists("/dev/shm/" + name) || std::filesystem::exists("/dev/shm/" + name + "Info"))
            return false;
    }
    return true;
}

inline piParam paramsOf(standin::FilterHost& host) {
    piParam p{};
    const std::vector<char>* bytes = host.handleBytes(host.record().parameters);
    if (bytes && bytes->size() == sizeof p) std::memcpy(&p, bytes->data(), sizeof p);
    return p;
}

inline void setParams(standin::FilterHost& host, const piParam& p) {
    std::vector<char>* bytes = host.handleBytes(host.record().parameters);
    ASSERT_TRUE(bytes && bytes->size() == sizeof p);
    std::memcpy(bytes->data(), &p, sizeof p);
}

inline bool sameParams(const piParam& a, const piParam& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace plugintest
