// Filling and reading the frame library's buffers in tests.
#pragma once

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

// A pseudo-random sample in lo..hi of position (x, y) and a seed.
inline int noise(int x, int y, int seed, int lo, int hi) {
    unsigned v = static_cast<unsigned>(x) * 73856093u ^ static_cast<unsigned>(y) * 19349663u ^
                 static_cast<unsigned>(seed) * 83492791u;
    v ^= v >> 13;
    v *= 0x5bd1e995u;
    v ^= v >> 15;
    return lo + static_cast<int>(v % static_cast<unsigned>(hi - lo + 1));
}
