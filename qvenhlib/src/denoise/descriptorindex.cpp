#include "descriptorindex.h"

#include <flann/algorithms/kdtree_index.h>
#include <flann/algorithms/linear_index.h>
#include <flann/config.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

// The two members specialised below exist with these meanings in the 1.9
// series; another series must be checked before it is used.
#if FLANN_VERSION_MAJOR_ != 1 || FLANN_VERSION_MINOR_ != 9
#error "the kd-tree build below is written for FLANN 1.9"
#endif

namespace qv::denoise {
namespace {

// Squared Euclidean distance of two float vectors, differences and sum in
// double: FLANN's own L2 sums float differences in float.
struct DescriptorL2 {
    using is_kdtree_distance = bool;
    using ElementType = float;
    using ResultType = double;

    template <typename Iterator1, typename Iterator2>
    ResultType operator()(Iterator1 a, Iterator2 b, size_t size, ResultType /*worst*/ = -1) const {
        double sum = 0.0;
        for (size_t i = 0; i < size; ++i) {
            const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
            sum += d * d;
        }
        return sum;
    }

    template <typename U, typename V>
    ResultType accum_dist(const U& a, const V& b, int) const {
        const double d = static_cast<double>(a) - static_cast<double>(b);
        return d * d;
    }
};

// The trees' random draws. FLANN 1.9.2 shuffles the rows of every tree
// with a std::random_device and picks split dimensions with std::rand; the
// build below draws both from this generator instead, seeded the same for
// every build, so equal rows always give equal trees.
constexpr std::uint32_t kForestSeed = 0x3D0C7u;
thread_local std::mt19937* tForestDraws = nullptr;

// A draw in [0, n): the top bits of one 32-bit output scaled to n.
int drawBelow(std::mt19937& draws, int n) {
    return static_cast<int>((static_cast<std::uint64_t>(draws()) * static_cast<std::uint64_t>(n)) >> 32);
}

class ForestDrawScope {
public:
    explicit ForestDrawScope(std::mt19937* draws) { tForestDraws = draws; }
    ~ForestDrawScope() { tForestDraws = nullptr; }
};

}  // namespace
}  // namespace qv::denoise

namespace flann {

// FLANN's build with the draws taken from the forest's own generator: one
// Fisher-Yates shuffle of the row order a tree, then FLANN's own division.
template <>
void KDTreeIndex<qv::denoise::DescriptorL2>::buildIndexImpl() {
    std::vector<int> order(size_);
    std::iota(order.begin(), order.end(), 0);
    std::vector<DistanceType> mean(veclen_), spread(veclen_);
    mean_ = mean.data();
    var_ = spread.data();
    std::mt19937 draws(qv::denoise::kForestSeed);
    const qv::denoise::ForestDrawScope scope(&draws);
    tree_roots_.assign(trees_, nullptr);
    for (int t = 0; t < trees_; ++t) {
        for (int i = static_cast<int>(order.size()) - 1; i > 0; --i)
            std::swap(order[i], order[qv::denoise::drawBelow(draws, i + 1)]);
        tree_roots_[t] = divideTree(order.data(), static_cast<int>(size_));
    }
    mean_ = nullptr;
    var_ = nullptr;
}

// One of the RAND_DIM dimensions of largest spread, drawn evenly; among
// equal spreads the lower dimension ranks first.
template <>
int KDTreeIndex<qv::denoise::DescriptorL2>::selectDivision(DistanceType* spread) {
    int top[RAND_DIM];
    int count = 0;
    for (int d = 0; d < static_cast<int>(veclen_); ++d) {
        if (count == RAND_DIM && !(spread[d] > spread[top[count - 1]])) continue;
        int at = count < RAND_DIM ? count++ : count - 1;
        while (at > 0 && spread[d] > spread[top[at - 1]]) {
            top[at] = top[at - 1];
            --at;
        }
        top[at] = d;
    }
    std::mt19937* draws = qv::denoise::tForestDraws;
    return top[draws ? qv::denoise::drawBelow(*draws, count) : 0];
}

}  // namespace flann

namespace qv::denoise {
namespace {

// The k best (distance, index) pairs seen, in that order.
class TieOrderedNearest : public flann::ResultSet<double> {
public:
    struct Entry {
        double distance;
        size_t index;
        bool operator<(const Entry& other) const {
            return distance < other.distance || (distance == other.distance && index < other.index);
        }
    };

    void reset(int k) {
        capacity_ = static_cast<size_t>(k);
        entries_.clear();
        entries_.reserve(capacity_);
    }

    bool full() const override { return entries_.size() == capacity_; }

    // A candidate at exactly this distance may still enter with a lower
    // index, so the searches must not prune it: both visit branches whose
    // bound equals the worst distance.
    double worstDist() const override {
        return full() ? entries_.back().distance : std::numeric_limits<double>::max();
    }

    void addPoint(double distance, size_t index) override {
        const Entry entry{distance, index};
        if (full()) {
            if (!(entry < entries_.back())) return;
            entries_.pop_back();
        }
        entries_.insert(std::upper_bound(entries_.begin(), entries_.end(), entry), entry);
    }

    bool holds(size_t index) const {
        return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.index == index; });
    }

    const std::vector<Entry>& entries() const { return entries_; }

private:
    size_t capacity_ = 0;
    std::vector<Entry> entries_;
};

}  // namespace

using Index = flann::NNIndex<DescriptorL2>;

std::unique_ptr<Index> makeIndex(const float* rows, int count, int length, int treeCount, int checks) {
    const flann::Matrix<float> data(const_cast<float*>(rows), static_cast<size_t>(count), static_cast<size_t>(length));
    std::unique_ptr<Index> index;
    if (checks < 0) index = std::make_unique<flann::LinearIndex<DescriptorL2>>(data);
    else index = std::make_unique<flann::KDTreeIndex<DescriptorL2>>(data, flann::KDTreeIndexParams(std::max(treeCount, 1)));
    index->buildIndex();
    return index;
}

struct DescriptorIndex::Forest {
    Forest(const float* rows, int count, int length, int treeCount, int checks)
        : rows(rows),
          count(count),
          length(length),
          search(checks < 0 ? flann::FLANN_CHECKS_UNLIMITED : checks),
          index(makeIndex(rows, count, length, treeCount, checks)) {}

    const float* rows;
    int count;
    int length;
    flann::SearchParams search;
    std::unique_ptr<Index> index;
    TieOrderedNearest result;
};

DescriptorIndex::DescriptorIndex(const float* rows, int count, int length, int treeCount, int checks)
    : forest_(std::make_unique<Forest>(rows, count, length, treeCount, checks)) {}

DescriptorIndex::~DescriptorIndex() = default;

void DescriptorIndex::nearest(const float* query, int k, int* index, float* distance) {
    Forest& f = *forest_;
    f.result.reset(k);
    f.index->findNeighbors(f.result, query, f.search);
    // The searches fill the set whenever the rows are enough; should one
    // ever stop short, the rest comes from a plain scan rather than
    // leaving entries unwritten.
    if (!f.result.full()) {
        const DescriptorL2 metric;
        for (int n = 0; n < f.count; ++n)
            if (!f.result.holds(static_cast<size_t>(n)))
                f.result.addPoint(metric(f.rows + static_cast<std::ptrdiff_t>(n) * f.length, query,
                                         static_cast<size_t>(f.length)),
                                  static_cast<size_t>(n));
    }
    const auto& entries = f.result.entries();
    for (size_t i = 0; i < entries.size(); ++i) {
        index[i] = static_cast<int>(entries[i].index);
        distance[i] = static_cast<float>(entries[i].distance);
    }
}

}  // namespace qv::denoise
