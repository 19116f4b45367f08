// Filling and reading the frame library's buffers in tests.
#pragma once

#include <cmath>
#include <cstddef>
#include <functional>
#include <vector>

#include "prim/core.h"
#include "zazor/imagebuf.h"

template <class T>
T& at(zazor::ImageBuf<T>& b, int x, int y) {
    return prim::pixelAt(b.data, b.step, x, y)[0];
}
template <class T>
T at(const zazor::ImageBuf<T>& b, int x, int y) {
    return prim::pixelAt(b.data, b.step, x, y)[0];
}
template <class T>
T& at(zazor::ImageBuf3<T>& b, int k, int x, int y) {
    return prim::pixelAt(b.plane[k], b.step, x, y)[0];
}
template <class T>
T& at(zazor::ImageBufC3<T>& b, int x, int y, int c) {
    return prim::pixelAt(b.data, b.step, x, y, 3)[c];
}

template <class T>
void fill(zazor::ImageBuf<T>& b, const std::function<T(int, int)>& f) {
    for (int y = 0; y < b.size.height; ++y)
        for (int x = 0; x < b.size.width; ++x) at(b, x, y) = f(x, y);
}
template <class T>
void fill(zazor::ImageBuf<T>& b, T value) {
    fill<T>(b, [&](int, int) { return value; });
}

// A plane of the given size filled from f.
template <class T>
void plane(zazor::ImageBuf<T>& b, int w, int h, const std::function<T(int, int)>& f) {
    b.release();
    b.alloc(w, h);
    fill(b, f);
}

// Three planes of the given size, sample (x, y) of plane k = f(k, x, y).
template <class T>
void planes3(zazor::ImageBuf3<T>& b, int w, int h, const std::function<int(int, int, int)>& f) {
    b.release();
    b.alloc(w, h);
    for (int k = 0; k < 3; ++k)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) at(b, k, x, y) = static_cast<T>(f(k, x, y));
}

template <class T>
std::vector<T> samples(const zazor::ImageBuf<T>& b) {
    std::vector<T> v;
    for (int y = 0; y < b.size.height; ++y) {
        const T* r = prim::rowAt(static_cast<const T*>(b.data), b.step, y);
        v.insert(v.end(), r, r + b.size.width);
    }
    return v;
}

// Plane k of a three-plane buffer, or its block of w x h at (x0, y0) (a
// negative w or h reaches the edge), row by row.
template <class T>
std::vector<int> planeSamples(zazor::ImageBuf3<T>& p, int k, int x0 = 0, int y0 = 0, int w = -1, int h = -1) {
    if (w < 0) w = p.size.width - x0;
    if (h < 0) h = p.size.height - y0;
    std::vector<int> v;
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x) v.push_back(at(p, k, x, y));
    return v;
}

// Peak signal-to-noise ratio of a against b, samples on 0..255, in dB.
inline double psnr(const std::vector<int>& a, const std::vector<int>& b) {
    double se = 0;
    for (std::size_t i = 0; i < a.size(); ++i) se += double(a[i] - b[i]) * (a[i] - b[i]);
    return 10 * std::log10(255.0 * 255.0 * a.size() / se);
}

// A pseudo-random sample in lo..hi of position (x, y) and a seed.
inline int noise(int x, int y, int seed, int lo, int hi) {
    unsigned v = static_cast<unsigned>(x) * 73856093u ^ static_cast<unsigned>(y) * 19349663u ^
                 static_cast<unsigned>(seed) * 83492791u;
    v ^= v >> 13;
    v *= 0x5bd1e995u;
    v ^= v >> 15;
    return lo + static_cast<int>(v % static_cast<unsigned>(hi - lo + 1));
}
