// Frame sequences cut from the sample photographs, panned by known amounts,
// for the tests of the video filters (displacement searches, temporal
// filters, deinterlacers).
//
// The photographs are copied into the build tree by the CTest fixture
// "sample_photos" (scripts/sample-photo.sh); a test program that uses them
// is built with TESSORA_SAMPLE_PHOTOS naming that folder. Where the copy is
// missing the installed python3-skimage files are read; where neither
// exists loadSamplePhoto returns an empty photo and the test skips
// (GTEST_SKIP) with the message of missingPhotoMessage.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "qvio/formats.h"

namespace frames {

// Interleaved 8-bit pixels of `channels` samples, rows without padding.
struct Frame {
    int width = 0;
    int height = 0;
    int channels = 3;
    std::vector<std::uint8_t> samples;

    bool empty() const { return samples.empty(); }
    std::uint8_t* pixel(int x, int y) {
        return samples.data() + (static_cast<std::size_t>(y) * width + x) * channels;
    }
    const std::uint8_t* pixel(int x, int y) const {
        return samples.data() + (static_cast<std::size_t>(y) * width + x) * channels;
    }
    int rowBytes() const { return width * channels; }
};

inline std::string samplePhotoPath(const std::string& name) {
#ifdef TESSORA_SAMPLE_PHOTOS
    const std::string copy = std::string(TESSORA_SAMPLE_PHOTOS) + "/" + name + ".png";
    if (std::filesystem::exists(copy)) return copy;
#endif
    return "/usr/lib/python3/dist-packages/skimage/data/" + name + ".png";
}

inline std::string missingPhotoMessage(const std::string& name) {
    return name + ".png is not available (python3-skimage, or the sample_photos fixture)";
}

// "coffee" (600 x 400), "astronaut" (512 x 512) or "motorcycle_left"
// (741 x 500) as 8-bit RGB; empty when the file is missing.
inline Frame loadSamplePhoto(const std::string& name) {
    const std::string path = samplePhotoPath(name);
    Frame photo;
    if (!std::filesystem::exists(path)) return photo;
    const qvio::Image image = qvio::loadPng(path, qvio::Limits{});
    photo.width = image.width;
    photo.height = image.height;
    photo.samples.resize(static_cast<std::size_t>(image.width) * image.height * 3);
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* r = image.row(y);
        for (int x = 0; x < 3 * image.width; ++x)
            photo.samples[static_cast<std::size_t>(y) * image.width * 3 + x] =
                image.bits == 16 ? static_cast<std::uint8_t>(reinterpret_cast<const std::uint16_t*>(r)[x] >> 8)
                                 : r[x];
    }
    return photo;
}

// `count` frames of width x height cut from the photo while the scene moves
// by (stepX, stepY) pixels a frame: frame f shows at (x, y) the photo's
// pixel (originX + x - f * stepX, originY + y - f * stepY). So the content
// at (x, y) of frame f sits at (x + k * stepX, y + k * stepY) in frame
// f + k. Every cut must lie inside the photo (the function asserts nothing:
// choose the origin with room for the whole pan).
inline std::vector<Frame> panFrames(const Frame& photo, int count, int width, int height, int originX, int originY,
                                    int stepX, int stepY) {
    std::vector<Frame> out(static_cast<std::size_t>(count));
    for (int f = 0; f < count; ++f) {
        Frame& frame = out[static_cast<std::size_t>(f)];
        frame.width = width;
        frame.height = height;
        frame.channels = 3;
        frame.samples.resize(static_cast<std::size_t>(width) * height * 3);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const std::uint8_t* s = photo.pixel(originX + x - f * stepX, originY + y - f * stepY);
                std::uint8_t* d = frame.pixel(x, y);
                d[0] = s[0];
                d[1] = s[1];
                d[2] = s[2];
            }
    }
    return out;
}

// The same frames as 4-byte pixels: R, G, B at bytes colourOffset ..
// colourOffset + 2 (0 for RGBx, 1 for xRGB) and `fill` in the fourth byte.
inline Frame withFourthByte(const Frame& rgb, int colourOffset, std::uint8_t fill = 0) {
    Frame out;
    out.width = rgb.width;
    out.height = rgb.height;
    out.channels = 4;
    out.samples.assign(static_cast<std::size_t>(rgb.width) * rgb.height * 4, fill);
    for (int y = 0; y < rgb.height; ++y)
        for (int x = 0; x < rgb.width; ++x)
            for (int c = 0; c < 3; ++c) out.pixel(x, y)[colourOffset + c] = rgb.pixel(x, y)[c];
    return out;
}

// BT.601 luma of an RGB frame, rounded: a one-channel frame.
inline Frame lumaOf(const Frame& rgb) {
    Frame out;
    out.width = rgb.width;
    out.height = rgb.height;
    out.channels = 1;
    out.samples.resize(static_cast<std::size_t>(rgb.width) * rgb.height);
    for (int y = 0; y < rgb.height; ++y)
        for (int x = 0; x < rgb.width; ++x) {
            const std::uint8_t* p = rgb.pixel(x, y);
            out.pixel(x, y)[0] = static_cast<std::uint8_t>((299 * p[0] + 587 * p[1] + 114 * p[2] + 500) / 1000);
        }
    return out;
}

}  // namespace frames
