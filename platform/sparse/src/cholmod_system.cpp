#include "cholmod_system.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>

#include <omp.h>

#include "misc/memory.h"
#include "sparse/pardiso.h"

namespace qv {
namespace {

// Every block of the solver comes from these, so a test can make any one
// allocation fail and see that nothing stays held afterwards.
std::atomic<long> g_failAt{-1};
std::atomic<long> g_made{0};
std::atomic<long> g_held{0};
std::atomic<long> g_factorisations{0};

bool allocationRefused() {
    const long index = g_made.fetch_add(1, std::memory_order_relaxed);
    return index == g_failAt.load(std::memory_order_relaxed);
}

void* solverMalloc(std::size_t bytes) {
    if (allocationRefused()) return nullptr;
    void* p = std::malloc(bytes);
    if (p) g_held.fetch_add(1, std::memory_order_relaxed);
    return p;
}

void* solverCalloc(std::size_t count, std::size_t bytes) {
    if (allocationRefused()) return nullptr;
    void* p = std::calloc(count, bytes);
    if (p) g_held.fetch_add(1, std::memory_order_relaxed);
    return p;
}

void* solverRealloc(void* block, std::size_t bytes) {
    if (allocationRefused()) return nullptr;
    void* p = std::realloc(block, bytes);
    if (p && !block) g_held.fetch_add(1, std::memory_order_relaxed);
    return p;
}

void solverFree(void* block) {
    if (!block) return;
    g_held.fetch_sub(1, std::memory_order_relaxed);
    std::free(block);
}

void useSolverAllocator() {
    static std::once_flag once;
    std::call_once(once, [] {
        SuiteSparse_config.malloc_func = solverMalloc;
        SuiteSparse_config.calloc_func = solverCalloc;
        SuiteSparse_config.realloc_func = solverRealloc;
        SuiteSparse_config.free_func = solverFree;
    });
}

}  // namespace

namespace sparse_test_hooks {
void failAllocation(int index) {
    g_made.store(0, std::memory_order_relaxed);
    g_failAt.store(index, std::memory_order_relaxed);
}
long allocationsMade() { return g_made.load(std::memory_order_relaxed); }
long blocksHeld() { return g_held.load(std::memory_order_relaxed); }
long factorisationsStarted() { return g_factorisations.load(std::memory_order_relaxed); }
}  // namespace sparse_test_hooks

namespace sparse {
namespace {

using Index = SuiteSparse_long;

constexpr double kShiftFraction = 1e-10;
constexpr int kRefinementSteps = 5;

bool wellFormedRows(int n, const int* ia, const int* ja) {
    if (ia[0] != 1) return false;
    for (int i = 0; i < n; ++i) {
        if (ia[i + 1] < ia[i]) return false;
        int previous = i;  // one-based columns start at i + 1
        for (int p = ia[i] - 1; p < ia[i + 1] - 1; ++p) {
            if (ja[p] <= previous || ja[p] > n) return false;
            previous = ja[p];
        }
    }
    return true;
}

// A finite double to T; beyond float's range, float's largest magnitude.
template <class T>
T narrowed(double v) {
    constexpr double top = std::numeric_limits<T>::max();
    return static_cast<T>(std::clamp(v, -top, top));
}

double residualNorm(const cholmod_dense* r) {
    const auto* v = static_cast<const double*>(r->x);
    double sum = 0.0;
    for (std::size_t i = 0; i < r->nrow * r->ncol; ++i) sum += v[i] * v[i];
    return std::sqrt(sum);
}

}  // namespace

CholmodSystem::SequentialRegions::SequentialRegions() : saved_(omp_get_max_active_levels()) {
    omp_set_max_active_levels(0);
}

CholmodSystem::SequentialRegions::~SequentialRegions() { omp_set_max_active_levels(saved_); }

CholmodSystem::CholmodSystem() {
    useSolverAllocator();
    cholmod_l_start(&common_);
    common_.print = 0;
    common_.supernodal = CHOLMOD_SUPERNODAL;
    // Approximate minimum degree: on the band-shaped systems of mask
    // refinement nested dissection saves a third of the factorisation's
    // work but costs five times as long to find (millions of unknowns:
    // seconds either way), and it allocates outside the solver's allocator.
    common_.nmethods = 1;
    common_.method[0].ordering = CHOLMOD_AMD;
    common_.postorder = 1;
    // A simplicial factor is never modified here: its columns get exactly
    // the room the analysis counted, no more.
    common_.grow0 = 1.0;
    common_.grow2 = 0;
}

CholmodSystem::~CholmodSystem() {
    cholmod_l_free_factor(&factor_, &common_);
    cholmod_l_free_sparse(&matrix_, &common_);
    cholmod_l_finish(&common_);
}

// CHOLMOD clears its status at the start of most calls: a shortage is
// noted when it happens, not looked up later.
void CholmodSystem::noteShortage() {
    if (common_.status == CHOLMOD_OUT_OF_MEMORY) lackedMemory_ = true;
}

template <class P>
P* CholmodSystem::made(P* object) {
    if (!object) noteShortage();
    return object;
}

Outcome CholmodSystem::outcomeOfStatus() {
    noteShortage();
    return lackedMemory_ ? Outcome::OutOfMemory : Outcome::Failed;
}

bool CholmodSystem::factoredWhole() const {
    return common_.status >= CHOLMOD_OK && factor_->minor == factor_->n;
}

// A phase that would need more than the memory available is not started:
// the system's pages would run out part way, and the process with them.
bool CholmodSystem::affordable(double bytes) {
    if (qvmisc::availableMemoryHolds(bytes)) return true;
    lackedMemory_ = true;
    return false;
}

namespace {

constexpr double kIndexBytes = sizeof(SuiteSparse_long);
constexpr double kValueBytes = sizeof(double);

// The matrix as CHOLMOD holds it: values, row indices and column starts.
double matrixBytes(double n, double entries) { return entries * (kValueBytes + kIndexBytes) + (n + 1) * kIndexBytes; }

}  // namespace

// The copy of the matrix, the pattern of A + A' that the minimum-degree
// ordering works on (with its elbow room) and the analysis' vectors.
double CholmodSystem::analysisBytes(double n, double entries) {
    return 2 * matrixBytes(n, entries) + (2.4 * entries + 20 * n) * kIndexBytes;
}

// A numerical factorisation: the factor the analysis laid out, its work
// space and the permuted copy of the matrix it factorises.
double CholmodSystem::factorisationBytes() const {
    const double n = static_cast<double>(factor_->n);
    const double copy = matrixBytes(n, static_cast<double>(matrix_->nzmax));
    if (factor_->is_super)
        return (static_cast<double>(factor_->xsize) + static_cast<double>(factor_->maxcsize)) * kValueBytes +
               6 * n * kIndexBytes + copy;
    const auto* counts = static_cast<const Index*>(factor_->ColCount);
    double entries = 0.0;
    for (std::size_t j = 0; j < factor_->n; ++j) entries += static_cast<double>(counts[j]);
    return entries * (kValueBytes + kIndexBytes) + 8 * n * kIndexBytes + copy;
}

// The numerical factorisation the factor is laid out for (LL' or LDL'),
// with the diagonal raised by `shift`; Done when it covers every column.
Outcome CholmodSystem::factoriseNumerically(double shift) {
    if (!affordable(factorisationBytes())) return Outcome::OutOfMemory;
    double beta[2] = {shift, 0.0};
    g_factorisations.fetch_add(1, std::memory_order_relaxed);
    cholmod_l_factorize_p(matrix_, beta, nullptr, 0, factor_, &common_);
    if (common_.status == CHOLMOD_OUT_OF_MEMORY) return outcomeOfStatus();
    return factoredWhole() ? Outcome::Done : Outcome::Failed;
}

// A fresh analysis of the given kind.
Outcome CholmodSystem::reanalyse(int kind) {
    cholmod_l_free_factor(&factor_, &common_);
    common_.supernodal = kind;
    factor_ = cholmod_l_analyze(matrix_, &common_);
    return factor_ ? Outcome::Done : outcomeOfStatus();
}

// The smallest pivot magnitude of a complete L D L' factor.
double CholmodSystem::smallestPivot() const {
    const auto* starts = static_cast<const Index*>(factor_->p);
    const auto* values = static_cast<const double*>(factor_->x);
    double smallest = std::numeric_limits<double>::infinity();
    for (std::size_t j = 0; j < factor_->n; ++j) smallest = std::min(smallest, std::fabs(values[starts[j]]));
    return smallest;
}

template <class T>
Outcome CholmodSystem::analyse(int n, const T* a, const int* ia, const int* ja) {
    if (n < 1 || !a || !ia || !ja || !wellFormedRows(n, ia, ja)) return Outcome::Failed;
    const std::size_t entries = static_cast<std::size_t>(ia[n] - 1);
    if (!affordable(analysisBytes(n, static_cast<double>(entries)))) return Outcome::OutOfMemory;
    matrix_ = cholmod_l_allocate_sparse(n, n, std::max<std::size_t>(entries, 1), 1, 1, -1, CHOLMOD_REAL, &common_);
    if (!matrix_) return outcomeOfStatus();
    auto* starts = static_cast<Index*>(matrix_->p);
    auto* rows = static_cast<Index*>(matrix_->i);
    auto* values = static_cast<double*>(matrix_->x);
    for (int i = 0; i <= n; ++i) starts[i] = ia[i] - 1;
    for (std::size_t p = 0; p < entries; ++p) {
        rows[p] = ja[p] - 1;
        values[p] = static_cast<double>(a[p]);
    }
    factor_ = cholmod_l_analyze(matrix_, &common_);
    return factor_ ? Outcome::Done : outcomeOfStatus();
}

Outcome CholmodSystem::factorise() {
    const auto* values = static_cast<const double*>(matrix_->x);
    const auto* starts = static_cast<const Index*>(matrix_->p);
    const auto* rows = static_cast<const Index*>(matrix_->i);
    const Index n = static_cast<Index>(matrix_->ncol);
    double largestDiagonal = 0.0;
    for (Index j = 0; j < n; ++j)
        for (Index p = starts[j]; p < starts[j + 1]; ++p) {
            if (!std::isfinite(values[p])) return Outcome::Failed;
            if (rows[p] == j) largestDiagonal = std::max(largestDiagonal, std::fabs(values[p]));
        }
    const double shift = kShiftFraction * largestDiagonal;

    const Outcome cholesky = factoriseNumerically(0.0);
    if (cholesky != Outcome::Failed) return cholesky;

    // Not positive definite: another Cholesky cannot succeed unless the
    // matrix is singular, so L D L' (without pivoting) comes next, on the
    // same ordering: the factor is laid out again as a simplicial one.
    if (!cholmod_l_change_factor(CHOLMOD_PATTERN, false, false, true, true, factor_, &common_))
        return outcomeOfStatus();
    const Outcome indefinite = factoriseNumerically(0.0);
    if (indefinite == Outcome::OutOfMemory) return indefinite;
    const bool complete = indefinite == Outcome::Done;
    if (complete && smallestPivot() > shift) return Outcome::Done;
    if (shift <= 0.0) return Outcome::Failed;

    // A zero or negligible pivot: singular, as a semidefinite matrix is.
    // Cholesky with the diagonal raised gives its consistent part.
    if (const Outcome analysed = reanalyse(CHOLMOD_SUPERNODAL); analysed != Outcome::Done) return analysed;
    const Outcome raised = factoriseNumerically(shift);
    if (raised == Outcome::Done) shifted_ = true;
    if (raised != Outcome::Failed || !complete) return raised;
    // Indefinite after all, one pivot merely small: its L D L' stands.
    if (const Outcome analysed = reanalyse(CHOLMOD_SIMPLICIAL); analysed != Outcome::Done) return analysed;
    return factoriseNumerically(0.0);
}

// One solve with the factor; null when memory ran out. The workspace is
// made here in the sizes the solve asks for, so that the solve itself
// allocates nothing (this CHOLMOD goes on with a workspace it failed to
// get).
cholmod_dense* CholmodSystem::solveWithFactor(cholmod_dense* rhs) {
    const std::size_t n = rhs->nrow, nrhs = rhs->ncol;
    cholmod_dense* x = made(cholmod_l_allocate_dense(n, nrhs, n, CHOLMOD_REAL, &common_));
    cholmod_dense* y = nullptr;
    cholmod_dense* e = nullptr;
    if (factor_->is_super) {
        y = made(cholmod_l_allocate_dense(n, nrhs, n, CHOLMOD_REAL, &common_));
        e = made(cholmod_l_allocate_dense(nrhs, std::max<std::size_t>(factor_->maxesize, 1), nrhs, CHOLMOD_REAL,
                                          &common_));
    } else {
        const std::size_t rows = std::max<std::size_t>(4, nrhs);
        y = made(cholmod_l_allocate_dense(rows, n, rows, CHOLMOD_REAL, &common_));
    }
    const bool ready = x && y && (e || !factor_->is_super);
    const bool solved = ready && cholmod_l_solve2(CHOLMOD_A, factor_, rhs, nullptr, &x, nullptr, &y, &e, &common_);
    if (ready && !solved) noteShortage();
    cholmod_l_free_dense(&y, &common_);
    cholmod_l_free_dense(&e, &common_);
    if (!solved) cholmod_l_free_dense(&x, &common_);
    return x;
}

// Steps x += A_factored^-1 (b - A x) while the residual shrinks. Returns the
// best solution (the one passed in, or a new one; the other is freed), or
// null when a step could not be made for lack of memory.
cholmod_dense* CholmodSystem::refine(cholmod_dense* rhs, cholmod_dense* solution) {
    double minusOne[2] = {-1.0, 0.0}, one[2] = {1.0, 0.0};
    cholmod_dense* residual = made(cholmod_l_copy_dense(rhs, &common_));
    if (!residual) {
        cholmod_l_free_dense(&solution, &common_);
        return nullptr;
    }
    cholmod_l_sdmult(matrix_, 0, minusOne, one, solution, residual, &common_);
    double norm = residualNorm(residual);
    for (int step = 0; step < kRefinementSteps && norm > 0.0; ++step) {
        cholmod_dense* correction = solveWithFactor(residual);
        cholmod_dense* next = correction ? made(cholmod_l_copy_dense(solution, &common_)) : nullptr;
        if (!next) {
            cholmod_l_free_dense(&correction, &common_);
            cholmod_l_free_dense(&residual, &common_);
            cholmod_l_free_dense(&solution, &common_);
            return nullptr;
        }
        auto* x = static_cast<double*>(next->x);
        const auto* dx = static_cast<const double*>(correction->x);
        for (std::size_t i = 0; i < next->nrow * next->ncol; ++i) x[i] += dx[i];
        cholmod_l_free_dense(&correction, &common_);
        std::copy_n(static_cast<const double*>(rhs->x), rhs->nrow * rhs->ncol, static_cast<double*>(residual->x));
        cholmod_l_sdmult(matrix_, 0, minusOne, one, next, residual, &common_);
        const double nextNorm = residualNorm(residual);
        if (!(nextNorm < norm)) {
            cholmod_l_free_dense(&next, &common_);
            break;
        }
        cholmod_l_free_dense(&solution, &common_);
        solution = next;
        norm = nextNorm;
    }
    cholmod_l_free_dense(&residual, &common_);
    return solution;
}

template <class T>
Outcome CholmodSystem::solve(const T* b, T* x, int nrhs) {
    const std::size_t n = matrix_->nrow;
    const std::size_t count = n * static_cast<std::size_t>(nrhs);
    cholmod_dense* rhs = cholmod_l_allocate_dense(n, nrhs, n, CHOLMOD_REAL, &common_);
    if (!rhs) return outcomeOfStatus();
    auto* r = static_cast<double*>(rhs->x);
    for (std::size_t i = 0; i < count; ++i) r[i] = static_cast<double>(b[i]);
    cholmod_dense* solution = solveWithFactor(rhs);
    if (solution && shifted_) solution = refine(rhs, solution);
    Outcome outcome = solution ? Outcome::Done : outcomeOfStatus();
    if (solution) {
        const auto* s = static_cast<const double*>(solution->x);
        if (!std::all_of(s, s + count, [](double v) { return std::isfinite(v); })) {
            outcome = Outcome::Failed;
        } else {
            for (std::size_t i = 0; i < count; ++i) x[i] = narrowed<T>(s[i]);
        }
    }
    cholmod_l_free_dense(&solution, &common_);
    cholmod_l_free_dense(&rhs, &common_);
    return outcome;
}

template Outcome CholmodSystem::analyse<float>(int, const float*, const int*, const int*);
template Outcome CholmodSystem::analyse<double>(int, const double*, const int*, const int*);
template Outcome CholmodSystem::solve<float>(const float*, float*, int);
template Outcome CholmodSystem::solve<double>(const double*, double*, int);

}  // namespace sparse
}  // namespace qv
