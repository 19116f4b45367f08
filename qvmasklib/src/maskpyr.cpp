#include "qvmasklib/maskpyr.h"

#include <algorithm>
#include <memory>

#include "entry_checks.h"
#include "prim/filter.h"
#include "qvenhlib/detail/upsample2x.h"
#include "qvutils/borders.h"
#include "qvutils/parallel.h"

namespace qv {
namespace {

using Plane = GIMG<unsigned char>;

constexpr int kMaxLevels = 5;
constexpr float kUpsampleSigma = 9.0f;

// target(x, y) = source(2x, 2y) over the decimated area; rows spread over
// the threads.
void decimate(const Plane& source, Plane* target) {
    const auto half = [](int size) { return size == 1 ? 1 : size / 2; };
    const int nx = std::min(half(source.roiWidth), target->roiWidth);
    const int ny = std::min(half(source.roiHeight), target->roiHeight);
    if (nx <= 0 || ny <= 0) return;
    parallelFor(
        0, ny,
        [&](int y) {
            const unsigned char* s = source.row(2 * y);
            unsigned char* d = target->row(y);
            for (int x = 0; x < nx; ++x) d[x] = s[2 * x];
        },
        Schedule::Static, prim::detail::worthThreads({nx, ny}));
}

// A work image of the source's size: the 3x3 Gaussian inside a one-pixel
// margin, the margin itself copied. Its guard row is checked on release.
void decimateSmoothed(Plane* source, Plane* target) {
    const int w = source->roiWidth, h = source->roiHeight;
    Plane smoothed(w, h);
    if (w >= 3 && h >= 3)
        smoothed.status = prim::filterGauss(source->row(1) + 1, source->step, smoothed.row(1) + 1, smoothed.step,
                                            {w - 2, h - 2}, prim::GaussMask::Size3x3);
    copyBorder(source, &smoothed, 1, 1);
    decimate(smoothed, target);
    smoothed.release();
}

// An odd source size leaves the last column (row) to its neighbour.
void repeatOddEdges(Plane* level, bool oddWidth, bool oddHeight) {
    replicateBorder(level, 0, 0, oddWidth && level->roiWidth >= 2 ? 1 : 0, oddHeight && level->roiHeight >= 2 ? 1 : 0);
}

// The caller's images: all there, and guide planes that cover the second
// mask, which the upsampling reads at every position of that mask.
bool levelZeroUsable(Plane* const guide[3], Plane* firstMask, Plane* secondMask) {
    using mask_entry::imageUsable;
    if (!guide || !imageUsable(firstMask) || !imageUsable(secondMask)) return false;
    for (int i = 0; i < 3; ++i)
        if (!imageUsable(guide[i]) || guide[i]->roiWidth < secondMask->roiWidth ||
            guide[i]->roiHeight < secondMask->roiHeight)
            return false;
    return true;
}

}  // namespace

int CDnsampleQV2X(Plane* source, Plane* target, bool smooth) {
    if (!mask_entry::imageUsable(source) || !mask_entry::imageUsable(target)) return 0;
    if (smooth) decimateSmoothed(source, target);
    else decimate(*source, target);
    return 1;
}

MaskPyr::MaskPyr() = default;

MaskPyr::~MaskPyr() { clear(); }

void MaskPyr::clear() {
    for (auto& array : planes) array[0] = nullptr;
    for (int k = 1; k <= kMaxLevels; ++k)
        for (auto& array : planes) {
            delete array[k];
            array[k] = nullptr;
        }
    levels = -1;
}

int MaskPyr::build(Plane* const guide[3], Plane* firstMask, Plane* secondMask, int count) {
    if (count < 0 || count > kMaxLevels || !levelZeroUsable(guide, firstMask, secondMask)) return 1;
    clear();
    for (int i = 0; i < 3; ++i) planes[i][0] = guide[i];
    planes[3][0] = firstMask;
    planes[4][0] = secondMask;
    levels = 0;
    for (int k = 1; k <= count; ++k) {
        const Plane& finer = *planes[4][k - 1];
        const int w = finer.roiWidth, h = finer.roiHeight;
        const bool oddWidth = w % 2 != 0, oddHeight = h % 2 != 0;
        // The level's images are owned here until the level is complete.
        std::unique_ptr<Plane> made[5];
        for (int i = 0; i < 5; ++i) {
            made[i] = std::make_unique<Plane>((w + 1) / 2, (h + 1) / 2);
            if (i < 3) decimateSmoothed(planes[i][k - 1], made[i].get());
            else if (i == 3) decimate(*planes[3][k - 1], made[i].get());
            else CDnsampleQV2X(planes[4][k - 1], made[i].get(), false);
            repeatOddEdges(made[i].get(), oddWidth, oddHeight);
        }
        for (int i = 0; i < 5; ++i) planes[i][k] = made[i].release();
        levels = k;
    }
    return 0;
}

void MaskPyr::upsampleLevel(int level) {
    const int top = std::min(level, levels);
    if (top <= 0) return;
    Plane* low[1] = {planes[4][top]};
    Plane* out[1] = {planes[4][top - 1]};
    Plane* guides[3] = {planes[0][top - 1], planes[1][top - 1], planes[2][top - 1]};
    CUpSampleQV2X(low, out, 1, guides, 3, kUpsampleSigma);
}

}  // namespace qv
