// Tiling of interleaved RGB host images (layouts 1 and 3) into overlapping
// float tiles, with cross-faded write-back into a destination of the same
// size and layout.
//
//   BlockProcC3P3 tiler(1);
//   if (!tiler.init(type, src, srcRowBytes, dst, dstRowBytes, 0.4f, w, h, tileW, tileH, alloc, free, user))
//       ...;
//   while (GIMG<float>** planes = tiler.getBlock()) { process(planes); tiler.setBlock(); }
//   tiler.release();
//
// A tile holds (s + 0.49) / 256 (8-bit) or (s + 0.49) / 32768 (16-bit) for
// every host sample s, pixels beyond the image repeating its last column
// and row. Written back, a tile is rounded to the nearest host sample (16-bit
// results limited to 32768, the host's full scale) and cross-faded with what
// its neighbours left: along the band in float, and between bands on host
// samples with truncation, which can lower a sample by one in those rows.
// Only one tile and one band buffer (blockH + 1 rows, from the caller's
// callbacks) are alive at a time. Only the planar mode (mode 1) is built: a
// tiler made with mode 0 refuses init.
//
// The destination may be the source. The rows of a finished band that the
// next band still reads then stay in a second band-sized buffer (from the
// general allocator) until that band is finished too, so in place gives the
// same bytes as a separate destination. A run stopped early leaves those
// rows as the source had them.
//
// release() verifies the guards (104 for the band buffer, 103 for a tile
// plane) and frees everything; the destructor frees without verifying and
// never raises, so call release() on the normal way out.
#pragma once

#include <cstdint>

#include "qvutils/img.h"
#include "qvutils/tiling.h"

namespace qv {

class BlockProcC3P3 {
public:
    explicit BlockProcC3P3(unsigned char mode);
    ~BlockProcC3P3();
    BlockProcC3P3(const BlockProcC3P3&) = delete;
    BlockProcC3P3& operator=(const BlockProcC3P3&) = delete;

    // 1 ready, 0 failure (mode 0, a non-positive size, a band row beyond
    // 32-bit addressing, or a record that cannot be made). Raises the image
    // codes 102/112/113 and 100 when storage runs out (the band buffer, or
    // the held rows of a destination that shares memory with the source).
    // May be called again.
    int init(int type, const std::uint8_t* src, int srcRowBytes, std::uint8_t* dst, int dstRowBytes, float overlap,
             int width, int height, int tileW, int tileH, HostAllocProc allocProc, HostFreeProc freeProc,
             void* user);
    // The next tile's red, green and blue planes, or null after the last
    // (or for a layout other than 1 and 3). The first call after init, and
    // every call before a tile has been set, gives the tile at (x, y).
    GIMG<float>** getBlock();
    // 1 when the current tile was taken, 0 for an unsupported layout or a
    // gap to what the band already holds. The tile's region must be whole.
    int setBlock();
    // Moves to the next tile position without reading it.
    int nextBlock();
    void release();

    unsigned char mode;
    int type = 0;
    int width = 0, height = 0;
    int blockW = 0, blockH = 0;
    const std::uint8_t* src = nullptr;
    std::uint8_t* dst = nullptr;
    int srcRowBytes = 0, dstRowBytes = 0;
    int stepX = 0, stepY = 0;
    int countX = 0, countY = 0;
    int x = 0, y = 0;
    int writtenRight = 0;
    int prevBandBottom = 0;
    GIMG<float>* planes[3] = {nullptr, nullptr, nullptr};
    CallbackBuffer* strip = nullptr;
    int stripRowBytes = 0;
    float windowAlpha = -0.05f;

private:
    TileGrid grid() const { return {width, height, blockW, blockH, stepX, stepY}; }
    void releasePlanes();
    void releaseHeldRows() noexcept;
    void discardAll() noexcept;

    HeldRows held_;
    bool holdBack_ = false;
};

}  // namespace qv
