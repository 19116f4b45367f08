/*
 * Builds a pyramid of guide planes, each half the size of the one before, with a result plane of
 * equal size beside each. build fills the guides only; the caller then writes a coarse result, and
 * upsampleLevel brings it up one level under the finer guide. Level 0 is borrowed from the caller
 * and must outlive its use here, while levels 1 to 3 are owned and freed by release or the
 * destructor.
 */
#include "qvenhlib/detail/detailpyr.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "prim/copy.h"
#include "prim/filter.h"
#include "qvenhlib/detail/upsample2x.h"
#include "qvutils/entrychecks.h"
#include "qvutils/parallel.h"

namespace qv {
namespace {

using Plane = GIMG<unsigned short>;

// The 3x3 Gaussian of the region's interior; its one-pixel ring is copied.
void smoothInto(const Plane& src, Plane* dst) {
    const int w = src.roiWidth, h = src.roiHeight;
    // The mask needs a neighbour on each side, so planes under three samples wide or high are only
    // copied.
    if (w >= 3 && h >= 3)
        dst->status = prim::filterGauss(src.row(1) + 1, src.step, dst->row(1) + 1, dst->step, {w - 2, h - 2},
                                        prim::GaussMask::Size3x3);
    prim::copy(src.row(0), src.step, dst->row(0), dst->step, {w, 1});
    prim::copy(src.row(h - 1), src.step, dst->row(h - 1), dst->step, {w, 1});
    for (int y = 1; y < h - 1; ++y) {
        dst->row(y)[0] = src.row(y)[0];
        dst->row(y)[w - 1] = src.row(y)[w - 1];
    }
}

// level(x, y) = smoothed(2x, 2y); an odd size's last column and row repeat
// the ones before them. A level one sample wide or high, which has none
// before it, takes the smoothed plane's first column or row.
void decimateInto(const Plane& smoothed, Plane* level, bool oddWidth, bool oddHeight) {
    const int w = level->roiWidth, h = level->roiHeight;
    // A width of 5 gives a level 3 wide: columns 0 and 2 are sampled, and the third repeats the
    // second. The lower bound of 1 covers a plane one sample wide.
    const int nx = std::max(std::min(smoothed.roiWidth / 2, w), 1);
    const int ny = std::max(std::min(smoothed.roiHeight / 2, h), 1);
    const auto row = [&](int y) {
        const unsigned short* s = smoothed.row(2 * y);
        unsigned short* d = level->row(y);
        for (int x = 0; x < nx; ++x) d[x] = s[2 * x];
        if (oddWidth && w >= 2) d[w - 1] = d[w - 2];
    };
    // Rows can run in parallel because each call writes only its own row.
    if (prim::detail::worthThreads({nx, ny})) {
        parallelFor(0, ny, row);
    } else {
        for (int y = 0; y < ny; ++y) row(y);
    }
    // Must follow the loop, since it copies a finished row.
    if (oddHeight && h >= 2)
        std::memcpy(level->row(h - 1), level->row(h - 2), static_cast<std::size_t>(w) * sizeof(unsigned short));
}

}  // namespace

DetailPyr::DetailPyr() = default;

DetailPyr::~DetailPyr() {
    // Starts at 1 because level 0 belongs to the caller.
    for (int k = 1; k < 4; ++k) {
        delete guide[k];
        delete result[k];
    }
}

// Empties the object before freeing anything, so it is already in its unbuilt state, with levels
// at -1, if the error is raised at the end.
void DetailPyr::release() {
    guide[0] = result[0] = nullptr;
    std::unique_ptr<Plane> owned[6];
    for (int k = 1; k < 4; ++k) {
        owned[2 * (k - 1)].reset(guide[k]);
        owned[2 * (k - 1) + 1].reset(result[k]);
        guide[k] = result[k] = nullptr;
    }
    levels = -1;
    // Every level is freed whatever one of them reports.
    bool damaged = false;
    for (auto& p : owned) {
        if (!p) continue;
        try {
            p->release();
        } catch (int) {
            damaged = true;
        }
        p.reset();
    }
    if (damaged) raiseCode(kErrGuardRow);
}

// Returns 1 for unusable arguments and leaves an existing pyramid as it was; 0 means success. Both
// planes must have equal sizes and regions that span them fully. n = 0 is valid and keeps level 0
// alone.
int DetailPyr::build(Plane* baseGuide, Plane* baseResult, int n) {
    if (n < 0 || n > 3 || !usableImage(baseGuide) || !usableImage(baseResult) ||
        !(baseGuide->size() == baseResult->size()) || !(baseGuide->roiSize() == baseGuide->size()) ||
        !(baseResult->roiSize() == baseResult->size()))
        return 1;
    release();
    guide[0] = baseGuide;
    result[0] = baseResult;
    levels = 0;
    for (int k = 1; k <= n; ++k) {
        const int W = result[k - 1]->roiWidth, H = result[k - 1]->roiHeight;
        // Halves round up, so a width of 5 goes to 3, 2 and 1.
        const int w = W / 2 + W % 2, h = H / 2 + H % 2;
        guide[k] = new Plane(w, h);
        {
            const Plane& finer = *guide[k - 1];
            auto smoothed = std::make_unique<Plane>(finer.roiWidth, finer.roiHeight);
            smoothInto(finer, smoothed.get());
            decimateInto(*smoothed, guide[k], W % 2 != 0, H % 2 != 0);
            smoothed->release();
        }
        result[k] = new Plane(w, h);
        // Raised only once both planes exist, so levels does not count a half-made level if an
        // allocation throws.
        levels = k;
    }
    return 0;
}

// Overwrites the result one level finer than L. An L above the built depth starts from the
// coarsest level instead: with one level, L = 2 acts like L = 1.
void DetailPyr::upsampleLevel(int L) {
    if (L <= 0 || levels < 1) return;
    const int top = std::min(L, levels);
    GIMG<unsigned short>* low[1] = {result[top]};
    GIMG<unsigned short>* out[1] = {result[top - 1]};
    GIMG<unsigned short>* guides[1] = {guide[top - 1]};
    CUpSampleQV2X(low, out, 1, guides, 1, 1024.0f);
}

}  // namespace qv
