// The max-tree (component tree of the upper level sets) of an 8-bit plane
// and the area rules over it: a grey-level area opening that removes every
// bright 4-connected feature smaller than a number of pixels without
// blurring anything else. Closing is opening of the inverted plane.
//
// The tree is built by hierarchical-queue flooding over the 256 levels.
// Every pixel has a status (-1 not reached, -2 queued, else the slot of its
// node within its level), and every level reserves as many node slots as it
// has pixels, so nothing grows during the flood:
//   node of pixel p = nodes[levelBase[level(p)] + status[p]]
// Slots are given in the order nodes are completed; the root, at the
// plane's minimum level, is its own parent. Neighbours are visited right,
// up, left, down.
//
// The structures are templates on the index type: 64-bit indices are the
// general form (the defaults below), 32-bit indices serve planes of fewer
// than 2^31 pixels at about half the memory. The records are plain memory
// from malloc/calloc, released with free; exhaustion gives null results.
#pragma once

#include <cstdint>
#include <type_traits>

#include "qvutils/img.h"

namespace qv {

// A packed 8-bit plane (row step = width) owned by the tree code.
struct GrayPlane {
    std::uint64_t width;
    std::uint64_t height;
    std::uint8_t* pixels;
};

// One first-in first-out queue per level over a shared buffer of N
// entries; the slice of level l starts where levelBase[l] does.
template <class Index>
struct LevelQueueT {
    Index* pixels;
    Index head;  // next entry to pop
    Index tail;  // next free entry
};

template <class Index>
struct MaxTreeNodeT {
    Index parent;  // node index; the root's parent is itself
    Index area;    // pixels of the node's component, descendants included
    std::uint8_t level;
    std::uint8_t newLevel;  // after a rule; 0 until a rule sets it
};

template <class Index>
struct MaxTreeT {
    using Slot = std::make_signed_t<Index>;
    Slot* status;       // N entries
    Index* levelBase;   // 256: first node index of each level
    Index* nodeCount;   // 256: nodes completed at each level
    MaxTreeNodeT<Index>* nodes;  // N
};

using LevelQueue = LevelQueueT<std::uint64_t>;
using MaxTreeNode = MaxTreeNodeT<std::uint64_t>;
using MaxTree = MaxTreeT<std::uint64_t>;

// The levels that hold a node still being filled ("node at level").
class LevelSet {
public:
    void mark(int level) { bits_[level >> 6] |= bit(level); }
    void unmark(int level) { bits_[level >> 6] &= ~bit(level); }
    bool marked(int level) const { return (bits_[level >> 6] & bit(level)) != 0; }
    // The highest marked level below h, or -1.
    int highestBelow(int h) const;

private:
    static std::uint64_t bit(int level) { return std::uint64_t{1} << (level & 63); }
    std::uint64_t bits_[4] = {0, 0, 0, 0};
};

GrayPlane* GrayPlaneCreate(std::uint64_t width, std::uint64_t height);
void GrayPlaneDelete(GrayPlane* plane);

template <class Index = std::uint64_t>
LevelQueueT<Index>* LevelQueuesCreate(Index count, const Index* histogram);
template <class Index>
void LevelQueuesDelete(LevelQueueT<Index>* queues);

// The 4-neighbours of pixel p that exist, in the order right, up, left,
// down; returns how many.
int PixelNeighbours(std::uint64_t width, std::uint64_t count, std::uint64_t p, std::uint64_t out[4]);

// Builds the tree; null when an allocation fails (everything obtained so far
// is released) or the plane has more pixels than the index type can hold.
template <class Index = std::uint64_t>
MaxTreeT<Index>* MaxTreeCreate(const GrayPlane* plane);
template <class Index>
void MaxTreeDelete(MaxTreeT<Index>* tree);

// Floods level h: pops its queue, recurses into higher neighbours, and
// completes one node, whose area (starting from *area) it stores back in
// *area. Returns the parent's level, or -1 for the root.
template <class Index>
int MaxTreeFlood(MaxTreeT<Index>* tree, LevelQueueT<Index>* queues, LevelSet* nodeAtLevel, const GrayPlane* plane,
                 int h, Index* area);

// Rules over a built tree of `in`, writing out[p] = newLevel of p's node.
// Direct: a node smaller than lambda takes its parent's new level, any
// other keeps its level. Subtractive: a node smaller than lambda takes its
// parent's new level, any other adds its own rise above the parent to it.
// The root keeps new level 0.
template <class Index>
void MaxTreeFilterDirect(MaxTreeT<Index>* tree, const GrayPlane* in, GrayPlane* out, std::uint64_t lambda);
template <class Index>
void MaxTreeFilterSubtractive(MaxTreeT<Index>* tree, const GrayPlane* in, GrayPlane* out, std::uint64_t lambda);

// Working memory of the area filter kept from one call to the next, for a
// caller that filters many planes in turn (one workspace a thread). Its
// blocks grow to the largest plane seen and are freed with it.
class MaxTreeWorkspace {
public:
    MaxTreeWorkspace() = default;
    ~MaxTreeWorkspace();
    MaxTreeWorkspace(const MaxTreeWorkspace&) = delete;
    MaxTreeWorkspace& operator=(const MaxTreeWorkspace&) = delete;

    // Block `which` of at least `bytes` bytes, or null when it cannot be had.
    // A block in small pages is mapped afresh and becomes resident only
    // where it is written (never in huge pages): for memory reserved for the
    // worst case and mostly never touched, or for blocks just above a huge
    // page whose rounding would cost more than the faults it saves.
    void* block(int which, std::uint64_t bytes, bool smallPages = false);
    std::uint64_t bytesHeld() const;

    static constexpr int kBlocks = 6;
    // The area filter's largest block (a copy of the plane it works on),
    // which other work may use between two filters.
    static constexpr int kLargestBlock = 0;

private:
    void* blocks_[kBlocks] = {};
    std::uint64_t sizes_[kBlocks] = {};
    bool smallPages_[kBlocks] = {};
};

class MaxTreeFilter {
public:
    // Area opening of the image's width x height pixels from its data
    // pointer, in place: every component of an upper level set smaller than
    // `area` pixels takes the level of its nearest enclosing component of at
    // least `area` pixels. Pixels at the plane's minimum, and components
    // that fall back to it, become 0, so callers shift the minimum to 0
    // first. Runs on the calling thread by flooding the tree without
    // keeping it (areaflood.h). Returns 0, or 7 when working memory cannot
    // be had or the image is missing, lacks pixels or has rows closer than
    // a row (the image is then unchanged).
    int areaFilter(IMG<unsigned char, 1>* image);

    // Working memory one areaFilter call reserves for a plane of that size
    // (most of it is touched only as far as the plane needs).
    static std::uint64_t bytesNeeded(std::uint64_t width, std::uint64_t height);

    double area = 0.0;
    // Optional: where the working memory comes from and stays (else it is
    // allocated and freed within the call). Results do not depend on it.
    MaxTreeWorkspace* workspace = nullptr;
};

namespace maxtree_test_hooks {
// Let `after` allocations of the tree code succeed, then fail one; a
// negative value disarms.
void failAllocation(int after);
}  // namespace maxtree_test_hooks

}  // namespace qv
