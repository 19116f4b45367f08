// Edge-aware smoothing by weighted least squares: the x minimising
//   sum (x - r)^2 + lambda * sum over neighbouring pairs w_pq (x_p - x_q)^2,
//   w_pq = 1 / (|g_p - g_q|^p + epsilon), p = alpha truncated to a whole number,
// that is the five-point system (I + lambda L) x = r, solved by
// preconditioned conjugate gradients (pcgSolve, relative tolerance 1e-5)
// from the output's contents. The buffers stay between calls of one size.
#pragma once

#include "qvutils/img.h"

namespace qv {

class WlsSolver {
public:
    WlsSolver();
    ~WlsSolver();
    WlsSolver(const WlsSolver&) = delete;
    WlsSolver& operator=(const WlsSolver&) = delete;

    void release();
    // Buffers for a w x h system; nothing when the size is the current one or
    // not positive. Raises 120, with everything released and the size 0 x 0,
    // when a buffer cannot be had.
    void resize(int w, int h);

    // input, output and guide are clamped to [0, 1] in place over their
    // regions; the system has the input region's size; logGuide maps the guide
    // to ln(0.8 g + 0.1) in place first. The output's contents start the
    // iteration and receive the result, clamped to [0, 1]. Returns 1 when a
    // system was solved; 0, with nothing changed, when an image is missing or
    // not usable (entrychecks.h), lambda or alpha is not finite, the input
    // region is empty or the output or guide region is smaller than it; 0
    // after the clamping when maxIterations < 1.
    int proc(IMG<float, 1>* input, IMG<float, 1>* output, IMG<float, 1>* guide, bool logGuide, int maxIterations,
             float lambda, float alpha);

    // Assembles the system of a w x h guide in this object's buffers and
    // solves it into x. Returns 1; 0, touching nothing, when (w, h) is not the
    // allocated size, an array is missing or lambda or alpha is not finite.
    int solve(const double* rhs, double* x, int w, int h, const double* guide, double lambda, double alpha,
              int maxIterations);

    // The fields in order, as callers and tests read them.
    double epsilon;
    int width = 0, height = 0;
    double* rhs = nullptr;
    double* x = nullptr;
    double* guide = nullptr;
    int count = 0;
    double* work = nullptr;  // 4 count: the solver's scratch; while assembling:
    double* rightCoef = nullptr;  //   work + 0: -lambda w to the right neighbour
    double* lowerCoef = nullptr;  //   work + count: -lambda w to the neighbour below
    double* diagonal = nullptr;   //   work + 2 count
    double* values = nullptr;     // 3 count entries, one-based upper-triangle compressed rows
    int* rowIndex = nullptr;      // count + 1
    int* columns = nullptr;       // 3 count
    int capacity = 0;
};

// dst[i] = src[i] ^ exponent for i < n; nothing without both arrays.
void powArray(int n, const double* src, int exponent, double* dst);

}  // namespace qv
