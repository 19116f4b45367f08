// Controls shared by the multi-frame kernels (temporal filter, 2x
// enlargers): the 8-bit factors derived from the float settings, the
// spatial candidate pairs on the pixel grid, and the copy of a plane
// region that shows a diagnostic map.
#pragma once

#include <cstdint>

#include "prim/copy.h"
#include "prim/core.h"
#include "qvutils/safeint.h"
#include "zazor/imagebuf.h"

namespace zazor::detail {

struct Offset {
    int x, y;
};

// Spatial candidates on the pixel grid: the centre frame at p + o and p - o,
// one o of every opposite pair within three pixels (the temporal filter and
// the enlargers' phase 0).
inline constexpr Offset kGridPairs[16] = {{0, -1}, {1, -3}, {1, -2}, {1, -1}, {1, 0},  {1, 1},  {1, 2},  {1, 3},
                                          {2, -3}, {2, -1}, {2, 1},  {2, 3},  {3, -2}, {3, -1}, {3, 1}, {3, 2}};

inline std::uint8_t truncToByte(double v) { return qv::truncKeepLowBits<std::uint8_t>(v); }

// How one kernel call (or one phase) weighs its candidates. A scale of 64
// leaves a key as it is; above 64 it penalises that kind of candidate.
struct CandidateControls {
    std::uint8_t chromaFactor;
    std::uint8_t spatialScale;
    std::uint8_t temporalScale;
    bool spatialOn;
    bool temporalOn;
};

inline CandidateControls candidateControls(float chromaWeight, float balance) {
    const double b = balance;
    CandidateControls c;
    c.chromaFactor = truncToByte(static_cast<double>(chromaWeight) * 64.0);
    c.spatialScale = b > 0.5 ? truncToByte(b * 128.0) : 64;
    c.temporalScale = b <= 0.5 ? truncToByte((1.0 - b) * 128.0) : 64;
    c.spatialOn = b < 0.95;
    c.temporalOn = b > 0.05;
    return c;
}

// The whole of `map` over `plane` at (x, y).
template <class T>
void showMap(const ImageBuf<T>& map, T* plane, int step, int x, int y) {
    prim::copy(static_cast<const T*>(map.data), map.step, prim::pixelAt(plane, step, x, y), step,
               {map.size.width, map.size.height});
}

}  // namespace zazor::detail
