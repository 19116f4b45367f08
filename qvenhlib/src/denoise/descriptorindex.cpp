#include "descriptorindex.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

namespace qv::denoise {
namespace {

// Every build draws its split choices from a generator of its own, seeded
// the same, so equal rows always give equal trees.
constexpr std::uint32_t kForestSeed = 0x3D0C7u;
// Rows a leaf holds at most: a few rows scanned together cost less than the
// nodes and branches that would separate them.
constexpr int kLeafRows = 12;
// A node's mean and spread are taken over this many of its rows (they are
// in random order) and its split dimension drawn among the few of largest
// spread.
constexpr int kSampledRows = 40;
constexpr int kSplitCandidates = 5;

// A draw in [0, n): the top bits of one 32-bit output scaled to n.
int drawBelow(std::mt19937& draws, int n) {
    return static_cast<int>((static_cast<std::uint64_t>(draws()) * static_cast<std::uint64_t>(n)) >> 32);
}

// Squared Euclidean distance, differences and sum in double, summed in
// order of the dimensions.
double squaredDistance(const float* a, const float* b, int length) {
    double sum = 0.0;
    for (int i = 0; i < length; ++i) {
        const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
        sum += d * d;
    }
    return sum;
}

// The same distance in single precision, summed in any order: a bound
// within a relative 1e-5 of the double one, cheap enough to reject rows.
float roughDistance(const float* a, const float* b, int length) {
    float sum = 0.0f;
#pragma omp simd reduction(+ : sum)
    for (int i = 0; i < length; ++i) {
        const float d = a[i] - b[i];
        sum += d * d;
    }
    return sum;
}
constexpr double kRoughSlack = 1e-5;

// The k best (distance, row) pairs seen, in that order.
class TieOrderedNearest {
public:
    void reset(int k) {
        capacity_ = k;
        distance_.assign(static_cast<std::size_t>(k), 0.0);
        index_.assign(static_cast<std::size_t>(k), 0);
        count_ = 0;
    }
    bool full() const { return count_ == capacity_; }
    // A candidate at exactly this distance may still enter with a lower
    // index, so the search prunes only beyond it.
    double worst() const { return full() ? distance_[count_ - 1] : std::numeric_limits<double>::max(); }

    void add(double distance, int index) {
        if (full() && !precedes(distance, index, count_ - 1)) return;
        int at = full() ? count_ - 1 : count_++;
        while (at > 0 && precedes(distance, index, at - 1)) {
            distance_[at] = distance_[at - 1];
            index_[at] = index_[at - 1];
            --at;
        }
        distance_[at] = distance;
        index_[at] = index;
    }
    bool holds(int index) const { return std::find(index_.begin(), index_.begin() + count_, index) != index_.begin() + count_; }
    int count() const { return count_; }
    double distance(int i) const { return distance_[i]; }
    int index(int i) const { return index_[i]; }

private:
    bool precedes(double distance, int index, int i) const {
        return distance < distance_[i] || (distance == distance_[i] && index < index_[i]);
    }
    int capacity_ = 0;
    int count_ = 0;
    std::vector<double> distance_;
    std::vector<int> index_;
};

// One randomised kd-tree. Its rows are kept in leaf order, copied, so a
// leaf is one contiguous run of descriptors.
struct Tree {
    struct Node {
        int dim;    // split dimension, -1 for a leaf
        float cut;  // rows below go to child 0, the others to child 1
        int child[2];
        int begin, end;  // a leaf's rows in leaf order
    };
    std::vector<Node> nodes;
    std::vector<int> order;    // row index at each leaf position
    std::vector<float> rows;   // the rows in leaf order
};

// Builds a tree over rows [0, count): each node is divided at the mean of
// a dimension drawn among those of largest spread in an even sample of its
// rows; rows equal to the cut may go either way, so that nodes stay
// balanced where many rows share a value. The division is stable: a node's
// rows stay in increasing order, so the build reads the matrix front to
// back at every level instead of at random.
class TreeBuilder {
public:
    TreeBuilder(const float* rows, int length, std::mt19937& draws) : rows_(rows), length_(length), draws_(draws) {}

    void build(Tree& tree, int count) {
        tree.order.resize(static_cast<std::size_t>(count));
        std::iota(tree.order.begin(), tree.order.end(), 0);
        scratch_.resize(static_cast<std::size_t>(count));
        values_.resize(static_cast<std::size_t>(count));
        // Column by column: a node's values of one dimension lie close
        // together for rows in increasing order.
        columns_.resize(static_cast<std::size_t>(count) * length_);
        for (int r = 0; r < count; ++r)
            for (int d = 0; d < length_; ++d)
                columns_[static_cast<std::size_t>(d) * count + r] = rows_[static_cast<std::ptrdiff_t>(r) * length_ + d];
        count_ = count;
        tree.nodes.clear();
        tree.nodes.reserve(static_cast<std::size_t>(2 * (count / kLeafRows + 1)));
        divide(tree, 0, count);
        tree.rows.resize(static_cast<std::size_t>(count) * length_);
        for (int p = 0; p < count; ++p)
            std::copy_n(rows_ + static_cast<std::ptrdiff_t>(tree.order[p]) * length_, length_,
                        tree.rows.data() + static_cast<std::ptrdiff_t>(p) * length_);
    }

private:
    float value(int row, int dim) const { return rows_[static_cast<std::ptrdiff_t>(row) * length_ + dim]; }

    int divide(Tree& tree, int begin, int end) {
        const int node = static_cast<int>(tree.nodes.size());
        tree.nodes.push_back({-1, 0.0f, {-1, -1}, begin, end});
        if (end - begin <= kLeafRows) return node;
        int* ids = tree.order.data() + begin;
        const int count = end - begin;
        const int dim = splitDimension(ids, count);
        const float cut = mean_[dim];
        // Three runs, each in row order: below the cut, equal to it, above it.
        const float* column = columns_.data() + static_cast<std::size_t>(dim) * count_;
        float* v = values_.data();
        int less = 0, equal = 0, greater = 0;
        for (int i = 0; i < count; ++i) {
            v[i] = column[ids[i]];
            less += v[i] < cut;
            equal += v[i] == cut;
        }
        int* out = scratch_.data();
        int at[3] = {0, less, less + equal};
        for (int i = 0; i < count; ++i) out[at[v[i] < cut ? 0 : (v[i] == cut ? 1 : 2)]++] = ids[i];
        std::copy_n(out, count, ids);
        greater = count - less - equal;
        const int lim1 = less, lim2 = less + equal;
        int middle = lim1 > count / 2 ? lim1 : (lim2 < count / 2 ? lim2 : count / 2);
        if (lim1 == count || greater == count) middle = count / 2;
        const int left = divide(tree, begin, begin + middle);
        const int right = divide(tree, begin + middle, end);
        Tree::Node& n = tree.nodes[node];
        n.dim = dim;
        n.cut = cut;
        n.child[0] = left;
        n.child[1] = right;
        return node;
    }

    int splitDimension(const int* ids, int count) {
        const int sampled = std::min(count, kSampledRows);
        mean_.assign(static_cast<std::size_t>(length_), 0.0f);
        spread_.assign(static_cast<std::size_t>(length_), 0.0f);
        float* mean = mean_.data();
        float* spread = spread_.data();
        // Rows spread evenly over the node (its rows are in row order); the
        // sums only rank dimensions and place a cut, single precision serves.
        for (int j = 0; j < sampled; ++j) {
            const float* row = rows_ + static_cast<std::ptrdiff_t>(ids[sampledRow(j, sampled, count)]) * length_;
#pragma omp simd
            for (int d = 0; d < length_; ++d) {
                mean[d] += row[d];
                spread[d] += row[d] * row[d];
            }
        }
        const float inverse = 1.0f / static_cast<float>(sampled);
        for (int d = 0; d < length_; ++d) {
            mean[d] *= inverse;
            spread[d] = spread[d] * inverse - mean[d] * mean[d];
        }
        // Among equal spreads the lower dimension ranks first.
        int top[kSplitCandidates];
        int found = 0;
        for (int d = 0; d < length_; ++d) {
            if (found == kSplitCandidates && !(spread_[d] > spread_[top[found - 1]])) continue;
            int at = found < kSplitCandidates ? found++ : found - 1;
            while (at > 0 && spread_[d] > spread_[top[at - 1]]) {
                top[at] = top[at - 1];
                --at;
            }
            top[at] = d;
        }
        return top[drawBelow(draws_, found)];
    }

    static int sampledRow(int j, int sampled, int count) {
        return static_cast<int>(static_cast<std::int64_t>(j) * count / sampled);
    }

    const float* rows_;
    int length_;
    std::mt19937& draws_;
    std::vector<float> mean_, spread_;
    std::vector<int> scratch_;
    std::vector<float> values_;
    std::vector<float> columns_;  // dimension d of row r at d * count_ + r
    int count_ = 0;
};

}  // namespace

struct DescriptorIndex::Forest {
    struct Branch {
        double bound;
        int tree, node;
        bool operator>(const Branch& o) const { return bound > o.bound; }
    };

    Forest(const float* rows, int count, int length, int treeCount, int checks)
        : rows(rows), count(count), length(length), checks(checks) {
        if (checks < 0) return;
        std::mt19937 draws(kForestSeed);
        TreeBuilder builder(rows, length, draws);
        trees.resize(static_cast<std::size_t>(std::max(treeCount, 1)));
        for (Tree& t : trees) builder.build(t, count);
        seen.assign(static_cast<std::size_t>(count), 0);
    }

    // Best bin first over all trees: every tree is descended to a leaf, the
    // branches not taken wait in a heap by the distance bound at their cut,
    // and the search goes on from the nearest branch until `checks` rows
    // have been measured and the result holds k rows.
    void search(const float* query) {
        if (++stamp == 0) {
            std::fill(seen.begin(), seen.end(), 0);
            stamp = 1;
        }
        measured = 0;
        heap.clear();
        for (int t = 0; t < static_cast<int>(trees.size()); ++t) descend(query, t, 0, 0.0);
        while (!heap.empty() && (measured < checks || !result.full())) {
            std::pop_heap(heap.begin(), heap.end(), std::greater<>());
            const Branch b = heap.back();
            heap.pop_back();
            descend(query, b.tree, b.node, b.bound);
        }
    }

    void descend(const float* query, int t, int node, double bound) {
        const Tree& tree = trees[t];
        while (true) {
            if (bound > result.worst()) return;
            const Tree::Node& n = tree.nodes[node];
            if (n.dim < 0) {
                scanLeaf(query, tree, n);
                return;
            }
            const float diff = query[n.dim] - n.cut;
            const int near = diff < 0.0f ? 0 : 1;
            const double cutDistance = static_cast<double>(query[n.dim]) - static_cast<double>(n.cut);
            const double farBound = bound + cutDistance * cutDistance;
            if (!result.full() || farBound <= result.worst()) {
                heap.push_back({farBound, t, n.child[1 - near]});
                std::push_heap(heap.begin(), heap.end(), std::greater<>());
            }
            node = n.child[near];
        }
    }

    void scanLeaf(const float* query, const Tree& tree, const Tree::Node& leaf) {
        for (int p = leaf.begin; p < leaf.end; ++p) {
            const int row = tree.order[p];
            if (seen[row] == stamp) continue;
            if (measured >= checks && result.full()) return;
            seen[row] = stamp;
            ++measured;
            const float* candidate = tree.rows.data() + static_cast<std::ptrdiff_t>(p) * length;
            // Rows clearly beyond the k-th distance cannot enter.
            if (result.full() && roughDistance(candidate, query, length) > result.worst() * (1.0 + kRoughSlack))
                continue;
            result.add(squaredDistance(candidate, query, length), row);
        }
    }

    void scanAll(const float* query) {
        for (int n = 0; n < count; ++n)
            if (!result.holds(n)) result.add(squaredDistance(rows + static_cast<std::ptrdiff_t>(n) * length, query, length), n);
    }

    const float* rows;
    int count;
    int length;
    int checks;
    std::vector<Tree> trees;
    std::vector<std::uint32_t> seen;  // == stamp: measured for the current query
    std::uint32_t stamp = 0;
    int measured = 0;
    std::vector<Branch> heap;
    TieOrderedNearest result;
};

DescriptorIndex::DescriptorIndex(const float* rows, int count, int length, int treeCount, int checks)
    : forest_(std::make_unique<Forest>(rows, count, length, treeCount, checks)) {}

DescriptorIndex::~DescriptorIndex() = default;

void DescriptorIndex::nearest(const float* query, int k, int* index, float* distance) {
    Forest& f = *forest_;
    f.result.reset(k);
    if (f.checks < 0) f.scanAll(query);
    else f.search(query);
    // The search fills the result whenever the rows are enough; should it
    // ever stop short, the rest comes from a plain scan rather than
    // leaving entries unwritten.
    if (!f.result.full()) f.scanAll(query);
    for (int i = 0; i < f.result.count(); ++i) {
        index[i] = f.result.index(i);
        distance[i] = static_cast<float>(f.result.distance(i));
    }
}

}  // namespace qv::denoise
