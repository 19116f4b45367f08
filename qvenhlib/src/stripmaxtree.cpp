#include "qvenhlib/stripmaxtree.h"

#include <omp.h>

#include <algorithm>
#include <limits>
#include <new>
#include <utility>

#include "pixelcolumn.h"

namespace qv {
namespace {

constexpr int kLevels = 256;
// Below this many pixels a strip costs more in joining than it saves.
constexpr std::uint64_t kMinStripPixels = 16384;

enum Block { kLevelBlock, kResultBlock, kParentBlock, kOrderBlock, kAreaBlock };

template <class Index>
bool countable(std::uint64_t pixels) {
    return pixels < static_cast<std::uint64_t>(std::numeric_limits<Index>::max() / 2);
}

int automaticStrips(std::uint64_t pixels) {
    if (omp_in_parallel()) return 1;
    const std::uint64_t bySize = std::max<std::uint64_t>(1, pixels / kMinStripPixels);
    return static_cast<int>(std::min<std::uint64_t>(bySize, static_cast<std::uint64_t>(omp_get_max_threads())));
}

}  // namespace

template <class Index>
Index StripMaxTree<Index>::stripBegin(int s) const {
    const std::uint64_t row = static_cast<std::uint64_t>(height_) * static_cast<std::uint64_t>(s) /
                              static_cast<std::uint64_t>(strips_);
    return static_cast<Index>(row) * width_;
}

template <class Index>
bool StripMaxTree<Index>::build(const std::uint8_t* plane, int step, int width, int height, bool inverted,
                                int strips) {
    width_ = static_cast<Index>(std::max(width, 0));
    height_ = static_cast<Index>(std::max(height, 0));
    const std::uint64_t count = static_cast<std::uint64_t>(width_) * height_;
    strips_ = 0;
    if (!countable<Index>(count)) return false;
    if (count == 0) return true;
    levels_ = static_cast<std::uint8_t*>(memory_.block(kLevelBlock, count));
    result_ = static_cast<std::uint8_t*>(memory_.block(kResultBlock, count));
    parent_ = static_cast<Index*>(memory_.block(kParentBlock, count * sizeof(Index)));
    order_ = static_cast<Index*>(memory_.block(kOrderBlock, count * sizeof(Index)));
    area_ = static_cast<Index*>(memory_.block(kAreaBlock, count * sizeof(Index)));
    if (!levels_ || !result_ || !parent_ || !order_ || !area_) return false;

    const int cut = std::clamp(strips > 0 ? strips : automaticStrips(count), 1, height);
    try {
        rootCount_.assign(static_cast<std::size_t>(cut), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    strips_ = cut;
    const int team = std::min(strips_, omp_get_max_threads());
#pragma omp parallel num_threads(team) if (team > 1)
    {
#pragma omp for schedule(dynamic, 1)
        for (int s = 0; s < strips_; ++s) {
            loadStrip(s, plane, step, inverted);
            buildStrip(s);
        }
        // Round by round, each group of `span` strips joins the group below.
        for (int span = 1; span < strips_; span *= 2) {
#pragma omp for schedule(dynamic, 1)
            for (int s = span; s < strips_; s += 2 * span) joinAlongRow(stripBegin(s) / width_);
        }
    }
    return true;
}

template <class Index>
void StripMaxTree<Index>::loadStrip(int s, const std::uint8_t* plane, int step, bool inverted) {
    const Index first = stripBegin(s) / width_, end = stripBegin(s + 1) / width_;
    const std::uint8_t flip = inverted ? 255 : 0;
    for (Index y = first; y < end; ++y) {
        const std::uint8_t* in = plane + static_cast<std::ptrdiff_t>(y) * step;
        std::uint8_t* row = levels_ + static_cast<std::uint64_t>(y) * width_;
        for (Index x = 0; x < width_; ++x) row[x] = in[x] ^ flip;  // 255 - v
    }
}

// The flood of one strip: hierarchical queues over the 256 levels, a
// level flooded until its queue is empty, higher neighbours flooded first
// (recursively, at most 256 deep). A node's level root is the first pixel
// queued for it, which is also the first taken out: every other pixel of
// the node points to it, the level root points to the level root of the
// node below and holds the node's area. A level's queue holds one node's
// pixels at a time, so when a node is done the part of its level's slice
// before it is free: the level roots gather there, and at the end at the
// front of the strip's order, sorted by level. Returns their count.
template <class Index>
class StripFlood {
public:
    StripFlood(const std::uint8_t* levels, Index* parent, Index* order, Index* area, Index begin, Index end,
               Index width)
        : f_(levels), parent_(parent), order_(order), area_(area), begin_(begin), end_(end), width_(width),
          column_(width) {}

    Index run() {
        Index next[kLevels] = {};
        for (Index p = begin_; p < end_; ++p) ++next[f_[p]];
        Index start = begin_;
        for (int l = 0; l < kLevels; ++l) {
            head_[l] = tail_[l] = roots_[l] = start;
            start += next[l];
        }
        std::fill(parent_ + begin_, parent_ + end_, kUnreached);
        // The first pixel of the lowest level in raster order.
        const Index first = static_cast<Index>(std::min_element(f_ + begin_, f_ + end_) - f_);
        queue(first);
        Index area = 0;
        flood(f_[first], &area);
        Index count = begin_;
        for (int l = 0; l < kLevels; ++l) {
            const Index sliceStart = l == 0 ? begin_ : tail_[l - 1];
            for (Index i = sliceStart; i < roots_[l]; ++i) order_[count++] = order_[i];
        }
        return count - begin_;
    }

private:
    static constexpr Index kUnreached = std::numeric_limits<Index>::max();
    static constexpr Index kQueued = kUnreached - 1;

    void queue(Index q) {
        const int l = f_[q];
        order_[tail_[l]++] = q;
        parent_[q] = kQueued;
        if (!marked_.marked(l)) {
            marked_.mark(l);
            levelRoot_[l] = q;
        }
    }

    // Floods the node being filled at level h; returns the level of its
    // parent, or -1 for the strip's root.
    int flood(int h, Index* area) {
        Index a = *area;
        const Index root = levelRoot_[h];
        auto reach = [&](Index q) {
            if (parent_[q] != kUnreached) return;
            queue(q);
            const int lq = f_[q];
            if (lq > h) {
                Index child = 0;
                int m = lq;
                do m = flood(m, &child);
                while (m != h);
                a += child;
            }
        };
        while (head_[h] != tail_[h]) {
            const Index p = order_[head_[h]++];
            parent_[p] = root;
            ++a;
            const Index x = column_(p);
            if (x + 1 < width_) reach(p + 1);
            if (p >= begin_ + width_) reach(p - width_);
            if (x > 0) reach(p - 1);
            if (p + width_ < end_) reach(p + width_);
        }
        const int m = marked_.highestBelow(h);
        parent_[root] = m >= 0 ? levelRoot_[m] : root;
        area_[root] = a;
        order_[roots_[h]++] = root;
        marked_.unmark(h);
        *area = a;
        return m;
    }

    const std::uint8_t* f_;
    Index* parent_;
    Index* order_;
    Index* area_;
    Index begin_, end_, width_;
    Column<Index> column_;
    Index head_[kLevels], tail_[kLevels];
    Index roots_[kLevels];           // where the next level root of each level goes
    Index levelRoot_[kLevels] = {};  // of the node being filled at each marked level
    LevelSet marked_;
};

template <class Index>
void StripMaxTree<Index>::buildStrip(int s) {
    rootCount_[s] = StripFlood<Index>(levels_, parent_, order_, area_, stripBegin(s), stripBegin(s + 1), width_).run();
}

template <class Index>
Index StripMaxTree<Index>::levelRoot(Index p) const {
    for (;;) {
        const Index q = parent_[p];
        if (q == p || levels_[q] != levels_[p]) return p;
        p = q;
    }
}

template <class Index>
void StripMaxTree<Index>::joinAlongRow(Index row) {
    const Index below = row * width_, above = below - width_;
    for (Index x = 0; x < width_; ++x) {
        // Pixels beside the pair's left neighbours at the same levels share
        // their components: that pair has been joined already.
        if (x > 0 && levels_[above + x] == levels_[above + x - 1] && levels_[below + x] == levels_[below + x - 1])
            continue;
        join(above + x, below + x);
    }
}

// Joins the trees of neighbours a and b: walking down from both level roots
// in step, each node of one path is hung below the next lower node of the
// other (or merged with it at an equal level), and gains `carry`, the area
// of the other side's component at its level. The walk ends where the paths
// meet; when one path runs out at its root, the rest of the other path
// gains that whole tree's area.
template <class Index>
void StripMaxTree<Index>::join(Index a, Index b) {
    const std::uint8_t* f = levels_;
    Index x = levelRoot(a), y = levelRoot(b);
    if (f[x] < f[y]) std::swap(x, y);
    Index carry = 0;
    while (x != y) {
        const Index up = parent_[x];
        const bool root = up == x;
        const Index z = root ? x : levelRoot(up);
        if (!root && f[z] >= f[y]) {
            area_[x] += carry;
            x = z;
            continue;
        }
        const Index own = area_[x];
        area_[x] += carry;
        parent_[x] = y;
        carry = own;
        x = y;
        if (root) {
            for (;;) {
                area_[x] += carry;
                const Index next = parent_[x];
                if (next == x) return;
                x = levelRoot(next);
            }
        }
        y = z;
    }
}

template <class Index>
void StripMaxTree<Index>::apply(std::uint64_t lambda, AreaRule rule, bool rootKeepsLevel, std::uint8_t* out,
                                int step, bool inverted) {
    if (strips_ == 0) return;
    const Rule r{lambda, rule == AreaRule::Subtractive, rootKeepsLevel};
    const int team = std::min(strips_, omp_get_max_threads());
#pragma omp parallel for schedule(dynamic, 1) num_threads(team) if (team > 1)
    for (int s = 0; s < strips_; ++s) {
        const Index begin = stripBegin(s), end = stripBegin(s + 1);
        // Level roots by level, so that a parent in the strip, always at a
        // lower level, is done before its children.
        for (Index i = begin; i < begin + rootCount_[s]; ++i) {
            const Index p = order_[i];
            result_[p] = evaluate(p, begin, end, r);
        }
        storeStrip(begin, end, out, step, inverted);
    }
}

// The new level of p's node, p a level root of this strip. The path down
// from it is followed until a value is known: the root's, a large node's
// own level (direct rule), or the result of a level root of this strip at a
// lower level, already done; the nodes passed on the way are then resolved
// upwards. Other strips' nodes are only read, so strips run side by side.
template <class Index>
std::uint8_t StripMaxTree<Index>::evaluate(Index p, Index begin, Index end, const Rule& rule) const {
    const std::uint8_t* f = levels_;
    Index path[kLevels];
    int depth = 0;
    Index n = levelRoot(p);
    std::uint8_t value;
    for (;;) {
        const Index up = parent_[n];
        if (up == n) {
            value = rule.rootKeepsLevel ? f[n] : 0;
            break;
        }
        if (!rule.subtractive && area_[n] >= rule.lambda) {
            value = f[n];
            break;
        }
        path[depth++] = n;
        if (up >= begin && up < end) {
            value = result_[up];
            break;
        }
        n = levelRoot(up);
    }
    while (depth > 0) {
        const Index node = path[--depth];
        if (area_[node] < rule.lambda) continue;
        value = rule.subtractive ? static_cast<std::uint8_t>(value + (f[node] - f[parent_[node]])) : f[node];
    }
    return value;
}

// Every pixel of the strip takes its node's value: its own when it is a
// level root, else its level root's, the parent of its level in this
// strip. (A level root hung below one of its level by a join keeps its own,
// which is the same.)
template <class Index>
void StripMaxTree<Index>::storeStrip(Index begin, Index end, std::uint8_t* out, int step, bool inverted) const {
    const std::uint8_t flip = inverted ? 255 : 0;
    const Index first = begin / width_, last = end / width_;
    for (Index y = first; y < last; ++y) {
        const Index row = y * width_;
        std::uint8_t* o = out + static_cast<std::ptrdiff_t>(y) * step;
        for (Index x = 0; x < width_; ++x) {
            const Index p = row + x, q = parent_[p];
            const bool levelRootHere = q == p || levels_[q] != levels_[p] || q < begin || q >= end;
            o[x] = result_[levelRootHere ? p : q] ^ flip;
        }
    }
}

std::uint64_t stripMaxTreeBytes(std::uint64_t width, std::uint64_t height) {
    const std::uint64_t count = width * height;
    const std::uint64_t index = countable<std::uint32_t>(count) ? sizeof(std::uint32_t) : sizeof(std::uint64_t);
    return count * (2 + 3 * index);
}

bool areaFilterInStrips(IMG<unsigned char, 1>* source, bool invertSource, AreaRule rule, bool rootKeepsLevel,
                        const AreaFilterOutput* outputs, int count, MaxTreeWorkspace& memory) {
    auto run = [&](auto tree) {
        if (!tree.build(static_cast<const std::uint8_t*>(source->data), source->step, source->width,
                        source->height, invertSource))
            return false;
        for (int i = 0; i < count; ++i)
            tree.apply(outputs[i].lambda, rule, rootKeepsLevel, static_cast<std::uint8_t*>(outputs[i].image->data),
                       outputs[i].image->step, outputs[i].inverted);
        return true;
    };
    const std::uint64_t pixels =
        static_cast<std::uint64_t>(std::max(source->width, 0)) * static_cast<std::uint64_t>(std::max(source->height, 0));
    return countable<std::uint32_t>(pixels) ? run(StripMaxTree<std::uint32_t>(memory))
                                            : run(StripMaxTree<std::uint64_t>(memory));
}

bool areaFilterInStrips(IMG<unsigned char, 1>* image, std::uint64_t lambda, AreaRule rule, bool rootKeepsLevel,
                        bool inverted, MaxTreeWorkspace& memory) {
    const AreaFilterOutput output{lambda, image, inverted};
    return areaFilterInStrips(image, inverted, rule, rootKeepsLevel, &output, 1, memory);
}

template class StripMaxTree<std::uint32_t>;
template class StripMaxTree<std::uint64_t>;

}  // namespace qv
