#include "qvutils/blockproc_queue.h"

#include <algorithm>
#include <mutex>
#include <type_traits>

#include "prim/arith.h"
#include "prim/compare.h"
#include "prim/convert.h"
#include "prim/copy.h"
#include "prim/parallel.h"
#include "qvutils/tiling.h"

namespace qv {

namespace {

bool countInRange(int n, int lowest) { return n >= lowest && n <= BlockProcPmPnT::kMaxPlanes; }

bool allSet(GIMG<short>* const* planes, int count) {
    return std::all_of(planes, planes + count, [](const GIMG<short>* p) { return p != nullptr; });
}

// A block region at (x, y) lies inside the plane's region.
bool inside(const GIMG<short>* plane, int x, int y, prim::Size block) {
    return x >= 0 && y >= 0 && block.width <= plane->roiWidth - x && block.height <= plane->roiHeight - y;
}

// Which sides of a block lie on the plane's edge.
struct PlaneEdges {
    bool top, bottom, left, right;
};

PlaneEdges edgesOf(const GIMG<short>* plane, int x, int y, prim::Size block) {
    return {y == 0, y + block.height == plane->roiHeight, x == 0, x + block.width == plane->roiWidth};
}

// One block merged into the output at `out` (its origin in the plane): the
// core, at least e = S - O from every block edge, is overwritten (rounded to
// nearest), and so is the dropped margin where it lies on the plane's edge
// (no neighbour ever writes it there); then the top, bottom, left and right
// bands of t = S - 2O rows or columns from O inward are cross-faded with
// weight k / t at distance k from the band's outer edge, truncated toward
// zero; an output sample still unwritten takes the block's value. Corners of
// two bands fade twice.
template <class B>
void mergeBlock(const B* block, int blockStep, short* out, int outStep, prim::Size size, int overlap, int margin,
                PlaneEdges edges) {
    const int e = overlap - margin, t = overlap - 2 * margin;
    // Rows (columns) overwritten: the core, and the margin on the plane's edge.
    const auto overwritten = [&](int i, int length, bool lowEdge, bool highEdge) {
        return (i >= e && i < length - e) || (lowEdge && i < margin) || (highEdge && i >= length - margin);
    };
    for (int r = 0; r < size.height; ++r) {
        if (!overwritten(r, size.height, edges.top, edges.bottom)) continue;
        const B* b = prim::rowAt(block, blockStep, r);
        short* o = prim::rowAt(out, outStep, r);
        for (int c = 0; c < size.width; ++c)
            if (overwritten(c, size.width, edges.left, edges.right))
                o[c] = prim::roundSaturate<short>(static_cast<float>(b[c]));
    }
    const auto fade = [&](int r, int c, float w) {
        short& o = *prim::pixelAt(out, outStep, c, r);
        const float b = static_cast<float>(*prim::pixelAt(block, blockStep, c, r));
        const float merged = o == BlockProcPmPnT::kUnwritten ? b : b * w + static_cast<float>(o) * (1.0f - w);
        o = prim::roundSaturate<short>(merged, prim::Round::Zero);
    };
    const auto weight = [t](int k) { return std::clamp(static_cast<float>(k) / static_cast<float>(t), 0.0f, 1.0f); };
    const auto fadeRow = [&](int r, float w) {
        if (r < 0 || r >= size.height) return;
        for (int c = 0; c < size.width; ++c) fade(r, c, w);
    };
    const auto fadeColumn = [&](int c, float w) {
        if (c < 0 || c >= size.width) return;
        for (int r = 0; r < size.height; ++r) fade(r, c, w);
    };
    for (int k = 0; k < t; ++k) fadeRow(margin + k, weight(k));
    for (int k = 0; k < t; ++k) fadeRow(size.height - 1 - margin - k, weight(k));
    for (int k = 0; k < t; ++k) fadeColumn(margin + k, weight(k));
    for (int k = 0; k < t; ++k) fadeColumn(size.width - 1 - margin - k, weight(k));
}

}  // namespace

int BlockProcPmPnT::init(int inCount, GIMG<short>* const* inPlanes, int outCount, GIMG<short>* const* outPlanes,
                         int tileW, int tileH, int overlapPixels, int margin) {
    if (!countInRange(inCount, 0) || !countInRange(outCount, 1)) return 0;
    if (!allSet(inPlanes, inCount) || !allSet(outPlanes, outCount)) return 0;
    // With 2 x margin > overlap the core would start inside the dropped
    // margin, or outside the block for a margin beyond the overlap.
    if (overlapPixels < 0 || margin < 0 || margin > overlapPixels / 2) return 0;
    this->overlapPixels = overlapPixels;
    this->margin = margin;
    this->inCount = inCount;
    std::copy_n(inPlanes, inCount, this->inPlanes);
    this->outCount = outCount;
    std::copy_n(outPlanes, outCount, this->outPlanes);
    for (int k = 0; k < outCount; ++k)
        prim::set(kUnwritten, outPlanes[k]->data, outPlanes[k]->step, outPlanes[k]->roiSize());
    const prim::Size image = outPlanes[0]->roiSize();
    countX = computeBlockSplitFixed(image.width, tileW, overlapPixels, &blockW, &stepX);
    countY = computeBlockSplitFixed(image.height, tileH, overlapPixels, &blockH, &stepY);
    nextX = nextY = 0;
    return 1;
}

bool BlockProcPmPnT::takeNext(int& x, int& y) {
    if (nextY >= outPlanes[0]->roiHeight) return false;
    x = nextX;
    y = nextY;
    nextBlock();
    return true;
}

bool BlockProcPmPnT::getABlockLoc(int& x, int& y) {
    if (!outPlanes[0]) return false;
    std::lock_guard<std::mutex> lock(prim::sectionLock(prim::SectionLock::BlockQueue));
    return takeNext(x, y);
}

int BlockProcPmPnT::nextBlock() {
    if (!outPlanes[0]) return 0;
    const prim::Size image = outPlanes[0]->roiSize();
    if (nextY >= image.height) return 0;
    const TileGrid grid{image.width, image.height, blockW, blockH, stepX, stepY};
    int bandStart = 0, bandAbove = 0;  // the band bookkeeping of the band tilers, unused here
    if (advanceTile(grid, nextX, nextY, bandStart, bandAbove)) return 1;
    nextX = image.width;
    nextY = image.height;
    return 0;
}

int BlockProcPmPnT::getBlock(int x, int y, int index, GIMG<float>* block) const {
    if (index < 0 || index >= inCount || !inside(inPlanes[index], x, y, block->roiSize())) return 0;
    const GIMG<short>* plane = inPlanes[index];
    planeBlockToFloat(plane->data, plane->step, plane->roiWidth, plane->roiHeight, x, y, inScale, block);
    return 1;
}

int BlockProcPmPnT::getBlock(int x, int y, int index, GIMG<short>* block) const {
    if (index < 0 || index >= inCount || !inside(inPlanes[index], x, y, block->roiSize())) return 0;
    const GIMG<short>* plane = inPlanes[index];
    prim::copy(static_cast<const short*>(prim::pixelAt(plane->data, plane->step, x, y)), plane->step, block->data,
               block->step, block->roiSize());
    return 1;
}

GIMG<short>* BlockProcPmPnT::outputFor(int x, int y, int index, prim::Size blockRoi) const {
    if (index < 0 || index >= outCount || blockRoi.width < blockW || blockRoi.height < blockH) return nullptr;
    GIMG<short>* plane = outPlanes[index];
    return inside(plane, x, y, {blockW, blockH}) ? plane : nullptr;
}

int BlockProcPmPnT::saveOutBlock(int x, int y, int index, GIMG<float>* block) {
    GIMG<short>* plane = outputFor(x, y, index, block->roiSize());
    if (!plane || blockW <= 0 || blockH <= 0) return 0;
    const prim::Size size{blockW, blockH};
    prim::mulC(outScale, block->data, block->step, size);
    prim::thresholdGT(block->data, block->step, size, 32767.0f);
    prim::thresholdLT(block->data, block->step, size, -32767.0f);
    short* out = prim::pixelAt(plane->data, plane->step, x, y);
    std::lock_guard<std::mutex> lock(prim::sectionLock(prim::SectionLock::BlockQueue));
    mergeBlock(static_cast<const float*>(block->data), block->step, out, plane->step, size, overlapPixels, margin,
               edgesOf(plane, x, y, size));
    return 1;
}

int BlockProcPmPnT::saveOutBlock(int x, int y, int index, GIMG<short>* block) {
    GIMG<short>* plane = outputFor(x, y, index, block->roiSize());
    if (!plane || blockW <= 0 || blockH <= 0) return 0;
    const prim::Size size{blockW, blockH};
    prim::thresholdLT(block->data, block->step, size, static_cast<short>(-32767));
    short* out = prim::pixelAt(plane->data, plane->step, x, y);
    std::lock_guard<std::mutex> lock(prim::sectionLock(prim::SectionLock::BlockQueue));
    mergeBlock(static_cast<const short*>(block->data), block->step, out, plane->step, size, overlapPixels, margin,
               edgesOf(plane, x, y, size));
    return 1;
}

}  // namespace qv
