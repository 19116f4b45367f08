/*
 * Finds the k closest 8x8 blocks of a tile for each reference block on a regular grid, comparing
 * short descriptors instead of samples. A call sizes two descriptor buffers to the grid, describes
 * the block at every position, copies out the descriptors at the reference positions as queries,
 * and runs these one by one against an index built over all positions. The buffers outlive the
 * call and are remade only when the grid's geometry changes. Matches go into the caller's grid, k
 * entries to a reference.
 */
#include "qvenhlib/denoise/imbmann.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "descriptorindex.h"
#include "prim/filter.h"
#include "qvutils/borders.h"
#include "qvutils/dct.h"
#include "qvutils/entrychecks.h"
#include "qvutils/parallel.h"

namespace qv {
namespace {

constexpr int kDescriptorLength = 16;
constexpr int kMatchedBlock = 8;

float* descriptorRow(float* base, std::int64_t row) { return base + row * kDescriptorLength; }

// Descriptors start on a cache line, so each of the 64-byte descriptors the
// forest's build and search read at random lies in one line rather than two.
constexpr std::align_val_t kDescriptorAlignment{64};

float* newDescriptors(std::int64_t count) {
    return new (kDescriptorAlignment) float[static_cast<std::size_t>(count * kDescriptorLength)];
}

// Memory from the aligned new has to go back through the aligned delete; a plain delete[] on these
// pointers would be undefined.
void deleteDescriptors(float*& descriptors) {
    ::operator delete[](descriptors, kDescriptorAlignment);
    descriptors = nullptr;
}

}  // namespace

CBMMatchGrid::~CBMMatchGrid() {
    delete[] matchIndex;
    delete[] matchDist;
}

CImBMAnn::CImBMAnn(int treeCount, int checks, float dcScale)
    : treeCount(treeCount), checks(checks), dcScale(dcScale) {}

CImBMAnn::~CImBMAnn() {
    deleteDescriptors(patches);
    deleteDescriptors(queries);
}

void CImBMAnn::resizeCache(const CBMMatchGrid& grid) {
    if (grid.blockSize == blockSize && grid.step == step && grid.posWidth == posWidth &&
        grid.posHeight == posHeight)
        return;
    deleteDescriptors(patches);
    deleteDescriptors(queries);
    blockSize = grid.blockSize;
    step = grid.step;
    posWidth = grid.posWidth;
    posHeight = grid.posHeight;
    const std::int64_t positions = static_cast<std::int64_t>(posWidth) * posHeight;
    // An upper bound on the references fits() admits: step x (refCols - 1) < posWidth allows
    // (posWidth - 1) / step + 1 columns. With posWidth 9 and step 3 that is 3 columns, and there
    // is room for 4.
    const std::int64_t references = static_cast<std::int64_t>(posWidth / step + 1) * (posHeight / step + 1);
    patches = newDescriptors(positions);
    queries = newDescriptors(references);
}

// The block at the last position reaches 7 samples beyond it, so the tile must exceed the position
// grid by that much both ways. The 64-bit products keep a large grid from wrapping past these
// tests.
bool CImBMAnn::fits(const GIMG<float>& tile, const CBMMatchGrid& grid) const {
    const std::int64_t positions = static_cast<std::int64_t>(grid.posWidth) * grid.posHeight;
    return usableImage(tile) && std::isfinite(dcScale) && tile.roiWidth >= grid.posWidth + kMatchedBlock - 1 &&
           tile.roiHeight >= grid.posHeight + kMatchedBlock - 1 && grid.k >= 1 && grid.k <= positions &&
           grid.refCols >= 1 && grid.refRows >= 1 &&
           static_cast<std::int64_t>(grid.step) * (grid.refCols - 1) < grid.posWidth &&
           static_cast<std::int64_t>(grid.step) * (grid.refRows - 1) < grid.posHeight && grid.matchIndex &&
           grid.matchDist;
}

// Returns 1 once the matches are written, 0 when the input is refused; the match arrays are then
// untouched.
int CImBMAnn::proc(GIMG<float>& tile, CBMMatchGrid& grid) {
    // The cached sizes divide by the step: refuse what cannot size them.
    if (grid.step < 1 || grid.posWidth < 1 || grid.posHeight < 1) return 0;
    resizeCache(grid);
    if (grid.blockSize != kMatchedBlock || !fits(tile, grid)) return 0;
    extractPatches(tile);
    gatherQueries(grid);
    denoise::DescriptorIndex index(patches, posWidth * posHeight, kDescriptorLength, treeCount, checks);
    const int references = grid.refCols * grid.refRows;
    for (int q = 0; q < references; ++q) {
        const std::int64_t row = static_cast<std::int64_t>(q) * grid.k;
        index.nearest(descriptorRow(queries, q), grid.k, grid.matchIndex + row, grid.matchDist + row);
    }
    return 1;
}

void CImBMAnn::gatherQueries(const CBMMatchGrid& grid) {
    parallelFor(0, grid.refRows, [&](int r) {
        for (int c = 0; c < grid.refCols; ++c) {
            // Descriptors lie row by row over all positions, not just the references: with
            // posWidth 100 and step 3, column 4 of reference row 2 is position (12, 6), descriptor
            // 612.
            const std::int64_t source = static_cast<std::int64_t>(r) * step * posWidth + static_cast<std::int64_t>(c) * step;
            std::memcpy(descriptorRow(queries, static_cast<std::int64_t>(r) * grid.refCols + c),
                        descriptorRow(patches, source), kDescriptorLength * sizeof(float));
        }
    });
}

void CImBMAnn::extractPatches(GIMG<float>& tile) {
    if (!patches || !usableImage(tile) || !std::isfinite(dcScale) || tile.roiWidth < posWidth + kMatchedBlock - 1 ||
        tile.roiHeight < posHeight + kMatchedBlock - 1)
        return;
    const int w = tile.roiWidth;
    const int h = tile.roiHeight;
    // means(x, y): the 2x2 mean whose top-left sample is (x, y); the last row
    // and column, which no descriptor reaches, keep the tile's samples.
    GIMG<float> means(w, h);
    prim::filterBox2x2(tile.data, tile.step, means.data, means.step, {w - 1, h - 1});
    copyBorder(&tile, &means, 0, 1, 0, 1);
    for (int y = 0; y < posHeight; ++y) {
        const float* cellRows[4];
        for (int j = 0; j < 4; ++j) cellRows[j] = means.row(y + 2 * j);
        for (int x = 0; x < posWidth; ++x) {
            float* d = descriptorRow(patches, static_cast<std::int64_t>(y) * posWidth + x);
            // Cell (i, j) is the mean starting at (x + 2i, y + 2j), so the 16 cells tile the 8x8
            // block without overlap. The last starts at x + 6, at most w - 2, which is still
            // inside the filtered part.
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 4; ++i) d[4 * j + i] = cellRows[j][x + 2 * i];
            dct4x4(d);
            // Scaled after the transform, so that only the block's overall brightness gains or
            // loses weight in the match; the other 15 coefficients keep theirs.
            d[0] *= dcScale;
        }
    }
    means.release();
}

}  // namespace qv
