// The editor's application object. Once the main window is registered it
// offers every space-bar press and release to the window first (the
// original is shown while the bar is held) and drops tooltips when the user
// switched them off.
#pragma once

#include <QApplication>
#include <QPointer>
#include <optional>

#include "window/mymainwindow.h"

class QVApp : public QApplication {
    Q_OBJECT

public:
    QVApp(int& argc, char** argv);

    void setMainWindow(MyMainWindow* window) { main_window = window; }
    bool notify(QObject* receiver, QEvent* event) override;

    // An exception that reached the event loop: the loop was told to end and
    // the failure waits here for start-up.
    const std::optional<RunFailure>& escapedFailure() const { return escapedFailure_; }

private:
    bool dispatch(QObject* receiver, QEvent* event);

    QPointer<MyMainWindow> main_window;
    std::optional<RunFailure> escapedFailure_;
};
