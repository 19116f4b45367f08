// The engine's image containers.
//
// An owning image allocates one guard row after its last row and fills the
// first `width` elements of it with a fixed pattern; release() verifies the
// pattern (raising 103 when an operation wrote past the last row) and frees
// the pixels. Destruction never raises and never verifies: it runs while
// another error may be propagating. A wrapping image (pixels given) owns
// nothing and has no guard row.
//
// The region of interest starts at `data` and spans roiWidth x roiHeight;
// primitives take (data, step, {roiWidth, roiHeight}).
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "prim/core.h"
#include "prim/memory.h"
#include "qvutils/errors.h"

namespace qv {

template <class T>
struct Guard;
template <>
struct Guard<unsigned char> {
    static constexpr std::uint32_t bits = 0x6D;
};
template <>
struct Guard<short> {
    static constexpr std::uint32_t bits = 0x6D6E;
};
template <>
struct Guard<unsigned short> {
    static constexpr std::uint32_t bits = 0x6D6F;
};
template <>
struct Guard<float> {
    static constexpr std::uint32_t bits = 0x6D676EFF;  // compared as a bit pattern
};

template <class T>
inline T guardValue() {
    T v;
    if constexpr (sizeof(T) == 4) {
        std::uint32_t b = Guard<T>::bits;
        std::memcpy(&v, &b, 4);
    } else {
        v = static_cast<T>(Guard<T>::bits);
    }
    return v;
}

template <class T>
inline bool isGuard(const T& v) {
    const T g = guardValue<T>();
    return std::memcmp(&v, &g, sizeof(T)) == 0;
}

template <class T, int N>
class IMG {
public:
    static constexpr int kChannels = N;
    static constexpr int pixelBytes = N * static_cast<int>(sizeof(T));
    using Sample = T;

    explicit IMG(int width, int height, T* pixels = nullptr, int step = 0)
        : width(width), height(height), roiWidth(width), roiHeight(height), status(1) {
        if (pixels) {
            external = 1;
            ippOwned = 0;
            this->step = step;
            base = data = pixels;
            return;
        }
        external = 0;
        allocateOwned();
    }

    IMG(const IMG&) = delete;
    IMG& operator=(const IMG&) = delete;

    virtual void setRoi(int dx, int dy) {
        data = prim::pixelAt(data, step, dx, dy, N);
        roiWidth -= dx;
        roiHeight -= dy;
    }

    virtual void resetRoi() {
        data = base;
        roiWidth = width;
        roiHeight = height;
    }

    virtual ~IMG() { freePixels(); }

    // Verify the guard row and free the pixels of an owning image.
    void release() {
        if (external || !base) return;
        const T* guard = prim::rowAt(static_cast<const T*>(base), step, height);
        for (int i = 0; i < width; ++i)
            if (!isGuard(guard[i])) raiseCode(kErrGuardRow);
        freePixels();
    }

    prim::Size size() const { return {width, height}; }
    prim::Size roiSize() const { return {roiWidth, roiHeight}; }
    T* row(int y) { return prim::rowAt(data, step, y); }
    const T* row(int y) const { return prim::rowAt(static_cast<const T*>(data), step, y); }

    T* base = nullptr;
    unsigned char ippOwned = 0;
    unsigned char external = 0;
    T* data = nullptr;
    int step = 0;
    int width;
    int height;
    int roiWidth;
    int roiHeight;
    int status;

private:
    void allocateOwned() {
        const std::int64_t rowBytes = static_cast<std::int64_t>(width) * pixelBytes;
        // A row that cannot be described by a 32-bit step cannot be used by
        // any operation: fail as an allocation would, before any write.
        if (rowBytes > std::numeric_limits<int>::max() - 64 || static_cast<std::int64_t>(height) + 1 >
                                                                   std::numeric_limits<int>::max())
            raiseAllocationCode();
        void* block = prim::imageAllocBytes(rowBytes, height + 1, &step);
        if (block) {
            ippOwned = 1;
        } else {
            step = step / 16 * 16 + 16;
            ippOwned = 0;
            const std::int64_t rows = height + 1 > 0 ? height + 1 : 1;
            block = prim::fallbackAllocBytes(static_cast<std::int64_t>(step) * rows);
            if (!block) raiseAllocationCode();
        }
        base = data = static_cast<T*>(block);
        if (height >= 0) {
            T* guard = prim::rowAt(base, step, height);
            const T g = guardValue<T>();
            for (int i = 0; i < width; ++i) guard[i] = g;
        }
    }

    [[noreturn]] void raiseAllocationCode() const {
        if (width > 5000) raiseCode(kErrImageAllocWide);
        if (height > 5000) raiseCode(kErrImageAllocTall);
        raiseCode(kErrImageAlloc);
    }

    void freePixels() noexcept {
        if (external || !base) return;
        if (ippOwned) prim::imageFree(base);
        else delete[] reinterpret_cast<unsigned char*>(base);
        base = data = nullptr;
    }
};

template <class T>
class GIMG : public IMG<T, 1> {
public:
    using IMG<T, 1>::IMG;
};

template <class T>
class IMG3 : public IMG<T, 3> {
public:
    using IMG<T, 3>::IMG;
};

// Release an owning image made on the heap: verify, then delete. If the
// verification raises, the image is still deleted (destruction frees).
template <class Image>
void releaseAndDelete(Image*& img) {
    if (!img) return;
    Image* p = img;
    img = nullptr;
    struct Deleter {
        Image* p;
        ~Deleter() { delete p; }
    } deleter{p};
    p->release();
}

}  // namespace qv
