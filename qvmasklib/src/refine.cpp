// The entry points: a mask refined in place from a colour guide, through
// the known and fixed maps, the matting Laplacian and the sparse solve.
#include <cmath>
#include <cstdint>
#include <limits>

#include "entry_checks.h"
#include "prim/copy.h"
#include "prim/stats.h"
#include "qvmasklib/masksolver.h"
#include "qvutils/qvlibutils.h"

namespace qv {
namespace {

using Map = GIMG<unsigned char>;

constexpr int kRefused = 2;  // sizes outside the limits, or arguments that cannot be used
constexpr int kNothingToSolve = 4;

constexpr std::int64_t kMaxPixels = 25000000;
constexpr std::int64_t kMinPixels = 10;
// Pixel indices are ints.
constexpr std::int64_t kMaxIndexedPixels = std::numeric_limits<int>::max();

std::int64_t pixelCount(int width, int height) { return static_cast<std::int64_t>(width) * height; }

// The settings every refinement reads.
bool settingsUsable(const MaskSolver& s) { return std::isfinite(s.epsilon); }

// Whether any pixel of the known map ties the mask down. Without one the
// system has nothing to solve for: the matting Laplacian alone is singular
// (every constant mask is as good as any other).
bool anyDetermined(Map& known) {
    double weights = 0.0;
    known.status = prim::sum(known.data, known.step, known.roiSize(), &weights);
    return weights > 0.0;
}

// Known map from the mask, fixed map, Laplacian, solve, write-back: the
// common part of both refineMask overloads. build(fixed, &count) runs the
// builder of the driver's guide.
template <class Build>
int refineFromTrimap(MaskSolver& s, int width, int height, Map& mask, Build build) {
    Map known(mask.roiWidth, mask.roiHeight);
    Map fixed(mask.roiWidth, mask.roiHeight);
    s.makeTrimap(true, mask, known, fixed);
    progressKick();
    if (!anyDetermined(known)) {
        known.release();
        fixed.release();
        return kNothingToSolve;
    }
    fixed.status = prim::copy(known.data, known.step, fixed.data, fixed.step, known.roiSize());
    s.markFixed(fixed);
    int count = 0;
    const int built = build(fixed, &count);
    if (built != 0) {
        known.release();
        fixed.release();
        return built;
    }
    progressKick();
    s.solve(width, height, count, known, fixed, mask);
    progressKick();
    s.scatterResult(s.solution, width, height, known, fixed, mask);
    delete[] s.solution;
    s.solution = nullptr;
    known.release();
    fixed.release();
    return 0;
}

}  // namespace

int MaskSolver::refine(const unsigned char* const planes[3], int planeStep, int width, int height,
                       unsigned char* knownPixels, int knownStep, unsigned char* maskPixels, int maskStep) {
    using namespace mask_entry;
    if (!guideUsable(planes, planeStep, width, height) || !bufferUsable(knownPixels, knownStep, width, height) ||
        !bufferUsable(maskPixels, maskStep, width, height) || pixelCount(width, height) > kMaxIndexedPixels ||
        !settingsUsable(*this))
        return kRefused;
    Map known(width, height, knownPixels, knownStep);
    if (!anyDetermined(known)) return kNothingToSolve;
    Map mask(width, height, maskPixels, maskStep);
    Map fixed(width, height);
    fixed.status = prim::copy(known.data, known.step, fixed.data, fixed.step, known.roiSize());
    markFixed(fixed);
    int count = 0;
    const int built = buildLaplacian(fixed, planes, planeStep, &count);
    if (built != 0) {
        fixed.release();
        return built;
    }
    progressKick();
    solve(width, height, count, known, fixed, mask);
    scatterResult(solution, width, height, known, fixed, mask);
    delete[] solution;
    solution = nullptr;
    progressKick();
    fixed.release();
    return 0;
}

int MaskSolver::refineMask(GIMG<float>* const planes[3], GIMG<unsigned char>& mask) {
    using namespace mask_entry;
    if (!planes || !planes[0]) return kRefused;
    const int width = planes[0]->roiWidth, height = planes[0]->roiHeight;
    if (pixelCount(width, height) > kMaxPixels) return kRefused;
    if (mask.roiWidth != width || mask.roiHeight != height || !imageUsable(&mask)) return kRefused;
    for (int k = 0; k < 3; ++k)
        if (!imageUsable(planes[k]) || planes[k]->roiWidth < width || planes[k]->roiHeight < height)
            return kRefused;
    if (!settingsUsable(*this)) return kRefused;
    if (low >= high) return kNothingToSolve;
    return refineFromTrimap(*this, width, height, mask,
                            [&](Map& fixed, int* count) { return buildLaplacian(fixed, planes, count); });
}

int MaskSolver::refineMask(const unsigned char* const planes[3], int planeStep, int width, int height,
                           GIMG<unsigned char>& mask) {
    using namespace mask_entry;
    const std::int64_t pixels = pixelCount(width, height);
    if (pixels < kMinPixels || pixels > kMaxPixels) return kRefused;
    if (mask.roiWidth != width || mask.roiHeight != height || !imageUsable(&mask)) return kRefused;
    if (!guideUsable(planes, planeStep, width, height) || !settingsUsable(*this)) return kRefused;
    if (low >= high) return kNothingToSolve;
    return refineFromTrimap(*this, width, height, mask, [&](Map& fixed, int* count) {
        return buildLaplacian(fixed, planes, planeStep, count);
    });
}

int MaskSolver::refineBuffer(const unsigned char* const planes[3], int planeStep, int width, int height,
                             unsigned char* maskPixels, int maskStep) {
    using namespace mask_entry;
    if (!guideUsable(planes, planeStep, width, height) || !bufferUsable(maskPixels, maskStep, width, height) ||
        !settingsUsable(*this) || !std::isfinite(sharpenAmount))
        return kRefused;
    if (low >= high) return kNothingToSolve;
    Map mask(width, height);
    mask.status = prim::copy(maskPixels, maskStep, mask.data, mask.step, mask.roiSize());
    refineMask(planes, planeStep, width, height, mask);
    progressKick();
    if (sharpenAmount > 0.2f) sharpenMask(mask);
    mask.status = prim::copy(mask.data, mask.step, maskPixels, maskStep, mask.roiSize());
    mask.release();
    return 0;
}

}  // namespace qv
