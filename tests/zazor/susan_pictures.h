// Pictures for the SUSAN tests: rows back to back, made from a function,
// from fixed noise or from a scikit-image sample photograph; guards for the
// thread count, the vector path and injected allocation failures.
#pragma once

#include <png.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "prim/memory.h"
#include "zazor/qvsnfilter.h"

namespace susan_fixtures {

using Bytes = std::vector<std::uint8_t>;

struct Picture {
    int width = 0, height = 0, channels = 1;
    Bytes px;
    std::uint8_t* data() { return px.data(); }
    std::uint8_t& at(int x, int y, int c = 0) { return px[(static_cast<std::size_t>(y) * width + x) * channels + c]; }
};

inline Picture makePicture(int w, int h, int channels, const std::function<int(int, int, int)>& value) {
    Picture p{w, h, channels, Bytes(static_cast<std::size_t>(w) * h * channels)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) p.at(x, y, c) = static_cast<std::uint8_t>(value(x, y, c));
    return p;
}

inline Picture flat(int w, int h, int value, int channels = 1) {
    return makePicture(w, h, channels, [=](int, int, int) { return value; });
}

// Uniform noise in [lo, hi], the same for every run.
inline Picture noise(int w, int h, int lo, int hi, unsigned seed = 7, int channels = 1) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> u(lo, hi);
    return makePicture(w, h, channels, [&](int, int, int) { return u(rng); });
}

// A sample photograph (grey or RGB), or nothing when scikit-image's data
// is not installed.
inline std::optional<Picture> photo(const std::string& name, int channels) {
    const std::string path = "/usr/lib/python3/dist-packages/skimage/data/" + name;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
    image.format = channels == 1 ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
    Picture p{static_cast<int>(image.width), static_cast<int>(image.height), channels, Bytes(PNG_IMAGE_SIZE(image))};
    if (!png_image_finish_read(&image, nullptr, p.px.data(), 0, nullptr)) return std::nullopt;
    return p;
}

// The w x h block of p whose top-left pixel is (x0, y0).
inline Picture crop(const Picture& p, int x0, int y0, int w, int h) {
    Picture c{w, h, p.channels, Bytes(static_cast<std::size_t>(w) * h * p.channels)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < p.channels; ++k)
                c.at(x, y, k) = p.px[(static_cast<std::size_t>(y0 + y) * p.width + x0 + x) * p.channels + k];
    return c;
}

class PortablePath {
public:
    PortablePath() { zazor::susan_test_hooks::useVectorPath(false); }
    ~PortablePath() { zazor::susan_test_hooks::useVectorPath(true); }
};

// Every allocation of the primitives' allocator fails while it lives.
class NoMemory {
public:
    NoMemory() { prim::test_hooks::failImageAllocations(-1); }
    ~NoMemory() { prim::test_hooks::failImageAllocations(0); }
};

// The int a call throws, or 0.
template <class Fn>
int thrownCode(Fn&& fn) {
    try {
        fn();
    } catch (int code) {
        return code;
    }
    return 0;
}

}  // namespace susan_fixtures
