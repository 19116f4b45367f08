// The dual-tree complex wavelet transform: reconstruction of a photograph
// at every level count, the complex form kept through remixing, sizes,
// constants, band access, magnitudes, noise weights and orientations.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "denoise_support.h"
#include "qvenhlib/denoise/dtdwt2d.h"

using qv::CDTDWT2d;
using qv::GIMG;

namespace {

// Exercises the forward and inverse wavelet transform on synthetic planes and one photograph. A
// test builds a plane, loads it into bandA, runs forward, reads the complex bands through getBand,
// and where reconstruction matters runs inverse, which writes the result back into bandA.
// Comparisons go through copies of the rows inside an image's region of interest, so borders and
// row padding stay out of them. The tests share no state; each builds its own transform.
std::vector<float> interior(const GIMG<float>& image) {
    std::vector<float> v;
    for (int y = 0; y < image.roiHeight; ++y) v.insert(v.end(), image.row(y), image.row(y) + image.roiWidth);
    return v;
}

// The ASSERT leaves only this helper, not the calling test, so after a failed load the test
// carries on with an unloaded band and is already marked failed.
void loadPlane(CDTDWT2d& t, const GIMG<float>& plane) {
    ASSERT_EQ(t.bandA->load(plane.data, plane.step, plane.width, plane.height), 0);
}

// The function receives the column first and the row second; its result is narrowed to float only
// when stored, so patterns are computed in whatever type it returns.
template <class Fn>
std::unique_ptr<GIMG<float>> plane(int w, int h, Fn fn) {
    auto p = std::make_unique<GIMG<float>>(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p->row(y)[x] = static_cast<float>(fn(x, y));
    return p;
}

TEST(DualTreeWavelet, ForwardThenInverseRebuildsAPhotograph) {
    const auto photo = denoise_test::photoLuminance("astronaut.png", 300, 200);
    if (!photo) GTEST_SKIP() << "python3-skimage's photographs are not installed";
    // One to seven are the non-zero level counts the constructor accepts; 8 is refused in a later
    // test.
    for (int levels = 1; levels <= 7; ++levels) {
        CDTDWT2d t(photo->width, photo->height, levels);
        loadPlane(t, *photo);
        // Read from the band rather than the photograph, so the area added by rounding up is
        // compared too: 300 x 200 stays as it is for one level but becomes 512 x 256 for seven.
        const std::vector<float> before = interior(*t.bandA->image);
        ASSERT_EQ(t.forward(), 0);
        ASSERT_EQ(t.inverse(false), 0);
        const std::vector<float> after = interior(*t.bandA->image);
        // Keeping just the worst difference gives one message per level count instead of one per
        // pixel.
        double worst = 0;
        for (std::size_t i = 0; i < before.size(); ++i)
            worst = std::max(worst, double(std::fabs(after[i] - before[i])));
        EXPECT_LT(worst, 1e-5) << levels << " levels";
    }
}

TEST(DualTreeWavelet, InverseWithRemixRestoresEveryCoefficient) {
    const auto p = plane(64, 64, [](int x, int y) {
        return std::sin(0.3 * x) * std::cos(0.17 * y) + 0.01 * ((x * 7 + y * 13) % 11);
    });
    const int levels = 3;
    CDTDWT2d t(64, 64, levels);
    loadPlane(t, *p);
    ASSERT_EQ(t.forward(), 0);
    std::vector<std::vector<float>> coefficients;
    // The order level, orientation, real before imaginary must match the loop after the inverse,
    // where a running index finds the saved vector. Three levels give 3 * 6 * 2 = 36 of them.
    for (int level = 0; level < levels; ++level)
        for (int o = 0; o < 6; ++o)
            for (bool re : {true, false}) coefficients.push_back(interior(*t.getBand(level, o, re)));
    // With true the inverse also has to leave the bands in complex form, so they can be read again
    // below.
    ASSERT_EQ(t.inverse(true), 0);
    std::size_t i = 0;
    for (int level = 0; level < levels; ++level)
        for (int o = 0; o < 6; ++o)
            for (bool re : {true, false}) {
                const std::vector<float> now = interior(*t.getBand(level, o, re));
                for (std::size_t s = 0; s < now.size(); ++s)
                    ASSERT_NEAR(now[s], coefficients[i][s], 1e-5) << "level " << level << " orientation " << o;
                ++i;
            }
    // 64 is already a multiple of the 16 that three levels need, so bandA has no added area and
    // compares directly with the source plane.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) ASSERT_NEAR(t.bandA->row(y)[x], p->row(y)[x], 1e-5);
}

// The steps a caller runs as tasks, in an order their dependences allow
// (the later steps of one tree before another tree's first level, the
// high-pass column half before the low-pass one), against forward and
// inverse: the same bits, also after the coefficients were changed.
TEST(DualTreeWavelet, StepsGiveForwardAndInverseBitForBit) {
    const auto p = plane(200, 136, [](int x, int y) {
        return std::sin(0.3 * x) * std::cos(0.17 * y) + 0.01 * ((x * 7 + y * 13) % 11);
    });
    const int levels = 4;
    CDTDWT2d whole(200, 136, levels), steps(200, 136, levels);
    loadPlane(whole, *p);
    loadPlane(steps, *p);
    ASSERT_EQ(whole.forward(), 0);
    // This route bypasses forward, so bandA's border has to be filled here before the first filter
    // reads across the edges.
    steps.bandA->wrapBorder();
    // Half 0 of a tree's first level is the low-pass half the later levels start from, so it must
    // come before them; half 1 feeds nothing further and can wait until last.
    for (int m = 1; m >= 0; --m) {
        ASSERT_EQ(steps.analyzeFirstLevel(m, 0), 0);
        for (int n = 0; n < 2; ++n) ASSERT_EQ(steps.analyzeLaterLevels(m, n), 0);
        ASSERT_EQ(steps.analyzeFirstLevel(m, 1), 0);
    }
    // Scaled in the complex form: by whole, and row by row (mixed, scaled,
    // unmixed) by steps.
    for (int level = 0; level < levels; ++level)
        for (int o = 0; o < 6; ++o)
            for (bool re : {true, false}) {
                GIMG<float>& band = *whole.getBand(level, o, re);
                for (int y = 0; y < band.roiHeight; ++y)
                    for (int x = 0; x < band.roiWidth; ++x) band.row(y)[x] *= 0.7f;
            }
    for (int level = 0; level < levels; ++level)
        for (int k = 1; k < 4; ++k)
            for (int y = 0; y < steps.bands[level][0][0][k]->bandHeight(); ++y) {
                steps.mixRow(level, k, y);
                // mixRow takes no tree index because it combines the row across trees, so all four
                // must be scaled before the second call undoes the mix.
                for (auto& tree : steps.bands[level])
                    for (auto& column : tree) {
                        float* row = column[k]->row(y);
                        for (int x = 0; x < column[k]->bandWidth(); ++x) row[x] *= 0.7f;
                    }
                steps.mixRow(level, k, y);
            }
    ASSERT_EQ(whole.inverse(false), 0);
    for (int m = 0; m < 2; ++m) {
        ASSERT_EQ(steps.synthesizeFirstLevelColumns(m, 1), 0);
        // Both column trees must be rebuilt down to the first level before half 0 is synthesized,
        // since that half reads their low-pass result.
        for (int n = 1; n >= 0; --n) ASSERT_EQ(steps.synthesizeLaterLevels(m, n), 0);
        ASSERT_EQ(steps.synthesizeFirstLevelColumns(m, 0), 0);
    }
    const int rows = steps.bandA->bandHeight();
    // Both row bounds are inclusive. For 200 x 136 at four levels the working height is 160, so
    // this call covers rows 53 to 159 and the next one rows 0 to 52.
    ASSERT_EQ(steps.synthesizeFirstLevelRows(rows / 3, rows - 1), 0);
    ASSERT_EQ(steps.synthesizeFirstLevelRows(0, rows / 3 - 1), 0);
    EXPECT_EQ(interior(*steps.bandA->image), interior(*whole.bandA->image));
}

TEST(DualTreeWavelet, WorkingSizeRoundsUpToTheCoarsestLevel) {
    struct Case {
        int width, height, levels, workWidth, workHeight;
    };
    // Both sides round up to a multiple of 2^(levels + 1). Six levels need 128, so 667 becomes 6 *
    // 128 = 768; seven need 256, so 20 becomes 256; zero levels still need even sides, so 5 x 3
    // becomes 6 x 4.
    for (Case c : {Case{1000, 667, 6, 1024, 768}, Case{128, 128, 6, 128, 128}, Case{300, 20, 7, 512, 256},
                   Case{5, 3, 0, 6, 4}}) {
        CDTDWT2d t(c.width, c.height, c.levels);
        EXPECT_EQ(t.bandA->bandWidth(), c.workWidth) << c.width << "x" << c.height;
        EXPECT_EQ(t.bandA->bandHeight(), c.workHeight);
        EXPECT_EQ(t.bandB->bandWidth(), c.workWidth / 2);
        for (int level = 0; level < c.levels; ++level)
            for (int o = 0; o < 6; ++o) {
                // A level halves the working side once more than its index: 1024 >> 1 is 512 at
                // level 0 and 1024 >> 6 is 16 at level 5.
                EXPECT_EQ(t.getBand(level, o, true)->roiWidth, c.workWidth >> (level + 1));
                EXPECT_EQ(t.getBand(level, o, false)->roiHeight, c.workHeight >> (level + 1));
            }
    }
    CDTDWT2d t(1000, 667, 6);
    EXPECT_EQ(t.getBand(0, 0, true)->roiWidth, 512);
    EXPECT_EQ(t.getBand(0, 0, true)->roiHeight, 384);
    EXPECT_EQ(t.getBand(5, 3, false)->roiWidth, 16);
    EXPECT_EQ(t.getBand(5, 3, false)->roiHeight, 12);
    EXPECT_EQ(t.border(), 5);
}

TEST(DualTreeWavelet, RefusesLevelCountsOutsideTheTable) {
    for (int levels : {8, -1}) {
        try {
            CDTDWT2d t(64, 64, levels);
            // Reached only when the constructor accepts the count, as a throw skips it.
            FAIL() << levels;
        } catch (int code) {
            EXPECT_EQ(code, 5);
        }
    }
}

TEST(DualTreeWavelet, ZeroLevelsIsNoTransform) {
    const auto p = plane(10, 6, [](int x, int y) { return x - 2 * y; });
    CDTDWT2d t(10, 6, 0);
    loadPlane(t, *p);
    const std::vector<float> before = interior(*t.bandA->image);
    EXPECT_EQ(t.forward(), 0);
    EXPECT_EQ(t.inverse(true), 0);
    EXPECT_EQ(interior(*t.bandA->image), before);
    // With levels present, a level index equal to their count selects a last low-pass band;
    // without any there is none, so even index 0 gives null.
    EXPECT_EQ(t.getBand(0, 0, true), nullptr);
}

TEST(DualTreeWavelet, ConstantPlaneDoublesThroughEveryLevel) {
    const float c = 0.3f;
    const int levels = 4;
    // 48 x 40 is worked on as 64 x 64 here. The zero high-pass values expected over whole bands
    // therefore also require load to continue the constant into the added area.
    const auto p = plane(48, 40, [&](int, int) { return c; });
    CDTDWT2d t(48, 40, levels);
    loadPlane(t, *p);
    ASSERT_EQ(t.forward(), 0);
    for (int level = 0; level < levels; ++level)
        for (int o = 0; o < 6; ++o)
            for (bool re : {true, false})
                for (float v : interior(*t.getBand(level, o, re))) ASSERT_NEAR(v, 0, 1e-5) << level << " " << o;
    // Each level doubles a constant in the low-pass: 0.3 * 16 = 4.8 after four.
    const float top = c * (1 << levels);
    for (int tree = 0; tree < 4; ++tree) {
        for (float v : interior(*t.getBand(levels, tree, true))) ASSERT_NEAR(v, top, 1e-4);
        GIMG<float> out(t.getBand(levels, tree, true)->roiWidth, t.getBand(levels, tree, true)->roiHeight);
        // The magnitude joins two low-pass values that are both 4.8, giving 4.8 * sqrt(2), about
        // 6.79; the true flag in the second call multiplies this by the level's gain.
        ASSERT_EQ(t.getMagnitude(levels, tree, false, out), 1);
        for (float v : interior(out)) ASSERT_NEAR(v, top * std::numbers::sqrt2, 1e-4);
        ASSERT_EQ(t.getMagnitude(levels, tree, true, out), 1);
        for (float v : interior(out)) ASSERT_NEAR(v, top * std::numbers::sqrt2 * CDTDWT2d::levelGains[levels], 1e-4);
        out.release();
    }
}

TEST(DualTreeWavelet, BandAccessAndMagnitudes) {
    const auto p = plane(32, 32, [](int x, int y) { return std::sin(0.9 * x + 0.4 * y); });
    CDTDWT2d t(32, 32, 2);
    loadPlane(t, *p);
    ASSERT_EQ(t.forward(), 0);
    // Orientation -> (column tree n, band k); the real part is tree m = 0.
    const int table[6][2] = {{0, 2}, {1, 3}, {0, 1}, {1, 1}, {0, 3}, {1, 2}};
    for (int o = 0; o < 6; ++o) {
        // Compares addresses, not pixels: getBand must hand out the stored image itself, so edits
        // through it reach the inverse. Orientation 4, for example, is band 3 of column tree 0.
        EXPECT_EQ(t.getBand(1, o, true), t.bands[1][0][table[o][0]][table[o][1]]->image);
        EXPECT_EQ(t.getBand(1, o, false), t.bands[1][1][table[o][0]][table[o][1]]->image);
    }
    // At a level index equal to the level count the second argument numbers the trees as 2 * m +
    // n, so 2 means tree (1,0) and 4 is out of range.
    EXPECT_EQ(t.getBand(2, 2, false), t.bands[1][1][0][0]->image) << "tree (1,0)'s last low-pass";
    EXPECT_EQ(t.getBand(2, 4, true), nullptr);
    EXPECT_EQ(t.getBand(3, 0, true), nullptr);
    EXPECT_EQ(t.getBand(-1, 0, true), nullptr);
    EXPECT_EQ(t.getBand(0, 6, true), nullptr);

    // Level-0 bands are 16 x 16, so this also shows that a smaller image is accepted and filled
    // from the top left corner.
    GIMG<float> out(8, 8);
    ASSERT_EQ(t.getMagnitude(0, 4, true, out), 1);
    const GIMG<float>& re = *t.getBand(0, 4, true);
    const GIMG<float>& im = *t.getBand(0, 4, false);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            ASSERT_NEAR(out.row(y)[x], std::hypot(re.row(y)[x], im.row(y)[x]) * CDTDWT2d::levelGains[0], 1e-5);
    // Unknown bands and an image larger than the band leave out untouched.
    out.row(0)[0] = -3;
    // A magnitude cannot be negative, so the -3 written before would be lost if a refused call
    // stored anything.
    EXPECT_EQ(t.getMagnitude(2, 5, false, out), 0);
    EXPECT_EQ(t.getMagnitude(0, -1, false, out), 0);
    EXPECT_EQ(out.row(0)[0], -3);
    GIMG<float> tooLarge(9, 8);
    tooLarge.row(0)[0] = -3;
    EXPECT_EQ(t.getMagnitude(1, 0, false, tooLarge), 0) << "level-1 bands are 8 x 8";
    EXPECT_EQ(tooLarge.row(0)[0], -3);
    out.release();
    tooLarge.release();
}

TEST(DualTreeWavelet, NoiseWeightsInterpolateTheTable) {
    CDTDWT2d t(8, 8, 1);
    const auto row = [](int r) { return CDTDWT2d::noiseWeightTable[r]; };
    struct Case {
        float noise;
        int lower;
        float upperShare;  // weight of row lower + 1
    };
    // Row r stands for noise 0.1 * (r + 1), so 1.985 falls at 18.85: row 18 with share 0.85 for
    // row 19. Noise below 0.1 takes row 0, and from 1.99 upward the last row is taken whole.
    for (Case c : {Case{0.1f, 0, 0}, Case{0.0f, 0, 0}, Case{-4.0f, 0, 0}, Case{1.99f, 19, 0},
                   Case{3.0f, 19, 0}, Case{1.985f, 18, 0.85f}, Case{1.05f, 9, 0.5f}, Case{0.25f, 1, 0.5f}}) {
        float out[6];
        ASSERT_EQ(t.noiseWeights(c.noise, out), 1);
        for (int l = 0; l < 6; ++l) {
            const float expected =
                c.upperShare == 0 ? row(c.lower)[l]
                                  : (1 - c.upperShare) * row(c.lower)[l] + c.upperShare * row(c.lower + 1)[l];
            if (c.upperShare == 0) {
                EXPECT_EQ(out[l], expected) << "noise " << c.noise << " level " << l;
            } else {
                EXPECT_NEAR(out[l], expected, 1e-5) << "noise " << c.noise << " level " << l;
            }
        }
    }
    // The loop above compares the table with itself, so literal values are needed to notice a
    // changed entry.
    EXPECT_FLOAT_EQ(CDTDWT2d::noiseWeightTable[4][0], 0.5558f);
    EXPECT_FLOAT_EQ(CDTDWT2d::levelGains[7], 1.5765f);
}

// Energy of each orientation at each of four levels for a periodic plane
// wave of `cycles` periods across a 128-sample plane, whose wave vector
// makes `degrees` with the rows (toward larger rows).
std::vector<std::array<double, 6>> orientationEnergyByLevel(double degrees, double cycles) {
    const int size = 128, levels = 4;
    const double radians = degrees * std::numbers::pi / 180;
    // Whole numbers of cycles in both directions keep the plane periodic.
    const double kx = std::round(cycles * std::cos(radians)), ky = std::round(cycles * std::sin(radians));
    // At 45 degrees and 24 cycles, kx and ky both round from 16.97 to 17. The 128-sample side
    // needs no enlarging for four levels, so the wave also meets itself at the edges.
    const auto p = plane(size, size, [&](int x, int y) {
        return std::cos(2 * std::numbers::pi * (kx * x + ky * y) / size);
    });
    CDTDWT2d t(size, size, levels);
    loadPlane(t, *p);
    // EXPECT, because an ASSERT may only be used in a function returning void.
    EXPECT_EQ(t.forward(), 0);
    std::vector<std::array<double, 6>> energy(levels);
    for (int level = 0; level < levels; ++level)
        for (int o = 0; o < 6; ++o) {
            const std::vector<float> re = interior(*t.getBand(level, o, true));
            const std::vector<float> im = interior(*t.getBand(level, o, false));
            energy[level][o] = 0;
            // Real and imaginary squares are summed together, so the energy depends little on the
            // wave's phase.
            for (std::size_t i = 0; i < re.size(); ++i)
                energy[level][o] += double(re[i]) * re[i] + double(im[i]) * im[i];
        }
    return energy;
}

// The same over all levels, for 24 periods across the plane.
std::vector<double> orientationEnergy(double degrees) {
    std::vector<double> energy(6);
    for (const auto& level : orientationEnergyByLevel(degrees, 24))
        for (int o = 0; o < 6; ++o) energy[o] += level[o];
    return energy;
}

TEST(DualTreeWavelet, PlaneWavesAnswerInTheirOrientation) {
    // (wave direction in degrees, the orientation that must answer most)
    for (auto [degrees, peak] : {std::pair{45, 1}, std::pair{135, 4}}) {
        const std::vector<double> energy = orientationEnergy(degrees);
        for (int o = 0; o < 6; ++o)
            EXPECT_TRUE(o == peak || energy[peak] > 2 * energy[o]) << degrees << " degrees against orientation " << o;
    }
    // Zero degrees lies midway between orientation 0 at 15 degrees and orientation 5 at 165, which
    // is the same as -15, so both must answer equally and well above the rest.
    const std::vector<double> along = orientationEnergy(0);
    EXPECT_NEAR(along[0], along[5], 1e-3 * along[0]);
    for (int o : {1, 2, 3, 4}) EXPECT_GT(along[0], 2 * along[o]) << "0 degrees against orientation " << o;
}

TEST(DualTreeWavelet, EachLevelAnswersInTheOrientationOfTheWave) {
    // Orientation o looks along 15 + 30 o degrees at every level, the
    // first-stage level 0 included: a wave of a period near 2.2 x 2^level
    // samples (the middle of that level's high-pass band) peaks there.
    for (int level = 0; level < 4; ++level)
        for (int o = 0; o < 6; ++o) {
            const double degrees = 15 + 30 * o;
            // Level 0 gets 128 / 2.2, about 58 cycles, and level 3 about 7.3. Rounding then bends
            // the direction slightly: 15 degrees at level 3 becomes (7, 2), about 16 degrees,
            // still nearest to orientation 0.
            const std::array<double, 6> energy = orientationEnergyByLevel(degrees, 128 / (2.2 * (1 << level)))[level];
            const int peak = static_cast<int>(std::max_element(energy.begin(), energy.end()) - energy.begin());
            EXPECT_EQ(peak, o) << degrees << " degrees at level " << level;
        }
}

}  // namespace
