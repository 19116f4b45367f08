// The library's own view of an image: RGB rows with 8 or 16 bits a sample
// (16-bit on the 0..32768 scale), the ICC profile, and the error type every
// reader and writer throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace qvio {

// A failure in a sentence that names the file.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How large an image may be: at most maxPixels, rows that fit the record's
// 32-bit row bytes, and bytesToEdit within the memory available (negative:
// what the system has available when the load starts). Tests and the fuzzer
// lower both.
struct Limits {
    std::int64_t maxPixels = std::int64_t{1} << 30;
    std::int64_t availableBytes = -1;
};

// The memory that must be available to load and edit an image: its rows and
// what editing adds to them (misc/memory.h), with the share of the memory
// available that stays for the rest of the system.
std::int64_t bytesToEdit(std::int64_t width, std::int64_t height, int bits);

enum class Format { Tiff, Png, Jpeg };

struct Image {
    int width = 0;
    int height = 0;
    int bits = 8;                 // 8 or 16
    std::int64_t rowBytes = 0;    // width * 3 * bytes a sample, no padding
    std::unique_ptr<std::uint8_t[]> pixels;
    std::vector<std::uint8_t> icc;

    std::uint8_t* row(std::int64_t y) { return pixels.get() + y * rowBytes; }
    std::uint16_t* row16(std::int64_t y) { return reinterpret_cast<std::uint16_t*>(row(y)); }
    const std::uint8_t* row(std::int64_t y) const { return pixels.get() + y * rowBytes; }
    const std::uint16_t* row16(std::int64_t y) const { return reinterpret_cast<const std::uint16_t*>(row(y)); }
};

// Rows of an image to be written; nothing is owned.
struct ImageView {
    const std::uint8_t* pixels = nullptr;
    std::int64_t rowBytes = 0;
    int width = 0;
    int height = 0;
    int bits = 8;
    const std::uint8_t* icc = nullptr;
    std::int64_t iccLen = 0;

    const std::uint8_t* row(std::int64_t y) const { return pixels + y * rowBytes; }
    const std::uint16_t* row16(std::int64_t y) const { return reinterpret_cast<const std::uint16_t*>(row(y)); }
};

ImageView viewOf(const Image& image);

// Allocates the rows of a width x height image with the given bits, or
// throws Error naming `path` when the size is out of limits (with the memory
// it needs and the memory available) or memory runs out. Sizes are computed
// in 64 bits.
Image allocateImage(const std::string& path, std::int64_t width, std::int64_t height, int bits,
                    const Limits& limits);

// Checks a view before it is written: positive size, 8 or 16 bits, rows
// present and long enough, a profile length that is not negative.
void checkView(const std::string& path, const ImageView& view);

// "<kind>" refusal for a file that could not be written back unchanged.
[[noreturn]] void refuse(const std::string& path, const std::string& kind);
// A damaged or incomplete file, with the decoder's own words.
[[noreturn]] void damaged(const std::string& path, const std::string& detail);

std::string quoted(const std::string& path);

}  // namespace qvio
