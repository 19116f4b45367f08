#include "qvutils/debugdump.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "prim/copy.h"
#include "textwriter.h"

namespace qv {
namespace {

// Sane bounds of a header: no side above 2^20 pixels, no more than 4096
// values a pixel. Within them, a reallocation is further bounded by what the
// file can hold (see fileHolds).
constexpr int kMaxSide = 1 << 20;
constexpr int kMaxValuesPerPixel = 4096;

// Numbers are read and written in the C locale whatever the process set
// (the editor's toolkit sets the user's), for this thread and this call.
class CLocale {
public:
    CLocale() {
        static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
        if (c) previous_ = uselocale(c);
    }
    ~CLocale() {
        if (previous_) uselocale(previous_);
    }
    CLocale(const CLocale&) = delete;
    CLocale& operator=(const CLocale&) = delete;

private:
    locale_t previous_ = static_cast<locale_t>(nullptr);
};

// Whitespace-separated numbers from a file, one token at a time.
class TextReader {
public:
    explicit TextReader(const char* path) : file_(std::fopen(path, "r")) {}
    ~TextReader() {
        if (file_) std::fclose(file_);
    }
    TextReader(const TextReader&) = delete;
    TextReader& operator=(const TextReader&) = delete;

    bool isOpen() const { return file_ != nullptr; }

    bool readInt(int* value) {
        if (!token()) return false;
        char* end = nullptr;
        errno = 0;
        const long long v = std::strtoll(token_, &end, 10);
        if (end == token_ || *end != '\0') return false;
        *value = static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
        return true;
    }

    bool readFloat(float* value) {
        if (!token()) return false;
        char* end = nullptr;
        const float v = std::strtof(token_, &end);
        if (end == token_ || *end != '\0') return false;
        *value = v;
        return true;
    }

    // Passes over `count` values without reading them as numbers.
    bool skip(std::int64_t count) {
        for (std::int64_t i = 0; i < count; ++i)
            if (!token()) return false;
        return true;
    }

    // Whether what is left of the file can hold `values` more values: each
    // takes at least one character and one separator, but the last.
    bool fileHolds(std::int64_t values) {
        if (values <= 0) return true;
        struct stat st;
        const long position = std::ftell(file_);
        if (position < 0 || fstat(fileno(file_), &st) != 0 || !S_ISREG(st.st_mode)) return false;
        return static_cast<std::int64_t>(st.st_size) - position >= 2 * values - 1;
    }

private:
    // The next run of non-blank characters; no number is longer than this.
    bool token() {
        int ch;
        do ch = getc_unlocked(file_);
        while (isBlank(ch));
        int n = 0;
        while (ch != EOF && !isBlank(ch)) {
            if (n == kTokenMax) return false;
            token_[n++] = static_cast<char>(ch);
            ch = getc_unlocked(file_);
        }
        token_[n] = '\0';
        return n > 0;
    }

    static bool isBlank(int ch) {
        return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f';
    }

    static constexpr int kTokenMax = 63;
    std::FILE* file_;
    char token_[kTokenMax + 1] = {};
};

void reportOpenForRead(const char* path) { std::printf("Cannot open file for read: %s\n", path); }
void reportOpenForWrite(const char* path) { std::printf("Cannot open file for write: %s\n", path); }
void reportWrite(const char* path) { std::printf("Cannot write file: %s\n", path); }
void reportHeader(const char* who, const char* path) { std::printf("Error: %s: bad image header in %s\n", who, path); }
void reportValues(const char* who, const char* path) {
    std::printf("Error: %s: %s ends early or holds a value that is not a number\n", who, path);
}

bool sideInBounds(int v) { return v >= 0 && v <= kMaxSide; }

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
struct AsShort {  // clamped to the 16-bit range
    bool operator()(TextReader& in, short* out) const {
        int v;
        if (!in.readInt(&v)) return false;
        *out = static_cast<short>(std::clamp(v, -32768, 32767));
        return true;
    }
};
struct AsUnitShort {  // a float clamped to -1..1, times 32767, truncated (NaN gives -32767)
    bool operator()(TextReader& in, short* out) const {
        float v;
        if (!in.readFloat(&v)) return false;
        const float c = v > -1.0f ? (v < 1.0f ? v : 1.0f) : -1.0f;
        *out = static_cast<short>(c * 32767.0f);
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

// The frame-library readers: header "w h", reallocation on another size.
template <class Buffer, class Read>
int readBuffer(const char* who, const char* path, Buffer& img, int valuesPerPixel, Read read) {
    const CLocale locale;
    TextReader in(path);
    if (!in.isOpen()) {
        reportOpenForRead(path);
        return 0;
    }
    int w = 0, h = 0;
    if (!in.readInt(&w) || !in.readInt(&h) || !sideInBounds(w) || !sideInBounds(h)) {
        reportHeader(who, path);
        return 0;
    }
    const std::int64_t rowValues = static_cast<std::int64_t>(w) * valuesPerPixel;
    const bool missing = !img.data && rowValues * h > 0;
    if (img.size.width != w || img.size.height != h || missing) {
        std::printf("Warning: %s: image size not match %s %d %d\n", who, path, w, h);
        if (!in.fileHolds(rowValues * h)) {
            reportValues(who, path);
            return 0;
        }
        img.release();
        img.alloc(w, h);
    }
    if (!readRows(in, img.data, img.step, rowValues, h, read)) {
        reportValues(who, path);
        return 0;
    }
    return 1;
}

// The engine readers: header "w h c" that must fit the region.
struct Header {
    int w = 0, h = 0, c = 0;
};

bool readHeader(TextReader& in, Header* header) {
    return in.readInt(&header->w) && in.readInt(&header->h) && in.readInt(&header->c) && sideInBounds(header->w) &&
           sideInBounds(header->h) && header->c >= 0 && header->c <= kMaxValuesPerPixel;
}

// Opens the file and checks its header against the region; `fits` decides
// on the values per pixel. Prints the mismatch under `mismatchName`.
template <class T, int N, class Fits>
bool openMatching(TextReader& in, const char* who, const char* mismatchName, const char* path,
                  const IMG<T, N>* img, Fits fits) {
    if (!in.isOpen()) {
        reportOpenForRead(path);
        return false;
    }
    Header hd;
    if (!img || !img->data || !readHeader(in, &hd)) {
        reportHeader(who, path);
        return false;
    }
    if (hd.w != img->roiWidth || hd.h != img->roiHeight || !fits(hd.c)) {
        std::printf("Error: %s: image size not match %s %d %d %d\n", mismatchName, path, hd.w, hd.h, hd.c);
        return false;
    }
    return true;
}

template <class T, int N, class Read>
int readImage(const char* who, const char* path, IMG<T, N>* img, Read read) {
    const CLocale locale;
    TextReader in(path);
    if (!openMatching(in, who, "readTxt_32f", path, img, [](int c) { return c == N; })) return 0;
    if (!readRows(in, img->data, img->step, static_cast<std::int64_t>(img->roiWidth) * N, img->roiHeight, read)) {
        reportValues(who, path);
        return 0;
    }
    return 1;
}

template <class T, class Read>
int readChannel(const char* who, const char* mismatchName, const char* path, IMG<T, 1>* img, int channel,
                Read read) {
    const CLocale locale;
    TextReader in(path);
    int perPixel = 0;
    auto fits = [&](int c) {
        perPixel = c;
        return channel >= 1 && c >= channel;
    };
    if (!openMatching(in, who, mismatchName, path, img, fits)) return 0;
    bool ok = in.skip(channel - 1);
    for (int y = 0; ok && y < img->roiHeight; ++y) {
        T* row = img->row(y);
        for (int x = 0; ok && x < img->roiWidth; ++x) {
            const bool first = x == 0 && y == 0;
            ok = (first || in.skip(perPixel - 1)) && read(in, row + x);
        }
    }
    if (!ok) {
        reportValues(who, path);
        return 0;
    }
    return 1;
}

// Writing: the header, then `height` rows of `valuesPerRow` values each.
template <class Write>
int writeDump(const char* path, Write body) {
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

template <class T, class Put>
void writeRows(std::FILE* f, const T* base, int step, std::int64_t valuesPerRow, int height, Put put) {
    for (int y = 0; y < height; ++y) {
        const T* row = prim::rowAt(base, step, y);
        for (std::int64_t i = 0; i < valuesPerRow; ++i) put(f, row[i]);
        std::fputs("\n", f);
    }
}

void putFloat(std::FILE* f, float v) { std::fprintf(f, "%e ", static_cast<double>(v)); }
void putClamped(std::FILE* f, float v) { putFloat(f, std::clamp(v, -1000.0f, 1000.0f)); }
void putInt(std::FILE* f, int v) { std::fprintf(f, "%d ", v); }
void putComplex(std::FILE* f, zazor::Complex32f v) {
    putFloat(f, v.re);
    putFloat(f, v.im);
}

template <class T, class Put>
int writeBuffer(const char* who, const char* path, const T* data, int step, zazor::ImageSize size, int perPixel,
                Put put) {
    if (!data && size.width > 0 && size.height > 0) {
        std::printf("Error: %s: the image has no pixels\n", who);
        return 0;
    }
    return writeDump(path, [&](std::FILE* f) {
        std::fprintf(f, "%d %d\n", size.width, size.height);
        writeRows(f, data, step, static_cast<std::int64_t>(size.width) * perPixel, size.height, put);
    });
}

template <class T, class Put>
int writeRaw(const char* path, const T* data, int step, int width, int height, int perPixel, Put put) {
    if (!data && width > 0 && height > 0) {
        std::printf("Error: cannot write %s: the image has no pixels\n", path);
        return 0;
    }
    return writeDump(path, [&](std::FILE* f) {
        std::fprintf(f, "%d %d %d\n", width, height, perPixel);
        writeRows(f, data, step, static_cast<std::int64_t>(width) * perPixel, height, put);
    });
}

template <class T, int N, class Put>
int writeImage(const char* path, const IMG<T, N>* img, Put put) {
    if (!img) {
        std::printf("Error: cannot write %s: no image\n", path);
        return 0;
    }
    return writeRaw(path, img->data, img->step, img->roiWidth, img->roiHeight, N, put);
}

}  // namespace

int readTxt_32f(const char* path, zazor::ImageBuf<float>& img) {
    return readBuffer("readTxt_32f", path, img, 1, AsFloat{});
}

int readTxt_8u(const char* path, zazor::ImageBuf<std::uint8_t>& img) {
    return readBuffer("readTxt_8u", path, img, 1, AsByte{});
}

int readTxt_8u(const char* path, zazor::ImageBufC3<std::uint8_t>& img) {
    return readBuffer("readTxt_8u", path, img, 3, AsByte{});
}

int writeTxt_32f(const char* path, const zazor::ImageBuf<float>& img) {
    return writeBuffer("writeTxt_32f", path, img.data, img.step, img.size, 1, putFloat);
}

int writeTxt_32fc(const char* path, const zazor::ImageBuf<zazor::Complex32f>& img) {
    return writeBuffer("writeTxt_32fc", path, img.data, img.step, img.size, 1, putComplex);
}

int writeTxt_8u(const char* path, const zazor::ImageBuf<std::uint8_t>& img) {
    return writeBuffer("writeTxt_8u", path, img.data, img.step, img.size, 1, putInt);
}

int writeTxt_8u(const char* path, const zazor::ImageBufC3<std::uint8_t>& img) {
    return writeBuffer("writeTxt_8u", path, img.data, img.step, img.size, 3, putInt);
}

int writeTxtBytes(const char* path, const std::uint8_t* bytes, std::int64_t count) {
    if (!bytes && count > 0) {
        std::printf("Error: cannot write %s: no bytes\n", path);
        return 0;
    }
    return writeDump(path, [&](std::FILE* f) {
        for (std::int64_t i = 0; i < count; ++i) putInt(f, bytes[i]);
        std::fputs("\n", f);
    });
}

int readTxt_32f(const char* path, IMG<float, 3>* img) { return readImage("readTxt_32f", path, img, AsFloat{}); }
int readTxt_8u(const char* path, IMG<unsigned char, 3>* img) { return readImage("readTxt_8u", path, img, AsByte{}); }
int readTxt_8u(const char* path, IMG<unsigned char, 1>* img) { return readImage("readTxt_8u", path, img, AsByte{}); }
int readTxt_16s(const char* path, IMG<short, 1>* img) { return readImage("readTxt_16s", path, img, AsShort{}); }

int readTxtChannel_32f(const char* path, IMG<float, 1>* img, int channel) {
    return readChannel("readTxtChannel_32f", "readTxt_32f", path, img, channel, AsFloat{});
}

int readTxtChannel_16s(const char* path, IMG<short, 1>* img, int channel) {
    if (!readChannel("readTxtChannel_16s", "readTxt32f", path, img, channel, AsUnitShort{})) return 0;
    std::printf("Read float file to Ipp16s successful\n");
    return 1;
}

int readTxtCrop_32f(const char* path, IMG<float, 1>* img) {
    const char* who = "readTxtCrop_32f";
    const CLocale locale;
    TextReader in(path);
    if (!in.isOpen()) {
        reportOpenForRead(path);
        return 0;
    }
    Header hd;
    if (!img || !img->data || !readHeader(in, &hd)) {
        reportHeader(who, path);
        return 0;
    }
    img->status = prim::set(0.0f, img->data, img->step, img->roiSize());
    const int rows = std::min(hd.h, img->roiHeight), cols = std::min(hd.w, img->roiWidth);
    for (int y = 0; y < rows; ++y) {
        float* row = img->row(y);
        bool ok = true;
        for (int x = 0; ok && x < cols; ++x) ok = in.readFloat(row + x);
        // The rest of the file row, when another row is still to be read.
        if (ok && y + 1 < rows) ok = in.skip(hd.w - cols);
        if (!ok) {
            reportValues(who, path);
            return 0;
        }
    }
    return 1;
}

int writeTxt_32f(const char* path, const IMG<float, 1>* img) { return writeImage(path, img, putFloat); }
int writeTxt_32f(const char* path, const IMG<float, 3>* img) { return writeImage(path, img, putClamped); }
int writeTxt_8u(const char* path, const IMG<unsigned char, 3>* img) { return writeImage(path, img, putInt); }
int writeTxt_8u(const char* path, const IMG<unsigned char, 1>* img) { return writeImage(path, img, putInt); }
int writeTxt_16s(const char* path, const IMG<short, 1>* img) { return writeImage(path, img, putInt); }

int writeTxtRaw_32f(const char* path, const float* data, int step, int width, int height) {
    return writeRaw(path, data, step, width, height, 1, putFloat);
}

int writeTxtRaw_16s(const char* path, const short* data, int step, int width, int height) {
    return writeRaw(path, data, step, width, height, 1, putInt);
}

int writeTxtPlanes_32f(const char* path, GIMG<float>* const* planes, int count) {
    if (!planes || count < 1 || !planes[0]) {
        std::printf("Error: writeTxtPlanes_32f: no planes for %s\n", path);
        return 0;
    }
    const int w = planes[0]->roiWidth, h = planes[0]->roiHeight;
    for (int k = 0; k < count; ++k)
        if (!planes[k] || !planes[k]->data || planes[k]->roiWidth < w || planes[k]->roiHeight < h) {
            std::printf("Error: writeTxtPlanes_32f: plane %d is missing or smaller than the first, %s\n", k, path);
            return 0;
        }
    return writeDump(path, [&](std::FILE* f) {
        std::fprintf(f, "%d %d %d\n", w, h, count);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x)
                for (int k = 0; k < count; ++k) putClamped(f, planes[k]->row(y)[x]);
            std::fputs("\n", f);
        }
    });
}

std::string debugLogPath() {
    const char* dir = std::getenv("TMPDIR");
    const std::string base = dir && dir[0] == '/' ? dir : "/tmp";
    return base + "/dbg.log";
}

int appendDebugLog(const char* text) {
    if (!text) return 0;
    const std::string path = debugLogPath();
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        close(fd);
        return 0;
    }
    // One write, so that lines from several threads or processes stay whole.
    std::string line = text;
    line += '\n';
    const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    const bool closed = close(fd) == 0;
    return written && closed ? 1 : 0;
}

}  // namespace qv
