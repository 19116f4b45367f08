/*
 * Links the editor to the engine library: the constructor loads the first candidate that works and
 * resolves two functions, and bindEngine turns a thrown text into one error report and a null
 * result. PS2QImage pairs the document profile stored by setSrcICCData with a monitor profile
 * fetched anew on each call. The callbacks at the end serve the engine's memory and progress needs
 * and get the window back from the user pointer.
 */
#include "qvimproc.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>
#include <QWidget>
#include <cstddef>
#include <cstdlib>
#include <limits>

#include "commonQt/qvtrace.h"
#include "editorwindow.h"
#include "monitorprofile.h"

QvImProc* gQvLib_p = nullptr;

QStringList engineCandidates() {
    const QString base = QString::fromLatin1(kEngineBaseName);
    QStringList candidates;
    // Qt knows the program's folder only once the application object exists; before that, the bare
    // name alone is tried.
    if (QCoreApplication::instance()) candidates << QDir(QCoreApplication::applicationDirPath()).filePath(base);
    candidates << base;
    return candidates;
}

QvImProc::QvImProc() : QvImProc(engineCandidates()) {}

QvImProc::QvImProc(const QStringList& candidates) {
    vqTrace("VQ-QvImProc() - load library", "begin");
    for (const QString& name : candidates) {
        auto library = std::make_unique<QLibrary>(name);
        if (library->load()) {
            library_ = std::move(library);
            break;
        }
    }
    // The throws here are plain string literals, which bindEngine catches as const char* and shows
    // as the detail.
    if (!library_) throw "cannot load image processing engine";
    tessoraFn_ = reinterpret_cast<QvTessoraRGB2Fn>(library_->resolve("qvTessoraRGB2"));
    if (!tessoraFn_) throw "Failed to get qvTessoraRGB2 function!";
    ps2QImageFn_ = reinterpret_cast<PSImageICC2QImageFn>(library_->resolve("PSImageICC2QImage"));
    if (!ps2QImageFn_) throw "Failed to get PSImageICC2QImage function!";
    vqTrace("VQ-QvImProc() - load library", "end");
}

// The library stays mapped until the process ends.
QvImProc::~QvImProc() = default;

QString QvImProc::libraryFile() const { return library_ ? library_->fileName() : QString(); }

void QvImProc::setSrcICCData(const void* data, int length) {
    srcSize_ = length;
    srcProfile_ = data && length > 0 ? static_cast<const std::uint8_t*>(data) : nullptr;
}

void QvImProc::setup(QWidget* widget) {
    // Cleared first, so that a null widget or a failed fetch leaves no profile of an earlier
    // display.
    monSize_ = 0;
    monitorCopy_.clear();
    if (widget) {
        const QPoint corner = widget->mapToGlobal(QPoint(0, 0));
        monSize_ = qvGetMonitorIccProfile(monitorCopy_, corner.x(), corner.y());
    }
    // Points into monitorCopy_, so it holds only until the next setup() call.
    monProfile_ = monSize_ > 0 ? reinterpret_cast<const std::uint8_t*>(monitorCopy_.constData()) : nullptr;
}

int QvImProc::PS2QImage(QWidget* widget, const QVPSImage* image, std::uint8_t* dst, int bytesPerLine, int width,
                        int height, float scale) {
    // Repeated for each conversion because the window may have moved to another display.
    setup(widget);
    const QvIccProfiles profiles{srcProfile_, srcSize_, monProfile_, monSize_};
    return ps2QImageFn_(&profiles, image, dst, bytesPerLine, width, height, scale);
}

QvImProc* bindEngine(const QStringList& candidates) {
    QString detail;
    try {
        return new QvImProc(candidates);
    } catch (const char* text) {
        detail = QString::fromUtf8(text);
    } catch (...) {
    }
    if (gQvTrace_p)
        gQvTrace_p->reportError(2000, QCoreApplication::translate("QvImProc", "Proc Engine Not Found"), detail);
    return nullptr;
}

void* memAllocProc(std::uint64_t size, void* /*user*/) {
    // No block can be larger than the largest object size.
    if (size > static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max())) return nullptr;
    return std::malloc(static_cast<std::size_t>(size));
}

void memFreeProc(void* block, void* /*user*/) {
    vqTrace("VQ-memFreeProc, free buffer_p", block);
    std::free(block);
}

std::int32_t progProc(std::int32_t done, std::int32_t total, void* user) {
    if (auto* window = static_cast<QvEditorWindow*>(user)) window->doProgressProc(done, total);
    // Unlike preProgProc, which passes the window's answer on, this returns 1 whatever happens.
    return 1;
}

std::int32_t preProgProc(std::int32_t done, std::int32_t total, void* user) {
    auto* window = static_cast<QvEditorWindow*>(user);
    return window ? window->doPreProgressProc(done, total, true) : 1;
}
