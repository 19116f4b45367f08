// The direct sparse solver family against Eigen's LDL', its result
// conventions, its failure codes, semidefinite and indefinite systems, and
// every allocation failing in turn.
#include <gtest/gtest.h>

#include <Eigen/Sparse>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "misc/memory.h"
#include "../../support/raised_code.h"
#include "qvutils/qvlibutils.h"
#include "sparse/pardiso.h"

using namespace qv;

namespace {

// One-based upper compressed rows of a symmetric matrix given by a
// function of (row, column) for column >= row; 0 entries left out.
struct Upper {
    int n = 0;
    std::vector<int> ia, ja;
    std::vector<double> a;
    Upper(int size, const std::function<double(int, int)>& entry) : n(size) {
        ia.push_back(1);
        for (int i = 0; i < n; ++i) {
            for (int j = i; j < n; ++j)
                if (const double v = entry(i, j); v != 0.0) {
                    ja.push_back(j + 1);
                    a.push_back(v);
                }
            ia.push_back(static_cast<int>(ja.size()) + 1);
        }
    }
    std::vector<float> floats() const { return std::vector<float>(a.begin(), a.end()); }
    Eigen::SparseMatrix<double> full() const {
        std::vector<Eigen::Triplet<double>> t;
        for (int i = 0; i < n; ++i)
            for (int p = ia[i] - 1; p < ia[i + 1] - 1; ++p) {
                t.emplace_back(i, ja[p] - 1, a[p]);
                if (ja[p] - 1 != i) t.emplace_back(ja[p] - 1, i, a[p]);
            }
        Eigen::SparseMatrix<double> m(n, n);
        m.setFromTriplets(t.begin(), t.end());
        return m;
    }
};

// A 12 x 10 grid with a five-point stencil, lightly weighted toward a few
// pixels: positive definite and sparse.
Upper gridSystem() {
    const int w = 12, h = 10;
    return Upper(w * h, [&](int i, int j) {
        if (i == j) return 4.0 + (i % 17 == 0 ? 50.0 : 0.001);
        if (j == i + 1 && (i + 1) % w != 0) return -1.0;
        if (j == i + w) return -1.0;
        return 0.0;
    });
}

std::vector<double> rightHandSides(int n, int count) {
    std::vector<double> b(static_cast<std::size_t>(n) * count);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = std::sin(0.37 * static_cast<double>(i)) * 10.0;
    return b;
}

using FloatSolver = int (*)(int, float*, int*, int*, float*, float*, int, int);

struct FloatMember {
    const char* name;
    FloatSolver solve;
    int done, outOfMemory;
};

const FloatMember kFloatMembers[] = {{"pardisoSolve", pardisoSolve, 0, 1},
                                     {"pardisoSolveFlag", pardisoSolveFlag, 1, 0},
                                     {"pardisoSolveOutOfCore", pardisoSolveOutOfCore, 1, 0}};

TEST(SparseDirect, EveryMemberSolvesLikeEigensLdlt) {
    Upper m = gridSystem();
    const std::vector<double> b = rightHandSides(m.n, 2);
    Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> ldlt(m.full());
    ASSERT_EQ(ldlt.info(), Eigen::Success);
    for (int mtype : {2, -2}) {
        for (const FloatMember& member : kFloatMembers) {
            SCOPED_TRACE(member.name);
            std::vector<float> a = m.floats(), rhs(b.begin(), b.end()), unused(b.size(), -7.0f);
            ASSERT_EQ(member.solve(m.n, a.data(), m.ia.data(), m.ja.data(), rhs.data(), unused.data(), 2, mtype),
                      member.done);
            for (int k = 0; k < 2; ++k) {
                const Eigen::VectorXd want =
                    ldlt.solve(Eigen::Map<const Eigen::VectorXd>(b.data() + static_cast<std::size_t>(k) * m.n, m.n));
                for (int i = 0; i < m.n; ++i) EXPECT_NEAR(rhs[k * m.n + i], want[i], 1e-5 * (1 + std::fabs(want[i])));
            }
        }
        std::vector<double> rhs = b, x(b.size(), 0.0);
        ASSERT_EQ(pardisoSolveDouble(m.n, m.a.data(), m.ia.data(), m.ja.data(), rhs.data(), x.data(), 2, mtype), 1);
        EXPECT_EQ(rhs, b) << "the double member leaves b";
        for (int k = 0; k < 2; ++k) {
            const Eigen::VectorXd want =
                ldlt.solve(Eigen::Map<const Eigen::VectorXd>(b.data() + static_cast<std::size_t>(k) * m.n, m.n));
            for (int i = 0; i < m.n; ++i) EXPECT_NEAR(x[k * m.n + i], want[i], 1e-10 * (1 + std::fabs(want[i])));
        }
    }
}

TEST(SparseDirect, SemidefiniteAndIndefiniteSystemsAreSolved) {
    // Pixels 0 and 1 tied to each other and to nothing else (L = [1 -1; -1
    // 1], singular), pixel 2 alone; the right-hand side is consistent.
    Upper semidefinite(3, [](int i, int j) {
        if (i == j) return i == 2 ? 2.0 : 1.0;
        return i == 0 && j == 1 ? -1.0 : 0.0;
    });
    std::vector<double> b = {0.5, -0.5, 3.0}, x(3);
    ASSERT_EQ(pardisoSolveDouble(3, semidefinite.a.data(), semidefinite.ia.data(), semidefinite.ja.data(), b.data(),
                                 x.data(), 1, -2),
              1);
    EXPECT_NEAR(x[0] - x[1], 0.5, 1e-6) << "the equations hold";
    EXPECT_NEAR(x[2], 1.5, 1e-9);
    EXPECT_LT(std::fabs(x[0] + x[1]), 1e-3) << "no part along the free direction";

    // Nothing ties the mask down (no weight): b = 0 and the answer 0.
    std::vector<float> a = semidefinite.floats(), zero = {0.0f, 0.0f, 0.0f}, unused(3);
    ASSERT_EQ(pardisoSolve(3, a.data(), semidefinite.ia.data(), semidefinite.ja.data(), zero.data(), unused.data(), 1, -2), 0);
    for (float v : zero) EXPECT_EQ(v, 0.0f);

    // [1 2; 2 1] is indefinite: x = [1, 1] for b = [3, 3].
    Upper indefinite(2, [](int i, int j) { return i == j ? 1.0 : 2.0; });
    std::vector<double> rhs = {3.0, 3.0}, sol(2);
    ASSERT_EQ(pardisoSolveDouble(2, indefinite.a.data(), indefinite.ia.data(), indefinite.ja.data(), rhs.data(),
                                 sol.data(), 1, -2),
              1);
    EXPECT_NEAR(sol[0], 1.0, 1e-12);
    EXPECT_NEAR(sol[1], 1.0, 1e-12);
}

TEST(SparseDirect, FactorisesAsOftenAsTheMatrixNeeds) {
    // Positive definite: one Cholesky. Indefinite: the Cholesky that finds
    // it so, then L D L'. Semidefinite: Cholesky, an L D L' that meets a
    // zero pivot, then Cholesky with the diagonal raised.
    struct Case {
        const char* name;
        Upper m;
        int factorisations;
    };
    const Case cases[] = {
        {"positive definite", gridSystem(), 1},
        {"indefinite", Upper(2, [](int i, int j) { return i == j ? 1.0 : 2.0; }), 2},
        {"semidefinite", Upper(3, [](int i, int j) { return i == j ? (i == 2 ? 2.0 : 1.0) : (i == 0 && j == 1 ? -1.0 : 0.0); }),
         3},
    };
    for (const Case& c : cases) {
        Upper m = c.m;
        std::vector<double> b(m.n, 1.0), x(m.n);
        const long before = sparse_test_hooks::factorisationsStarted();
        ASSERT_EQ(pardisoSolveDouble(m.n, m.a.data(), m.ia.data(), m.ja.data(), b.data(), x.data(), 1, -2), 1) << c.name;
        EXPECT_EQ(sparse_test_hooks::factorisationsStarted() - before, c.factorisations) << c.name;
    }
}

// A grid of w x h unknowns, each tied to every unknown within two rows and
// two columns (as in mask refinement): its factor fills in far beyond the
// matrix.
Upper bandedGrid(int w, int h) {
    return Upper(w * h, [w](int i, int j) {
        if (i == j) return 30.0;
        const int dx = j % w - i % w, dy = j / w - i / w;
        return std::abs(dx) <= 2 && dy <= 2 ? -1.0 : 0.0;
    });
}

TEST(SparseDirect, TooLittleMemoryIsToldBeforeAPhaseStarts) {
    // With more memory allowed at each try: first the analysis is not
    // started (nothing allocated), then the numerical factorisation (none
    // started), then the system is solved. Each refusal is reported as too
    // little memory (the double member throws its phase's code), holds
    // nothing afterwards and leaves the right-hand side.
    Upper m = bandedGrid(40, 40);
    std::vector<std::string> steps;
    for (double budget = 1 << 16; budget < 1 << 28; budget *= 1.25) {
        qvmisc::test_hooks::setAvailableMemoryBytes(static_cast<std::int64_t>(budget));
        std::vector<float> a = m.floats(), b(m.n, 1.0f), unused(m.n);
        const long factorisations = sparse_test_hooks::factorisationsStarted();
        sparse_test_hooks::failAllocation(-1);
        const int result = pardisoSolve(m.n, a.data(), m.ia.data(), m.ja.data(), b.data(), unused.data(), 1, -2);
        const bool allocated = sparse_test_hooks::allocationsMade() > 0;
        const bool factorised = sparse_test_hooks::factorisationsStarted() > factorisations;
        EXPECT_EQ(sparse_test_hooks::blocksHeld(), 0);
        const std::string step = result == 0       ? "solved"
                                 : !allocated      ? "analysis refused"
                                 : !factorised     ? "factorisation refused"
                                                   : "ran short";
        if (result != 0) {
            EXPECT_EQ(b, std::vector<float>(m.n, 1.0f)) << step;
        }

        std::vector<double> ad = m.a, bd(m.n, 1.0), x(m.n);
        const int code =
            raised([&] { pardisoSolveDouble(m.n, ad.data(), m.ia.data(), m.ja.data(), bd.data(), x.data(), 1, -2); });
        EXPECT_EQ(code, step == "analysis refused" ? 121 : step == "factorisation refused" ? 122 : 0) << step;
        if (steps.empty() || steps.back() != step) steps.push_back(step);
    }
    qvmisc::test_hooks::setAvailableMemoryBytes(-1);
    EXPECT_EQ(steps, (std::vector<std::string>{"analysis refused", "factorisation refused", "solved"}));
}

TEST(SparseDirect, FailuresThrowThePhasesCodes) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<int> ia, ja;
        std::vector<double> a, b;
        int mtype, code;
    };
    const Case cases[] = {
        {"unsymmetric type", {1, 2, 3}, {1, 2}, {1, 1}, {1, 1}, 11, 121},
        {"no rows", {1}, {}, {}, {}, 2, 121},
        {"row start other than 1", {0, 1, 2}, {1, 2}, {1, 1}, {1, 1}, -2, 121},
        {"column left of the diagonal", {1, 2, 4}, {1, 1, 2}, {1, 0.5, 1}, {1, 1}, -2, 121},
        {"columns out of order", {1, 3, 4}, {2, 1, 2}, {0.5, 1, 1}, {1, 1}, -2, 121},
        {"column beyond n", {1, 2, 4}, {1, 2, 3}, {1, 1, 1}, {1, 1}, -2, 121},
        {"an entry that is no number", {1, 3, 4}, {1, 2, 2}, {1, nan, 1}, {1, 1}, -2, 122},
        {"a zero matrix", {1, 2, 3}, {1, 2}, {0, 0}, {1, 1}, -2, 122},
        {"a right-hand side that is no number", {1, 2, 3}, {1, 2}, {2, 2}, {nan, 1}, -2, 123},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = static_cast<int>(c.ia.size()) - 1;
        std::vector<int> ia = c.ia, ja = c.ja;
        std::vector<double> a = c.a, b = c.b, x(c.b.size());
        std::vector<float> af(a.begin(), a.end()), bf(b.begin(), b.end()), xf(b.size());
        EXPECT_EQ(raised([&] { pardisoSolveDouble(n, a.data(), ia.data(), ja.data(), b.data(), x.data(), 1, c.mtype); }),
                  c.code);
        for (const FloatMember& member : kFloatMembers)
            EXPECT_EQ(raised([&] { member.solve(n, af.data(), ia.data(), ja.data(), bf.data(), xf.data(), 1, c.mtype); }),
                      c.code)
                << member.name;
        EXPECT_EQ(sparse_test_hooks::blocksHeld(), 0);
    }
}

TEST(SparseDirect, EveryAllocationFailingIsReportedAndFreesAll) {
    // The semidefinite system takes the longest road: a second
    // factorisation and iterative refinement. Each allocation fails in turn:
    // the call reports too little memory (the double member throws its
    // phase's code), or CHOLMOD finds another way (an ordering step that
    // could not be made is skipped) and the solution is the right one.
    Upper m(4, [](int i, int j) {
        if (i == j) return i == 3 ? 2.0 : (i == 1 ? 2.0 : 1.0);
        return j == i + 1 && i < 2 ? -1.0 : 0.0;
    });
    const std::vector<double> b = {1.0, 0.0, -1.0, 2.0};
    sparse_test_hooks::failAllocation(-1);
    std::vector<double> rhs = b, good(4);
    pardisoSolveDouble(4, m.a.data(), m.ia.data(), m.ja.data(), rhs.data(), good.data(), 1, 2);
    const long allocations = sparse_test_hooks::allocationsMade();
    ASSERT_GT(allocations, 5);
    int reported = 0;
    for (long k = 0; k < allocations; ++k) {
        SCOPED_TRACE(k);
        for (const FloatMember& member : kFloatMembers) {
            std::vector<float> a = m.floats(), bf(b.begin(), b.end()), xf(4);
            sparse_test_hooks::failAllocation(static_cast<int>(k));
            int result = -99;
            const int code = raised([&] { result = member.solve(4, a.data(), m.ia.data(), m.ja.data(), bf.data(), xf.data(), 1, 2); });
            EXPECT_EQ(code, 0) << member.name;
            EXPECT_EQ(sparse_test_hooks::blocksHeld(), 0) << member.name;
            if (result == member.outOfMemory) continue;
            ASSERT_EQ(result, member.done) << member.name;
            for (int i = 0; i < 4; ++i) EXPECT_NEAR(bf[i], good[i], 1e-5) << member.name;
        }
        std::vector<double> x(4, 0.0);
        sparse_test_hooks::failAllocation(static_cast<int>(k));
        const int code = raised([&] { pardisoSolveDouble(4, m.a.data(), m.ia.data(), m.ja.data(), rhs.data(), x.data(), 1, 2); });
        EXPECT_EQ(sparse_test_hooks::blocksHeld(), 0);
        if (code == 0) {
            EXPECT_EQ(x, good);
        } else {
            EXPECT_TRUE(code == 121 || code == 122 || code == 123) << code;
            ++reported;
        }
    }
    sparse_test_hooks::failAllocation(-1);
    EXPECT_GT(reported, allocations / 2) << "most allocations cannot be done without";
}

int kicks = 0;
int countKick(int, int, void*) {
    ++kicks;
    return 1;
}

TEST(SparseDirect, ProgressAfterEachPhase) {
    Upper m = gridSystem();
    int user = 0;
    setProgressCallback(countKick, &user, 1 << 30, 1);
    std::vector<float> a = m.floats(), b(m.n, 1.0f), x(m.n);
    kicks = 0;
    pardisoSolve(m.n, a.data(), m.ia.data(), m.ja.data(), b.data(), x.data(), 1, -2);
    EXPECT_EQ(kicks, 3);
    std::vector<double> bd(m.n, 1.0), xd(m.n);
    kicks = 0;
    pardisoSolveDouble(m.n, m.a.data(), m.ia.data(), m.ja.data(), bd.data(), xd.data(), 1, -2);
    EXPECT_EQ(kicks, 2) << "none after the analysis";
    setProgressCallback(nullptr, nullptr, 0, 0);
}

}  // namespace
