/*
 * Reads and writes images as text, with a first line holding width and height followed by the
 * sample values row by row. Each public function fixes the sample type and the number of values
 * per pixel, then hands over to a shared reader or writer together with the routine for a single
 * value. Failures are reported as a message and a result of 0.
 */
#include "zazor/debugdump.h"

#include <cstdio>

#include "qvutils/textdump.h"

namespace zazor {
namespace {

using namespace qv::textdump;

// Header "w h"; a buffer of another size is reallocated at the file's.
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
    // A buffer whose size already matches may still have no memory, so this case is sent through
    // the allocation too. An image without pixels needs none.
    const bool missing = !img.data && rowValues * h > 0;
    if (img.size.width != w || img.size.height != h || missing) {
        std::printf("Warning: %s: image size not match %s %d %d\n", who, path, w, h);
        // The file must hold enough values before the old buffer is released, so an oversized
        // header leaves the caller's image intact.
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

// A complex pixel becomes two values in a row, while the header still counts it as one pixel.
void putComplex(std::FILE* f, Complex32f v) {
    putFloat(f, v.re);
    putFloat(f, v.im);
}

template <class T, class Put>
int writeBuffer(const char* who, const char* path, const T* data, int step, ImageSize size, int perPixel, Put put) {
    // Null data is accepted if a side is zero, in which case the dump still gets its header.
    if (!data && size.width > 0 && size.height > 0) {
        std::printf("Error: %s: the image has no pixels\n", who);
        return 0;
    }
    return writeDump(path, [&](std::FILE* f) {
        std::fprintf(f, "%d %d\n", size.width, size.height);
        writeRows(f, data, step, static_cast<std::int64_t>(size.width) * perPixel, size.height, put);
    });
}

}  // namespace

int readTxt_32f(const char* path, ImageBuf<float>& img) { return readBuffer("readTxt_32f", path, img, 1, AsFloat{}); }

int readTxt_8u(const char* path, ImageBuf<std::uint8_t>& img) {
    return readBuffer("readTxt_8u", path, img, 1, AsByte{});
}

int readTxt_8u(const char* path, ImageBufC3<std::uint8_t>& img) {
    return readBuffer("readTxt_8u", path, img, 3, AsByte{});
}

int writeTxt_32f(const char* path, const ImageBuf<float>& img) {
    return writeBuffer("writeTxt_32f", path, img.data, img.step, img.size, 1, putFloat);
}

int writeTxt_32fc(const char* path, const ImageBuf<Complex32f>& img) {
    return writeBuffer("writeTxt_32fc", path, img.data, img.step, img.size, 1, putComplex);
}

int writeTxt_8u(const char* path, const ImageBuf<std::uint8_t>& img) {
    return writeBuffer("writeTxt_8u", path, img.data, img.step, img.size, 1, putInt);
}

int writeTxt_8u(const char* path, const ImageBufC3<std::uint8_t>& img) {
    return writeBuffer("writeTxt_8u", path, img.data, img.step, img.size, 3, putInt);
}

}  // namespace zazor
