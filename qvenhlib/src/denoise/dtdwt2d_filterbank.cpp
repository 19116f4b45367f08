/*
 * Computes one level of a two-dimensional dual-tree wavelet transform and its inverse. Analysis
 * filters along the rows into the scratch band s3 and then down the columns into four bands;
 * synthesis goes down the columns into s3 and then along the rows. Band index 2 * r + c means row
 * filter r and column filter c, with 0 for low-pass and 1 for high-pass. Since s3 is overwritten
 * by each half of the work, one bank object can serve just one call at a time, and callers fill
 * the borders of the input bands beforehand. The last part wraps the bank in forward and inverse
 * objects that use one tree for both directions.
 */
#include "qvenhlib/denoise/dtdwt2d_filterbank.h"

#include <initializer_list>
#include <new>

#include "prim/signal.h"

namespace qv {

namespace {

constexpr int kDone = 0;
// These codes are internal to the bank; the transform objects at the end translate them through
// wtCode.
constexpr int kErrSize = 2;
constexpr int kErrTree = 4;
constexpr int kErrFilter = 6;

// The filters are handed to the prim FIR functions as bare pointers without a length, so both
// sides have to agree on the tap count.
static_assert(CDTDWT2dFilterBank::kTaps == prim::kFirTaps);

// The analysis filters, index [tree][0 low, 1 high]; every synthesis filter
// is its analysis filter reversed. Each tree alone is an orthonormal
// perfect-reconstruction filter bank; every low-pass filter sums to sqrt 2,
// every high-pass filter to 0.
struct FilterSet {
    float taps[2][2][CDTDWT2dFilterBank::kTaps];
};

// First stage: 10-tap near-symmetric orthogonal filters, in
// their arrangement for the dual tree.
constexpr FilterSet firstStageAnalysis() {
    // In each low-pass filter the a terms cancel and 2b + 2c remains: 2 * (0.69587999 +
    // 0.01122679) = 1.41421356, which is sqrt 2. The low-pass filter of tree 1 is that of tree 0
    // reversed and moved one sample earlier, so the position of the zeros matters as much as the
    // values.
    constexpr double a = 0.08838834764832, b = 0.69587998903400, c = 0.01122679215254;
    const auto f = [](double v) { return static_cast<float>(v); };
    return FilterSet{{
        {{0, f(-a), f(a), f(b), f(b), f(a), f(-a), f(c), f(c), 0},
         {0, f(-c), f(c), f(a), f(a), f(-b), f(b), f(-a), f(-a), 0}},
        {{f(c), f(c), f(-a), f(a), f(b), f(b), f(a), f(-a), 0, 0},
         {0, 0, f(-a), f(-a), f(b), f(-b), f(a), f(a), f(c), f(-c)}},
    }};
}

// Later levels: the 10-tap Q-shift filters, rounded to 8 decimals; tree 1
// is tree 0 reversed.
constexpr FilterSet qshiftAnalysis() {
    // The low-pass sum is d - e + fv + g + h - q = 1.41421357, sqrt 2 up to the rounding. The
    // high-pass filter is the low-pass filter reversed with its odd-indexed taps negated, so a
    // changed value has to change in both rows.
    constexpr double d = 0.03516384, e = 0.08832942, fv = 0.23389032, g = 0.76027237, h = 0.58751830,
                     q = 0.11430184;
    const auto f = [](double v) { return static_cast<float>(v); };
    FilterSet set{{
        {{f(d), 0, f(-e), f(fv), f(g), f(h), 0, f(-q), 0, 0},
         {0, 0, f(-q), 0, f(h), f(-g), f(fv), f(e), 0, f(-d)}},
        {},
    }};
    for (int band = 0; band < 2; ++band)
        for (int k = 0; k < CDTDWT2dFilterBank::kTaps; ++k)
            set.taps[1][band][k] = set.taps[0][band][CDTDWT2dFilterBank::kTaps - 1 - k];
    return set;
}

// The inverse of an orthonormal filter bank is its transpose, and for a FIR filter that is the
// same filter run backwards. No separate synthesis coefficients are therefore stored.
constexpr FilterSet reversed(const FilterSet& set) {
    FilterSet out{};
    for (int tree = 0; tree < 2; ++tree)
        for (int band = 0; band < 2; ++band)
            for (int k = 0; k < CDTDWT2dFilterBank::kTaps; ++k)
                out.taps[tree][band][k] = set.taps[tree][band][CDTDWT2dFilterBank::kTaps - 1 - k];
    return out;
}

// Index 0 holds the filters of the later levels and index 1 those of the first stage, the order
// chooseFilters expects.
constexpr FilterSet kAnalysis[2] = {qshiftAnalysis(), firstStageAnalysis()};  // [firstStage]
constexpr FilterSet kSynthesis[2] = {reversed(kAnalysis[0]), reversed(kAnalysis[1])};

// Tree i selects the row filters and tree j the column filters. For a tree other than 0 or 1 the
// four outputs are set to null and false is returned, so callers have to test the result before
// filtering.
bool chooseFilters(const FilterSet* sets, bool firstStage, int i, int j, const float** rowLow,
                   const float** rowHigh, const float** columnLow, const float** columnHigh) {
    const bool valid = (i == 0 || i == 1) && (j == 0 || j == 1);
    const FilterSet& set = sets[firstStage ? 1 : 0];
    *rowLow = valid ? set.taps[i][0] : nullptr;
    *rowHigh = valid ? set.taps[i][1] : nullptr;
    *columnLow = valid ? set.taps[j][0] : nullptr;
    *columnHigh = valid ? set.taps[j][1] : nullptr;
    return valid;
}

// The pointers refer to the constant tables above, so nothing here is owned or freed.
struct Filters {
    const float* rowLow;
    const float* rowHigh;
    const float* columnLow;
    const float* columnHigh;
};

// One FIR per row for rows first..last of x into the same rows of y, on the
// calling thread: the trees and levels run one after another on one thread
// (the callers share out whole transforms or orientations instead).
template <class RowFn>
bool eachRow(int first, int last, RowFn&& rowFn) {
    // last is inclusive and first may be negative to reach border rows. The loop stops at the
    // first failing row, with the earlier rows already written; an empty range succeeds.
    for (int row = first; row <= last; ++row)
        if (rowFn(row) != prim::StsNoErr) return false;
    return true;
}

// Decimating pass: y's interior columns of rows first..last from x.
bool analysisPass(CDTDWT2dBand& x, CDTDWT2dBand& y, const float* h, int first, int last) {
    // The length is counted in output samples here, while synthesisPass counts input samples. For
    // a source 64 wide both are 32.
    const int outWidth = y.bandWidth();
    return eachRow(first, last, [&](int row) { return prim::firDecimate2(x.row(row), h, y.row(row), outWidth); });
}

// Interpolating pass: y's interior columns of rows first..last from x,
// replacing them or added to them.
bool synthesisPass(CDTDWT2dBand& x, CDTDWT2dBand& y, const float* h, int first, int last, bool accumulate) {
    const int inWidth = x.bandWidth();
    // The two functions take the same arguments and differ in whether they overwrite or add, so
    // the choice is made once for the whole pass.
    const auto pass = accumulate ? prim::firInterpolate2Add : prim::firInterpolate2;
    return eachRow(first, last, [&](int row) { return pass(x.row(row), inWidth, h, y.row(row)); });
}

// Decimating pass down the columns: y's interior rows from the rows of x,
// over y's interior columns.
bool analysisColumnPass(CDTDWT2dBand& x, CDTDWT2dBand& y, const float* h) {
    // The step of x lets the filter reach neighbouring rows from one start pointer. Output row 3,
    // for example, is centred on the filter position given by row 6 of x, and a whole row is
    // produced per call.
    const int width = y.bandWidth(), step = x.image->step;
    return eachRow(0, y.bandHeight() - 1,
                   [&](int row) { return prim::firDecimate2Column(x.row(2 * row), step, h, y.row(row), width); });
}

// Interpolating pass down the columns: y's interior rows from the rows of
// x, over x's interior and border columns, replacing them or added to them.
bool synthesisColumnPass(CDTDWT2dBand& x, CDTDWT2dBand& y, const float* h, bool accumulate) {
    constexpr int border = CDTDWT2dFilterBank::kBorder;
    // The width covers the border on both sides, and the row pointers below are moved back by the
    // same border. The row pass that follows reads those columns, so they have to be computed too
    // and not left from an earlier use.
    const int width = x.bandWidth() + 2 * border, step = x.image->step;
    // Row r of x yields rows 2r and 2r + 1 of y, so x's interior rows fill y's interior
    // completely.
    return eachRow(0, x.bandHeight() - 1, [&](int row) {
        return prim::firInterpolate2Column(x.row(row) - border, step, h, y.row(2 * row) - border,
                                           y.row(2 * row + 1) - border, width, accumulate);
    });
}

// Preconditions shared by analysis and synthesis; `large` is the source of
// the analysis or the destination of the synthesis.
bool levelSizesMatch(const CDTDWT2dBand& large, const CDTDWT2dBand& b0, const CDTDWT2dBand& b1,
                     const CDTDWT2dBand& b2, const CDTDWT2dBand& b3) {
    constexpr int border = CDTDWT2dFilterBank::kBorder;
    for (const CDTDWT2dBand* band : {&large, &b0, &b1, &b2, &b3})
        if (band->border != border) return false;
    // The small bands have exactly half the size of the large one in both directions.
    if (large.bandWidth() != 2 * b0.bandWidth() || large.bandHeight() != 2 * b0.bandHeight()) return false;
    if (!b1.sameSize(b0) || !b2.sameSize(b0) || !b3.sameSize(b0)) return false;
    // Divisibility by 4 keeps the halved sizes even. A width of 12 passes with bands 6 wide; a
    // width of 10 would give 5 and is refused.
    return large.bandWidth() % 4 == 0 && large.bandHeight() % 4 == 0;
}

}  // namespace

CDTDWT2dFilterBank::~CDTDWT2dFilterBank() { deleteScratch(); }

// The pointers are set to null so that the function can run again, from ensureScratch or from the
// destructor, without deleting twice.
void CDTDWT2dFilterBank::deleteScratch() {
    for (CDTDWT2dBand** s : {&s0, &s1, &s2, &s3, &s4}) {
        delete *s;
        *s = nullptr;
    }
}

// Provides s3 at half the width and the full height of the given band, the shape between a row
// pass and a column pass. A matching s3 is kept along with its contents; any other size replaces
// it, and the contents are lost.
int CDTDWT2dFilterBank::ensureScratch(const CDTDWT2dBand& band) {
    const int w = band.bandWidth(), h = band.bandHeight();
    const unsigned hw = static_cast<unsigned>(w) / 2;
    if (s3 && s3->bandWidth() == static_cast<int>(hw) && s3->bandHeight() == h) return 0;
    deleteScratch();
    // The pointers are null at this point, so if the allocation throws, the next call simply tries
    // again.
    s3 = new CDTDWT2dBand(hw, h, 0, kBorder);
    return 0;
}

bool CDTDWT2dFilterBank::analysisFilters(bool firstStage, int i, int j, const float** rowLow, const float** rowHigh,
                                         const float** columnLow, const float** columnHigh) {
    return chooseFilters(kAnalysis, firstStage, i, j, rowLow, rowHigh, columnLow, columnHigh);
}

bool CDTDWT2dFilterBank::synthesisFilters(bool firstStage, int i, int j, const float** rowLow,
                                          const float** rowHigh, const float** columnLow,
                                          const float** columnHigh) {
    return chooseFilters(kSynthesis, firstStage, i, j, rowLow, rowHigh, columnLow, columnHigh);
}

// Runs both row halves for one column tree. b0 is low-pass in both directions, b1 high-pass down
// the columns, b2 high-pass along the rows and b3 high-pass in both.
int CDTDWT2dFilterBank::analyze(bool firstStage, int i, int j, CDTDWT2dBand& source, CDTDWT2dBand& b0,
                                CDTDWT2dBand& b1, CDTDWT2dBand& b2, CDTDWT2dBand& b3) {
    const int columnTrees[1] = {j};
    CDTDWT2dBand* const bands[1][4] = {{&b0, &b1, &b2, &b3}};
    return analyzeTrees(firstStage, i, source, columnTrees, bands, 1, 0, 1);
}

// Produces the eight bands of both column trees from one source. The two row passes serve both
// trees, where two calls of analyze would need four.
int CDTDWT2dFilterBank::analyzeSharedRows(bool firstStage, int i, CDTDWT2dBand& source,
                                          CDTDWT2dBand* const (&columnTree0)[4],
                                          CDTDWT2dBand* const (&columnTree1)[4]) {
    const int columnTrees[2] = {0, 1};
    CDTDWT2dBand* const bands[2][4] = {{columnTree0[0], columnTree0[1], columnTree0[2], columnTree0[3]},
                                       {columnTree1[0], columnTree1[1], columnTree1[2], columnTree1[3]}};
    return analyzeTrees(firstStage, i, source, columnTrees, bands, 2, 0, 1);
}

// Half 0 writes bands 0 and 1 of both column trees, half 1 bands 2 and 3. Either half overwrites
// s3, so running the halves at the same time takes two bank objects. All four bands of a tree
// still have to be valid, because their sizes are checked.
int CDTDWT2dFilterBank::analyzeSharedRowsHalf(bool firstStage, int i, int half, CDTDWT2dBand& source,
                                              CDTDWT2dBand* const (&columnTree0)[4],
                                              CDTDWT2dBand* const (&columnTree1)[4]) {
    if (half != 0 && half != 1) return kErrTree;
    const int columnTrees[2] = {0, 1};
    CDTDWT2dBand* const bands[2][4] = {{columnTree0[0], columnTree0[1], columnTree0[2], columnTree0[3]},
                                       {columnTree1[0], columnTree1[1], columnTree1[2], columnTree1[3]}};
    return analyzeTrees(firstStage, i, source, columnTrees, bands, 2, half, half);
}

// Common core of the analysis calls. Sizes and trees are checked before any band is written; a
// failed filter pass, however, can leave some bands already changed.
int CDTDWT2dFilterBank::analyzeTrees(bool firstStage, int i, CDTDWT2dBand& source, const int* columnTrees,
                                     CDTDWT2dBand* const (*bands)[4], int count, int firstHalf, int lastHalf) {
    for (int t = 0; t < count; ++t)
        if (!levelSizesMatch(source, *bands[t][0], *bands[t][1], *bands[t][2], *bands[t][3])) return kErrSize;
    ensureScratch(source);
    // Room for two column trees, so count must not exceed 2.
    Filters f[2];
    for (int t = 0; t < count; ++t)
        if (!analysisFilters(firstStage, i, columnTrees[t], &f[t].rowLow, &f[t].rowHigh, &f[t].columnLow,
                             &f[t].columnHigh))
            return kErrTree;
    const int h = source.bandHeight();
    // Along rows over the source and its border rows, so that the column
    // pass finds the periodic continuation in s3's border rows. Column
    // trees of one source share the row passes.
    const float* rowFilters[2] = {f[0].rowLow, f[0].rowHigh};
    // The column passes of both trees have to finish before the next r, whose row pass overwrites
    // s3.
    for (int r = firstHalf; r <= lastHalf; ++r) {
        if (!analysisPass(source, *s3, rowFilters[r], -kBorder, h + kBorder - 1)) return kErrFilter;
        for (int t = 0; t < count; ++t) {
            const float* columnFilters[2] = {f[t].columnLow, f[t].columnHigh};
            for (int c = 0; c < 2; ++c)
                if (!analysisColumnPass(*s3, *bands[t][2 * r + c], columnFilters[c])) return kErrFilter;
        }
    }
    return kDone;
}

// Replaces the interior of destination with the synthesis of one column tree; the bands come in
// the order analyze wrote them.
int CDTDWT2dFilterBank::synthesize(bool firstStage, int i, int j, CDTDWT2dBand& b0, CDTDWT2dBand& b1,
                                   CDTDWT2dBand& b2, CDTDWT2dBand& b3, CDTDWT2dBand& destination) {
    const int columnTrees[1] = {j};
    CDTDWT2dBand* const bands[1][4] = {{&b0, &b1, &b2, &b3}};
    return synthesizeTrees(firstStage, i, columnTrees, bands, 1, destination, false);
}

// Sums the syntheses of both column trees for row tree i. With accumulate the result is added to
// destination, so the other row tree can be put on top of the first.
int CDTDWT2dFilterBank::synthesizeSharedRows(bool firstStage, int i, CDTDWT2dBand* const (&columnTree0)[4],
                                             CDTDWT2dBand* const (&columnTree1)[4], CDTDWT2dBand& destination,
                                             bool accumulate) {
    const int columnTrees[2] = {0, 1};
    CDTDWT2dBand* const bands[2][4] = {{columnTree0[0], columnTree0[1], columnTree0[2], columnTree0[3]},
                                       {columnTree1[0], columnTree1[1], columnTree1[2], columnTree1[3]}};
    return synthesizeTrees(firstStage, i, columnTrees, bands, 2, destination, accumulate);
}

// lowBand is 0 for the bands of the low-pass rows and 2 for those of the high-pass rows; the band
// after it takes the column high-pass filter.
bool CDTDWT2dFilterBank::synthesisColumns(const float* const (*columnFilters)[2], CDTDWT2dBand* const (*bands)[4],
                                          int count, int lowBand, CDTDWT2dBand& out) {
    // Down the columns of the bands, border columns included: the row pass
    // that follows reads out's columns -2 .. W/2 + 1. Every column pass
    // after the first adds to out in place, so the trees that share the
    // row filters share one row pass (the synthesis is linear).
    bool accumulateColumns = false;
    for (int t = 0; t < count; ++t) {
        for (int c = 0; c < 2; ++c) {
            if (!synthesisColumnPass(*bands[t][lowBand + c], out, columnFilters[t][c], accumulateColumns))
                return false;
            accumulateColumns = true;
        }
    }
    return true;
}

namespace {

// The checks and filters of a synthesis of `count` column trees of row
// tree i; kDone or the code to return.
int synthesisSetup(CDTDWT2dFilterBank& bank, bool firstStage, int i, const int* columnTrees,
                   CDTDWT2dBand* const (*bands)[4], int count, const CDTDWT2dBand& destination,
                   const float* (*columnFilters)[2], const float** rowFilters) {
    // Both column trees are checked against the same destination before the scratch band is
    // touched.
    for (int t = 0; t < count; ++t)
        if (!levelSizesMatch(destination, *bands[t][0], *bands[t][1], *bands[t][2], *bands[t][3])) return kErrSize;
    // The callers dereference s3 right after this function succeeds, so it has to exist from here
    // on.
    bank.ensureScratch(destination);
    Filters f[2];
    for (int t = 0; t < count; ++t)
        if (!CDTDWT2dFilterBank::synthesisFilters(firstStage, i, columnTrees[t], &f[t].rowLow, &f[t].rowHigh,
                                                  &f[t].columnLow, &f[t].columnHigh))
            return kErrTree;
    for (int t = 0; t < count; ++t) {
        columnFilters[t][0] = f[t].columnLow;
        columnFilters[t][1] = f[t].columnHigh;
    }
    // The column trees share row tree i, so the row filters of the first entry hold for all of
    // them.
    rowFilters[0] = f[0].rowLow;
    rowFilters[1] = f[0].rowHigh;
    return kDone;
}

}  // namespace

// Works through the two row halves in turn, since s3 can hold only one: columns of bands 0 and 1,
// their row pass, then the same for bands 2 and 3.
int CDTDWT2dFilterBank::synthesizeTrees(bool firstStage, int i, const int* columnTrees,
                                        CDTDWT2dBand* const (*bands)[4], int count, CDTDWT2dBand& destination,
                                        bool accumulate) {
    const float* columnFilters[2][2];
    const float* rowFilters[2];
    if (int code = synthesisSetup(*this, firstStage, i, columnTrees, bands, count, destination, columnFilters,
                                  rowFilters))
        return code;
    const int h = destination.bandHeight();
    if (!synthesisColumns(columnFilters, bands, count, 0, *s3)) return kErrFilter;
    if (!synthesisPass(*s3, destination, rowFilters[0], 0, h - 1, accumulate)) return kErrFilter;
    if (!synthesisColumns(columnFilters, bands, count, 2, *s3)) return kErrFilter;
    // The second half is added whatever accumulate says; overwriting would discard the low-pass
    // half just written.
    if (!synthesisPass(*s3, destination, rowFilters[1], 0, h - 1, true)) return kErrFilter;
    return kDone;
}

// First step of a synthesis split by rows: leaves one half's column result in s3 and writes
// nothing to destination, which serves for its size alone. synthesizeSharedRowRange on the same
// object then turns s3 into rows, and has to do so before another call reuses s3.
int CDTDWT2dFilterBank::synthesizeSharedColumns(bool firstStage, int i, int half,
                                                CDTDWT2dBand* const (&columnTree0)[4],
                                                CDTDWT2dBand* const (&columnTree1)[4],
                                                const CDTDWT2dBand& destination) {
    if (half != 0 && half != 1) return kErrTree;
    const int columnTrees[2] = {0, 1};
    CDTDWT2dBand* const bands[2][4] = {{columnTree0[0], columnTree0[1], columnTree0[2], columnTree0[3]},
                                       {columnTree1[0], columnTree1[1], columnTree1[2], columnTree1[3]}};
    const float* columnFilters[2][2];
    const float* rowFilters[2];
    if (int code = synthesisSetup(*this, firstStage, i, columnTrees, bands, 2, destination, columnFilters, rowFilters))
        return code;
    return synthesisColumns(columnFilters, bands, 2, 2 * half, *s3) ? kDone : kErrFilter;
}

// Second step of the split synthesis, for rows first to last inclusive. It reads s3 without
// changing it, so a half can be finished in several ranges. firstStage, i and half have to be
// those of the preceding synthesizeSharedColumns call, since s3 does not record them. The half
// that comes second needs accumulate set to keep the first.
int CDTDWT2dFilterBank::synthesizeSharedRowRange(bool firstStage, int i, int half, CDTDWT2dBand& destination,
                                                 int first, int last, bool accumulate) {
    // The column filters are fetched because synthesisFilters returns all four pointers; the row
    // pass does not use them.
    const float *rowFilters[2], *columnLow, *columnHigh;
    if ((half != 0 && half != 1) ||
        !synthesisFilters(firstStage, i, 0, &rowFilters[0], &rowFilters[1], &columnLow, &columnHigh))
        return kErrTree;
    // Catches a missing column step or a destination of another size before s3 is read.
    if (!s3 || s3->bandHeight() != destination.bandHeight() || 2 * s3->bandWidth() != destination.bandWidth())
        return kErrSize;
    return synthesisPass(*s3, destination, rowFilters[half], first, last, accumulate) ? kDone : kErrFilter;
}

// ------------------------------------------------- separable transform form

namespace {

constexpr int kErrNoFilters = 1;
constexpr int kErrNoBuffer = 108;
constexpr int kErrRefused = 4;

// The filter bank's codes as the transform object reports them: every
// refused size is its 4, every failed pass its 6.
int wtCode(int code) {
    if (code == kDone) return kDone;
    // A bad tree, which the bank reports as 4, becomes 6 here, so that 4 is left to mean a refused
    // size or border.
    return code == kErrSize ? kErrRefused : kErrFilter;
}

template <class Object>
void makeWT(Object& wt, bool firstStage, bool treeFlag) {
    // treeFlag true selects tree 0 and false tree 1.
    wt.filters = new (std::nothrow) CDTDWT2dWTFilters{firstStage, treeFlag ? 0 : 1};
    if (!wt.filters) raiseCode(kErrNoFilters);
    wt.buffer = new (std::nothrow) CDTDWT2dFilterBank;
    if (!wt.buffer) {
        // A constructor that throws does not get its destructor run, so the filters are freed here
        // before the error is raised.
        delete wt.filters;
        wt.filters = nullptr;
        raiseCode(kErrNoBuffer);
    }
    wt.border = CDTDWT2dFilterBank::kBorder;
}

bool bordersAre(int border, std::initializer_list<const CDTDWT2dBand*> bands) {
    for (const CDTDWT2dBand* band : bands)
        if (band->border != border) return false;
    return true;
}

}  // namespace

CDTDWT2dWTFwd::CDTDWT2dWTFwd(bool firstStage, bool treeFlag) { makeWT(*this, firstStage, treeFlag); }

CDTDWT2dWTFwd::~CDTDWT2dWTFwd() {
    delete buffer;
    delete filters;
}

// Checks borders and sizes, then runs one analysis with the same tree along rows and columns.
int CDTDWT2dWTFwd::run(CDTDWT2dBand& source, CDTDWT2dBand& approximation, CDTDWT2dBand& detailX,
                       CDTDWT2dBand& detailY, CDTDWT2dBand& detailXY) {
    if (!bordersAre(border, {&source, &approximation, &detailX, &detailY, &detailXY})) return kErrRefused;
    // The width and height members have to be equal here; the halving of the sample counts is
    // checked later, through bandWidth and bandHeight.
    if (source.width != approximation.width || source.height != approximation.height) return kErrRefused;
    // detailY goes before detailX because band 1 is high-pass down the columns and band 2 along
    // the rows. CDTDWT2dWTInv::run has to keep the same order, or the two details would be
    // exchanged on the way back.
    return wtCode(buffer->analyze(filters->firstStage, filters->tree, filters->tree, source, approximation, detailY, detailX,
                                  detailXY));
}

CDTDWT2dWTInv::CDTDWT2dWTInv(bool firstStage, bool treeFlag) { makeWT(*this, firstStage, treeFlag); }

CDTDWT2dWTInv::~CDTDWT2dWTInv() {
    delete buffer;
    delete filters;
}

// Inverse of CDTDWT2dWTFwd::run for an object built with the same two flags; the interior of
// destination is overwritten, not added to.
int CDTDWT2dWTInv::run(CDTDWT2dBand& approximation, CDTDWT2dBand& detailX, CDTDWT2dBand& detailY,
                       CDTDWT2dBand& detailXY, CDTDWT2dBand& destination) {
    if (!bordersAre(border, {&destination, &approximation, &detailX, &detailY, &detailXY})) return kErrRefused;
    if (destination.width != approximation.width || destination.height != approximation.height)
        return kErrRefused;
    return wtCode(buffer->synthesize(filters->firstStage, filters->tree, filters->tree, approximation, detailY, detailX,
                                     detailXY, destination));
}

}  // namespace qv
