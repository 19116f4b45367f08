/*
 * Works on image edges: repeats edge pixels into margins, copies or paints the four bands of a
 * frame, pads an image to a larger size, and draws spans, discs and thick lines into 8-bit
 * buffers. The replicateBorder overloads end in replicateRaw, which handles plain bytes, and the
 * copyBorder overloads end in copyBands. Drawing is layered: a line stamps discs, a disc of
 * positive radius draws spans, and the span clips to the buffer, so shapes may reach outside it.
 */
#include "qvutils/borders.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "prim/copy.h"

namespace qv {
namespace {

// Rows first, then columns over every row: a corner takes the innermost
// interior pixel nearest to it. A pixel is `pixelBytes` bytes.
void replicateRaw(unsigned char* data, int step, prim::Size size, int pixelBytes, int top, int bottom, int left,
                  int right) {
    const int w = size.width, h = size.height;
    if (!data || w <= 0 || h <= 0) return;
    const std::size_t rowBytes = static_cast<std::size_t>(w) * pixelBytes;
    // Needs top + bottom < h, or the source rows would themselves be margin rows. With h 10, top 2
    // and bottom 3, rows 0 and 1 take row 2, and rows 7 to 9 take row 6.
    for (int i = 0; i < top; ++i) std::memcpy(prim::rowAt(data, step, i), prim::rowAt(data, step, top), rowBytes);
    for (int i = h - bottom; i < h; ++i)
        std::memcpy(prim::rowAt(data, step, i), prim::rowAt(data, step, h - bottom - 1), rowBytes);
    for (int j = 0; j < h; ++j) {
        unsigned char* row = prim::rowAt(data, step, j);
        for (int i = 0; i < left; ++i)
            std::memcpy(row + i * pixelBytes, row + static_cast<std::size_t>(left) * pixelBytes, pixelBytes);
        for (int i = w - right; i < w; ++i)
            std::memcpy(row + static_cast<std::size_t>(i) * pixelBytes,
                        row + static_cast<std::size_t>(w - right - 1) * pixelBytes, pixelBytes);
    }
}

// Sizes by the region, and turns the left, top, right, bottom order of the image overloads into
// replicateRaw's top, bottom, left, right.
template <class T, int N>
void replicateImage(IMG<T, N>* img, int left, int top, int right, int bottom) {
    replicateRaw(reinterpret_cast<unsigned char*>(img->data), img->step, img->roiSize(), IMG<T, N>::pixelBytes, top,
                 bottom, left, right);
}

template <class T>
void copyBands(const T* src, int srcStep, T* dst, int dstStep, prim::Size full, int top, int bottom, int left,
               int right, bool skipEmpty) {
    const int w = full.width, h = full.height;
    auto band = [&](int x, int y, int bw, int bh) {
        if (skipEmpty && (bw <= 0 || bh <= 0)) return;
        prim::copy(prim::pixelAt(src, srcStep, x, y), srcStep, prim::pixelAt(dst, dstStep, x, y), dstStep, {bw, bh});
    };
    // The side bands run the full height, so corners are copied twice with the same values. For
    // 100 x 80 with bottom 6 and right 5, the lower band starts at row 74 and the right one at
    // column 95.
    band(0, 0, w, top);
    band(0, h - bottom, w, bottom);
    band(0, 0, left, h);
    band(w - right, 0, right, h);
}

// Bands follow src->size() here, not roiSize() as in the float overload.
template <class T>
void copyBorderImage(IMG<T, 1>* src, IMG<T, 1>* dst, int side, int topBottom) {
    copyBands(src->data, src->step, dst->data, dst->step, src->size(), topBottom, topBottom, side, side, false);
}

}  // namespace

void replicateBorder(float* data, int step, prim::Size size, int top, int bottom, int left, int right) {
    replicateRaw(reinterpret_cast<unsigned char*>(data), step, size, 4, top, bottom, left, right);
}
void replicateBorder(unsigned char* data, int step, prim::Size size, int top, int bottom, int left, int right) {
    replicateRaw(data, step, size, 1, top, bottom, left, right);
}
void replicateBorderC3(unsigned char* data, int step, prim::Size size, int top, int bottom, int left, int right) {
    replicateRaw(data, step, size, 3, top, bottom, left, right);
}

void replicateBorder(IMG<float, 1>* img, int left, int top, int right, int bottom) {
    replicateImage(img, left, top, right, bottom);
}
void replicateBorder(IMG<float, 3>* img, int left, int top, int right, int bottom) {
    replicateImage(img, left, top, right, bottom);
}
void replicateBorder(IMG<short, 1>* img, int left, int top, int right, int bottom) {
    replicateImage(img, left, top, right, bottom);
}
void replicateBorder(IMG<unsigned short, 1>* img, int left, int top, int right, int bottom) {
    replicateImage(img, left, top, right, bottom);
}
void replicateBorder(IMG<unsigned char, 1>* img, int left, int top, int right, int bottom) {
    replicateImage(img, left, top, right, bottom);
}

// The bands follow the source's region of interest, as callers that work on
// a tile's region (the block matcher's means) rely on.
void copyBorder(IMG<float, 1>* src, IMG<float, 1>* dst, int top, int bottom, int left, int right) {
    copyBands(src->data, src->step, dst->data, dst->step, src->roiSize(), top, bottom, left, right, true);
}
void copyBorder(IMG<short, 1>* src, IMG<short, 1>* dst, int side, int topBottom) {
    copyBorderImage(src, dst, side, topBottom);
}
void copyBorder(IMG<unsigned char, 1>* src, IMG<unsigned char, 1>* dst, int side, int topBottom) {
    copyBorderImage(src, dst, side, topBottom);
}
void copyBorder(IMG<unsigned short, 1>* src, IMG<unsigned short, 1>* dst, int side, int topBottom) {
    copyBorderImage(src, dst, side, topBottom);
}
void copyBorder(const short* src, int srcStep, short* dst, int dstStep, prim::Size size, int side, int topBottom) {
    copyBands(src, srcStep, dst, dstStep, size, topBottom, topBottom, side, side, false);
}

// Measures from the image's width and height, not its region; the interior keeps its values.
void fillBorder(IMG<unsigned char, 1>* img, unsigned char value, int side, int topBottom) {
    const int w = img->width, h = img->height;
    auto band = [&](int x, int y, int bw, int bh) {
        prim::set(value, prim::pixelAt(img->data, img->step, x, y), img->step, {bw, bh});
    };
    band(0, 0, w, topBottom);
    band(0, h - topBottom, w, topBottom);
    band(0, 0, side, h);
    band(w - side, 0, side, h);
}

int padReplicate_32f(IMG<float, 1>* src, IMG<float, 1>* dst) {
    const int sw = src->width, sh = src->height, dw = dst->width, dh = dst->height;
    prim::copy(src->data, src->step, dst->data, dst->step, {std::min(sw, dw), std::min(sh, dh)});
    // Copies the last source row over the full target width, so columns from sw on are still stale
    // here; the next loop overwrites them in every row. From 6 x 4 to 8 x 5, row 4 takes row 3,
    // then columns 6 and 7 take column 5.
    if (sh < dh && sh > 0)
        for (int y = sh; y < dh; ++y)
            std::memcpy(dst->row(y), dst->row(sh - 1), static_cast<std::size_t>(std::max(dw, 0)) * sizeof(float));
    if (sw < dw && sw > 0)
        for (int y = 0; y < dh; ++y) {
            float* row = dst->row(y);
            std::fill(row + sw, row + dw, row[sw - 1]);
        }
    return 1;
}

// Both ends are inclusive and may come in either order. With width 10, x0 12 and x1 7 clip to
// 7..9, three bytes. Returns 0 when clipping leaves nothing.
int fillSpan_8u(unsigned char* buf, int step, int width, int height, int x0, int x1, int y, unsigned char value) {
    if (y < 0 || y >= height) return 0;
    const int a = std::max(std::min(x0, x1), 0);
    const int b = std::min(std::max(x0, x1), width - 1);
    if (b < a) return 0;
    unsigned char* row = prim::rowAt(buf, step, y);
    std::memset(row + a, value, static_cast<std::size_t>(b - a + 1));
    return 1;
}

int fillDisc_8u(unsigned char* buf, int step, int width, int height, int cx, int cy, int radius,
                unsigned char value) {
    if (radius < 0) return 0;
    if (radius == 0) {
        if (cx < 0 || cy < 0 || cx >= width || cy >= height) return 0;
        prim::rowAt(buf, step, cy)[cx] = value;
        return 1;
    }
    for (int i = -radius; i <= radius; ++i) {
        const int y = cy + i;
        if (y < 0 || y >= height) continue;
        const double r2 = static_cast<double>(radius) * radius - static_cast<double>(i) * i;
        // Half the chord at row offset i. Radius 3 gives 0, 2, 3, 3, 3, 2, 0, so spans of 1, 5, 7,
        // 7, 7, 5 and 1 pixels.
        const int f = static_cast<int>(std::sqrt(r2) + 0.49);
        fillSpan_8u(buf, step, width, height, cx - f, cx + f, y, value);
    }
    return 1;
}

int drawThickLine_8u(unsigned char* buf, int step, int width, int height, int x0, int y0, int x1, int y1,
                     int radius, unsigned char value) {
    fillDisc_8u(buf, step, width, height, x0, y0, radius, value);
    const int dx = x1 - x0, dy = y1 - y0;
    // Stepping along the longer axis keeps the slope within -1 to 1, so neighbouring discs stay
    // close together; dx cannot be zero in this branch.
    if (std::abs(dx) > std::abs(dy)) {
        const float slope = static_cast<float>(dy) / static_cast<float>(dx);
        const float c = static_cast<float>(y0) - static_cast<float>(x0) * slope;
        const int dir = dx > 0 ? 1 : -1;
        for (int x = x0; x != x1;) {
            x += dir;
            const float s = static_cast<float>(x) * slope + c;
            // Rounds with an exact half going down for positive values. From (0,0) to (4,2) the
            // slope is 0.5, and x = 1, 2, 3, 4 gives y = 0, 1, 1, 2.
            const int y = static_cast<int>(static_cast<double>(s) + 0.49999);
            fillDisc_8u(buf, step, width, height, x, y, radius, value);
        }
    } else {
        // Here dy == 0 means dx is 0 too: the first disc is the whole line, and the slope would
        // divide by zero.
        if (dy == 0) return 1;
        const float slope = static_cast<float>(dx) / static_cast<float>(dy);
        const float c = static_cast<float>(x0) - static_cast<float>(y0) * slope;
        const int dir = dy > 0 ? 1 : -1;
        for (int y = y0; y != y1;) {
            y += dir;
            const float s = static_cast<float>(y) * slope + c;
            const int x = static_cast<int>(static_cast<double>(s) + 0.49999);
            fillDisc_8u(buf, step, width, height, x, y, radius, value);
        }
    }
    return 1;
}

}  // namespace qv
