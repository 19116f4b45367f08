// Pieces shared by the block-group denoisers: the block window, the search
// for a group in an SSD map, moving blocks between planes and group
// buffers, and the shrinkage gains of a group spectrum.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "prim/core.h"
#include "qvutils/fftwplan.h"
#include "qvutils/img.h"

namespace qv::blockgroup {

// The value that takes a map position out of the search.
constexpr float kBlanked = 1.0e20f;

// The block transforms are planned on a scratch of this many blocks.
constexpr int kScratchBlocks = 32;

// The floats of a real row padded for an in-place real-to-complex
// transform: n with its lowest bit cleared, plus 2.
inline std::int64_t paddedRow(std::int64_t n) { return (n & ~std::int64_t{1}) + 2; }

// True when a scratch of kScratchBlocks blocks (and so every buffer of a
// group) holds no more floats than an int counts; false for a negative
// block.
bool blockFits(int block);

// The buffers of square blocks in a group, in floats: a block row padded
// for an in-place real transform, one block of rows, a group of
// groupMaximum blocks; rowBytes is rowLength in bytes. All 0 for a block
// below 1 or one that does not fit.
struct Layout {
    int rowLength = 0, rowBytes = 0, sliceLength = 0, groupLength = 0;
};
Layout layoutOf(int block, int groupMaximum);

// The sample at (x, y) of a plane's whole image.
inline float* planeAt(const GIMG<float>& plane, int x, int y) { return prim::pixelAt(plane.base, plane.step, x, y); }

// A plane of the matching plane's size whose region is the whole image.
inline bool coversWholeOf(const GIMG<float>& plane, const GIMG<float>& matching) {
    return plane.width == matching.width && plane.height == matching.height && plane.roiWidth == plane.width &&
           plane.roiHeight == plane.height;
}

// Refuses the planes a denoiser filters against its matching plane of
// `size` before the block matching checks its own planes: 4 when there are
// planes to filter but the first input or output is missing, 2 when their
// regions differ in size from the matching plane's; else 0.
int refuseFirstPlanes(int count, GIMG<float>* const* inputs, GIMG<float>* const* outputs, prim::Size size);

// Refuses the count inputs and outputs after the block matching accepted
// the reference: 4 for a missing plane or image, 2 for one that does not
// cover the whole of the reference; else 0.
int refusePlanes(int count, GIMG<float>* const* inputs, GIMG<float>* const* outputs, const GIMG<float>& reference);

// The forward and inverse plans of a group of `blocks` square blocks,
// planned on a scratch group buffer; raises kErrFftPlan when one cannot be
// made.
void makeGroupPlans(int blocks, int block, float* real, fftwf_complex* spectrum, FftwPlan& forward,
                    FftwPlan& inverse);

// The separable Hamming window of a square block: element (x, y) is
// h(x) h(y), h(n) = 0.54 - 0.46 cos(2 pi n / (N - 1)). Blocks below 3
// samples get a window of ones.
std::unique_ptr<GIMG<float>> makeBlockWindow(int block);

// Sets the map to kBlanked over columns cx - radiusX .. cx + radiusX and
// rows cy - radiusY .. cy + radiusY, clipped to the map.
void blankAround(GIMG<float>& map, int cx, int cy, int radiusX, int radiusY);

// The blocks of one group in plane coordinates, the reference first with
// distance 0, then the matches in the order they were found.
struct GroupEntries {
    static constexpr int kCapacity = 32;
    int xs[kCapacity];
    int ys[kCapacity];
    float distances[kCapacity];
    // The search's own: the smallest candidate of every map row and its
    // column, renewed only in the rows a pick blanks.
    std::vector<float> rowMinima;
    std::vector<int> rowMinimaAt;
};

// Where an SSD map lies: its element (0, 0) is the block at (windowX,
// windowY); its candidates x candidates part holds the distances.
struct GroupSearch {
    int windowX, windowY;
    prim::Size candidates;
    int radiusX, radiusY;  // blanked around the reference and every pick
};

// Picks groups of 4, 8, 12 or 16 blocks (at most groupMaximum): the
// reference and its three best matches always, then four more at a time
// while all four lie within groupFactor x 0.333333 x the sum of the first
// three distances. Returns the group size; entries beyond it hold the
// matches looked at. The map is overwritten.
int searchInFours(GIMG<float>& map, const GroupSearch& search, int blockX, int blockY, int groupMaximum,
                  float groupFactor, GroupEntries& entries);

// Picks the reference and its best matches, in order of distance, until
// one lies beyond the threshold (kept as the entry after the group) or the
// group holds groupMaximum blocks. Returns the group size.
int searchToThreshold(GIMG<float>& map, const GroupSearch& search, int blockX, int blockY, int groupMaximum,
                      float threshold, GroupEntries& entries);

// Copies the block x block samples at (x, y) of a plane into a group slice
// of rowLength floats a row.
void gatherBlock(const GIMG<float>& plane, int x, int y, int block, float* slice, int rowLength);

// slice *= window, then plane at (x, y) += slice, over the window's size.
void addWindowedBlock(float* slice, int rowLength, const GIMG<float>& window, GIMG<float>& plane, int x, int y);

// plane at (x, y) += block, over the block's size.
void addBlock(const GIMG<float>& block, GIMG<float>& plane, int x, int y);

// The sum of count gains in double, the same bits as adding them in index
// order (prim::vectorSum).
double sumOfGains(const float* gains, int count);

// Turns magnitudes A into the ramp gains (A - T) / ((rampTop - 1) T),
// raised to the floor and capped at 1. A ramp without width (T or
// rampTop - 1 not above 0, or not a number) passes the group whole: every
// gain is 1, the limit of a vanishing threshold. A threshold beyond every
// magnitude leaves every gain at the floor.
void rampGains(float* gains, int count, float threshold, float rampTop, float floor);

// Turns magnitudes A into the Wiener gains A^2 / (A^2 + T^2), raised to the
// floor; 1 for a threshold not above 0 or not a number. Every gain lies
// within [floor, 1], however large A or T.
void wienerGains(float* gains, int count, float threshold, float floor);

}  // namespace qv::blockgroup
