/*
 * Converts an image to the bytes of the test format and back; the fake saver and loader go through
 * these two functions and so agree on the layout. The header takes 20 bytes: the 4-byte mark and
 * four 32-bit values in the machine's own byte order. Decoding accepts a file only if its length
 * fits the header exactly.
 */
#include <cstring>

#include "fake_imageio.h"

namespace {

void put32(std::vector<std::uint8_t>& out, std::int32_t v) {
    std::uint8_t b[4];
    std::memcpy(b, &v, 4);
    out.insert(out.end(), b, b + 4);
}

std::int32_t get32(const std::uint8_t* p) {
    std::int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

}  // namespace

std::vector<std::uint8_t> encodeTestImage(const TestImageFile& image) {
    std::vector<std::uint8_t> out{'T', 'F', 'I', '1'};
    put32(out, image.width);
    put32(out, image.height);
    put32(out, image.bits);
    put32(out, static_cast<std::int32_t>(image.icc.size()));
    out.insert(out.end(), image.icc.begin(), image.icc.end());
    out.insert(out.end(), image.rows.begin(), image.rows.end());
    return out;
}

bool decodeTestImage(const std::vector<std::uint8_t>& bytes, TestImageFile& image) {
    if (bytes.size() < 20 || std::memcmp(bytes.data(), "TFI1", 4) != 0) return false;
    // The header goes straight into the caller's image, so after a false result its fields may
    // already have changed and must not be used.
    image.width = get32(&bytes[4]);
    image.height = get32(&bytes[8]);
    image.bits = get32(&bytes[12]);
    const std::int32_t iccLen = get32(&bytes[16]);
    if (image.width <= 0 || image.height <= 0 || iccLen < 0 || (image.bits != 8 && image.bits != 16)) return false;
    const std::size_t rowBytes = static_cast<std::size_t>(image.width) * 3 * (image.bits / 8);
    const std::size_t pixels = rowBytes * static_cast<std::size_t>(image.height);
    // Refuses both cut files and trailing bytes. An 8-bit image of 2 x 1 pixels without a profile
    // has 6 bytes of pixels and must be 26 bytes long.
    if (bytes.size() != 20 + static_cast<std::size_t>(iccLen) + pixels) return false;
    image.icc.assign(bytes.begin() + 20, bytes.begin() + 20 + iccLen);
    image.rows.assign(bytes.begin() + 20 + iccLen, bytes.end());
    return true;
}
