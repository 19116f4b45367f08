#include "qvenhlib/areaflood.h"

#include <emmintrin.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "qvutils/entrychecks.h"

namespace qv {
namespace {

using u32 = std::uint32_t;

constexpr int kLevels = 256;
// A queued entry with this bit set resumes a pixel whose neighbours were
// left for a higher one.
constexpr u32 kResume = 0x80000000u;
// Entries in a queue chunk, the first linking to the next chunk.
constexpr u32 kChunk = 256;

enum Block { kCellBlock = MaxTreeWorkspace::kLargestBlock, kChunkBlock, kFreeBlock, kWaitBlock0, kWaitBlock1, kRunBlock };

// A pixel below the maximum is in a queue at most once at a time (queued,
// later waiting to resume), and a run at the maximum leaves at most two
// seeds a pixel of it (one a stretch in the row above and below): at most 2N
// entries at once, in full chunks plus two part-filled chunks a level.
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
        if (atChunkEnd(tail_[l])) [[unlikely]] {
            const u32 next = take();
            tail_[l][-static_cast<std::ptrdiff_t>(kChunk)] = next;  // the full chunk's link
            tail_[l] = chunkAt(next) + 1;
        }
    }
    // The oldest entry of level l, or kEmpty.
    u32 pop(int l) {
        if (head_[l] == tail_[l]) return kEmpty;
        const u32 v = *head_[l]++;
        if (atChunkEnd(head_[l])) [[unlikely]] {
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

// Sets the n > 0 bytes at p to v: short runs, the most common in textured
// parts, with two stores that may overlap instead of a call.
inline void fill(std::uint8_t* p, std::uint8_t v, u32 n) {
    if (n >= 16) {
        std::memset(p, v, n);
    } else if (n >= 8) {
        const std::uint64_t word = 0x0101010101010101ull * v;
        std::memcpy(p, &word, 8);
        std::memcpy(p + n - 8, &word, 8);
    } else if (n >= 4) {
        const std::uint32_t word = 0x01010101u * v;
        std::memcpy(p, &word, 4);
        std::memcpy(p + n - 4, &word, 4);
    } else {
        p[0] = v;
        p[n >> 1] = v;
        p[n - 1] = v;
    }
}

// The first index from `from` on (below `end`) whose byte is not `v`, or end.
u32 firstOther(const std::uint8_t* bytes, u32 from, u32 end, std::uint8_t v) {
    const std::uint64_t pattern = 0x0101010101010101ull * v;
    u32 i = from;
    for (; i + 8 <= end; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        if (const std::uint64_t diff = word ^ pattern) return i + static_cast<u32>(__builtin_ctzll(diff) >> 3);
    }
    for (; i < end; ++i)
        if (bytes[i] != v) return i;
    return end;
}

// The first index of the stretch of bytes `v` that ends just before `to`
// (to itself when bytes[to - 1] is not v); some byte before `to` is not v.
u32 stretchStart(const std::uint8_t* bytes, u32 to, std::uint8_t v) {
    const std::uint64_t pattern = 0x0101010101010101ull * v;
    u32 i = to;
    for (; i >= 8; i -= 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + i - 8, 8);
        if (const std::uint64_t diff = word ^ pattern) return i - static_cast<u32>(__builtin_clzll(diff) >> 3);
    }
    while (bytes[i - 1] == v) --i;
    return i;
}

// Replaces every byte `from` among the n at p by `to`: sixteen at a time,
// each block written whole (a byte-wise test and store does not vectorise,
// and this runs over the whole plane).
void replaceBytes(std::uint8_t* p, u32 n, std::uint8_t from, std::uint8_t to) {
    const __m128i froms = _mm_set1_epi8(static_cast<char>(from)), tos = _mm_set1_epi8(static_cast<char>(to));
    u32 i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i hit = _mm_cmpeq_epi8(v, froms);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), _mm_or_si128(_mm_and_si128(hit, tos), _mm_andnot_si128(hit, v)));
    }
    for (; i < n; ++i)
        if (p[i] == from) p[i] = to;
}

std::atomic<int> g_runFlood{-1};  // test hook: -1 by the plane, 0 never, 1 always

// A row run of equal cells: columns x..end-1 of its row, and the runs it
// touches in the rows above and below, which follow one another: upCount
// of them from `up` runs before it, downCount from `down` runs after it
// (none at the plane's edges). With their number known, a visit reads only
// their levels. A run's row is kept apart, for writing only.
struct Run {
    std::uint16_t up, upCount, down, downCount, x, end;
};
constexpr u32 kNoRun = 0xFFFFFFFFu;

// Columns of rankRow a row, in whole blocks of eight.
u32 rankStride(int width) { return (static_cast<u32>(width) + 7) / 8 * 8; }

// The bytes a flood by runs takes: records, rows and three rows of ranks,
// which go into the pixels' waiting list, and levels (read sixteen at a
// time from any run on) and the waiting list of runs, which go into the
// cells.
struct RunBytes {
    std::uint64_t records, rows, ranks, levels, waiting;

    RunBytes(u32 count, int width) {
        const std::uint64_t runs = std::max<u32>(count, 1);
        records = runs * sizeof(Run);
        rows = (runs * 2 + 15) / 16 * 16;
        ranks = std::uint64_t{3} * rankStride(width) * 2;
        levels = (runs + 31) / 16 * 16;
        waiting = runs * 4;
    }
    bool fitBesidePixels(std::uint64_t pixels) const {
        return records + rows + ranks <= pixels * 4 && levels + waiting <= pixels;
    }
};

// Flooding by runs pays where rows hold long runs of one level, as every
// pass after the first leaves them; on textured planes (runs of two to four
// pixels) a run costs more than the pixels it saves. The pixel flood steps
// one by one only through the pixels above the minimum and below the
// maximum (those at the maximum it claims a row run at a time), the runs
// are all made: the choice weighs the one against the other. Either way the
// result is the same. A plane whose runs would need memory a pixel flood
// does not touch goes by its pixels.
constexpr u32 kPixelsPerRunForRuns = 4;

bool floodByRuns(int width, int height, u32 stepped, u32 runs) {
    // A run's columns, row and links are 16-bit; a link reaches across at
    // most two rows of runs.
    if (width > 32767 || height > 65535) return false;
    const int forced = g_runFlood.load(std::memory_order_relaxed);
    if (forced >= 0) return forced == 1;
    const std::uint64_t pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    return stepped >= std::uint64_t{kPixelsPerRunForRuns} * runs && RunBytes(runs, width).fitBesidePixels(pixels);
}


// The flood for K thresholds (1 or 2).
//
// A pixel's cell holds its level until the pixel is queued, and then the
// plane's minimum, which the frame around the plane holds from the start:
// a cell above the minimum is a pixel not queued yet. The pixels at the
// minimum are the root's own and are never queued: the flood runs once for
// each connected part of the pixels above it, each part's nodes going into
// the root when it is complete.
//
// At the plane's maximum no neighbour can be higher, so a flat region there
// (clipped highlights, or a black border of a closing) is filled a row run
// at a time: a run is claimed whole, and the cells at the maximum beside it
// in the rows above and below are queued as one seed a stretch, left
// unmarked until a run claims them; a seed whose cell is claimed by then is
// dropped. Only seeds are ever queued at the maximum.
//
// A plane made of long row runs (as every pass after the first leaves it)
// is flooded by its runs instead: the same flood over the graph of runs, a
// run's neighbours being the runs beside it in its row and those sharing a
// column with it in the rows above and below, a run counting its length.
// A run lies within one node, so the nodes and their areas are the same;
// the waiting lists then hold runs, written a row stretch at a time.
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

    // False when the working memory cannot be had.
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
    void floodPart(u32 p);
    u32 countRuns(u32* stepped) const;
    bool placeRuns(u32 count, MaxTreeWorkspace& memory);
    // Gives the pages of the runs beyond the first 4 MB back to the system,
    // so that a large plane's runs do not stay resident in every workspace
    // from then on. A tile's runs fit and stay: faulted in afresh for every
    // flood they cost a fifth of its time, and the pixel floods' waiting
    // lists touch most of those pages anyway (the peak of a render on eight
    // threads grows by about 2 MB of 215).
    void releaseRuns() {
        constexpr std::uintptr_t kept = 4 * 1024 * 1024, page = 4096;
        const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(runs_) + kept + page - 1) / page * page;
        const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(runRanks_ + 3 * rankStride(width_)) / page * page;
        if (end > from) madvise(reinterpret_cast<void*>(from), end - from, MADV_DONTNEED);
    }
    void buildRuns(u32 count);
    void floodRuns();
    void floodRunPart(u32 r);
    u32 visitRuns(u32 r, int h);
    u32 visitRunsOneByOne(u32 r, int h);
    void fillRun(u32 p);
    void visitRow(u32 from, u32 to);
    void visitBeside(u32 q) {
        const int l = cells_[q];
        if (l == minimum_) return;
        cells_[q] = static_cast<std::uint8_t>(minimum_);
        queues_.push(l, q);
        queued_.set(l);
    }
    // Empty queues and waiting lists, and the root open.
    void startAtRoot() {
        queued_.clear();
        for (int k = 0; k < K; ++k) waiting_[k] = 0;
        depth_ = 0;
        open(minimum_);
    }
    // A flooded part is complete: its open nodes go into the root.
    void closePart() {
        while (depth_ > 1) {
            const Node child = chain_[--depth_];
            merge(chain_[depth_ - 1], child);
        }
        top_ = &chain_[0];
    }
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
    // Counts p into the node being filled when `fresh` (1); a pixel that
    // resumes (0) is in it already. No branch on it: the waiting lists
    // always have room for one more entry, since the root's pixels never
    // wait.
    void claim(u32 p, u32 fresh, u32 weight) {
        Node& n = *top_;
        n.area += weight;
        for (int k = 0; k < K; ++k) {
            wait_[k][waiting_[k]] = p;
            waiting_[k] += fresh & static_cast<u32>(!n.large[k]);
            if (!n.large[k] && n.area >= lambda_[k]) [[unlikely]]
                settle(k, n);
        }
    }
    // Counts the n pixels from p on (a run of one row) into the node being
    // filled, as n claims of fresh pixels would.
    void claimRun(u32 p, u32 n) {
        Node& node = *top_;
        node.area += n;
        for (int k = 0; k < K; ++k) {
            if (node.large[k]) continue;
            u32* w = wait_[k] + waiting_[k];
            for (u32 i = 0; i < n; ++i) w[i] = p + i;
            waiting_[k] += n;
            if (node.area >= lambda_[k]) settle(k, node);
        }
    }
    // The node has reached lambda: everything waiting in its share takes its
    // level.
    void settle(int k, Node& n) {
        write(k, n.start[k], value(n.level));
        n.large[k] = true;
    }
    // Below the current level h every node above l is complete: they go
    // into their parents, down to a node at l (made when there is none).
    // The root lies below every queued level, so a node always stays below.
    // Returns the new current level.
    int completeAbove(int l, int h) {
        while (l < h) {
            const Node child = chain_[--depth_];
            if (chain_[depth_ - 1].level < l) {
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
        return h;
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
        if (byRuns_) {
            for (u32 i = from; i < waiting_[k]; ++i) {
                const u32 j = wait_[k][i];
                const Run& r = runs_[j];
                fill(dst + static_cast<std::ptrdiff_t>(runRows_[j]) * step + r.x, out, r.end - r.x);
            }
            waiting_[k] = from;
            return;
        }
        // Locals: the byte stores could otherwise alias the list's bounds.
        const u32* __restrict list = wait_[k];
        const u32 end = waiting_[k], stride = stride_;
        const std::uint64_t magic = rowMagic_;
        for (u32 i = from; i < end; ++i) {
            const u32 q = list[i];
            const u32 y = rowOf(q, magic), x = q - y * stride;
            dst[static_cast<std::ptrdiff_t>(y - 1) * step + (x - 1)] = out;
        }
        waiting_[k] = from;
    }
    static u32 rowOf(u32 q, std::uint64_t magic) {
        return static_cast<u32>((static_cast<unsigned __int128>(magic) * q) >> 64);
    }

    std::uint64_t lambda_[K];
    std::uint8_t* out_[K];
    int outStep_[K];
    std::uint8_t flip_;
    bool rootKeepsLevel_;

    int width_ = 0, height_ = 0;
    u32 stride_ = 0;          // padded row: a frame of one pixel around the plane
    std::uint64_t rowMagic_ = 0;
    std::uint8_t* cells_ = nullptr;
    u32* wait_[K];
    u32 waiting_[K];
    int minimum_ = 0;
    int maximum_ = 0;
    LevelQueues queues_;
    LevelBits queued_;
    Node chain_[kLevels + 1];
    int depth_ = 0;
    Node* top_ = nullptr;  // the node being filled
    // The runs, when the flood goes by runs: a byte a run for their levels
    // (what the flood reads most, kept dense), their places and links.
    std::uint8_t* runLevels_ = nullptr;
    Run* runs_ = nullptr;
    std::uint16_t* runRows_ = nullptr;
    std::uint16_t* runRanks_ = nullptr;  // three rows of rankRow, while the runs are built
    u32 runCount_ = 0;
    bool byRuns_ = false;  // the waiting lists hold runs, not pixels
};

template <int K>
bool AreaFlood<K>::reserve(int width, int height, MaxTreeWorkspace& memory) {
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
    cells_ = static_cast<std::uint8_t*>(memory.block(kCellBlock, padded, true));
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

// Where a flood by runs keeps its runs: in memory a pixel flood touches
// too, so that going by runs does not make more of it resident. The runs'
// levels and the waiting list of runs go into the cells, which the runs'
// levels overwrite only behind the row the runs are read from (a run takes
// at least a pixel), and which nothing reads once the runs are made; the
// runs and the rows of ranks that link them into the pixels' waiting list.
// A plane chooses runs only where they fit; runs asked for whatever the
// plane may not, and then get a block of their own. False when it cannot
// be had.
template <int K>
bool AreaFlood<K>::placeRuns(u32 count, MaxTreeWorkspace& memory) {
    const std::uint64_t pixels = std::max<std::uint64_t>(
        static_cast<std::uint64_t>(width_) * static_cast<std::uint64_t>(height_), 1);
    const RunBytes bytes(count, width_);
    const std::uint64_t placed = bytes.records + bytes.rows;
    std::uint8_t* runBytes = nullptr;
    if (bytes.fitBesidePixels(pixels)) {
        runBytes = reinterpret_cast<std::uint8_t*>(wait_[0]);
        runLevels_ = cells_;
    } else {
        runBytes = static_cast<std::uint8_t*>(
            memory.block(kRunBlock, placed + bytes.ranks + bytes.levels + bytes.waiting, true));
        if (!runBytes) return false;
        runLevels_ = runBytes + placed + bytes.ranks;
    }
    runs_ = reinterpret_cast<Run*>(runBytes);
    runRows_ = reinterpret_cast<std::uint16_t*>(runBytes + bytes.records);
    runRanks_ = reinterpret_cast<std::uint16_t*>(runBytes + placed);
    wait_[0] = reinterpret_cast<u32*>(runLevels_ + bytes.levels);
    return true;
}

template <int K>
void AreaFlood<K>::load(const std::uint8_t* src, int step) {
    const u32 s = stride_;
    const std::uint8_t flip = flip_;
    const int width = width_;
    std::uint8_t lowest = 255, highest = 0;
    // The bounds in registers, sixteen bytes at a time: a simd reduction
    // kept them in memory across the iterations.
    const __m128i flips = _mm_set1_epi8(static_cast<char>(flip));
    __m128i low = _mm_set1_epi8(static_cast<char>(255)), high = _mm_setzero_si128();
    for (int y = 0; y < height_; ++y) {
        const std::uint8_t* __restrict in = src + static_cast<std::ptrdiff_t>(y) * step;
        std::uint8_t* __restrict row = cells_ + static_cast<std::size_t>(y + 1) * s + 1;
        int x = 0;
        for (; x + 16 <= width; x += 16) {
            const __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x)), flips);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x), v);
            low = _mm_min_epu8(low, v);
            high = _mm_max_epu8(high, v);
        }
        for (; x < width; ++x) {
            const std::uint8_t v = static_cast<std::uint8_t>(in[x] ^ flip);
            row[x] = v;
            lowest = std::min(lowest, v);
            highest = std::max(highest, v);
        }
    }
    alignas(16) std::uint8_t lows[16], highs[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(lows), low);
    _mm_store_si128(reinterpret_cast<__m128i*>(highs), high);
    for (int i = 0; i < 16; ++i) {
        lowest = std::min(lowest, lows[i]);
        highest = std::max(highest, highs[i]);
    }
    minimum_ = lowest;
    maximum_ = highest;
    std::fill_n(cells_, s, lowest);
    std::fill_n(cells_ + static_cast<std::size_t>(height_ + 1) * s, s, lowest);
    for (int y = 0; y < height_; ++y) {
        std::uint8_t* row = cells_ + static_cast<std::size_t>(y + 1) * s;
        row[0] = row[s - 1] = lowest;
    }
}

template <int K>
void AreaFlood<K>::flood() {
    startAtRoot();
    const u32 end = stride_ * static_cast<u32>(height_ + 1);
    const auto m = static_cast<std::uint8_t>(minimum_);
    for (u32 p = stride_; (p = firstOther(cells_, p, end, m)) < end;) {
        floodPart(p);
        closePart();
    }
}

// Floods the connected part of the pixels above the minimum that holds p.
template <int K>
void AreaFlood<K>::floodPart(u32 p) {
    std::uint8_t* c = cells_;
    const std::uint8_t m = static_cast<std::uint8_t>(minimum_);
    const u32 s = stride_;
    int h = c[p];
    c[p] = m;
    open(h);
    u32 fresh = 1;
    const int top = maximum_;
    u32 q = 0;
    int lq = 0;
    for (;;) {
        if (h == top) {
            fillRun(p);
            goto next;
        }
        claim(p, fresh, fresh);
        // Neighbours not queued yet (cells above the minimum) at or below h
        // are queued at their level; the first one above is entered at
        // once, p waiting to look at the rest.
#define QV_NEIGHBOUR(offset)       \
    q = p + (offset);              \
    lq = c[q];                     \
    if (lq != m) {                 \
        if (lq > h) goto ascend;   \
        c[q] = m;                  \
        queues_.push(lq, q);       \
        queued_.set(lq);           \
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
        c[q] = m;
        h = lq;
        open(h);
        p = q;
        fresh = 1;
        continue;
    next:
        // The highest queued level: the current one while it lasts.
        int l = h;
        u32 e;
        for (;;) {
            e = queues_.pop(l);
            if (e == LevelQueues::kEmpty) {
                queued_.reset(l);
                l = queued_.highest();
                if (l < 0) return;
                continue;
            }
            if (l != top || c[e] != m) break;  // a seed already claimed is dropped
        }
        h = completeAbove(l, h);
        fresh = (e & kResume) == 0;
        p = e & ~kResume;
    }
}

// The row runs of equal cells in the plane, and in *stepped the pixels a
// pixel flood steps through one by one: those above the minimum and below
// the maximum.
template <int K>
u32 AreaFlood<K>::countRuns(u32* stepped) const {
    const u32 s = stride_;
    const u32 width = static_cast<u32>(width_);
    const auto m = static_cast<std::uint8_t>(minimum_), top = static_cast<std::uint8_t>(maximum_);
    u32 changes = 0, ends = 0;
    const __m128i ones = _mm_set1_epi8(1), zero = _mm_setzero_si128(), marks = _mm_set1_epi8(static_cast<char>(m));
    const __m128i tops = _mm_set1_epi8(static_cast<char>(top));
    __m128i equal = zero, atEnds = zero;  // equal neighbours and cells at the minimum or maximum in the blocks of 16
    u32 blocks = 0;
    for (int y = 0; y < height_; ++y) {
        const std::uint8_t* row = cells_ + static_cast<std::size_t>(y + 1) * s + 1;
        ends += row[0] == m || row[0] == top;
        u32 x = 1;
        for (; x + 16 <= width; x += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x - 1));
            equal = _mm_add_epi64(equal, _mm_sad_epu8(_mm_and_si128(_mm_cmpeq_epi8(a, b), ones), zero));
            const __m128i end = _mm_or_si128(_mm_cmpeq_epi8(a, marks), _mm_cmpeq_epi8(a, tops));
            atEnds = _mm_add_epi64(atEnds, _mm_sad_epu8(_mm_and_si128(end, ones), zero));
        }
        blocks += (x - 1) / 16;
        for (; x < width; ++x) {
            changes += row[x] != row[x - 1];
            ends += row[x] == m || row[x] == top;
        }
    }
    auto total = [](__m128i v) {
        return static_cast<u32>(_mm_cvtsi128_si64(v) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v)));
    };
    *stepped = static_cast<u32>(width_) * static_cast<u32>(height_) - ends - total(atEnds);
    return changes + 16 * blocks - total(equal) + static_cast<u32>(height_);
}

// For each column of a row, the index within the row of the run that holds
// it: how many cells from the second on differ from the one before. Summed
// eight columns at a time, so that linking the runs to the next rows takes
// two look-ups a side, with no walk along them.
void rankRow(const std::uint8_t* row, u32 width, std::uint16_t* ranks) {
    const __m128i one = _mm_set1_epi16(1);
    __m128i carry = _mm_setzero_si128();
    ranks[0] = 0;
    u32 x = 1;
    for (; x + 8 <= width; x += 8) {
        const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + x));
        const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + x - 1));
        const __m128i same = _mm_cmpeq_epi8(a, b);
        __m128i v = _mm_add_epi16(_mm_unpacklo_epi8(same, same), one);  // 1 where a run starts
        v = _mm_add_epi16(v, _mm_slli_si128(v, 2));
        v = _mm_add_epi16(v, _mm_slli_si128(v, 4));
        v = _mm_add_epi16(v, _mm_slli_si128(v, 8));
        v = _mm_add_epi16(v, carry);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(ranks + x), v);
        carry = _mm_shuffle_epi32(_mm_shufflehi_epi16(v, 0xFF), 0xFF);
    }
    std::uint16_t rank = ranks[x - 1];
    for (; x < width; ++x) {
        rank = static_cast<std::uint16_t>(rank + (row[x] != row[x - 1]));
        ranks[x] = rank;
    }
}

// Splits the plane into its row runs and links each to the runs it touches
// in the rows above and below.
template <int K>
void AreaFlood<K>::buildRuns(u32 count) {
    runCount_ = count;
    byRuns_ = true;
    const u32 s = stride_;
    const u32 width = static_cast<u32>(width_);
    const u32 height = static_cast<u32>(height_);
    std::uint8_t* levels = runLevels_;
    Run* runs = runs_;
    std::uint16_t* rows = runRows_;
    auto rowAt = [&](u32 y) { return cells_ + static_cast<std::size_t>(y + 1) * s + 1; };
    // The ranks of the rows above, of this one and below, turned round a row at a time.
    std::uint16_t* above = runRanks_;
    std::uint16_t* here = above + rankStride(width_);
    std::uint16_t* below = here + rankStride(width_);
    rankRow(rowAt(0), width, here);
    u32 n = 0, firstAbove = 0, first = 0;
    for (u32 y = 0; y < height; ++y) {
        const std::uint8_t* row = rowAt(y);
        const u32 firstBelow = first + here[width - 1] + 1u;
        const bool hasAbove = y > 0, hasBelow = y + 1 < height;
        if (hasBelow) rankRow(rowAt(y + 1), width, below);
        u32 start = 0;
        // Inlined at each of its three calls: a call a run costs as much as the run.
        auto emit = [&](u32 end) __attribute__((always_inline)) {
            levels[n] = row[start];
            Run& r = runs[n];
            r.x = static_cast<std::uint16_t>(start);
            r.end = static_cast<std::uint16_t>(end);
            rows[n] = static_cast<std::uint16_t>(y);
            if (hasAbove) {
                r.up = static_cast<std::uint16_t>(n - firstAbove - above[start]);
                r.upCount = static_cast<std::uint16_t>(above[end - 1] - above[start] + 1);
            } else {
                r.up = r.upCount = 0;
            }
            if (hasBelow) {
                r.down = static_cast<std::uint16_t>(firstBelow + below[start] - n);
                r.downCount = static_cast<std::uint16_t>(below[end - 1] - below[start] + 1);
            } else {
                r.down = r.downCount = 0;
            }
            ++n;
            start = end;
        };
        // A run ends before each column whose cell differs from the one
        // before it.
        u32 x = 1;
        for (; x + 16 <= width; x += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x - 1));
            for (unsigned ends = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b))) & 0xFFFFu; ends;
                 ends &= ends - 1)
                emit(x + static_cast<u32>(__builtin_ctz(ends)));
        }
        for (; x < width; ++x)
            if (row[x] != row[x - 1]) emit(x);
        emit(width);
        firstAbove = first;
        first = firstBelow;
        std::uint16_t* spare = above;
        above = here;
        here = below;
        below = spare;
    }
}

template <int K>
void AreaFlood<K>::floodRuns() {
    startAtRoot();
    const auto m = static_cast<std::uint8_t>(minimum_);
    for (u32 r = 0; (r = firstOther(runLevels_, r, runCount_, m)) < runCount_;) {
        floodRunPart(r);
        closePart();
    }
}

// Queues the runs beside r not queued yet at or below h at their level, up
// to the first one above h, which it returns (kNoRun when there is none).
// The runs beside r lie in three stretches of run indices (beside it in its
// row, above, below), so their levels are compared sixteen at a time and
// only the runs to queue are stepped through: a run's neighbours are often
// queued already, a branch on each would be missed half of the time.
template <int K>
u32 AreaFlood<K>::visitRuns(u32 r, int h) {
    const Run run = runs_[r];
    if (run.upCount > 16 || run.downCount > 16) [[unlikely]]
        return visitRunsOneByOne(r, h);
    std::uint8_t* levels = runLevels_;
    const auto m = static_cast<std::uint8_t>(minimum_);
    const u32 left = run.x > 0, right = run.end < static_cast<u32>(width_);
    const u32 first[3] = {r - left, r - run.up, r + run.down};
    // r itself, between its neighbours in the row, is at the minimum.
    const u32 among[3] = {left | right << (left + 1), 0xFFFFu >> (16 - run.upCount), 0xFFFFu >> (16 - run.downCount)};
    const __m128i marks = _mm_set1_epi8(static_cast<char>(m)), sign = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i current = _mm_set1_epi8(static_cast<char>(h ^ 0x80));
    std::uint64_t fresh = 0, higher = 0;  // sixteen bits a stretch
    for (int i = 0; i < 3; ++i) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(levels + first[i]));
        const u32 notQueued = ~static_cast<u32>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, marks))) & among[i];
        const auto above = static_cast<u32>(_mm_movemask_epi8(_mm_cmpgt_epi8(_mm_xor_si128(v, sign), current)));
        fresh |= std::uint64_t{notQueued} << (16 * i);
        higher |= std::uint64_t{above & notQueued} << (16 * i);
    }
    const std::uint64_t firstHigher = higher & (0 - higher);
    if (higher) fresh &= firstHigher - 1;
    for (; fresh; fresh &= fresh - 1) {
        const auto b = static_cast<u32>(__builtin_ctzll(fresh));
        const u32 q = first[b >> 4] + (b & 15);
        const int lq = levels[q];
        levels[q] = m;
        // A queued run is read when it leaves its queue, mostly long after
        // and far from the runs read since: fetched now, it is at hand then.
        __builtin_prefetch(runs_ + q);
        queues_.push(lq, q);
        queued_.set(lq);
    }
    if (!higher) return kNoRun;
    const auto b = static_cast<u32>(__builtin_ctzll(firstHigher));
    return first[b >> 4] + (b & 15);
}

// visitRuns for a run with more than sixteen runs beside it above or below.
template <int K>
u32 AreaFlood<K>::visitRunsOneByOne(u32 r, int h) {
    std::uint8_t* levels = runLevels_;
    const auto m = static_cast<std::uint8_t>(minimum_);
    auto higher = [&](u32 q) {
        const int lq = levels[q];
        if (lq == m) return false;
        if (lq > h) return true;
        levels[q] = m;
        queues_.push(lq, q);
        queued_.set(lq);
        return false;
    };
    const Run run = runs_[r];
    if (run.x > 0 && higher(r - 1)) return r - 1;
    if (run.end < static_cast<u32>(width_) && higher(r + 1)) return r + 1;
    for (u32 q = r - run.up, end = q + run.upCount; q < end; ++q)
        if (higher(q)) return q;
    for (u32 q = r + run.down, end = q + run.downCount; q < end; ++q)
        if (higher(q)) return q;
    return kNoRun;
}

// floodPart over runs: the same flood with a run for a pixel, counted by
// its length.
template <int K>
void AreaFlood<K>::floodRunPart(u32 r) {
    std::uint8_t* levels = runLevels_;
    const auto m = static_cast<std::uint8_t>(minimum_);
    int h = levels[r];
    levels[r] = m;
    open(h);
    u32 fresh = 1;
    for (;;) {
        claim(r, fresh, fresh * static_cast<u32>(runs_[r].end - runs_[r].x));
        const u32 q = visitRuns(r, h);
        if (q != kNoRun) {
            queues_.push(h, r | kResume);
            queued_.set(h);
            h = levels[q];
            levels[q] = m;
            open(h);
            r = q;
            fresh = 1;
            continue;
        }
        int l = h;
        u32 e;
        for (;;) {
            e = queues_.pop(l);
            if (e != LevelQueues::kEmpty) break;
            queued_.reset(l);
            l = queued_.highest();
            if (l < 0) return;
        }
        h = completeAbove(l, h);
        fresh = (e & kResume) == 0;
        r = e & ~kResume;
    }
}

// Claims the run of cells at the maximum through p (p's own cell may be
// marked already) and visits the cells beside it.
template <int K>
void AreaFlood<K>::fillRun(u32 p) {
    std::uint8_t* c = cells_;
    const auto top = static_cast<std::uint8_t>(maximum_);
    const u32 s = stride_;
    // The frame holds the minimum, below the maximum: both scans stop in p's row.
    const u32 a = stretchStart(c, p, top);
    const u32 b = firstOther(c, p + 1, s * static_cast<u32>(height_ + 2), top);
    std::memset(c + a, minimum_, b - a);
    claimRun(a, b - a);
    visitBeside(a - 1);
    visitBeside(b);
    visitRow(a - s, b - s);
    visitRow(a + s, b + s);
}

// The cells from..to of a row next to a claimed run: those at the maximum
// get one seed a stretch, the others not queued yet are queued at their
// level.
template <int K>
void AreaFlood<K>::visitRow(u32 from, u32 to) {
    std::uint8_t* c = cells_;
    const auto top = static_cast<std::uint8_t>(maximum_);
    const auto m = static_cast<std::uint8_t>(minimum_);
    const __m128i tops = _mm_set1_epi8(static_cast<char>(top)), marks = _mm_set1_epi8(static_cast<char>(m));
    u32 x = from;
    unsigned before = 0;  // 1 when the cell before x is at the maximum
    for (; x + 16 <= to; x += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + x));
        const auto atTop = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, tops)));
        const auto marked = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, marks)));
        const unsigned starts = atTop & ~((atTop << 1) | before);
        if (starts) queued_.set(top);
        for (unsigned left = starts; left; left &= left - 1)
            queues_.push(top, x + static_cast<u32>(__builtin_ctz(left)));
        for (unsigned others = ~(atTop | marked) & 0xFFFFu; others; others &= others - 1)
            visitBeside(x + static_cast<u32>(__builtin_ctz(others)));
        before = atTop >> 15;
    }
    for (; x < to; ++x) {
        const std::uint8_t v = c[x];
        if (v == top) {
            if (!before) {
                queues_.push(top, x);
                queued_.set(top);
            }
            before = 1;
        } else {
            before = 0;
            if (v != m) visitBeside(x);
        }
    }
}

template <int K>
void AreaFlood<K>::finish() {
    Node& root = chain_[0];
    for (int k = 0; k < K; ++k)
        if (!root.large[k]) settle(k, root);
    // The root's own pixels were never waiting: they take 0 here when the
    // root does not keep its level. They are the pixels that still hold the
    // root's level: every other pixel holds a higher one, or 0.
    if (rootKeepsLevel_ || minimum_ == 0) return;
    const std::uint8_t rootValue = static_cast<std::uint8_t>(minimum_ ^ flip_), zero = flip_;
    for (int k = 0; k < K; ++k)
        for (int y = 0; y < height_; ++y)
            replaceBytes(out_[k] + static_cast<std::ptrdiff_t>(y) * outStep_[k], static_cast<u32>(width_), rootValue,
                         zero);
}

template <int K>
bool AreaFlood<K>::run(const std::uint8_t* src, int step, int width, int height, MaxTreeWorkspace& memory) {
    if (width <= 0 || height <= 0) return true;
    if (!reserve(width, height, memory)) return false;
    load(src, step);
    u32 flooded = 0;
    const u32 runs = countRuns(&flooded);
    if (floodByRuns(width, height, flooded, runs)) {
        if (!placeRuns(runs, memory)) return false;
        buildRuns(runs);
        floodRuns();
        releaseRuns();
    } else {
        flood();
    }
    queues_.trim();
    finish();
    return true;
}

template <int K>
bool flood(const std::uint8_t* src, int step, int width, int height, bool inverted, bool rootKeepsLevel,
           const AreaOpeningOutput* outputs, MaxTreeWorkspace& memory) {
    return AreaFlood<K>(outputs, inverted, rootKeepsLevel).run(src, step, width, height, memory);
}

}  // namespace

bool areaOpening(const std::uint8_t* src, int step, int width, int height, bool inverted, bool rootKeepsLevel,
                 const AreaOpeningOutput* outputs, int count, MaxTreeWorkspace& memory) {
    if (count < 0 || count > 2 || (count > 0 && (!outputs || !usableBuffer(src, step, width, height, 1))))
        return false;
    for (int i = 0; i < count; ++i)
        if (!usableBuffer(outputs[i].data, outputs[i].step, width, height, 1)) return false;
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

namespace areaflood_test_hooks {
void floodByRuns(int mode) { g_runFlood.store(mode < 0 ? -1 : mode > 0 ? 1 : 0, std::memory_order_relaxed); }
}  // namespace areaflood_test_hooks

bool areaOpeningInPlace(IMG<unsigned char, 1>* image, std::uint64_t lambda, bool inverted, bool rootKeepsLevel,
                        MaxTreeWorkspace& memory) {
    if (!image) return false;
    auto* data = static_cast<std::uint8_t*>(image->data);
    const AreaOpeningOutput output{lambda, data, image->step};
    return areaOpening(data, image->step, image->width, image->height, inverted, rootKeepsLevel, &output, 1, memory);
}

}  // namespace qv
