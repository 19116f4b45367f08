// One level of the dual-tree filter bank: the four bands against a direct
// periodic convolution, perfect reconstruction for every tree and stage,
// the refusals and the reuse of the scratch bands; the separable
// transform objects on the same filters.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <tuple>
#include <vector>

#include "qvenhlib/denoise/dtdwt2d_filterbank.h"

using qv::CDTDWT2dBand;
using qv::CDTDWT2dFilterBank;

namespace {

using Plane = std::vector<std::vector<double>>;  // [row][column]

Plane randomPlane(int w, int h, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> dist(-1, 1);
    Plane p(h, std::vector<double>(w));
    for (auto& row : p)
        for (double& v : row) v = static_cast<float>(dist(rng));
    return p;
}

void loadPlane(CDTDWT2dBand& band, const Plane& p) {
    const int w = static_cast<int>(p[0].size()), h = static_cast<int>(p.size());
    std::vector<float> rows;
    for (const auto& row : p) rows.insert(rows.end(), row.begin(), row.end());
    ASSERT_EQ(band.load(rows.data(), w * 4, w, h), 0);
}

// Decimating periodic filter along rows: out[y][c] = sum_k h[k] x[y][2c + 5 - k].
Plane filterRows(const Plane& x, const float* h) {
    const int w = static_cast<int>(x[0].size());
    Plane out(x.size(), std::vector<double>(w / 2));
    for (std::size_t y = 0; y < x.size(); ++y)
        for (int c = 0; c < w / 2; ++c)
            for (int k = 0; k < 10; ++k) out[y][c] += h[k] * x[y][((2 * c + 5 - k) % w + w) % w];
    return out;
}

Plane transposed(const Plane& x) {
    Plane t(x[0].size(), std::vector<double>(x.size()));
    for (std::size_t y = 0; y < x.size(); ++y)
        for (std::size_t c = 0; c < x[0].size(); ++c) t[c][y] = x[y][c];
    return t;
}

void expectInterior(const CDTDWT2dBand& band, const Plane& expected, double tolerance, const char* what) {
    ASSERT_EQ(band.bandHeight(), static_cast<int>(expected.size())) << what;
    ASSERT_EQ(band.bandWidth(), static_cast<int>(expected[0].size())) << what;
    for (int y = 0; y < band.bandHeight(); ++y)
        for (int x = 0; x < band.bandWidth(); ++x)
            ASSERT_NEAR(band.row(y)[x], expected[y][x], tolerance) << what << " at " << x << "," << y;
}

struct Level {
    CDTDWT2dBand source{64, 32, 0, 5};
    CDTDWT2dBand b0{64, 32, 1, 5}, b1{64, 32, 2, 5}, b2{64, 32, 3, 5}, b3{64, 32, 4, 5};
    CDTDWT2dBand out{64, 32, 0, 5};
    CDTDWT2dFilterBank bank;
    void wrapBands() {
        for (CDTDWT2dBand* b : {&b0, &b1, &b2, &b3}) b->wrapBorder();
    }
};

TEST(WaveletFilterBank, BandsAreRowThenColumnPeriodicConvolutions) {
    // Row filters of tree i, column filters of tree j, in their band roles.
    for (auto [first, i, j] : {std::tuple{true, 0, 1}, std::tuple{false, 1, 0}}) {
        Level level;
        const Plane x = randomPlane(64, 32, 7);
        loadPlane(level.source, x);
        ASSERT_EQ(level.bank.analyze(first, i, j, level.source, level.b0, level.b1, level.b2, level.b3), 0);
        const float *rl, *rh, *cl, *ch;
        ASSERT_TRUE(CDTDWT2dFilterBank::analysisFilters(first, i, j, &rl, &rh, &cl, &ch));
        const Plane low = transposed(filterRows(x, rl)), high = transposed(filterRows(x, rh));
        expectInterior(level.b0, transposed(filterRows(low, cl)), 1e-5, "low-low");
        expectInterior(level.b1, transposed(filterRows(low, ch)), 1e-5, "low rows, high columns");
        expectInterior(level.b2, transposed(filterRows(high, cl)), 1e-5, "high rows, low columns");
        expectInterior(level.b3, transposed(filterRows(high, ch)), 1e-5, "high-high");
    }
}

TEST(WaveletFilterBank, FiltersAreThePublishedOrthonormalPairs) {
    const float *rl, *rh, *cl, *ch;
    ASSERT_TRUE(CDTDWT2dFilterBank::analysisFilters(true, 0, 1, &rl, &rh, &cl, &ch));
    EXPECT_FLOAT_EQ(rl[3], 0.695879989f);
    EXPECT_FLOAT_EQ(cl[0], 0.0112267921f) << "tree 1's first-stage low-pass leads with c";
    ASSERT_TRUE(CDTDWT2dFilterBank::analysisFilters(false, 0, 1, &rl, &rh, &cl, &ch));
    EXPECT_FLOAT_EQ(rl[4], 0.76027237f);
    for (int k = 0; k < 10; ++k) {
        EXPECT_EQ(cl[k], rl[9 - k]) << "Q-shift tree 1 is tree 0 reversed";
        EXPECT_EQ(ch[k], rh[9 - k]);
    }
    for (bool first : {true, false})
        for (int tree = 0; tree < 2; ++tree) {
            const float *al, *ah, *sl, *sh, *unused;
            ASSERT_TRUE(CDTDWT2dFilterBank::analysisFilters(first, tree, tree, &al, &ah, &unused, &unused));
            ASSERT_TRUE(CDTDWT2dFilterBank::synthesisFilters(first, tree, tree, &sl, &sh, &unused, &unused));
            double sumLow = 0, sumHigh = 0, energy = 0, cross = 0;
            for (int k = 0; k < 10; ++k) {
                sumLow += al[k];
                sumHigh += ah[k];
                energy += double(al[k]) * al[k];
                cross += double(al[k]) * ah[k];
                EXPECT_EQ(sl[k], al[9 - k]);
                EXPECT_EQ(sh[k], ah[9 - k]);
            }
            EXPECT_NEAR(sumLow, std::sqrt(2.0), 1e-6);
            EXPECT_NEAR(sumHigh, 0, 1e-6);
            EXPECT_NEAR(energy, 1, 1e-6);
            EXPECT_NEAR(cross, 0, 1e-6);
        }
}

TEST(WaveletFilterBank, SynthesisUndoesAnalysisForEveryTreeAndStage) {
    Level level;
    const Plane x = randomPlane(64, 32, 11);
    loadPlane(level.source, x);
    for (bool first : {true, false})
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j) {
                SCOPED_TRACE(::testing::Message() << "first stage " << first << " tree " << i << "," << j);
                ASSERT_EQ(level.bank.analyze(first, i, j, level.source, level.b0, level.b1, level.b2, level.b3), 0);
                level.wrapBands();
                ASSERT_EQ(level.bank.synthesize(first, i, j, level.b0, level.b1, level.b2, level.b3, level.out), 0);
                expectInterior(level.out, x, 2e-6, "reconstruction");
            }
}

TEST(WaveletFilterBank, SharedRowSynthesisSumsBothTreesReconstructions) {
    // Trees (i, 0) and (i, 1) of one plane, synthesised together: twice the
    // plane, or the plane added onto what the destination holds.
    for (bool first : {true, false})
        for (int i = 0; i < 2; ++i) {
            Level level;
            const Plane x = randomPlane(64, 32, 13);
            loadPlane(level.source, x);
            CDTDWT2dBand c0{64, 32, 1, 5}, c1{64, 32, 2, 5}, c2{64, 32, 3, 5}, c3{64, 32, 4, 5};
            CDTDWT2dBand* const tree0[4] = {&level.b0, &level.b1, &level.b2, &level.b3};
            CDTDWT2dBand* const tree1[4] = {&c0, &c1, &c2, &c3};
            ASSERT_EQ(level.bank.analyzeSharedRows(first, i, level.source, tree0, tree1), 0);
            level.wrapBands();
            for (CDTDWT2dBand* b : tree1) b->wrapBorder();
            Plane twice = x, thrice = x;
            for (auto& row : twice)
                for (double& v : row) v *= 2;
            for (auto& row : thrice)
                for (double& v : row) v *= 3;
            ASSERT_EQ(level.bank.synthesizeSharedRows(first, i, tree0, tree1, level.out, false), 0);
            expectInterior(level.out, twice, 4e-6, "both trees");
            loadPlane(level.out, x);
            ASSERT_EQ(level.bank.synthesizeSharedRows(first, i, tree0, tree1, level.out, true), 0);
            expectInterior(level.out, thrice, 6e-6, "both trees added");
            CDTDWT2dBand small(32, 32, 1, 5);
            CDTDWT2dBand* const mismatched[4] = {&c0, &small, &c2, &c3};
            EXPECT_EQ(level.bank.synthesizeSharedRows(first, i, tree0, mismatched, level.out, false), 2);
            expectInterior(level.out, thrice, 6e-6, "nothing written");
        }
}

TEST(WaveletFilterBank, SharedRowPassesGiveEachTreesBands) {
    for (bool first : {true, false})
        for (int i = 0; i < 2; ++i) {
            Level alone, shared;
            const Plane x = randomPlane(64, 32, 19);
            loadPlane(alone.source, x);
            loadPlane(shared.source, x);
            CDTDWT2dBand c0{64, 32, 1, 5}, c1{64, 32, 2, 5}, c2{64, 32, 3, 5}, c3{64, 32, 4, 5};
            CDTDWT2dBand* const tree0[4] = {&shared.b0, &shared.b1, &shared.b2, &shared.b3};
            CDTDWT2dBand* const tree1[4] = {&c0, &c1, &c2, &c3};
            ASSERT_EQ(shared.bank.analyzeSharedRows(first, i, shared.source, tree0, tree1), 0);
            for (int j = 0; j < 2; ++j) {
                ASSERT_EQ(alone.bank.analyze(first, i, j, alone.source, alone.b0, alone.b1, alone.b2, alone.b3), 0);
                CDTDWT2dBand* const* got = j == 0 ? tree0 : tree1;
                const CDTDWT2dBand* expected[4] = {&alone.b0, &alone.b1, &alone.b2, &alone.b3};
                for (int k = 0; k < 4; ++k)
                    for (int y = 0; y < 16; ++y)
                        for (int c = 0; c < 32; ++c)
                            ASSERT_EQ(got[k]->row(y)[c], expected[k]->row(y)[c])
                                << "tree " << i << "," << j << " band " << k;
            }
            CDTDWT2dBand small(32, 32, 1, 5);
            CDTDWT2dBand* const mismatched[4] = {&c0, &c1, &c2, &small};
            const float before = shared.b0.row(0)[0];
            shared.b0.row(0)[0] = before + 1;
            EXPECT_EQ(shared.bank.analyzeSharedRows(first, i, shared.source, tree0, mismatched), 2);
            EXPECT_EQ(shared.b0.row(0)[0], before + 1) << "nothing written";
        }
}

TEST(WaveletFilterBank, ConstantSourceHasOnlyALowPass) {
    Level level;
    loadPlane(level.source, Plane(32, std::vector<double>(64, 0.75)));
    for (bool first : {true, false}) {
        ASSERT_EQ(level.bank.analyze(first, 1, 0, level.source, level.b0, level.b1, level.b2, level.b3), 0);
        expectInterior(level.b0, Plane(16, std::vector<double>(32, 1.5)), 2e-6, "low-low");
        for (CDTDWT2dBand* detail : {&level.b1, &level.b2, &level.b3})
            expectInterior(*detail, Plane(16, std::vector<double>(32, 0.0)), 2e-6, "detail");
    }
}

TEST(WaveletFilterBank, RefusesMismatchedBandsAndTrees) {
    Level level;
    loadPlane(level.source, randomPlane(64, 32, 3));
    CDTDWT2dBand odd(66, 32, 0, 5), oddHalf(66, 32, 1, 5);
    CDTDWT2dBand smallB1(32, 32, 1, 5), otherBorder(64, 32, 1, 4);
    const std::vector<float> before(level.b0.row(0), level.b0.row(0) + 32);
    EXPECT_EQ(level.bank.analyze(true, 0, 0, odd, oddHalf, oddHalf, oddHalf, oddHalf), 2) << "66 wide";
    EXPECT_EQ(level.bank.analyze(true, 0, 0, level.source, level.b0, smallB1, level.b2, level.b3), 2);
    EXPECT_EQ(level.bank.analyze(true, 0, 0, level.source, level.b0, level.b1, otherBorder, level.b3), 2);
    EXPECT_EQ(level.bank.analyze(true, 0, 0, level.b0, level.b0, level.b1, level.b2, level.b3), 2) << "not twice";
    EXPECT_EQ(std::vector<float>(level.b0.row(0), level.b0.row(0) + 32), before) << "nothing written";
    EXPECT_EQ(level.bank.analyze(true, 2, 0, level.source, level.b0, level.b1, level.b2, level.b3), 4);
    EXPECT_EQ(level.bank.synthesize(false, 0, -1, level.b0, level.b1, level.b2, level.b3, level.out), 4);
    EXPECT_EQ(level.bank.synthesize(false, 0, 0, level.b0, level.b1, level.b2, smallB1, level.out), 2);
    const float* f[4] = {&before[0], &before[0], &before[0], &before[0]};
    EXPECT_FALSE(CDTDWT2dFilterBank::synthesisFilters(true, 0, 2, &f[0], &f[1], &f[2], &f[3]));
    for (const float* p : f) EXPECT_EQ(p, nullptr);
}

TEST(WaveletFilterBank, ScratchBandsAreRemadeOnlyForAnotherSize) {
    CDTDWT2dFilterBank bank;
    EXPECT_EQ(bank.s3, nullptr);
    CDTDWT2dBand small(64, 32, 0, 5), large(128, 64, 0, 5);
    ASSERT_EQ(bank.ensureScratch(small), 0);
    EXPECT_EQ(bank.s3->bandWidth(), 32);
    ASSERT_EQ(bank.ensureScratch(large), 0);
    // For a larger band of W x H: W/2 x H; the column passes need no
    // transposed planes.
    EXPECT_EQ(bank.s3->bandWidth(), 64);
    EXPECT_EQ(bank.s3->bandHeight(), 64);
    for (CDTDWT2dBand* unused : {bank.s0, bank.s1, bank.s2, bank.s4}) EXPECT_EQ(unused, nullptr);
    bank.s3->image->status = 4321;  // marks this very band
    ASSERT_EQ(bank.ensureScratch(large), 0);
    EXPECT_EQ(bank.s3->image->status, 4321);
    ASSERT_EQ(bank.ensureScratch(CDTDWT2dBand(64, 128, 0, 5)), 0);
    EXPECT_EQ(bank.s3->bandWidth(), 32) << "the transposed size is another size";
    EXPECT_NE(bank.s3->image->status, 4321);
}

TEST(WaveletTransformObjects, OneTreeAlongBothDirections) {
    // treeFlag true is tree 0; detail-x is high along rows, detail-y high
    // along columns.
    for (bool first : {true, false})
        for (bool treeFlag : {true, false}) {
            const int tree = treeFlag ? 0 : 1;
            Level level;
            loadPlane(level.source, randomPlane(64, 32, 17));
            ASSERT_EQ(level.bank.analyze(first, tree, tree, level.source, level.b0, level.b1, level.b2, level.b3), 0);
            qv::CDTDWT2dWTFwd forward(first, treeFlag);
            EXPECT_EQ(forward.border, 5);
            CDTDWT2dBand a(64, 32, 1, 5), dx(64, 32, 1, 5), dy(64, 32, 1, 5), dxy(64, 32, 1, 5);
            ASSERT_EQ(forward.run(level.source, a, dx, dy, dxy), 0);
            const auto same = [](const CDTDWT2dBand& p, const CDTDWT2dBand& q) {
                for (int y = 0; y < p.bandHeight(); ++y)
                    for (int x = 0; x < p.bandWidth(); ++x)
                        if (p.row(y)[x] != q.row(y)[x]) return false;
                return true;
            };
            EXPECT_TRUE(same(a, level.b0) && same(dy, level.b1) && same(dx, level.b2) && same(dxy, level.b3));
            for (CDTDWT2dBand* b : {&a, &dx, &dy, &dxy}) b->wrapBorder();
            qv::CDTDWT2dWTInv inverse(first, treeFlag);
            ASSERT_EQ(inverse.run(a, dx, dy, dxy, level.out), 0);
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x < 64; ++x) ASSERT_NEAR(level.out.row(y)[x], level.source.row(y)[x], 2e-6);
        }
}

TEST(WaveletTransformObjects, RefuseBandsOfOtherBordersAndSizes) {
    Level level;
    qv::CDTDWT2dWTFwd forward(true, true);
    qv::CDTDWT2dWTInv inverse(false, false);
    CDTDWT2dBand otherBorder(64, 32, 1, 4), otherSize(32, 32, 1, 5), odd(66, 32, 0, 5), oddHalf(66, 32, 1, 5);
    EXPECT_EQ(forward.run(level.source, level.b0, level.b1, level.b2, otherBorder), 4);
    EXPECT_EQ(forward.run(level.source, otherSize, level.b1, level.b2, level.b3), 4);
    EXPECT_EQ(forward.run(level.source, level.b0, otherSize, level.b2, level.b3), 4);
    EXPECT_EQ(forward.run(odd, oddHalf, oddHalf, oddHalf, oddHalf), 4);
    EXPECT_EQ(inverse.run(level.b0, level.b1, level.b2, level.b3, otherBorder), 4);
    EXPECT_EQ(inverse.run(level.b0, level.b1, otherSize, level.b3, level.out), 4);
}

}  // namespace
