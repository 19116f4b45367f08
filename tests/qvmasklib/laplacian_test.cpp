// The known and fixed maps, the window operations and the matting
// Laplacian's assembly, against a reference computed with Eigen.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <map>
#include <random>
#include <utility>

#include "mask_support.h"
#include "qvmasklib/masksolver.h"

using namespace qv;

namespace {

struct TrimapCase {
    const char* name;
    // When set, the mask is rescaled in place and a value is certain once it ends at 0 or 255.
    // When clear, the mask stays as it is and low and high themselves already count as certain.
    bool stretch;
    unsigned char low, high;
    int value;     // one mask value
    int rescaled;  // the mask value afterwards
    int known;     // the known map's value
};

// The stretched value is (value - low) * factor / 64, rounded to the nearest integer and kept
// within 0 to 255. For 201 that is 181 * 90 / 64, just over 254.5, hence 255. At the default
// levels the factor is 16320 / 255 = 64, which changes nothing.
TEST(MaskTrimap, StretchesAndMarksCertainValues) {
    // low 20 / high 200: factor 16320 / 180 = 90 (truncated), so 200 lands
    // on 253 and stays undetermined, 201 saturates.
    const TrimapCase cases[] = {
        {"at low", true, 20, 200, 20, 0, 255},
        {"below low", true, 20, 200, 3, 0, 255},
        {"just above low", true, 20, 200, 21, 1, 0},  // 90 / 64 = 1.4
        {"middle", true, 20, 200, 110, 127, 0},       // 90 * 90 / 64 = 126.6
        {"high itself", true, 20, 200, 200, 253, 0},
        {"above high", true, 20, 200, 201, 255, 255},
        {"narrow range: factor capped at 255", true, 100, 130, 163, 251, 0},  // 63 * 255 / 64 = 251.0
        {"narrow range: certain from low + 64", true, 100, 130, 164, 255, 255},
        {"default levels: no rescaling", true, 0, 255, 254, 254, 0},
        {"default levels, 255", true, 0, 255, 255, 255, 255},
        {"without stretch: compared with low", false, 20, 200, 20, 20, 255},
        {"without stretch: compared with high", false, 20, 200, 200, 200, 255},
        {"without stretch: between", false, 20, 200, 199, 199, 0},
    };
    for (const TrimapCase& c : cases) {
        SCOPED_TRACE(c.name);
        MaskSolver s;
        s.low = c.low;
        s.high = c.high;
        auto mask = makeMap(3, 2, [&](int, int) { return c.value; });
        Map known(3, 2), foreground(3, 2);
        s.makeTrimap(c.stretch, *mask, known, foreground);
        EXPECT_EQ(mask->row(1)[2], c.rescaled);
        EXPECT_EQ(known.row(1)[2], c.known);
        // A certain background pixel has 255 in the known map as well, so only the foreground map
        // tells the two apart. Under a stretch the rescaled value decides, otherwise the
        // comparison with high.
        const bool certainForeground = c.stretch ? c.rescaled >= 255 : c.value >= c.high;
        EXPECT_EQ(foreground.row(0)[0], certainForeground ? 255 : 0);
    }
}

TEST(MaskTrimap, LevelsWithoutRangeWriteNothing) {
    // The range that divides 16320 is 0 for the first pair and -181 for the second, so neither
    // yields a usable factor.
    for (auto [low, high] : {std::pair{200, 200}, std::pair{201, 20}}) {
        MaskSolver s;
        s.low = static_cast<unsigned char>(low);
        s.high = static_cast<unsigned char>(high);
        auto mask = makeMap(4, 3, [](int x, int y) { return 60 * y + x; });
        // 7 and 9 are values a trimap never holds, so a single written pixel would show in the
        // comparison.
        auto known = makeMap(4, 3, [](int, int) { return 7; });
        auto foreground = makeMap(4, 3, [](int, int) { return 9; });
        const auto before = samples(*mask);
        s.makeTrimap(true, *mask, *known, *foreground);
        EXPECT_EQ(samples(*mask), before);
        EXPECT_EQ(samples(*known), std::vector<int>(12, 7));
        EXPECT_EQ(samples(*foreground), std::vector<int>(12, 9));
    }
}

TEST(MaskFixed, ErodesWithReplicatedBorders) {
    // One undetermined pixel inside and one in a corner: their 3x3
    // neighbourhoods (inside the image) become free, nothing else.
    auto map = makeMap(7, 5, [](int x, int y) { return (x == 3 && y == 2) || (x == 6 && y == 0) ? 0 : 255; });
    // The map is eroded in place, yet each result must come from the neighbours' old values. A
    // pass that read its own output would carry the zero at (3, 2) on to (5, 2), which has to stay
    // 255.
    MaskSolver().markFixed(*map);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) {
            const bool nearInner = std::abs(x - 3) <= 1 && std::abs(y - 2) <= 1;
            const bool nearCorner = x >= 5 && y <= 1;
            EXPECT_EQ(map->row(y)[x], nearInner || nearCorner ? 0 : 255) << x << "," << y;
        }
    // Weights other than 255 erode to the smallest around.
    auto weights = makeMap(3, 3, [](int x, int y) { return x == 0 && y == 0 ? 40 : 200; });
    // The centre has the 40 at (0, 0) among its neighbours and takes it. Pixel (2, 2) lies two
    // steps away and keeps 200.
    MaskSolver().markFixed(*weights);
    EXPECT_EQ(weights->row(1)[1], 40);
    EXPECT_EQ(weights->row(2)[2], 200);
}

TEST(MaskWindows, GatherReadsThreeRowsAcrossTheGap) {
    // A 5-wide buffer: the window at (1, 1) with gap 5 - 3.
    int ints[25];
    float floats[25];
    unsigned char bytes[25];
    for (int i = 0; i < 25; ++i) {
        ints[i] = i;
        floats[i] = 0.5f * i;
        bytes[i] = static_cast<unsigned char>(10 * i);
    }
    const int expected[9] = {6, 7, 8, 11, 12, 13, 16, 17, 18};
    int outInt[9];
    double outFloat[9], outByte[9];
    // The pointer names the window's top left pixel, not its centre: ints + 6 is (1, 1) and the
    // centre is element 12. The gap counts the elements skipped after each three.
    gatherWindow3x3(ints + 6, 2, outInt);
    gatherWindow3x3(floats + 6, 2, outFloat);
    // Bytes are scaled to 0..1 on the way, while ints and floats pass through unchanged.
    gatherWindow3x3(bytes + 6, 2, outByte);
    for (int j = 0; j < 9; ++j) {
        EXPECT_EQ(outInt[j], expected[j]);
        EXPECT_DOUBLE_EQ(outFloat[j], 0.5 * expected[j]);
        EXPECT_DOUBLE_EQ(outByte[j], 10.0 * expected[j] / 255.0);
    }
    // Interleaved RGB, 4 pixels a row: channel k of window pixel j at 9k + j.
    unsigned char rgb[3 * 4 * 3];
    for (int i = 0; i < 36; ++i) rgb[i] = static_cast<unsigned char>(i);
    double outRgb[27];
    // Only the length of the output array tells this call from the one on single bytes. For
    // channel 1 and window pixel 4 the source byte is 12 + 6 + 1 = 19, so outRgb[13] must be 19 /
    // 255.
    gatherWindow3x3(rgb + 3, 12 - 9, outRgb);
    for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 9; ++j) EXPECT_DOUBLE_EQ(outRgb[9 * k + j], (12 * (j / 3) + 3 * (1 + j % 3) + k) / 255.0);

    int index[9];
    // Unlike the gather function this one takes the centre: (2, 3) in an image 10 wide is index
    // 32, the middle entry.
    windowIndices3x3(2, 3, 10, index);
    const int around[9] = {21, 22, 23, 31, 32, 33, 41, 42, 43};
    for (int j = 0; j < 9; ++j) EXPECT_EQ(index[j], around[j]);
}

// The matting Laplacian of an image as the builders should make it: degrees
// and the symmetric affinities summed over the windows of the free centres.
struct Laplacian {
    std::vector<double> degree;
    // Neighbouring windows share pixel pairs, so one key collects contributions from several
    // windows.
    std::map<std::pair<int, int>, double> affinity;  // (p, q) with p <= q
};

// For each free centre the affinity of window pixels i and j is (1 + di' C^-1 dj) / 9, where di is
// the colour's offset from the window mean and C the covariance plus epsilon / 9 on the diagonal.
// That term keeps C invertible even where all nine colours are equal.
Laplacian reference(const Guide& g, const Map& fixed, double epsilon) {
    const int w = g.width, h = g.height;
    Laplacian l;
    l.degree.assign(static_cast<std::size_t>(w) * h, 0.0);
    for (int y = 1; y < h - 1; ++y)
        for (int x = 1; x < w - 1; ++x) {
            if (fixed.row(y)[x]) continue;
            Eigen::Matrix<double, 3, 9> c;
            int p[9];
            for (int j = 0; j < 9; ++j) {
                const int px = x - 1 + j % 3, py = y - 1 + j / 3;
                p[j] = py * w + px;
                for (int k = 0; k < 3; ++k) c(k, j) = g.at(k, px, py) / 255.0;
            }
            const Eigen::Vector3d mu = c.rowwise().mean();
            const Eigen::Matrix<double, 3, 9> d = c.colwise() - mu;
            const Eigen::Matrix3d cov = d * d.transpose() / 9.0 + epsilon / 9.0 * Eigen::Matrix3d::Identity();
            const Eigen::Matrix<double, 9, 9> a =
                (Eigen::Matrix<double, 9, 9>::Ones() + d.transpose() * cov.inverse() * d) / 9.0;
            for (int i = 0; i < 9; ++i)
                for (int j = 0; j < 9; ++j) {
                    // The offsets in a window sum to zero, so each row of its matrix sums to 1. A
                    // pixel's degree is therefore the number of free windows that contain it.
                    l.degree[p[i]] += a(i, j);
                    // Pixel indices grow with the position in the window, so j >= i yields p <= q
                    // and every pair is stored under one key only.
                    if (j >= i) l.affinity[{p[i], p[j]}] += a(i, j);
                }
        }
    return l;
}

// What a builder left, summed by pair.
Laplacian built(const MaskSolver& s, int count, int pixels) {
    Laplacian l;
    l.degree.assign(s.diag, s.diag + pixels);
    for (int t = 0; t < count; ++t) {
        EXPECT_LE(s.rows[t], s.cols[t]);
        l.affinity[{s.rows[t], s.cols[t]}] += s.values[t];
    }
    return l;
}

// The tolerance allows for the solver's float arithmetic against the reference in double. Equal
// sizes together with every wanted pair being found also rule out surplus pairs.
void expectNear(const Laplacian& got, const Laplacian& want) {
    ASSERT_EQ(got.degree.size(), want.degree.size());
    for (std::size_t p = 0; p < want.degree.size(); ++p) EXPECT_NEAR(got.degree[p], want.degree[p], 2e-5) << p;
    ASSERT_EQ(got.affinity.size(), want.affinity.size());
    for (const auto& [pair, value] : want.affinity) {
        auto it = got.affinity.find(pair);
        ASSERT_NE(it, got.affinity.end());
        EXPECT_NEAR(it->second, value, 2e-5) << pair.first << "," << pair.second;
    }
}

TEST(MaskLaplacian, EveryGuideLayoutGivesTheReferenceSystem) {
    // Noisy colours (well-conditioned windows), a few fixed centres, a
    // border pixel that is no centre but belongs to its neighbours' windows.
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> u(0, 255);
    const Guide g(9, 7, [&](int, int, unsigned char* c) {
        for (int k = 0; k < 3; ++k) c[k] = static_cast<unsigned char>(u(rng));
    });
    auto fixed = makeMap(9, 7, [](int x, int y) { return (x + 2 * y) % 5 == 0 ? 255 : 0; });
    const double epsilon = 1e-3;
    const Laplacian want = reference(g, *fixed, epsilon);
    // Counts the free centres among the 7 x 5 inner pixels. The pattern fixes 7 of these 35, which
    // leaves 28 windows and 45 * 28 = 1260 entries.
    int windows = 0;
    for (int y = 1; y < 6; ++y)
        for (int x = 1; x < 8; ++x) windows += fixed->row(y)[x] == 0;

    int rgbStep = 0;
    const std::vector<unsigned char> rgb = g.interleaved(&rgbStep);
    const FloatGuide fg(g);
    using Build = std::function<int(MaskSolver&, int*)>;
    const std::pair<const char*, Build> layouts[] = {
        {"interleaved", [&](MaskSolver& s, int* n) { return s.buildLaplacian(*fixed, rgb.data(), rgbStep, n); }},
        {"8-bit planes", [&](MaskSolver& s, int* n) { return s.buildLaplacian(*fixed, g.planes, g.step, n); }},
        {"float planes, own steps", [&](MaskSolver& s, int* n) { return s.buildLaplacian(*fixed, fg.planes, n); }},
    };
    for (const auto& [name, build] : layouts) {
        SCOPED_TRACE(name);
        MaskSolver s;
        s.epsilon = epsilon;
        int count = -1;
        ASSERT_EQ(build(s, &count), 0);
        EXPECT_EQ(count, 45 * windows) << "the upper triangle of every window";
        expectNear(built(s, count, 63), want);
        // Pixel (0, 0) lies only in the window centred on (1, 1), which the pattern leaves free
        // because (1 + 2) % 5 is 3.
        EXPECT_NE(s.diag[0], 0.0f) << "a corner is no centre but lies in its neighbour's window";
    }
}

TEST(MaskLaplacian, AConstantWindowAsksForAConstantMask) {
    // The channels differ from each other but not from pixel to pixel, so all colour offsets are
    // 0. Each affinity is then 1/9 whatever epsilon is, and nine of them add up to a degree of 1.
    const Guide g(3, 3, [](int, int, unsigned char* c) { c[0] = 90, c[1] = 90, c[2] = 200; });
    auto fixed = makeMap(3, 3, [](int, int) { return 0; });
    MaskSolver s;
    int count = 0;
    ASSERT_EQ(s.buildLaplacian(*fixed, g.planes, g.step, &count), 0);
    ASSERT_EQ(count, 45);
    for (int t = 0; t < count; ++t) EXPECT_FLOAT_EQ(s.values[t], 1.0f / 9.0f);
    for (int p = 0; p < 9; ++p) EXPECT_FLOAT_EQ(s.diag[p], 1.0f);
}

TEST(MaskLaplacian, NoWindowGivesFourWithoutReadingOutside) {
    // Exactly sized buffers: a read beyond them shows under the sanitizers.
    struct Case {
        const char* name;
        int w, h;
        int fixedValue;
    };
    const Case cases[] = {{"every centre fixed", 6, 5, 255}, {"two columns", 2, 6, 0}, {"two rows", 6, 2, 0},
                          {"one pixel", 1, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> fixedPixels(static_cast<std::size_t>(c.w) * c.h, c.fixedValue);
        std::vector<unsigned char> colours(static_cast<std::size_t>(3) * c.w * c.h, 50);
        std::vector<float> floats(static_cast<std::size_t>(c.w) * c.h, 0.2f);
        Map fixed(c.w, c.h, fixedPixels.data(), c.w);
        GIMG<float> plane(c.w, c.h, floats.data(), 4 * c.w);
        const unsigned char* planes[3] = {colours.data(), colours.data() + c.w * c.h,
                                          colours.data() + 2 * c.w * c.h};
        GIMG<float>* floatPlanes[3] = {&plane, &plane, &plane};
        MaskSolver s;
        // Starts at -1 so that the later check for 0 shows the count was really written.
        int count = -1;
        EXPECT_EQ(s.buildLaplacian(fixed, colours.data(), 3 * c.w, &count), 4);
        EXPECT_EQ(s.buildLaplacian(fixed, planes, c.w, &count), 4);
        EXPECT_EQ(s.buildLaplacian(fixed, floatPlanes, &count), 4);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(s.values, nullptr);
        EXPECT_EQ(s.diag, nullptr);
    }
}

TEST(MaskLaplacian, ABoundBeyondIntsThrows130AndLeavesNothing) {
    // 5998 x 5998 free centres at 81 entries each exceed the int count; the
    // guide is never read.
    const int side = 6000;
    std::vector<unsigned char> pixels(static_cast<std::size_t>(side) * side, 0);
    Map fixed(side, side, pixels.data(), side);
    const unsigned char guide[3] = {};
    MaskSolver s;
    // The solver owns this array from here on and releases it when the build throws, so the test
    // must not delete it. It stands for work left over from an earlier step.
    s.weights = new unsigned char[4];
    int count = 0, code = 0;
    try {
        s.buildLaplacian(fixed, guide, 0, &count);
    } catch (int c) {
        code = c;
    }
    EXPECT_EQ(code, 130);
    EXPECT_EQ(s.values, nullptr);
    EXPECT_EQ(s.weights, nullptr) << "every array of the solver is released";
}

}  // namespace
