// Whole-plane copies of the denoise drivers.
#pragma once

#include <algorithm>
#include <memory>

#include "prim/copy.h"
#include "qvutils/img.h"

namespace qv::nl_planes {

// A new plane holding p's region.
inline std::unique_ptr<GIMG<float>> copyOf(const GIMG<float>& p) {
    auto c = std::make_unique<GIMG<float>>(p.roiWidth, p.roiHeight);
    c->status = prim::copy(p.data, p.step, c->data, c->step, p.roiSize());
    return c;
}

// The part of `from` that fits into `to`, at the origin.
inline void copyInto(const GIMG<float>& from, GIMG<float>& to) {
    to.status = prim::copy(from.data, from.step, to.data, to.step,
                           {std::min(from.roiWidth, to.roiWidth), std::min(from.roiHeight, to.roiHeight)});
}

}  // namespace qv::nl_planes
