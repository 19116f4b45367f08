// The system over the free pixels: sorting and merging of the triplets,
// the compressed rows, the direct and the conjugate-gradient solve against
// Eigen, and the solve's failure codes.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <Eigen/Sparse>
#include <cmath>
#include <cstdint>
#include <limits>

#include "mask_support.h"
#include "../support/raised_code.h"
#include "qvmasklib/masksolver.h"
#include "misc/memory.h"
#include "qvutils/qvlibutils.h"
#include "sparse/pardiso.h"

using namespace qv;

namespace {

template <class T>
T* copyArray(std::initializer_list<T> values) {
    T* p = new T[values.size()];
    std::copy(values.begin(), values.end(), p);
    return p;
}

TEST(MaskSolve, TripletsAreSortedMergedAndAssembledIntoRows) {
    // Three free pixels in a row. Pixel 1 is undetermined; 0 and 2 are
    // known (weights 255, mask 255 and 0). Pixel 2 has no triplet: its row
    // is its weight alone. Duplicates (0,0) and (1,2) come in any order.
    for (bool direct : {true, false}) {
        SCOPED_TRACE(direct ? "direct" : "conjugate gradients");
        MaskSolver s;
        s.useDirect = direct;
        s.rows = copyArray({1, 0, 0, 1, 0, 1});
        s.cols = copyArray({2, 0, 1, 2, 0, 1});
        s.values = copyArray({0.1f, 0.2f, 0.3f, 0.15f, 0.05f, 0.4f});
        s.diag = copyArray({1.0f, 2.0f, 0.7f});
        auto known = makeMap(3, 1, [](int x, int) { return x == 1 ? 0 : 255; });
        auto fixed = makeMap(3, 1, [](int, int) { return 0; });
        auto mask = makeMap(3, 1, [](int x, int) { return x == 0 ? 255 : x == 1 ? 100 : 0; });
        ASSERT_EQ(s.solve(3, 1, 6, *known, *fixed, *mask), 0);

        Eigen::Matrix3d a;
        a << 255 + 1.0 - (0.2 + 0.05), -0.3, 0,  //
            -0.3, 0 + 2.0 - 0.4, -(0.1 + 0.15),  //
            0, -(0.1 + 0.15), 255;
        const Eigen::Vector3d x = a.ldlt().solve(Eigen::Vector3d(255, 0, 0));
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(s.solution[i], std::clamp(255 * x[i], 0.0, 255.0), 2e-3) << i;

        EXPECT_EQ(s.values, nullptr) << "the triplets are consumed";
        EXPECT_EQ(s.diag, nullptr);
        EXPECT_EQ(s.freeIndex, nullptr);
        ASSERT_NE(s.weights, nullptr);
        EXPECT_EQ(s.weights[1], 0);
        EXPECT_EQ(s.maskValues[0], 255);

        s.scatterResult(s.solution, 3, 1, *known, *fixed, *mask);
        EXPECT_EQ(samples(*mask), (std::vector<int>{255, static_cast<int>(s.solution[1]), 0}))
            << "only the undetermined pixel is written, truncated";
    }
}

// The free pixels of a known map: within two pixels (inside the image) of
// an undetermined one.
std::vector<int> freePixels(const Map& known) {
    std::vector<int> numbers;
    int next = 0;
    for (int y = 0; y < known.roiHeight; ++y)
        for (int x = 0; x < known.roiWidth; ++x) {
            bool near = false;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) {
                    const int u = x + dx, v = y + dy;
                    near |= u >= 0 && v >= 0 && u < known.roiWidth && v < known.roiHeight && known.row(v)[u] == 0;
                }
            numbers.push_back(near ? next++ : -1);
        }
    return numbers;
}

struct System {
    std::vector<float> solution;
    std::vector<int> freeNumber;
};

// The scene's system built and solved by the solver; with `reference`, the
// same system solved by Eigen's LDL' from the builder's triplets.
System solveScene(const TwoColourScene& scene, bool direct, System* reference) {
    const Guide g = scene.guide();
    auto mask = scene.trimap(3);
    auto known = makeMap(scene.width, scene.height, [&](int x, int y) { return mask->row(y)[x] == 128 ? 0 : 255; });
    Map fixed(scene.width, scene.height);
    for (int y = 0; y < scene.height; ++y) std::copy_n(known->row(y), scene.width, fixed.row(y));
    MaskSolver s;
    s.useDirect = direct;
    s.markFixed(fixed);
    int count = 0;
    EXPECT_EQ(s.buildLaplacian(fixed, g.planes, g.step, &count), 0);

    System out;
    out.freeNumber = freePixels(*known);
    if (reference) {
        const int f = *std::max_element(out.freeNumber.begin(), out.freeNumber.end()) + 1;
        std::vector<Eigen::Triplet<double>> entries;
        Eigen::VectorXd b(f);
        for (std::size_t p = 0; p < out.freeNumber.size(); ++p) {
            const int i = out.freeNumber[p];
            if (i < 0) continue;
            const int x = static_cast<int>(p) % scene.width, y = static_cast<int>(p) / scene.width;
            const double weight = known->row(y)[x];
            entries.emplace_back(i, i, weight + s.diag[p]);
            b[i] = weight * mask->row(y)[x] / 255.0;
        }
        for (int t = 0; t < count; ++t) {
            const int i = out.freeNumber[s.rows[t]], j = out.freeNumber[s.cols[t]];
            entries.emplace_back(i, j, -static_cast<double>(s.values[t]));
            if (i != j) entries.emplace_back(j, i, -static_cast<double>(s.values[t]));
        }
        Eigen::SparseMatrix<double> a(f, f);
        a.setFromTriplets(entries.begin(), entries.end());
        Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> ldlt(a);
        EXPECT_EQ(ldlt.info(), Eigen::Success);
        const Eigen::VectorXd x = ldlt.solve(b);
        for (int i = 0; i < f; ++i) reference->solution.push_back(static_cast<float>(std::clamp(255 * x[i], 0.0, 255.0)));
    }
    EXPECT_EQ(s.solve(scene.width, scene.height, count, *known, fixed, *mask), 0);
    const int f = static_cast<int>(std::count_if(out.freeNumber.begin(), out.freeNumber.end(), [](int n) { return n >= 0; }));
    out.solution.assign(s.solution, s.solution + f);
    for (std::size_t p = 0; p < out.freeNumber.size(); ++p)
        EXPECT_EQ(fixed.data[(p / scene.width) * fixed.step + p % scene.width] == 0, out.freeNumber[p] >= 0) << p;
    return out;
}

TEST(MaskSolve, DirectSolutionIsEigensAndConjugateGradientsAgree) {
    const TwoColourScene scene{40, 30, 14, 24};
    System eigen;
    const System direct = solveScene(scene, true, &eigen);
    const System cg = solveScene(scene, false, nullptr);
    ASSERT_EQ(direct.solution.size(), eigen.solution.size());
    double worst = 0, sum = 0;
    for (std::size_t i = 0; i < direct.solution.size(); ++i) {
        EXPECT_NEAR(direct.solution[i] / 255.0, eigen.solution[i] / 255.0, 1e-5) << i;
        worst = std::max(worst, std::fabs(static_cast<double>(cg.solution[i]) - direct.solution[i]));
        sum += std::fabs(static_cast<double>(cg.solution[i]) - direct.solution[i]);
    }
    EXPECT_LT(sum / direct.solution.size(), 0.05) << "mean difference in mask levels";
    EXPECT_LT(worst, 0.5) << "largest difference in mask levels";
}

TEST(MaskSolve, FailuresReleaseEveryArray) {
    const TwoColourScene scene{24, 20, 8, 14};
    const Guide g = scene.guide();
    FloatGuide broken(g);
    broken.planes[1]->row(10)[11] = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        bool direct;
        bool nanGuide;
        int failAllocation;  // of the direct solver; -1 none
        int code;
    };
    const Case cases[] = {
        {"direct solver out of memory", true, false, 0, 125},
        {"direct factorisation of entries that are no numbers", true, true, -1, 122},
        {"conjugate gradients on entries that are no numbers", false, true, -1, 123},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FloatGuide fine(g);
        auto mask = scene.trimap(2);
        const auto before = samples(*mask);
        MaskSolver s;
        s.useDirect = c.direct;
        sparse_test_hooks::failAllocation(c.failAllocation);
        EXPECT_EQ(raised([&] { s.refineMask(c.nanGuide ? broken.planes : fine.planes, *mask); }), c.code);
        sparse_test_hooks::failAllocation(-1);
        EXPECT_EQ(sparse_test_hooks::blocksHeld(), 0);
        // The triplets are gone whatever failed; after 125 and 123 every
        // array is (a failed factorisation leaves the driver's arrays to
        // release() or the destructor).
        for (const void* array : {static_cast<const void*>(s.values), static_cast<const void*>(s.diag),
                                  static_cast<const void*>(s.rows), static_cast<const void*>(s.cols),
                                  static_cast<const void*>(s.freeIndex)})
            EXPECT_EQ(array, nullptr);
        if (c.code != 122) {
            EXPECT_EQ(s.weights, nullptr);
            EXPECT_EQ(s.maskValues, nullptr);
            EXPECT_EQ(s.solution, nullptr);
        }
        EXPECT_EQ(samples(*mask), before) << "nothing is written (no rescaling at the default levels)";
    }
}

TEST(MaskSolve, WorkBeyondTheMemoryAvailableIsRefusedWithItsCode) {
    // With more memory allowed at each try: first the solver's arrays
    // cannot be had (130), then, on the direct path, the factorisation
    // (125), then the mask is refined. Every refusal releases the solver's
    // arrays and leaves the mask; the conjugate gradients need no factor.
    const TwoColourScene scene{40, 30, 14, 24};
    const Guide g = scene.guide();
    for (bool direct : {true, false}) {
        SCOPED_TRACE(direct ? "direct" : "conjugate gradients");
        std::vector<int> codes;
        for (double budget = 1 << 14; budget < 1 << 26; budget *= 1.25) {
            qvmisc::test_hooks::setAvailableMemoryBytes(static_cast<std::int64_t>(budget));
            auto mask = scene.trimap(3);
            const auto before = samples(*mask);
            MaskSolver s;
            s.useDirect = direct;
            const int code = raised([&] { EXPECT_EQ(s.refineMask(g.planes, g.step, 40, 30, *mask), 0); });
            qvmisc::test_hooks::setAvailableMemoryBytes(-1);
            if (code != 0) {
                EXPECT_EQ(samples(*mask), before) << code;
                for (const void* array : {static_cast<const void*>(s.values), static_cast<const void*>(s.rows),
                                          static_cast<const void*>(s.weights), static_cast<const void*>(s.solution)})
                    EXPECT_EQ(array, nullptr) << code;
                EXPECT_EQ(sparse_test_hooks::blocksHeld(), 0);
            }
            if (codes.empty() || codes.back() != code) codes.push_back(code);
        }
        const std::vector<int> expected = direct ? std::vector<int>{130, 125, 0} : std::vector<int>{130, 0};
        EXPECT_EQ(codes, expected);
    }
}

int progressCalls = 0;
int countCall(int, int, void*) {
    ++progressCalls;
    return 1;
}

TEST(MaskSolve, EachConjugateGradientPassStopsAt500Iterations) {
    // A strip 2000 pixels long, free between its two known end columns: the
    // mask must travel along all of it, which takes conjugate gradients
    // thousands of iterations. Each pass kicks the progress every 21 of its
    // 2k + 1 steps: 47 kicks for a pass of 500 iterations; the solve adds
    // three of its own.
    const int w = 2000, h = 5;
    const Guide g(w, h, [](int x, int y, unsigned char* c) {
        c[0] = static_cast<unsigned char>(x / 8), c[1] = static_cast<unsigned char>(40 * y), c[2] = 90;
    });
    auto mask = makeMap(w, h, [&](int x, int) { return x == 0 ? 0 : x == w - 1 ? 255 : 128; });
    MaskSolver s;
    s.useDirect = false;
    int dummy = 0;
    setProgressCallback(countCall, &dummy, 1 << 30, 1);
    progressCalls = 0;
    Map known(w, h), fixed(w, h);
    s.makeTrimap(true, *mask, known, fixed);
    for (int y = 0; y < h; ++y) std::copy_n(known.row(y), w, fixed.row(y));
    s.markFixed(fixed);
    int count = 0;
    ASSERT_EQ(s.buildLaplacian(fixed, g.planes, g.step, &count), 0);
    ASSERT_EQ(s.solve(w, h, count, known, fixed, *mask), 0);
    setProgressCallback(nullptr, nullptr, 0, 0);
    // The second pass (tolerance 1e-5) runs into the limit; without it
    // the count would go to the thousands.
    EXPECT_GE(progressCalls, 3 + 47);
    EXPECT_LE(progressCalls, 3 + 47 + 47);
}

}  // namespace
