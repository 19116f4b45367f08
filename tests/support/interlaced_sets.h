// Interlaced sequences of a moving photographed scene, and the true frames
// they were made from, for the tests of the deinterlacers.
//
// The scene S(t) at field time t is a crop of the photograph panned by
// v * t (frame_sequences.h's panFrames, one field period a step). Frame f
// of the interlaced set takes the rows of one field from S(2f) and the
// other field's rows from S(2f + 1): with the top field first, the top
// rows (0, 2, 4, ...) are the earlier ones. Velocities are given in half
// pixels a field period; an odd one makes every S(t) from a crop twice the
// size panned by whole pixels, reduced by the mean of every 2 x 2 block
// (rounded, halves up).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "frame_sequences.h"

namespace frames {

struct InterlacedSet {
    std::vector<Frame> frames;  // the interlaced frames
    std::vector<Frame> truth;   // S(t) for t = 0 .. 2 * frames - 1
};

// The mean of every 2 x 2 block.
inline Frame halve(const Frame& big) {
    Frame out;
    out.width = big.width / 2;
    out.height = big.height / 2;
    out.channels = big.channels;
    out.samples.resize(static_cast<std::size_t>(out.width) * out.height * out.channels);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            for (int c = 0; c < out.channels; ++c) {
                const int sum = big.pixel(2 * x, 2 * y)[c] + big.pixel(2 * x + 1, 2 * y)[c] +
                                big.pixel(2 * x, 2 * y + 1)[c] + big.pixel(2 * x + 1, 2 * y + 1)[c];
                out.pixel(x, y)[c] = static_cast<std::uint8_t>((sum + 2) / 4);
            }
    return out;
}

// Frame of the rows of `top` at even rows and of `bottom` at odd rows.
inline Frame weave(const Frame& top, const Frame& bottom) {
    Frame out = top;
    const std::size_t row = static_cast<std::size_t>(top.rowBytes());
    for (int y = 1; y < top.height; y += 2)
        std::copy(bottom.samples.begin() + y * row, bottom.samples.begin() + (y + 1) * row,
                  out.samples.begin() + y * row);
    return out;
}

// `count` interlaced frames of width x height from the photo, the scene
// panned by (halfX / 2, halfY / 2) pixels a field period. The crop starts
// at (originX, originY) of the photo at field time 0; choose it with room
// for the whole pan (2 * count field periods; twice the coordinates for
// odd velocities, whose crop is taken at twice the size).
inline InterlacedSet interlacedPan(const Frame& photo, int count, int width, int height, int originX, int originY,
                                   int halfX, int halfY, bool topFieldFirst) {
    InterlacedSet set;
    const bool half = (halfX % 2 != 0) || (halfY % 2 != 0);
    if (half) {
        for (const Frame& big : panFrames(photo, 2 * count, 2 * width, 2 * height, originX, originY, halfX, halfY))
            set.truth.push_back(halve(big));
    } else {
        set.truth = panFrames(photo, 2 * count, width, height, originX, originY, halfX / 2, halfY / 2);
    }
    for (int f = 0; f < count; ++f) {
        const Frame& early = set.truth[static_cast<std::size_t>(2 * f)];
        const Frame& late = set.truth[static_cast<std::size_t>(2 * f + 1)];
        set.frames.push_back(topFieldFirst ? weave(early, late) : weave(late, early));
    }
    return set;
}

}  // namespace frames
