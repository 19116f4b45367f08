// Area openings of an 8-bit plane by flooding its max-tree, without keeping
// the tree: the working form of the max-tree area filter.
//
// The plane is flooded with one queue per grey level, always at the highest
// level that the flooded part touches: a pixel's neighbours at or below the
// current level are queued at their level, and the first neighbour above it
// is entered at once (the pixel is queued again to look at its remaining
// neighbours later). The nodes being filled form a chain of rising levels; a
// node is complete when nothing queued is left at its level or above, and
// then goes into its parent, the next node down the chain (made at the level
// now reached when there is none between). The pixels at the plane's
// minimum are the root's own and are never queued: the flood starts afresh
// in each connected part of the pixels above the minimum, and each part's
// nodes go into the root. A flat region at the plane's maximum, where no
// neighbour can be higher, is claimed a row run at a time (a black border
// is such a region for a closing). This is the component tree of the upper
// level sets, the same for any flooding order, so each node's area is exact.
//
// A node of at least lambda pixels keeps its level; a smaller one takes
// the new level of its parent. Since areas grow towards the root, a pixel's
// result is the level of its nearest enclosing node of at least lambda
// pixels, and it is known as soon as that node has grown that far: the
// pixels of nodes still below lambda wait in one list in the order of the
// chain, each node's share at its end, and are written when their node, or
// a node they are passed down to, reaches lambda. Pixels of large nodes keep
// their level and are never written, so an output that starts as the plane
// itself (or a copy of it) ends as the opening, and the working memory is a
// copy of the plane (whose cells take the minimum once queued, which marks
// them) and what waits: no node or pixel records.
//
// A plane whose rows are mostly long runs of one level is flooded the same
// way over its row runs, a run standing for its pixels: fewer steps, the
// same nodes and areas. The runs (fourteen bytes each, a byte for the level and
// four while waiting) live in the same working memory.
//
// The root keeps its level or gives 0, as the caller asks: with 0 the rule
// is the max-tree's direct rule (MaxTreeFilterDirect), with its level it is
// an exact area opening whatever the plane's minimum.
#pragma once

#include <cstdint>

#include "qvenhlib/maxtree.h"

namespace qv {

// One threshold's result, written into a plane of the source's size that
// holds the source's values when the call starts (it may be the source).
struct AreaOpeningOutput {
    std::uint64_t lambda;
    std::uint8_t* data;
    int step;
};

// Opens the width x height pixels at `src` (row step `step`), or the closing
// through 255 - src when `inverted` (outputs then hold and receive plane
// values, not inverted ones), for one or two thresholds at once. Runs on the
// calling thread. False, with the outputs unchanged, when the working memory
// cannot be had, the plane is too large to index (beyond 2^31 pixels), the
// count is outside 0..2, or the plane or an output lacks pixels or has rows
// closer than a row (entrychecks.h).
bool areaOpening(const std::uint8_t* src, int step, int width, int height, bool inverted, bool rootKeepsLevel,
                 const AreaOpeningOutput* outputs, int count, MaxTreeWorkspace& memory);

// The working memory areaOpening reserves for a width x height plane (most
// of it is only touched as far as the flood needs it).
std::uint64_t areaOpeningBytes(std::uint64_t width, std::uint64_t height, int outputs);

// The common case: `image` opened (closed when `inverted`) in place; false
// without an image.
bool areaOpeningInPlace(IMG<unsigned char, 1>* image, std::uint64_t lambda, bool inverted, bool rootKeepsLevel,
                        MaxTreeWorkspace& memory);

namespace areaflood_test_hooks {
// 1: every plane is flooded by its row runs; 0: by its pixels; negative:
// each plane as its runs suggest (the default).
void floodByRuns(int mode);
}  // namespace areaflood_test_hooks

}  // namespace qv
