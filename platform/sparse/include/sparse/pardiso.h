// Direct solution of sparse symmetric systems A x = b.
//
// The matrix: n rows in one-based compressed rows holding the upper
// triangle with the diagonal: row i (0-based) occupies positions
// ia[i] - 1 .. ia[i + 1] - 2 of a and ja, ia[0] = 1, and its columns ja
// (one-based) rise strictly and lie in i + 1 .. n. A row may leave out its
// diagonal (taken as 0). b and x hold nrhs right-hand sides and solutions,
// each n long, one after the other.
//
// mtype 2 (positive definite) or -2 (indefinite); every other type, n < 1,
// nrhs < 1, a null array or malformed rows fail the analysis.
//
// The work runs in double precision whatever the arguments' precision:
// analysis (fill-reducing ordering, symbolic factorisation), numerical
// factorisation, solve. The factorisation is Cholesky; a matrix it finds not
// positive definite is factorised as L D L' without pivoting on the same
// ordering (an indefinite matrix), and when that meets a pivot of at most
// 1e-10 of the largest diagonal magnitude (a singular matrix), by Cholesky
// again with its diagonal raised by that much (a semidefinite system, such
// as one with a connected part that no equation ties down, then gives a
// finite solution: its consistent part; should that fail while the L D L'
// was complete, the L D L' stands). After a raised diagonal the solution is
// improved against the matrix as given by at most five steps of iterative
// refinement. No factorisation (a zero or non-finite pivot, non-finite
// entries) fails the factorisation.
//
// Memory: before the analysis and before each numerical factorisation the
// phase's need (from the matrix, then from the factor the analysis laid
// out) is compared with the memory available (misc/memory.h);
// a phase that would need more is not started and counts as too little
// memory.
//
// Failures are thrown as the int codes 121 (analysis), 122 (factorisation)
// and 123 (solve). Too little memory for a phase skips the rest: the
// functions tell it by their result (pardisoSolveDouble throws the phase's
// code). Every buffer of a call is freed on every exit, thrown or not.
//
//   pardisoSolve:          float a, b; the solutions replace b (x is not
//                          used); 0 done, 1 too little memory; kicks the
//                          library's progress after each of the three
//                          phases.
//   pardisoSolveFlag:      as pardisoSolve; 1 done, 0 too little memory.
//   pardisoSolveOutOfCore: as pardisoSolveFlag (the factor is kept in
//                          memory: there is no out-of-core mode).
//   pardisoSolveDouble:    double a, b, x; the solutions go to x, b is left
//                          as it was; 1 done, every failure thrown; kicks
//                          after factorisation and solve only.
#pragma once

namespace qv {

int pardisoSolve(int n, float* a, int* ia, int* ja, float* b, float* x, int nrhs, int mtype);
int pardisoSolveFlag(int n, float* a, int* ia, int* ja, float* b, float* x, int nrhs, int mtype);
int pardisoSolveOutOfCore(int n, float* a, int* ia, int* ja, float* b, float* x, int nrhs, int mtype);
int pardisoSolveDouble(int n, double* a, int* ia, int* ja, double* b, double* x, int nrhs, int mtype);

namespace sparse_test_hooks {
// Allocation number `index` (0-based, counted from this call) of the direct
// solver fails; -1 lets every allocation through again.
void failAllocation(int index);
// Allocations made since the last failAllocation call, and blocks held now.
long allocationsMade();
long blocksHeld();
// Numerical factorisations started, since the process began.
long factorisationsStarted();
}  // namespace sparse_test_hooks

}  // namespace qv
