/*
 * Builds a max-tree of an 8-bit image, in which a node is a connected region at or above some grey
 * level and its parent is the enclosing region at a lower level, and filters the image by region
 * area. Pixels are counted per level to divide shared node and queue arrays into slices, then a
 * recursive flood from a minimum pixel fills in nodes, areas and parents. The filters give nodes
 * new levels and map them back to pixels through status. A reusable workspace and
 * failure-injecting allocators supply memory.
 */
#include "qvenhlib/maxtree.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <sys/mman.h>

#include "pixelcolumn.h"
#include "prim/memory.h"
#include "qvenhlib/areaflood.h"

namespace qv {
namespace {

// Test hook: 0 disarmed; k > 0: the k-th allocation from now fails.
std::atomic<int> g_countdown{0};

bool injectedFailure() {
    int n = g_countdown.load(std::memory_order_relaxed);
    // The exchange reloads n when another thread got in first, so one count is used up per
    // allocation. The caller that moves the counter from 1 to 0 reports the failure, after which
    // the hook is disarmed.
    while (n > 0)
        if (g_countdown.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) return n == 1;
    return false;
}

// All blocks come from the primitive layer's vector allocation, which puts
// blocks of megabytes on transparent huge pages: a fresh block then takes
// far fewer first-touch page faults, which otherwise cost as much as the
// flood itself.
void* allocateBytes(std::uint64_t bytes) {
    if (injectedFailure()) return nullptr;
    // The vector allocator takes a signed size, so larger requests are refused before the cast
    // could turn them negative. A request for 0 bytes is raised to 1.
    if (bytes > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return nullptr;
    return prim::vectorAllocBytes(static_cast<std::int64_t>(std::max<std::uint64_t>(bytes, 1)));
}

void release(void* block) { prim::vectorFree(block); }

// Small pages mapped on demand, never huge: resident only where written.
void* allocateSmallPages(std::uint64_t bytes) {
    if (injectedFailure()) return nullptr;
    // mmap rejects a length of 0, so that case is answered here.
    if (bytes == 0 || bytes > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return nullptr;
    void* block = mmap(nullptr, static_cast<std::size_t>(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                       -1, 0);
    if (block == MAP_FAILED) return nullptr;
#ifdef MADV_NOHUGEPAGE
    // This is advice, so its result is ignored: if it fails the block still works and may merely
    // occupy more memory.
    madvise(block, static_cast<std::size_t>(bytes), MADV_NOHUGEPAGE);
#endif
    return block;
}

// Unmapping needs the length used for mapping, so the caller has to keep it beside the pointer.
void releaseSmallPages(void* block, std::uint64_t bytes) {
    if (block) munmap(block, static_cast<std::size_t>(bytes));
}

template <class T>
T* allocate(std::uint64_t count) {
    // Dividing the limit instead of multiplying the count detects an overflow before it can yield
    // a block that is too small.
    if (count > std::numeric_limits<std::uint64_t>::max() / sizeof(T)) return nullptr;
    return static_cast<T*>(allocateBytes(count * sizeof(T)));
}

template <class T>
T* allocateZeroed(std::uint64_t count) {
    // At least one element is allocated and cleared, even for a count of 0.
    T* block = allocate<T>(std::max<std::uint64_t>(count, 1));
    if (block) std::memset(static_cast<void*>(block), 0, std::max<std::uint64_t>(count, 1) * sizeof(T));
    return block;
}

constexpr int kLevels = 256;

// The 4-neighbours of p (x = p mod width) that exist: right, up, left, down.
template <class Index, class Visit>
inline void forEachNeighbour(Index p, Index x, Index width, Index count, Visit&& visit) {
    // The tests come before the arithmetic because Index is unsigned and p - width or p - 1 would
    // wrap. With width 4 and count 12, pixel 7 (x = 3) has no right neighbour and visits 3, 6 and
    // 11.
    if (x + 1 < width) visit(p + 1);
    if (p >= width) visit(p - width);
    if (x > 0) visit(p - 1);
    if (p + width < count) visit(p + width);
}

// Everything the recursive flood reads, gathered once per tree.
template <class Index>
struct Flood {
    using Slot = typename MaxTreeT<Index>::Slot;
    // column is initialised from the member width, so width must stay declared before column.
    Flood(MaxTreeT<Index>* tree, LevelQueueT<Index>* queues, LevelSet* marked, const GrayPlane* plane)
        : status(tree->status), levelBase(tree->levelBase), nodeCount(tree->nodeCount), nodes(tree->nodes),
          queues(queues), marked(marked), pixels(plane->pixels), width(static_cast<Index>(plane->width)),
          count(static_cast<Index>(plane->width * plane->height)), column(width) {}

    int level(int h, Index* area);

    // Per pixel: -1 not reached, -2 waiting in a queue, otherwise the number of its node within
    // its own level. Adding levelBase of that level gives the index into nodes.
    Slot* status;
    const Index* levelBase;
    Index* nodeCount;
    MaxTreeNodeT<Index>* nodes;
    LevelQueueT<Index>* queues;
    // Levels with waiting pixels or an unfinished node; a finished node looks here for its
    // parent's level.
    LevelSet* marked;
    const std::uint8_t* pixels;
    Index width;
    Index count;
    Column<Index> column;
};

// Completes one node of level h and returns the next lower marked level, or -1 at the root. On
// entry area holds the pixels of higher regions already found inside this node, on return the
// whole total. For the row 1 3 2, flooding starts at level 1; level 3 finishes with area 1 and
// returns 2, level 2 takes that over and finishes with area 2, and level 1 ends with area 3.
// Nested calls have rising levels, so the recursion is at most 256 deep.
template <class Index>
int Flood<Index>::level(int h, Index* area) {
    Index a = *area;
    LevelQueueT<Index>& queue = queues[h];
    // Nested floods work on higher levels only, so this level's node count
    // (the slot being filled) holds still during the loop.
    const Slot slot = static_cast<Slot>(nodeCount[h]);
    auto reach = [&](Index q) {
        // A pixel loses its -1 before any recursion, so it is queued at most once. That keeps a
        // level's queue within its slice, which has room for exactly the pixels of that level.
        if (status[q] != -1) return;
        const int lq = pixels[q];
        LevelQueueT<Index>& target = queues[lq];
        target.pixels[target.tail++] = q;
        status[q] = -2;
        marked->mark(lq);
        if (lq > h) {
            Index child = 0;
            // A higher neighbour must be finished before level h goes on. The flood may return to
            // levels between lq and h, whose nodes then take over child's area. Level h stays
            // marked meanwhile, so the search downwards cannot pass it and the loop ends.
            int m = lq;
            do m = level(m, &child);
            while (m != h);
            a += child;
        }
    };
    // The tail is read afresh on each pass, because nested floods can append pixels of level h to
    // this queue.
    while (queue.head != queue.tail) {
        const Index p = queue.pixels[queue.head++];
        status[p] = slot;
        ++a;
        forEachNeighbour(p, column(p), width, count, reach);
    }
    const Index completed = ++nodeCount[h];
    const int m = marked->highestBelow(h);
    Index k, parent;
    if (m >= 0) {
        k = levelBase[h] + completed - 1;
        parent = levelBase[m] + nodeCount[m];  // the node of level m still being filled
    } else {
        // No lower level is marked, so this is the root: the flood began at the minimum, where
        // there is a single node. A node that is its own parent marks the top of the tree.
        k = parent = levelBase[h];
    }
    nodes[k] = {parent, a, static_cast<std::uint8_t>(h), 0};
    // If the mark stayed, a later flood from above would return to this level and find an empty
    // queue.
    marked->unmark(h);
    *area = a;
    return m;
}

void histogram256(const std::uint8_t* pixels, std::uint64_t count, std::uint64_t out[kLevels]) {
    // Four partial counts keep successive equal pixels from waiting on
    // each other.
    std::uint64_t part[4][kLevels] = {};
    std::uint64_t i = 0;
    for (; i + 4 <= count; i += 4) {
        ++part[0][pixels[i]];
        ++part[1][pixels[i + 1]];
        ++part[2][pixels[i + 2]];
        ++part[3][pixels[i + 3]];
    }
    // Up to three leftover pixels go to the first part: with 10 pixels the loop above takes 8 and
    // this one takes 2.
    for (; i < count; ++i) ++part[0][pixels[i]];
    for (int l = 0; l < kLevels; ++l) out[l] = part[0][l] + part[1][l] + part[2][l] + part[3][l];
}

template <class Index>
bool fitsIndex(std::uint64_t count) {
    // The limit is that of Slot, not of Index, because status stores node numbers in the same type
    // as the marks -1 and -2.
    return count < static_cast<std::uint64_t>(std::numeric_limits<typename MaxTreeT<Index>::Slot>::max());
}

// Direct or subtractive new levels, levels visited upwards so a parent's
// value is final before its children read it; then every pixel's value.
template <class Index, bool Subtractive>
void applyRule(MaxTreeT<Index>* tree, const GrayPlane* in, GrayPlane* out, std::uint64_t lambda) {
    MaxTreeNodeT<Index>* nodes = tree->nodes;
    for (int l = 0; l < kLevels; ++l) {
        // A level's slice has room for one node per pixel but is usually not full, so the end
        // comes from nodeCount.
        const Index first = tree->levelBase[l], end = first + tree->nodeCount[l];
        for (Index k = first; k < end; ++k) {
            MaxTreeNodeT<Index>& node = nodes[k];
            if (node.parent == k) continue;
            const MaxTreeNodeT<Index>& parent = nodes[node.parent];
            // Areas include all higher regions inside, so below a removed node everything is
            // removed too. In a chain with areas 40, 6 and 2 and lambda 10, the last two both end
            // up with the new level of the first.
            if (node.area < lambda) node.newLevel = parent.newLevel;
            else if (Subtractive) node.newLevel = static_cast<std::uint8_t>(parent.newLevel + (node.level - parent.level));
            else node.newLevel = node.level;
        }
    }
    // in must hold the image the tree was built from, since its levels and status together select
    // the node. A pixel is read before it is written, so out may be the same plane.
    const std::uint64_t count = in->width * in->height;
    const std::uint8_t* levels = in->pixels;
    const auto* status = tree->status;
    const Index* base = tree->levelBase;
    for (std::uint64_t p = 0; p < count; ++p)
        out->pixels[p] = nodes[base[levels[p]] + static_cast<Index>(status[p])].newLevel;
}

// Points the 256 queues into one buffer, level l's slice where levelBase[l]
// starts.
template <class Index>
void initLevelQueues(LevelQueueT<Index>* queues, Index* buffer, const Index* counts) {
    // The counts 2, 0, 3 give starts 0, 2 and 2; head and tail count from the start of the slice.
    // The buffer must hold the sum of all counts.
    Index start = 0;
    for (int l = 0; l < kLevels; ++l) {
        queues[l] = {buffer + start, 0, 0};
        start += counts[l];
    }
}

template <class Index>
void levelCounts(const GrayPlane* plane, Index counts[kLevels]) {
    std::uint64_t histogram[kLevels];
    histogram256(plane->pixels, plane->width * plane->height, histogram);
    for (int l = 0; l < kLevels; ++l) counts[l] = static_cast<Index>(histogram[l]);
}

// The flood over records the caller has provided: status (N), levelBase and
// nodeCount (256 each), nodes (N), and queues set up from the counts.
template <class Index>
void buildTree(const GrayPlane* plane, MaxTreeT<Index>* tree, LevelQueueT<Index>* queues, const Index* counts) {
    using Slot = typename MaxTreeT<Index>::Slot;
    const std::uint64_t count = plane->width * plane->height;
    std::memset(tree->status, 0xFF, count * sizeof(Slot));  // every status -1
    Index base = 0;
    for (int l = 0; l < kLevels; ++l) {
        // The bases are running sums of the pixel counts. A level cannot have more nodes than
        // pixels, so the slices do not overlap and one array of N nodes is enough.
        tree->levelBase[l] = base;
        tree->nodeCount[l] = 0;
        base += counts[l];
    }
    if (count == 0) return;
    // The first pixel of the minimum level in raster order.
    const std::uint8_t* pixels = plane->pixels;
    const Index start = static_cast<Index>(std::min_element(pixels, pixels + count) - pixels);
    const int minimum = pixels[start];
    LevelSet nodeAtLevel;
    // The start pixel gets by hand what reach does for the others: status -2, a marked level and a
    // place in the queue.
    tree->status[start] = -2;
    nodeAtLevel.mark(minimum);
    queues[minimum].pixels[queues[minimum].tail++] = start;
    Index area = 0;
    MaxTreeFlood(tree, queues, &nodeAtLevel, plane, minimum, &area);
}

}  // namespace

int LevelSet::highestBelow(int h) const {
    if (h <= 0) return -1;
    const int top = h - 1;
    int word = top >> 6;
    const int b = top & 63;
    // Keeps the bits up to and including b. Bit 63 is treated separately because shifting by 64 is
    // undefined. For h = 70 with levels 66 and 70 marked, top is 69, so bits 0 to 5 of word 1
    // remain and the result is 64 + 2 = 66.
    std::uint64_t bits = bits_[word] & (b == 63 ? ~std::uint64_t{0} : (std::uint64_t{1} << (b + 1)) - 1);
    while (true) {
        if (bits) return word * 64 + 63 - __builtin_clzll(bits);
        if (--word < 0) return -1;
        bits = bits_[word];
    }
}

GrayPlane* GrayPlaneCreate(std::uint64_t width, std::uint64_t height) {
    GrayPlane* plane = allocate<GrayPlane>(1);
    if (!plane) return nullptr;
    plane->width = width;
    plane->height = height;
    // The pixels are left uninitialised; the caller fills them before building a tree.
    plane->pixels = allocate<std::uint8_t>(width * height);
    if (!plane->pixels) {
        release(plane);
        return nullptr;
    }
    return plane;
}

void GrayPlaneDelete(GrayPlane* plane) {
    if (!plane) return;
    release(plane->pixels);
    release(plane);
}

template <class Index>
LevelQueueT<Index>* LevelQueuesCreate(Index count, const Index* histogram) {
    auto* queues = allocate<LevelQueueT<Index>>(kLevels);
    if (!queues) return nullptr;
    // histogram must add up to count, as the slices are cut from this one buffer.
    Index* buffer = allocate<Index>(count);
    if (!buffer) {
        release(queues);
        return nullptr;
    }
    initLevelQueues(queues, buffer, histogram);
    return queues;
}

template <class Index>
void LevelQueuesDelete(LevelQueueT<Index>* queues) {
    if (!queues) return;
    release(queues[0].pixels);  // level 0's slice starts the shared buffer
    release(queues);
}

int PixelNeighbours(std::uint64_t width, std::uint64_t count, std::uint64_t p, std::uint64_t out[4]) {
    int n = 0;
    forEachNeighbour(p, p % width, width, count, [&](std::uint64_t q) { out[n++] = q; });
    return n;
}

template <class Index>
MaxTreeT<Index>* MaxTreeCreate(const GrayPlane* plane) {
    const std::uint64_t count = plane->width * plane->height;
    if (!fitsIndex<Index>(count)) return nullptr;
    using Slot = typename MaxTreeT<Index>::Slot;
    // The record starts zeroed, so after a failure the pointers not yet set are null and
    // MaxTreeDelete can handle the partial tree. The chain below stops allocating at the first
    // failure.
    auto* tree = allocateZeroed<MaxTreeT<Index>>(1);
    if (!tree) return nullptr;
    tree->status = allocate<Slot>(count);
    tree->levelBase = tree->status ? allocate<Index>(kLevels) : nullptr;
    tree->nodeCount = tree->levelBase ? allocateZeroed<Index>(kLevels) : nullptr;
    tree->nodes = tree->nodeCount ? allocateZeroed<MaxTreeNodeT<Index>>(count) : nullptr;
    Index counts[kLevels];
    levelCounts(plane, counts);
    LevelQueueT<Index>* queues = tree->nodes ? LevelQueuesCreate<Index>(static_cast<Index>(count), counts) : nullptr;
    if (!queues) {
        MaxTreeDelete(tree);
        return nullptr;
    }
    buildTree(plane, tree, queues, counts);
    // The queues serve the flood alone; the finished tree does not refer to them.
    LevelQueuesDelete(queues);
    return tree;
}

template <class Index>
void MaxTreeDelete(MaxTreeT<Index>* tree) {
    if (!tree) return;
    release(tree->nodes);
    release(tree->nodeCount);
    release(tree->levelBase);
    release(tree->status);
    release(tree);
}

template <class Index>
int MaxTreeFlood(MaxTreeT<Index>* tree, LevelQueueT<Index>* queues, LevelSet* nodeAtLevel, const GrayPlane* plane,
                 int h, Index* area) {
    // The caller must already have queued and marked a pixel of level h, as buildTree does.
    Flood<Index> flood(tree, queues, nodeAtLevel, plane);
    return flood.level(h, area);
}

template <class Index>
void MaxTreeFilterDirect(MaxTreeT<Index>* tree, const GrayPlane* in, GrayPlane* out, std::uint64_t lambda) {
    applyRule<Index, false>(tree, in, out, lambda);
}

template <class Index>
void MaxTreeFilterSubtractive(MaxTreeT<Index>* tree, const GrayPlane* in, GrayPlane* out, std::uint64_t lambda) {
    applyRule<Index, true>(tree, in, out, lambda);
}

int MaxTreeFilter::areaFilter(IMG<unsigned char, 1>* image) {
    // Returns 7 for a missing image or a failed filter and 0 otherwise; an empty image counts as
    // success.
    if (!image) return 7;
    if (image->width <= 0 || image->height <= 0) return 0;
    // Truncated to an integer count; anything not above 0 filters nothing.
    const std::uint64_t lambda = !(area > 0.0) ? 0
                                 : area >= 1.8e19 ? std::numeric_limits<std::uint64_t>::max()
                                                  : static_cast<std::uint64_t>(area);
    // Without a caller's workspace a local one is used, whose blocks are freed on return; a shared
    // one keeps them for the next call.
    MaxTreeWorkspace local;
    MaxTreeWorkspace& work = workspace ? *workspace : local;
    return areaOpeningInPlace(image, lambda, false, false, work) ? 0 : 7;
}

std::uint64_t MaxTreeFilter::bytesNeeded(std::uint64_t width, std::uint64_t height) {
    return areaOpeningBytes(width, height, 1);
}

MaxTreeWorkspace::~MaxTreeWorkspace() {
    for (int i = 0; i < kBlocks; ++i) {
        // The two kinds of block need different release calls, so the flag must match the way the
        // block was obtained.
        if (smallPages_[i]) releaseSmallPages(blocks_[i], sizes_[i]);
        else release(blocks_[i]);
    }
}

void* MaxTreeWorkspace::block(int which, std::uint64_t bytes, bool smallPages) {
    // A block is reused if it is large enough and of the same page kind, so it does not shrink.
    // Otherwise the old one is freed first, which keeps the peak low but loses its content and
    // invalidates earlier pointers. After a failure the size is 0 and the next call tries again.
    if (bytes > sizes_[which] || !blocks_[which] || smallPages != smallPages_[which]) {
        if (smallPages_[which]) releaseSmallPages(blocks_[which], sizes_[which]);
        else release(blocks_[which]);
        blocks_[which] = smallPages ? allocateSmallPages(bytes) : allocate<std::uint8_t>(bytes);
        sizes_[which] = blocks_[which] ? bytes : 0;
        smallPages_[which] = smallPages;
    }
    return blocks_[which];
}

std::uint64_t MaxTreeWorkspace::bytesHeld() const {
    std::uint64_t total = 0;
    for (std::uint64_t s : sizes_) total += s;
    return total;
}

namespace maxtree_test_hooks {
// after is the number of allocations that still succeed: 0 makes the next one fail, 2 the third. A
// negative value disarms the hook.
void failAllocation(int after) { g_countdown.store(after < 0 ? 0 : after + 1, std::memory_order_relaxed); }
}  // namespace maxtree_test_hooks

// The template bodies are in this source file, so both index widths are instantiated here for
// other callers to link against.
#define QV_MAXTREE_INDEX(Index)                                                                                  \
    template LevelQueueT<Index>* LevelQueuesCreate<Index>(Index, const Index*);                                \
    template void LevelQueuesDelete<Index>(LevelQueueT<Index>*);                                               \
    template MaxTreeT<Index>* MaxTreeCreate<Index>(const GrayPlane*);                                          \
    template void MaxTreeDelete<Index>(MaxTreeT<Index>*);                                                      \
    template int MaxTreeFlood<Index>(MaxTreeT<Index>*, LevelQueueT<Index>*, LevelSet*, const GrayPlane*, int,  \
                                     Index*);                                                                  \
    template void MaxTreeFilterDirect<Index>(MaxTreeT<Index>*, const GrayPlane*, GrayPlane*, std::uint64_t);   \
    template void MaxTreeFilterSubtractive<Index>(MaxTreeT<Index>*, const GrayPlane*, GrayPlane*, std::uint64_t);
QV_MAXTREE_INDEX(std::uint32_t)
QV_MAXTREE_INDEX(std::uint64_t)
#undef QV_MAXTREE_INDEX

}  // namespace qv
