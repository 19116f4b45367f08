/*
 * Picks the reader or writer for a path and guards the steps around it. A load checks that the
 * path is a readable regular file, recognises the format from the first bytes and hands over to
 * that format's reader; the name plays no part. A save checks the view, opens a ReplacementFile,
 * settles the format, lets the writer fill the file and commits last.
 */
#include "qvio/imageio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "qvio/formats.h"

namespace qvio {

namespace {

// n is the number of bytes really read, and each test checks it first, so a short or empty file
// matches nothing and the unread rest of the buffer is not looked at.
std::optional<Format> formatOfBytes(const std::uint8_t* b, std::size_t n) {
    static const std::uint8_t png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (n >= 8 && std::memcmp(b, png, 8) == 0) return Format::Png;
    if (n >= 3 && b[0] == 0xff && b[1] == 0xd8 && b[2] == 0xff) return Format::Jpeg;
    // Classic (42) and big (43) TIFF in either byte order.
    if (n >= 4 && b[0] == 'I' && b[1] == 'I' && (b[2] == 42 || b[2] == 43) && b[3] == 0) return Format::Tiff;
    if (n >= 4 && b[0] == 'M' && b[1] == 'M' && b[2] == 0 && (b[3] == 42 || b[3] == 43)) return Format::Tiff;
    return std::nullopt;
}

}  // namespace

// A file that cannot be opened gives none, just like unknown content. read may return fewer bytes
// than asked, so it is repeated until eight have come, the file ends or an error other than EINTR
// occurs.
std::optional<Format> formatOfContent(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::uint8_t head[8];
    std::size_t got = 0;
    while (got < sizeof head) {
        const ssize_t n = ::read(fd, head + got, sizeof head - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return formatOfBytes(head, got);
}

std::optional<Format> formatOfName(const std::string& path) {
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    // A dot before the last slash belongs to a directory: in "/a.tif/photo" the dot is at 2 and
    // the slash at 6, so the name has no ending.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::nullopt;
    std::string ext = path.substr(dot + 1);
    // Taking unsigned char matters: tolower is undefined for the negative values a plain char can
    // hold.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == "tif" || ext == "tiff") return Format::Tiff;
    if (ext == "png") return Format::Png;
    if (ext == "jpg" || ext == "jpeg" || ext == "jpe") return Format::Jpeg;
    return std::nullopt;
}

Image loadImage(const std::string& path, const Limits& limits) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw Error("Cannot open " + quoted(path) + ": " + std::strerror(errno) + ".");
    // stat follows symbolic links, so a link to a regular file passes. A pipe is turned away
    // before anything opens it, which could block.
    if (!S_ISREG(st.st_mode)) throw Error("Cannot open " + quoted(path) + ": it is not a regular file.");
    // Without this test an unreadable file would get no format and be reported as not being an
    // image.
    if (::access(path.c_str(), R_OK) != 0)
        throw Error("Cannot open " + quoted(path) + ": " + std::strerror(errno) + ".");
    const auto format = formatOfContent(path);
    if (!format) throw Error(quoted(path) + " is not a TIFF, PNG or JPEG file.");
    switch (*format) {
        case Format::Tiff: return loadTiff(path, limits);
        case Format::Png: return loadPng(path, limits);
        case Format::Jpeg: return loadJpeg(path, limits);
    }
    throw Error(quoted(path) + " is not a TIFF, PNG or JPEG file.");
}

void saveImage(const std::string& path, const ImageView& view) {
    checkView(path, view);
    ReplacementFile file(path);
    std::optional<Format> format;
    // Content goes before the name: a PNG stored as "a.jpg" is saved as PNG again. The name
    // decides only for a new file or one whose content is not recognised.
    if (file.targetExists()) format = formatOfContent(file.target());
    if (!format) format = formatOfName(file.target());
    if (!format) file.fail("the file name does not end in .tif, .tiff, .png, .jpg or .jpeg");
    switch (*format) {
        case Format::Tiff: saveTiff(file, view); break;
        case Format::Png: savePng(file, view); break;
        case Format::Jpeg: saveJpeg(file, view); break;
    }
    // Reached only when the writer returned; a throw from it skips the commit.
    file.commit();
}

}  // namespace qvio
