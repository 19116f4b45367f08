#include "qvenhlib/detail/cgsolve.h"

#include <algorithm>
#include <cmath>

#include "qvutils/qvlibutils.h"

namespace qv {
namespace {

struct UpperMatrix {
    int n;
    const double* values;
    const int* rowIndex;
    const int* columns;
};

// How the rows are laid out, which decides how the product walks them:
//   General: any order of the entries in a row, repeated columns;
//   DiagonalFirst: every row opens with its one diagonal entry;
//   FivePoint: in addition row i holds exactly the columns i + 1 (when
//     i + 1 < n) and i + w (when i + w < n), in this order, so the
//     positions follow from the row and neither rowIndex nor columns need
//     to be read again. A w x h grid's five-point system has this layout.
// The three walks make the same products and sums in the same order.
enum class Layout { General, DiagonalFirst, FivePoint };

// Verifies the rows, writes the reciprocal of every diagonal entry
// (duplicates summed, as the product sums them) and finds the layout.
bool checkRows(const UpperMatrix& a, double* inverseDiagonal, Layout* layout, int* stride) {
    const int n = a.n;
    const int nnz = a.rowIndex[n] - 1;
    if (a.rowIndex[0] != 1 || nnz < 0) return false;
    // Every row inside 0 .. nnz before any of its entries is read.
    const int first = a.rowIndex[1] - 1;
    *stride = first == 3 && first <= nnz ? a.columns[2] - 1 : n;
    bool diagonalFirst = true, fivePoint = *stride >= 1;
    for (int i = 0; i < n; ++i) {
        const int begin = a.rowIndex[i] - 1, end = a.rowIndex[i + 1] - 1;
        if (end < begin || end > nnz) return false;
        double diagonal = 0.0;
        int found = 0;
        for (int p = begin; p < end; ++p) {
            const int c = a.columns[p] - 1;
            if (c < i || c >= n) return false;
            if (c == i) {
                diagonal += a.values[p];
                ++found;
            }
        }
        if (!found || !std::isfinite(diagonal) || !(diagonal > 0.0)) return false;
        if (found > 1 || a.columns[begin] - 1 != i) diagonalFirst = false;
        if (fivePoint) {
            const bool right = i + 1 < n, below = static_cast<long>(i) + *stride < n;
            int p = begin + 1;
            fivePoint = end - begin == 1 + right + below && (!right || a.columns[p++] - 1 == i + 1) &&
                        (!below || a.columns[p] - 1 == i + *stride);
        }
        inverseDiagonal[i] = 1.0 / diagonal;
    }
    *layout = !diagonalFirst ? Layout::General : fivePoint ? Layout::FivePoint : Layout::DiagonalFirst;
    return true;
}

// out = A in, rows from the last to the first. Row i adds its entries to
// out[c] of the later rows c > i (already started) and starts out[i], so no
// clearing pass is needed; `entry(i)` supplies in[i] just before row i is
// used (and may write it: nothing has read in[i] yet). Returns in' A in,
// summed over the stored triangle.
template <Layout L, class Entry>
double productFromTheEnd(const UpperMatrix& a, int stride, double* in, double* out, Entry entry) {
    const double* values = a.values;
    const int* columns = a.columns;
    const int n = a.n;
    double quadratic = 0.0;
    int end = a.rowIndex[n] - 1;
    for (int i = n - 1; i >= 0; --i) {
        const double v = entry(i);
        double diagonal = 0.0, offDiagonal = 0.0;
        int begin;
        if constexpr (L == Layout::FivePoint) {
            const bool right = i + 1 < n, below = static_cast<long>(i) + stride < n;
            begin = end - 1 - right - below;
            diagonal = values[begin] * v;
            if (right) {
                offDiagonal += values[begin + 1] * in[i + 1];
                out[i + 1] += values[begin + 1] * v;
            }
            if (below) {
                const double e = values[begin + 1 + right];
                offDiagonal += e * in[i + stride];
                out[i + stride] += e * v;
            }
        } else if constexpr (L == Layout::DiagonalFirst) {
            begin = a.rowIndex[i] - 1;
            diagonal = values[begin] * v;
            for (int p = begin + 1; p < end; ++p) {
                const int c = columns[p] - 1;
                offDiagonal += values[p] * in[c];
                out[c] += values[p] * v;
            }
        } else {
            begin = a.rowIndex[i] - 1;
            for (int p = begin; p < end; ++p) {
                const int c = columns[p] - 1;
                const double e = values[p];
                if (c == i) {
                    diagonal += e * v;
                } else {
                    offDiagonal += e * in[c];
                    out[c] += e * v;
                }
            }
        }
        out[i] = diagonal + offDiagonal;
        quadratic += v * (diagonal + 2.0 * offDiagonal);
        end = begin;
    }
    return quadratic;
}

class ProgressSteps {
public:
    explicit ProgressSteps(bool on) : on_(on) {}
    void step() {
        if (on_ && ++count_ > 20) {
            progressKick();
            count_ = 0;
        }
    }

private:
    bool on_;
    int count_ = 0;
};

// The iteration in two passes over the rows, the fewest the two sums of an
// iteration allow. The product pass of iteration k + 1 first completes the
// updates of iteration k at row i (x += alpha p, r -= alpha q: the entries
// of p and q that row i is about to replace), then forms the new direction
// entry and the product row; the pass in between only sums the updated
// residual, without writing it.
template <bool Jacobi, Layout L>
int iterate(const UpperMatrix& a, int stride, const double* b, double* x, double tolerance, double* work, int limit) {
    const long n = a.n;
    double* p = work;
    double* q = work + n;
    double* r = work + 2 * n;
    const double* inverseDiagonal = work + 3 * n;
    const auto z = [&](long i) { return Jacobi ? r[i] * inverseDiagonal[i] : r[i]; };
    ProgressSteps steps(Jacobi);

    productFromTheEnd<L>(a, stride, x, q, [x](int i) { return x[i]; });
    steps.step();
    double rr0 = 0.0, rz = 0.0;
    for (long i = 0; i < n; ++i) {
        r[i] = b[i] - q[i];
        rr0 += r[i] * r[i];
        rz += r[i] * z(i);
    }
    if (rr0 == 0.0) return 0;
    if (!std::isfinite(rr0)) return -1;
    if (Jacobi) steps.step();

    const double threshold = tolerance * rr0;
    double alpha = 0.0, beta = 0.0;
    int k = 0;
    while (k < limit) {
        const bool first = k == 0;
        const double pq = productFromTheEnd<L>(a, stride, p, q, [&](int i) {
            if (first) {
                p[i] = z(i);
            } else {
                x[i] += alpha * p[i];
                r[i] -= alpha * q[i];
                p[i] = z(i) + beta * p[i];
            }
            return p[i];
        });
        steps.step();
        // A breakdown leaves x at the last iterate: the pass has completed
        // its updates on every row.
        if (!std::isfinite(pq) || !(pq > 0.0)) return -1;
        alpha = rz / pq;
        double rr = 0.0, rzNext = 0.0;
        for (long i = 0; i < n; ++i) {
            const double ri = r[i] - alpha * q[i];
            rr += ri * ri;
            rzNext += Jacobi ? ri * (ri * inverseDiagonal[i]) : ri * ri;
        }
        ++k;
        if (rr <= threshold || k == limit) break;
        if (Jacobi) steps.step();
        beta = rzNext / rz;
        rz = rzNext;
    }
    if (k > 0)
        for (long i = 0; i < n; ++i) x[i] += alpha * p[i];
    return k;
}

template <bool Jacobi>
int conjugateGradients(const UpperMatrix& a, const double* b, double* x, double tolerance, double* work, int limit) {
    Layout layout = Layout::General;
    int stride = 0;
    if (!checkRows(a, work + 3 * static_cast<long>(a.n), &layout, &stride)) return -1;
    switch (layout) {
        case Layout::FivePoint:
            return iterate<Jacobi, Layout::FivePoint>(a, stride, b, x, tolerance, work, limit);
        case Layout::DiagonalFirst:
            return iterate<Jacobi, Layout::DiagonalFirst>(a, stride, b, x, tolerance, work, limit);
        default:
            return iterate<Jacobi, Layout::General>(a, stride, b, x, tolerance, work, limit);
    }
}

bool usable(int n, const double* values, const int* rowIndex, const int* columns, const double* rhs,
            const double* x, const double* work) {
    return n >= 1 && values && rowIndex && columns && rhs && x && work;
}

}  // namespace

int pcgSolve(int n, const double* values, const int* rowIndex, const int* columns, const double* rhs, double* x,
             double tolerance, double* work, int maxIterations) {
    if (!usable(n, values, rowIndex, columns, rhs, x, work)) return -1;
    return conjugateGradients<true>({n, values, rowIndex, columns}, rhs, x, tolerance, work, maxIterations);
}

int cgSolve(int n, const double* values, const int* rowIndex, const int* columns, const double* rhs, double* x,
            double tolerance, double* work, int maxIterations) {
    if (!usable(n, values, rowIndex, columns, rhs, x, work)) return -1;
    return conjugateGradients<false>({n, values, rowIndex, columns}, rhs, x, tolerance, work,
                                     std::min(n, maxIterations));
}

}  // namespace qv
