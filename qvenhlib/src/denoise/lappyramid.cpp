/*
 * Splits a plane into a pyramid of levels, each half the size of the one before, and puts it
 * together again. The plane is first padded so that every halving is exact; in Laplacian mode each
 * level but the coarsest then keeps only its difference from the enlarged next one. Collapsing
 * adds these differences back, while a plain pyramid hands out its differences one level at a
 * time. Both work inside the stored levels, so they use up what build made. The images are reused
 * by later builds of the same shape.
 */
#include "qvenhlib/denoise/lappyramid.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include "prim/arith.h"
#include "prim/copy.h"
#include "prim/pyramid.h"
#include "qvutils/borders.h"
#include "qvutils/entrychecks.h"

namespace qv {

// Plain deletes, without the guard checks of release(): those can raise, which a destructor must
// not.
CLapPyramid::~CLapPyramid() {
    for (GIMG<float>*& level : levelImages) {
        delete level;
        level = nullptr;
    }
}

void CLapPyramid::release() {
    // Every image is deleted even when a guard check raises on the way.
    struct Rest {
        CLapPyramid& p;
        ~Rest() {
            for (GIMG<float>*& level : p.levelImages) {
                delete level;
                level = nullptr;
            }
        }
    } rest{*this};
    for (GIMG<float>*& level : levelImages) releaseAndDelete(level);
}

prim::Size CLapPyramid::paddedSize(int width, int height, int levels) {
    if (levels < 0 || levels > kMaxLevels) return {0, 0};
    const std::int64_t f = std::int64_t{1} << levels;
    // Rounds up to a multiple of 2^levels and leaves exact multiples alone: with 3 levels, 1001
    // becomes 8 x 126 = 1008 and 752 stays. In 64 bits the result cannot wrap before the range
    // test below.
    const auto pad = [f](std::int64_t n) { return n % f == 0 ? n : f * (n / f + 1); };
    const std::int64_t w = pad(width), h = pad(height);
    if (w > std::numeric_limits<int>::max() || h > std::numeric_limits<int>::max()) return {0, 0};
    return {static_cast<int>(w), static_cast<int>(h)};
}

bool CLapPyramid::built() const {
    if (levels < 1 || levels > kMaxLevels) return false;
    for (int i = 0; i <= levels; ++i)
        if (!levelImages[i]) return false;
    return true;
}

// Expects empty slots, since it overwrites the pointers. If an allocation throws, the images
// already made are held in levelImages, where build's handler finds them.
void CLapPyramid::allocate(int width, int height) {
    for (int i = 0; i <= levels; ++i) levelImages[i] = new GIMG<float>(width >> i, height >> i);
}

void CLapPyramid::expandInto(int coarse, GIMG<float>& fine) const {
    const GIMG<float>& c = *levelImages[coarse];
    fine.status = prim::pyrUpGauss5x5(c.data, c.step, c.size(), fine.data, fine.step);
}

int CLapPyramid::build(GIMG<float>& plane, int levels, bool laplacian) {
    if (levels < 1 || levels > kMaxLevels) return 4;
    if (!usableImage(plane)) return 2;
    const bool changed = levels != this->levels || laplacian != this->laplacian;
    // Set only after the comparison above, but before built() and allocate(), which read the
    // member and not the argument.
    this->levels = levels;
    this->laplacian = laplacian;
    const prim::Size padded = paddedSize(plane.width, plane.height, levels);
    try {
        const GIMG<float>* first = levelImages[0];
        if (changed || !first || first->width != padded.width || first->height != padded.height || !built()) {
            release();
            allocate(padded.width, padded.height);
        }
        padReplicate_32f(&plane, levelImages[0]);
        // The coarse level is made while the fine one still holds its smoothed samples, and only
        // then is the fine one reduced to a difference. The next round therefore starts from
        // smoothed samples again, and the last level stays a smoothed image.
        for (int i = 0; i < levels; ++i) {
            GIMG<float>& fine = *levelImages[i];
            GIMG<float>& coarse = *levelImages[i + 1];
            coarse.status = prim::pyrDownGauss5x5(fine.data, fine.step, fine.size(), coarse.data, coarse.step);
            if (!laplacian) continue;
            GIMG<float> expanded(fine.width, fine.height);
            expandInto(i + 1, expanded);
            fine.status = prim::subInPlace(expanded.data, expanded.step, fine.data, fine.step, fine.size());
            expanded.release();
        }
    } catch (...) {
        // Leave no half-made pyramid behind; a guard failure met while
        // cleaning up must not hide the first error.
        try {
            release();
        } catch (...) {
        }
        throw;
    }
    return 0;
}

int CLapPyramid::collapse(GIMG<float>& out) {
    if (!built()) return 4;
    if (!usableImage(out)) return 2;
    if (laplacian) {
        // Runs from coarse to fine, because level i + 1 must be whole again before it is enlarged:
        // a stored difference of 2 on an enlarged value of 8 gives back 10.
        for (int i = levels - 1; i >= 0; --i) {
            GIMG<float>& fine = *levelImages[i];
            GIMG<float> expanded(fine.width, fine.height);
            expandInto(i + 1, expanded);
            fine.status = prim::addInPlace(expanded.data, expanded.step, fine.data, fine.step, fine.size());
            expanded.release();
        }
    }
    const GIMG<float>& level0 = *levelImages[0];
    // Drops the padding at the right and bottom; a larger output keeps its own samples beyond
    // level 0.
    const prim::Size size{std::min(level0.width, out.roiWidth), std::min(level0.height, out.roiHeight)};
    out.status = prim::copy(level0.data, level0.step, out.data, out.step, size);
    return 0;
}

int CLapPyramid::getDetail(int index, GIMG<float>& out) {
    if (laplacian || !built() || index < 0 || index >= levels) return 4;
    GIMG<float>& level = *levelImages[index];
    if (out.roiWidth != level.width || out.roiHeight != level.height || !usableImage(out)) return 2;
    out.status = prim::copy(level.data, level.step, out.data, out.step, out.roiSize());
    // The level doubles as the buffer for the enlarged next one, so its own samples are gone
    // afterwards. Each index can thus be read once per build, and in rising order: taking 1 before
    // 0 would compute detail 0 from an already overwritten level 1.
    expandInto(index + 1, level);
    out.status = prim::subInPlace(level.data, level.step, out.data, out.step, out.roiSize());
    return 0;
}

}  // namespace qv
