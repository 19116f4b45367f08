/*
 * Reads blank-separated numbers from text files, and writes text files that replace their target
 * only when complete. The reader's value methods all draw on token(), which leaves the next run of
 * characters in token_, so each call uses up one value. The writer fills a temporary file that
 * commit() renames over the path, and its destructor removes one that was not committed. CLocale
 * keeps number text independent of the program's locale while it lives.
 */
#include "qvutils/textdump.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace qv::textdump {

CLocale::CLocale() {
    // The locale object is made once and never freed, so it stays valid for every thread that
    // selects it. uselocale changes the calling thread only, so the object must be destroyed on
    // the thread that made it.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (c) previous_ = uselocale(c);
}

CLocale::~CLocale() {
    if (previous_) uselocale(previous_);
}

TextReader::TextReader(const char* path) : file_(std::fopen(path, "r")) {}

TextReader::~TextReader() {
    if (file_) std::fclose(file_);
}

bool TextReader::readInt(int* value) {
    if (!token()) return false;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(token_, &end, 10);
    // The whole token must be a number: "12x" and "1.5" are refused. A whole number outside the
    // int range is clamped instead, so 3000000000 reads as 2147483647.
    if (end == token_ || *end != '\0') return false;
    *value = static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
    return true;
}

bool TextReader::readFloat(float* value) {
    if (!token()) return false;
    char* end = nullptr;
    const float v = std::strtof(token_, &end);
    if (end == token_ || *end != '\0') return false;
    *value = v;
    return true;
}

bool TextReader::skip(std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i)
        if (!token()) return false;
    return true;
}

bool TextReader::fileHolds(std::int64_t values) {
    if (values <= 0) return true;
    struct stat st;
    const long position = std::ftell(file_);
    if (position < 0 || fstat(fileno(file_), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // Each value needs at least one character and a separator from the next: three values take at
    // least 5 bytes, as in "1 2 3". This is a lower bound, so true does not prove that the values
    // are there.
    return static_cast<std::int64_t>(st.st_size) - position >= 2 * values - 1;
}

namespace {

bool isBlank(int ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f'; }

}  // namespace

// The next run of non-blank characters.
bool TextReader::token() {
    int ch;
    do ch = getc_unlocked(file_);
    while (isBlank(ch));
    int n = 0;
    while (ch != EOF && !isBlank(ch)) {
        // A token may hold kTokenMax characters, and token_ needs one more place for the
        // terminator. A longer one fails instead of being cut into two values.
        if (n == kTokenMax) return false;
        token_[n++] = static_cast<char>(ch);
        ch = getc_unlocked(file_);
    }
    token_[n] = '\0';
    return n > 0;
}

TextWriter::TextWriter(const char* path) : path_(path) {
    struct stat st;
    if (stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
        file_ = std::fopen(path, "w");
        return;
    }
    // The temporary lies in the target's directory, since rename cannot cross file systems.
    // mkstemp fills in the X characters in place and creates the file for its owner only, hence
    // the fchmod.
    temp_ = path_ + ".XXXXXX";
    const int fd = mkstemp(temp_.data());
    if (fd < 0) {
        temp_.clear();
        return;
    }
    fchmod(fd, 0644);
    file_ = fdopen(fd, "w");
    if (!file_) {
        // Without a stream nothing else owns the descriptor, so it is closed by hand.
        close(fd);
        discard();
    }
}

TextWriter::~TextWriter() {
    if (file_) std::fclose(file_);
    discard();
}

bool TextWriter::commit() {
    const bool written = std::ferror(file_) == 0;
    // Closing flushes the last buffered text, so a full disk may show only here. The error flag is
    // read first because the stream is gone afterwards.
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!written || !closed) return false;
    if (temp_.empty()) return true;
    if (std::rename(temp_.c_str(), path_.c_str()) != 0) return false;
    temp_.clear();
    return true;
}

void TextWriter::discard() {
    if (!temp_.empty()) unlink(temp_.c_str());
    temp_.clear();
}

void reportOpenForRead(const char* path) { std::printf("Cannot open file for read: %s\n", path); }
void reportOpenForWrite(const char* path) { std::printf("Cannot open file for write: %s\n", path); }
void reportWrite(const char* path) { std::printf("Cannot write file: %s\n", path); }
void reportHeader(const char* who, const char* path) { std::printf("Error: %s: bad image header in %s\n", who, path); }
void reportValues(const char* who, const char* path) {
    std::printf("Error: %s: %s ends early or holds a value that is not a number\n", who, path);
}

// Six digits follow the point, so 1.5 is written as "1.500000e+00 "; the trailing blank separates
// it from the next value.
void putFloat(std::FILE* f, float v) { std::fprintf(f, "%e ", static_cast<double>(v)); }
void putClamped(std::FILE* f, float v) { putFloat(f, std::clamp(v, -1000.0f, 1000.0f)); }
void putInt(std::FILE* f, int v) { std::fprintf(f, "%d ", v); }

}  // namespace qv::textdump
