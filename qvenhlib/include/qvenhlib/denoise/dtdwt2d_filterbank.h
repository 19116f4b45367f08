// One level of the separable two-dimensional wavelet analysis (one band
// into four half-size bands) and synthesis (four bands into one of twice the
// size) for one tree (i, j) of the dual-tree complex wavelet transform.
//
// Tree index i chooses the filter pair along rows, j the pair along
// columns; firstStage chooses the first-stage filters (level 0) or those of
// every later level. Band roles: b0 low along rows and columns, b1 low along
// rows and high along columns, b2 high along rows and low along columns, b3
// high along both.
//
// Periodic extension is not computed here: the caller refreshes the borders
// of the bands that are read (CDTDWT2dBand::wrapBorder or load). Every row
// pass is one contiguous FIR over a bordered row (prim/signal.h):
//   analysis   out[c] = sum_k h[k] x[2c + 5 - k]
//   synthesis  out[c] = sum_k h[k] u[c + 4 - k], u the zero-interleaved row
// and every column pass the same FIR down the columns, a whole row of
// outputs at a time from contiguous rows (the sums of a row pass between
// two transposes, bit for bit, without the transposes). Everything runs on
// the calling thread.
#pragma once

#include "qvenhlib/denoise/dtdwt2d_band.h"

namespace qv {

class CDTDWT2dFilterBank {
public:
    static constexpr int kBorder = 5;
    static constexpr int kTaps = 10;

    CDTDWT2dFilterBank() = default;
    ~CDTDWT2dFilterBank();
    CDTDWT2dFilterBank(const CDTDWT2dFilterBank&) = delete;
    CDTDWT2dFilterBank& operator=(const CDTDWT2dFilterBank&) = delete;

    // Source W x H into b0..b3 of W/2 x H/2. Returns 0; 2 for a size or
    // border mismatch (nothing written); 4 for a tree index other than 0
    // or 1; 6 when a filter pass fails (7, a failed transpose, cannot
    // occur: the column passes need none). Only the interiors of b0..b3
    // are meaningful afterwards.
    int analyze(bool firstStage, int i, int j, CDTDWT2dBand& source, CDTDWT2dBand& b0, CDTDWT2dBand& b1,
                CDTDWT2dBand& b2, CDTDWT2dBand& b3);
    // analyze for trees (i, 0) and (i, 1) of one source, in that order:
    // the row passes both make alike are made once. The same bands and
    // codes, except that a size mismatch of either tree's bands returns 2
    // before anything is written. Bands in the order b0..b3.
    int analyzeSharedRows(bool firstStage, int i, CDTDWT2dBand& source, CDTDWT2dBand* const (&columnTree0)[4],
                          CDTDWT2dBand* const (&columnTree1)[4]);
    // b0..b3 of W/2 x H/2 into the destination's interior (W x H), which is
    // replaced; its border holds nothing usable afterwards. Codes as
    // analyze.
    int synthesize(bool firstStage, int i, int j, CDTDWT2dBand& b0, CDTDWT2dBand& b1, CDTDWT2dBand& b2,
                   CDTDWT2dBand& b3, CDTDWT2dBand& destination);
    // The reconstructions of trees (i, 0) and (i, 1) together, replacing
    // the destination's interior or added to it: the synthesis is linear,
    // so the trees' column passes are summed before the row passes they
    // share. Equal to the two trees synthesised apart and summed, to float
    // rounding; codes as analyzeSharedRows.
    int synthesizeSharedRows(bool firstStage, int i, CDTDWT2dBand* const (&columnTree0)[4],
                             CDTDWT2dBand* const (&columnTree1)[4], CDTDWT2dBand& destination, bool accumulate);
    // The shared-row analysis and synthesis cut in halves, for callers that
    // run the halves of several banks side by side (a bank a half):
    // analyzeSharedRowsHalf makes only the bands of one row filter (half 0:
    // low, b0 and b1 of both trees; 1: high, b2 and b3).
    // synthesizeSharedColumns makes the column passes of one half's bands
    // of both trees into this bank's s3 (the destination only gives the
    // size and is not written); synthesizeSharedRowRange then runs that
    // half's row passes from s3 over destination rows first..last,
    // replacing them or added to them, in row ranges on any threads. The
    // sums of synthesizeSharedRows, row by row in the same order (low half,
    // then high), give its result bit for bit. Codes as
    // analyzeSharedRows; 4 also for a half other than 0 or 1.
    int analyzeSharedRowsHalf(bool firstStage, int i, int half, CDTDWT2dBand& source,
                              CDTDWT2dBand* const (&columnTree0)[4], CDTDWT2dBand* const (&columnTree1)[4]);
    int synthesizeSharedColumns(bool firstStage, int i, int half, CDTDWT2dBand* const (&columnTree0)[4],
                                CDTDWT2dBand* const (&columnTree1)[4], const CDTDWT2dBand& destination);
    int synthesizeSharedRowRange(bool firstStage, int i, int half, CDTDWT2dBand& destination, int first, int last,
                                 bool accumulate);
    // Makes the scratch bands for a larger band of W x H unless they exist
    // at that size already. Returns 0.
    int ensureScratch(const CDTDWT2dBand& band);

    // The taps (kTaps each) of tree i along rows and tree j along columns;
    // false, with every output null, for an index other than 0 or 1.
    static bool analysisFilters(bool firstStage, int i, int j, const float** rowLow, const float** rowHigh,
                                const float** columnLow, const float** columnHigh);
    static bool synthesisFilters(bool firstStage, int i, int j, const float** rowLow, const float** rowHigh,
                                 const float** columnLow, const float** columnHigh);

    // Scratch for a larger band of W x H: s3, W/2 x H, the plane filtered
    // along rows (analysis) or along columns (synthesis). The column
    // passes read and write the bands themselves, so s0 and s1 (transposed
    // planes), s2 (a second filtered plane) and s4 (a full-size partial
    // result) stay null.
    CDTDWT2dBand* s0 = nullptr;
    CDTDWT2dBand* s1 = nullptr;
    CDTDWT2dBand* s2 = nullptr;
    CDTDWT2dBand* s3 = nullptr;
    CDTDWT2dBand* s4 = nullptr;

private:
    int analyzeTrees(bool firstStage, int i, CDTDWT2dBand& source, const int* columnTrees,
                     CDTDWT2dBand* const (*bands)[4], int count, int firstHalf, int lastHalf);
    int synthesizeTrees(bool firstStage, int i, const int* columnTrees, CDTDWT2dBand* const (*bands)[4], int count,
                        CDTDWT2dBand& destination, bool accumulate);
    // The column passes of detail bands lowBand and lowBand + 1 of every
    // tree into s1, summed, then s1 transposed into `out`.
    bool synthesisColumns(const float* const (*columnFilters)[2], CDTDWT2dBand* const (*bands)[4], int count,
                          int lowBand, CDTDWT2dBand& out);
    void deleteScratch();
};

// The same level filter in the form of a separable wavelet transform
// object: one tree's pair along both directions (treeFlag true: tree 0,
// false: tree 1). Nothing in the engine creates these.
struct CDTDWT2dWTFilters {
    bool firstStage;
    int tree;
};

class CDTDWT2dWTFwd {
public:
    // Throws 1 when the filter description cannot be made, 108 when its
    // work buffer cannot.
    CDTDWT2dWTFwd(bool firstStage, bool treeFlag);
    ~CDTDWT2dWTFwd();
    CDTDWT2dWTFwd(const CDTDWT2dWTFwd&) = delete;
    CDTDWT2dWTFwd& operator=(const CDTDWT2dWTFwd&) = delete;

    // Source into the approximation (low along both), detail-x (high along
    // rows), detail-y (high along columns) and detail-xy bands. Returns 0;
    // 4 when a band's border is not the object's, the source was not made
    // from the approximation's size or a detail band differs from the
    // approximation; 6 when the transform fails.
    int run(CDTDWT2dBand& source, CDTDWT2dBand& approximation, CDTDWT2dBand& detailX, CDTDWT2dBand& detailY,
            CDTDWT2dBand& detailXY);

    int border = 0;
    CDTDWT2dWTFilters* filters = nullptr;
    CDTDWT2dFilterBank* buffer = nullptr;
};

class CDTDWT2dWTInv {
public:
    CDTDWT2dWTInv(bool firstStage, bool treeFlag);
    ~CDTDWT2dWTInv();
    CDTDWT2dWTInv(const CDTDWT2dWTInv&) = delete;
    CDTDWT2dWTInv& operator=(const CDTDWT2dWTInv&) = delete;

    // The four bands into the destination's interior; codes as the forward
    // object's run, with the destination in place of the source.
    int run(CDTDWT2dBand& approximation, CDTDWT2dBand& detailX, CDTDWT2dBand& detailY, CDTDWT2dBand& detailXY,
            CDTDWT2dBand& destination);

    int border = 0;
    CDTDWT2dWTFilters* filters = nullptr;
    CDTDWT2dFilterBank* buffer = nullptr;
};

}  // namespace qv
