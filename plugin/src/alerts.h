// The plug-in's alerts and About box. The plug-in lives in the host's
// process and starts no GUI toolkit of its own: an alert goes to the host's
// alert suite when the host offers one, else to the standard error stream
// and the trace. A program that embeds the plug-in's code can put its own
// presenter in front of both.
#pragma once

#include <string>
#include <vector>

namespace qvplugin {

inline constexpr const char* kCannotProceed = "Cannot Proceed";

struct Alert {
    std::string title;
    std::string text;
    int style = 0;  // 0 warning, 1 informational
    std::vector<std::string> buttons{"OK"};
};

class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;
    // Shows the alert modally; the index of the button chosen.
    virtual int present(const Alert& alert) = 0;
};

// The standard error stream and the trace; answers with the first button.
class ConsoleAlertPresenter : public AlertPresenter {
public:
    int present(const Alert& alert) override;
};

// Puts presenter (not owned) in front of the host's suite and the console;
// null takes it away again.
void setAlertPresenter(AlertPresenter* presenter);

// Shows the alert where it can be shown; the index of the button chosen.
int presentAlert(const Alert& alert);

// The warning "Cannot Proceed" with text, without touching the result.
void showFailureAlert(const char* text);

// Result userCanceledErr; with a text, also the failure alert.
void userCanceled(const char* text);

// The About box; its web buttons open their address in the user's browser
// through the host's file-list suite.
void DoAbout();

}  // namespace qvplugin
