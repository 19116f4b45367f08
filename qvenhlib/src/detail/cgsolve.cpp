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

// Verifies the rows and writes the reciprocal of every diagonal entry
// (duplicates summed, as the product sums them).
bool checkRows(const UpperMatrix& a, double* inverseDiagonal) {
    if (a.rowIndex[0] != 1) return false;
    for (int i = 0; i < a.n; ++i) {
        const int begin = a.rowIndex[i] - 1, end = a.rowIndex[i + 1] - 1;
        if (end < begin) return false;
        double diagonal = 0.0;
        bool found = false;
        for (int p = begin; p < end; ++p) {
            const int c = a.columns[p] - 1;
            if (c < i || c >= a.n) return false;
            if (c == i) {
                diagonal += a.values[p];
                found = true;
            }
        }
        if (!found || !std::isfinite(diagonal) || !(diagonal > 0.0)) return false;
        inverseDiagonal[i] = 1.0 / diagonal;
    }
    return true;
}

// out = A in, rows from the last to the first. Row i adds its entries to
// out[c] of the later rows c > i (already started) and starts out[i], so no
// clearing pass is needed; `entry(i)` supplies in[i] just before row i is
// used (and may write it: nothing has read in[i] yet). Returns in' A in,
// summed over the stored triangle.
template <class Entry>
double productFromTheEnd(const UpperMatrix& a, double* in, double* out, Entry entry) {
    double quadratic = 0.0;
    for (int i = a.n - 1; i >= 0; --i) {
        const double v = entry(i);
        double diagonal = 0.0, offDiagonal = 0.0;
        const int begin = a.rowIndex[i] - 1, end = a.rowIndex[i + 1] - 1;
        for (int p = begin; p < end; ++p) {
            const int c = a.columns[p] - 1;
            const double e = a.values[p];
            if (c == i) {
                diagonal += e * v;
            } else {
                offDiagonal += e * in[c];
                out[c] += e * v;
            }
        }
        out[i] = diagonal + offDiagonal;
        quadratic += v * (diagonal + 2.0 * offDiagonal);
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

template <bool Jacobi>
int conjugateGradients(const UpperMatrix& a, const double* b, double* x, double tolerance, double* work, int limit) {
    const int n = a.n;
    double* p = work;
    double* q = work + n;
    double* r = work + 2 * static_cast<long>(n);
    double* inverseDiagonal = work + 3 * static_cast<long>(n);
    if (!checkRows(a, inverseDiagonal)) return -1;
    const auto z = [&](int i) { return Jacobi ? r[i] * inverseDiagonal[i] : r[i]; };
    ProgressSteps steps(Jacobi);

    productFromTheEnd(a, x, q, [x](int i) { return x[i]; });
    steps.step();
    double rr0 = 0.0, rz = 0.0;
    for (int i = 0; i < n; ++i) {
        r[i] = b[i] - q[i];
        rr0 += r[i] * r[i];
        rz += r[i] * z(i);
    }
    if (rr0 == 0.0) return 0;
    if (!std::isfinite(rr0)) return -1;
    if (Jacobi) steps.step();

    const double threshold = tolerance * rr0;
    double beta = 0.0;
    int k = 0;
    while (k < limit) {
        const bool first = k == 0;
        const double pq = productFromTheEnd(a, p, q, [&](int i) {
            p[i] = first ? z(i) : z(i) + beta * p[i];
            return p[i];
        });
        steps.step();
        if (!std::isfinite(pq) || !(pq > 0.0)) return -1;
        const double alpha = rz / pq;
        double rr = 0.0, rzNext = 0.0;
        for (int i = 0; i < n; ++i) {
            x[i] += alpha * p[i];
            r[i] -= alpha * q[i];
            rr += r[i] * r[i];
            rzNext += r[i] * z(i);
        }
        ++k;
        if (rr <= threshold || k == limit) break;
        if (Jacobi) steps.step();
        beta = rzNext / rz;
        rz = rzNext;
    }
    return k;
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
