/*
 * Walks a three-channel host image in overlapping tiles, giving the caller three float planes per
 * tile and merging them into the destination through a band buffer. After init, the caller repeats
 * getBlock, setBlock and nextBlock, then calls release. The tile position and the written extent
 * are members shared by these calls, so one object serves one walk at a time.
 */
#include "qvutils/blockproc.h"

#include <algorithm>
#include <limits>
#include <new>

#include "prim/arith.h"
#include "prim/memory.h"
#include "qvutils/errors.h"
#include "qvutils/hostlayout.h"

namespace qv {

BlockProcC3P3::BlockProcC3P3(unsigned char mode) : mode(mode) {}

BlockProcC3P3::~BlockProcC3P3() { discardAll(); }

int BlockProcC3P3::init(int type, const std::uint8_t* src, int srcRowBytes, std::uint8_t* dst, int dstRowBytes,
                        float overlap, int width, int height, int tileW, int tileH, HostAllocProc allocProc,
                        HostFreeProc freeProc, void* user) {
    this->type = type;
    this->src = src;
    this->dst = dst;
    this->srcRowBytes = srcRowBytes;
    this->dstRowBytes = dstRowBytes;
    this->width = width;
    this->height = height;
    if (mode != 1 || width <= 0 || height <= 0) return 0;
    countX = computeBlockSplit(width, tileW, overlap, &blockW, &stepX);
    countY = computeBlockSplit(height, tileH, overlap, &blockH, &stepY);

    // Dropping the old planes first lets init be called again on the same object.
    releasePlanes();
    for (GIMG<float>*& plane : planes) {
        plane = new (std::nothrow) GIMG<float>(blockW, blockH);
        if (!plane) {
            releasePlanes();
            return 0;
        }
    }

    releaseCallbackBuffer(strip);
    // Computed in 64 bits, because the step is stored as int and a wide image could exceed it.
    const std::int64_t rowBytes = bandRowBytes(3 * static_cast<std::int64_t>(width), psBytesPerSample(type));
    if (rowBytes > std::numeric_limits<int>::max()) return 0;
    stripRowBytes = static_cast<int>(rowBytes);
    strip = createCallbackBuffer(rowBytes * (static_cast<std::int64_t>(blockH) + 1), allocProc, freeProc, user);
    if (!strip) return 0;

    // Only a later band reads rows that an earlier one has finished.
    releaseHeldRows();
    const std::int64_t packedRow = 3 * static_cast<std::int64_t>(width) * psBytesPerSample(type);
    // With source and destination overlapping, writing a finished band could destroy source rows
    // the next band still has to read, so those rows are held back. A single band has no such
    // reader.
    if (countY > 1 && imagesOverlap(src, srcRowBytes, dst, dstRowBytes, height, packedRow)) {
        held_.data = static_cast<std::uint8_t*>(prim::imageAllocBytes(rowBytes, blockH, &held_.step));
        if (!held_.data) raiseCode(kErrStripAlloc);
        holdBack_ = true;
    }

    x = y = writtenRight = prevBandBottom = 0;
    held_.top = held_.count = 0;
    return 1;
}

// Returns the object's own planes, which the caller edits in place and must not free. Null means
// no buffers, no tile to read, or a failed conversion.
GIMG<float>** BlockProcC3P3::getBlock() {
    if (!planes[0] || !strip) return nullptr;
    if (!advanceForRead(grid(), x, y, writtenRight, prevBandBottom)) return nullptr;
    if (psBlockToFloatP3(type, src, srcRowBytes, width, height, x, y, planes) != 1) return nullptr;
    return planes;
}

int BlockProcC3P3::setBlock() {
    if (!planes[0] || !strip) return 0;
    BandPlace at{grid(), x, y, writtenRight, prevBandBottom, windowAlpha};
    const int taken =
        writeHostTile(at, type, planes, strip->data, stripRowBytes, dst, dstRowBytes, holdBack_ ? &held_ : nullptr);
    // The written extent must be carried back, as the next tile of the band starts from it.
    writtenRight = at.writtenRight;
    return taken;
}

int BlockProcC3P3::nextBlock() { return advanceTile(grid(), x, y, writtenRight, prevBandBottom) ? 1 : 0; }

void BlockProcC3P3::release() {
    releaseCallbackBuffer(strip);
    releaseHeldRows();
    releasePlanes();
}

void BlockProcC3P3::releasePlanes() { releaseTilePlanes(planes, 3); }

// Resets the fields along with the memory, since init, release and the destructor all come through
// here.
void BlockProcC3P3::releaseHeldRows() noexcept {
    prim::imageFree(held_.data);
    held_ = {};
    holdBack_ = false;
}

void BlockProcC3P3::discardAll() noexcept {
    discardCallbackBuffer(strip);
    releaseHeldRows();
    discardTilePlanes(planes, 3);
}

}  // namespace qv
