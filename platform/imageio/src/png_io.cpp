// PNG through libpng. Its errors leave through longjmp into small functions
// that hold nothing but plain pointers; everything with a destructor lives
// in their callers. Warnings (a damaged ancillary chunk) are not failures.
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "qvio/formats.h"
#include "qvio/scale16.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "16-bit samples are swapped for a little-endian host");

namespace qvio {

namespace {

// Both callbacks find this through libpng's error pointer, so it must outlive the png structure.
// Callers zero it, and an empty profileWarning means that none has come.
struct PngMessages {
    char error[256];
    // libpng drops a profile chunk it cannot use with a warning; the file
    // would lose it on the next save.
    char profileWarning[256];
};

// libpng requires that an error handler does not return. The text is copied before the jump, which
// lands at the setjmp of the stage function then running.
void onPngError(png_structp png, png_const_charp message) {
    auto* messages = static_cast<PngMessages*>(png_get_error_ptr(png));
    std::snprintf(messages->error, sizeof messages->error, "%s", message ? message : "unknown error");
    png_longjmp(png, 1);
}

void onPngWarning(png_structp png, png_const_charp message) {
    auto* messages = static_cast<PngMessages*>(png_get_error_ptr(png));
    // Keeps the first warning that starts with "iCCP"; later ones and those about other chunks are
    // dropped.
    if (message && std::strncmp(message, "iCCP", 4) == 0 && !messages->profileWarning[0])
        std::snprintf(messages->profileWarning, sizeof messages->profileWarning, "%s", message);
}

struct PngHeader {
    png_uint_32 width = 0, height = 0;
    int depth = 0, colorType = 0;
    bool transparency = false;
    png_bytep icc = nullptr;  // owned by libpng's structures
    png_uint_32 iccLen = 0;
};

// Each stage function calls setjmp anew, because jumping into a function that has already returned
// is undefined.
bool readPngHeader(png_structp png, png_infop info, std::FILE* stream, PngHeader* header) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, stream);
    png_read_info(png, info);
    int interlace = 0, compression = 0, filter = 0;
    png_get_IHDR(png, info, &header->width, &header->height, &header->depth, &header->colorType, &interlace,
                 &compression, &filter);
    header->transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    png_charp name = nullptr;
    int iccCompression = 0;
    if (png_get_iCCP(png, info, &name, &iccCompression, &header->icc, &header->iccLen) == 0) {
        header->icc = nullptr;
        header->iccLen = 0;
    }
    return true;
}

// rows must hold a pointer for each image row, since an interlaced picture is filled in several
// passes over all of them.
bool readPngRows(png_structp png, png_infop info, png_bytepp rows, int depth) {
    if (setjmp(png_jmpbuf(png))) return false;
    // PNG stores the high byte first: the bytes 0x12 0x34 would read as 0x3412 on this host, and
    // swapping makes them 0x1234. This and the interlace handling must be set before
    // png_read_update_info, which fixes the row layout.
    if (depth == 16) png_set_swap(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    png_read_image(png, rows);
    png_read_end(png, nullptr);  // a file cut after the pixels fails here
    return true;
}

// row is scratch space for one 16-bit row; with 8 bits it is not touched and may be null.
bool writePng(png_structp png, png_infop info, std::FILE* stream, const ImageView* view, png_bytep row) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, stream);
    png_set_IHDR(png, info, static_cast<png_uint_32>(view->width), static_cast<png_uint_32>(view->height),
                 view->bits, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // The profile has to be set before png_write_info, which writes the chunks that come ahead of
    // the pixels.
    if (view->iccLen > 0) {
        png_set_iCCP(png, info, "ICC Profile", PNG_COMPRESSION_TYPE_BASE, view->icc,
                     static_cast<png_uint_32>(view->iccLen));
        // libpng drops a profile it finds unfit with a warning; the file
        // must not lose it quietly.
        if (!png_get_valid(png, info, PNG_INFO_iCCP)) png_error(png, "the colour profile cannot be stored in a PNG file");
    }
    png_write_info(png, info);
    if (view->bits == 16) png_set_swap(png);
    const std::int64_t samples = std::int64_t{view->width} * 3;
    for (int y = 0; y < view->height; ++y) {
        if (view->bits == 8) {
            png_write_row(png, view->row(y));
        } else {
            // The view's rows are const, so the file-scale samples go into the scratch row, which
            // is reused for each line. A width of 100 gives 300 samples, the 600 bytes savePng
            // allocates.
            hostToFileSamples(view->row16(y), reinterpret_cast<std::uint16_t*>(row), samples);
            png_write_row(png, row);
        }
    }
    png_write_end(png, info);
    return true;
}

// Frees libpng's structures on every way out of loadPng, including the throws of refuse and
// damaged. info is passed only if it was created.
struct PngRead {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngRead() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

struct PngWrite {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngWrite() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

struct StreamCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

Image loadPng(const std::string& path, const Limits& limits) {
    std::unique_ptr<std::FILE, StreamCloser> stream(std::fopen(path.c_str(), "rbe"));
    if (!stream) throw Error("Cannot open " + quoted(path) + ": " + std::strerror(errno) + ".");
    PngMessages messages{};
    // Declared after the stream and the messages and so destroyed before them, while the pointers
    // libpng holds to both are still good.
    PngRead read;
    read.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &messages, onPngError, onPngWarning);
    if (read.png) read.info = png_create_info_struct(read.png);
    // The create calls return null on failure; as bad_alloc this gets the out-of-memory sentence
    // in runOrThrow.
    if (!read.png || !read.info) throw std::bad_alloc();

    PngHeader header;
    if (!readPngHeader(read.png, read.info, stream.get(), &header)) damaged(path, messages.error);
    // refuse and damaged do not return, so no case falls through to the next.
    switch (header.colorType) {
        case PNG_COLOR_TYPE_GRAY: refuse(path, "a greyscale image");
        case PNG_COLOR_TYPE_GRAY_ALPHA: refuse(path, "a greyscale image with an alpha channel");
        case PNG_COLOR_TYPE_PALETTE: refuse(path, "a palette image");
        case PNG_COLOR_TYPE_RGB_ALPHA: refuse(path, "an image with an alpha channel");
        case PNG_COLOR_TYPE_RGB: break;
        default: damaged(path, "unknown colour type " + std::to_string(header.colorType));
    }
    if (header.transparency) refuse(path, "an image with a transparent colour");
    // A warning counts only when no profile came out; one about a profile that was still delivered
    // is ignored.
    if (!header.icc && messages.profileWarning[0])
        damaged(path, std::string("its colour profile cannot be read (") + messages.profileWarning + ")");
    if (header.depth != 8 && header.depth != 16) refuse(path, std::to_string(header.depth) + "-bit samples");

    Image image = allocateImage(path, header.width, header.height, header.depth, limits);
    // Copied because the bytes belong to the info structure, which goes away with read.
    if (header.icc) image.icc.assign(header.icc, header.icc + header.iccLen);
    std::vector<png_bytep> rows(static_cast<std::size_t>(image.height));
    for (int y = 0; y < image.height; ++y) rows[static_cast<std::size_t>(y)] = image.row(y);
    if (!readPngRows(read.png, read.info, rows.data(), header.depth)) damaged(path, messages.error);
    // Rows have no padding, so the whole image converts as one run: 100 x 50 pixels have 600-byte
    // rows, and 600 / 2 * 50 = 15000 samples.
    if (image.bits == 16) fileToHostSamples(image.row16(0), image.rowBytes / 2 * image.height);
    return image;
}

// Leaves by a throw on any failure, so saveImage does not reach its commit.
void savePng(ReplacementFile& file, const ImageView& view) {
    std::unique_ptr<std::FILE, StreamCloser> stream(openStream(file));
    PngMessages messages{};
    PngWrite write;
    write.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &messages, onPngError, onPngWarning);
    if (write.png) write.info = png_create_info_struct(write.png);
    if (!write.png || !write.info) throw std::bad_alloc();
    // Six bytes a pixel, three samples of two bytes. 8-bit rows go to libpng straight from the
    // view and need no buffer.
    std::vector<std::uint8_t> row(view.bits == 16 ? static_cast<std::size_t>(view.width) * 6 : 0);
    if (!writePng(write.png, write.info, stream.get(), &view, row.data())) {
        // A failed write also surfaces as a libpng error, so the stream is asked first: the
        // system's reason says more than libpng's text.
        if (std::ferror(stream.get())) file.failWithErrno("cannot write the file");
        file.fail(messages.error);
    }
    // release() gives up ownership, so the deleter does not close a stream that closeSynced has
    // taken over.
    closeSynced(stream.release(), file);
}

}  // namespace qvio
