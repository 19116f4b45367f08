// The Tessora effect over a whole host image: what the exported entry
// points run.
#pragma once

#include <cstdint>
#include <functional>

#include "qvenhlib/tessoraprocess.h"
#include "qvutils/qvlibutils.h"
#include "qvutils/tiling.h"

namespace qv {

// A source and a destination host image of one size and layout (RGB 8-bit
// 1, RGB 16-bit 3), the reduction factor of the image against the full-size
// image the arguments were made for, and the caller's callbacks.
struct HostImageIO {
    int type = 0;
    const std::uint8_t* src = nullptr;
    int srcRowBytes = 0;
    std::uint8_t* dst = nullptr;  // may equal src
    int dstRowBytes = 0;
    int width = 0;
    int height = 0;
    int scale = 1;
    HostAllocProc allocProc = nullptr;
    HostFreeProc freeProc = nullptr;
    ProgressCallback progressProc = nullptr;  // 0 from it cancels; null: no reports
    void* user = nullptr;
};

// The arguments a tile receives at reduction `scale`: areas divided by
// scale twice, sizes once (single precision), and with scale 2 or more the
// edge kinds 0, 2, 4, 6 replaced by their fine variants.
TessoraArgs argumentsAtScale(const TessoraArgs& args, int scale);

// Tile size for an image: 1280 on the long side, the aspect clamped to
// 1:2 .. 2:1.
void nominalTileSize(int width, int height, int* tileW, int* tileH);

using TileProcessor = std::function<void(GIMG<float>** planes)>;

// The tiled rendering (the effect's tiles, 0.4 overlap, progress with total
// 10000 before each tile). `process` stands in for the effect on a tile
// when given (tests). Nothing raised below leaves: an integer code e comes
// back as e - 1000, anything else as -1000. Results: 1 done, 0 cancelled,
// -1 tiler not ready or no first tile (layouts other than 1 and 3), -3 an
// invalid record: null, no source or destination, a zero or negative size,
// a row step that is zero or negative (or, for layouts 1 and 3, shorter
// than a row), scale below 1.
int tessoraRenderTiles(const HostImageIO* io, const TessoraArgs& args, const TileProcessor& process = {});

// The in-place rendering of one buffer: below 1920 pixels on both sides in
// one piece (even sizes; an odd last column or row stays), else in tiles
// feathered with a tent weight into whole-image sums, normalised at the
// end. Progress with total 1000. Every tile lies inside the image. Results:
// 1 done, 0 cancelled, -1 working memory missing, -2 a layout the host
// converters do not take (1, 3, 5, 6; data unchanged), -3 no data, a zero
// or negative size, a row step that is zero, negative or (for those
// layouts) shorter than a row, scale below 1;
// e - 1000 for an integer code e raised below, -1000 for anything else.
int tessoraRenderInPlace(std::uint8_t* data, int type, int rowBytes, int width, int height, int scale,
                         const TessoraArgs& args, HostAllocProc allocProc, HostFreeProc freeProc,
                         ProgressCallback progressProc, void* user, const TileProcessor& process = {});

}  // namespace qv
