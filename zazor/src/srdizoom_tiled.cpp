/*
 * Runs the deinterlacing, temporal and 2x enlarging kernels over frames too large to filter in one
 * piece, block by block. Each driver checks its arguments, takes a block size with margins, places
 * an iterator and allocates one buffer per frame. For each place it then loads the same rectangle
 * of every frame, runs the kernel and writes only the core to dst. The margins give the kernel
 * neighbours around the core, and their own results are dropped. The temporal and 2x drivers also
 * report progress after each block and stop when the callback returns 0.
 */
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "entrycheck.h"
#include "zazor/blocktiles.h"
#include "zazor/fielddeinterlace.h"
#include "zazor/framedrivers.h"
#include "zazor/tileddrivers.h"

namespace zazor {

namespace {

// Rounding makes a block at most one pixel longer than the frame, which copyBlockFromRgbx_8u still
// accepts because such a block cannot pass both edges.
int evenUp(int v) { return v + (v & 1); }
// At least one cell, since the block sizes and progressStep divide by the result.
int cellsOf(int extent, int cell) { return std::max(1, extent / cell); }

// Packed block buffers from the heap; empty when one cannot be had.
class Blocks {
public:
    // The buffers start with undefined contents; copyBlocksIn fills them before a kernel reads
    // them.
    Blocks(int count, std::size_t bytes) {
        for (int i = 0; i < count; ++i) {
            buffers_.emplace_back(new (std::nothrow) unsigned char[bytes]);
            if (!buffers_.back()) {
                // Frees the buffers already made. Only buffers_ is emptied, so empty() must be
                // asked before data() or an index is used.
                buffers_.clear();
                return;
            }
            pointers_.push_back(buffers_.back().get());
        }
    }
    bool empty() const { return buffers_.empty(); }
    unsigned char* const* data() const { return pointers_.data(); }
    unsigned char* operator[](int i) const { return pointers_[static_cast<std::size_t>(i)]; }

private:
    std::vector<std::unique_ptr<unsigned char[]>> buffers_;
    // The same buffers as plain pointers in the same order, for kernels that take an array of
    // frames; buffers_ owns the memory.
    std::vector<unsigned char*> pointers_;
};

// Every frame's block at the iterator into its buffer.
void copyBlocksIn(const Blocks& blocks, unsigned char* const* fields, int count, int srcStride, int width, int height,
                  const TiledBlockSize& size, const BlockTileIterator& it) {
    // All frames are read at one position, so an offset means the same picture point in each
    // buffer. Filling every buffer anew also replaces what the kernel left from the block before.
    for (int i = 0; i < count; ++i)
        copyBlockFromRgbx_8u(blocks[i], 3 * size.blockWidth, size.blockWidth, size.blockHeight, fields[i], srcStride,
                             width, height, it.x, it.y);
}

// Progress after a block: 1 to go on, 0 to stop.
int reportBlock(FrameProgressFn progress, void* user, int& counter, int step) {
    // The counter moves before the call, so the callback hears the progress including this block.
    // Without a callback the work always goes on.
    counter += step;
    return !progress || progress(user, counter) != 0;
}

// The progress step: the permille span over the grid's cells, at least 1.
int progressStep(int startPermille, int endPermille, const TiledBlockSize& size) {
    // The division drops the remainder: a span of 1000 over 13 * 14 cells gives steps of 5, and
    // the count ends at 910.
    const int step = (endPermille - startPermille) / (size.cellsX * size.cellsY);
    return step <= 0 ? 1 : step;
}

// The frames and destination of a driver (dst `scale` times the frames'
// size) and its settings.
bool driverOk(unsigned char* const* fields, int count, int srcStride, int width, int height, const unsigned char* dst,
              int dstStride, int scale, float strength, float factor, const NoiseEstimate& estimate) {
    return detail::picturesOk(fields, count, srcStride, width, height, 4) &&
           detail::bytesOk(dst, dstStride, 4 * std::int64_t{scale} * width, std::int64_t{scale} * height) &&
           detail::allFinite(strength, factor, estimate.noiseY, estimate.noiseCb, estimate.noiseCr);
}

// Slots per pixel of the temporal and 2x kernels by strength.
int slotsFor(float strength) { return strength < 0.5f ? 2 : (strength < 1.5f ? 3 : 4); }

}  // namespace

// The 77 and 153 are both margins plus one, so the cores of cellsX blocks cover the width despite
// the rounded-down division. For 1920 columns that is 10 cells, 192 + 77 = 269, made even as 270,
// and a core of 194. If the frame itself limits the block, more columns than cells may follow.
TiledBlockSize deinterlaceBlockSize(int width, int height) {
    const int w = std::abs(width), h = std::abs(height);
    TiledBlockSize s;
    s.cellsX = cellsOf(w, 180);
    s.cellsY = cellsOf(h, 104);
    s.blockWidth = evenUp(std::min(w, w / s.cellsX + 77));
    s.blockHeight = evenUp(std::min(h, h / s.cellsY + 153));
    s.marginX = 38;
    s.marginY = 76;
    return s;
}

TiledBlockSize temporalFilterBlockSize(int width, int height, int count) {
    TiledBlockSize s;
    // e is both margins together and d the cell that remains of 96. Five frames give e = 40 and d
    // = 56; from 19 frames on d is not positive and no size is set.
    const int e = 8 * (count / 2) + 24, d = 96 - e;
    if (count < 1 || count % 2 == 0 || d <= 0) return s;
    s.cellsX = cellsOf(width, d);
    s.cellsY = cellsOf(height, d);
    s.blockWidth = evenUp(std::min(width, e + 1 + width / s.cellsX));
    s.blockHeight = evenUp(std::min(height, e + 1 + height / s.cellsY));
    s.marginX = s.marginY = 4 * (count / 2) + 12;
    return s;
}

TiledBlockSize zoom2XBlockSize(int width, int height) {
    TiledBlockSize s;
    s.cellsX = cellsOf(width, 140);
    s.cellsY = cellsOf(height, 76);
    s.blockWidth = evenUp(std::min(width, width / s.cellsX + 53));
    s.blockHeight = evenUp(std::min(height, height / s.cellsY + 53));
    s.marginX = s.marginY = 26;
    return s;
}

int deinterlaceTiled_8u(unsigned char* const* fields, int count, int srcStride, int width, int height,
                        unsigned char* dst, float strength, int dstStride, int bottomFieldFirst, int earlierField) {
    // INT_MIN has no absolute value in an int. Other negative sizes are taken without their sign,
    // for the checks and the loop alike.
    if (count != 5 || width == INT_MIN || height == INT_MIN) return 0;
    const int w = std::abs(width), h = std::abs(height);
    if (!driverOk(fields, count, srcStride, w, h, dst, dstStride, 1, strength, 0.0f, {0, 0, 0})) return 0;
    const TiledBlockSize size = deinterlaceBlockSize(width, height);
    BlockTileIterator it;
    // Also refuses frames too small for a core: up to 76 columns or 152 rows the margins use up
    // the whole block.
    if (!initBlockTiles(it, size.blockWidth, size.blockHeight, size.marginX, size.marginY, 0, 0, w, h)) return 0;
    const Blocks blocks(5, static_cast<std::size_t>(3) * size.blockWidth * size.blockHeight);
    if (blocks.empty()) return 0;
    const int topFieldFirst = bottomFieldFirst ? 0 : 1;
    // The earlier field is the top one exactly when the top field comes first. With
    // bottomFieldFirst 0, earlierField 1 gives 1 and 0 gives 0; with bottomFieldFirst 1 the
    // answers are reversed.
    const int currentIsTop = earlierField ? topFieldFirst : (bottomFieldFirst ? 1 : 0);
    const float noiseLevels[2] = {4.0f, 4.0f};
    do {
        copyBlocksIn(blocks, fields, 5, srcStride, w, h, size, it);
        deinterlaceFieldsTile_8u(blocks.data(), size.blockWidth, size.blockHeight, currentIsTop, topFieldFirst, 2,
                                 strength, 0.05f, 1.0f, 0.62f, noiseLevels, 0);
        // The result is taken from the middle frame's buffer. Adding the margins to x and y gives
        // the core's place in dst, so neighbouring blocks meet without overlapping.
        copyBlockToRgbx_8u(dst, dstStride, it.x + size.marginX, it.y + size.marginY, it.coreWidth, it.coreHeight,
                           blocks[2], 3 * size.blockWidth, size.marginX, size.marginY);
    } while (nextBlockTile(it));
    return 1;
}

int temporalFilterTiled_8u(unsigned char* const* fields, int count, int srcStride, int width, int height,
                           unsigned char* dst, float strength, float factor, int dstStride,
                           const NoiseEstimate& estimate, FrameProgressFn progress, void* user, int startPermille,
                           int endPermille) {
    // The tile kernel takes at most four frames on either side.
    if (count > 9 || !driverOk(fields, count, srcStride, width, height, dst, dstStride, 1, strength, factor, estimate))
        return 0;
    const TiledBlockSize size = temporalFilterBlockSize(width, height, count);
    // An even count ends here, as temporalFilterBlockSize sets no size for it and there would be
    // no middle frame.
    if (size.blockWidth == 0) return 0;
    BlockTileIterator it;
    if (!initBlockTiles(it, size.blockWidth, size.blockHeight, size.marginX, size.marginY, 0, 0, width, height))
        return 0;
    const Blocks blocks(count, static_cast<std::size_t>(3) * size.blockWidth * size.blockHeight);
    if (blocks.empty()) return 0;
    const int half = count / 2;
    // Luma noise plus the mean of both chroma values: 3, 2 and 4 give 6. At strength 1.5 the level
    // is then 9, and at 0.5 it is the lower limit of 4, not 3.
    const float noise = estimate.noiseY + (estimate.noiseCb + estimate.noiseCr) * 0.5f;
    const float level = std::max(4.0f, noise * strength);
    const int r = slotsFor(strength);
    const int slotCounts[2] = {r, r};
    const float noiseLevels[2] = {4.5f, 4.5f};
    // Shrinks as slots are added: 3 slots give 0.125 and 4 give 0.1.
    const float baseWeight = 0.5f / static_cast<float>(r + 1);
    const int step = progressStep(startPermille, endPermille, size);
    int counter = startPermille;
    for (;;) {
        copyBlocksIn(blocks, fields, count, srcStride, width, height, size, it);
        temporalFilterFramesTile_8u(blocks.data(), half, size.blockWidth, size.blockHeight, slotCounts, noiseLevels,
                                    level, factor, baseWeight, 1.0f, 0.62f, 0);
        copyBlockToRgbx_8u(dst, dstStride, it.x + size.marginX, it.y + size.marginY, it.coreWidth, it.coreHeight,
                           blocks[half], 3 * size.blockWidth, size.marginX, size.marginY);
        // Advanced before the report but acted on after it, so the last block is reported too. A
        // callback that returns 0 there makes the driver return 0 although dst is complete;
        // earlier, it leaves dst partly written.
        const int more = nextBlockTile(it);
        if (!reportBlock(progress, user, counter, step)) return 0;
        if (!more) return 1;
    }
}

int zoom2XTiled_8u(unsigned char* const* fields, int count, int srcStride, int width, int height, unsigned char* dst,
                   float strength, float factor, int dstStride, const NoiseEstimate& estimate, FrameProgressFn progress,
                   void* user, int startPermille, int endPermille) {
    // The 2x kernel reads seven frames whatever the count.
    if (count != 7 || !driverOk(fields, count, srcStride, width, height, dst, dstStride, 2, strength, factor, estimate))
        return 0;
    const TiledBlockSize size = zoom2XBlockSize(width, height);
    BlockTileIterator it;
    if (!initBlockTiles(it, size.blockWidth, size.blockHeight, size.marginX, size.marginY, 0, 0, width, height))
        return 0;
    const std::size_t blockBytes = static_cast<std::size_t>(3) * size.blockWidth * size.blockHeight;
    // The enlarged block has twice the width and height, hence four times the bytes and a row step
    // of 6 * blockWidth.
    const Blocks blocks(count, blockBytes), enlarged(1, 4 * blockBytes);
    if (blocks.empty() || enlarged.empty()) return 0;
    const float m = estimate.noiseY + (estimate.noiseCb + estimate.noiseCr) * 0.5f;
    // Only these three entries have the lower limits; the first is m * strength as it is. With m =
    // 6 and strength 0.5 the four are 3, 6, 6 and 6.
    const float spread = std::max({m, 4.0f, m * strength});
    const float strengths[4] = {m * strength, spread, spread, spread};
    const int r = slotsFor(strength);
    const int slotCounts[2] = {r, r};
    const float baseWeight[4] = {1 / 255.0f, 1 / 255.0f, 1 / 255.0f, 1 / 255.0f};
    const float chromaWeight[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    const float balance[4] = {0.62f, 0.62f, 0.62f, 0.62f};
    const float noise[4] = {4.5f, 4.5f, 4.5f, 4.5f};
    const int step = progressStep(startPermille, endPermille, size);
    // Serves both axes, which holds only while zoom2XBlockSize sets marginX and marginY alike.
    const int margin2 = 2 * size.marginX;
    int counter = startPermille;
    for (;;) {
        copyBlocksIn(blocks, fields, count, srcStride, width, height, size, it);
        zoom2X5FramesTile_8u(blocks.data(), count / 2, size.blockWidth, size.blockHeight, enlarged[0], strengths,
                             factor, baseWeight, chromaWeight, slotCounts, balance, noise, noise, 0);
        // Place, size and margin are all doubled: a block at x = 122 with margin 26 writes its
        // core from column 244 + 52 = 296.
        copyBlockToRgbx_8u(dst, dstStride, 2 * it.x + margin2, 2 * it.y + margin2, 2 * it.coreWidth, 2 * it.coreHeight,
                           enlarged[0], 6 * size.blockWidth, margin2, margin2);
        const int more = nextBlockTile(it);
        if (!reportBlock(progress, user, counter, step)) return 0;
        if (!more) return 1;
    }
}

}  // namespace zazor
