// The image input/output library the editor loads by name in stand-alone
// mode ("qvImageIO"), bound by name.
#pragma once

#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "qvimageio.h"

class QLibrary;

// The record and the two functions, as the library declares them. Both
// functions report a failure by throwing a character string.
using QvImageLoadFn = qvImageLoadFn;
using QvImageSaveFn = qvImageSaveFn;

inline constexpr const char* kImageIOBaseName = "qvImageIO";

// Where the library is looked for: the editor's own folder, then the
// system's library search path.
QStringList imageIOCandidates();

// The loaded library with its two functions. It stays mapped while the
// object lives: the record's memory may belong to it.
class QvImageIO {
public:
    enum class Status { Loaded, NotLoaded, FunctionMissing };

    explicit QvImageIO(const QStringList& candidates = imageIOCandidates());
    ~QvImageIO();
    QvImageIO(const QvImageIO&) = delete;
    QvImageIO& operator=(const QvImageIO&) = delete;

    Status status() const { return status_; }
    // The loader's reason when nothing loaded.
    QString errorText() const { return errorText_; }
    QvImageLoadFn load() const { return load_; }
    QvImageSaveFn save() const { return save_; }

private:
    std::unique_ptr<QLibrary> library_;
    Status status_ = Status::NotLoaded;
    QString errorText_;
    QvImageLoadFn load_ = nullptr;
    QvImageSaveFn save_ = nullptr;
};
