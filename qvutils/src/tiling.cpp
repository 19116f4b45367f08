#include "qvutils/tiling.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "prim/arith.h"
#include "prim/window.h"
#include "qvutils/errors.h"

namespace qv {

int roundUp16(int n) { return n % 16 == 0 ? n : n / 16 * 16 + 16; }
int roundUpEven(int n) { return n % 2 == 0 ? n : n / 2 * 2 + 2; }

int computeBlockSplit(int length, int nominal, float overlap, int* blockLen, int* step) {
    nominal = std::max(nominal, 30);
    overlap = overlap >= 0.0f ? std::min(overlap, 0.9f) : 0.0f;  // NaN too
    const float keep = 1.0f - overlap;
    if (length < static_cast<int>(1.5f * static_cast<float>(nominal))) {
        *blockLen = *step = roundUp16(length);
        return 1;
    }
    const float twoTileSpan = static_cast<float>(2 * nominal) * keep;
    if (length < static_cast<int>(static_cast<double>(twoTileSpan) * 1.5)) {
        *blockLen = roundUp16(static_cast<int>(length * 0.5 / (1.0 - static_cast<double>(overlap))));
        *step = roundUp16(length / 2);
        return 2;
    }
    const int block = roundUp16(nominal);
    const float q = static_cast<float>(length - block) / (keep * static_cast<float>(block));
    const int n = std::max(static_cast<int>(static_cast<double>(q) + 0.85) + 1, 2);
    const int s = (length - block) / (n - 1);
    *blockLen = block;
    *step = s + 1 < block ? s + 1 : static_cast<int>(static_cast<float>(block) * keep);
    return n;
}

bool advanceTile(const TileGrid& grid, int& x, int& y, int& writtenRight, int& prevBandBottom) {
    if (x + grid.blockW < grid.width) {
        int next = x + grid.stepX;
        if (next + grid.blockW > grid.width) next = grid.width - grid.blockW;
        x = std::max(next, 0);
        return true;
    }
    if (y + grid.blockH >= grid.height) return false;
    x = 0;
    writtenRight = 0;
    prevBandBottom = std::min(grid.height, y + grid.blockH);
    int next = y + grid.stepY;
    if (next + grid.blockH > grid.height) next = grid.height - grid.blockH;
    y = std::max(next, 0);
    return true;
}

std::vector<float> blendRamp(int n, float windowAlpha) {
    switch (n) {
        case 1: return {0.5f};
        case 2: return {0.33333f, 0.66667f};
        case 3: return {0.25f, 0.5f, 0.75f};
        default: break;
    }
    if (n <= 0) return {1.0f};
    std::vector<float> w(static_cast<std::size_t>(n), 1.0f);
    const prim::Size vector{n, 1};
    const int bytes = n * static_cast<int>(sizeof(float));
    if (windowAlpha < 0.0f) {
        prim::winBlackmanInPlace(w.data(), n, windowAlpha);
        prim::subC(w[0], w.data(), bytes, vector);
    }
    for (float& v : w) v = std::max(v, 0.0f);
    for (int i = 1; i < n; ++i) w[i] += w[i - 1];
    const float first = w.front(), span = w.back() - w.front();
    for (float& v : w) v = (v - first) / span;
    return w;
}

CallbackBuffer* createCallbackBuffer(std::int64_t size, HostAllocProc allocProc, HostFreeProc freeProc, void* user) {
    auto* buffer = new (std::nothrow) CallbackBuffer;
    if (!buffer) return nullptr;
    buffer->size = size;
    buffer->allocProc = allocProc;
    buffer->freeProc = freeProc;
    buffer->user = user;
    const std::uint64_t bytes = static_cast<std::uint64_t>(size) + 1;
    if (allocProc && freeProc) buffer->data = static_cast<std::uint8_t*>(allocProc(bytes, user));
    buffer->fromCallback = buffer->data != nullptr;
    if (!buffer->data) buffer->data = new (std::nothrow) std::uint8_t[bytes];
    if (!buffer->data) {
        delete buffer;
        raiseCode(kErrStripAlloc);
    }
    buffer->data[size] = kBandGuard;
    return buffer;
}

void releaseCallbackBuffer(CallbackBuffer*& buffer) {
    if (buffer && buffer->data && buffer->data[buffer->size] != kBandGuard) raiseCode(kErrStripGuard);
    discardCallbackBuffer(buffer);
}

void discardCallbackBuffer(CallbackBuffer*& buffer) noexcept {
    if (!buffer) return;
    if (buffer->data) {
        if (buffer->fromCallback) buffer->freeProc(buffer->data, buffer->user);
        else delete[] buffer->data;
    }
    delete buffer;
    buffer = nullptr;
}

std::int64_t bandRowBytes(std::int64_t samples, int bytesPerSample) {
    return samples * bytesPerSample / 8 * 8 + 8;
}

template <class S>
void flushBand(const S* band, int bandStep, S* dst, int dstStep, int rowSamples, int rows, int overlapRows,
               const std::vector<float>& ramp) {
    const float* w = ramp.data();
    prim::forEachRow({rowSamples, rows}, 1, [&](int r) {
        const S* b = prim::rowAt(band, bandStep, r);
        S* d = prim::rowAt(dst, dstStep, r);
        if (r < overlapRows) {
            const float wNew = w[r], wOld = 1.0f - w[r];
#pragma omp simd
            for (int i = 0; i < rowSamples; ++i)
                d[i] = static_cast<S>(static_cast<int>(static_cast<float>(b[i]) * wNew + static_cast<float>(d[i]) * wOld));
        } else {
            std::memcpy(d, b, static_cast<std::size_t>(rowSamples) * sizeof(S));
        }
    });
}

template void flushBand<std::uint8_t>(const std::uint8_t*, int, std::uint8_t*, int, int, int, int,
                                     const std::vector<float>&);
template void flushBand<std::uint16_t>(const std::uint16_t*, int, std::uint16_t*, int, int, int, int,
                                      const std::vector<float>&);
template void flushBand<std::int16_t>(const std::int16_t*, int, std::int16_t*, int, int, int, int,
                                     const std::vector<float>&);

}  // namespace qv
