/*
 * Converts between image files and the host's in-memory image through the qvImageIO library,
 * turning the character strings it throws into an empty or false result plus an optional message;
 * loading copies the library's rows, while saving lends it the image's own buffers.
 */
#include "standin/imagefiles.h"

#include <cstdint>
#include <cstring>

#include "qvimageio.h"

namespace standin {

std::optional<HostImage> loadImageFile(const std::string& path, char** argv, std::string* error) {
    ImageIOParams io{};
    try {
        if (qvImageLoad(path.c_str(), &io, argv, 0) != 0) {
            if (error) *error = "cannot read " + path;
            return std::nullopt;
        }
    } catch (const char* text) {
        // Copied at once, since the library keeps the text only until the thread's next call.
        if (error) *error = text;
        return std::nullopt;
    }
    HostImage image;
    image.width = io.width;
    image.height = io.height;
    image.bits = io.bits == 8 ? 8 : 16;
    // A byte pointer for both depths, because rowBytes counts bytes, not samples.
    const auto* rows = io.bits == 8 ? io.rgb8 : reinterpret_cast<const std::uint8_t*>(io.rgb16);
    const std::int64_t length = image.rowBytes();
    image.pixels.resize(static_cast<std::size_t>(length * image.height));
    // Copied row by row because the library's row stride may exceed the image's own row length.
    for (std::int64_t y = 0; y < image.height; ++y)
        std::memcpy(image.pixels.data() + y * length, rows + y * io.rowBytes, static_cast<std::size_t>(length));
    if (io.icc && io.iccLen > 0) image.icc.assign(io.icc, io.icc + io.iccLen);
    return image;
}

bool saveImageFile(const std::string& path, HostImage& image, std::string* error) {
    ImageIOParams io{};
    io.width = image.width;
    io.height = image.height;
    io.rowBytes = static_cast<std::int32_t>(image.rowBytes());
    io.bits = image.bits;
    if (image.bits == 8)
        io.rgb8 = image.pixels.data();
    else
        io.rgb16 = reinterpret_cast<std::uint16_t*>(image.pixels.data());
    // No profile is passed as null with length 0.
    io.icc = image.icc.empty() ? nullptr : image.icc.data();
    io.iccLen = static_cast<std::int32_t>(image.icc.size());
    try {
        qvImageSave(path.c_str(), &io, 0);
    } catch (const char* text) {
        if (error) *error = text;
        return false;
    }
    return true;
}

}  // namespace standin
