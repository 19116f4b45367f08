/*
 * Splits an image into overlapping tiles, walks them, and blends the processed tiles back
 * together. A split function gives the block length and step for one side, and advanceTile goes
 * along a band of tiles and then down to the next. The write functions scale a tile, cross-fade
 * its left columns with what the band holds and, at the band's last tile, fade the band's top rows
 * into the rows above. BandPlace carries writtenRight and prevBandBottom from tile to tile, so
 * tiles must be written in the order of the walk.
 */
#include "qvutils/tiling.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "prim/arith.h"
#include "prim/cpuclones.h"
#include "prim/simd.h"
#include "prim/window.h"
#include "qvutils/borders.h"
#include "qvutils/errors.h"
#include "qvutils/hostlayout.h"

namespace qv {

// Multiples stay as they are: 16 gives 16, 17 gives 32 and 0 gives 0.
int roundUp16(int n) { return n % 16 == 0 ? n : n / 16 * 16 + 16; }
int roundUpEven(int n) { return n % 2 == 0 ? n : n / 2 * 2 + 2; }

int computeBlockSplit(int length, int nominal, float overlap, int* blockLen, int* step) {
    nominal = std::max(nominal, 30);
    overlap = overlap >= 0.0f ? std::min(overlap, 0.9f) : 0.0f;  // NaN too
    // The cap on overlap keeps this at about 0.1 or more, so the divisions below stay finite.
    const float keep = 1.0f - overlap;
    // One tile covers the side. Its length is rounded up and can pass the side: 100 gives a block
    // of 112.
    if (length < static_cast<int>(1.5f * static_cast<float>(nominal))) {
        *blockLen = *step = roundUp16(length);
        return 1;
    }
    const float twoTileSpan = static_cast<float>(2 * nominal) * keep;
    // Two tiles: a side of 200 with nominal 100 and overlap 0.2 gives a block of 125, rounded to
    // 128, and a step of 100, rounded to 112. Together they reach 240, and the walk pulls the
    // second tile back to the edge.
    if (length < static_cast<int>(static_cast<double>(twoTileSpan) * 1.5)) {
        *blockLen = roundUp16(static_cast<int>(length * 0.5 / (1.0 - static_cast<double>(overlap))));
        *step = roundUp16(length / 2);
        return 2;
    }
    const int block = roundUp16(nominal);
    const float q = static_cast<float>(length - block) / (keep * static_cast<float>(block));
    // For a side of 1000, nominal 100 and overlap 0.2, the block is 112 and q is 888 / 89.6 =
    // 9.91, which gives 11 tiles. Adding 0.85 before truncation adds a tile unless the remainder
    // is small.
    const int n = std::max(static_cast<int>(static_cast<double>(q) + 0.85) + 1, 2);
    // The division truncates, so the step is one more than s. In the example s is 88: ten steps of
    // 88 plus a block of 112 reach only 992, while steps of 89 reach 1002. If s + 1 is not below
    // the block length, the step is the block's share left by the overlap.
    const int s = (length - block) / (n - 1);
    *blockLen = block;
    *step = s + 1 < block ? s + 1 : static_cast<int>(static_cast<float>(block) * keep);
    return n;
}

namespace {

// length < trunc(limit) for a positive limit that may exceed the int range.
bool shorterThanTruncated(int length, double limit) { return static_cast<double>(length) + 1.0 <= limit; }

std::int64_t roundUpEven64(std::int64_t n) { return n % 2 == 0 ? n : n / 2 * 2 + 2; }

}  // namespace

int computeBlockSplitFixed(int length, int nominal, int overlapPixels, int* blockLen, int* step) {
    // 64 bits inside, so no overlap or nominal size can overflow the rule.
    const std::int64_t overlap = std::max(overlapPixels, 0);
    // Nominal sizes of 2 or more keep every block and step at least 1 long.
    const std::int64_t n0 = std::max<std::int64_t>({nominal, overlap + 1, 2});
    // Unlike computeBlockSplit, this takes a single tile at the exact length of the side. With a
    // nominal size of 200, sides below 250 get one tile and sides below 500 get two.
    if (shorterThanTruncated(length, static_cast<double>(1.25f * static_cast<float>(n0)))) {
        *blockLen = *step = length;
        return 1;
    }
    std::int64_t block, stride;
    int count;
    if (shorterThanTruncated(length, static_cast<double>(static_cast<float>(2 * n0) * 1.25f))) {
        // A side of 400 with an overlap of 20 gives blocks of 220 at a stride of 200, which reach
        // 420.
        const std::int64_t half = length / 2;
        block = roundUpEven64(overlap + half);
        stride = roundUpEven64(half);
        count = 2;
    } else {
        // At least 2: the side is then at least 2.5 nominal sizes.
        count = static_cast<int>(static_cast<double>(length) / static_cast<double>(n0 - overlap) + 0.5);
        const std::int64_t base = length / count;
        // The stride grows until the blocks cover the side and one overlap. For a side of 1000,
        // nominal 200 and overlap 20, count is 6 and base 166; the missing 24 pixels add 4, so the
        // stride is 170 and the block 190.
        stride = base + std::max<std::int64_t>(0, (length + overlap - base * count) / count);
        block = roundUpEven64(overlap + stride);
    }
    // Rounding up to even, or an overlap close to the side, would give a
    // block that reaches past the side and reads outside the planes.
    *blockLen = static_cast<int>(std::min<std::int64_t>(block, length));
    *step = static_cast<int>(std::min<std::int64_t>(stride, length));
    return count;
}

// The last band is pulled back to end at the image's edge, so it overlaps its neighbour more. With
// height 1000, blocks of 300 and steps of 250, the tops are 0, 250, 500 and 700; after that the
// height itself is returned, meaning no further band.
int nextBandTop(const TileGrid& grid, int y) {
    if (y + grid.blockH >= grid.height) return grid.height;
    int next = y + grid.stepY;
    if (next + grid.blockH > grid.height) next = grid.height - grid.blockH;
    return std::max(next, 0);
}

// Returns false on the last tile and leaves the position unchanged. The last tile in x is pulled
// back to the edge, just as nextBandTop does in y.
bool advanceTile(const TileGrid& grid, int& x, int& y, int& writtenRight, int& prevBandBottom) {
    if (x + grid.blockW < grid.width) {
        int next = x + grid.stepX;
        if (next + grid.blockW > grid.width) next = grid.width - grid.blockW;
        x = std::max(next, 0);
        return true;
    }
    if (y + grid.blockH >= grid.height) return false;
    x = 0;
    writtenRight = 0;
    // Taken before y moves on, because it describes the band just finished. The writers subtract
    // the new y from it to get the shared rows: a bottom of 300 and a new top of 250 give 50.
    prevBandBottom = std::min(grid.height, y + grid.blockH);
    y = nextBandTop(grid, y);
    return true;
}

bool advanceForRead(const TileGrid& grid, int& x, int& y, int& writtenRight, int& prevBandBottom) {
    // Both values are zero only before the first tile is written, so the first read stays on the
    // starting tile. At the start of a later band writtenRight is zero again, but prevBandBottom
    // is not.
    const bool tileWasSet = writtenRight != 0 || prevBandBottom != 0;
    return !tileWasSet || advanceTile(grid, x, y, writtenRight, prevBandBottom);
}

// Gives the weight of the newer data at each of n shared positions; the older data gets the rest.
// From n = 4 on, the weights run from 0 to 1.
std::vector<float> blendRamp(int n, float windowAlpha) {
    switch (n) {
        case 1: return {0.5f};
        case 2: return {0.33333f, 0.66667f};
        case 3: return {0.25f, 0.5f, 0.75f};
        default: break;
    }
    // One entry even without an overlap, so the result is never empty.
    if (n <= 0) return {1.0f};
    std::vector<float> w(static_cast<std::size_t>(n), 1.0f);
    const prim::Size vector{n, 1};
    const int bytes = n * static_cast<int>(sizeof(float));
    if (windowAlpha < 0.0f) {
        // A negative windowAlpha selects a Blackman window, whose running sum rises slowly at both
        // ends. Otherwise the window stays constant and the ramp is straight: n = 5 gives 0, 0.25,
        // 0.5, 0.75 and 1.
        prim::winBlackmanInPlace(w.data(), n, windowAlpha);
        prim::subC(w[0], w.data(), bytes, vector);
    }
    // Rounding can leave values just below zero after the subtraction; they would make the running
    // sum fall.
    for (float& v : w) v = std::max(v, 0.0f);
    for (int i = 1; i < n; ++i) w[i] += w[i - 1];
    const float first = w.front(), span = w.back() - w.front();
    for (float& v : w) v = (v - first) / span;
    return w;
}

CallbackBuffer* createCallbackBuffer(std::int64_t size, HostAllocProc allocProc, HostFreeProc freeProc, void* user) {
    auto* buffer = new (std::nothrow) CallbackBuffer;
    if (!buffer) return nullptr;
    buffer->size = size;
    buffer->allocProc = allocProc;
    buffer->freeProc = freeProc;
    buffer->user = user;
    // The extra byte holds the guard that releaseCallbackBuffer checks. size must not be negative.
    const std::uint64_t bytes = static_cast<std::uint64_t>(size) + 1;
    // The host's allocator is used only when its matching free function is there too. If it is
    // missing or gives null, the memory comes from new, and fromCallback records which way to free
    // it.
    if (allocProc && freeProc) buffer->data = static_cast<std::uint8_t*>(allocProc(bytes, user));
    buffer->fromCallback = buffer->data != nullptr;
    if (!buffer->data) buffer->data = new (std::nothrow) std::uint8_t[bytes];
    if (!buffer->data) {
        // Freed here because the raise does not come back and the caller has no pointer yet.
        delete buffer;
        raiseCode(kErrStripAlloc);
    }
    buffer->data[size] = kBandGuard;
    return buffer;
}

void releaseCallbackBuffer(CallbackBuffer*& buffer) {
    // A changed guard means something wrote past size. The check comes before any freeing, so
    // after the raise the caller still owns the buffer and can drop it with discardCallbackBuffer.
    if (buffer && buffer->data && buffer->data[buffer->size] != kBandGuard) raiseCode(kErrStripGuard);
    discardCallbackBuffer(buffer);
}

void discardCallbackBuffer(CallbackBuffer*& buffer) noexcept {
    if (!buffer) return;
    if (buffer->data) {
        if (buffer->fromCallback) buffer->freeProc(buffer->data, buffer->user);
        else delete[] buffer->data;
    }
    delete buffer;
    // Clearing the caller's pointer makes a second call do nothing.
    buffer = nullptr;
}

std::int64_t bandRowBytes(std::int64_t samples, int bytesPerSample) {
    // Some padding is always added, even to a multiple of 8: 10 bytes become 16 and 16 become 24.
    return samples * bytesPerSample / 8 * 8 + 8;
}

std::int64_t paddedBandRowBytes(std::int64_t samples, int bytesPerSample) {
    const std::int64_t packed = samples * bytesPerSample;
    // Here a row that is already a multiple of 16 gets no padding: 16 stays 16 and 17 becomes 32.
    return packed % 16 == 0 ? packed : packed / 16 * 16 + 16;
}

void releaseTilePlanes(GIMG<float>** planes, int count) {
    for (int k = 0; k < count; ++k) releaseAndDelete(planes[k]);
}

void discardTilePlanes(GIMG<float>** planes, int count) noexcept {
    for (int k = 0; k < count; ++k) {
        delete planes[k];
        planes[k] = nullptr;
    }
}

void planeBlockToFloat(const std::int16_t* plane, int rowBytes, int width, int height, int x, int y, float scale,
                       GIMG<float>* tile) {
    const prim::Size block = tile->roiSize();
    // A tile may reach past the plane. At x = 950 in a plane 1000 wide, a 112-wide tile reads 50
    // columns, and the other 62 are filled from the border.
    const prim::Size inside{std::min(block.width, width - x), std::min(block.height, height - y)};
    if (inside.width <= 0 || inside.height <= 0) return;
    prim::convert(prim::pixelAt(plane, rowBytes, x, y), rowBytes, tile->data, tile->step, inside);
    prim::mulC(scale, tile->data, tile->step, inside);
    // Runs after the scaling, so the filled samples are in the same units as the rest.
    replicateBorder(tile, 0, 0, block.width - inside.width, block.height - inside.height);
}

namespace {

template <class S>
inline void interleaveRows(const S* __restrict r, const S* __restrict g, const S* __restrict b, S* __restrict pixels,
                           int n) {
    PRIM_SIMD
    for (int i = 0; i < n; ++i) {
        pixels[3 * i] = r[i];
        pixels[3 * i + 1] = g[i];
        pixels[3 * i + 2] = b[i];
    }
}

template <class S>
inline void crossFadeSamples(float* __restrict tile, const S* __restrict band, const float* __restrict w, int n) {
    // The band is read at every third sample, so the caller points it at the channel that belongs
    // to this tile row.
    PRIM_SIMD
    for (int i = 0; i < n; ++i) tile[i] = crossFaded(static_cast<float>(band[3 * i]), tile[i], w[i]);
}

}  // namespace

// The target adds no fused multiply-add: the same products and sum as the
// scalar form.
PRIM_CPU_CLONES_FLAT void crossFadePixels(float* tile, const std::uint8_t* band, const float* ramp, int n) {
    crossFadeSamples(tile, band, ramp, n);
}

PRIM_CPU_CLONES_FLAT void crossFadePixels(float* tile, const std::uint16_t* band, const float* ramp, int n) {
    crossFadeSamples(tile, band, ramp, n);
}

PRIM_CPU_CLONES_FLAT void interleavePixels(const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b,
                                           std::uint8_t* pixels, int n) {
    interleaveRows(r, g, b, pixels, n);
}

PRIM_CPU_CLONES_FLAT void interleavePixels(const std::uint16_t* r, const std::uint16_t* g, const std::uint16_t* b,
                                           std::uint16_t* pixels, int n) {
    interleaveRows(r, g, b, pixels, n);
}

// The first overlapRows rows are mixed with what dst holds and the others replace it, so dst must
// still contain the previous band there. A band sample of 100 over 200 with weight 0.25 gives 175;
// fractions are cut off, not rounded.
template <class S>
void flushBand(const S* band, int bandStep, S* dst, int dstStep, int rowSamples, int rows, int overlapRows,
               const std::vector<float>& ramp) {
    const float* w = ramp.data();
    prim::forEachRow({rowSamples, rows}, 1, [&](int r) {
        const S* b = prim::rowAt(band, bandStep, r);
        S* d = prim::rowAt(dst, dstStep, r);
        if (r < overlapRows) {
            const float wNew = w[r], wOld = 1.0f - w[r];
            PRIM_SIMD
            for (int i = 0; i < rowSamples; ++i)
                d[i] = static_cast<S>(static_cast<int>(static_cast<float>(b[i]) * wNew + static_cast<float>(d[i]) * wOld));
        } else {
            std::memcpy(d, b, static_cast<std::size_t>(rowSamples) * sizeof(S));
        }
    });
}

// The template's body is in this source file, so other units can link only to the sample types
// instantiated here.
template void flushBand<std::uint8_t>(const std::uint8_t*, int, std::uint8_t*, int, int, int, int,
                                     const std::vector<float>&);
template void flushBand<std::uint16_t>(const std::uint16_t*, int, std::uint16_t*, int, int, int, int,
                                      const std::vector<float>&);
template void flushBand<std::int16_t>(const std::int16_t*, int, std::int16_t*, int, int, int, int,
                                     const std::vector<float>&);

bool imagesOverlap(const std::uint8_t* a, int aStep, const std::uint8_t* b, int bStep, int height,
                   std::int64_t rowLength) {
    if (height <= 0 || rowLength <= 0) return false;
    // The range runs from the lowest address to one past the highest. A negative step puts later
    // rows below base: 3 rows, step -100 and length 90 span base - 200 to base + 90.
    const auto span = [&](const std::uint8_t* base, int step) {
        const auto first = reinterpret_cast<std::uintptr_t>(base);
        const std::int64_t last = static_cast<std::int64_t>(height - 1) * step;
        return std::pair{first + static_cast<std::uintptr_t>(std::min<std::int64_t>(last, 0)),
                         first + static_cast<std::uintptr_t>(std::max<std::int64_t>(last, 0) + rowLength)};
    };
    const auto [aFirst, aEnd] = span(a, aStep);
    const auto [bFirst, bEnd] = span(b, bStep);
    // The ranges are half-open, so images that merely touch do not overlap. Padding between rows
    // counts as part of an image, so two images side by side in the same rows are reported as
    // overlapping.
    return aFirst < bEnd && bFirst < aEnd;
}

namespace {

// Columns the tile shares with what the band holds: the ramp over them, or
// no ramp when there are none. Never more than the tile's own columns on
// the grid's walk.
std::vector<float> columnRamp(const BandPlace& at) {
    // A tile at x = 89 after one that ended at 112 shares 23 columns. A band's first tile finds
    // writtenRight at zero and shares none.
    const int overlapCols = at.writtenRight - at.x;
    return overlapCols > 0 ? blendRamp(overlapCols, at.windowAlpha) : std::vector<float>{};
}

bool lastTileOfBand(const BandPlace& at) { return at.x + at.grid.blockW >= at.grid.width; }

// The band's rows through the held rows: the overlap with the previous band
// is blended into the rows held from it (as the direct flush blends into
// the destination), the rest copied after them; then the rows above the
// next band go to the destination and those it still reads stay held.
template <class S>
void flushBandHoldingBack(const BandPlace& at, const S* band, int bandStep, std::uint8_t* dst, int dstStep,
                          int overlapRows, HeldRows& held) {
    const int rows = at.rows(), rowSamples = 3 * at.grid.width;
    const std::size_t rowBytes = static_cast<std::size_t>(rowSamples) * sizeof(S);
    S* heldFirst = reinterpret_cast<S*>(held.data);
    // The held rows start at the buffer's first row and so line up with the band's top rows. The
    // buffer must have room for the whole band, not just for the overlap.
    flushBand(band, bandStep, heldFirst, held.step, rowSamples, rows, overlapRows,
              blendRamp(overlapRows, at.windowAlpha));
    // Rows above the next band's top are final. With this top at 250, the next at 500 and 300
    // rows, 250 are written out and 50 are held with top 500. After the last band none stay held.
    const int done = std::min(nextBandTop(at.grid, at.y), at.y + rows) - at.y;
    prim::forEachRow({rowSamples, done}, 1, [&](int r) {
        std::memcpy(prim::rowAt(dst, dstStep, at.y + r), prim::rowAt(held.data, held.step, r), rowBytes);
    });
    // Upwards, row by row: a row never moves onto one still to be moved.
    for (int r = done; r < rows; ++r)
        std::memmove(prim::rowAt(held.data, held.step, r - done), prim::rowAt(held.data, held.step, r), rowBytes);
    held.top = at.y + done;
    held.count = rows - done;
}

template <class S>
int writeHostSamples(BandPlace& at, GIMG<float>* const planes[3], float hostScale, S limit, std::uint8_t* bandBytes,
                     int bandStep, std::uint8_t* dst, int dstStep, HeldRows* held) {
    // A tile that starts to the right of the written columns would leave a gap, so it is refused
    // before anything changes.
    if (at.writtenRight < at.x) return 0;
    const int blockW = at.grid.blockW, cols = at.cols(), rows = at.rows();
    const std::vector<float> ramp = columnRamp(at);
    // One pass over the tile rows: back to host units (the whole tile), the
    // cross-fade with the band's shared columns, the write into the band.
    S* band = reinterpret_cast<S*>(bandBytes);
    // The scaling changes the tile's planes in place, so the same tile cannot be written twice.
    // Rows below the image are scaled too, but do not reach the band.
    prim::forEachRow({3 * blockW, at.grid.blockH}, 1, [&](int r) {
        S* bandRow = prim::rowAt(band, bandStep, r) + 3 * at.x;
        float* tileRows[3];
        for (int k = 0; k < 3; ++k) {
            tileRows[k] = planes[k]->row(r);
            prim::mulC(hostScale, tileRows[k], planes[k]->step, {blockW, 1});
            // Each plane reads and writes its own sample of the band's pixels.
            if (r < rows) crossFadeRow(tileRows[k], bandRow + k, 3, ramp);
        }
        // Has to follow the cross-fade, which still reads the older samples from these band
        // columns.
        if (r < rows) writeRowsToPixels(tileRows, bandRow, cols, limit);
    });

    // Only now is the band filled across the full width, so its rows can leave it.
    if (lastTileOfBand(at)) {
        const int overlapRows = at.prevBandBottom - at.y;
        // A negative count means rows were skipped between the bands. The first band has zero
        // here, so all its rows are plain copies.
        if (overlapRows < 0) return 0;
        if (held) {
            // The rows held are exactly the overlap on the tiler's grid.
            if (held->top != at.y || held->count != overlapRows) return 0;
            flushBandHoldingBack(at, static_cast<const S*>(band), bandStep, dst, dstStep, overlapRows, *held);
        } else {
            S* first = reinterpret_cast<S*>(prim::rowAt(dst, dstStep, at.y));
            flushBand(static_cast<const S*>(band), bandStep, first, dstStep, 3 * at.grid.width, rows, overlapRows,
                      blendRamp(overlapRows, at.windowAlpha));
        }
    }
    // Set only on success; the next tile of the band derives its shared columns from it.
    at.writtenRight = at.x + cols;
    return 1;
}

}  // namespace

int writeHostTile(BandPlace& at, int type, GIMG<float>* const planes[3], std::uint8_t* band, int bandStep,
                  std::uint8_t* dst, int dstStep, HeldRows* held) {
    switch (type) {
        case kHostRGB8:
            // A tile value of 0.5 becomes 128 and 1.0 becomes 256, which is why the limit of 255
            // goes along. The 16-bit layout scales by 32768 instead. Unknown layouts return 0 with
            // nothing touched.
            return writeHostSamples<std::uint8_t>(at, planes, 256.0f, 255, band, bandStep, dst, dstStep, held);
        case kHostRGB16:
            return writeHostSamples<std::uint16_t>(at, planes, 32768.0f, kHostMax16, band, bandStep, dst, dstStep,
                                                   held);
        default: return 0;
    }
}

int writePlanarTiles(BandPlace& at, GIMG<float>* const* planes, int count, CallbackBuffer* const* bands,
                     int bandStep, std::int16_t* const* out, int outStep) {
    if (at.writtenRight < at.x) return 0;
    const int blockW = at.grid.blockW, cols = at.cols(), rows = at.rows();
    const std::vector<float> ramp = columnRamp(at);
    // Plane after plane, one pass over the tile rows each: to output units,
    // the cross-fade with the band's shared columns, the write into the band.
    for (int k = 0; k < count; ++k) {
        GIMG<float>* plane = planes[k];
        // Each plane has a band of its own, so at.x counts single samples here, not pixels of
        // three.
        std::int16_t* band = reinterpret_cast<std::int16_t*>(bands[k]->data) + at.x;
        prim::forEachRow({blockW, at.grid.blockH}, 1, [&](int r) {
            float* tileRow = plane->row(r);
            prim::mulC(32768.0f, tileRow, plane->step, {blockW, 1});
            if (r >= rows) return;
            std::int16_t* bandRow = prim::rowAt(band, bandStep, r);
            crossFadeRow(tileRow, bandRow, 1, ramp);
            writeRowToBand(tileRow, bandRow, 1, cols);
        });
    }

    if (lastTileOfBand(at)) {
        const int overlapRows = at.prevBandBottom - at.y;
        if (overlapRows < 0) return 0;
        // Every plane shares the same rows, so one ramp serves them all.
        const std::vector<float> rowRamp = blendRamp(overlapRows, at.windowAlpha);
        for (int k = 0; k < count; ++k)
            flushBand(reinterpret_cast<const std::int16_t*>(bands[k]->data), bandStep,
                      prim::rowAt(out[k], outStep, at.y), outStep, at.grid.width, rows, overlapRows, rowRamp);
    }
    at.writtenRight = at.x + cols;
    return 1;
}

}  // namespace qv
