// k-nearest-neighbour search among the rows of a float matrix through a
// randomised kd-tree forest (FLANN's kd-tree index), or exactly through
// FLANN's linear index.
//
// Four things differ from FLANN used plainly:
//  - distances are squared Euclidean distances summed in double (the
//    differences too), reported as float;
//  - every result row is ordered by (distance, row index), and a row at
//    the current k-th distance with a lower index still enters: the exact
//    search equals a brute-force search with ties broken by index;
//  - the forest is the same for the same rows on every run and every
//    thread: the trees draw their shuffles and split choices from a
//    generator of their own with a fixed seed, never from the process's
//    rand or a random device, so builds need no lock and leave the
//    process's generators alone;
//  - the exact search scans every row: the kd-tree's own exact search can
//    prune a branch that holds a true neighbour (its bound adds a
//    dimension's distance once for every split on that dimension, and a
//    split value computed as a mean can sit a rounding away from values
//    equal to it), so it misses twins and ties.
//
// The matrix is not copied: it must stay unchanged while the index lives.
#pragma once

#include <memory>

namespace qv::denoise {

class DescriptorIndex {
public:
    // Indexes `count` (at least 1) rows of `length` floats, row n at
    // rows + n * length. checks >= 0: `treeCount` (at least 1) trees,
    // searched best bin first over all trees with that many leaf checks;
    // checks < 0: the exact search, no tree built.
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
