// The block-matching loop of the transform-domain denoisers.
//
// For every reference block of 1 to 3 matching planes, CNLBase builds the
// map of sums of squared differences (SSD) between that block and every
// block position of a search window around it, summed over the planes, and
// hands it to the derived denoiser's TFdoABlock. An SSD is the energy of
// the candidate plus the energy of the reference minus twice their
// correlation: energies come from square-sum images in four look-ups, the
// correlation from one FFT product of the window's spectrum (computed once
// a window and shared by a 2 x 2 quad of reference blocks) with the
// reference block's.
//
// Reference blocks are grouped in horizontal bands. Bands run in two
// rounds, the even ones side by side and then the odd ones, and a band is
// made tall enough that no two bands of one round reach a common pixel
// with their search windows. TFdoABlock may therefore add into the
// derived class's accumulators without a lock, as long as it writes only
// pixels of the search window it is given; every pixel receives its
// additions in one fixed order, so results are the same on any number of
// threads.
//
// A derived class that splits its work (splitsCommits) has TFdoABlock
// only record what it adds, and commit add a record's blocks. The blocks
// are then worked out in short runs of a row of every band on all threads
// at once, while the runs' commits follow one another in the order the two
// rounds would have made the additions: the same results, without
// threads waiting for the last band of a round.
#pragma once

#include <vector>

#include "qvutils/fftwplan.h"
#include "qvutils/img.h"

namespace qv {

class CNLBase {
public:
    CNLBase();
    CNLBase(int block, int window);
    virtual ~CNLBase();
    CNLBase(const CNLBase&) = delete;
    CNLBase& operator=(const CNLBase&) = delete;

    // The default geometry on fresh storage: block 8, step 3, window 32,
    // no planes; neither plans nor images are touched.
    void initDefaults();
    // The FFT sizes from the window, and the window's forward and inverse
    // in-place plans (106 when FFTW cannot make one, 107 without scratch).
    // A geometry that can never run (block below 1, window not above the
    // block, buffers that do not fit) gets no plans; proc then refuses it.
    // The row length is 0 for a window whose buffers do not fit.
    void setupFFT();
    // True when the window's transform buffers and the block buffers of
    // the derived denoisers hold no more floats than an int counts: a
    // larger size is refused before any plan or buffer is made (a plane
    // it could search would have billions of samples).
    static bool transformsFit(int block, int window);
    // Square-sum images for `count` (1..3) planes of width x height: kept
    // when they fit, replaced when their size is wrong.
    void setupPlanes(int width, int height, int count);
    // The inclusive running sums of the squared samples of each plane;
    // nothing without square-sum images, or for planes missing, not usable
    // (entrychecks.h) or smaller than their square-sum image.
    void computeSSI(GIMG<float>** planes);
    // The block-matching loop over planes[0 .. count - 1]. 0 when the loop
    // has run; 4, with nothing changed, when count is outside 1..3, a plane
    // is missing or not usable (entrychecks.h), the planes differ in size or are smaller than the window,
    // the steps are below 1 or the window is below block + step.
    int proc(GIMG<float>** planes, int count);

    int blockWidth = 8, blockHeight = 8;
    int stepX = 3, stepY = 3;  // owners may set both after construction
    int windowWidth = 32, windowHeight = 32;
    int planeWidth = 0, planeHeight = 0;
    int planeCount = 0;
    GIMG<float>* squareSums[3] = {nullptr, nullptr, nullptr};
    int fftWidth = 32, fftHeight = 32;
    int fftRowLength = 34;  // (width with its lowest bit cleared) + 2 floats
    FftwPlan forwardWindowPlan, inverseWindowPlan;

protected:
    // A record for one band of reference blocks (buffers of the derived
    // class's own); returned usable or raised.
    virtual void* allocThreadData() = 0;
    // One reference block at (blockX, blockY) with its search window at
    // (windowX, windowY): map(cx, cy), for cx <= window - block and
    // cy <= window - block, is the SSD against the block at
    // (windowX + cx, windowY + cy). The map may be overwritten.
    virtual int TFdoABlock(void* record, int blockX, int blockY, int windowX, int windowY, GIMG<float>& map) = 0;
    virtual void freeThreadData(void* record) = 0;
    // True when TFdoABlock records its additions for commit.
    virtual bool splitsCommits() const { return false; }
    // Adds what the record holds, in the order TFdoABlock recorded it, and
    // empties it.
    virtual void commit(void* /*record*/) {}

    // 0 when proc could run on these planes, else 4: for derived classes
    // that check before they touch their own outputs.
    int refuseRun(GIMG<float>* const* planes, int count) const;
    // A block of at least one sample inside a larger window, whose buffers
    // fit (transformsFit): the geometry that gets plans, block windows and
    // buffers.
    bool geometryUsable() const;

private:
    // The matching transforms in passes, on spectra stored column by
    // column (each frequency column's window-height values contiguous), so
    // every pass runs over contiguous lines of complex values: real rows
    // are transformed two at a time, as the real and imaginary parts of
    // one complex row, and their half spectra split apart into the
    // columns. A reference block's rows are transformed only where the
    // block lies; of a correlation only the rows from block height - 1
    // down are made.
    FftwPlan windowRowPairsPlan_, blockRowPairsPlan_, forwardColumnsPlan_, inverseColumnsPlan_, inverseRowPairsPlan_;
    void setupPassPlans(FftwBuffer& scratch);

    struct Band;
    void matchQuad(Band& band, void* record, int x, int y);
    void runBand(GIMG<float>** planes, int firstPair, int endPair);
    void runSplit(GIMG<float>** planes, const std::vector<int>& firstPair);
};

}  // namespace qv
