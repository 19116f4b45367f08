// Band tilers for images held as separate signed 16-bit planes. They cut
// the image into the same overlapping tiles as BlockProcC3P3, walk them in
// the same order, and cross-fade the written tiles the same way, one band
// buffer (from the caller's callbacks) per output:
//
//   BlockProcC3Pn  interleaved RGB host image (layout 1 or 3) -> count planes
//                  (3..6; tile planes 0..2 hold red, green, blue)
//   BlockProcPmPn  inCount planes (0..6) -> outCount planes (1..6); the tile
//                  holds the inputs first, then the outputs
//   BlockProcPnC3  count planes (3..6) -> interleaved RGB host image; planes
//                  0..2 are written back as red, green, blue
//
//   BlockProcPmPn tiler;
//   if (!tiler.init(m, in, inStep, n, out, 0.25f, outStep, w, h, tileW, tileH, alloc, free, user)) ...;
//   while (GIMG<float>** planes = tiler.getBlock()) { process(planes); tiler.setBlock(); }
//   tiler.release();
//
// Scaling: a 16-bit sample s enters a tile as s / 32768 (-32768 is -1.0); a
// host sample as (s + 0.49) / 256 or / 32768. A tile plane goes to a 16-bit
// plane multiplied by 32768, rounded to nearest and saturated (1.0 gives
// 32767), to the host as BlockProcC3P3 writes it. Tile pixels beyond the
// image repeat its last column and row and are not written back. Between
// bands the cross-fade truncates toward zero.
//
// init refuses plane counts outside the ranges above: the tilers hold room
// for six planes a side. release() verifies the guards (104 for a band
// buffer, 103 for a tile plane) and frees everything; the destructor frees
// without verifying and never raises, so call release() on the normal way
// out.
#pragma once

#include <cstdint>

#include "qvutils/img.h"
#include "qvutils/tiling.h"

namespace qv {

constexpr int kMaxTilerPlanes = 6;

// What every band tiler keeps of its walk over the tile grid: the sizes, the
// grid, the current tile and how far the bands are written.
class BandWalk {
public:
    // Moves to the next tile; 0 after the last.
    int nextBlock() { return advanceTile(grid(), x, y, writtenRight, prevBandBottom) ? 1 : 0; }

    int width = 0, height = 0;
    int blockW = 0, blockH = 0;
    int stepX = 0, stepY = 0;
    int countX = 0, countY = 0;
    int x = 0, y = 0;
    int writtenRight = 0;
    int prevBandBottom = 0;
    float windowAlpha = -0.05f;

protected:
    void setGrid(int w, int h, int tileW, int tileH, float overlap) {
        width = w;
        height = h;
        countX = computeBlockSplit(w, tileW, overlap, &blockW, &stepX);
        countY = computeBlockSplit(h, tileH, overlap, &blockH, &stepY);
    }
    void rewind() { x = y = writtenRight = prevBandBottom = 0; }
    bool advanceToRead() { return advanceForRead(grid(), x, y, writtenRight, prevBandBottom); }
    TileGrid grid() const { return {width, height, blockW, blockH, stepX, stepY}; }
    BandPlace place() const { return {grid(), x, y, writtenRight, prevBandBottom, windowAlpha}; }
};

class BlockProcC3Pn : public BandWalk {
public:
    BlockProcC3Pn() = default;
    ~BlockProcC3Pn();
    BlockProcC3Pn(const BlockProcC3Pn&) = delete;
    BlockProcC3Pn& operator=(const BlockProcC3Pn&) = delete;

    // 1 ready, 0 failure (a count outside 3..6, a non-positive size, a band
    // row beyond 32-bit addressing, or a record that cannot be made).
    // Raises the image codes 102/112/113 and 100 when storage runs out. May
    // be called again.
    int init(int type, const std::uint8_t* src, int srcRowBytes, int count, std::int16_t* const* outPlanes,
             float overlap, int outRowBytes, int width, int height, int tileW, int tileH, HostAllocProc allocProc,
             HostFreeProc freeProc, void* user);
    // The next tile's count planes (red, green, blue filled from the host),
    // or null after the last (or for a layout other than 1 and 3).
    GIMG<float>** getBlock();
    // 1 when the current tile was taken, 0 for a gap to what the bands hold.
    int setBlock();
    void release();

    int type = 0;
    const std::uint8_t* src = nullptr;
    int count = 0;
    std::int16_t* outPlanes[kMaxTilerPlanes] = {};
    int srcRowBytes = 0, outRowBytes = 0;
    GIMG<float>* planes[kMaxTilerPlanes] = {};
    CallbackBuffer* strips[kMaxTilerPlanes] = {};
    int stripRowBytes = 0;

private:
    void releaseBuffers();
    void discardAll() noexcept;
    bool ready = false;
};

class BlockProcPmPn : public BandWalk {
public:
    BlockProcPmPn() = default;
    ~BlockProcPmPn();
    BlockProcPmPn(const BlockProcPmPn&) = delete;
    BlockProcPmPn& operator=(const BlockProcPmPn&) = delete;

    // As BlockProcC3Pn::init, for inCount 0..6 and outCount 1..6.
    int init(int inCount, const std::int16_t* const* inPlanes, int inRowBytes, int outCount,
             std::int16_t* const* outPlanes, float overlap, int outRowBytes, int width, int height, int tileW,
             int tileH, HostAllocProc allocProc, HostFreeProc freeProc, void* user);
    // The next tile: inCount input planes, then outCount output planes, which
    // keep what the caller left in them for the previous tile. Null after
    // the last tile.
    GIMG<float>** getBlock();
    int setBlock();
    void release();

    int inCount = 0;
    const std::int16_t* inPlanes[kMaxTilerPlanes] = {};
    int outCount = 0;
    std::int16_t* outPlanes[kMaxTilerPlanes] = {};
    int inRowBytes = 0, outRowBytes = 0;
    GIMG<float>* planes[2 * kMaxTilerPlanes] = {};
    CallbackBuffer* strips[kMaxTilerPlanes] = {};
    int stripRowBytes = 0;

private:
    void releaseBuffers();
    void discardAll() noexcept;
    bool ready = false;
};

class BlockProcPnC3 : public BandWalk {
public:
    BlockProcPnC3() = default;
    ~BlockProcPnC3();
    BlockProcPnC3(const BlockProcPnC3&) = delete;
    BlockProcPnC3& operator=(const BlockProcPnC3&) = delete;

    // As BlockProcC3Pn::init, for count 3..6; the destination has layout
    // `type` (1 or 3; other layouts are accepted but never written).
    int init(int count, const std::int16_t* const* inPlanes, int inRowBytes, int type, std::uint8_t* dst,
             float overlap, int dstRowBytes, int width, int height, int tileW, int tileH, HostAllocProc allocProc,
             HostFreeProc freeProc, void* user);
    // The next tile's count planes, or null after the last.
    GIMG<float>** getBlock();
    // 1 when the current tile was taken, 0 for a layout other than 1 and 3
    // or a gap to what the band holds.
    int setBlock();
    void release();

    int type = 0;
    int count = 0;
    const std::int16_t* inPlanes[kMaxTilerPlanes] = {};
    std::uint8_t* dst = nullptr;
    int inRowBytes = 0, dstRowBytes = 0;
    GIMG<float>* planes[kMaxTilerPlanes] = {};
    CallbackBuffer* strip = nullptr;
    int stripRowBytes = 0;

private:
    void releaseBuffers();
    void discardAll() noexcept;
    bool ready = false;
};

}  // namespace qv
