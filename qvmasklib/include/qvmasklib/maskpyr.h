// A colour guide (three 8-bit planes) and two 8-bit masks at up to six
// resolutions. Level 0 is the caller's images (borrowed, never freed); each
// level k of 1 .. `levels` is owned and has ceil(w / 2) x ceil(h / 2) of the
// second mask's region at level k - 1. The guide planes are smoothed by the
// 3x3 Gaussian before every halving; the masks are not: level k of a mask
// holds the pixels (2^k x, 2^k y) of level 0, an odd size's last column
// (row) repeating the one before it.
//
// upsampleLevel carries the second mask one level down, guided by the finer
// level's colour planes (joint 2x upsampling, sigma 9); what the two masks
// hold is up to the caller.
#pragma once

#include "qvutils/img.h"

namespace qv {

class MaskPyr {
public:
    MaskPyr();
    ~MaskPyr();
    MaskPyr(const MaskPyr&) = delete;
    MaskPyr& operator=(const MaskPyr&) = delete;

    // Returns 1, the pyramid unchanged, for levels outside 0..5, a null
    // image or guide array, an image without pixels or with a row step
    // shorter than its width, or a guide plane smaller than the second mask
    // (the upsampling reads the guide wherever the mask is); else drops
    // the previous pyramid, builds and returns 0. An image that cannot be
    // made raises 112, 113 or 102 (103: a work image's guard row changed);
    // `levels` then counts the levels completed before, which stay owned.
    int build(GIMG<unsigned char>* const guide[3], GIMG<unsigned char>* firstMask, GIMG<unsigned char>* secondMask,
              int levels);

    // The second mask of level L - 1 becomes the upsampled second mask of
    // level L, L = min(level, levels); nothing for L <= 0. Positions the
    // upsampler does not write keep their contents.
    void upsampleLevel(int level);

    int levels = -1;
    // [0], [1], [2]: guide planes; [3]: first mask; [4]: second mask; by level.
    GIMG<unsigned char>* planes[5][6] = {};

private:
    void clear();
};

// target(x, y) = source(2x, 2y) (with smoothing: of the source's 3x3
// Gaussian, its one-pixel frame unsmoothed) for x below min(source width /
// 2, target width) and y likewise, regions' sizes; a source one pixel wide
// (high) gives its column (row) 0. Returns 1; 0, with the target
// untouched, for a null image, one without pixels or one whose row step is
// shorter than its width.
int CDnsampleQV2X(GIMG<unsigned char>* source, GIMG<unsigned char>* target, bool smooth);

}  // namespace qv
