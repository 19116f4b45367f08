// Where an interleaved image of width x height sits in a set of planes
// whose regions are larger: limited to the first plane's region and centred
// in it (offsets rounded down). Shared by the plane converters.
#pragma once

#include <algorithm>

#include "qvutils/borders.h"
#include "qvutils/img.h"

namespace qv {

struct Centred {
    int w = 0, h = 0;        // the part of the image that is converted
    int offX = 0, offY = 0;  // its origin in every plane's region
    int W = 0, H = 0;        // the first plane's region

    template <class T>
    Centred(const IMG<T, 1>* plane, int width, int height)
        : w(std::min(width, plane->roiWidth)),
          h(std::min(height, plane->roiHeight)),
          W(plane->roiWidth),
          H(plane->roiHeight) {
        offX = (W - w) / 2;
        offY = (H - h) / 2;
    }

    bool empty() const { return w <= 0 || h <= 0; }

    template <class T>
    T* at(IMG<T, 1>* plane, int y) const {
        return plane->row(offY + y) + offX;
    }

    // Repeat the converted block's edge rows and columns into the margins.
    template <class T>
    void fillMargins(IMG<T, 1>* plane) const {
        replicateBorder(plane, offX, offY, W - w - offX, H - h - offY);
    }
};

}  // namespace qv
