// Float planes for the tests of the edge-preserving filters: filled from a
// function, copied, compared, and a grey photograph from scikit-image's
// sample data when that package is installed.
#pragma once

#include <png.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../../support/image_pixels.h"
#include "qvutils/img.h"

using Plane = qv::GIMG<float>;
using PlanePtr = std::unique_ptr<Plane>;

inline PlanePtr makePlane(int w, int h, const std::function<float(int, int)>& value) {
    auto p = std::make_unique<Plane>(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p->row(y)[x] = value(x, y);
    return p;
}

inline PlanePtr copyOf(const qv::IMG<float, 1>& src) {
    return makePlane(src.width, src.height, [&](int x, int y) { return src.row(y)[x]; });
}

// Uniform noise in [lo, hi), the same for every run.
inline PlanePtr noisePlane(int w, int h, float lo, float hi, unsigned seed = 7) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(lo, hi);
    return makePlane(w, h, [&](int, int) { return u(rng); });
}

inline float maxAbsDiff(const qv::IMG<float, 1>& a, const qv::IMG<float, 1>& b) {
    float worst = 0.0f;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) worst = std::fmax(worst, std::fabs(a.row(y)[x] - b.row(y)[x]));
    return worst;
}

// The grey levels of a sample photograph as a plane of 0..1, or null when
// the file is not there.
inline PlanePtr samplePhoto(const std::string& name) {
    const std::string path = "/usr/lib/python3/dist-packages/skimage/data/" + name;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return nullptr;
    image.format = PNG_FORMAT_GRAY;
    std::vector<unsigned char> grey(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, grey.data(), 0, nullptr)) return nullptr;
    const int w = static_cast<int>(image.width);
    return makePlane(w, static_cast<int>(image.height),
                     [&](int x, int y) { return grey[static_cast<std::size_t>(y) * w + x] / 255.0f; });
}
