// The pixels of an engine plane in row order, for exact comparisons.
#pragma once

#include <vector>

#include "qvutils/img.h"

template <class T>
std::vector<T> pixels(const qv::IMG<T, 1>& img) {
    std::vector<T> v;
    for (int y = 0; y < img.height; ++y) v.insert(v.end(), img.row(y), img.row(y) + img.width);
    return v;
}
