// The editor's start-up: application object, settings identity, style,
// translation, trace and engine binding, then one of the two run modes.
//
// Channel mode (no argument): the host plug-in started the editor and handed
// over the id of this run's channel in the environment; the image, its
// profile and the parameters come from the channel and the outcome goes back
// through it. Stand-alone mode (one or more arguments): the image file named
// by the second argument (or the only one) is read through the image
// input/output library, edited, and written back to the same path on OK.
//
// Exit values: 0 after a normal run (applied or cancelled), -1 after a
// reported failure, -2 when the engine cannot be bound.
#pragma once

#include <QStringList>
#include <functional>

class MyMainWindow;
class QCoreApplication;
class QvTrace;

struct EditorStartOptions {
    QStringList engineCandidates;   // empty: the editor's folder, then the system's path
    QStringList imageIOCandidates;  // likewise for the image library
    // Called once the window is registered, before pre-processing.
    std::function<void(MyMainWindow&)> windowReady;
    // Called once a run has ended (after the stand-alone save), while the
    // trace and the engine binding still exist.
    std::function<void()> runEnded;
};

int runEditor(int& argc, char** argv, const EditorStartOptions& options = {});

// The settings identity every default-constructed QSettings of the editor
// uses: organisation "QuorvelWorks" at the maker's domain, application
// "quorveltessora3", version "3.0.2".
void setSettingsIdentity();

// The editor's icons and translations in the resource tree (":/resources",
// ":/translations").
void initEditorResources();

// Installs the translation "qvtessora_" + localeName from ":/translations";
// false (texts stay untranslated) when there is none.
bool installTranslation(QCoreApplication& app, const QString& localeName);

// Error boxes that nobody could answer (no display) are written to the
// standard error stream instead.
void useConsoleErrorBoxes(QvTrace& trace);
