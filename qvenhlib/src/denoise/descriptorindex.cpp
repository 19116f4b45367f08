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
constexpr size_t kDescriptorLength = 16;
thread_local std::mt19937* tForestDraws = nullptr;
// Scratch of the node splits of the build under way on this thread.
thread_local std::vector<float>* tSplitValues = nullptr;

// A draw in [0, n): the top bits of one 32-bit output scaled to n.
int drawBelow(std::mt19937& draws, int n) {
    return static_cast<int>((static_cast<std::uint64_t>(draws()) * static_cast<std::uint64_t>(n)) >> 32);
}

// The mean of each of `length` dimensions over the rows ind[0..cnt-1] and
// the sum of squared deviations from it, as FLANN's node split computes
// them: sums in row order, in double, the mean scaled by 1/cnt.
template <size_t Length>
void sampleMeanAndSpread(float* const* rows, const int* ind, int cnt, double* mean, double* spread) {
    double m[Length] = {}, s[Length] = {};
    for (int j = 0; j < cnt; ++j) {
        const float* v = rows[ind[j]];
        for (size_t k = 0; k < Length; ++k) m[k] += v[k];
    }
    const double scale = 1.0 / cnt;
    for (size_t k = 0; k < Length; ++k) m[k] *= scale;
    for (int j = 0; j < cnt; ++j) {
        const float* v = rows[ind[j]];
        for (size_t k = 0; k < Length; ++k) {
            const double d = v[k] - m[k];
            s[k] += d * d;
        }
    }
    std::copy_n(m, Length, mean);
    std::copy_n(s, Length, spread);
}

void sampleMeanAndSpread(float* const* rows, const int* ind, int cnt, size_t length, double* mean, double* spread) {
    std::fill_n(mean, length, 0.0);
    std::fill_n(spread, length, 0.0);
    for (int j = 0; j < cnt; ++j)
        for (size_t k = 0; k < length; ++k) mean[k] += rows[ind[j]][k];
    const double scale = 1.0 / cnt;
    for (size_t k = 0; k < length; ++k) mean[k] *= scale;
    for (int j = 0; j < cnt; ++j)
        for (size_t k = 0; k < length; ++k) {
            const double d = rows[ind[j]][k] - mean[k];
            spread[k] += d * d;
        }
}

// FLANN's parting of the rows ind[0..count-1] at `cut` in dimension `dim`,
// swap for swap: rows below the cut first, then rows equal to it, then the
// rows above; lim1 and lim2 get the starts of the second and third groups.
// The dimension's values are read once into `values` and parted along
// with the rows, where FLANN reads a row's value again at every look.
void partRows(float* const* rows, int* ind, int count, int dim, double cut, std::vector<float>& values, int& lim1,
              int& lim2) {
    values.resize(static_cast<size_t>(count));
    float* v = values.data();
    for (int i = 0; i < count; ++i) v[i] = rows[ind[i]][dim];
    const auto swapRows = [&](int a, int b) {
        std::swap(ind[a], ind[b]);
        std::swap(v[a], v[b]);
    };
    int left = 0, right = count - 1;
    for (;;) {
        while (left <= right && v[left] < cut) ++left;
        while (left <= right && v[right] >= cut) --right;
        if (left > right) break;
        swapRows(left++, right--);
    }
    lim1 = left;
    right = count - 1;
    for (;;) {
        while (left <= right && v[left] <= cut) ++left;
        while (left <= right && v[right] > cut) --right;
        if (left > right) break;
        swapRows(left++, right--);
    }
    lim2 = left;
}

class ForestDrawScope {
public:
    ForestDrawScope(std::mt19937* draws, std::vector<float>* splitValues) {
        tForestDraws = draws;
        tSplitValues = splitValues;
    }
    ~ForestDrawScope() {
        tForestDraws = nullptr;
        tSplitValues = nullptr;
    }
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
    std::vector<float> splitValues;
    const qv::denoise::ForestDrawScope scope(&draws, &splitValues);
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

// FLANN's split of a node: the mean and the spread of each dimension over
// the node's first SAMPLE_MEAN + 1 rows, a division drawn among the widest,
// the rows parted at that dimension's mean. The sums are FLANN's, term for
// term and in the same order; they are only kept in registers for the
// descriptor length, where FLANN's loops add through memory one dimension
// at a time, and the tree comes out the same.
template <>
void KDTreeIndex<qv::denoise::DescriptorL2>::meanSplit(int* ind, int count, int& index, int& cutfeat,
                                                      DistanceType& cutval) {
    const int cnt = std::min(static_cast<int>(SAMPLE_MEAN) + 1, count);
    if (veclen_ == qv::denoise::kDescriptorLength)
        qv::denoise::sampleMeanAndSpread<qv::denoise::kDescriptorLength>(points_.data(), ind, cnt, mean_, var_);
    else
        qv::denoise::sampleMeanAndSpread(points_.data(), ind, cnt, veclen_, mean_, var_);
    cutfeat = selectDivision(var_);
    cutval = mean_[cutfeat];

    int lim1, lim2;
    if (std::vector<float>* values = qv::denoise::tSplitValues)
        qv::denoise::partRows(points_.data(), ind, count, cutfeat, cutval, *values, lim1, lim2);
    else
        planeSplit(ind, count, cutfeat, cutval, lim1, lim2);

    if (lim1 > count / 2) index = lim1;
    else if (lim2 < count / 2) index = lim2;
    else index = count / 2;
    // All remaining rows equal in that dimension: split in the middle.
    if (lim1 == count || lim2 == 0) index = count / 2;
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
