// Weighted-least-squares smoothing: the assembled system, the clamping, the
// exponent, narrow images, the refusals and the buffers' life.
#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "prim/parallel.h"
#include "qvenhlib/detail/wlssolver.h"

using namespace qv;

namespace {

using Image = IMG<float, 1>;

// Calls f row by row with x running fastest. OneThreadAndEightGiveTheSameResult passes generators
// that draw random numbers, so changing this order would change its images.
std::unique_ptr<Image> image(int w, int h, const std::function<float(int, int)>& f) {
    auto p = std::make_unique<Image>(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p->row(y)[x] = f(x, y);
    return p;
}

// Reads only the region of interest, so row padding and pixels outside the region never enter a
// comparison.
std::vector<float> samples(const Image& img) {
    std::vector<float> v;
    for (int y = 0; y < img.roiHeight; ++y) v.insert(v.end(), img.row(y), img.row(y) + img.roiWidth);
    return v;
}

// Values are sixteenths from 0 to 1, so the solver's clamping leaves them alone: (1, 0) gives 37 %
// 17 = 3, hence 3/16 = 0.1875.
float ramp(int x, int y) { return static_cast<float>((x * 37 + y * 11) % 17) / 16.0f; }
float edge(int x, int) { return x < 4 ? 0.1f : 0.9f; }

TEST(WlsSolver, ThreeByTwoSystemInCompressedRows) {
    WlsSolver s;
    s.resize(3, 2);
    const double g[6] = {0.0, 0.5, 0.5, 1.0, 1.0, 0.25};
    const double r[6] = {};
    double x[6] = {};
    const double lambda = 2.0;
    // Zero iterations still assemble the matrix, which is what the test reads. The alpha of 1.5
    // acts as exponent 1: the fraction is dropped, not rounded.
    ASSERT_EQ(s.solve(r, x, 3, 2, g, lambda, 1.5, 0), 1);
    const std::vector<int> rowIndex(s.rowIndex, s.rowIndex + 7);
    // Positions count from 1. The six rows hold 3, 3, 3, 2, 2 and 1 entries, 14 in all, and the
    // seventh number is one past the end. Pixels in the bottom image row have no lower entry, and
    // the last pixel has only its diagonal.
    EXPECT_EQ(rowIndex, (std::vector<int>{1, 4, 7, 10, 12, 14, 15}));
    const std::vector<int> columns(s.columns, s.columns + 14);
    // Only the diagonal and the links to later pixels are stored. The third row lists columns 3,
    // 4, 6: column 4 is the start of the next image row, kept as an entry whose value is 0.
    EXPECT_EQ(columns, (std::vector<int>{1, 2, 4, 2, 3, 5, 3, 4, 6, 4, 5, 5, 6, 6}));
    // Pair weights 1 / (|difference|^1 + epsilon), stored as -lambda w in the
    // row of the earlier pixel; the end of an image row links to nothing.
    const auto pair = [&](double a, double b) { return -lambda / (std::fabs(a - b) + s.epsilon); };
    EXPECT_DOUBLE_EQ(s.values[1], pair(g[0], g[1]));
    EXPECT_DOUBLE_EQ(s.values[2], pair(g[0], g[3]));
    EXPECT_EQ(s.values[7], 0.0) << "right of the last pixel of a row";
    EXPECT_DOUBLE_EQ(s.values[8], pair(g[2], g[5]));
    EXPECT_DOUBLE_EQ(s.values[10], pair(g[3], g[4]));
    // Every row of the symmetric matrix sums to 1.
    std::vector<double> rowSum(6, 0.0);
    for (int i = 0; i < 6; ++i)
        for (int p = s.rowIndex[i] - 1; p < s.rowIndex[i + 1] - 1; ++p) {
            const int c = s.columns[p] - 1;
            rowSum[static_cast<std::size_t>(i)] += s.values[p];
            // The matrix holds its upper triangle only, so an off-diagonal entry also counts
            // towards the row of its mirror image.
            if (c != i) rowSum[static_cast<std::size_t>(c)] += s.values[p];
        }
    for (double v : rowSum) EXPECT_NEAR(v, 1.0, 1e-9);  // entries reach 2e4
    // The expected value is the float 1e-4f widened to double, which differs from the double 1e-4.
    EXPECT_EQ(s.epsilon, static_cast<double>(1e-4f));
}

// Systems of many thousand pixels, assembled a block of pixels at a time:
// every row holds what the pixel's own pairs give, wherever the blocks end
// (inside an image row, a single column, a single row).
TEST(WlsSolver, EveryPixelOfALargeSystemHoldsItsPairs) {
    // With w = 1 the right and lower neighbours share a column, so a row stores it twice: first a
    // zero, then the pair. With h = 1 there are no lower entries.
    for (const auto& [w, h] : {std::pair{97, 61}, std::pair{1, 5000}, std::pair{9000, 1}, std::pair{4096, 3}}) {
        SCOPED_TRACE(testing::Message() << w << " x " << h);
        const int n = w * h;
        std::mt19937 rng(static_cast<unsigned>(n));
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        std::vector<double> g(static_cast<std::size_t>(n)), r(g.size(), 0.0), x(g.size(), 0.0);
        for (double& v : g) v = unit(rng);
        WlsSolver s;
        s.resize(w, h);
        const double lambda = 1.5;
        ASSERT_EQ(s.solve(r.data(), x.data(), w, h, g.data(), lambda, 1.2, 0), 1);
        const auto pair = [&](int k, int neighbour) { return -lambda / (std::fabs(g[neighbour] - g[k]) + s.epsilon); };
        const auto right = [&](int k) { return k % w < w - 1 ? pair(k, k + 1) : 0.0; };
        const auto below = [&](int k) { return k + w < n ? pair(k, k + w) : 0.0; };
        int position = 0, wrong = 0;
        for (int k = 0; k < n; ++k) {
            // The comparison below is exact, so the order of these subtractions matters: another
            // order can round the last bit differently.
            double diagonal = 1.0;
            diagonal -= right(k);
            diagonal -= below(k);
            // No column test is needed here, because right(k - 1) is already 0 when k starts an
            // image row.
            if (k >= 1) diagonal -= right(k - 1);
            if (k >= w) diagonal -= below(k - w);
            wrong += s.rowIndex[k] != position + 1;
            wrong += s.values[position] != diagonal || s.columns[position] != k + 1;
            ++position;
            // The right entry exists at the end of an image row too, holding 0; only the very last
            // pixel lacks it.
            if (k + 1 < n) {
                wrong += s.values[position] != right(k) || s.columns[position] != k + 2;
                ++position;
            }
            if (k + w < n) {
                wrong += s.values[position] != below(k) || s.columns[position] != k + 1 + w;
                ++position;
            }
        }
        EXPECT_EQ(s.rowIndex[n], position + 1);
        EXPECT_EQ(wrong, 0);
    }
}

TEST(WlsSolver, SmoothsWithinRegionsAndKeepsTheEdge) {
    // A checkerboard of +-0.05 on both sides of a guide edge, the iteration
    // started from the input: the checkerboard fades, the step stays.
    const auto noisy = [](int x, int y) { return edge(x, y) + ((x + y) % 2 ? 0.05f : -0.05f); };
    // The start in out matters. Links inside a side weigh about 10000 and those across the edge
    // about 1.25, yet the exact solution would still pull the sides to roughly 0.25 and 0.75. The
    // 0.01 bound belongs to 200 iterations from this start, not to full convergence.
    auto in = image(8, 6, noisy), out = image(8, 6, noisy), guide = image(8, 6, edge);
    WlsSolver s;
    ASSERT_EQ(s.proc(in.get(), out.get(), guide.get(), true, 200, 1.0f, 1.2f), 1);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_NEAR(out->row(y)[x], edge(x, y), 0.01) << x << "," << y;
}

TEST(WlsSolver, ExponentBelowOneIgnoresTheGuide) {
    // alpha 0.5 gives the exponent 0: every pair weighs 1 / (1 + epsilon).
    const auto run = [](float alpha, const std::function<float(int, int)>& guideOf) {
        auto in = image(9, 7, ramp);
        auto out = image(9, 7, [](int, int) { return 0.0f; });
        auto guide = image(9, 7, guideOf);
        WlsSolver s;
        s.proc(in.get(), out.get(), guide.get(), false, 50, 0.7f, alpha);
        return samples(*out);
    };
    const auto flat = run(0.5f, [](int, int) { return 0.3f; });
    EXPECT_EQ(run(0.5f, edge), flat);
    // 0.99 also drops to exponent 0, whereas 1.0 below reaches exponent 1 and lets the guide
    // count.
    EXPECT_EQ(run(0.99f, ramp), flat);
    EXPECT_NE(run(1.0f, edge), flat);
}

TEST(WlsSolver, ClampsTheImagesToTheUnitRange) {
    const auto wild = [](int x, int y) { return (x + y) % 3 == 0 ? -1.5f : ((x + y) % 3 == 1 ? 2.5f : 0.5f); };
    const auto tame = [](int x, int y) { return (x + y) % 3 == 0 ? 0.0f : ((x + y) % 3 == 1 ? 1.0f : 0.5f); };
    auto in = image(7, 5, wild), out = image(7, 5, wild), guide = image(7, 5, wild);
    auto in2 = image(7, 5, tame), out2 = image(7, 5, tame), guide2 = image(7, 5, tame);
    WlsSolver a, b;
    ASSERT_EQ(a.proc(in.get(), out.get(), guide.get(), false, 20, 5.0f, 1.2f), 1);
    ASSERT_EQ(b.proc(in2.get(), out2.get(), guide2.get(), false, 20, 5.0f, 1.2f), 1);
    EXPECT_EQ(samples(*in), samples(*in2)) << "the caller's input is clamped in place";
    EXPECT_EQ(samples(*guide), samples(*guide2));
    // Equal results also show that the starting values in out are clamped before the iteration
    // uses them.
    EXPECT_EQ(samples(*out), samples(*out2));
    for (float v : samples(*out)) {
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 1.0f);
    }
}

TEST(WlsSolver, NarrowImagesStayValid) {
    // One row, one column, one pixel: the chain of pairs, or none.
    struct Case {
        int w, h;
    };
    for (const Case c : {Case{1, 1}, Case{1, 9}, Case{9, 1}}) {
        auto in = image(c.w, c.h, ramp);
        auto out = image(c.w, c.h, [](int, int) { return 0.5f; });
        auto guide = image(c.w, c.h, ramp);
        WlsSolver s;
        ASSERT_EQ(s.proc(in.get(), out.get(), guide.get(), false, 100, 1.0f, 1.0f), 1) << c.w << "x" << c.h;
        // There are 3n - w - 1 entries, plus 1 for counting from 1. A 9 x 1 image has 27 - 9 - 1 =
        // 17: nine diagonals and eight right links.
        EXPECT_EQ(s.rowIndex[s.count], 3 * s.count - c.w - 1 + 1);
        // The solution keeps the mean (every column of I + lambda L sums to 1).
        double meanIn = 0, meanOut = 0;
        for (float v : samples(*in)) meanIn += v;
        for (float v : samples(*out)) meanOut += v;
        // Both totals are sums, not averages, so the tolerance grows with the pixel count.
        EXPECT_NEAR(meanOut, meanIn, 1e-3 * c.w * c.h);
        if (c.w * c.h == 1) {
            EXPECT_NEAR(out->row(0)[0], in->row(0)[0], 1e-6) << "x = r";
        }
    }
}

TEST(WlsSolver, RefusesImagesSmallerThanTheInputRegion) {
    auto in = image(6, 5, ramp), small = image(5, 5, ramp), low = image(6, 4, ramp), ok = image(6, 5, ramp);
    // A value outside the unit range acts as a marker: it survives a refusal and becomes 1 once
    // clamping has run.
    in->row(0)[0] = 3.0f;
    WlsSolver s;
    EXPECT_EQ(s.proc(in.get(), small.get(), ok.get(), false, 10, 1.0f, 1.0f), 0);
    EXPECT_EQ(s.proc(in.get(), ok.get(), low.get(), false, 10, 1.0f, 1.0f), 0);
    EXPECT_EQ(in->row(0)[0], 3.0f) << "nothing clamped";
    EXPECT_EQ(s.width, 0);
    // No iterations: clamped, sized, otherwise untouched.
    auto out = image(6, 5, [](int, int) { return 0.25f; });
    // The result is 0 as for a refusal, but it comes after clamping and sizing, so the return
    // value alone doesn't tell whether the input was altered.
    EXPECT_EQ(s.proc(in.get(), out.get(), ok.get(), false, 0, 1.0f, 1.0f), 0);
    EXPECT_EQ(in->row(0)[0], 1.0f);
    for (float v : samples(*out)) EXPECT_EQ(v, 0.25f);
    EXPECT_EQ(s.width, 6);
}

TEST(WlsSolver, BuffersLiveAsLongAsTheSize) {
    WlsSolver s;
    s.resize(8, 4);
    EXPECT_EQ(s.count, 32);
    // One block of 3 x 32 doubles is shared by the three coefficient arrays, each starting 32
    // further on.
    EXPECT_EQ(s.capacity, 96);
    EXPECT_EQ(s.rightCoef, s.work);
    EXPECT_EQ(s.lowerCoef, s.work + 32);
    EXPECT_EQ(s.diagonal, s.work + 64);
    const double* work = s.work;
    s.resize(8, 4);
    // Sizes that aren't positive are ignored, and the buffers and the old size remain.
    s.resize(0, 7);
    s.resize(7, -1);
    EXPECT_EQ(s.work, work);
    EXPECT_EQ(s.width, 8);
    auto in = image(5, 5, ramp), out = image(5, 5, ramp), guide = image(5, 5, ramp);
    s.proc(in.get(), out.get(), guide.get(), false, 5, 1.0f, 1.0f);
    EXPECT_EQ(s.count, 25);
    // A system that compressed rows with int positions cannot hold.
    try {
        // The 1.6e9 pixels fit an int, but their nearly 4.8e9 entries do not. The failed call also
        // drops the earlier buffers and resets the size to 0.
        s.resize(40000, 40000);
        FAIL() << "no error raised";
    } catch (int code) {
        EXPECT_EQ(code, 120);
    }
    EXPECT_EQ(s.width, 0);
    EXPECT_EQ(s.height, 0);
    EXPECT_EQ(s.work, nullptr);
    s.release();
    EXPECT_EQ(s.values, nullptr);
}

TEST(WlsSolver, RegionsWithTheirOwnSteps) {
    // The same data inside larger images gives the same result.
    auto in = image(10, 8, ramp), out = image(12, 9, [](int, int) { return 0.5f; }), guide = image(11, 8, edge);
    in->roiWidth = 7;
    in->roiHeight = 6;
    auto in2 = image(7, 6, ramp), out2 = image(7, 6, [](int, int) { return 0.5f; }), guide2 = image(7, 6, edge);
    WlsSolver a, b;
    ASSERT_EQ(a.proc(in.get(), out.get(), guide.get(), true, 30, 2.0f, 1.2f), 1);
    ASSERT_EQ(b.proc(in2.get(), out2.get(), guide2.get(), true, 30, 2.0f, 1.2f), 1);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 7; ++x) ASSERT_EQ(out->row(y)[x], out2->row(y)[x]) << x << "," << y;
    EXPECT_EQ(out->row(8)[11], 0.5f) << "outside the system, only clamped";
}

TEST(WlsSolver, OneThreadAndEightGiveTheSameResult) {
    const auto run = [](int threads) {
        // Seeding inside the lambda gives both runs identical images. The input must be filled
        // before the guide, as they draw from the same generator.
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        auto in = image(700, 300, [&](int, int) { return unit(rng); });
        auto out = image(700, 300, [](int, int) { return 0.5f; });
        auto guide = image(700, 300, [&](int x, int) { return x < 350 ? 0.2f + 0.1f * unit(rng) : 0.8f; });
        prim::ThreadCountScope threadScope(threads);
        WlsSolver s;
        s.proc(in.get(), out.get(), guide.get(), true, 15, 1.0f, 1.2f);
        return samples(*out);
    };
    // Equality is exact, so sums made in parallel must not depend on how the work is split among
    // threads.
    EXPECT_EQ(run(1), run(8));
}

}  // namespace
