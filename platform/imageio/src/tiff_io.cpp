// TIFF through libtiff. Its errors and warnings go to handlers of this
// handle only (never to stderr); every failed call is turned into Error
// with libtiff's first error text.
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "qvio/formats.h"
#include "qvio/scale16.h"

namespace qvio {

namespace {

// Reads RGB TIFFs of 8 or 16 bits a sample into the editor's image and writes such images back
// through libtiff. A load checks the tags, allocates the image, checks where the strips or tiles
// lie, decodes them row by row and finally brings 16-bit samples to the editor's scale. A save
// first takes the style of the file being replaced, then encodes into the temporary's descriptor,
// and syncs and closes it, leaving the rename to commit. Both paths share a message record that
// libtiff's handlers fill, so it must outlive the handle.
struct TiffMessages {
    std::string error;
    // libtiff drops a tag it cannot read with a warning; a dropped profile
    // would be lost from the file on the next save.
    bool profileDropped = false;
};

// Keeps the first message only, since later ones tend to be consequences of it. The text is cut at
// 511 characters. Returning 1 tells libtiff the message is dealt with, so its global handler,
// which prints to stderr, is not called.
int onTiffError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* messages = static_cast<TiffMessages*>(user);
    if (messages->error.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, fmt, ap);
        messages->error = (module && *module) ? std::string(module) + ": " + text : std::string(text);
    }
    return 1;
}

int onTiffWarning(TIFF* tif, void* user, const char*, const char* fmt, va_list ap) {
    auto* messages = static_cast<TiffMessages*>(user);
    // The tag's name is asked of libtiff, so the search below uses the same spelling its warnings
    // use. A warning can come without a handle, and then there is nothing to look up.
    const TIFFField* field = tif ? TIFFFieldWithTag(tif, TIFFTAG_ICCPROFILE) : nullptr;
    const char* name = field ? TIFFFieldName(field) : nullptr;
    if (name && *name) {
        char text[512];
        std::vsnprintf(text, sizeof text, fmt, ap);
        if (std::strstr(text, name)) messages->profileDropped = true;
    }
    return 1;
}

struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

using OpenOptions = std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)>;

// The options carry the address of messages into the handle opened with them, so messages must
// stay in place until that handle is closed. Closing can still report errors.
OpenOptions openOptions(TiffMessages& messages, std::int64_t maxAllocation) {
    OpenOptions options(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
    if (!options) throw std::bad_alloc();
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(maxAllocation));
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), onTiffError, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), onTiffWarning, &messages);
    return options;
}

// The options live only until the end of this expression, which is enough because libtiff copies
// them into the handle while opening. The result is null when the open fails, with the reason in
// messages.
TiffPtr openTiff(const std::string& name, const char* mode, TiffMessages& messages, std::int64_t maxAllocation) {
    return TiffPtr(TIFFOpenExt(name.c_str(), mode, openOptions(messages, maxAllocation).get()));
}

// The descriptor a TIFF is written to, through procedures of our own so
// that a failed write keeps the system's reason: libtiff's message names
// only the row. The descriptor stays the caller's.
struct TiffSink {
    int fd = -1;
    // The errno of a refused write, 0 while none has failed. It is kept here because errno itself
    // may have changed by the time libtiff returns to the caller.
    int writeError = 0;
};

// Repeats short reads until size bytes are in or the file ends, so a result below size means the
// end of the file and -1 means an error.
tmsize_t sinkRead(thandle_t handle, void* buffer, tmsize_t size) {
    auto* sink = static_cast<TiffSink*>(handle);
    tmsize_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(sink->fd, static_cast<char*>(buffer) + done, static_cast<std::size_t>(size - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += n;
    }
    return done;
}

// Continues after partial writes, so it returns either the full size or -1 with the reason left in
// the sink for failWriting.
tmsize_t sinkWrite(thandle_t handle, void* buffer, tmsize_t size) {
    auto* sink = static_cast<TiffSink*>(handle);
    tmsize_t done = 0;
    while (done < size) {
        const ssize_t n =
            ::write(sink->fd, static_cast<const char*>(buffer) + done, static_cast<std::size_t>(size - done));
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes sets no errno and would repeat forever, so it is treated as a full
        // disk.
        if (n <= 0) {
            sink->writeError = n < 0 ? errno : ENOSPC;
            return -1;
        }
        done += n;
    }
    return done;
}

// A failed lseek gives -1, which the cast turns into the largest toff_t, the value libtiff takes
// as a seek error.
toff_t sinkSeek(thandle_t handle, toff_t offset, int whence) {
    return static_cast<toff_t>(::lseek(static_cast<TiffSink*>(handle)->fd, static_cast<off_t>(offset), whence));
}

// Closing the handle leaves the descriptor open, because saveTiff still has to sync it after
// libtiff has finished.
int sinkClose(thandle_t) { return 0; }

toff_t sinkSize(thandle_t handle) {
    struct stat st {};
    return ::fstat(static_cast<TiffSink*>(handle)->fd, &st) == 0 ? static_cast<toff_t>(st.st_size) : 0;
}

// Returning 0 says that the file cannot be mapped, so libtiff uses the read procedure instead.
int sinkMap(thandle_t, void**, toff_t*) { return 0; }
void sinkUnmap(thandle_t, void*, toff_t) {}

// The name serves libtiff's messages only; nothing is opened by it. An allocation limit of 0 means
// none, as the sizes here come from an image already in memory. Both sink and messages must
// outlive the handle.
TiffPtr openSink(const std::string& name, const char* mode, TiffSink& sink, TiffMessages& messages) {
    return TiffPtr(TIFFClientOpenExt(name.c_str(), mode, &sink, sinkRead, sinkWrite, sinkSeek, sinkClose, sinkSize,
                                     sinkMap, sinkUnmap, openOptions(messages, 0).get()));
}

// A failed write: libtiff's words (or `fallback`), and the system's reason
// when a write was refused.
[[noreturn]] void failWriting(const ReplacementFile& file, const TiffMessages& messages, const TiffSink& sink,
                              const std::string& fallback) {
    std::string text = messages.error.empty() ? fallback : messages.error;
    // For example, with no text from libtiff and a full disk, the reason becomes "cannot write row
    // 12 (No space left on device)".
    if (sink.writeError != 0) text += std::string(" (") + std::strerror(sink.writeError) + ")";
    file.fail(text);
}

// Closes a descriptor on every way out that does not close it itself.
struct DescriptorCloser {
    int fd;
    ~DescriptorCloser() {
        if (fd >= 0) ::close(fd);
    }
    // Gives the descriptor up and leaves -1 behind, so the destructor does not close the same
    // number a second time.
    int release() { return std::exchange(fd, -1); }
};

// libtiff's own buffers (a strip's compressed bytes, tables) stay within
// what an image of the limit could need.
std::int64_t maxAllocationFor(const Limits& limits) {
    // Six bytes a pixel is three samples of 16 bits, and small limits are raised to 64 MiB. A
    // limit of 10 million pixels needs 60,000,000 bytes and gets 67,108,864; one of 20 million
    // gets 120,000,000.
    return std::max<std::int64_t>(std::int64_t{64} << 20, limits.maxPixels * 6);
}

// Words for the refusal in checkedLayout, which calls this only for kinds other than RGB. A kind
// without a case is given by its number.
std::string photometricKind(std::uint16_t photometric) {
    switch (photometric) {
        case PHOTOMETRIC_MINISWHITE:
        case PHOTOMETRIC_MINISBLACK: return "a greyscale image";
        case PHOTOMETRIC_PALETTE: return "a palette image";
        case PHOTOMETRIC_SEPARATED: return "a CMYK image";
        case PHOTOMETRIC_YCBCR: return "a YCbCr image";
        case PHOTOMETRIC_MASK: return "a transparency mask";
        case PHOTOMETRIC_CIELAB:
        case PHOTOMETRIC_ICCLAB:
        case PHOTOMETRIC_ITULAB: return "a Lab image";
        default: return "an image of colour kind " + std::to_string(photometric);
    }
}

struct TiffLayout {
    std::uint32_t width = 0, height = 0;
    std::uint16_t bits = 0, samples = 0, planar = PLANARCONFIG_CONTIG;
};

// Lets through only a single RGB image of three unsigned 8- or 16-bit samples, which is what the
// readers below assume. Files that are valid but not supported are refused by kind, while missing
// or contradictory tags count as damage.
TiffLayout checkedLayout(TIFF* tif, const std::string& path) {
    TiffLayout l;
    std::uint16_t photometric = 0, sampleFormat = SAMPLEFORMAT_UINT, compression = COMPRESSION_NONE;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.height))
        damaged(path, "the image size is missing");
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) damaged(path, "the colour kind is missing");
    // These tags may be absent from a valid file, so the defaulted getter fills in the standard's
    // values.
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &l.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);

    // The colour kind is tested before the sample count, so a palette or CMYK file is named as
    // such and not reported for its one or four samples.
    if (photometric != PHOTOMETRIC_RGB) refuse(path, photometricKind(photometric));
    if (l.samples > 3) refuse(path, "an image with an alpha or extra channel");
    if (l.samples < 3) damaged(path, "an RGB image with " + std::to_string(l.samples) + " samples a pixel");
    if (sampleFormat == SAMPLEFORMAT_IEEEFP) refuse(path, "floating-point samples");
    if (sampleFormat != SAMPLEFORMAT_UINT) refuse(path, "signed or complex samples");
    if (l.bits != 8 && l.bits != 16) refuse(path, std::to_string(l.bits) + "-bit samples");
    // A save writes one image only, so loading the first of several would lose the others on the
    // next save.
    if (!TIFFLastDirectory(tif)) refuse(path, "more than one image");
    if (!TIFFIsCODECConfigured(compression))
        throw Error(quoted(path) + " uses a TIFF compression (" + std::to_string(compression) +
                    ") that cannot be read.");
    return l;
}

// Copies count pixels of one sample plane (separate planes) or of all three
// samples into a row of the image.
template <class T>
void placeSamples(const T* src, T* dst, std::int64_t count, int plane, bool contiguous) {
    if (contiguous) {
        std::memcpy(dst, src, static_cast<std::size_t>(count) * 3 * sizeof(T));
        return;
    }
    // Each plane fills every third sample and leaves the other two alone, so three calls complete
    // a row. With plane 1, pixel 2 goes to dst[7].
    for (std::int64_t x = 0; x < count; ++x) dst[3 * x + plane] = src[x];
}

// Puts count pixels into row y from pixel x on. The image's depth decides how src is read, so src
// must hold samples of that same depth; for 16 bits it must also be aligned for them.
void placeRow(const std::uint8_t* src, Image& image, std::int64_t y, std::int64_t x, std::int64_t count, int plane,
              bool contiguous) {
    if (image.bits == 8)
        placeSamples(src, image.row(y) + 3 * x, count, plane, contiguous);
    else
        placeSamples(reinterpret_cast<const std::uint16_t*>(src), image.row16(y) + 3 * x, count, plane, contiguous);
}

std::unique_ptr<std::uint8_t[]> scratch(const std::string& path, std::int64_t bytes) {
    // The non-throwing new gives null on failure, so the user gets a message with the file's name.
    // The bytes start uninitialised and hold nothing useful until libtiff fills them.
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(bytes)]);
    if (!buffer) throw Error("There is not enough memory to load " + quoted(path) + ".");
    return buffer;
}

// Every strip (or tile) must lie past the file's header and inside the
// file. libtiff reads whatever bytes an offset names, so a strip that points
// into the header would load as wrong pixels without a word. Empty ones are
// refused by libtiff when they are read.
void checkStripPlaces(TIFF* tif, const std::string& path) {
    const bool tiled = TIFFIsTiled(tif) != 0;
    const std::string kind = tiled ? "tile " : "strip ";
    const std::uint64_t fileSize = TIFFGetSizeProc(tif)(TIFFClientdata(tif));
    // A classic header takes 8 bytes and a BigTIFF header 16, so the lowest valid offset depends
    // on the form.
    const std::uint64_t headerSize = TIFFIsBigTIFF(tif) ? 16 : 8;
    const std::uint32_t count = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    for (std::uint32_t i = 0; i < count; ++i) {
        int missing = 0;
        const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tif, i, &missing);
        const std::uint64_t bytes = TIFFGetStrileByteCountWithErr(tif, i, &missing);
        if (missing) damaged(path, "the place of " + kind + std::to_string(i) + " is missing");
        if (bytes == 0) continue;
        if (offset < headerSize) damaged(path, kind + std::to_string(i) + " overlaps the file's header");
        // Subtracting avoids the overflow that offset + bytes could have, and the first test keeps
        // the subtraction from wrapping. In a file of 1000 bytes, offset 900 with 200 bytes fails
        // because only 100 remain.
        if (offset > fileSize || bytes > fileSize - offset)
            damaged(path, kind + std::to_string(i) + " lies outside the file");
    }
}

void readStrips(TIFF* tif, const std::string& path, const TiffLayout& l, Image& image, const TiffMessages& m) {
    const bool contiguous = l.planar == PLANARCONFIG_CONTIG;
    const int planes = contiguous ? 1 : 3;
    // For 100 pixels of 16 bits this is 600 bytes with the samples together and 200 with separate
    // planes, where a line holds one sample a pixel.
    const std::int64_t lineBytes = std::int64_t{l.width} * (contiguous ? 3 : 1) * (l.bits / 8);
    // libtiff writes as many bytes as it computes itself, so a different figure here would let it
    // run past the buffer.
    if (TIFFScanlineSize64(tif) != static_cast<std::uint64_t>(lineBytes)) damaged(path, "inconsistent row size");
    auto line = scratch(path, lineBytes);
    // Planes are the outer loop so that the rows of each are read in ascending order, which
    // compressed strips need to decode without starting over.
    for (int plane = 0; plane < planes; ++plane)
        for (std::uint32_t y = 0; y < l.height; ++y) {
            if (TIFFReadScanline(tif, line.get(), y, static_cast<std::uint16_t>(plane)) < 0)
                damaged(path, m.error.empty() ? "row " + std::to_string(y) + " cannot be read" : m.error);
            placeRow(line.get(), image, y, 0, l.width, plane, contiguous);
        }
}

void readTiles(TIFF* tif, const std::string& path, const TiffLayout& l, Image& image, const Limits& limits,
               const TiffMessages& m) {
    std::uint32_t tileWidth = 0, tileHeight = 0;
    if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileHeight) ||
        tileWidth == 0 || tileHeight == 0)
        damaged(path, "the tile size is missing");
    // Dividing the limit keeps the product from overflowing, and bounds the buffer before it is
    // allocated. The zero height was excluded just above.
    if (std::int64_t{tileWidth} > limits.maxPixels / tileHeight) damaged(path, "its tiles are too large");
    const bool contiguous = l.planar == PLANARCONFIG_CONTIG;
    const int planes = contiguous ? 1 : 3;
    const std::int64_t tileRowBytes = std::int64_t{tileWidth} * (contiguous ? 3 : 1) * (l.bits / 8);
    const std::int64_t tileBytes = tileRowBytes * tileHeight;
    if (TIFFTileSize64(tif) != static_cast<std::uint64_t>(tileBytes)) damaged(path, "inconsistent tile size");
    auto tile = scratch(path, tileBytes);
    for (int plane = 0; plane < planes; ++plane)
        for (std::uint32_t ty = 0; ty < l.height; ty += tileHeight)
            for (std::uint32_t tx = 0; tx < l.width; tx += tileWidth) {
                if (TIFFReadTile(tif, tile.get(), tx, ty, 0, static_cast<std::uint16_t>(plane)) < 0)
                    damaged(path, m.error.empty() ? "a tile cannot be read" : m.error);
                // Tiles at the right and bottom edges are stored at full size with padding, which
                // must not reach the image. For a width of 100 and tiles of 64, the second tile
                // gives 36 pixels a row, while its rows still lie tileRowBytes apart.
                const std::int64_t rows = std::min<std::int64_t>(tileHeight, l.height - ty);
                const std::int64_t count = std::min<std::int64_t>(tileWidth, l.width - tx);
                for (std::int64_t r = 0; r < rows; ++r)
                    placeRow(tile.get() + r * tileRowBytes, image, ty + r, tx, count, plane, contiguous);
            }
}

// How an existing TIFF is written back: its compression where we write that
// too, its classic or big form, and its orientation (the rows are kept in
// the order the file stores them, so the picture must keep being turned the
// same way).
struct TiffStyle {
    std::uint16_t compression = COMPRESSION_LZW;
    bool big = false;
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
};

// Reads the target itself, which stays intact until commit. A new file, or an old one libtiff
// cannot open, gets the defaults, and errors met here do not stop the save.
TiffStyle styleOf(const ReplacementFile& file) {
    TiffStyle style;
    if (!file.targetExists()) return style;
    TiffMessages messages;
    TiffPtr old = openTiff(file.target(), "r", messages, maxAllocationFor({}));
    if (!old) return style;
    std::uint16_t compression = COMPRESSION_LZW;
    TIFFGetFieldDefaulted(old.get(), TIFFTAG_COMPRESSION, &compression);
    switch (compression) {
        case COMPRESSION_NONE:
        case COMPRESSION_PACKBITS:
        case COMPRESSION_LZW:
        case COMPRESSION_ADOBE_DEFLATE: style.compression = compression; break;
        // Both codes mean the same deflate data; the older one is replaced by the standard one. A
        // compression without a case falls back to LZW.
        case COMPRESSION_DEFLATE: style.compression = COMPRESSION_ADOBE_DEFLATE; break;
        default: break;
    }
    style.big = TIFFIsBigTIFF(old.get()) != 0;
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    // Only the eight defined orientations are carried over; a missing or out-of-range value leaves
    // top-left.
    if (TIFFGetField(old.get(), TIFFTAG_ORIENTATION, &orientation) && orientation >= ORIENTATION_TOPLEFT &&
        orientation <= ORIENTATION_LEFTBOT)
        style.orientation = orientation;
    return style;
}

}  // namespace

Image loadTiff(const std::string& path, const Limits& limits) {
    // Declared before the handle so that it is destroyed after it, as the handlers write here for
    // as long as the handle is open.
    TiffMessages messages;
    TiffPtr tif = openTiff(path, "r", messages, maxAllocationFor(limits));
    if (!tif) damaged(path, messages.error.empty() ? "not a readable TIFF file" : messages.error);
    // Opening already reads the first directory, so a dropped profile is known at this point,
    // before any pixels are decoded.
    if (messages.profileDropped) damaged(path, "its colour profile cannot be read");
    const TiffLayout layout = checkedLayout(tif.get(), path);
    Image image = allocateImage(path, layout.width, layout.height, layout.bits, limits);
    checkStripPlaces(tif.get(), path);

    std::uint32_t iccLen = 0;
    const std::uint8_t* icc = nullptr;
    // The profile's bytes belong to the handle and go with it, so they are copied into the image.
    if (TIFFGetField(tif.get(), TIFFTAG_ICCPROFILE, &iccLen, &icc) && icc && iccLen > 0)
        image.icc.assign(icc, icc + iccLen);

    if (TIFFIsTiled(tif.get()))
        readTiles(tif.get(), path, layout, image, limits, messages);
    else
        readStrips(tif.get(), path, layout, image, messages);
    // Runs once, after all planes are in place. Converting during the reading would risk scaling a
    // sample twice, which would halve it again. The count is in samples, two bytes each, over all
    // rows.
    if (image.bits == 16) fileToHostSamples(image.row16(0), image.rowBytes / 2 * image.height);
    return image;
}

// Leaves the temporary complete, synced and closed, ready for commit. Any failure throws through
// file, and the target stays as it was.
void saveTiff(ReplacementFile& file, const ImageView& view) {
    const TiffStyle style = styleOf(file);
    // Classic TIFF addresses 4 GiB; larger pixel data needs the big form.
    const bool big = style.big || std::int64_t{view.width} * 3 * (view.bits / 8) * view.height > (std::int64_t{3} << 30);

    TiffMessages messages;
    // The order of these declarations matters: on an early exit the handle is destroyed first and
    // may still write, so the sink, the descriptor and the messages must outlive it.
    DescriptorCloser descriptor{file.takeDescriptor()};
    TiffSink sink{descriptor.fd};
    // "w8" makes a BigTIFF. At 16 bits, 20000 x 20000 pixels are 2.4 billion bytes and stay
    // classic; 30000 x 20000 are 3.6 billion, above 3 GiB, and go big. The gap up to 4 GiB leaves
    // room for tables and for data that grows when compressed.
    TiffPtr tif = openSink(file.target(), big ? "w8" : "w", sink, messages);
    if (!tif) failWriting(file, messages, sink, "cannot start the TIFF file");
    TIFF* t = tif.get();
    // The order counts: the predictor tag exists only once its compression is set, and the default
    // strip size is worked out from the width, depth and samples. The setter is variadic, so the
    // casts give each value the type libtiff reads. The chain stops at the first failure.
    const bool tagsSet =
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(view.width)) &&
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(view.height)) &&
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(view.bits)) &&
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t{3}) &&
        TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, std::uint16_t{SAMPLEFORMAT_UINT}) &&
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, std::uint16_t{PHOTOMETRIC_RGB}) &&
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, std::uint16_t{PLANARCONFIG_CONTIG}) &&
        TIFFSetField(t, TIFFTAG_ORIENTATION, style.orientation) &&
        TIFFSetField(t, TIFFTAG_COMPRESSION, style.compression) &&
        (style.compression != COMPRESSION_LZW && style.compression != COMPRESSION_ADOBE_DEFLATE
             ? true
             : TIFFSetField(t, TIFFTAG_PREDICTOR, std::uint16_t{PREDICTOR_HORIZONTAL})) &&
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0)) &&
        (view.iccLen == 0 ? true
                          : TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(view.iccLen), view.icc));
    if (!tagsSet) failWriting(file, messages, sink, "cannot set up the TIFF file");

    // The encoder may change the row it is given (the predictor works in
    // place), so each row goes through a copy.
    const std::int64_t rowBytes = std::int64_t{view.width} * 3 * (view.bits / 8);
    std::unique_ptr<std::uint8_t[]> row(new std::uint8_t[static_cast<std::size_t>(rowBytes)]);
    for (int y = 0; y < view.height; ++y) {
        // 8-bit samples are the same in file and editor, while 16-bit ones are stretched back to
        // the file's 0..65535 on the way into the copy.
        if (view.bits == 8)
            std::memcpy(row.get(), view.row(y), static_cast<std::size_t>(rowBytes));
        else
            hostToFileSamples(view.row16(y), reinterpret_cast<std::uint16_t*>(row.get()), rowBytes / 2);
        if (TIFFWriteScanline(t, row.get(), static_cast<std::uint32_t>(y), 0) < 0)
            failWriting(file, messages, sink, "cannot write row " + std::to_string(y));
    }
    // Writes the last strip and the directory while errors can still be returned, since closing
    // the handle reports none.
    if (!TIFFFlush(t)) failWriting(file, messages, sink, "cannot write the file");
    // The handle is closed before the sync, so that whatever it still writes is covered by it. The
    // check that follows catches a write refused during the close.
    tif.reset();
    if (sink.writeError != 0) failWriting(file, messages, sink, "cannot write the file");
    // If the sync fails, the close is skipped and the descriptor's owner closes it while the
    // exception passes. Otherwise release hands it over first, so it is closed exactly once even
    // when close reports an error.
    if (::fsync(descriptor.fd) != 0 || ::close(descriptor.release()) != 0)
        file.failWithErrno("cannot write the file");
}

}  // namespace qvio
