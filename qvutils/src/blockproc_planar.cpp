/*
 * Tiles images between packed three-channel host pixels and separate 16-bit planes, in three
 * forms: packed to planes, planes to planes, and planes to packed. Each getBlock loads one tile as
 * float planes, the caller processes them in place, and setBlock merges them into the output
 * through band buffers. A successful init must come first; the ready flag makes getBlock and
 * setBlock refuse work before it and after release.
 */
#include "qvutils/blockproc_planar.h"

#include <limits>
#include <new>

#include "qvutils/hostlayout.h"

namespace qv {

namespace {

// The upper limit protects the fixed-size plane arrays. The lower one is 3 where a packed image is
// involved, as its conversion uses three planes.
bool countInRange(int n, int lowest) { return n >= lowest && n <= kMaxTilerPlanes; }

// A band row step the tilers can hold (int32), or 0 when the row is longer.
int bandStep(std::int64_t rowBytes) {
    return rowBytes <= std::numeric_limits<int>::max() ? static_cast<int>(rowBytes) : 0;
}

// blockH + 1 rows of the band step, from the caller's callbacks.
CallbackBuffer* newBand(int step, int blockH, HostAllocProc allocProc, HostFreeProc freeProc, void* user) {
    // The product is formed in 64 bits: a step of 100000 with 30000 rows is already beyond int.
    return createCallbackBuffer(static_cast<std::int64_t>(step) * (static_cast<std::int64_t>(blockH) + 1), allocProc,
                                freeProc, user);
}

GIMG<float>* newTilePlane(int blockW, int blockH) { return new (std::nothrow) GIMG<float>(blockW, blockH); }

// Reads the image's part of the tile at (x, y) from each input plane.
void readPlanes(const std::int16_t* const* in, int count, int rowBytes, int width, int height, int x, int y,
                GIMG<float>* const* planes) {
    for (int i = 0; i < count; ++i) planeBlockToFloat(in[i], rowBytes, width, height, x, y, kScale16, planes[i]);
}

}  // namespace

// ---------------------------------------------------------------- C3 -> Pn

BlockProcC3Pn::~BlockProcC3Pn() { discardAll(); }

// Stores the plane pointers but not the samples, so the source and the output planes must stay
// valid until the last setBlock.
int BlockProcC3Pn::init(int type, const std::uint8_t* src, int srcRowBytes, int count, std::int16_t* const* outPlanes,
                        float overlap, int outRowBytes, int width, int height, int tileW, int tileH,
                        HostAllocProc allocProc, HostFreeProc freeProc, void* user) {
    // Cleared first, so that a failure at any later step leaves the tiler refusing blocks.
    ready = false;
    if (!countInRange(count, 3) || width <= 0 || height <= 0) return 0;
    this->type = type;
    this->src = src;
    this->srcRowBytes = srcRowBytes;
    this->count = count;
    for (int k = 0; k < count; ++k) this->outPlanes[k] = outPlanes[k];
    this->outRowBytes = outRowBytes;
    setGrid(width, height, tileW, tileH, overlap);

    releaseBuffers();
    // One strip per output plane, each holding a single channel of 2-byte samples.
    stripRowBytes = bandStep(paddedBandRowBytes(width, 2));
    if (stripRowBytes == 0) return 0;
    for (int k = 0; k < count; ++k) {
        // Buffers made before a failure stay in the arrays; the next init, release or the
        // destructor frees them.
        if (!(planes[k] = newTilePlane(blockW, blockH))) return 0;
        if (!(strips[k] = newBand(stripRowBytes, blockH, allocProc, freeProc, user))) return 0;
    }
    rewind();
    ready = true;
    return 1;
}

// Only planes 0 to 2 are loaded from the source. With count = 5, planes 3 and 4 are there for the
// caller to fill before setBlock, which writes all five.
GIMG<float>** BlockProcC3Pn::getBlock() {
    if (!ready || !advanceToRead()) return nullptr;
    if (psBlockToFloatP3(type, src, srcRowBytes, width, height, x, y, planes) != 1) return nullptr;
    return planes;
}

int BlockProcC3Pn::setBlock() {
    if (!ready) return 0;
    BandPlace at = place();
    const int taken = writePlanarTiles(at, planes, count, strips, stripRowBytes, outPlanes, outRowBytes);
    // place() hands over a separate record, so the new extent has to be copied back for the next
    // tile.
    writtenRight = at.writtenRight;
    return taken;
}

void BlockProcC3Pn::release() {
    ready = false;
    releaseBuffers();
}

void BlockProcC3Pn::releaseBuffers() {
    // Runs over the full capacity, not count, because init has already stored the new count when
    // it frees the buffers of an earlier run.
    for (int k = 0; k < kMaxTilerPlanes; ++k) {
        releaseAndDelete(planes[k]);
        releaseCallbackBuffer(strips[k]);
    }
}

void BlockProcC3Pn::discardAll() noexcept {
    for (CallbackBuffer*& strip : strips) discardCallbackBuffer(strip);
    discardTilePlanes(planes, kMaxTilerPlanes);
}

// ---------------------------------------------------------------- Pm -> Pn

BlockProcPmPn::~BlockProcPmPn() { discardAll(); }

// Zero inputs are allowed: the tiler then only steps through the grid while the caller generates
// the outputs.
int BlockProcPmPn::init(int inCount, const std::int16_t* const* inPlanes, int inRowBytes, int outCount,
                        std::int16_t* const* outPlanes, float overlap, int outRowBytes, int width, int height,
                        int tileW, int tileH, HostAllocProc allocProc, HostFreeProc freeProc, void* user) {
    ready = false;
    if (!countInRange(inCount, 0) || !countInRange(outCount, 1) || width <= 0 || height <= 0) return 0;
    this->inCount = inCount;
    for (int i = 0; i < inCount; ++i) this->inPlanes[i] = inPlanes[i];
    this->inRowBytes = inRowBytes;
    this->outCount = outCount;
    for (int k = 0; k < outCount; ++k) this->outPlanes[k] = outPlanes[k];
    this->outRowBytes = outRowBytes;
    setGrid(width, height, tileW, tileH, overlap);

    releaseBuffers();
    stripRowBytes = bandStep(paddedBandRowBytes(width, 2));
    if (stripRowBytes == 0) return 0;
    // Inputs and outputs share one array, inputs first. With 2 inputs and 3 outputs, slots 0 and 1
    // are read and slots 2 to 4 are written.
    for (int k = 0; k < inCount + outCount; ++k)
        if (!(planes[k] = newTilePlane(blockW, blockH))) return 0;
    // Only outputs are merged through bands, so inputs need no strip.
    for (int k = 0; k < outCount; ++k)
        if (!(strips[k] = newBand(stripRowBytes, blockH, allocProc, freeProc, user))) return 0;
    rewind();
    ready = true;
    return 1;
}

// The returned array starts with the inputs; the caller finds output k at index inCount + k.
GIMG<float>** BlockProcPmPn::getBlock() {
    if (!ready || !advanceToRead()) return nullptr;
    readPlanes(inPlanes, inCount, inRowBytes, width, height, x, y, planes);
    return planes;
}

int BlockProcPmPn::setBlock() {
    if (!ready) return 0;
    BandPlace at = place();
    // Skips the input slots, so changes the caller makes to them never reach the output.
    const int taken = writePlanarTiles(at, planes + inCount, outCount, strips, stripRowBytes, outPlanes, outRowBytes);
    writtenRight = at.writtenRight;
    return taken;
}

void BlockProcPmPn::release() {
    ready = false;
    releaseBuffers();
}

void BlockProcPmPn::releaseBuffers() {
    for (CallbackBuffer*& strip : strips) releaseCallbackBuffer(strip);
    // Twice the limit, since inputs and outputs may each use the full number of planes.
    releaseTilePlanes(planes, 2 * kMaxTilerPlanes);
}

void BlockProcPmPn::discardAll() noexcept {
    for (CallbackBuffer*& strip : strips) discardCallbackBuffer(strip);
    discardTilePlanes(planes, 2 * kMaxTilerPlanes);
}

// ---------------------------------------------------------------- Pn -> C3

BlockProcPnC3::~BlockProcPnC3() { discardAll(); }

int BlockProcPnC3::init(int count, const std::int16_t* const* inPlanes, int inRowBytes, int type, std::uint8_t* dst,
                        float overlap, int dstRowBytes, int width, int height, int tileW, int tileH,
                        HostAllocProc allocProc, HostFreeProc freeProc, void* user) {
    ready = false;
    if (!countInRange(count, 3) || width <= 0 || height <= 0) return 0;
    this->count = count;
    for (int i = 0; i < count; ++i) this->inPlanes[i] = inPlanes[i];
    this->inRowBytes = inRowBytes;
    this->type = type;
    this->dst = dst;
    this->dstRowBytes = dstRowBytes;
    setGrid(width, height, tileW, tileH, overlap);

    releaseBuffers();
    // The three channels are interleaved in a single strip, so a row holds 3 * width samples of
    // the host type's size. Widening before the multiplication avoids int overflow.
    stripRowBytes = bandStep(paddedBandRowBytes(3 * static_cast<std::int64_t>(width), psBytesPerSample(type)));
    if (stripRowBytes == 0) return 0;
    for (int k = 0; k < count; ++k)
        if (!(planes[k] = newTilePlane(blockW, blockH))) return 0;
    if (!(strip = newBand(stripRowBytes, blockH, allocProc, freeProc, user))) return 0;
    rewind();
    ready = true;
    return 1;
}

// Loads all count planes, so those past the third can serve as extra input for the caller.
GIMG<float>** BlockProcPnC3::getBlock() {
    if (!ready || !advanceToRead()) return nullptr;
    readPlanes(inPlanes, count, inRowBytes, width, height, x, y, planes);
    return planes;
}

int BlockProcPnC3::setBlock() {
    if (!ready) return 0;
    BandPlace at = place();
    // The packed output is taken from the first three planes, so the caller must leave its result
    // there.
    const int taken = writeHostTile(at, type, planes, strip->data, stripRowBytes, dst, dstRowBytes);
    writtenRight = at.writtenRight;
    return taken;
}

void BlockProcPnC3::release() {
    ready = false;
    releaseBuffers();
}

void BlockProcPnC3::releaseBuffers() {
    releaseCallbackBuffer(strip);
    releaseTilePlanes(planes, kMaxTilerPlanes);
}

// Used by the destructor, which must not throw; release() takes the ordinary path instead.
void BlockProcPnC3::discardAll() noexcept {
    discardCallbackBuffer(strip);
    discardTilePlanes(planes, kMaxTilerPlanes);
}

}  // namespace qv
