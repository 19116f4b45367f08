// Gaussian or Laplacian pyramid of one float plane with the 5 x 5 Gaussian
// reduction and expansion (prim::pyrDownGauss5x5 / pyrUpGauss5x5).
//
// The plane is first padded, by repeating its last column and row, to a
// width and height divisible by 2^levels, so that every level is exactly
// half the one below. A Gaussian pyramid keeps the reduced levels; a
// Laplacian pyramid keeps at every level but the coarsest the level minus
// the expansion of the next one, and the coarsest level itself. Callers
// read and write the levels directly (level i is levelImages[i]) between
// build and collapse.
//
// Failures: image creation raises 112, 113 or 102; the pyramid then holds
// no image (the next build makes them again). Refusals: 4 (level count or
// index, a Laplacian pyramid for getDetail, nothing built) and 2 (size, or
// a plane that is not usable: see entrychecks.h).
#pragma once

#include "qvutils/img.h"

namespace qv {

class CLapPyramid {
public:
    static constexpr int kMaxLevels = 7;

    CLapPyramid() = default;
    ~CLapPyramid();
    CLapPyramid(const CLapPyramid&) = delete;
    CLapPyramid& operator=(const CLapPyramid&) = delete;

    // Deletes every level image (guard rows checked: 103).
    void release();

    // 4, with nothing changed, for levels outside 1..7; else builds and
    // returns 0. The images are reused when the padded size, the level
    // count and the kind are those of the last build.
    int build(GIMG<float>& plane, int levels, bool laplacian);
    // A Laplacian pyramid is first turned back into Gaussian levels in
    // place (it keeps its kind, so a second collapse adds the expansions
    // again); then level 0 goes to out, cropped to the smaller width and
    // height. 0, or 4 when nothing is built.
    int collapse(GIMG<float>& out);
    // On a Gaussian pyramid: out = level index - the expansion of level
    // index + 1, and level index becomes that expansion. 4 for a Laplacian
    // pyramid or an index outside 0 .. levels - 1, 2 when out's region is
    // not the level's size; both with nothing changed. Else 0.
    int getDetail(int index, GIMG<float>& out);
    // Level images 0 .. levels of (width, height) halved per level, without
    // padding, made over whatever the pyramid held.
    void allocate(int width, int height);

    // The padded size of a plane for a level count (2^levels divides it);
    // 0 x 0 for a level count outside 0..7 or a size beyond 32 bits.
    static prim::Size paddedSize(int width, int height, int levels);

    bool laplacian = false;
    int levels = 0;
    GIMG<float>* levelImages[8] = {};

private:
    bool built() const;
    void expandInto(int coarse, GIMG<float>& fine) const;
};

}  // namespace qv
