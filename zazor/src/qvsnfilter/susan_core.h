// What the SUSAN unit's operations share: working memory that fails with
// the unit's code, the brightness table and the spatial weights, the sums of
// the weighted mean (one routine for every member, over the members' ways
// of reaching their samples) and the parallel walk over a region.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "../entrycheck.h"
#include "prim/memory.h"
#include "qvutils/errors.h"
#include "qvutils/parallel.h"

namespace zazor::susan {

// ---- the caller's pictures ------------------------------------------------

// width x height pixels of `samples` bytes, rows back to back.
inline bool pictureOk(const void* picture, int width, int height, std::int64_t samples = 1) {
    return detail::bytesOk(picture, samples * width, samples * width, height) && width > 0;
}

// ---- working memory --------------------------------------------------------

// A block from the primitives' allocator (so the tests' allocation failures
// reach it); qv::kErrSusanWork when it cannot be had. Empty for count <= 0.
void* allocWork(std::int64_t bytes);

template <class T>
class WorkArray {
public:
    explicit WorkArray(std::int64_t count)
        : data_(static_cast<T*>(allocWork(count * static_cast<std::int64_t>(sizeof(T))))) {}
    ~WorkArray() { prim::imageFree(data_); }
    WorkArray(const WorkArray&) = delete;
    WorkArray& operator=(const WorkArray&) = delete;

    T* data() const { return data_; }
    T& operator[](std::ptrdiff_t i) const { return data_[i]; }

private:
    T* data_;
};

// ---- brightness table --------------------------------------------------------

constexpr int kTableBytes = 516;
constexpr int kTableBase = 258;
constexpr int kFeatureForm = 6;  // edges and corners
constexpr int kSmoothingForm = 2;

constexpr int kGeometric3x3 = 730;     // the 8-neighbour mask's geometric threshold
constexpr std::uint8_t kNoEdge = 100;  // edge-state value of a pixel that is no edge point

// Entries d = -256..256 of the table whose base is `base`.
void fillBrightnessTable(std::uint8_t* base, int t, int form);

class BrightnessTable {
public:
    BrightnessTable() : block_(kTableBytes) {}
    void fill(int t, int form) { fillBrightnessTable(base(), t, form); }
    std::uint8_t* base() const { return block_.data() + kTableBase; }

private:
    WorkArray<std::uint8_t> block_;
};

// ---- spatial weights -----------------------------------------------------------

// trunc(100 * exp(float(dy^2 + dx^2) / -(s * s))); 100 at the centre.
int spatialWeight(int dy, int dx, float s);

bool validSigma(float s);  // a positive finite number

// One mask offset: where its sample lies from the pixel's, and its weight.
struct Tap {
    std::ptrdiff_t offset;
    std::int32_t weight;
};

// The offsets of a (2r+1)^2 mask whose weight is not 0, equal weights side
// by side (the vector path pairs them).
class TapList {
public:
    explicit TapList(int radius);

    // Gaussian weights of s; sample offsets dy * rowStep + dx * pixelStep.
    void build(int radius, float s, std::ptrdiff_t rowStep, std::ptrdiff_t pixelStep);
    // Every offset with the same weight.
    void buildUniform(int radius, std::int32_t weight, std::ptrdiff_t rowStep, std::ptrdiff_t pixelStep);

    const Tap* taps() const { return taps_.data(); }
    int count() const { return count_; }
    std::int64_t weightSum() const { return weightSum_; }
    std::int32_t maxWeight() const { return maxWeight_; }

private:
    void finish();

    WorkArray<Tap> taps_;
    int count_ = 0;
    std::int64_t weightSum_ = 0;
    std::int32_t maxWeight_ = 0;
};

// ---- the sums of the weighted mean ---------------------------------------------

// A brightness table as the sums read it: `chunks` is the number of
// 16-entry chunks the vector path reads, 0 when it cannot read the table
// exactly (see susan_vector.cpp).
struct RangeTable {
    const std::uint8_t* base;
    int chunks;
};
RangeTable readTable(const std::uint8_t* base);

// For each pixel x of a run of pixels, with c its nucleus and, at every tap,
// v the guide sample and u the carried sample:
//   area[x]  += weight * table[c - v]
//   total[x] += weight * table[c - v] * u
// A member reaches its samples through one of these:

// Nucleus, guide and carried sample of pixel x are 1 apart along the row
// and guide = carried: one plane (the vector path applies here).
struct Contiguous {
    const std::uint8_t* nucleus;
    const std::uint8_t* samples;
};

// Interleaved pictures and frame blocks: pixel x's nucleus at
// nucleus[x * nucleusStep], its samples at guide/carried[x * sampleStep].
struct Interleaved {
    const std::uint8_t* nucleus;
    std::ptrdiff_t nucleusStep;
    const std::uint8_t* guide;
    const std::uint8_t* carried;
    std::ptrdiff_t sampleStep;
};

void accumulate(const Contiguous& at, int count, const TapList& taps, const RangeTable& table, std::int64_t* area,
                std::int64_t* total);
void accumulate(const Interleaved& at, int count, const TapList& taps, const RangeTable& table, std::int64_t* area,
                std::int64_t* total);

// The vector path's sums for count pixels (a multiple of 32); false when it
// does not apply (no AVX2, a table it cannot read exactly, sums that could
// leave 32 bits), and then nothing is added.
bool accumulateVector(const Contiguous& at, int count, const TapList& taps, const RangeTable& table, std::int64_t* area,
                      std::int64_t* total);

// What one channel's smoothing reads besides its pictures: the form-2
// brightness table for its threshold and the mask of its sigma.
struct ChannelSetup {
    explicit ChannelSetup(int radius) : taps(radius) {}

    void setThreshold(int t) {
        table.fill(t, kSmoothingForm);
        range = readTable(table.base());
    }

    BrightnessTable table;
    TapList taps;
    RangeTable range{};
};

inline bool validThreshold(int t) { return t > 0; }

// total / area held to a byte, or keep when area is 0.
inline std::uint8_t meanOr(std::int64_t total, std::int64_t area, std::uint8_t keep) {
    if (area == 0) return keep;
    return static_cast<std::uint8_t>(std::clamp<std::int64_t>(total / area, 0, 255));
}

// ---- regions ---------------------------------------------------------------------

constexpr int kBlock = 256;  // pixels of a row summed together

struct Region {
    int x0, y0, width, height;
    std::int64_t pixels() const { return static_cast<std::int64_t>(width) * height; }
};

// The region with a margin of r pixels inside a width x height picture
// (the region may be empty, never negative).
bool fitsWithMargin(const Region& roi, int r, int width, int height);

// The region kernels' refusals of a mask larger than the picture and of a
// region whose margin of r does not fit.
inline bool acceptedRegion(const Region& roi, int r, int width, int height) {
    if (2 * r + 1 > width || 2 * r + 1 > height) return false;
    return fitsWithMargin(roi, r, width, height);
}

// fn(y, x, count) over the region's rows, count <= kBlock pixels from x;
// rows in parallel when the work (pixels times cost) pays for the team.
template <class Fn>
void forEachRowBlock(const Region& roi, std::int64_t costPerPixel, Fn&& fn) {
    // About a millisecond of the portable sums, a fraction of one of the
    // vector path's: below it waking the team costs more than it brings.
    constexpr std::int64_t kParallelWork = std::int64_t{1} << 21;
    const bool threads = roi.pixels() * costPerPixel >= kParallelWork;
    qv::parallelFor(
        0, roi.height,
        [&](int i) {
            for (int x = roi.x0; x < roi.x0 + roi.width; x += kBlock)
                fn(roi.y0 + i, x, std::min(kBlock, roi.x0 + roi.width - x));
        },
        qv::Schedule::Dynamic, threads);
}

inline std::ptrdiff_t at(int row, int column, int width) { return static_cast<std::ptrdiff_t>(row) * width + column; }

// ---- directional median ----------------------------------------------------------

inline int median3(int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

// The median of (a, p, b) against that of (u, p, d): the second only when its
// deviation sum is strictly smaller.
inline std::uint8_t directionalMedian(int a, int p, int b, int u, int d) {
    const int m1 = median3(a, p, b);
    const int m2 = median3(u, p, d);
    const int s1 = std::abs(m1 - a) + std::abs(m1 - p) + std::abs(m1 - b);
    const int s2 = std::abs(m2 - u) + std::abs(m2 - p) + std::abs(m2 - d);
    return static_cast<std::uint8_t>(s2 < s1 ? m2 : m1);
}

// dst over the region from src, samples pixelStep apart along a row and
// rowStep between rows (one channel of an interleaved picture or a plane).
void directionalMedianRegion(const std::uint8_t* src, std::uint8_t* dst, std::ptrdiff_t pixelStep,
                             std::ptrdiff_t rowStep, const Region& roi);

// Copies the width x height image into work, (width + 2b) x (height + 2b),
// with a mirrored border of b pixels that repeats the edge pixel.
void enlargeMirrored(const std::uint8_t* image, int width, int height, int b, std::uint8_t* work);

// ---- passes ------------------------------------------------------------------------

// The threshold factor between passes: 0.75^(1/(passes-1)), 1 for < 2 passes.
double passFactor(int passes);
inline int lowered(int t, double factor) { return static_cast<int>(t * factor); }

// Copy of a picture of `bytes` bytes in working memory.
class PictureCopy {
public:
    PictureCopy(const std::uint8_t* picture, std::int64_t bytes);
    const std::uint8_t* data() const { return copy_.data(); }
    std::uint8_t* data() { return copy_.data(); }

private:
    WorkArray<std::uint8_t> copy_;
};

// True when the byte ranges [a, a+an) and [b, b+bn) overlap.
bool overlaps(const std::uint8_t* a, std::int64_t an, const std::uint8_t* b, std::int64_t bn);

}  // namespace zazor::susan
