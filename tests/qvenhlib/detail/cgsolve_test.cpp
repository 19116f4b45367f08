// Conjugate gradients against Eigen: the direct solution to the accuracy
// the stopping rule implies, the iterates of a standard Jacobi-preconditioned
// iteration, the counting of iterations and progress steps, and the
// refusals.
#include <gtest/gtest.h>
#include <Eigen/Dense>
#include <Eigen/IterativeLinearSolvers>
#include <Eigen/SparseCholesky>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "prim/parallel.h"
#include "qvenhlib/detail/cgsolve.h"
#include "qvenhlib/detail/wlssolver.h"
#include "qvutils/qvlibutils.h"

using namespace qv;

namespace {

using SparseMatrix = Eigen::SparseMatrix<double>;
using Vector = Eigen::VectorXd;

// One-based upper triangle in compressed rows.
struct System {
    int n = 0;
    std::vector<double> values;
    std::vector<int> rowIndex, columns;
    std::vector<double> rhs;

    int nnz() const { return static_cast<int>(values.size()); }

    SparseMatrix full() const {
        std::vector<Eigen::Triplet<double>> t;
        for (int i = 0; i < n; ++i)
            for (int p = rowIndex[i] - 1; p < rowIndex[i + 1] - 1; ++p) {
                const int c = columns[p] - 1;
                t.emplace_back(i, c, values[p]);
                if (c != i) t.emplace_back(c, i, values[p]);
            }
        SparseMatrix a(n, n);
        a.setFromTriplets(t.begin(), t.end());  // duplicates are summed
        return a;
    }
    Vector b() const { return Eigen::Map<const Vector>(rhs.data(), n); }
};

// A random sparse symmetric matrix made positive definite by a diagonal
// that outweighs its row; a few rows have an off-diagonal entry far away.
System randomSystem(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> off(-1.0, 1.0), margin(0.05, 3.0);
    std::uniform_int_distribution<int> far(0, n - 1);
    std::vector<std::vector<std::pair<int, double>>> upper(static_cast<std::size_t>(n));
    std::vector<double> rowSum(static_cast<std::size_t>(n), 0.0);
    for (int i = 0; i < n; ++i) {
        for (int c : {i + 1, i + 7, far(rng)}) {
            if (c <= i || c >= n) continue;
            const double v = off(rng);
            upper[static_cast<std::size_t>(i)].emplace_back(c, v);
            rowSum[static_cast<std::size_t>(i)] += std::fabs(v);
            rowSum[static_cast<std::size_t>(c)] += std::fabs(v);
        }
    }
    System s;
    s.n = n;
    for (int i = 0; i < n; ++i) {
        s.rowIndex.push_back(s.nnz() + 1);
        s.values.push_back(rowSum[static_cast<std::size_t>(i)] + margin(rng));
        s.columns.push_back(i + 1);
        for (auto [c, v] : upper[static_cast<std::size_t>(i)]) {
            s.values.push_back(v);
            s.columns.push_back(c + 1);
        }
    }
    s.rowIndex.push_back(s.nnz() + 1);
    for (int i = 0; i < n; ++i) s.rhs.push_back(off(rng) * 10.0);
    return s;
}

// The system a weighted-least-squares smoothing of a w x h guide builds.
System wlsSystem(int w, int h, double lambda, double alpha, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    WlsSolver solver;
    solver.resize(w, h);
    std::vector<double> guide(static_cast<std::size_t>(w * h)), rhs(guide.size()), x(guide.size(), 0.0);
    for (std::size_t k = 0; k < guide.size(); ++k) {
        const int j = static_cast<int>(k) % w;
        guide[k] = (j > w / 2 ? 0.8 : 0.2) + 0.05 * unit(rng);
        rhs[k] = unit(rng);
    }
    solver.solve(rhs.data(), x.data(), w, h, guide.data(), lambda, alpha, 0);  // assembles only
    System s;
    s.n = solver.count;
    const int nnz = solver.rowIndex[s.n] - 1;
    s.values.assign(solver.values, solver.values + nnz);
    s.columns.assign(solver.columns, solver.columns + nnz);
    s.rowIndex.assign(solver.rowIndex, solver.rowIndex + s.n + 1);
    s.rhs = rhs;
    return s;
}

int solve(const System& s, std::vector<double>& x, double tolerance, int limit, bool preconditioned = true) {
    std::vector<double> work(4 * static_cast<std::size_t>(s.n), std::numeric_limits<double>::quiet_NaN());
    const auto f = preconditioned ? pcgSolve : cgSolve;
    return f(s.n, s.values.data(), s.rowIndex.data(), s.columns.data(), s.rhs.data(), x.data(), tolerance,
             work.data(), limit);
}

double residual2(const System& s, const std::vector<double>& x) {
    return (s.b() - s.full() * Eigen::Map<const Vector>(x.data(), s.n)).squaredNorm();
}

// ||x - x*|| <= ||A^-1|| ||r_k|| <= sqrt(tolerance) ||r_0|| / lambda_min.
void expectWithinTheStoppingRule(const System& s, double tolerance, double smallestEigenvalue) {
    const SparseMatrix a = s.full();
    Eigen::SimplicialLDLT<SparseMatrix> direct(a);
    ASSERT_EQ(direct.info(), Eigen::Success);
    const Vector exact = direct.solve(s.b());
    std::vector<double> x(static_cast<std::size_t>(s.n), 0.0);
    const double r0 = residual2(s, x);
    const int k = solve(s, x, tolerance, 10000);
    ASSERT_GT(k, 0);
    const double rk = residual2(s, x);
    EXPECT_LE(rk, tolerance * r0 * (1 + 1e-6)) << "the rule holds when it stops";
    const double bound = std::sqrt(tolerance * r0) / smallestEigenvalue;
    EXPECT_LE((Eigen::Map<const Vector>(x.data(), s.n) - exact).norm(), bound * (1 + 1e-6));
    // One iteration fewer does not meet the rule yet: iterations are
    // counted as completed updates, and the norms are compared squared.
    std::vector<double> earlier(static_cast<std::size_t>(s.n), 0.0);
    ASSERT_EQ(solve(s, earlier, tolerance, k - 1), k - 1);
    EXPECT_GT(residual2(s, earlier), tolerance * r0);
}

TEST(PcgSolve, AgreesWithTheDirectSolverOnRandomSystems) {
    for (unsigned seed : {1u, 2u, 3u}) {
        const System s = randomSystem(240, seed);
        Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(Eigen::MatrixXd(s.full()));
        for (double tolerance : {1e-5, 1e-12}) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << " tolerance " << tolerance);
            expectWithinTheStoppingRule(s, tolerance, eigen.eigenvalues().minCoeff());
        }
    }
}

TEST(PcgSolve, AgreesWithTheDirectSolverOnSmoothingSystems) {
    // I + lambda L has no eigenvalue below 1.
    struct Case {
        int w, h;
        double lambda, alpha;
    };
    const Case cases[] = {{23, 17, 0.5, 1.2}, {40, 30, 5.0, 2.0}, {1, 30, 1.0, 1.0}, {30, 1, 1.0, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        expectWithinTheStoppingRule(wlsSystem(c.w, c.h, c.lambda, c.alpha, 7), 1e-5, 1.0);
    }
}

// The same matrix with every row's diagonal entry moved to the row's end.
System diagonalLast(const System& s) {
    System t = s;
    for (int i = 0; i < s.n; ++i) {
        const int begin = s.rowIndex[i] - 1, end = s.rowIndex[i + 1] - 1;
        std::rotate(t.values.begin() + begin, t.values.begin() + begin + 1, t.values.begin() + end);
        std::rotate(t.columns.begin() + begin, t.columns.begin() + begin + 1, t.columns.begin() + end);
    }
    return t;
}

TEST(PcgSolve, EveryRowLayoutGivesTheSameIterates) {
    // A grid's five-point rows, rows of any columns with the diagonal first,
    // and both with the diagonal last are walked differently by the product
    // but sum in the same order.
    for (const System& s : {wlsSystem(21, 13, 3.0, 1.2, 8), wlsSystem(1, 40, 3.0, 1.2, 8), randomSystem(200, 9)}) {
        for (bool preconditioned : {true, false}) {
            std::vector<double> x(static_cast<std::size_t>(s.n), 0.1), y = x;
            const int k = solve(s, x, 1e-12, 25, preconditioned);
            EXPECT_EQ(solve(diagonalLast(s), y, 1e-12, 25, preconditioned), k);
            EXPECT_EQ(x, y) << s.n << (preconditioned ? " preconditioned" : " plain");
        }
    }
}

// Systems of several chunks of rows, which the product spreads over the
// threads: one thread and eight give the same iterates, bit for bit, both
// when the rule stops the iteration and at the limit.
TEST(PcgSolve, OneAndEightThreadsGiveTheSameBits) {
    const System grid = wlsSystem(200, 100, 3.0, 1.2, 11);
    for (const System& s : {grid, diagonalLast(grid), randomSystem(20000, 12)}) {
        for (bool preconditioned : {true, false}) {
            for (const auto& [tolerance, limit] : {std::pair{1e-4, 200}, std::pair{0.0, 20}}) {
                SCOPED_TRACE(testing::Message() << s.n << (preconditioned ? " preconditioned" : " plain") << " limit "
                                                << limit);
                std::vector<double> x[2];
                int k[2];
                for (int t : {0, 1}) {
                    prim::ThreadCountScope scope(t == 0 ? 1 : 8);
                    x[t].assign(static_cast<std::size_t>(s.n), 0.1);
                    k[t] = solve(s, x[t], tolerance, limit, preconditioned);
                }
                EXPECT_GT(k[0], 0);
                EXPECT_EQ(k[0], k[1]);
                EXPECT_EQ(std::memcmp(x[0].data(), x[1].data(), x[0].size() * sizeof(double)), 0);
            }
        }
    }
}

TEST(PcgSolve, StopsAtTheLimitWithTheIterateOfAStandardIteration) {
    const System s = wlsSystem(30, 20, 20.0, 1.0, 3);
    const SparseMatrix a = s.full();  // the solvers keep a reference to it
    for (int limit : {1, 5}) {
        std::vector<double> x(static_cast<std::size_t>(s.n), 0.25);
        EXPECT_EQ(solve(s, x, 1e-30, limit), limit);
        Eigen::ConjugateGradient<SparseMatrix, Eigen::Lower | Eigen::Upper, Eigen::DiagonalPreconditioner<double>> cg;
        cg.setMaxIterations(limit);
        cg.setTolerance(0.0);
        cg.compute(a);
        const Vector expected = cg.solveWithGuess(s.b(), Vector::Constant(s.n, 0.25));
        ASSERT_EQ(cg.iterations(), limit);
        const double scale = expected.norm();
        EXPECT_LE((Eigen::Map<const Vector>(x.data(), s.n) - expected).norm(), 1e-12 * scale) << limit;
    }
    // Without preconditioner as well.
    std::vector<double> x(static_cast<std::size_t>(s.n), 0.0);
    EXPECT_EQ(solve(s, x, 1e-30, 4, false), 4);
    Eigen::ConjugateGradient<SparseMatrix, Eigen::Lower | Eigen::Upper, Eigen::IdentityPreconditioner> plain;
    plain.setMaxIterations(4);
    plain.setTolerance(0.0);
    plain.compute(a);
    const Vector expected = plain.solveWithGuess(s.b(), Vector::Zero(s.n));
    EXPECT_LE((Eigen::Map<const Vector>(x.data(), s.n) - expected).norm(), 1e-12 * expected.norm());
}

TEST(PcgSolve, ExactStartAndEmptyLimitIterateNothing) {
    const System s = randomSystem(50, 4);
    const Vector exact = Eigen::SimplicialLDLT<SparseMatrix>(s.full()).solve(s.b());
    System zero = s;
    zero.rhs.assign(static_cast<std::size_t>(s.n), 0.0);
    std::vector<double> x(static_cast<std::size_t>(s.n), 0.0);
    EXPECT_EQ(solve(zero, x, 1e-5, 100), 0);
    for (double v : x) EXPECT_EQ(v, 0.0);
    std::vector<double> start(exact.data(), exact.data() + s.n);
    x = start;
    EXPECT_EQ(solve(s, x, 1e-5, 0), 0);
    EXPECT_EQ(x, start);
}

// ---- progress ----

int g_kicks = 0;
int countKick(int, int, void*) {
    ++g_kicks;
    return 1;
}

TEST(PcgSolve, KicksProgressEveryTwentyOneSteps) {
    // k iterations are 2k + 1 steps: 10 -> 21, 21 -> 43, 22 -> 45.
    const System s = wlsSystem(40, 40, 50.0, 1.0, 5);
    static int user;
    struct Case {
        int limit, kicks;
    };
    for (const Case c : {Case{9, 0}, Case{10, 1}, Case{21, 2}, Case{22, 2}, Case{31, 3}}) {
        setProgressCallback(countKick, &user, 10000, 1);
        g_kicks = 0;
        std::vector<double> x(static_cast<std::size_t>(s.n), 0.0);
        ASSERT_EQ(solve(s, x, 1e-30, c.limit), c.limit);
        EXPECT_EQ(g_kicks, c.kicks) << c.limit << " iterations";
    }
    g_kicks = 0;
    std::vector<double> x(static_cast<std::size_t>(s.n), 0.0);
    solve(s, x, 1e-30, 60, false);
    EXPECT_EQ(g_kicks, 0) << "cgSolve reports no progress";
    setProgressCallback(nullptr, nullptr, 0, 0);
}

TEST(CgSolve, NeverIteratesMoreThanTheSize) {
    const System s = randomSystem(12, 6);
    std::vector<double> x(static_cast<std::size_t>(s.n), 0.0);
    const int k = solve(s, x, 0.0, 1000, false);
    EXPECT_GE(k, 1);
    EXPECT_LE(k, 12);
    std::vector<double> y(static_cast<std::size_t>(s.n), 0.0);
    EXPECT_EQ(solve(s, y, 0.0, 5, false), 5);
}

// ---- refusals ----

TEST(PcgSolve, RefusesBrokenInputBeforeIterating) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // 3 x 3: [4 1 0; 1 4 1; 0 1 4], upper triangle.
    const System good{3, {4, 1, 4, 1, 4}, {1, 3, 5, 6}, {1, 2, 2, 3, 3}, {1, 2, 3}};
    struct Case {
        const char* what;
        std::function<void(System&)> breakIt;
    };
    const Case cases[] = {
        {"zero diagonal", [](System& s) { s.values[2] = 0.0; }},
        {"negative diagonal", [](System& s) { s.values[4] = -4.0; }},
        {"NaN diagonal", [nan](System& s) { s.values[0] = nan; }},
        {"infinite diagonal", [inf](System& s) { s.values[0] = inf; }},
        {"missing diagonal", [](System& s) { s.columns[2] = 3; }},
        {"column below the row", [](System& s) { s.columns[3] = 1; }},
        {"column beyond the size", [](System& s) { s.columns[1] = 4; }},
        {"rows not starting at 1", [](System& s) { s.rowIndex[0] = 0; }},
        {"rows out of order", [](System& s) { s.rowIndex[2] = 2; }},
        {"a row beyond the entries", [](System& s) { s.rowIndex[1] = 90; }},
    };
    for (const Case& c : cases) {
        System s = good;
        c.breakIt(s);
        for (bool preconditioned : {true, false}) {
            std::vector<double> x = {7, 8, 9};
            EXPECT_EQ(solve(s, x, 1e-5, 10, preconditioned), -1) << c.what;
            EXPECT_EQ(x, (std::vector<double>{7, 8, 9})) << c.what;
        }
    }
    std::vector<double> x = {7, 8, 9}, work(12);
    const System& s = good;
    EXPECT_EQ(pcgSolve(0, s.values.data(), s.rowIndex.data(), s.columns.data(), s.rhs.data(), x.data(), 1e-5,
                       work.data(), 10), -1);
    EXPECT_EQ(pcgSolve(3, nullptr, s.rowIndex.data(), s.columns.data(), s.rhs.data(), x.data(), 1e-5, work.data(), 10),
              -1);
    EXPECT_EQ(cgSolve(3, s.values.data(), s.rowIndex.data(), s.columns.data(), s.rhs.data(), x.data(), 1e-5, nullptr, 10),
              -1);
    EXPECT_EQ(x, (std::vector<double>{7, 8, 9}));
    // The good system itself converges.
    System ok = good;
    EXPECT_GT(solve(ok, x, 1e-20, 10), 0);
}

// A grid's rows are recognised from their positions alone; a bad diagonal
// entry anywhere is refused as in any other layout, and a row whose
// entries come in another order is not taken for a grid's. The large grid
// is checked in chunks of rows, on several threads.
TEST(PcgSolve, GridRowsAreCheckedAsAnyOther) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        System grid;
        std::vector<std::pair<int, double>> badDiagonals;  // row, value
        int swappedRow;
    };
    // 20 rows: 15 of 3 entries, 4 of 2, the last of 1; the diagonal first.
    // 20000 rows: 19800 of 3 entries in five chunks, 199 of 2, the last.
    const Case cases[] = {
        {wlsSystem(5, 4, 3.0, 1.2, 3), {{0, 0.0}, {7, -1.0}, {14, nan}, {17, 0.0}, {19, -0.0}}, 6},
        {wlsSystem(200, 100, 3.0, 1.2, 4),
         {{0, 0.0}, {9001, -1.0}, {17003, nan}, {19850, 0.0}, {19999, -0.0}},
         13001},
    };
    for (const Case& c : cases) {
        const System& grid = c.grid;
        for (const auto& [row, value] : c.badDiagonals) {
            System s = grid;
            s.values[static_cast<std::size_t>(s.rowIndex[static_cast<std::size_t>(row)] - 1)] = value;
            for (bool preconditioned : {true, false}) {
                std::vector<double> x(static_cast<std::size_t>(s.n), 0.5);
                EXPECT_EQ(solve(s, x, 1e-5, 10, preconditioned), -1) << "diagonal of row " << row;
                EXPECT_EQ(x, std::vector<double>(static_cast<std::size_t>(s.n), 0.5));
            }
        }
        // The swapped row stores the entry below before the one to the
        // right: the same matrix in general rows, solved as those rows with
        // the diagonal last.
        System swapped = grid;
        const std::size_t at = 3 * static_cast<std::size_t>(c.swappedRow);
        std::swap(swapped.values[at + 1], swapped.values[at + 2]);
        std::swap(swapped.columns[at + 1], swapped.columns[at + 2]);
        std::vector<double> x(static_cast<std::size_t>(grid.n), 0.1), y = x;
        const int k = solve(swapped, x, 1e-12, 30);
        EXPECT_GT(k, 0);
        EXPECT_EQ(solve(diagonalLast(swapped), y, 1e-12, 30), k);
        EXPECT_EQ(x, y);
    }
}

TEST(PcgSolve, AnIndefiniteMatrixBreaksDownAsAFailure) {
    // [1 2; 2 1] has a positive diagonal and the eigenvalue -1.
    const System s{2, {1, 2, 1}, {1, 3, 4}, {1, 2, 2}, {1, -1}};
    std::vector<double> x = {0, 0};
    EXPECT_EQ(solve(s, x, 1e-10, 10), -1);
}

}  // namespace
