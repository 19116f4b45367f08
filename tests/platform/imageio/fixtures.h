// Test files for the image library: a private folder, pixel patterns, ICC
// profiles made with Little CMS, and files of every kind written straight
// through libtiff, libpng and libjpeg, so the loader is checked against
// writers other than its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qvio/image.h"

namespace fixtures {

// A folder under /tmp that anyone may enter, removed with its content.
class Folder {
public:
    Folder();
    ~Folder();
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // Names in the folder, sorted, without "." and "..".
    std::vector<std::string> names() const;

private:
    std::string path_;
};

std::vector<std::uint8_t> readBytes(const std::string& path);
void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);

// ICC profiles: an sRGB one of a few kilobytes, and an RGB one whose tone
// curves make it larger than one JPEG marker can carry.
std::vector<std::uint8_t> smallProfile();
std::vector<std::uint8_t> largeProfile();

// A held image with a pattern that reaches both ends of the scale (8-bit
// 0..255, 16-bit 0..32768) and differs between channels.
qvio::Image patternImage(int width, int height, int bits, const std::vector<std::uint8_t>& icc = {});

// File sample of a pattern over the whole file scale (16-bit 0..65535).
std::uint16_t fileSample(int x, int y, int c, int bits);

// An 8-bit image a lossy codec keeps close: red rises along x, green along
// y, blue stays at 200.
std::uint8_t smoothSample(int x, int y, int c, int width, int height);
qvio::Image smoothImage(int width, int height, const std::vector<std::uint8_t>& icc = {});

struct TiffKind {
    std::uint16_t photometric = 2;  // RGB
    std::uint16_t samples = 3;
    std::uint16_t bits = 8;
    std::uint16_t sampleFormat = 1;  // unsigned
    bool separatePlanes = false;
    bool tiled = false;
    std::uint16_t compression = 1;  // none
    int pages = 1;
    std::uint16_t orientation = 0;  // none
    bool big = false;
    std::vector<std::uint8_t> icc;
};
// Samples from fileSample (c beyond 2 wraps), a grey ramp colour map for a
// palette.
void writeTiff(const std::string& path, int width, int height, const TiffKind& kind);

struct PngKind {
    int colorType = 2;  // RGB
    int depth = 8;
    bool transparentColour = false;
    bool interlaced = false;
    std::vector<std::uint8_t> icc;
};
void writePng(const std::string& path, int width, int height, const PngKind& kind);

// components 1 (grey), 3 (RGB) or 4 (CMYK) of smoothSample; quality 100
// without subsampling; app1 (Exif and the like) when not empty.
void writeJpeg(const std::string& path, int width, int height, int components,
               const std::vector<std::uint8_t>& icc = {}, const std::vector<std::uint8_t>& app1 = {});

// The APP1 segments of a JPEG file.
std::vector<std::vector<std::uint8_t>> jpegApp1(const std::string& path);

}  // namespace fixtures
