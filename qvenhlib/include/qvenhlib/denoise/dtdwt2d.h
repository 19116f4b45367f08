// The two-dimensional dual-tree complex wavelet transform of one float
// plane: four real separable wavelet trees (every combination of two filter
// sets along rows and two along columns), first-stage filters at level 0
// and Q-shift filters later, and an orthonormal sum and difference of tree
// pairs that turns the twelve real detail bands of a level into the real and
// imaginary parts of six oriented complex subbands. The plane is periodic.
//
// Use: load the plane into bandA (CDTDWT2dBand::load), forward, read or
// shrink the complex coefficients of every level and orientation (getBand,
// getMagnitude, with per-level weights from noiseWeights), inverse, store
// bandA. The cycle may repeat for planes of the same working size.
//
// Sizes: with s = 2^(levels + 1), the working size is the plane size
// rounded up to multiples of s. Level L works on the working size / 2^L and
// its bands are half of that.
//
// Orientation o of a level is the complex subband whose real part is
// bands[L][0][n][k] and imaginary part bands[L][1][n][k], (n, k) from this
// table; a plane wave whose wave vector makes the given angle with the row
// direction (toward increasing row index) answers most in that orientation:
//   o  0: (0, 2) ~15°   1: (1, 3) ~45°   2: (0, 1) ~75°
//      3: (1, 1) ~105°  4: (0, 3) ~135°  5: (1, 2) ~165°
// At level 0 the first-stage filters mirror the angles of the bands k = 1
// and 2, so there the column trees of those swap:
//   o  0: (1, 2)  2: (1, 1)  3: (0, 1)  5: (0, 2)  (1 and 4 as above)
//
// forward and inverse run the trees one after another on the calling thread
// (callers run several transforms, or the orientations of a level, side by
// side, or the steps of forward and inverse below as tasks); they are not
// safe for concurrent calls on one transform. Between
// them, threads may each read and modify the bands of a different
// orientation; getBand, getMagnitude (into a per-thread image) and
// noiseWeights change nothing.
#pragma once

#include "qvenhlib/denoise/dtdwt2d_band.h"
#include "qvenhlib/denoise/dtdwt2d_filterbank.h"

namespace qv {

class CDTDWT2d {
public:
    static constexpr int kMaxLevels = 7;
    static constexpr int kOrientations = 6;
    static constexpr int kBorder = 5;

    // The magnitude scaling of each level (getMagnitude with applyGain).
    static const float levelGains[kMaxLevels + 1];
    // Row r holds the six per-level weights for the noise level (r + 1) / 10.
    static const float noiseWeightTable[20][6];

    // Throws 5 for levels outside 0..7 before anything is made, 4 for a
    // width or height below 1, and the band allocation codes.
    CDTDWT2d(int width, int height, int levels);
    ~CDTDWT2d();
    CDTDWT2d(const CDTDWT2d&) = delete;
    CDTDWT2d& operator=(const CDTDWT2d&) = delete;

    // bandA -> coefficients. Returns 0, or the first non-zero code of a
    // level's analysis (later trees, levels and the mixing are then not
    // done). bandA's border is refreshed from its interior first. With 0
    // levels there is nothing to do.
    int forward();
    // Coefficients -> bandA, which becomes the mean of the four trees'
    // reconstructions. With remix the detail bands hold the complex form
    // again afterwards; without it they are left unmixed. The last level's
    // low-pass bands are kept; lower levels' low-pass bands end up holding
    // the trees' reconstructions. Returns 0 or the first non-zero synthesis
    // code.
    int inverse(bool remix);

    // The band image (region = interior) of a detail subband part, for
    // level < levels; for level == levels, orientation 0..3 gives tree
    // (0,0), (0,1), (1,0), (1,1)'s last low-pass band. Null otherwise.
    GIMG<float>* getBand(int level, int orientation, bool isReal);
    // The orientation held by detail band k (1..3) of column tree n (0, 1)
    // of both row trees at a level: the two orientations of a band k are
    // what one mixRow makes complex.
    static int orientationOf(int level, int n, int k);
    // |re + i im| of a subband into out's region, times the level's gain
    // when applyGain. Returns 1; 0 with out untouched when getBand knows no
    // such band, out is not usable (entrychecks.h) or its region is larger
    // than the band.
    int getMagnitude(int level, int orientation, bool applyGain, GIMG<float>& out);
    // The six per-level weights for a noise level, interpolated linearly in
    // the table between 0.1 and 1.99 and held at the ends. Returns 1; 0,
    // writing nothing, without `out` or for a noise level that is not
    // finite.
    int noiseWeights(float noise, float out[6]) const;
    int border() const { return kBorder; }
    // a, b <- (a + b) / sqrt 2, (a - b) / sqrt 2 over a's interior; its own
    // inverse. Uses bandB as the temporary: nothing is done unless a and b
    // have one size that bandB holds.
    void pairMix(CDTDWT2dBand& a, CDTDWT2dBand& b);

    // The steps forward and inverse are made of, for a caller that runs
    // them side by side as tasks on its own threads. Each step touches only
    // the bands of its own trees and the filter banks of its own (one a
    // tree and level; at level 0 one a row tree m and half), so steps of
    // different trees or halves may run at the same time. The result is
    // forward's and inverse(false)'s, bit for bit, when the steps run in
    // this order of dependence:
    //   bandA->wrapBorder(), then analyzeFirstLevel(m, half) for m and
    //     half 0, 1 (half 0 makes the low-pass bands along rows, 1 the
    //     high-pass ones);
    //   analyzeLaterLevels(m, n) once analyzeFirstLevel(m, 0) is done;
    //   mixRow(level, k, y) for every level, detail band k = 1..3 and band
    //     row y: the complex form (the same step again undoes it);
    //   synthesizeLaterLevels(m, n) once every band of tree (m, n) is back
    //     in the unmixed form;
    //   synthesizeFirstLevelColumns(m, 1) at the same point, and
    //     synthesizeFirstLevelColumns(m, 0) once synthesizeLaterLevels(m, 0)
    //     and (m, 1) are done;
    //   synthesizeFirstLevelRows(first, last) for row ranges covering
    //     bandA's interior once all four synthesizeFirstLevelColumns are.
    // Each returns 0 or the first non-zero code of the filter banks; 4 for a
    // tree or half other than 0 or 1, 2 for rows outside band A's interior,
    // nothing done (a transform of 0 levels has nothing to do: 0). mixRow
    // does nothing for a level, band or row outside the transform.
    int analyzeFirstLevel(int m, int half);
    int analyzeLaterLevels(int m, int n);
    void mixRow(int level, int k, int y);
    int synthesizeLaterLevels(int m, int n);
    int synthesizeFirstLevelColumns(int m, int half);
    int synthesizeFirstLevelRows(int first, int last);

    CDTDWT2dBand* bandA = nullptr;  // working size, the plane in and out
    int levels = 0;
    CDTDWT2dBand* bands[kMaxLevels + 1][2][2][4] = {};  // [level][m rows][n columns][k]
    CDTDWT2dFilterBank* banks[kMaxLevels + 1] = {};
    CDTDWT2dBand* bandB = nullptr;  // half the working size, the mixing temporary

private:
    void mixLevel(int level);
    void release() noexcept;
    // The filter bank of tree (m, n) at a level (at level 0, of row tree m
    // and half n): banks[level] for (0, 0), or for every tree when `shared`
    // (forward and inverse, which run one tree at a time).
    CDTDWT2dFilterBank* bank(int level, int m, int n, bool shared = false);
    int analyzeLaterLevels(int m, int n, bool shared);
    int synthesizeLaterLevels(int m, int n, bool shared);
    void scaleToMean(int first, int last);
    template <class Fn>
    void eachBand(int workWidth, int workHeight, Fn&& fn);

    // The filter banks of trees (0, 1), (1, 0) and (1, 1) for the steps.
    CDTDWT2dFilterBank* treeBanks[kMaxLevels + 1][3] = {};
    // The pixels of bandA, bandB, every level's bands and the filter
    // banks' scratch bands.
    GIMG<float>* bandStore = nullptr;
};

}  // namespace qv
