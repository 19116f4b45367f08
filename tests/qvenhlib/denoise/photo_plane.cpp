/*
 * Turns the top-left part of an installed 8-bit photograph into a float luminance plane, and
 * returns null when the photograph cannot serve, so that callers can skip their test.
 */
#include "photo_plane.h"

#include <algorithm>
#include <filesystem>

#include "qvio/formats.h"

namespace denoise_test {

std::unique_ptr<qv::GIMG<float>> photoLuminance(const std::string& name, int width, int height) {
    const std::string path = "/usr/lib/python3/dist-packages/skimage/data/" + name;
    if (!std::filesystem::exists(path)) return nullptr;
    const qvio::Image photo = qvio::loadPng(path, qvio::Limits{});
    // Dividing by 255 below needs 8-bit samples, and a photograph smaller than the request would
    // be read past its edge.
    if (photo.bits != 8 || photo.width < width || photo.height < height) return nullptr;
    auto plane = std::make_unique<qv::GIMG<float>>(width, height);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* rgb = photo.row(y);
        float* out = plane->row(y);
        for (int x = 0; x < width; ++x)
            out[x] = (0.299f * rgb[3 * x] + 0.587f * rgb[3 * x + 1] + 0.114f * rgb[3 * x + 2]) / 255.0f;
    }
    return plane;
}

}  // namespace denoise_test
