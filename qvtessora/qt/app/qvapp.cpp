/*
 * Sits between Qt and the receivers: dispatch() filters each event, and notify() turns an escaped
 * exception into a stored failure and a request to leave the loop.
 */
#include "app/qvapp.h"

#include <QKeyEvent>

#include "update/settings_keys.h"

QVApp::QVApp(int& argc, char** argv) : QApplication(argc, argv) {}

bool QVApp::notify(QObject* receiver, QEvent* event) {
    // The window catches its own failures; this is the last line for
    // anything else, so that nothing unwinds through the event loop.
    try {
        return dispatch(receiver, event);
    } catch (const char* text) {
        escapedFailure_ = RunFailure{false, QString::fromUtf8(text)};
    } catch (...) {
        escapedFailure_ = RunFailure{true, QString()};
    }
    // exit() only asks the loop to return; start-up ignores the -1 and reads escapedFailure()
    // instead.
    exit(-1);
    return true;
}

bool QVApp::dispatch(QObject* receiver, QEvent* event) {
    if (main_window) {
        switch (event->type()) {
            case QEvent::KeyPress:
            case QEvent::KeyRelease: {
                const auto* key = static_cast<QKeyEvent*>(event);
                // A press or release that the window declines goes on to the focused widget, so
                // space still works there.
                if (key->key() == Qt::Key_Space && main_window->spaceKey(event->type() == QEvent::KeyPress))
                    return true;
                break;
            }
            case QEvent::ToolTip:
                if (!qvsettings::tooltipsEnabled()) return true;
                break;
            default: break;
        }
    }
    return QApplication::notify(receiver, event);
}
