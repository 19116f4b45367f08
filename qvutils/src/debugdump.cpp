/*
 * Writes images as text, reads them back, and appends lines to a debug log. An image dump is a
 * header of width, height and values per pixel, followed by the values row by row. Most readers
 * pass through openMatching, which accepts the header before pixels are touched, and then apply a
 * small functor per value; image writers build the same layout inside writeDump. Functions that
 * read or write return 1 on success and 0 on failure.
 */
#include "qvutils/debugdump.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "prim/copy.h"
#include "qvutils/textdump.h"

namespace qv {
namespace {

using namespace textdump;

constexpr int kMaxValuesPerPixel = 4096;

struct AsShort {  // clamped to the 16-bit range
    bool operator()(TextReader& in, short* out) const {
        // Reads a full int first, so 40000 saturates to 32767 instead of wrapping.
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
        // A NaN fails the first comparison and so takes the -1 branch. An input of 0.5 gives
        // 16383.5, stored as 16383.
        const float c = v > -1.0f ? (v < 1.0f ? v : 1.0f) : -1.0f;
        *out = static_cast<short>(c * 32767.0f);
        return true;
    }
};

// The engine readers: header "w h c" that must fit the region.
struct Header {
    int w = 0, h = 0, c = 0;
};

// Reads stop at the first failure. A zero count of values per pixel passes here and is left to the
// caller's check.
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
    // The fits callback runs only once both sides match, and its answer decides the result;
    // readChannel relies on it to learn the values per pixel.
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
    // The file must have exactly N values per pixel; readChannel is the one that picks from a
    // wider file.
    if (!openMatching(in, who, "readTxt_32f", path, img, [](int c) { return c == N; })) return 0;
    if (!readRows(in, img->data, img->step, static_cast<std::int64_t>(img->roiWidth) * N, img->roiHeight, read)) {
        reportValues(who, path);
        return 0;
    }
    return 1;
}

// Loads one channel, counted from 1, out of a file that may hold more. A failure part way leaves
// the pixels already read in the image.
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
    // Moves to the wanted channel of the first pixel; later pixels skip perPixel - 1 values. With
    // 3 per pixel and channel 2, this skips 1 and reads value 2, then skips 2 and reads value 5.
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

template <class T, class Put>
int writeRaw(const char* path, const T* data, int step, int width, int height, int perPixel, Put put) {
    // Null data is an error only when there are pixels to write; an empty image still gets its
    // header.
    if (!data && width > 0 && height > 0) {
        std::printf("Error: cannot write %s: the image has no pixels\n", path);
        return 0;
    }
    return writeDump(path, [&](std::FILE* f) {
        std::fprintf(f, "%d %d %d\n", width, height, perPixel);
        writeRows(f, data, step, static_cast<std::int64_t>(width) * perPixel, height, put);
    });
}

// Writes the region only, with N in the header, which is the count readImage demands for the same
// image type.
template <class T, int N, class Put>
int writeImage(const char* path, const IMG<T, N>* img, Put put) {
    if (!img) {
        std::printf("Error: cannot write %s: no image\n", path);
        return 0;
    }
    return writeRaw(path, img->data, img->step, img->roiWidth, img->roiHeight, N, put);
}

}  // namespace

// Writes no header, so the image readers here cannot load the result. Null with a count of 0 is
// accepted and gives a lone newline.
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
    // Expects floats in -1..1, which AsUnitShort spreads over the 16-bit range.
    if (!readChannel("readTxtChannel_16s", "readTxt32f", path, img, channel, AsUnitShort{})) return 0;
    std::printf("Read float file to Ipp16s successful\n");
    return 1;
}

// Accepts a file whose size differs from the region and loads the shared upper-left part. The file
// must hold one value per pixel.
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
    // Clears only after the header is accepted, so a bad header leaves the image alone. Pixels the
    // file does not cover stay zero.
    img->status = prim::set(0.0f, img->data, img->step, img->roiSize());
    // A file 10 wide read into a region 8 wide gives cols 8, and 2 values are skipped between
    // rows.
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

// The caller gives the size directly, and the buffer must hold one float per pixel.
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
    // Starts at plane 0 because only its pointer has been checked so far, not its data. Larger
    // planes are allowed and are cropped to the first one's region.
    for (int k = 0; k < count; ++k)
        if (!planes[k] || !planes[k]->data || planes[k]->roiWidth < w || planes[k]->roiHeight < h) {
            std::printf("Error: writeTxtPlanes_32f: plane %d is missing or smaller than the first, %s\n", k, path);
            return 0;
        }
    return writeDump(path, [&](std::FILE* f) {
        std::fprintf(f, "%d %d %d\n", w, h, count);
        // Interleaves the planes pixel by pixel, so plane k can be read back as channel k + 1 with
        // readTxtChannel_32f.
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x)
                for (int k = 0; k < count; ++k) putClamped(f, planes[k]->row(y)[x]);
            std::fputs("\n", f);
        }
    });
}

// Takes TMPDIR only when it is an absolute path; unset, empty or relative values fall back to
// /tmp, so the log does not depend on the working directory.
std::string debugLogPath() {
    const char* dir = std::getenv("TMPDIR");
    const std::string base = dir && dir[0] == '/' ? dir : "/tmp";
    return base + "/dbg.log";
}

int appendDebugLog(const char* text) {
    if (!text) return 0;
    const std::string path = debugLogPath();
    // Refuses a symbolic link as the last path component. The owner-only mode applies only when
    // the file is created, and O_APPEND puts each write at the current end.
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    struct stat st;
    // Checks the open descriptor rather than the path, so the file examined is the file written.
    // It must be a regular file owned by the effective user.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        close(fd);
        return 0;
    }
    // One write, so that lines from several threads or processes stay whole.
    std::string line = text;
    line += '\n';
    // A short write counts as failure, and the descriptor is closed whether or not the write
    // succeeded.
    const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    const bool closed = close(fd) == 0;
    return written && closed ? 1 : 0;
}

}  // namespace qv
