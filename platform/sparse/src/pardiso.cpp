#include "sparse/pardiso.h"

#include "cholmod_system.h"
#include "qvutils/errors.h"
#include "qvutils/qvlibutils.h"

namespace qv {
namespace {

using sparse::CholmodSystem;
using sparse::Outcome;

// How the members of the family differ.
struct Variant {
    bool kickAfterAnalysis;
    bool throwOutOfMemory;
};

// Runs the three phases; false when one of them ran out of memory (and the
// variant does not throw that). The solutions go to `out`.
template <class T>
bool solvePhases(const Variant& variant, int n, const T* a, const int* ia, const int* ja, const T* b, T* out,
                 int nrhs, int mtype) {
    const auto check = [&](Outcome outcome, int code) {
        if (outcome == Outcome::Done) return true;
        if (outcome == Outcome::Failed || variant.throwOutOfMemory) raiseCode(code);
        return false;
    };
    if ((mtype != 2 && mtype != -2) || nrhs < 1 || !b || !out) raiseCode(kErrSparseAnalysis);
    CholmodSystem system;
    if (!check(system.analyse(n, a, ia, ja), kErrSparseAnalysis)) return false;
    if (variant.kickAfterAnalysis) progressKick();
    if (!check(system.factorise(), kErrSparseFactor)) return false;
    progressKick();
    if (!check(system.solve(b, out, nrhs), kErrSparseSolve)) return false;
    progressKick();
    return true;
}

constexpr Variant kSingle{true, false};

}  // namespace

int pardisoSolve(int n, float* a, int* ia, int* ja, float* b, float*, int nrhs, int mtype) {
    return solvePhases(kSingle, n, a, ia, ja, b, b, nrhs, mtype) ? 0 : 1;
}

int pardisoSolveFlag(int n, float* a, int* ia, int* ja, float* b, float*, int nrhs, int mtype) {
    return solvePhases(kSingle, n, a, ia, ja, b, b, nrhs, mtype) ? 1 : 0;
}

int pardisoSolveOutOfCore(int n, float* a, int* ia, int* ja, float* b, float*, int nrhs, int mtype) {
    return solvePhases(kSingle, n, a, ia, ja, b, b, nrhs, mtype) ? 1 : 0;
}

int pardisoSolveDouble(int n, double* a, int* ia, int* ja, double* b, double* x, int nrhs, int mtype) {
    solvePhases(Variant{false, true}, n, a, ia, ja, b, x, nrhs, mtype);
    return 1;
}

}  // namespace qv
