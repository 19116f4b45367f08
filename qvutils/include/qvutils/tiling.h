// The pieces every band tiler shares: the tile grid of one image side, the
// walk from tile to tile, the cross-fade ramps, the band buffer obtained
// through the caller's callbacks, and the band blends on host samples.
//
// A band tiler cuts an image into overlapping tiles, row of tiles by row of
// tiles (a band). Processed tiles are written into a band buffer, cross-
// faded over the columns they share with the previous tile of the band;
// when the band's last tile is in, the band goes to the destination,
// cross-faded over the rows it shares with the previous band. Only one band
// of host samples is ever held, whatever the image height. Byte counts are
// 64-bit throughout.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include "prim/convert.h"
#include "prim/core.h"
#include "qvutils/img.h"

namespace qv {

using HostAllocProc = void* (*)(std::uint64_t size, void* user);
using HostFreeProc = void (*)(void* block, void* user);

// n when n is a multiple of 16 (of 2), else the next multiple above
// (division toward zero).
int roundUp16(int n);
int roundUpEven(int n);

// Tiles along one side of `length` pixels for a nominal tile size and an
// overlap fraction: returns the tile count and sets the tile length and the
// step between tile origins.
//  - length < 1.5 nominal: one tile, length rounded up to 16 (it may be
//    longer than the side);
//  - length < 3 nominal (1 - overlap): two tiles of
//    roundUp16(length / 2 / (1 - overlap)) with step roundUp16(length / 2);
//  - otherwise n tiles of roundUp16(nominal).
// Overlaps outside 0..0.9 are clamped into it and nominal sizes below 30
// raised to 30, so every grid has a step of at least 1 and covers the side.
int computeBlockSplit(int length, int nominal, float overlap, int* blockLen, int* step);

// Blocks along one side of `length` pixels for the block-queue tiler, whose
// neighbours overlap by at least `overlapPixels`: returns the block count
// and sets the block length and the step between block origins.
//  - length < 1.25 nominal: one block of the side's length;
//  - length < 2.5 nominal: two blocks of roundUpEven(overlap + length / 2)
//    with step roundUpEven(length / 2);
//  - otherwise n = round(length / (nominal - overlap)) blocks, the step
//    spreading the remainder, the block the step plus the overlap (even).
// A block never exceeds the side. Negative overlaps count as 0 and nominal
// sizes are raised to 2 and above the overlap, so every grid covers its
// side with blocks and steps of at least 1.
int computeBlockSplitFixed(int length, int nominal, int overlapPixels, int* blockLen, int* step);

// The geometry a walk needs.
struct TileGrid {
    int width, height;
    int blockW, blockH;
    int stepX, stepY;
};

// The first row of the band after the one at row y: stepY further down,
// the last band aligned to the bottom edge; the image height when the band
// at y is the last one. Always below y.
int nextBandTop(const TileGrid& grid, int y);

// Moves to the next tile: along the band, the last tile aligned to the
// right edge; then to the next band (x = 0, writtenRight = 0,
// prevBandBottom = the bottom of the band just left, y = nextBandTop).
// Returns false when the last tile has been passed.
bool advanceTile(const TileGrid& grid, int& x, int& y, int& writtenRight, int& prevBandBottom);

// The move of a band tiler's getBlock: it stays on the current tile until a
// tile has been set since init (writtenRight or prevBandBottom not 0), then
// walks. Returns false when no tile is left.
bool advanceForRead(const TileGrid& grid, int& x, int& y, int& writtenRight, int& prevBandBottom);

// Where a band tiler stands, as writing a tile back needs it. The tilers
// keep these as their own members and hand a copy over; a write that is
// taken moves writtenRight in the copy.
struct BandPlace {
    TileGrid grid;
    int x, y;
    int writtenRight;
    int prevBandBottom;
    float windowAlpha;
    // The part of the tile inside the image.
    int cols() const { return std::min(grid.blockW, grid.width - x); }
    int rows() const { return std::min(grid.blockH, grid.height - y); }
};

// Weights of the new data over an overlap of n samples, first element at
// the edge nearest the old data: n = 0 gives {1}; 1, 2, 3 the fixed
// {0.5}, {0.33333, 0.66667}, {0.25, 0.5, 0.75}; longer ramps rise from
// exactly 0 to exactly 1, S-shaped through the cumulative Blackman window of
// parameter windowAlpha when it is negative, linearly (i / (n - 1)) when it
// is 0 or more.
std::vector<float> blendRamp(int n, float windowAlpha);

// One byte buffer obtained through the caller's callbacks, with a guard
// byte 'm' at data[size].
struct CallbackBuffer {
    std::uint8_t* data = nullptr;
    std::int64_t size = 0;
    std::uint8_t fromCallback = 0;
    HostAllocProc allocProc = nullptr;
    HostFreeProc freeProc = nullptr;
    void* user = nullptr;
};

constexpr std::uint8_t kBandGuard = 0x6D;

// size + 1 bytes from allocProc when both callbacks are set, else (or when
// allocProc gives nothing) from the general allocator; raises 100 when
// that fails too. Returns null when the record itself cannot be made.
CallbackBuffer* createCallbackBuffer(std::int64_t size, HostAllocProc allocProc, HostFreeProc freeProc, void* user);
// Verifies the guard byte (raising 104, the buffer then stays with the
// caller), frees the block where it came from, deletes the record and
// clears the pointer.
void releaseCallbackBuffer(CallbackBuffer*& buffer);
// The same without the verification; never raises. For destructors.
void discardCallbackBuffer(CallbackBuffer*& buffer) noexcept;

// Bytes a band row holds for `samples` interleaved samples of
// bytesPerSample each: the packed row rounded down to 8 bytes, plus 8.
std::int64_t bandRowBytes(std::int64_t samples, int bytesPerSample);
// The planar tilers' band rows: the packed row rounded up to 16 bytes.
std::int64_t paddedBandRowBytes(std::int64_t samples, int bytesPerSample);

// Tile planes (float, whole tiles) made and released as a set. Release
// verifies each guard row (raising 103) and clears the pointers; discard
// frees without verifying and never raises.
void releaseTilePlanes(GIMG<float>** planes, int count);
void discardTilePlanes(GIMG<float>** planes, int count) noexcept;

// Reads the block at (x, y) of a signed 16-bit plane of width x height
// samples into the tile's region as s * scale; tile pixels beyond the
// plane repeat its last column and row.
void planeBlockToFloat(const std::int16_t* plane, int rowBytes, int width, int height, int x, int y, float scale,
                       GIMG<float>* tile);

// Finished rows held back from the destination while a later band still has
// to read the source rows they replace (the destination is the source).
// Rows `top` .. `top` + `count` - 1 of the image, `step` bytes apart, room
// for a whole band; host samples like the band buffer.
struct HeldRows {
    std::uint8_t* data = nullptr;
    int step = 0;
    int top = 0;
    int count = 0;
};

// Whether two host images of `height` rows, `rowLength` bytes a row, share
// any byte.
bool imagesOverlap(const std::uint8_t* a, int aStep, const std::uint8_t* b, int bStep, int height,
                   std::int64_t rowLength);

// Writing a processed tile back through the band buffers. Each returns
// 1 when the tile was taken (writtenRight moved in `at`), 0 when it was not:
// a gap to the columns the band already holds (nothing changed), or a gap
// to the previous band (the tile is in the band buffer, the band is not
// flushed). Both scale the whole tile planes in place to output units.
//
// Three planes (red, green, blue, 1.0 = full scale) into an interleaved host
// band of layout 1 or 3 and from there into the destination; any other
// layout gives 0 with nothing touched. 16-bit samples are limited to 32768,
// the host's full scale. With `held`, a flushed band's rows that the next
// band still reads go into `held` instead of the destination, and the rows
// held from the previous band are blended and written out in their place:
// the destination then receives exactly what it would without holding back,
// only later.
int writeHostTile(BandPlace& at, int type, GIMG<float>* const planes[3], std::uint8_t* band, int bandStep,
                  std::uint8_t* dst, int dstStep, HeldRows* held = nullptr);
// Tile plane k (1.0 = 32768) into band k and from there into the signed
// 16-bit plane out[k], for k < count; all bands and all planes share one row
// step each.
int writePlanarTiles(BandPlace& at, GIMG<float>* const* planes, int count, CallbackBuffer* const* bands,
                     int bandStep, std::int16_t* const* out, int outStep);

// The blends on host samples S (unsigned 8-bit, unsigned 16-bit, signed
// 16-bit). A band position is addressed by the first sample it touches and
// the samples from one pixel to the next (pixelSamples).

// A tile sample cross-faded with the band's: band * (1 - w) + tile * w.
inline float crossFaded(float band, float tile, float w) { return band * (1.0f - w) + tile * w; }

// One sample of n band pixels of three samples each cross-faded into the
// tile row (src/tiling.cpp: built for AVX2 as well).
void crossFadePixels(float* tile, const std::uint8_t* band, const float* ramp, int n);
void crossFadePixels(float* tile, const std::uint16_t* band, const float* ramp, int n);

// One tile row cross-faded with what the band row holds, for the ramp's
// columns (the float tile already scaled to host units).
template <class S>
inline void crossFadeRow(float* tile, const S* band, int pixelSamples, const std::vector<float>& ramp) {
    const int n = static_cast<int>(ramp.size());
    const float* w = ramp.data();
    if constexpr (std::is_same_v<S, std::uint8_t> || std::is_same_v<S, std::uint16_t>) {
        if (pixelSamples == 3) {
            crossFadePixels(tile, band, w, n);
            return;
        }
    }
    for (int i = 0; i < n; ++i) tile[i] = crossFaded(static_cast<float>(band[i * pixelSamples]), tile[i], w[i]);
}

// The first `cols` samples of a tile row into the band row, rounded to
// nearest (halves to even), saturated to S and limited to `limit`.
// The rounding runs on a contiguous chunk (in vector lanes), the spread
// into the band after it.
template <class S>
inline void writeRowToBand(const float* tile, S* band, int pixelSamples, int cols,
                           S limit = std::numeric_limits<S>::max()) {
    constexpr int kChunk = 256;
    S rounded[kChunk];
    for (int x0 = 0; x0 < cols; x0 += kChunk) {
        const int n = cols - x0 < kChunk ? cols - x0 : kChunk;
        const float* t = tile + x0;
        prim::roundSaturateRow(t, rounded, n, limit);
        S* b = band + static_cast<std::ptrdiff_t>(x0) * pixelSamples;
        for (int i = 0; i < n; ++i) b[i * pixelSamples] = rounded[i];
    }
}

// Three rows of n samples into n pixels of three samples (src/tiling.cpp:
// built for AVX2 as well, whose shuffles interleave in vector lanes).
void interleavePixels(const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b, std::uint8_t* pixels,
                      int n);
void interleavePixels(const std::uint16_t* r, const std::uint16_t* g, const std::uint16_t* b,
                      std::uint16_t* pixels, int n);

// The same for three tile rows into the three samples of the band's pixels,
// written pixel after pixel.
template <class S>
inline void writeRowsToPixels(float* const tile[3], S* band, int cols, S limit = std::numeric_limits<S>::max()) {
    constexpr int kChunk = 256;
    S rounded[3][kChunk];
    for (int x0 = 0; x0 < cols; x0 += kChunk) {
        const int n = cols - x0 < kChunk ? cols - x0 : kChunk;
        for (int k = 0; k < 3; ++k) prim::roundSaturateRow(tile[k] + x0, rounded[k], n, limit);
        interleavePixels(rounded[0], rounded[1], rounded[2], band + static_cast<std::ptrdiff_t>(x0) * 3, n);
    }
}

// The band's `rows` rows of `rowSamples` samples into the destination:
// rows below overlapRows become trunc(band * w + dst * (1 - w)) in single
// precision with w = ramp[row], the others are copied. Rows run in
// parallel when the work is large enough.
template <class S>
void flushBand(const S* band, int bandStep, S* dst, int dstStep, int rowSamples, int rows, int overlapRows,
               const std::vector<float>& ramp);

}  // namespace qv
