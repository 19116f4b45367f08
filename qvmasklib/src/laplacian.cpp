// The matting Laplacian on 3x3 windows: for every window centred on an
// interior pixel that is not fixed, the 9 x 9 affinities
//   A_ij = (1 + (c_i - mu) (S + epsilon / 9 I)^-1 (c_j - mu)) / 9
// of its colours c (mean mu, covariance S), added to the degree of each
// pixel and stored as triplets of the upper triangle.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>

#include "misc/memory.h"
#include "prim/matrix.h"
#include "prim/stats.h"
#include "prim/vector.h"
#include "qvmasklib/masksolver.h"

namespace qv {

void gatherWindow3x3(const int* src, int gap, int (&out)[9]) {
    for (int r = 0; r < 3; ++r, src += 3 + gap)
        for (int c = 0; c < 3; ++c) out[3 * r + c] = src[c];
}

void gatherWindow3x3(const float* src, int gap, double (&out)[9]) {
    for (int r = 0; r < 3; ++r, src += 3 + gap)
        for (int c = 0; c < 3; ++c) out[3 * r + c] = src[c];
}

void gatherWindow3x3(const unsigned char* src, int gap, double (&out)[9]) {
    for (int r = 0; r < 3; ++r, src += 3 + gap)
        for (int c = 0; c < 3; ++c) out[3 * r + c] = src[c];
    prim::vectorMulC(out, 1.0 / 255.0, out, 9);
}

void gatherWindow3x3(const unsigned char* rgb, int gap, double (&out)[27]) {
    for (int r = 0; r < 3; ++r, rgb += 9 + gap)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k) out[9 * k + 3 * r + c] = rgb[3 * c + k];
    prim::vectorMulC(out, 1.0 / 255.0, out, 27);
}

void windowIndices3x3(int x, int y, int width, int (&out)[9]) {
    const int c = y * width + x;
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) out[3 * r + k] = c + (r - 1) * width + (k - 1);
}

namespace {

using Window = double[27];  // channel k of window pixel j at 9k + j

// The 81 affinities of one window, row-major, from its colours (which it
// centres in place).
void windowAffinities(Window& colours, double epsilon, double (&affinity)[81]) {
    double mean[3];
    for (int k = 0; k < 3; ++k) prim::vectorMean(colours + 9 * k, 9, &mean[k]);
    double covariance[9];
    for (int k = 0; k < 3; ++k)
        for (int l = 0; l < 3; ++l) {
            double dot = 0.0;
            prim::vectorDot(colours + 9 * k, colours + 9 * l, 9, &dot);
            covariance[3 * k + l] = dot / 9.0 - mean[k] * mean[l] + (k == l ? epsilon / 9.0 : 0.0);
        }
    // A singular covariance (no regulariser) counts as infinite spread: the
    // window then asks only for a constant mask.
    double inverse[9] = {};
    prim::matrixInvert3x3(covariance, inverse);
    for (int k = 0; k < 3; ++k) prim::vectorSubC(colours + 9 * k, mean[k], colours + 9 * k, 9);
    double projected[27];  // 9 x 3: transpose(X) * inverse
    prim::matrixMulTransposed(colours, 3, 9, inverse, 3, projected);
    prim::matrixMul(projected, 9, 3, colours, 9, affinity);
    prim::vectorAddC(affinity, 1.0, affinity, 81);
    prim::vectorMulC(affinity, 1.0 / 9.0, affinity, 81);
}

constexpr std::int64_t kMaxIndex = std::numeric_limits<int>::max();

// Sizes, bound and arrays, then every window in row-major order of its
// centre; gather(x, y, colours) reads the window centred on (x, y).
template <class Gather>
int assemble(MaskSolver& s, GIMG<unsigned char>& fixed, int w, int h, int perCentre, Gather gather, int* count) {
    if (w < 3 || h < 3) {
        *count = 0;
        return 4;
    }
    double fixedSum = 0.0;
    fixed.status = prim::sum(fixed.row(1) + 1, fixed.step, {w - 2, h - 2}, &fixedSum);
    const std::int64_t centres = static_cast<std::int64_t>(w - 2) * (h - 2) -
                                 static_cast<std::int64_t>(0.4 + fixedSum / 255.0);
    const std::int64_t bound = centres * perCentre;
    if (bound <= 0) {  // (never below 0: the sum counts at most the interior)
        *count = 0;
        return 4;
    }
    // Pixel indices and triplet positions are ints; arrays the memory
    // available cannot hold count as arrays that cannot be allocated.
    const std::int64_t pixels = static_cast<std::int64_t>(w) * h;
    const double bytes = static_cast<double>(bound) * (sizeof(float) + 2 * sizeof(int)) +
                         static_cast<double>(pixels) * sizeof(float);
    if (bound > kMaxIndex || pixels > kMaxIndex || !qvmisc::availableMemoryHolds(bytes)) {
        s.release();
        throw static_cast<int>(kErrMaskArrays);
    }
    *count = static_cast<int>(bound);
    s.freeLaplacian();
    s.values = new (std::nothrow) float[bound];
    s.rows = new (std::nothrow) int[bound];
    s.cols = new (std::nothrow) int[bound];
    s.diag = new (std::nothrow) float[pixels]();
    if (!s.values || !s.rows || !s.cols || !s.diag) {
        s.release();
        throw static_cast<int>(kErrMaskArrays);
    }

    int appended = 0;
    Window colours;
    double affinity[81];
    int index[9];
    for (int y = 1; y < h - 1; ++y) {
        const unsigned char* fixedRow = fixed.row(y);
        for (int x = 1; x < w - 1; ++x) {
            if (fixedRow[x] != 0) continue;
            gather(x, y, colours);
            windowAffinities(colours, s.epsilon, affinity);
            windowIndices3x3(x, y, w, index);
            for (int i = 0; i < 9; ++i) {
                float& degree = s.diag[index[i]];
                for (int j = 0; j < 9; ++j) {
                    const float a = static_cast<float>(affinity[9 * i + j]);
                    degree += a;
                    if (j >= i) {  // the indices rise with j
                        s.rows[appended] = index[i];
                        s.cols[appended] = index[j];
                        s.values[appended] = a;
                        ++appended;
                    }
                }
            }
        }
    }
    *count = appended;
    return 0;
}

}  // namespace

int MaskSolver::buildLaplacian(GIMG<unsigned char>& fixed, const unsigned char* rgb, int rgbStep, int* count) {
    return assemble(*this, fixed, fixed.roiWidth, fixed.roiHeight, 81,
                    [&](int x, int y, Window& colours) {
                        gatherWindow3x3(prim::pixelAt(rgb, rgbStep, x - 1, y - 1, 3), rgbStep - 9, colours);
                    },
                    count);
}

int MaskSolver::buildLaplacian(GIMG<unsigned char>& fixed, const unsigned char* const planes[3], int planeStep,
                               int* count) {
    return assemble(*this, fixed, fixed.roiWidth, fixed.roiHeight, 50,
                    [&](int x, int y, Window& colours) {
                        for (int k = 0; k < 3; ++k) {
                            double plane[9];
                            gatherWindow3x3(prim::pixelAt(planes[k], planeStep, x - 1, y - 1), planeStep - 3, plane);
                            std::copy_n(plane, 9, colours + 9 * k);
                        }
                    },
                    count);
}

int MaskSolver::buildLaplacian(GIMG<unsigned char>& fixed, GIMG<float>* const planes[3], int* count) {
    return assemble(*this, fixed, planes[0]->roiWidth, planes[0]->roiHeight, 81,
                    [&](int x, int y, Window& colours) {
                        for (int k = 0; k < 3; ++k) {
                            const int gap = planes[k]->step / static_cast<int>(sizeof(float)) - 3;
                            double plane[9];
                            gatherWindow3x3(planes[k]->row(y - 1) + x - 1, gap, plane);
                            std::copy_n(plane, 9, colours + 9 * k);
                        }
                    },
                    count);
}

}  // namespace qv
