/*
 * Denoises a float tile in groups of eight matched 8x8 blocks. Each group is stacked, taken
 * through a 3-D DCT, stripped of its small coefficients, transformed back and added into the tile
 * with a weight that favours sparse groups. A successful setup must come first, as it allocates
 * the tables and the work stack. That stack is a member through which filterGroup and shrinkGroup
 * exchange data, so one object can work on only one tile at a time.
 */
#include "qvenhlib/denoise/dct3dfilter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "prim/arith.h"
#include "prim/copy.h"
#include "prim/memory.h"
#include "prim/simd.h"
#include "prim/vector.h"
#include "qvutils/dct.h"
#include "qvutils/entrychecks.h"
#include "qvutils/errors.h"

namespace qv {
namespace {

constexpr int kBlock = 8;
constexpr int kBlockArea = kBlock * kBlock;
constexpr int kGroup = 8;
// Block l of a group starts at l * 64 in the 512 coefficients.
constexpr int kStack = kBlockArea * kGroup;

// The group's surviving coefficients weigh above this before the gain runs.
constexpr float kGainFloor = 0.05f;
constexpr float kGainStart = 1.05f;

// Does no bounds check of its own; matchesFit has to accept the positions first.
void gatherBlock(const GIMG<float>& image, int x, int y, float* block) {
    for (int m = 0; m < kBlock; ++m) std::memcpy(block + m * kBlock, image.row(y + m) + x, kBlock * sizeof(float));
}

// tile block += weight * filtered block, weights block += weight.
void addBlock(const float* block, float weight, int x, int y, GIMG<float>& tile, GIMG<float>& weights) {
    for (int m = 0; m < kBlock; ++m) {
        float* t = tile.row(y + m) + x;
        float* w = weights.row(y + m) + x;
        const float* b = block + m * kBlock;
        PRIM_SIMD
        for (int c = 0; c < kBlock; ++c) {
            t[c] += weight * b[c];
            w[c] += weight;
        }
    }
}

}  // namespace

CDCT3DFilter::~CDCT3DFilter() { release(); }

// Nulling the pointers lets setup and the destructor both call this, and makes ready() false until
// the next successful setup.
void CDCT3DFilter::release() {
    delete[] coefTable;
    delete[] thresholds;
    prim::vectorFree(stack);
    coefTable = nullptr;
    thresholds = nullptr;
    stack = nullptr;
}

// Returns 1 on success and 0 on refusal. The old buffers go first, so after a refusal filterGroup
// returns 4 instead of running with the earlier table.
int CDCT3DFilter::setup(const CBMMatchGrid& grid, const float* table, float gainWeight) {
    release();
    tileWidth = grid.tileWidth;
    tileHeight = grid.tileHeight;
    blockSize = grid.blockSize;
    groupSize = grid.k;
    this->gainWeight = gainWeight;
    if (blockSize != kBlock || groupSize != kGroup || !allFinite(table, kBlockArea) || !std::isfinite(gainWeight))
        return 0;
    blockArea = kBlockArea;
    stackSize = kStack;
    coefTable = new float[kBlockArea];
    // The table is copied, so the caller's array need not outlive this call.
    std::copy(table, table + kBlockArea, coefTable);
    thresholds = new float[kStack];
    stack = prim::vectorAlloc<float>(kStack);
    if (!stack) raiseCode(kErrWorkStack);
    setThresholdScale(thresholdScale);
    return 1;
}

void CDCT3DFilter::setThresholdScale(float scale) {
    if (!std::isfinite(scale)) return;
    thresholdScale = scale;
    // Before setup only the scale is remembered; setup applies it once the arrays exist.
    if (!thresholds || !coefTable) return;
    // The 64 entries repeat for all eight layers of the stack, so a threshold depends on the place
    // within the block and not on the frequency across the group.
    for (int f = 0; f < kGroup; ++f)
        for (int i = 0; i < kBlockArea; ++i) thresholds[f * kBlockArea + i] = coefTable[i] * scale;
}

bool CDCT3DFilter::ready() const {
    return coefTable && thresholds && stack && blockSize == kBlock && groupSize == kGroup;
}

// Checks the whole match record before filterGroup changes the tile, since the block reads and
// writes rely on it.
bool CDCT3DFilter::matchesFit(const GIMG<float>& tile, const CBMMatchGrid& grid) const {
    if (grid.k != groupSize || grid.refCols < 0 || grid.refRows < 0) return false;
    // Widened before multiplying, so large grid counts do not overflow int.
    const std::int64_t entries = static_cast<std::int64_t>(grid.refCols) * grid.refRows * grid.k;
    if (entries == 0) return true;
    if (!grid.matchIndex || grid.posWidth < 1) return false;
    const std::int64_t positions = static_cast<std::int64_t>(grid.posWidth) * grid.posHeight;
    for (std::int64_t e = 0; e < entries; ++e) {
        // A match is row * posWidth + column. With posWidth 121, entry 250 is column 8, row 2, and
        // in a tile 128 wide the column may be at most 120.
        const int n = grid.matchIndex[e];
        if (n < 0 || n >= positions) return false;
        if (n % grid.posWidth > tile.roiWidth - kBlock || n / grid.posWidth > tile.roiHeight - kBlock) return false;
    }
    return true;
}

// Zeroes the coefficients inside their thresholds, optionally boosts the rest, and returns the
// group's weight.
float CDCT3DFilter::shrinkGroup() {
    float* c = stack;
    const float* t = thresholds;
    int kept = 0;
    if (gainWeight > kGainFloor) {
        float total = 0.0f;
        float keptSum = 0.0f;
        PRIM_SIMD_REDUCTION(+ : total, keptSum, kept)
        for (int i = 0; i < kStack; ++i) {
            const float v = c[i];
            // Both comparisons are strict: a coefficient equal to its threshold survives, and a
            // threshold of 0 removes nothing.
            const bool removed = -t[i] < v && v < t[i];
            total += v;
            keptSum += removed ? 0.0f : v;
            kept += removed ? 0 : 1;
            c[i] = removed ? 0.0f : v;
        }
        // Makes up for part of the removed sum. With total 120, keptSum 100 and gainWeight 0.5 the
        // gain is about 1.1, unless maxGain is lower. The 0.001 avoids a division by 0 when
        // nothing was kept.
        const float gain = std::min(maxGain, (total / (keptSum + 0.001f) - 1.0f) * gainWeight + 1.0f);
        // Coefficient 0 carries the group's mean, so it is left out to keep the brightness.
        if (gain > kGainStart) prim::vectorMulC(c + 1, gain, c + 1, kStack - 1);
    } else {
        PRIM_SIMD_REDUCTION(+ : kept)
        for (int i = 0; i < kStack; ++i) {
            const float v = c[i];
            const bool removed = -t[i] < v && v < t[i];
            kept += removed ? 0 : 1;
            c[i] = removed ? 0.0f : v;
        }
    }
    // Nine survivors give 0.1 and none gives 1, so groups that reduce to few coefficients count
    // more where blocks overlap. The added 1 keeps the divisor above 0.
    return 1.0f / static_cast<float>(kept + 1);
}

int CDCT3DFilter::filterGroup(GIMG<float>& tile, const CBMMatchGrid& grid, float thresholdScale) {
    if (!ready() || tile.roiWidth != tileWidth || tile.roiHeight != tileHeight || !usableImage(tile) ||
        !allFinite({thresholdScale, epsilon, gainWeight, maxGain}) || !matchesFit(tile, grid))
        return 4;
    setThresholdScale(thresholdScale);
    const prim::Size roi{tileWidth, tileHeight};
    // Groups read the unfiltered copy; the tile becomes the numerator and
    // `weights` the denominator, both starting at epsilon.
    GIMG<float> source(tileWidth, tileHeight);
    prim::copy(tile.data, tile.step, source.data, source.step, roi);
    GIMG<float> weights(tileWidth, tileHeight);
    prim::set(epsilon, weights.data, weights.step, roi);
    // A pixel that no block covers ends as epsilon * source / epsilon, which is its own value
    // again for a non-zero epsilon.
    prim::mulC(epsilon, tile.data, tile.step, roi);

    const int references = grid.refCols * grid.refRows;
    for (int q = 0; q < references; ++q) {
        const int* match = grid.matchIndex + static_cast<std::int64_t>(q) * grid.k;
        for (int l = 0; l < kGroup; ++l)
            gatherBlock(source, match[l] % grid.posWidth, match[l] / grid.posWidth, stack + l * kBlockArea);
        nDCT8x8x8Serial(stack);
        const float weight = shrinkGroup();
        nIDCT8x8x8Serial(stack);
        for (int l = 0; l < kGroup; ++l)
            addBlock(stack + l * kBlockArea, weight, match[l] % grid.posWidth, match[l] / grid.posWidth, tile,
                     weights);
    }
    // Turns the sums into the weighted mean of all blocks that overlap at a pixel.
    prim::divInPlace(weights.data, weights.step, tile.data, tile.step, roi);
    source.release();
    weights.release();
    return 0;
}

}  // namespace qv
