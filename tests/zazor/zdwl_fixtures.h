// Fixtures and plain reference loops for the oriented edge filters' tests.
#pragma once

#include <cmath>
#include <functional>
#include <vector>

#include "planes.h"
#include "zazor/zdwl_1s.h"

// A 16-bit picture with a vertical edge, a diagonal ridge and noise: every
// orientation finds something.
inline short texture(int x, int y, int seed = 1) {
    const int edge = x > 19 ? 900 : 0;
    const int ridge = std::abs(x - y) < 2 ? 700 : 0;
    return static_cast<short>(1200 + edge + ridge + noise(x, y, seed, -120, 120));
}

inline void texturePlane(zazor::ImageBuf<short>& b, int w, int h, int seed = 1) {
    plane<short>(b, w, h, [&](int x, int y) { return texture(x, y, seed); });
}

inline void texturePlanes(zazor::ImageBuf3<short>& b, int w, int h) {
    b.release();
    b.alloc(w, h);
    for (int k = 0; k < 3; ++k)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) at(b, k, x, y) = texture(x, y, k + 1);
}

template <class T>
std::vector<T> samples3(const zazor::ImageBuf3<T>& b) {
    std::vector<T> v;
    for (int k = 0; k < 3; ++k)
        for (int y = 0; y < b.size.height; ++y) {
            const T* r = prim::rowAt(static_cast<const T*>(b.plane[k]), b.step, y);
            v.insert(v.end(), r, r + b.size.width);
        }
    return v;
}

// The sum of a bank's even kernels applied to `in` (w x h, row-major) at
// the interior samples, in double.
inline std::vector<double> evenSumFiltered(const std::vector<double>& in, int w, int h, int orientations) {
    const float* table = orientations == 4 ? zazor::zdwlKernels7x7 : zazor::zdwlKernels9x9;
    const int n = orientations == 4 ? 7 : 9, r = n / 2;
    std::vector<double> kernel(static_cast<size_t>(n) * n, 0.0);
    for (int o = 0; o < orientations; ++o)
        for (int i = 0; i < n * n; ++i) kernel[i] += table[2 * o * n * n + i];
    std::vector<double> out(in.size(), 0.0);
    for (int y = 8; y < h - 8; ++y)
        for (int x = 8; x < w - 8; ++x) {
            double s = 0;
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i) s += kernel[j * n + i] * in[(y + r - j) * w + (x + r - i)];
            out[y * w + x] = s;
        }
    return out;
}

template <class T>
std::vector<double> asDoubles(const std::vector<T>& v) {
    return std::vector<double>(v.begin(), v.end());
}

inline bool inInterior(int x, int y, int w, int h) { return x >= 8 && y >= 8 && x < w - 8 && y < h - 8; }
