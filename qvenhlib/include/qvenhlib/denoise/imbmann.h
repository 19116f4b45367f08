// Approximate block matching inside a float tile.
//
// For every reference block on a regular grid of the tile, CImBMAnn finds
// the k most similar 8x8 blocks anywhere in the tile. Blocks are compared
// through a 16-value descriptor: the tile is averaged over 2x2 cells, the
// 16 cell means that exactly cover the block are transformed by the
// orthonormal 4x4 DCT (qv::dct4x4, coefficient (v, u) at 4v + u) and the DC
// is multiplied by dcScale. The search is a k-nearest-neighbour query under
// the squared Euclidean distance of descriptors, summed in double, in a
// randomised kd-tree forest over the descriptors of every block position.
// Each result row is ordered by increasing distance, equal distances by
// increasing position index. The forest is rebuilt for every tile from a
// fixed seed: the same tile gives the same matches on every run and for any
// thread count.
//
// Positions: block-position index n stands for the block with top-left
// corner (n mod posWidth, n div posWidth); reference block q = r * refCols +
// c has its corner at (c * step, r * step).
#pragma once

#include "qvutils/img.h"

namespace qv {

// The match record: the caller fills the sizes and allocates both result
// arrays with new[] (at least k * refCols * refRows entries each); the
// record deletes them. The denoiser's values for a tile of w x h: posWidth
// w - 7, posHeight h - 7, blockSize 8, k 8, refCols (w - 8) / step + 1 and
// refRows (h - 8) / step + 1.
struct CBMMatchGrid {
    CBMMatchGrid() = default;
    ~CBMMatchGrid();
    CBMMatchGrid(const CBMMatchGrid&) = delete;
    CBMMatchGrid& operator=(const CBMMatchGrid&) = delete;

    int tileWidth = 0;
    int tileHeight = 0;
    int posWidth = 0;
    int posHeight = 0;
    int blockSize = 0;
    int step = 0;
    int k = 0;
    int refCols = 0;
    int refRows = 0;
    int* matchIndex = nullptr;   // row q: the k positions matched to reference block q
    float* matchDist = nullptr;  // row q: their squared descriptor distances
};

class CImBMAnn {
public:
    // checks >= 0: approximate search over treeCount trees (at least one)
    // with that many leaf checks a reference block; checks < 0: exact
    // search, a scan of every position (no tree).
    CImBMAnn(int treeCount, int checks, float dcScale);
    ~CImBMAnn();
    CImBMAnn(const CImBMAnn&) = delete;
    CImBMAnn& operator=(const CImBMAnn&) = delete;

    // Matches the reference blocks of `grid` against every block position of
    // the tile's region of interest and writes matchIndex and matchDist.
    // Returns 1 when written; 0, with the result arrays untouched, when the
    // block size is not 8, the tile is not usable (entrychecks.h), dcScale is
    // not finite, when the grid does not fit the tile (positions
    // beyond the region, reference blocks beyond the positions, a step or a
    // position count below 1, fewer than k >= 1 positions, or a result
    // array missing). The tile is only read. The descriptor
    // arrays are kept for the next tile of the same block size, step and
    // position counts, reallocated otherwise.
    int proc(GIMG<float>& tile, CBMMatchGrid& grid);

    // Fills `patches` with the descriptors of all posWidth x posHeight
    // positions of the tile's region (which must hold posWidth + 7 x
    // posHeight + 7 samples). The last row and column of the region never
    // enter a descriptor when the positions reach exactly that far. Nothing
    // is done before a proc has sized the descriptors, for a tile that is
    // not usable or smaller than that, or a dcScale that is not finite.
    void extractPatches(GIMG<float>& tile);

    int treeCount;
    int checks;
    int patchSide = 4;
    int posWidth = 0;
    int posHeight = 0;
    int blockSize = 0;
    int step = 0;
    float* patches = nullptr;  // descriptor n at patches + 16 n
    float* queries = nullptr;  // the reference blocks' descriptors, row q at queries + 16 q
    float dcScale;

private:
    void resizeCache(const CBMMatchGrid& grid);
    bool fits(const GIMG<float>& tile, const CBMMatchGrid& grid) const;
    void gatherQueries(const CBMMatchGrid& grid);
};

}  // namespace qv
