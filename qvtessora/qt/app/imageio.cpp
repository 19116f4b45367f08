#include "app/imageio.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>

QStringList imageIOCandidates() {
    const QString base = QString::fromLatin1(kImageIOBaseName);
    QStringList candidates;
    if (QCoreApplication::instance()) candidates << QDir(QCoreApplication::applicationDirPath()).filePath(base);
    candidates << base;
    return candidates;
}

QvImageIO::QvImageIO(const QStringList& candidates) {
    for (const QString& name : candidates) {
        auto library = std::make_unique<QLibrary>(name);
        if (library->load()) {
            library_ = std::move(library);
            break;
        }
        // The first candidate's reason is the telling one: the own folder.
        if (errorText_.isEmpty()) errorText_ = library->errorString();
    }
    if (!library_) return;
    errorText_.clear();
    load_ = reinterpret_cast<QvImageLoadFn>(library_->resolve("qvImageLoad"));
    save_ = reinterpret_cast<QvImageSaveFn>(library_->resolve("qvImageSave"));
    status_ = load_ && save_ ? Status::Loaded : Status::FunctionMissing;
}

// Unloading would invalidate pixel memory the library may own; it stays
// mapped until the process ends, like the engine.
QvImageIO::~QvImageIO() = default;
