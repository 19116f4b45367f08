// A 16-bit plane turned in place into a Laplacian pyramid.
//
// Level 0 is the caller's plane; levels 1..n are images of
// ceil(w / 2) x ceil(h / 2) of the level below, made through float copies
// with the pyramid layer operations of prim/pyramid.h and the kernel
// (0.05, 0.25, 0.4, 0.25, 0.05). Building leaves band-pass detail in levels
// 0..n-1 (a level minus the expansion of the next, computed from the float
// reduction) and the low-pass residual in level n; collapsing expands the
// 16-bit levels, so build and collapse return the plane up to the rounding
// of the levels. Float results enter 16 bits rounded to nearest (halves to
// even) and saturated; sums and differences of levels saturate to
// -32768..32767. All sizes are region-of-interest sizes.
//
// A pyramid belongs to one plane and is used by one thread at a time. The
// plane must outlive it; the pyramid never deletes it.
#pragma once

#include "qvutils/img.h"

namespace qv {

class CDnPlanePyramid {
public:
    static constexpr int kMaxLevels = 7;

    // Builds `levels` levels below the plane, modifying the plane in place.
    // More than kMaxLevels, or a plane that is not usable (entrychecks.h):
    // levelCount -1 and nothing built. Allocation
    // failures raise as image allocation does, with nothing kept.
    CDnPlanePyramid(GIMG<short>* plane, int levels);
    ~CDnPlanePyramid();
    CDnPlanePyramid(const CDnPlanePyramid&) = delete;
    CDnPlanePyramid& operator=(const CDnPlanePyramid&) = delete;

    // Writes into `out` the expansion of level L = min(levelCount, maxLevel)
    // to the size of level L - 1 and returns L - 1; 0, with `out` untouched,
    // when L <= 0, when out's region differs in size from level L - 1 or out
    // is not usable, or when a kernel tap is not finite.
    int expandLevel(GIMG<short>& out, int maxLevel);

    // Adds the expansion of the top level into the level below, drops the
    // top level and returns the new levelCount; 0 when there is none.
    int collapseTop();

    // Adds the expansion of level i into level i - 1 and sets level i to 0,
    // keeping it; returns levelCount, or 0 with nothing done when i < 1 or
    // i >= levelCount.
    int foldLevel(int i);

    int levelCount;
    GIMG<short>* levels[kMaxLevels + 1] = {};  // levels[0] the caller's plane, 1.. owned
    float kernel[5] = {0.05f, 0.25f, 0.4f, 0.25f, 0.05f};
    int kernelSize = 5;

private:
    void buildLevel(int i);
    void addExpansionInto(int i);
};

}  // namespace qv
