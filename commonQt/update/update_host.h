// What the update manager needs of the editor window: the progress display of
// its bottom bar, leaving the editor as a cancelled run, and a parent for the
// file dialogs. The main window implements it.
#pragma once

#include <QString>

class QWidget;

class QvUpdateHost {
public:
    virtual ~QvUpdateHost() = default;

    // Text beside the progress bar when the next progress phase opens.
    virtual void setProgressMsgText(const QString& text) = 0;
    // Progress in the bottom bar; done >= total closes the phase.
    virtual void doProgressProc(long done, long total) = 0;
    // Closes the editor as a cancelled run (the installer takes over).
    virtual void cancelClicked() = 0;
    // Parent of the save-file dialogs.
    virtual QWidget* dialogParent() = 0;
};
