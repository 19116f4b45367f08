#include "qvenhlib/detail/wlssolver.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "prim/arith.h"
#include "prim/compare.h"
#include "prim/memory.h"
#include "prim/vector.h"
#include "qvenhlib/detail/cgsolve.h"
#include "qvutils/errors.h"
#include "qvutils/safeint.h"

namespace qv {
namespace {

constexpr double kTolerance = 1e-5;
// Pixels a step of the assembly works on at a time.
constexpr int kAssemblyBlock = 4096;

void clampUnit(IMG<float, 1>* img) {
    img->status = prim::thresholdLT(img->data, img->step, img->roiSize(), 0.0f);
    img->status = prim::thresholdGT(img->data, img->step, img->roiSize(), 1.0f);
}

bool covers(const IMG<float, 1>* img, prim::Size size) {
    return img->roiWidth >= size.width && img->roiHeight >= size.height;
}

template <class T>
void freeVector(T*& p) {
    prim::vectorFree(p);
    p = nullptr;
}

// coefficient[i] = -lambda / (|difference[i]|^p + epsilon) for i < n, with
// scratch as room for the denominators.
void pairCoefficients(double* coefficient, double* scratch, int n, int p, double lambda, double epsilon) {
    prim::vectorAbs(coefficient, scratch, n);
    powArray(n, scratch, p, scratch);
    prim::vectorAddC(scratch, epsilon, scratch, n);
    prim::vectorSet(-lambda, coefficient, n);
    prim::vectorDiv(coefficient, scratch, coefficient, n);
}

// Rows begin .. end-1 of s's one-based compressed upper triangle from its
// coefficient views: the diagonal, the right neighbour (a stored zero at
// the end of an image row), the neighbour below. Rows with a neighbour
// below hold 3 entries, the rest of the rows 2, the last pixel's 1, whose
// row also ends the row index.
void storeRows(WlsSolver& s, int begin, int end) {
    const int n = s.count, w = s.width, withBelow = n - w;
    double* values = s.values;
    int* columns = s.columns;
    int* rowIndex = s.rowIndex;
    const double* diagonal = s.diagonal;
    const double* rightCoef = s.rightCoef;
    const double* lowerCoef = s.lowerCoef;
    const auto storeEntry = [values, columns](int at, double value, int column) {
        values[at] = value;
        columns[at] = column;
    };
    for (int i = begin, stop = std::min(end, withBelow); i < stop; ++i) {
        rowIndex[i] = 3 * i + 1;
        storeEntry(3 * i, diagonal[i], i + 1);
        storeEntry(3 * i + 1, rightCoef[i], i + 2);
        storeEntry(3 * i + 2, lowerCoef[i], i + 1 + w);
    }
    for (int i = std::max(begin, withBelow), stop = std::min(end, n - 1); i < stop; ++i) {
        const int at = withBelow + 2 * i;
        rowIndex[i] = at + 1;
        storeEntry(at, diagonal[i], i + 1);
        storeEntry(at + 1, rightCoef[i], i + 2);
    }
    if (end == n) {
        const int last = withBelow + 2 * (n - 1);
        rowIndex[n - 1] = last + 1;
        storeEntry(last, diagonal[n - 1], n);
        rowIndex[n] = last + 2;
    }
}

}  // namespace

void powArray(int n, const double* src, int exponent, double* dst) {
    // The exponents in use have exact short forms: pow gives 1 for 0 (also
    // of NaN), x for 1, and the correctly rounded x * x for 2.
    switch (exponent) {
        case 0:
            for (int i = 0; i < n; ++i) dst[i] = 1.0;
            return;
        case 1:
            for (int i = 0; i < n; ++i) dst[i] = src[i];
            return;
        case 2:
            for (int i = 0; i < n; ++i) dst[i] = src[i] * src[i];
            return;
        default: {
            const double e = exponent;
            for (int i = 0; i < n; ++i) dst[i] = std::pow(src[i], e);
        }
    }
}

WlsSolver::WlsSolver() : epsilon(static_cast<double>(1e-4f)) {}

WlsSolver::~WlsSolver() { release(); }

void WlsSolver::release() {
    freeVector(rhs);
    freeVector(x);
    freeVector(guide);
    freeVector(work);
    freeVector(values);
    freeVector(rowIndex);
    freeVector(columns);
    rightCoef = lowerCoef = diagonal = nullptr;
}

void WlsSolver::resize(int w, int h) {
    if ((w == width && h == height) || w <= 0 || h <= 0) return;
    release();
    const std::int64_t n = static_cast<std::int64_t>(w) * h;
    const bool fits = 3 * n + 1 <= std::numeric_limits<int>::max();
    if (fits) {
        rhs = prim::vectorAlloc<double>(n);
        x = prim::vectorAlloc<double>(n);
        guide = prim::vectorAlloc<double>(n);
        work = prim::vectorAlloc<double>(4 * n);
        values = prim::vectorAlloc<double>(3 * n);
        rowIndex = prim::vectorAlloc<int>(n + 1);
        columns = prim::vectorAlloc<int>(3 * n);
    }
    if (!fits || !rhs || !x || !guide || !work || !values || !rowIndex || !columns) {
        release();
        width = height = count = capacity = 0;
        raiseCode(kErrSolverAlloc);
    }
    count = static_cast<int>(n);
    rightCoef = work;
    lowerCoef = work + n;
    diagonal = work + 2 * n;
    width = w;
    height = h;
    capacity = 3 * count;
}

int WlsSolver::proc(IMG<float, 1>* input, IMG<float, 1>* output, IMG<float, 1>* guideImage, bool logGuide,
                    int maxIterations, float lambda, float alpha) {
    const prim::Size size = input->roiSize();
    if (size.width < 1 || size.height < 1 || !covers(output, size) || !covers(guideImage, size)) return 0;
    clampUnit(input);
    clampUnit(output);
    clampUnit(guideImage);
    resize(size.width, size.height);
    if (maxIterations < 1) return 0;
    if (logGuide) {
        const prim::Size g = guideImage->roiSize();
        prim::mulC(0.8f, guideImage->data, guideImage->step, g);
        prim::addC(0.1f, guideImage->data, guideImage->step, g);
        guideImage->status = prim::lnInPlace(guideImage->data, guideImage->step, g);
    }
    const int w = size.width;
    for (int y = 0; y < size.height; ++y) {
        const std::int64_t at = static_cast<std::int64_t>(y) * w;
        prim::vectorConvert(input->row(y), rhs + at, w);
        prim::vectorConvert(output->row(y), x + at, w);
        prim::vectorConvert(guideImage->row(y), guide + at, w);
    }
    solve(rhs, x, w, size.height, guide, lambda, alpha, maxIterations);
    for (int y = 0; y < size.height; ++y) prim::vectorConvert(x + static_cast<std::int64_t>(y) * w, output->row(y), w);
    clampUnit(output);
    return 1;
}

int WlsSolver::solve(const double* rhsIn, double* xInOut, int w, int h, const double* g, double lambda, double alpha,
                     int maxIterations) {
    if (w != width || h != height || w < 1 || h < 1) return 0;
    const int n = count;
    const int p = truncToInt(alpha);
    // The steps run on one block of pixels after the other, so that each
    // block's coefficients are still in the cache for the next step; every
    // value goes through the same operations as on whole arrays. A block
    // reads the coefficients of earlier pixels (k - 1, k - w), which the
    // earlier blocks have finished.
    for (int begin = 0; begin < n; begin += kAssemblyBlock) {
        const int end = std::min(n, begin + kAssemblyBlock), length = end - begin;
        prim::vectorZero(rightCoef + begin, length);
        prim::vectorZero(lowerCoef + begin, length);
        // Pairs below: differences of each row and the next.
        if (const int pairs = std::min(end, n - w) - begin; pairs > 0) {
            prim::vectorSub(g + begin + w, g + begin, lowerCoef + begin, pairs);
            pairCoefficients(lowerCoef + begin, diagonal + begin, pairs, p, lambda, epsilon);
        }
        // Pairs to the right: differences along the buffer, then the pair
        // that would link the end of a row to the start of the next is
        // dropped.
        if (const int pairs = std::min(end, n - 1) - begin; w > 1 && pairs > 0) {
            prim::vectorSub(g + begin + 1, g + begin, rightCoef + begin, pairs);
            pairCoefficients(rightCoef + begin, diagonal + begin, pairs, p, lambda, epsilon);
            for (int k = begin + (w - 1 - begin % w); k < end; k += w) rightCoef[k] = 0.0;
        }
        // Every row of I + lambda L sums to 1.
        prim::vectorSet(1.0, diagonal + begin, length);
        prim::vectorSub(diagonal + begin, rightCoef + begin, diagonal + begin, length);
        prim::vectorSub(diagonal + begin, lowerCoef + begin, diagonal + begin, length);
        if (const int from = std::max(begin, 1); from < end)
            prim::vectorSub(diagonal + from, rightCoef + from - 1, diagonal + from, end - from);
        if (const int from = std::max(begin, w); from < end)
            prim::vectorSub(diagonal + from, lowerCoef + from - w, diagonal + from, end - from);
        storeRows(*this, begin, end);
    }
    pcgSolve(n, values, rowIndex, columns, rhsIn, xInOut, kTolerance, work, maxIterations);
    return 1;
}

}  // namespace qv
