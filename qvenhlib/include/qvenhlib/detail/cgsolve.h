// Conjugate gradients for sparse symmetric positive-definite systems A x = b.
//
// The matrix: n rows in one-based compressed rows holding the upper
// triangle with the diagonal (every column >= its row, the diagonal present
// in every row): row i (1-based) occupies positions rowIndex[i-1] ..
// rowIndex[i]-1 of values and columns; rowIndex[0] = 1. The product expands
// the stored triangle symmetrically.
//
// x is the starting approximation on entry and the last iterate on return.
// work holds 4n doubles of scratch whose contents on entry do not matter.
// The iteration stops when ||r_k||^2 <= tolerance * ||r_0||^2 (squared
// norms of the residual b - A x, no absolute tolerance) or when the
// iteration limit is reached. The result is the number of completed
// iterations, also at the limit (0 when the start is already exact or the
// limit is below 1); -1, before iterating and with x unchanged, when n < 1,
// an array is null, the tolerance is not finite, the rows are malformed (a column outside row..n, row
// positions out of order) or a diagonal entry is not finite and positive;
// -1 also when the iteration breaks down (p'Ap not finite and positive:
// the matrix is not positive definite, or the data is not finite), x then
// holding the last iterate.
//
// pcgSolve preconditions with the diagonal (Jacobi) and kicks the
// library's progress every 21 steps, a step being one request of the
// iteration: a matrix product or a preconditioner application. A run of k
// iterations makes 2k + 1 of them (the starting residual's product and
// preconditioning, then a product per iteration and a preconditioning
// after every iteration but the last). cgSolve runs without preconditioner
// and without progress, at most min(n, maxIterations) iterations.
//
// Large systems spread the rows over the threads (small ones, and calls
// from inside a parallel region, stay on the calling thread). Every sum is
// taken in fixed chunks of rows, whose bounds follow from n alone, and the
// chunks' sums are added in chunk order, so the result never depends on the
// thread count. Rows of any layout but a grid's five-point one are then
// read through a transposed copy of the stored triangle (12 bytes an
// off-diagonal entry, made once a call); when that cannot be allocated the
// call computes the same on the calling thread. Calls on distinct data may
// run concurrently.
#pragma once

namespace qv {

int pcgSolve(int n, const double* values, const int* rowIndex, const int* columns, const double* rhs, double* x,
             double tolerance, double* work, int maxIterations);

int cgSolve(int n, const double* values, const int* rowIndex, const int* columns, const double* rhs, double* x,
            double tolerance, double* work, int maxIterations);

}  // namespace qv
