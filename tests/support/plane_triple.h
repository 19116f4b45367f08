// Three float engine planes filled from a function of (x, y), for the tests
// of the planar colour helpers and the effect's stages.
#pragma once

#include <functional>
#include <memory>

#include "qvutils/img.h"

struct Triple {
    std::unique_ptr<qv::GIMG<float>> p[3];
    qv::IMG<float, 1>* ptr[3];
    // rgb(x, y, v) writes the three samples of a pixel. Plane 1 may be wider
    // than the others by extraStep1 pixels: a different row step over the
    // same region.
    Triple(int w, int h, const std::function<void(int, int, float*)>& rgb, int extraStep1 = 0) {
        for (int k = 0; k < 3; ++k) {
            const int width = k == 1 ? w + extraStep1 : w;
            p[k] = std::make_unique<qv::GIMG<float>>(width, h);
            p[k]->roiWidth = w;
            ptr[k] = p[k].get();
        }
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                float v[3];
                rgb(x, y, v);
                for (int k = 0; k < 3; ++k) p[k]->row(y)[x] = v[k];
            }
    }
    float at(int k, int x, int y) const { return p[k]->row(y)[x]; }
};
