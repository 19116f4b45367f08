// k-nearest-neighbour search among the rows of a float matrix through a
// randomised kd-tree forest searched best bin first with a budget of
// measured rows, or exactly through a scan of every row.
//
//  - distances are squared Euclidean distances summed in double (the
//    differences too), reported as float;
//  - every result row is ordered by (distance, row index), and a row at
//    the current k-th distance with a lower index still enters: the exact
//    search equals a brute-force search with ties broken by index;
//  - the forest is the same for the same rows on every run and every
//    thread: the trees draw their shuffles and split choices from a
//    generator of their own with a fixed seed, so builds need no lock and
//    leave the process's generators alone;
//  - a tree's leaves hold a few rows each, stored contiguously in leaf
//    order, and the budget counts rows measured (a row met again in another
//    tree is not measured twice).
//
// The matrix is not copied for the exact search; the forest keeps a copy of
// the rows in each tree's leaf order. The matrix must stay unchanged while
// the index lives.
#pragma once

#include <memory>

namespace qv::denoise {

class DescriptorIndex {
public:
    // Indexes `count` (at least 1) rows of `length` floats, row n at
    // rows + n * length. checks >= 0: `treeCount` (at least 1) trees,
    // searched best bin first over all trees until that many rows have been
    // measured; checks < 0: the exact search, no tree built.
    DescriptorIndex(const float* rows, int count, int length, int treeCount, int checks);
    ~DescriptorIndex();
    DescriptorIndex(const DescriptorIndex&) = delete;
    DescriptorIndex& operator=(const DescriptorIndex&) = delete;

    // The k (1 <= k <= count) nearest rows of `query`: distinct indices in
    // index[0..k-1], ordered by (distance, index), their distances in
    // distance[0..k-1].
    void nearest(const float* query, int k, int* index, float* distance);

private:
    struct Forest;
    std::unique_ptr<Forest> forest_;
};

}  // namespace qv::denoise
