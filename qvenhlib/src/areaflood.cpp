#include "qvenhlib/areaflood.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace qv {
namespace {

using u32 = std::uint32_t;

constexpr int kLevels = 256;
// A queued entry with this bit set resumes a pixel whose neighbours were
// left for a higher one.
constexpr u32 kResume = 0x80000000u;
// Entries in a queue chunk, the first linking to the next chunk.
constexpr u32 kChunk = 256;

enum Block { kCellBlock = MaxTreeWorkspace::kLargestBlock, kChunkBlock, kFreeBlock, kWaitBlock0, kWaitBlock1 };

// A pixel's cell holds its level until the pixel is queued, and then a mark
// (the frame around the plane holds it from the start): a level is read
// only while its pixel has not been queued. With a level the plane does not
// use as the mark, a cell is a byte; a plane that uses all 256 levels gets
// two-byte cells, the mark a bit above the level.
template <class Cell>
struct Cells;
template <>
struct Cells<std::uint8_t> {
    std::uint8_t mark;
    bool unseen(std::uint8_t v) const { return v != mark; }
    std::uint8_t seen(std::uint8_t) const { return mark; }
};
template <>
struct Cells<std::uint16_t> {
    static constexpr std::uint16_t kSeen = 0x100;
    std::uint16_t mark = kSeen;
    bool unseen(std::uint16_t v) const { return v < kSeen; }
    std::uint16_t seen(std::uint16_t v) const { return static_cast<std::uint16_t>(v | kSeen); }
};

// Pixels enter a queue at most once each, and a pixel waits to resume at
// most once at a time: 2N entries, in full chunks plus two part-filled
// chunks a level.
std::uint64_t chunkCount(std::uint64_t pixels) { return (2 * pixels) / (kChunk - 1) + 2 * kLevels + 1; }

// The queued pixels, one first-in first-out queue a level, in chunks from
// one pool: a level's chunks are taken as it grows at its tail and given
// back as it is used up at its head, so the memory touched follows what is
// queued at once, not the plane. Taken first in, first out, the pixels of a
// wide flat region wait along the front of the flood, not by the region's
// area as a stack would hold them. Chunks lie on boundaries of their size,
// so the end of a chunk shows in an address; a chunk's first entry links to
// the next one.
class LevelQueues {
public:
    static constexpr u32 kEmpty = 0xFFFFFFFFu;

    void init(u32* pool, u32* freeList) {
        pool_ = pool;
        free_ = freeList;
        freeCount_ = 0;
        fresh_ = kLevels;
        for (int l = 0; l < kLevels; ++l) head_[l] = tail_[l] = chunkAt(static_cast<u32>(l)) + 1;
    }
    void push(int l, u32 v) {
        *tail_[l]++ = v;
        if (atChunkEnd(tail_[l])) {
            const u32 next = take();
            tail_[l][-static_cast<std::ptrdiff_t>(kChunk)] = next;  // the full chunk's link
            tail_[l] = chunkAt(next) + 1;
        }
    }
    // The oldest entry of level l, or kEmpty.
    u32 pop(int l) {
        if (head_[l] == tail_[l]) return kEmpty;
        const u32 v = *head_[l]++;
        if (atChunkEnd(head_[l])) {
            u32* chunk = head_[l] - kChunk;
            free_[freeCount_++] = static_cast<u32>((chunk - pool_) / kChunk);
            head_[l] = chunkAt(chunk[0]) + 1;
        }
        return v;
    }
    // Gives the pages of the chunks beyond the first few back to the system,
    // so that one flood's front does not stay resident for the next.
    void trim() {
        const std::uintptr_t keep = reinterpret_cast<std::uintptr_t>(chunkAt(kKeptChunks));
        const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(chunkAt(fresh_));
        const std::uintptr_t page = 4096;
        const std::uintptr_t from = (keep + page - 1) / page * page;
        if (end > from) madvise(reinterpret_cast<void*>(from), end - from, MADV_DONTNEED);
    }

private:
    // Chunks a flood keeps touched: one for every level and as many more.
    static constexpr u32 kKeptChunks = 2 * kLevels;

    static bool atChunkEnd(const u32* p) {
        return (reinterpret_cast<std::uintptr_t>(p) & (kChunk * sizeof(u32) - 1)) == 0;
    }
    u32* chunkAt(u32 index) const { return pool_ + static_cast<std::size_t>(index) * kChunk; }
    u32 take() { return freeCount_ > 0 ? free_[--freeCount_] : fresh_++; }

    u32* pool_ = nullptr;
    u32* free_ = nullptr;
    u32 freeCount_ = 0, fresh_ = 0;
    u32* head_[kLevels];
    u32* tail_[kLevels];
};

// The levels that have queued pixels, for finding the highest.
class LevelBits {
public:
    void clear() { std::memset(bits_, 0, sizeof bits_); }
    void set(int l) { bits_[l >> 6] |= std::uint64_t{1} << (l & 63); }
    void reset(int l) { bits_[l >> 6] &= ~(std::uint64_t{1} << (l & 63)); }
    int highest() const {
        for (int k = 3; k >= 0; --k)
            if (bits_[k]) return k * 64 + 63 - __builtin_clzll(bits_[k]);
        return -1;
    }

private:
    std::uint64_t bits_[4];
};

// The flood for K thresholds (1 or 2) over cells of type Cell.
template <int K, class Cell>
class AreaFlood {
public:
    AreaFlood(const AreaOpeningOutput* outputs, bool inverted, bool rootKeepsLevel) {
        for (int k = 0; k < K; ++k) {
            lambda_[k] = outputs[k].lambda;
            out_[k] = outputs[k].data;
            outStep_[k] = outputs[k].step;
        }
        flip_ = inverted ? 255 : 0;
        rootKeepsLevel_ = rootKeepsLevel;
    }

    // False when the working memory cannot be had, or (byte cells) when the
    // plane uses every level and leaves no mark.
    bool run(const std::uint8_t* src, int step, int width, int height, MaxTreeWorkspace& memory,
             bool* noMark = nullptr);

private:
    struct Node {
        int level;
        std::uint64_t area;
        u32 start[K];  // where the node's share of each waiting list begins
        bool large[K];
    };

    bool reserve(int width, int height, MaxTreeWorkspace& memory);
    bool load(const std::uint8_t* src, int step);
    void flood();
    void finish();

    void open(int level) {
        Node& n = chain_[depth_++];
        top_ = &n;
        n.level = level;
        n.area = 0;
        for (int k = 0; k < K; ++k) {
            n.start[k] = waiting_[k];
            n.large[k] = false;
        }
    }
    void claim(u32 p) {
        Node& n = *top_;
        ++n.area;
        for (int k = 0; k < K; ++k) {
            if (n.large[k]) continue;
            wait_[k][waiting_[k]++] = p;
            if (n.area >= lambda_[k]) settle(k, n);
        }
    }
    // The node has reached lambda: everything waiting in its share takes its
    // level.
    void settle(int k, Node& n) {
        write(k, n.start[k], value(n.level));
        n.large[k] = true;
    }
    // A complete child goes into its parent.
    void merge(Node& parent, const Node& child) {
        parent.area += child.area;
        for (int k = 0; k < K; ++k) {
            if (parent.large[k]) {
                if (!child.large[k]) write(k, child.start[k], value(parent.level));
            } else if (parent.area >= lambda_[k]) {
                settle(k, parent);
            }
        }
    }
    std::uint8_t value(int level) const {
        return static_cast<std::uint8_t>(level == minimum_ && !rootKeepsLevel_ ? 0 : level);
    }
    // Writes v to the waiting pixels of list k from `from` on, and drops them.
    void write(int k, u32 from, std::uint8_t v) {
        const std::uint8_t out = v ^ flip_;
        std::uint8_t* dst = out_[k];
        const std::ptrdiff_t step = outStep_[k];
        for (u32 i = from; i < waiting_[k]; ++i) {
            const u32 q = wait_[k][i];
            const u32 y = rowOf(q), x = q - y * stride_;
            dst[static_cast<std::ptrdiff_t>(y - 1) * step + (x - 1)] = out;
        }
        waiting_[k] = from;
    }
    u32 rowOf(u32 q) const { return static_cast<u32>((static_cast<unsigned __int128>(rowMagic_) * q) >> 64); }

    std::uint64_t lambda_[K];
    std::uint8_t* out_[K];
    int outStep_[K];
    std::uint8_t flip_;
    bool rootKeepsLevel_;

    int width_ = 0, height_ = 0;
    u32 stride_ = 0;          // padded row: a frame of one pixel around the plane
    std::uint64_t rowMagic_ = 0;
    Cell* cells_ = nullptr;
    Cells<Cell> marks_;
    u32* wait_[K];
    u32 waiting_[K];
    int minimum_ = 0;
    LevelQueues queues_;
    LevelBits queued_;
    Node chain_[kLevels + 1];
    int depth_ = 0;
    Node* top_ = nullptr;  // the node being filled
};

template <int K, class Cell>
bool AreaFlood<K, Cell>::reserve(int width, int height, MaxTreeWorkspace& memory) {
    width_ = width;
    height_ = height;
    const std::uint64_t stride = static_cast<std::uint64_t>(width) + 2;
    const std::uint64_t padded = stride * (static_cast<std::uint64_t>(height) + 2);
    const std::uint64_t pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    if (padded >= kResume - 1) return false;  // entries stay below kEmpty
    stride_ = static_cast<u32>(stride);
    rowMagic_ = ~std::uint64_t{0} / stride_ + 1;
    const std::uint64_t chunks = chunkCount(pixels);
    // Small pages throughout: huge pages would round every block up to 2 MiB
    // of resident memory, for each filter in flight.
    cells_ = static_cast<Cell*>(memory.block(kCellBlock, padded * sizeof(Cell), true));
    u32* pool = static_cast<u32*>(memory.block(kChunkBlock, chunks * kChunk * 4, true));
    u32* freeList = static_cast<u32*>(memory.block(kFreeBlock, chunks * 4, true));
    bool ok = cells_ && pool && freeList;
    for (int k = 0; k < K; ++k) {
        wait_[k] = static_cast<u32*>(memory.block(kWaitBlock0 + k, std::max<std::uint64_t>(pixels, 1) * 4, true));
        ok = ok && wait_[k];
    }
    if (ok) queues_.init(pool, freeList);
    return ok;
}

template <int K, class Cell>
bool AreaFlood<K, Cell>::load(const std::uint8_t* src, int step) {
    const u32 s = stride_;
    const std::uint8_t flip = flip_;
    const int width = width_;
    bool used[kLevels] = {};
    for (int y = 0; y < height_; ++y) {
        const std::uint8_t* __restrict in = src + static_cast<std::ptrdiff_t>(y) * step;
        Cell* __restrict row = cells_ + static_cast<std::size_t>(y + 1) * s;
#pragma omp simd
        for (int x = 0; x < width; ++x) row[x + 1] = static_cast<std::uint8_t>(in[x] ^ flip);
        for (int x = 0; x < width; ++x) used[row[x + 1]] = true;
    }
    int lowest = 0;
    while (!used[lowest]) ++lowest;
    minimum_ = lowest;
    if constexpr (sizeof(Cell) == 1) {
        int free = 0;
        while (free < kLevels && used[free]) ++free;
        if (free == kLevels) return false;
        marks_.mark = static_cast<std::uint8_t>(free);
    }
    const Cell mark = marks_.mark;
    std::fill_n(cells_, s, mark);
    std::fill_n(cells_ + static_cast<std::size_t>(height_ + 1) * s, s, mark);
    for (int y = 0; y < height_; ++y) {
        Cell* row = cells_ + static_cast<std::size_t>(y + 1) * s;
        row[0] = row[s - 1] = mark;
    }
    return true;
}

template <int K, class Cell>
void AreaFlood<K, Cell>::flood() {
    Cell* c = cells_;
    const Cells<Cell> marks = marks_;
    const u32 s = stride_;
    queued_.clear();
    for (int k = 0; k < K; ++k) waiting_[k] = 0;
    depth_ = 0;
    u32 p = s + 1;
    int h = c[p];
    c[p] = marks.seen(c[p]);
    open(h);
    bool fresh = true;
    for (;;) {
        if (fresh) claim(p);
        // Neighbours at or below h are queued; the first one above is
        // entered at once, p waiting to look at the rest.
        u32 q = 0;
        int lq = 0;
#define QV_NEIGHBOUR(offset)           \
    q = p + (offset);                  \
    if (marks.unseen(c[q])) {          \
        lq = c[q];                     \
        if (lq > h) goto ascend;       \
        c[q] = marks.seen(c[q]);       \
        queues_.push(lq, q);           \
        queued_.set(lq);               \
    }
        QV_NEIGHBOUR(1)
        QV_NEIGHBOUR(0u - s)
        QV_NEIGHBOUR(0u - 1u)
        QV_NEIGHBOUR(s)
#undef QV_NEIGHBOUR
        goto next;
    ascend:
        queues_.push(h, p | kResume);
        queued_.set(h);
        c[q] = marks.seen(c[q]);
        h = lq;
        open(h);
        p = q;
        fresh = true;
        continue;
    next: {
        // The highest queued level: the current one while it lasts.
        int l = h;
        u32 e = queues_.pop(l);
        if (e == LevelQueues::kEmpty) {
            queued_.reset(l);
            l = queued_.highest();
            if (l < 0) break;
            e = queues_.pop(l);
        }
        // Below the current level every node above l is complete.
        while (l < h) {
            const Node child = chain_[--depth_];
            if (depth_ == 0 || chain_[depth_ - 1].level < l) {
                Node& between = chain_[depth_++];
                between.level = l;
                between.area = 0;
                for (int k = 0; k < K; ++k) {
                    between.start[k] = child.start[k];
                    between.large[k] = false;
                }
            }
            top_ = &chain_[depth_ - 1];
            merge(*top_, child);
            h = top_->level;
        }
        fresh = (e & kResume) == 0;
        p = e & ~kResume;
    }
    }
}

template <int K, class Cell>
void AreaFlood<K, Cell>::finish() {
    while (depth_ > 1) {
        const Node child = chain_[--depth_];
        merge(chain_[depth_ - 1], child);
    }
    Node& root = chain_[0];
    for (int k = 0; k < K; ++k)
        if (!root.large[k]) settle(k, root);
    // The root's own pixels were never waiting: they take 0 here when the
    // root does not keep its level. They are the pixels that still hold the
    // root's level: every other pixel holds a higher one, or 0.
    if (rootKeepsLevel_ || minimum_ == 0) return;
    const std::uint8_t rootValue = static_cast<std::uint8_t>(minimum_ ^ flip_), zero = flip_;
    for (int k = 0; k < K; ++k)
        for (int y = 0; y < height_; ++y) {
            std::uint8_t* dst = out_[k] + static_cast<std::ptrdiff_t>(y) * outStep_[k];
            for (int x = 0; x < width_; ++x)
                if (dst[x] == rootValue) dst[x] = zero;
        }
}

template <int K, class Cell>
bool AreaFlood<K, Cell>::run(const std::uint8_t* src, int step, int width, int height, MaxTreeWorkspace& memory,
                             bool* noMark) {
    if (width <= 0 || height <= 0) return true;
    if (!reserve(width, height, memory)) return false;
    if (!load(src, step)) {
        if (noMark) *noMark = true;
        return false;
    }
    flood();
    queues_.trim();
    finish();
    return true;
}

}  // namespace

namespace {

// Byte cells when the plane leaves a level free for the mark, else two-byte
// cells.
template <int K>
bool flood(const std::uint8_t* src, int step, int width, int height, bool inverted, bool rootKeepsLevel,
           const AreaOpeningOutput* outputs, MaxTreeWorkspace& memory) {
    bool noMark = false;
    if (AreaFlood<K, std::uint8_t>(outputs, inverted, rootKeepsLevel)
            .run(src, step, width, height, memory, &noMark))
        return true;
    return noMark &&
           AreaFlood<K, std::uint16_t>(outputs, inverted, rootKeepsLevel).run(src, step, width, height, memory);
}

}  // namespace

bool areaOpening(const std::uint8_t* src, int step, int width, int height, bool inverted, bool rootKeepsLevel,
                 const AreaOpeningOutput* outputs, int count, MaxTreeWorkspace& memory) {
    if (count == 1) return flood<1>(src, step, width, height, inverted, rootKeepsLevel, outputs, memory);
    if (count == 2) return flood<2>(src, step, width, height, inverted, rootKeepsLevel, outputs, memory);
    return count == 0;
}

std::uint64_t areaOpeningBytes(std::uint64_t width, std::uint64_t height, int outputs) {
    const std::uint64_t padded = (width + 2) * (height + 2);
    const std::uint64_t pixels = width * height;
    const std::uint64_t chunks = chunkCount(pixels);
    return padded + chunks * kChunk * 4 + chunks * 4 +
           static_cast<std::uint64_t>(outputs) * std::max<std::uint64_t>(pixels, 1) * 4;
}

bool areaOpeningInPlace(IMG<unsigned char, 1>* image, std::uint64_t lambda, bool inverted, bool rootKeepsLevel,
                        MaxTreeWorkspace& memory) {
    auto* data = static_cast<std::uint8_t*>(image->data);
    const AreaOpeningOutput output{lambda, data, image->step};
    return areaOpening(data, image->step, image->width, image->height, inverted, rootKeepsLevel, &output, 1, memory);
}

}  // namespace qv
