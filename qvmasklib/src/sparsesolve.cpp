// The matting system over the free pixels: triplets sorted by row and
// column, duplicates merged, assembled into one-based compressed rows of the
// upper triangle and solved directly or by conjugate gradients.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>

#include "misc/memory.h"
#include "prim/signal.h"
#include "prim/stats.h"
#include "prim/vector.h"
#include "qvenhlib/detail/cgsolve.h"
#include "qvmasklib/masksolver.h"
#include "qvutils/qvlibutils.h"
#include "sparse/pardiso.h"

namespace qv {

MaskSolver::MaskSolver() = default;

MaskSolver::~MaskSolver() { release(); }

namespace {

template <class T>
void freeArray(T*& p) {
    delete[] p;
    p = nullptr;
}

// Scratch of solve: freed on every exit.
template <class T>
using Scratch = std::unique_ptr<T[]>;

template <class T>
Scratch<T> scratch(std::int64_t n) {
    return Scratch<T>(n > 0 ? new (std::nothrow) T[static_cast<std::size_t>(n)] : nullptr);
}

[[noreturn]] void raiseArrays(MaskSolver& s) {
    s.release();
    throw static_cast<int>(kErrMaskArrays);
}

// Arrays of `bytes` in all, about to be allocated and filled: beyond the
// memory available they count as arrays that cannot be allocated (they
// would be granted and then run the system out of pages while filled).
void requireMemory(MaskSolver& s, double bytes) {
    if (!qvmisc::availableMemoryHolds(bytes)) raiseArrays(s);
}

// Sort rows ascending, then the columns of each run of equal rows, carrying
// the values along; returns the number of distinct pairs after merging
// equal ones (their values summed).
int sortAndMerge(MaskSolver& s, int count) {
    if (count <= 0) return 0;
    requireMemory(s, static_cast<double>(count) * (sizeof(int) + sizeof(std::uint32_t)));
    Scratch<int> order = scratch<int>(count);
    Scratch<std::uint32_t> moved = scratch<std::uint32_t>(count);
    if (!order || !moved || prim::sortIndexAscend(s.rows, order.get(), count) != prim::StsNoErr) raiseArrays(s);
    progressKick();
    const auto permute = [&](int begin, int length) {
        const int* from = order.get() + begin;
        std::uint32_t* bits = moved.get() + begin;
        for (int i = 0; i < length; ++i) bits[i] = static_cast<std::uint32_t>(s.cols[begin + from[i]]);
        for (int i = 0; i < length; ++i) s.cols[begin + i] = static_cast<int>(bits[i]);
        for (int i = 0; i < length; ++i) bits[i] = std::bit_cast<std::uint32_t>(s.values[begin + from[i]]);
        for (int i = 0; i < length; ++i) s.values[begin + i] = std::bit_cast<float>(bits[i]);
    };
    permute(0, count);
    for (int begin = 0; begin < count;) {
        int end = begin + 1;
        while (end < count && s.rows[end] == s.rows[begin]) ++end;
        if (end - begin > 1) {
            if (prim::sortIndexAscend(s.cols + begin, order.get() + begin, end - begin) != prim::StsNoErr)
                raiseArrays(s);
            // The columns are sorted; only the values follow the order.
            const int* from = order.get() + begin;
            std::uint32_t* bits = moved.get() + begin;
            for (int i = 0; i < end - begin; ++i) bits[i] = std::bit_cast<std::uint32_t>(s.values[begin + from[i]]);
            for (int i = 0; i < end - begin; ++i) s.values[begin + i] = std::bit_cast<float>(bits[i]);
        }
        begin = end;
    }
    int kept = 0;
    for (int i = 1; i < count; ++i) {
        if (s.rows[i] == s.rows[kept] && s.cols[i] == s.cols[kept]) {
            s.values[kept] += s.values[i];
        } else {
            ++kept;
            s.rows[kept] = s.rows[i];
            s.cols[kept] = s.cols[i];
            s.values[kept] = s.values[i];
        }
    }
    progressKick();
    return kept + 1;
}

// The system in one-based compressed rows of the upper triangle. Row i
// opens with its diagonal, weights[i] + degree - W(p, p), followed by
// -W(p, q) for the free pixels q > p in column order. V is the value type
// of the system; every float is converted before it is added.
template <class V>
int assembleRows(const MaskSolver& s, int merged, int freeCount, V* a, int* ia, int* ja) {
    int k = 0, e = 0;
    for (int i = 0; i < freeCount; ++i) {
        ia[i] = e + 1;
        // Triplets of pixels outside the system (a fixed map that does not
        // match the builder's) are passed over.
        while (k < merged && s.freeIndex[s.rows[k]] < i) ++k;
        const int diagonal = e++;
        ja[diagonal] = i + 1;
        a[diagonal] = static_cast<V>(s.weights[i]);
        if (k < merged && s.freeIndex[s.rows[k]] == i) a[diagonal] += static_cast<V>(s.diag[s.rows[k]]);
        for (; k < merged && s.freeIndex[s.rows[k]] == i; ++k) {
            const int c = s.freeIndex[s.cols[k]];
            const V w = static_cast<V>(s.values[k]);
            if (c == i) {
                a[diagonal] -= w;
            } else if (c > i) {
                ja[e] = c + 1;
                a[e++] = -w;
            }
        }
    }
    ia[freeCount] = e + 1;
    return e;
}

// The solution and the compressed rows (with the solve's vectors) of a
// system of f unknowns and `entries` stored entries.
double systemBytes(bool direct, std::int64_t f, std::int64_t entries) {
    const double vector = static_cast<double>(f) + 8, stored = static_cast<double>(entries);
    const double rows = vector * sizeof(float) + vector * sizeof(int) + stored * sizeof(int);
    if (direct) return rows + stored * sizeof(float) + vector * sizeof(float);
    return rows + stored * sizeof(double) + 2 * vector * sizeof(double) + (4 * vector) * sizeof(double);
}

}  // namespace

void MaskSolver::freeLaplacian() {
    freeArray(values);
    freeArray(diag);
    freeArray(rows);
    freeArray(cols);
    freeArray(freeIndex);
}

void MaskSolver::release() {
    freeLaplacian();
    freeArray(weights);
    freeArray(maskValues);
    freeArray(solution);
}

int MaskSolver::solve(int width, int height, int count, GIMG<unsigned char>& known, GIMG<unsigned char>& fixed,
                      GIMG<unsigned char>& mask) {
    try {
        const int merged = sortAndMerge(*this, count);

        markFixed(fixed);
        double fixedSum = 0.0;
        fixed.status = prim::sum(fixed.data, fixed.step, {width, height}, &fixedSum);
        const std::int64_t pixels = static_cast<std::int64_t>(width) * height;
        if (pixels > std::numeric_limits<int>::max()) raiseArrays(*this);
        const std::int64_t perFree = pixels + 128 - static_cast<std::int64_t>(fixedSum / 255.0 + 0.4);
        freeArray(freeIndex);
        freeArray(weights);
        freeArray(maskValues);
        freeArray(solution);
        requireMemory(*this, static_cast<double>(pixels) * sizeof(int) + 2.0 * static_cast<double>(perFree));
        freeIndex = new (std::nothrow) int[static_cast<std::size_t>(std::max<std::int64_t>(pixels, 1))];
        weights = new (std::nothrow) unsigned char[static_cast<std::size_t>(perFree)];
        maskValues = new (std::nothrow) unsigned char[static_cast<std::size_t>(perFree)];
        if (!freeIndex || !weights || !maskValues) raiseArrays(*this);

        int freeCount = 0;
        for (int y = 0; y < height; ++y) {
            const unsigned char* f = fixed.row(y);
            const unsigned char* k = known.row(y);
            const unsigned char* m = mask.row(y);
            int* number = freeIndex + static_cast<std::int64_t>(y) * width;
            for (int x = 0; x < width; ++x) {
                if (f[x] != 0) {
                    number[x] = -1;
                    continue;
                }
                number[x] = freeCount;
                weights[freeCount] = k[x];
                maskValues[freeCount] = m[x];
                ++freeCount;
            }
        }
        // Rows of pixels without triplets hold their diagonal alone: at most
        // one entry more a row than the merged triplets give.
        const std::int64_t entries = static_cast<std::int64_t>(merged) + freeCount + 8;
        requireMemory(*this, systemBytes(useDirect, freeCount, entries));
        solution = new (std::nothrow) float[static_cast<std::size_t>(freeCount) + 8];
        if (!solution) raiseArrays(*this);

        Scratch<int> ia = scratch<int>(static_cast<std::int64_t>(freeCount) + 8);
        Scratch<int> ja = scratch<int>(entries);
        if (!ia || !ja) raiseArrays(*this);
        if (useDirect) {
            Scratch<float> a = scratch<float>(entries);
            Scratch<float> work = scratch<float>(static_cast<std::int64_t>(freeCount) + 8);
            if (!a || !work) raiseArrays(*this);
            for (int i = 0; i < freeCount; ++i)
                solution[i] = static_cast<float>(weights[i]) * static_cast<float>(maskValues[i]) / 255.0f;
            assembleRows(*this, merged, freeCount, a.get(), ia.get(), ja.get());
            freeLaplacian();
            progressKick();
            if (freeCount > 0) {
                const int result = pardisoSolve(freeCount, a.get(), ia.get(), ja.get(), solution, work.get(), 1, -2);
                if (result != 0) {
                    release();
                    throw result + 124;
                }
            }
        } else {
            const std::int64_t vector = static_cast<std::int64_t>(freeCount) + 8;
            Scratch<double> a = scratch<double>(entries);
            Scratch<double> b = scratch<double>(vector);
            Scratch<double> x = scratch<double>(vector);
            if (!a || !b || !x) raiseArrays(*this);
            for (int i = 0; i < freeCount; ++i) {
                x[i] = static_cast<double>(maskValues[i]) / 255.0;
                b[i] = x[i] * static_cast<double>(weights[i]);
            }
            assembleRows(*this, merged, freeCount, a.get(), ia.get(), ja.get());
            freeLaplacian();
            progressKick();
            Scratch<double> work = scratch<double>(4 * static_cast<std::int64_t>(freeCount) + 8);
            if (!work) raiseArrays(*this);
            if (freeCount > 0) {
                const int limit = std::min(freeCount, 500);
                pcgSolve(freeCount, a.get(), ia.get(), ja.get(), b.get(), x.get(), 0.001, work.get(), limit);
                const int second =
                    pcgSolve(freeCount, a.get(), ia.get(), ja.get(), b.get(), x.get(), 0.00001, work.get(), limit);
                if (second < 0) {
                    release();
                    throw second + 124;
                }
                prim::vectorConvert(x.get(), solution, freeCount);
            }
        }
        if (freeCount > 0) {
            prim::vectorMulC(solution, 255.0f, solution, freeCount);
            prim::vectorThresholdGT(solution, 255.0f, solution, freeCount);
            prim::vectorThresholdLT(solution, 0.0f, solution, freeCount);
        }
        return 0;
    } catch (...) {
        // The triplets are consumed whatever happens.
        freeLaplacian();
        throw;
    }
}

void MaskSolver::scatterResult(const float* result, int width, int height, GIMG<unsigned char>& known,
                               GIMG<unsigned char>& fixed, GIMG<unsigned char>& mask) {
    int next = 0;
    for (int y = 0; y < height; ++y) {
        const unsigned char* f = fixed.row(y);
        const unsigned char* k = known.row(y);
        unsigned char* m = mask.row(y);
        for (int x = 0; x < width; ++x) {
            if (f[x] != 0) continue;
            const float v = result[next++];
            // (a value that is no number writes 0)
            if (k[x] == 0) m[x] = static_cast<unsigned char>(v >= 0.0f ? (v <= 255.0f ? v : 255.0f) : 0.0f);
        }
    }
}

}  // namespace qv
