#include "qvenhlib/areaflood.h"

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
// Entries in a stack chunk; entry 0 links to the chunk below it.
constexpr u32 kChunk = 256;

enum Block { kLevelBlock, kSeenBlock, kChunkBlock, kFreeBlock, kWaitBlock0, kWaitBlock1 };

// Pixels enter a stack at most once each, and a pixel waits to resume at
// most once at a time: 2N entries, in full chunks plus one part-filled chunk
// a level.
std::uint64_t chunkCount(std::uint64_t pixels) { return kLevels + (2 * pixels) / (kChunk - 1) + kLevels + 1; }

// The queued pixels, one stack a level, in chunks from one pool. Each level
// keeps its first chunk; further chunks are taken from the pool as a level
// grows and given back as it shrinks, so the memory touched follows what is
// queued at once, not the plane.
class LevelStacks {
public:
    void init(u32* pool, u32* freeList) {
        pool_ = pool;
        free_ = freeList;
        freeCount_ = 0;
        fresh_ = kLevels;
        for (int l = 0; l < kLevels; ++l) {
            u32* chunk = pool_ + static_cast<std::size_t>(l) * kChunk;
            top_[l] = floor_[l] = first_[l] = chunk + 1;
            end_[l] = chunk + kChunk;
        }
    }
    bool empty(int l) const { return top_[l] == first_[l]; }
    void push(int l, u32 v) {
        if (top_[l] == end_[l]) grow(l);
        *top_[l]++ = v;
    }
    u32 pop(int l) {
        const u32 v = *--top_[l];
        if (top_[l] == floor_[l] && floor_[l] != first_[l]) shrink(l);
        return v;
    }

private:
    u32 indexOf(const u32* floor) const { return static_cast<u32>((floor - 1 - pool_) / kChunk); }
    void grow(int l) {
        const u32 c = freeCount_ > 0 ? free_[--freeCount_] : fresh_++;
        u32* chunk = pool_ + static_cast<std::size_t>(c) * kChunk;
        chunk[0] = indexOf(floor_[l]);
        top_[l] = floor_[l] = chunk + 1;
        end_[l] = chunk + kChunk;
    }
    void shrink(int l) {
        const u32 below = floor_[l][-1];
        free_[freeCount_++] = indexOf(floor_[l]);
        u32* chunk = pool_ + static_cast<std::size_t>(below) * kChunk;
        floor_[l] = chunk + 1;
        top_[l] = end_[l] = chunk + kChunk;
    }

    u32* pool_ = nullptr;
    u32* free_ = nullptr;
    u32 freeCount_ = 0, fresh_ = 0;
    u32* top_[kLevels];
    u32* floor_[kLevels];
    u32* end_[kLevels];
    u32* first_[kLevels];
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

// The flood for K thresholds (1 or 2).
template <int K>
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

    bool run(const std::uint8_t* src, int step, int width, int height, MaxTreeWorkspace& memory);

private:
    struct Node {
        int level;
        std::uint64_t area;
        u32 start[K];  // where the node's share of each waiting list begins
        bool large[K];
    };

    bool reserve(int width, int height, MaxTreeWorkspace& memory);
    void load(const std::uint8_t* src, int step);
    void flood();
    void finish();

    bool seen(u32 q) const { return (seen_[q >> 6] >> (q & 63)) & 1; }
    void mark(u32 q) { seen_[q >> 6] |= std::uint64_t{1} << (q & 63); }

    void open(int level) {
        Node& n = chain_[depth_++];
        n.level = level;
        n.area = 0;
        for (int k = 0; k < K; ++k) {
            n.start[k] = waiting_[k];
            n.large[k] = false;
        }
    }
    void claim(u32 p) {
        Node& n = chain_[depth_ - 1];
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
    std::uint8_t* levels_ = nullptr;
    std::uint64_t* seen_ = nullptr;
    u32* wait_[K];
    u32 waiting_[K];
    int minimum_ = 0;
    LevelStacks stacks_;
    LevelBits queued_;
    Node chain_[kLevels + 1];
    int depth_ = 0;
};

template <int K>
bool AreaFlood<K>::reserve(int width, int height, MaxTreeWorkspace& memory) {
    width_ = width;
    height_ = height;
    const std::uint64_t stride = static_cast<std::uint64_t>(width) + 2;
    const std::uint64_t padded = stride * (static_cast<std::uint64_t>(height) + 2);
    const std::uint64_t pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    if (padded >= kResume) return false;
    stride_ = static_cast<u32>(stride);
    rowMagic_ = ~std::uint64_t{0} / stride_ + 1;
    const std::uint64_t chunks = chunkCount(pixels);
    levels_ = static_cast<std::uint8_t*>(memory.block(kLevelBlock, padded));
    seen_ = static_cast<std::uint64_t*>(memory.block(kSeenBlock, (padded / 64 + 1) * 8));
    u32* pool = static_cast<u32*>(memory.block(kChunkBlock, chunks * kChunk * 4, true));
    u32* freeList = static_cast<u32*>(memory.block(kFreeBlock, chunks * 4, true));
    bool ok = levels_ && seen_ && pool && freeList;
    for (int k = 0; k < K; ++k) {
        wait_[k] = static_cast<u32*>(memory.block(kWaitBlock0 + k, std::max<std::uint64_t>(pixels, 1) * 4, true));
        ok = ok && wait_[k];
    }
    if (ok) stacks_.init(pool, freeList);
    return ok;
}

template <int K>
void AreaFlood<K>::load(const std::uint8_t* src, int step) {
    const u32 s = stride_;
    std::memset(seen_, 0, (static_cast<std::uint64_t>(s) * (height_ + 2) / 64 + 1) * 8);
    for (u32 x = 0; x < s; ++x) {
        mark(x);
        mark(static_cast<u32>(height_ + 1) * s + x);
    }
    int lowest = 255;
    for (int y = 0; y < height_; ++y) {
        const std::uint8_t* in = src + static_cast<std::ptrdiff_t>(y) * step;
        std::uint8_t* row = levels_ + static_cast<std::size_t>(y + 1) * s + 1;
        std::uint8_t rowLowest = 255;
        for (int x = 0; x < width_; ++x) {
            const std::uint8_t v = in[x] ^ flip_;
            row[x] = v;
            rowLowest = std::min(rowLowest, v);
        }
        lowest = std::min<int>(lowest, rowLowest);
        mark(static_cast<u32>(y + 1) * s);
        mark(static_cast<u32>(y + 1) * s + s - 1);
    }
    minimum_ = lowest;
}

template <int K>
void AreaFlood<K>::flood() {
    const std::uint8_t* f = levels_;
    const u32 s = stride_;
    queued_.clear();
    for (int k = 0; k < K; ++k) waiting_[k] = 0;
    depth_ = 0;
    u32 p = s + 1;
    int h = f[p];
    mark(p);
    open(h);
    bool fresh = true;
    for (;;) {
        if (fresh) claim(p);
        // Neighbours at or below h are queued; the first one above is
        // entered at once, p waiting to look at the rest.
        u32 q = 0;
        int lq = 0;
#define QV_NEIGHBOUR(offset)                 \
    q = p + (offset);                        \
    if (!seen(q)) {                          \
        lq = f[q];                           \
        if (lq > h) goto ascend;             \
        mark(q);                             \
        stacks_.push(lq, q);                 \
        queued_.set(lq);                     \
    }
        QV_NEIGHBOUR(1)
        QV_NEIGHBOUR(0u - s)
        QV_NEIGHBOUR(0u - 1u)
        QV_NEIGHBOUR(s)
#undef QV_NEIGHBOUR
        goto next;
    ascend:
        stacks_.push(h, p | kResume);
        queued_.set(h);
        mark(q);
        h = lq;
        open(h);
        p = q;
        fresh = true;
        continue;
    next: {
        // The highest queued level: the current one while it lasts.
        int l = h;
        if (stacks_.empty(l)) {
            queued_.reset(l);
            l = queued_.highest();
            if (l < 0) break;
        }
        const u32 e = stacks_.pop(l);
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
            merge(chain_[depth_ - 1], child);
            h = chain_[depth_ - 1].level;
        }
        fresh = (e & kResume) == 0;
        p = e & ~kResume;
    }
    }
}

template <int K>
void AreaFlood<K>::finish() {
    while (depth_ > 1) {
        const Node child = chain_[--depth_];
        merge(chain_[depth_ - 1], child);
    }
    Node& root = chain_[0];
    for (int k = 0; k < K; ++k)
        if (!root.large[k]) settle(k, root);
    // The root's own pixels were never waiting: they take 0 here when the
    // root does not keep its level.
    if (rootKeepsLevel_ || minimum_ == 0) return;
    const std::uint8_t zero = flip_;
    for (int y = 0; y < height_; ++y) {
        const std::uint8_t* row = levels_ + static_cast<std::size_t>(y + 1) * stride_ + 1;
        for (int k = 0; k < K; ++k) {
            std::uint8_t* dst = out_[k] + static_cast<std::ptrdiff_t>(y) * outStep_[k];
            for (int x = 0; x < width_; ++x)
                if (row[x] == minimum_) dst[x] = zero;
        }
    }
}

template <int K>
bool AreaFlood<K>::run(const std::uint8_t* src, int step, int width, int height, MaxTreeWorkspace& memory) {
    if (width <= 0 || height <= 0) return true;
    if (!reserve(width, height, memory)) return false;
    load(src, step);
    flood();
    finish();
    return true;
}

}  // namespace

bool areaOpening(const std::uint8_t* src, int step, int width, int height, bool inverted, bool rootKeepsLevel,
                 const AreaOpeningOutput* outputs, int count, MaxTreeWorkspace& memory) {
    if (count == 1) return AreaFlood<1>(outputs, inverted, rootKeepsLevel).run(src, step, width, height, memory);
    if (count == 2) return AreaFlood<2>(outputs, inverted, rootKeepsLevel).run(src, step, width, height, memory);
    return count == 0;
}

std::uint64_t areaOpeningBytes(std::uint64_t width, std::uint64_t height, int outputs) {
    const std::uint64_t padded = (width + 2) * (height + 2);
    const std::uint64_t pixels = width * height;
    const std::uint64_t chunks = chunkCount(pixels);
    return padded + (padded / 64 + 1) * 8 + chunks * kChunk * 4 + chunks * 4 +
           static_cast<std::uint64_t>(outputs) * std::max<std::uint64_t>(pixels, 1) * 4;
}

bool areaOpeningInPlace(IMG<unsigned char, 1>* image, std::uint64_t lambda, bool inverted, bool rootKeepsLevel,
                        MaxTreeWorkspace& memory) {
    auto* data = static_cast<std::uint8_t*>(image->data);
    const AreaOpeningOutput output{lambda, data, image->step};
    return areaOpening(data, image->step, image->width, image->height, inverted, rootKeepsLevel, &output, 1, memory);
}

}  // namespace qv
