// The max-tree of an 8-bit plane built in horizontal strips side by side on
// the OpenMP team and joined along the strip boundaries, and the area rules
// over it: the parallel form of the area filter.
//
// Each strip gets its own tree in pixel form, flooded with hierarchical
// queues as MaxTreeCreate does: every pixel points to a parent pixel of its
// own or a lower level. A component of an upper level set is represented
// by the first of its pixels the flood reached (its level root), which
// holds the component's area; its other pixels point to it.
// Neighbouring strips are then joined pixel pair by pixel pair along
// their common boundary: the two paths from the pair towards the roots are
// merged level by level, each node gaining the area the other side brings at
// its level. Rounds of such joins pair strip groups side by side, so every
// join of a round touches its own two groups only. The component tree of a
// plane is unique, so the result does not depend on the number of strips:
// the rules give exactly what MaxTreeFilterDirect and
// MaxTreeFilterSubtractive give on the tree of MaxTreeCreate.
//
// Memory, from a MaxTreeWorkspace: the plane's levels and the rule's result
// (one byte a pixel each), parents, the flood's queues (then the level
// roots by level) and areas (one index each); 14 bytes a pixel with 32-bit
// indices.
#pragma once

#include <cstdint>
#include <vector>

#include "qvenhlib/maxtree.h"

namespace qv {

enum class AreaRule {
    Direct,       // a node smaller than lambda takes its parent's new level, any other keeps its level
    Subtractive,  // ... any other adds its own rise above its parent to the parent's new level
};

template <class Index>
class StripMaxTree {
public:
    explicit StripMaxTree(MaxTreeWorkspace& memory) : memory_(memory) {}

    // Builds the tree of the width x height pixels at `plane` (row step
    // `step`), or of 255 - plane when `inverted`, in `strips` strips (0: one
    // a thread of the team, none under 16384 pixels, one when called inside
    // a parallel region; at most one a row). False when the working memory
    // cannot be had or the plane has more pixels than Index can count.
    bool build(const std::uint8_t* plane, int step, int width, int height, bool inverted = false, int strips = 0);

    // Writes the rule's new level of every pixel's node to `out` (row step
    // `step`; 255 - it when `inverted`). A node of at least lambda pixels
    // counts as large. The root's new level is 0, or its own level when
    // `rootKeepsLevel` (the direct rule is then an exact area opening
    // whatever the plane's minimum). `out` may be the plane built from.
    void apply(std::uint64_t lambda, AreaRule rule, bool rootKeepsLevel, std::uint8_t* out, int step,
               bool inverted = false);

    int strips() const { return strips_; }

private:
    struct Rule {
        std::uint64_t lambda;
        bool subtractive;
        bool rootKeepsLevel;
    };
    Index stripBegin(int s) const;  // first pixel of strip s
    void loadStrip(int s, const std::uint8_t* plane, int step, bool inverted);
    void buildStrip(int s);
    void joinAlongRow(Index row);
    void join(Index a, Index b);
    Index levelRoot(Index p) const;
    std::uint8_t evaluate(Index p, Index begin, Index end, const Rule& rule) const;
    void storeStrip(Index begin, Index end, std::uint8_t* out, int step, bool inverted) const;

    MaxTreeWorkspace& memory_;
    Index width_ = 0, height_ = 0;
    int strips_ = 0;
    std::uint8_t* levels_ = nullptr;
    std::uint8_t* result_ = nullptr;
    Index* parent_ = nullptr;
    Index* order_ = nullptr;
    Index* area_ = nullptr;         // of level roots
    std::vector<Index> rootCount_;  // a strip's level roots lead its part of order_
};

// Working memory of a StripMaxTree of a width x height plane, with the index
// type areaFilterInStrips picks for it.
std::uint64_t stripMaxTreeBytes(std::uint64_t width, std::uint64_t height);

// The tree of the image's width x height pixels (255 - them when
// `inverted`) built in strips, with 32-bit indices when they suffice, and
// the rule applied in place. False, with the image unchanged, when the
// working memory cannot be had.
bool areaFilterInStrips(IMG<unsigned char, 1>* image, std::uint64_t lambda, AreaRule rule, bool rootKeepsLevel,
                        bool inverted, MaxTreeWorkspace& memory);

// Several thresholds from one tree: the tree of `source` (255 - source when
// `invertSource`), then for each output its lambda's result written to its
// image (of the source's size; inverted when it says so). An output image
// may be the source once the outputs before it are written.
struct AreaFilterOutput {
    std::uint64_t lambda;
    IMG<unsigned char, 1>* image;
    bool inverted;
};
bool areaFilterInStrips(IMG<unsigned char, 1>* source, bool invertSource, AreaRule rule, bool rootKeepsLevel,
                        const AreaFilterOutput* outputs, int count, MaxTreeWorkspace& memory);

}  // namespace qv
