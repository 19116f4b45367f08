// Two pyramids of 16-bit planes above a caller's pair of base planes: guide
// levels (smoothed and decimated copies of the base guide) and result levels
// of the same sizes for the caller to fill. upsampleLevel carries a result
// level down one step with the joint 2x upsampler, guided by the guide level
// of the finer size.
//
// Level 0 of both arrays is borrowed (never freed here; the two base planes
// have one size and their regions are their whole images); levels 1 ..
// `levels` are owned, each ceil(W / 2) x ceil(H / 2) of the level below.
#pragma once

#include "qvutils/img.h"

namespace qv {

class DetailPyr {
public:
    DetailPyr();
    ~DetailPyr();
    DetailPyr(const DetailPyr&) = delete;
    DetailPyr& operator=(const DetailPyr&) = delete;

    // Forgets the base planes and deletes the owned levels; levels -1. A
    // level whose guard row was overwritten raises 103 once all are freed.
    void release();

    // n levels above the two base planes. Returns 1, changing nothing, when n
    // is outside 0..3 or the base planes are not two usable whole images
    // (entrychecks.h) of one size; else 0. An image that cannot be made raises its code;
    // `levels` then counts the levels completed before it.
    int build(GIMG<unsigned short>* baseGuide, GIMG<unsigned short>* baseResult, int n);

    // result[L' - 1] receives the joint upsampling of result[L'] guided by
    // guide[L' - 1] (sigma 1024), L' = min(L, levels); nothing for L <= 0 or
    // without levels. Unwritten positions keep their contents.
    void upsampleLevel(int L);

    int levels = -1;
    GIMG<unsigned short>* guide[4] = {};
    GIMG<unsigned short>* result[4] = {};
};

}  // namespace qv
