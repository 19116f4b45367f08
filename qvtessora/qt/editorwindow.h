// What the editor core asks of the editor window. The main window implements
// it; the image data, the history and the engine callbacks reach the window
// only through it.
#pragma once

#include <QString>

#include "ipclib/ipcrecords.h"

class QWidget;

class QvEditorWindow {
public:
    // The window's current parameter record, valid while the window lives.
    virtual piParam* getParamsPtr() = 0;
    // Puts the record into the window's controls without signalling a change.
    virtual void setParams(piParam* params) = 0;
    // The text shown beside the progress bar.
    virtual void setProgressMsgText(const QString& text) = 0;
    // Shows progress of a preview or the final run and processes pending
    // events except user input.
    virtual void doProgressProc(long done, long total) = 0;
    // Progress of a pre-processing pass: 0 when the user cancelled it.
    virtual int doPreProgressProc(long done, long total, bool closeAtEnd) = 0;
    // The widget whose display decides the monitor profile (may be null).
    virtual QWidget* displayWidget() = 0;

protected:
    ~QvEditorWindow() = default;
};
