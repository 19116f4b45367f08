#include "alerts.h"

#include <cstdio>
#include <limits>

#include "hostfilter/hostalerts.h"
#include "misc/filetrace.h"
#include "plugin.h"

#ifndef TESSORA_HOST_VENDOR_WEB
#error "TESSORA_HOST_VENDOR_WEB: the host vendor's web address, a build setting"
#endif
#ifndef TESSORA_MAKER_WEB
#error "TESSORA_MAKER_WEB: the maker's web address, a build setting"
#endif

namespace qvplugin {
namespace {

AlertPresenter* gPresenter = nullptr;

// The host's alert suite, asked for on every alert: the suite belongs to
// the host of the current call.
const HostAlertSuite1* hostAlertSuite() {
    if (!sSPBasic || !sSPBasic->AcquireSuite) return nullptr;
    const void* suite = nullptr;
    if (sSPBasic->AcquireSuite(kHostAlertSuite, kHostAlertSuiteVersion1, &suite) != 0 || !suite) return nullptr;
    return static_cast<const HostAlertSuite1*>(suite);
}

void releaseHostAlertSuite() {
    if (sSPBasic && sSPBasic->ReleaseSuite) sSPBasic->ReleaseSuite(kHostAlertSuite, kHostAlertSuiteVersion1);
}

int presentThroughHost(const Alert& alert) {
    const HostAlertSuite1* suite = hostAlertSuite();
    if (!suite) return -1;
    int chosen = -1;
    if (suite->showAlert && !alert.buttons.empty() &&
        alert.buttons.size() <= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        std::vector<const char*> buttons;
        for (const std::string& b : alert.buttons) buttons.push_back(b.c_str());
        chosen = suite->showAlert(alert.title.c_str(), alert.text.c_str(), alert.style, buttons.data(),
                                  static_cast<std::int32_t>(buttons.size()));
        if (chosen >= static_cast<int>(alert.buttons.size())) chosen = -1;
    }
    releaseHostAlertSuite();
    return chosen;
}

// Opens url through the host's file-list suite, asked for when it is needed
// and given back at once: the suite belongs to the host of the current call.
void openAddress(const std::string& url) {
    const void* acquired = nullptr;
    if (!sSPBasic || !sSPBasic->AcquireSuite ||
        sSPBasic->AcquireSuite(kPSGetFileListSuite, kPSGetFileListSuiteVersion4, &acquired) != 0 || !acquired) {
        QVTRACE("VA-DoAbout(), no browser service", url.c_str());
        return;
    }
    const auto* suite = static_cast<const PSGetFileListSuite4*>(acquired);
    if (suite->browseUrl) suite->browseUrl(url.c_str());
    if (sSPBasic->ReleaseSuite) sSPBasic->ReleaseSuite(kPSGetFileListSuite, kPSGetFileListSuiteVersion4);
}

}  // namespace

int ConsoleAlertPresenter::present(const Alert& alert) {
    std::fprintf(stderr, "Quorvel Tessora 3 Filter - %s: %s\n", alert.title.c_str(), alert.text.c_str());
    std::fflush(stderr);
    QVTRACE(("VA-Alert, " + alert.title).c_str(), alert.text.c_str());
    return 0;
}

void setAlertPresenter(AlertPresenter* presenter) { gPresenter = presenter; }

int presentAlert(const Alert& alert) {
    if (gPresenter) return gPresenter->present(alert);
    const int chosen = presentThroughHost(alert);
    if (chosen >= 0) return chosen;
    ConsoleAlertPresenter console;
    return console.present(alert);
}

void showFailureAlert(const char* text) {
    Alert alert;
    alert.title = kCannotProceed;
    alert.text = text ? text : "";
    presentAlert(alert);
}

void userCanceled(const char* text) {
    if (gResult) *gResult = userCanceledErr;
    if (text) showFailureAlert(text);
}

void DoAbout() {
    QVTRACE("VA-DoAbout is", 16000);
    Alert about;
    about.title = "About Quorvel Tessora";
    about.text = "Quorvel Tessora 3 - Tessora images and create eedges.";
    about.buttons = {"OK", TESSORA_HOST_VENDOR_WEB, TESSORA_MAKER_WEB};
    const int chosen = presentAlert(about);
    if (chosen == 0) {
        QVTRACE("VA-DoAbout ok clicked.", "");
    } else if (chosen == 1 || chosen == 2) {
        openAddress(about.buttons[static_cast<std::size_t>(chosen)]);
    }
}

}  // namespace qvplugin
