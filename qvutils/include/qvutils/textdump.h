// The text machinery under the debug dumps (debugdump.h), for every library
// that dumps its own images: numbers in the C locale, whitespace-separated
// values read one token at a time, dumps written to a temporary file that is
// renamed over the target, and the messages the dumps print. The format
// itself is described in debugdump.h.
#pragma once

#include <locale.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "prim/copy.h"

namespace qv::textdump {

// Numbers are read and written in the C locale whatever the process set
// (the editor's toolkit sets the user's), for this thread while the object
// lives.
class CLocale {
public:
    CLocale();
    ~CLocale();
    CLocale(const CLocale&) = delete;
    CLocale& operator=(const CLocale&) = delete;

private:
    locale_t previous_ = static_cast<locale_t>(nullptr);
};

// Whitespace-separated numbers from a file, one token at a time.
class TextReader {
public:
    explicit TextReader(const char* path);
    ~TextReader();
    TextReader(const TextReader&) = delete;
    TextReader& operator=(const TextReader&) = delete;

    bool isOpen() const { return file_ != nullptr; }
    // False at the end of the file or when the token is not a whole number.
    bool readInt(int* value);
    bool readFloat(float* value);
    // Passes over `count` values without reading them as numbers.
    bool skip(std::int64_t count);
    // Whether what is left of the file can hold `values` more values: each
    // takes at least one character and one separator, but the last.
    bool fileHolds(std::int64_t values);

private:
    bool token();

    static constexpr int kTokenMax = 63;  // no number is longer
    std::FILE* file_;
    char token_[kTokenMax + 1] = {};
};

// A dump being written: a temporary beside the target, renamed over it by
// commit(). A target that exists and is not a regular file (a terminal, a
// pipe) is written directly.
class TextWriter {
public:
    explicit TextWriter(const char* path);
    ~TextWriter();
    TextWriter(const TextWriter&) = delete;
    TextWriter& operator=(const TextWriter&) = delete;

    bool isOpen() const { return file_ != nullptr; }
    std::FILE* file() { return file_; }
    // False, with the target untouched, when a write or the rename failed.
    bool commit();

private:
    void discard();

    std::string path_;
    std::string temp_;
    std::FILE* file_ = nullptr;
};

// Sane bounds of a header: no side above 2^20 pixels. Within them, a
// reallocation is further bounded by what the file can hold (fileHolds).
constexpr int kMaxSide = 1 << 20;
inline bool sideInBounds(int v) { return v >= 0 && v <= kMaxSide; }

void reportOpenForRead(const char* path);
void reportOpenForWrite(const char* path);
void reportWrite(const char* path);
void reportHeader(const char* who, const char* path);
void reportValues(const char* who, const char* path);

// How one text value becomes a sample.
struct AsFloat {
    bool operator()(TextReader& in, float* out) const { return in.readFloat(out); }
};
struct AsByte {  // stored as 8 bits: 300 becomes 44
    bool operator()(TextReader& in, std::uint8_t* out) const {
        int v;
        if (!in.readInt(&v)) return false;
        *out = static_cast<std::uint8_t>(v);
        return true;
    }
};

// `valuesPerRow` values into each of `height` rows.
template <class T, class Read>
bool readRows(TextReader& in, T* base, int step, std::int64_t valuesPerRow, int height, Read read) {
    for (int y = 0; y < height; ++y) {
        T* row = prim::rowAt(base, step, y);
        for (std::int64_t i = 0; i < valuesPerRow; ++i)
            if (!read(in, row + i)) return false;
    }
    return true;
}

void putFloat(std::FILE* f, float v);    // "%e "
void putClamped(std::FILE* f, float v);  // "%e ", clamped to -1000..1000
void putInt(std::FILE* f, int v);        // "%d "

// `height` rows of `valuesPerRow` values each, a "\n" after every row.
template <class T, class Put>
void writeRows(std::FILE* f, const T* base, int step, std::int64_t valuesPerRow, int height, Put put) {
    for (int y = 0; y < height; ++y) {
        const T* row = prim::rowAt(base, step, y);
        for (std::int64_t i = 0; i < valuesPerRow; ++i) put(f, row[i]);
        std::fputs("\n", f);
    }
}

// Writes the dump that `body` prints into the file; 1, or 0 after the
// message when the file cannot be opened or written.
template <class Body>
int writeDump(const char* path, Body body) {
    const CLocale locale;
    TextWriter out(path);
    if (!out.isOpen()) {
        reportOpenForWrite(path);
        return 0;
    }
    body(out.file());
    if (!out.commit()) {
        reportWrite(path);
        return 0;
    }
    return 1;
}

}  // namespace qv::textdump
