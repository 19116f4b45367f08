/*
 * Cuts planes into phase images, one for each start column k below fx and start row j below fy,
 * each taking every fx-th column and fy-th row from there. One constructor samples the phases from
 * given planes, the other only allocates them. Both keep them in one flat array whose order
 * indexToPhase decodes. From there average folds a plane's phases into one small image, and merge
 * writes them back to the columns and rows they came from. A refused construction leaves a phase
 * count of 0, on which average and merge return 4.
 */
#include "qvenhlib/denoise/phasesplit.h"

#include <algorithm>

#include "prim/arith.h"
#include "prim/copy.h"
#include "prim/resize.h"
#include "prim/vector.h"
#include "qvutils/entrychecks.h"

namespace qv {
namespace {

// Rounds up, so a partial last group still gets a sample: n = 7, f = 2 gives 3 + 1 = 4, while n =
// 6 gives 3.
int ceilDiv(int n, int f) { return n / f + (f * (n / f) < n ? 1 : 0); }

bool holdsPhases(int count, int fx, int fy) {
    if (fx < 1 || fy < 1 || count < 1) return false;
    // Widened before multiplying, since the product of two large factors could already overflow an
    // int. Passing this limit also keeps the int product in phaseCount in range.
    return static_cast<long long>(fx) * fy * count <= CPhaseSplit::kMaxPhaseImages;
}

}  // namespace

CPhaseSplit::CPhaseSplit(int count, GIMG<float>** planes, int fx, int fy)
    : factorX(fx), factorY(fy), planeCount(count) {
    if (!holdsPhases(count, fx, fy)) return;
    if (!wholeImagesOfOneSize(planes, count)) {
        planeCount = 0;  // no phases: every use refuses
        return;
    }
    const int w = planes[0]->width, h = planes[0]->height;
    createPhases(w, h);
    for (int i = 0; i < phaseCount(); ++i) {
        int k, j, p;
        indexToPhase(i, &k, &j, &p);
        GIMG<float>& dst = *phaseImages[i];
        // A phase beyond a plane narrower (lower) than the factor has no
        // source column (row) at all; it takes the plane's last one.
        dst.status = prim::samplePhase(planes[p]->base, planes[p]->step, {w, h}, dst.data, dst.step, dst.size(), fx, fy,
                                       std::min(k, w - 1), std::min(j, h - 1));
    }
}

CPhaseSplit::CPhaseSplit(int count, int width, int height, int fx, int fy)
    : factorX(fx), factorY(fy), planeCount(count) {
    if (!holdsPhases(count, fx, fy)) return;
    createPhases(width, height);
}

CPhaseSplit::~CPhaseSplit() {
    // Walks the whole array rather than phaseCount() entries, so slots that were not filled have
    // to hold null.
    for (GIMG<float>*& image : phaseImages) {
        delete image;
        image = nullptr;
    }
}

// Tests the stored values again instead of keeping a flag, so the loops over the phases simply do
// not run after a refusal.
int CPhaseSplit::phaseCount() const { return holdsPhases(planeCount, factorX, factorY) ? factorX * factorY * planeCount : 0; }

void CPhaseSplit::createPhases(int width, int height) {
    phaseWidth = ceilDiv(width, factorX);
    phaseHeight = ceilDiv(height, factorY);
    for (int i = 0; i < phaseCount(); ++i) phaseImages[i] = new GIMG<float>(phaseWidth, phaseHeight);
}

// Inverts index = planeCount * (factorX * j + k) + p: planes vary fastest, then k, then j. With
// factorX = 2 and planeCount = 3, index 10 gives j = 10 / 2 / 3 = 1, rest = 10 - 6 = 4, k = 4 / 3
// = 1 and plane 1.
int CPhaseSplit::indexToPhase(int index, int* xPhase, int* yPhase, int* plane) const {
    const int j = index / factorX / planeCount;
    const int rest = index - factorX * planeCount * j;
    const int k = rest / planeCount;
    *yPhase = j;
    *xPhase = k;
    *plane = rest - planeCount * k;
    return k;
}

int CPhaseSplit::average(int count, GIMG<float>** destinations) {
    if (count != planeCount || phaseCount() == 0 || !usableImages(destinations, count)) return 4;
    // A smaller destination is fine and averages just that part of the phases; a larger one would
    // make the sums read past them.
    for (int p = 0; p < count; ++p)
        if (destinations[p]->roiWidth > phaseWidth || destinations[p]->roiHeight > phaseHeight) return 4;
    const float scale = (1.0f / static_cast<float>(factorY)) / static_cast<float>(factorX);
    for (int p = 0; p < count; ++p) {
        GIMG<float>& d = *destinations[p];
        const prim::Size roi = d.roiSize();
        d.status = prim::set(0.0f, d.data, d.step, roi);
        for (int j = 0; j < factorY; ++j)
            for (int k = 0; k < factorX; ++k) {
                const GIMG<float>& src = *phase(p, k, j);
                d.status = prim::addInPlace(src.data, src.step, d.data, d.step, roi);
            }
        d.status = prim::mulC(scale, d.data, d.step, roi);
    }
    return 0;
}

int CPhaseSplit::merge(int count, GIMG<float>** planes) {
    if (count != planeCount || phaseCount() == 0 || !wholeImagesOfOneSize(planes, count)) return 4;
    if (factorX < 2 || factorX > 4) return 7;
    // Counts whole groups only: width 7 with factorX 2 gives 3 although the phases are 4 wide.
    // mergeInterleaved adds the leftover column itself, whereas mergeStrided leaves leftover
    // columns and rows of the plane as they are.
    const int cols = std::min(planes[0]->width / factorX, phaseWidth);
    const int rows = std::min(planes[0]->height / factorY, phaseHeight);
    for (int p = 0; p < count; ++p) {
        if (factorX == 2) mergeInterleaved(*planes[p], p, cols, rows);
        else mergeStrided(*planes[p], p, cols, rows);
    }
    return 0;
}

// Row r of phases (0, j) and (1, j) woven into plane row j + fy r, the
// plane's last column of an odd width from phase (0, j).
void CPhaseSplit::mergeInterleaved(GIMG<float>& plane, int p, int cols, int rows) {
    const int w = plane.width, h = plane.height;
    for (int j = 0; j < factorY; ++j) {
        const GIMG<float>& even = *phase(p, 0, j);
        const GIMG<float>& odd = *phase(p, 1, j);
        // Goes one row past the whole groups to reach a partial last one. With h = 7 and factorY =
        // 2, rows is 3 and r = 3 still writes row 6 for j = 0, while j = 1 stops because row 7
        // does not exist.
        for (int r = 0; r <= rows && r < phaseHeight && j + factorY * r < h; ++r) {
            float* dst = prim::rowAt(plane.base, plane.step, j + factorY * r);
            if (cols > 0) plane.status = prim::vectorInterleave(even.row(r), odd.row(r), dst, cols);
            if (w % 2 == 1) dst[w - 1] = even.row(r)[phaseWidth - 1];
        }
    }
}

// Phase (k, j) at (x, y) to column fx x + k, row j + fy y, over the whole
// phase columns and rows.
void CPhaseSplit::mergeStrided(GIMG<float>& plane, int p, int cols, int rows) {
    if (cols < 1 || rows < 1) return;
    for (int j = 0; j < factorY; ++j)
        for (int k = 0; k < factorX; ++k) {
            const GIMG<float>& src = *phase(p, k, j);
            float* dst = prim::pixelAt(plane.base, plane.step, k, j);
            // Scaling the target's row step by factorY and its pixel stride by factorX turns a
            // plain copy into a scatter over every factorX-th column and factorY-th row.
            plane.status = prim::copyChannel(src.data, src.step, 1, dst, plane.step * factorY, factorX, {cols, rows});
        }
}

}  // namespace qv
