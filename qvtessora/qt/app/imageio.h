// The image input/output library the editor loads by name in stand-alone
// mode ("qvImageIO"): the record it fills and the two functions the editor
// resolves. The record is a wire format between separately built programs,
// pinned below (little-endian, 64-bit).
#pragma once

#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

class QLibrary;

// One image as the library hands it over. The editor zero-fills it before
// loading; the loader sets rgb8 (bits 8) or rgb16 (any other bits: samples on
// the host's 0..32768 scale), and the pointers stay valid until the program
// ends.
struct ImageIOParams {
    std::uint8_t* rgb8;   // interleaved R, G, B rows, 8-bit samples
    std::uint16_t* rgb16; // interleaved R, G, B rows, 16-bit samples
    std::int32_t rowBytes;
    std::int32_t width;
    std::int32_t height;
    std::uint8_t reserved0[4];
    std::uint8_t* icc;    // the file's ICC profile, or null
    std::int32_t iccLen;
    std::uint8_t reserved1[4];
    std::int32_t bits;    // 8, or anything else for 16-bit samples
    std::uint8_t reserved2[4];
};

static_assert(sizeof(ImageIOParams) == 56 && alignof(ImageIOParams) == 8);
static_assert(offsetof(ImageIOParams, rgb8) == 0);
static_assert(offsetof(ImageIOParams, rgb16) == 8);
static_assert(offsetof(ImageIOParams, rowBytes) == 16);
static_assert(offsetof(ImageIOParams, width) == 20);
static_assert(offsetof(ImageIOParams, height) == 24);
static_assert(offsetof(ImageIOParams, icc) == 32);
static_assert(offsetof(ImageIOParams, iccLen) == 40);
static_assert(offsetof(ImageIOParams, bits) == 48);
static_assert(std::is_trivially_copyable_v<ImageIOParams> && std::is_standard_layout_v<ImageIOParams>);

// 0 when the record has been filled; any other value is a failure. Either
// may throw a character string.
using QvImageLoadFn = int (*)(const char* path, ImageIOParams* record, char** argv, int reserved);
// Writes the record's rows to path; the result is not examined.
using QvImageSaveFn = int (*)(const char* path, ImageIOParams* record, int reserved);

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
