// The editor's binding of the engine library: loaded by name at start, two
// entry points resolved, and the document and monitor profiles that every
// display conversion needs. One binding per process (gQvLib_p).
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>

#include "qvtessora.h"

class QLibrary;
class QWidget;

class QvImProc {
public:
    // Binds the engine from the first of the candidates that loads (base
    // names, with or without a folder); throws a character string when
    // none loads or an entry point is missing.
    QvImProc();
    explicit QvImProc(const QStringList& candidates);
    ~QvImProc();
    QvImProc(const QvImProc&) = delete;
    QvImProc& operator=(const QvImProc&) = delete;

    // The document's profile; the bytes stay where the caller keeps them.
    void setSrcICCData(const void* data, int length);
    // Fetches the profile of the display that shows the widget's corner.
    void setup(QWidget* widget);
    // Host pixels to display pixels with both profiles; the engine's result.
    int PS2QImage(QWidget* widget, const QVPSImage* image, std::uint8_t* dst, int bytesPerLine, int width,
                  int height, float scale);

    QvTessoraRGB2Fn tessoraFn() const { return tessoraFn_; }
    QString libraryFile() const;
    int monitorSize() const { return monSize_; }
    const std::uint8_t* monitorProfile() const { return monProfile_; }
    int sourceSize() const { return srcSize_; }
    const std::uint8_t* sourceProfile() const { return srcProfile_; }

private:
    std::unique_ptr<QLibrary> library_;
    QByteArray monitorCopy_;
    int monSize_ = 0;
    const std::uint8_t* monProfile_ = nullptr;
    int srcSize_ = 0;
    const std::uint8_t* srcProfile_ = nullptr;
    QvTessoraRGB2Fn tessoraFn_ = nullptr;
    PSImageICC2QImageFn ps2QImageFn_ = nullptr;
};

extern QvImProc* gQvLib_p;

inline constexpr const char* kEngineBaseName = "qvitessora30";

// Where the engine is looked for: the editor's own folder, then the
// system's library search path.
QStringList engineCandidates();

// Binds the engine, or reports error 2000 "Proc Engine Not Found" with the
// reason as detail and returns null.
QvImProc* bindEngine(const QStringList& candidates = engineCandidates());

// Callbacks handed to the engine in its processing record. user is the
// editor window (QvEditorWindow*) for the two progress callbacks.
void* memAllocProc(std::uint64_t size, void* user);
void memFreeProc(void* block, void* user);
std::int32_t progProc(std::int32_t done, std::int32_t total, void* user);
std::int32_t preProgProc(std::int32_t done, std::int32_t total, void* user);
