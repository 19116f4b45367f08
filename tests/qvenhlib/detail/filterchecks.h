// Checks every filter of the family must pass: the same bits on one thread
// and on many, and a region of interest processed as a plane of its own.
#pragma once

#include <gtest/gtest.h>
#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "../../support/threads.h"
#include "planes.h"

// One filter run from fixed inputs, its results as floats.
using FilterRun = std::function<std::vector<float>()>;
using NamedRun = std::pair<const char*, FilterRun>;

template <std::size_t N>
void expectSameBitsOnOneAndEightThreads(const NamedRun (&runs)[N]) {
    for (const auto& [what, run] : runs) {
        SCOPED_TRACE(what);
        EXPECT_EQ(onThreads(1, run), onThreads(8, run));
    }
}

// process() on a copy of `in` whose region starts at (left, top) and ends
// `right` and `bottom` samples before the far edges, and on that region
// copied into a plane of its own: the region must come out as the plane
// alone did, and nothing outside it may change.
inline void expectRegionProcessedAlone(const Plane& in, int left, int top, int right, int bottom,
                                       const std::function<void(Plane&)>& process) {
    PlanePtr framed = copyOf(in);
    framed->setRoi(left, top);
    framed->roiWidth -= right;
    framed->roiHeight -= bottom;
    const int w = framed->roiWidth, h = framed->roiHeight;
    PlanePtr alone = makePlane(w, h, [&](int x, int y) { return in.row(y + top)[x + left]; });
    process(*framed);
    process(*alone);
    framed->resetRoi();
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            const bool inside = x >= left && x < left + w && y >= top && y < top + h;
            ASSERT_EQ(framed->row(y)[x], inside ? alone->row(y - top)[x - left] : in.row(y)[x]) << x << "," << y;
        }
}
