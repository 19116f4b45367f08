#include "qvenhlib/detail/wlssolver.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "prim/arith.h"
#include "prim/compare.h"
#include "prim/core.h"
#include "prim/memory.h"
#include "prim/simd.h"
#include "prim/vector.h"
#include "qvenhlib/detail/cgsolve.h"
#include "qvutils/entrychecks.h"
#include "qvutils/errors.h"
#include "qvutils/safeint.h"

namespace qv {
namespace {

constexpr double kTolerance = 1e-5;

void clampUnit(IMG<float, 1>* img) {
    img->status = prim::thresholdLT(img->data, img->step, img->roiSize(), 0.0f);
    img->status = prim::thresholdGT(img->data, img->step, img->roiSize(), 1.0f);
}

bool covers(const IMG<float, 1>* img, prim::Size size) {
    return usableImage(img) && img->roiWidth >= size.width && img->roiHeight >= size.height;
}

template <class T>
void freeVector(T*& p) {
    prim::vectorFree(p);
    p = nullptr;
}

// pow(v, exponent) for the exponent the solve uses; 0, 1 and 2 take their
// exact short forms: pow gives 1 for 0 (also of NaN), v for 1, and the
// correctly rounded v * v for 2.
template <int Exponent>
struct Power {
    double operator()(double v) const {
        if constexpr (Exponent == 0) return 1.0;
        else if constexpr (Exponent == 1) return v;
        else return v * v;
    }
};
struct AnyPower {
    double exponent;
    double operator()(double v) const { return std::pow(v, exponent); }
};

// The pair coefficients of one image row, -lambda / (|d|^p + epsilon) for
// each difference d = g[k + step] - g[k], k < pairs.
template <class P>
void pairCoefficients(const double* g, int step, int pairs, P power, double lambda, double epsilon,
                      double* coefficient) {
    PRIM_SIMD
    for (int j = 0; j < pairs; ++j) coefficient[j] = -lambda / (power(std::fabs(g[j + step] - g[j])) + epsilon);
}

// Bands of image rows that the assembly hands out: at least two rows each
// (a band's two rows of lower coefficients sit in its own rows of their
// view), as many bands as give the threads pieces of like size.
constexpr int kAssemblyBands = 64;

// Work of one pixel's assembly, against the cost of waking the threads.
constexpr int kAssemblySamples = 16;

// The one-based compressed upper triangle of s from the guide g, a band of
// image rows y0 .. y1-1 at a time: the diagonal, the right neighbour (a
// stored zero at the end of an image row), the neighbour below. Rows with a
// neighbour below hold 3 entries, the rest of the rows 2, the last pixel's
// 1, whose row also ends the row index. The coefficient views serve as row
// scratch that stays in the cache, each band in its own rows of them: the
// right and diagonal coefficients of the row at the band's first row, the
// lower ones of this row and the row above in turns in the band's first two
// rows (a band below the first starts with the lower coefficients of the
// row above it, which the band above also forms, to the same values).
template <class P>
void assembleRows(WlsSolver& s, const double* g, P power, double lambda, int y0, int y1) {
    const int w = s.width, h = s.height, n = s.count, withBelow = n - w;
    const std::int64_t bandAt = static_cast<std::int64_t>(y0) * w;
    double* right = s.rightCoef + bandAt;
    double* diagonal = s.diagonal + bandAt;
    double* values = s.values;
    int* columns = s.columns;
    int* rowIndex = s.rowIndex;
    const auto lowerRow = [&](int y) { return s.lowerCoef + bandAt + ((y - y0 + 2) % 2) * w; };
    if (y0 >= 1) pairCoefficients(g + bandAt - w, w, w, power, lambda, s.epsilon, lowerRow(y0 - 1));
    for (int y = y0; y < y1; ++y) {
        const int k0 = y * w;
        const double* row = g + k0;
        double* lower = lowerRow(y);
        const double* lowerAbove = lowerRow(y - 1);
        if (y + 1 < h) pairCoefficients(row, w, w, power, lambda, s.epsilon, lower);
        else std::fill(lower, lower + w, 0.0);
        pairCoefficients(row, 1, w - 1, power, lambda, s.epsilon, right);
        right[w - 1] = 0.0;
        // Every row of I + lambda L sums to 1: the pairs of the pixel and
        // those of its left and upper neighbours come off 1 in this order.
        PRIM_SIMD
        for (int j = 0; j < w; ++j) diagonal[j] = (1.0 - right[j]) - lower[j];
        // A row's first pixel has for left pair the stored zero that closes
        // the row above, whose subtraction changes no value.
        for (int j = 1; j < w; ++j) diagonal[j] -= right[j - 1];
        if (y >= 1)
            PRIM_SIMD
            for (int j = 0; j < w; ++j) diagonal[j] -= lowerAbove[j];
        if (y + 1 < h) {
            for (int j = 0; j < w; ++j) {
                const int k = k0 + j;
                rowIndex[k] = 3 * k + 1;
                values[3 * k] = diagonal[j];
                values[3 * k + 1] = right[j];
                values[3 * k + 2] = lower[j];
                columns[3 * k] = k + 1;
                columns[3 * k + 1] = k + 2;
                columns[3 * k + 2] = k + 1 + w;
            }
        } else {
            for (int j = 0; j + 1 < w; ++j) {
                const int k = k0 + j, at = withBelow + 2 * k;
                rowIndex[k] = at + 1;
                values[at] = diagonal[j];
                values[at + 1] = right[j];
                columns[at] = k + 1;
                columns[at + 1] = k + 2;
            }
            const int last = withBelow + 2 * (n - 1);
            rowIndex[n - 1] = last + 1;
            values[last] = diagonal[w - 1];
            columns[last] = n;
            rowIndex[n] = last + 2;
        }
    }
}

// The whole system, its bands side by side: every entry is formed by the
// same operations whichever band forms it.
template <class P>
void assemble(WlsSolver& s, const double* g, P power, double lambda) {
    const int h = s.height;
    const int bands = std::max(1, std::min(kAssemblyBands, h / 2));
    prim::forEachPiece(bands, static_cast<std::int64_t>(s.count) * kAssemblySamples, [&](int band) {
        assembleRows(s, g, power, lambda, static_cast<int>(static_cast<std::int64_t>(h) * band / bands),
                     static_cast<int>(static_cast<std::int64_t>(h) * (band + 1) / bands));
    });
}

}  // namespace

void powArray(int n, const double* src, int exponent, double* dst) {
    if (!src || !dst) return;
    const auto apply = [&](auto power) {
        for (int i = 0; i < n; ++i) dst[i] = power(src[i]);
    };
    switch (exponent) {
        case 0: return apply(Power<0>{});
        case 1: return apply(Power<1>{});
        case 2: return apply(Power<2>{});
        default: return apply(AnyPower{static_cast<double>(exponent)});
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
    if (!usableImage(input) || !allFinite({lambda, alpha})) return 0;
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
    prim::forEachRow(size, 3, [&](int y) {
        const std::int64_t at = static_cast<std::int64_t>(y) * w;
        prim::vectorConvert(input->row(y), rhs + at, w);
        prim::vectorConvert(output->row(y), x + at, w);
        prim::vectorConvert(guideImage->row(y), guide + at, w);
    });
    solve(rhs, x, w, size.height, guide, lambda, alpha, maxIterations);
    prim::forEachRow(size, 1, [&](int y) {
        prim::vectorConvert(x + static_cast<std::int64_t>(y) * w, output->row(y), w);
    });
    clampUnit(output);
    return 1;
}

int WlsSolver::solve(const double* rhsIn, double* xInOut, int w, int h, const double* g, double lambda, double alpha,
                     int maxIterations) {
    if (w != width || h != height || w < 1 || h < 1 || !rhsIn || !xInOut || !g || !allFinite({lambda, alpha}))
        return 0;
    const int n = count;
    switch (const int p = truncToInt(alpha)) {
        case 0: assemble(*this, g, Power<0>{}, lambda); break;
        case 1: assemble(*this, g, Power<1>{}, lambda); break;
        case 2: assemble(*this, g, Power<2>{}, lambda); break;
        default: assemble(*this, g, AnyPower{static_cast<double>(p)}, lambda);
    }
    pcgSolve(n, values, rowIndex, columns, rhsIn, xInOut, kTolerance, work, maxIterations);
    return 1;
}

}  // namespace qv
