// Two minimal owning matrices of 4-byte elements (rows x cols, uninitialised).
#pragma once

#include <cstddef>

namespace qv {

template <class E>
class BasicMatrix {
public:
    BasicMatrix(int rows, int cols)
        : data(new E[static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols)]), rows(rows), cols(cols) {}
    virtual ~BasicMatrix() { delete[] data; }
    BasicMatrix(const BasicMatrix&) = delete;
    BasicMatrix& operator=(const BasicMatrix&) = delete;

    E* data;
    int rows;
    int cols;
};

class fmatrix : public BasicMatrix<float> {
public:
    using BasicMatrix::BasicMatrix;
};

class imatrix : public BasicMatrix<int> {
public:
    using BasicMatrix::BasicMatrix;
};

}  // namespace qv
