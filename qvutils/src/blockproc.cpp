#include "qvutils/blockproc.h"

#include <algorithm>
#include <limits>
#include <new>

#include "prim/arith.h"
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

    releasePlanes();
    for (GIMG<float>*& plane : planes) {
        plane = new (std::nothrow) GIMG<float>(blockW, blockH);
        if (!plane) {
            releasePlanes();
            return 0;
        }
    }

    releaseCallbackBuffer(strip);
    const std::int64_t rowBytes = bandRowBytes(3 * static_cast<std::int64_t>(width), psBytesPerSample(type));
    if (rowBytes > std::numeric_limits<int>::max()) return 0;
    stripRowBytes = static_cast<int>(rowBytes);
    strip = createCallbackBuffer(rowBytes * (static_cast<std::int64_t>(blockH) + 1), allocProc, freeProc, user);
    if (!strip) return 0;

    x = y = writtenRight = prevBandBottom = 0;
    return 1;
}

GIMG<float>** BlockProcC3P3::getBlock() {
    if (!planes[0] || !strip) return nullptr;
    const bool tileWasSet = writtenRight != 0 || prevBandBottom != 0;
    if (tileWasSet && !advanceTile(grid(), x, y, writtenRight, prevBandBottom)) return nullptr;
    if (psBlockToFloatP3(type, src, srcRowBytes, width, height, x, y, planes) != 1) return nullptr;
    return planes;
}

int BlockProcC3P3::setBlock() {
    if (!planes[0] || !strip) return 0;
    switch (type) {
        case kHostRGB8: return setBlockSamples<std::uint8_t>(256.0f);
        case kHostRGB16: return setBlockSamples<std::uint16_t>(32768.0f);
        default: return 0;
    }
}

template <class S>
int BlockProcC3P3::setBlockSamples(float hostScale) {
    const int cols = std::min(blockW, width - x);
    const int rows = std::min(blockH, height - y);
    // The columns this tile shares with what the band holds; never more
    // than the tile's own columns on the grid's walk.
    const int overlapCols = writtenRight - x;
    if (overlapCols < 0) return 0;
    // One pass over the tile rows: back to host units (the whole tile), the
    // cross-fade with the band's shared columns, the write into the band.
    S* band = reinterpret_cast<S*>(strip->data);
    const std::vector<float> ramp = overlapCols > 0 ? blendRamp(overlapCols, windowAlpha) : std::vector<float>{};
    prim::forEachRow({3 * blockW, blockH}, 1, [&](int r) {
        S* bandRow = prim::rowAt(band, stripRowBytes, r) + 3 * x;
        for (int k = 0; k < 3; ++k) {
            float* tileRow = planes[k]->row(r);
            prim::mulC(hostScale, tileRow, planes[k]->step, {blockW, 1});
            if (r >= rows) continue;
            crossFadeRow(tileRow, bandRow + k, 3, ramp);
            writeRowToBand(tileRow, bandRow + k, 3, cols);
        }
    });

    if (x + blockW >= width) {
        const int overlapRows = prevBandBottom - y;
        if (overlapRows < 0) return 0;
        S* first = reinterpret_cast<S*>(prim::rowAt(dst, dstRowBytes, y));
        flushBand(static_cast<const S*>(band), stripRowBytes, first, dstRowBytes, 3 * width, rows, overlapRows,
                  blendRamp(overlapRows, windowAlpha));
    }
    writtenRight = std::min(width, x + cols);
    return 1;
}

int BlockProcC3P3::nextBlock() { return advanceTile(grid(), x, y, writtenRight, prevBandBottom) ? 1 : 0; }

void BlockProcC3P3::release() {
    releaseCallbackBuffer(strip);
    releasePlanes();
}

void BlockProcC3P3::releasePlanes() {
    for (GIMG<float>*& plane : planes) releaseAndDelete(plane);
}

void BlockProcC3P3::discardAll() noexcept {
    discardCallbackBuffer(strip);
    for (GIMG<float>*& plane : planes) {
        delete plane;
        plane = nullptr;
    }
}

}  // namespace qv
