// Plain reference loops for the frame library's filters.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "zazor/zvgauss11.h"

// The nine-tap blur by hand: columns (rows 4..h-5; the others copied), then
// rows (columns 4..w-5), each sum divided with halves to even; a pass whose
// sigma is at most 0.4 is a copy of the whole plane.
inline std::vector<int> nineTapReference(const std::vector<int>& in, int w, int h, float sx, float sy, int lo, int hi) {
    auto divide = [](std::int64_t v, std::int64_t d) {
        std::int64_t q = v >= 0 ? v / d : -((-v + d - 1) / d);
        const std::int64_t r2 = 2 * (v - q * d);
        if (r2 > d || (r2 == d && (q & 1))) ++q;
        return q;
    };
    int kx[9], ky[9];
    const int dx = zazor::computeGauss(kx, 9, sx), dy = zazor::computeGauss(ky, 9, sy);
    std::vector<int> mid(in);
    const bool down = static_cast<double>(sy) > 0.4, across = static_cast<double>(sx) > 0.4;
    for (int y = 4; down && y < h - 4; ++y)
        for (int x = 0; x < w; ++x) {
            std::int64_t s = 0;
            for (int i = 0; i < 9; ++i) s += std::int64_t{ky[i]} * in[(y + 4 - i) * w + x];
            mid[y * w + x] = static_cast<int>(std::clamp<std::int64_t>(divide(s, dy), lo, hi));
        }
    if (!across) return mid;
    std::vector<int> out(mid);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (x < 4 || x >= w - 4) {
                out[y * w + x] = in[y * w + x];  // the image's side columns keep their values
                continue;
            }
            std::int64_t s = 0;
            for (int i = 0; i < 9; ++i) s += std::int64_t{kx[i]} * mid[y * w + x + 4 - i];
            out[y * w + x] = static_cast<int>(std::clamp<std::int64_t>(divide(s, dx), lo, hi));
        }
    return out;
}

// The median of the k x k window around every interior sample; the frame
// of k / 2 keeps its values.
inline std::vector<int> medianReference(const std::vector<int>& in, int w, int h, int k) {
    const int r = k / 2;
    std::vector<int> out(in), window;
    for (int y = r; y < h - r; ++y)
        for (int x = r; x < w - r; ++x) {
            window.clear();
            for (int j = -r; j <= r; ++j)
                for (int i = -r; i <= r; ++i) window.push_back(in[(y + j) * w + x + i]);
            std::sort(window.begin(), window.end());
            out[y * w + x] = window[window.size() / 2];
        }
    return out;
}
