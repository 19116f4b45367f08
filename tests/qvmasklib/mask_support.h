// Fixtures of the mask refinement tests: 8-bit maps and masks filled from a
// function, colour guides as three planes sharing one row step (with a
// padded step, so that a mix-up of width and step shows), and a two-colour
// scene whose true alpha is known.
#pragma once

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "qvutils/img.h"

using Map = qv::GIMG<unsigned char>;
using MapPtr = std::unique_ptr<Map>;

inline MapPtr makeMap(int w, int h, const std::function<int(int, int)>& value) {
    auto m = std::make_unique<Map>(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) m->row(y)[x] = static_cast<unsigned char>(value(x, y));
    return m;
}

inline std::vector<int> samples(const Map& m) {
    std::vector<int> v;
    for (int y = 0; y < m.roiHeight; ++y)
        for (int x = 0; x < m.roiWidth; ++x) v.push_back(m.row(y)[x]);
    return v;
}

// Three 8-bit planes in one block with a row step wider than the width.
struct Guide {
    int width, height, step;
    std::vector<unsigned char> block;
    const unsigned char* planes[3];

    Guide(int w, int h, const std::function<void(int, int, unsigned char*)>& rgb)
        : width(w), height(h), step(w + 5), block(static_cast<std::size_t>(3) * (w + 5) * h, 0) {
        for (int k = 0; k < 3; ++k) planes[k] = block.data() + static_cast<std::size_t>(k) * step * h;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                unsigned char c[3];
                rgb(x, y, c);
                for (int k = 0; k < 3; ++k) block[static_cast<std::size_t>(k) * step * h + y * step + x] = c[k];
            }
    }
    unsigned char at(int k, int x, int y) const { return planes[k][y * step + x]; }
    // The same colours interleaved, with a padded row step.
    std::vector<unsigned char> interleaved(int* rowStep) const {
        *rowStep = 3 * width + 7;
        std::vector<unsigned char> rgb(static_cast<std::size_t>(*rowStep) * height, 0);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int k = 0; k < 3; ++k) rgb[y * *rowStep + 3 * x + k] = at(k, x, y);
        return rgb;
    }
};

// Float planes of the guide's colours / 255, each with a different row
// step (plane k is k * 3 samples wider than the region).
struct FloatGuide {
    std::unique_ptr<qv::GIMG<float>> p[3];
    qv::GIMG<float>* planes[3];
    explicit FloatGuide(const Guide& g) {
        for (int k = 0; k < 3; ++k) {
            p[k] = std::make_unique<qv::GIMG<float>>(g.width + 3 * k, g.height);
            p[k]->roiWidth = g.width;
            for (int y = 0; y < g.height; ++y)
                for (int x = 0; x < g.width; ++x) p[k]->row(y)[x] = g.at(k, x, y) / 255.0f;
            planes[k] = p[k].get();
        }
    }
};

// Two colours mixed by an alpha that rises from 0 to 1 across a band of
// columns: the matting model holds exactly (alpha is affine in colour), so
// refinement should find alpha up to the 8-bit rounding of the image.
struct TwoColourScene {
    static constexpr unsigned char fg[3] = {210, 70, 40};
    static constexpr unsigned char bg[3] = {30, 110, 220};
    int width, height, rampStart, rampEnd;  // alpha 0 up to rampStart, 1 from rampEnd

    double alpha(int x, int y) const {
        // The ramp leans with y so that the edge is no image column.
        const double t = (x + 0.25 * y - rampStart) / static_cast<double>(rampEnd - rampStart);
        return std::clamp(t, 0.0, 1.0);
    }
    Guide guide() const {
        return Guide(width, height, [&](int x, int y, unsigned char* c) {
            const double a = alpha(x, y);
            for (int k = 0; k < 3; ++k) c[k] = static_cast<unsigned char>(std::lround(a * fg[k] + (1 - a) * bg[k]));
        });
    }
    // 0 / 255 where alpha is certain and `margin` columns beyond; 128 in the
    // undetermined band.
    MapPtr trimap(int margin) const {
        return makeMap(width, height, [&](int x, int y) {
            const double t = x + 0.25 * y;
            if (t < rampStart - margin) return 0;
            if (t > rampEnd + margin) return 255;
            return 128;
        });
    }
    unsigned char truth(int x, int y) const { return static_cast<unsigned char>(std::lround(255 * alpha(x, y))); }
};
