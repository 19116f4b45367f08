// What the presets panel needs of the editor: the window, which applies a
// preset and shows progress, and the image data, which makes the working
// image of the thumbnails and runs the effect on it. The main window and the
// image data implement these; tests give their own.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include "ipclib/ipcrecords.h"

class QListWidgetItem;

class QvPresetsHost {
public:
    // The window's current parameters (copied into a saved preset).
    virtual piParam* getParamsPtr() = 0;
    // Applies the clicked preset item's parameters.
    virtual void applyPreset(QListWidgetItem* item) = 0;
    // Off while the save dialog is open, so the space bar types a blank.
    virtual void setHandleSpaceKey(bool on) = 0;
    // The text beside the progress bar, and the progress itself.
    virtual void setProgressMsgText(const QString& text) = 0;
    virtual void doProgressProc(long done, long total) = 0;

protected:
    ~QvPresetsHost() = default;
};

class QvThumbnailSource {
public:
    // Size and sample type (1: 8-bit, 3: 16-bit) of the unprocessed image.
    virtual QSize getImageSize() const = 0;
    virtual int getImageType() const = 0;
    // A new 32-bit image the caller owns: the unprocessed image reduced to
    // (width / dec) x (height / dec); null when that is empty. The first
    // three arguments do not matter.
    virtual QImage* getImageForThumbnail(int width, int height, int mode, int& dec) = 0;
    // The effect with p on host rows src into dst (same stride), sizes
    // scaled for an image reduced by scale, without progress: 1 done. Runs
    // on the presets panel's worker thread, while the GUI thread goes on:
    // it may only read what stays unchanged while the panel lives.
    virtual int procThumbData(piParam* p, uchar* src, uchar* dst, int width, int height, int rowBytes,
                              int scale) = 0;

protected:
    ~QvThumbnailSource() = default;
};
