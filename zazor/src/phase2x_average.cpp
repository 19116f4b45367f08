// The averaging phases of a 2x enlargement and the 2x enlargement of a
// region by means.
#include <cstdint>

#include "bufutil.h"
#include "phasemean.h"
#include "prim/arith.h"
#include "prim/core.h"
#include "qvutils/parallel.h"
#include "zazor/phase2x.h"
#include "zazor/wrappers.h"

namespace zazor {
namespace {

using detail::halfSumEven;

// averageOne and averageThree turn this into a return of 0 before any pixel is written.
bool validPhase(int phaseX, int phaseY) { return (phaseX == 0 || phaseX == 1) && (phaseY == 0 || phaseY == 1); }
bool covers(ImageSize have, ImageSize need) { return have.width >= need.width && have.height >= need.height; }

// Means of two regions (rounded, halves to even) into a third.
template <class T>
void halfSum(const T* a, const T* b, int step, T* dst, int dstStep, prim::Size roi) {
    // The trailing 1 asks for the sum scaled down by one bit, which makes it a mean.
    prim::add(a, step, b, step, dst, dstStep, roi, 1);
}

// Phases (1, 0), (0, 1), (1, 1) of one plane; the last row and column of
// dst are left.
template <class T>
void averagePlane(const T* src, int step, T* dst, int dstStep, ImageSize size, int phaseX, int phaseY,
                  ImageBuf<T>& scratch) {
    // The region loses a row and a column for every phase, so all three phases write the same
    // area, and reads at x + 1 and y + 1 end on the last source pixel. A 5 x 4 source writes 4 x 3
    // means.
    const prim::Size roi{size.width - 1, size.height - 1};
    // A source one pixel wide or high has no pairs, so dst stays as it was and the callers still
    // report success.
    if (roi.width <= 0 || roi.height <= 0) return;
    const T* right = src + 1;
    const T* below = prim::rowAt(src, step, 1);
    // Phase (0, 0) is copied by the callers and must not arrive here, because phaseY == 0 is taken
    // to mean the horizontal half step.
    if (phaseY == 0) {
        halfSum(src, right, step, dst, dstStep, roi);
    } else if (phaseX == 0) {
        halfSum(src, below, step, dst, dstStep, roi);
    } else {
        // The horizontal means of row y go to scratch and those of row y + 1 to dst, then the two
        // are averaged in dst. Each stage rounds by itself: pixels 0, 1 over 1, 1 give 0 and 1,
        // then 0, where a single mean of the four would round 0.75 to 1.
        halfSum(src, right, step, scratch.data, scratch.step, roi);
        halfSum(below, below + 1, step, dst, dstStep, roi);
        prim::addInPlace(static_cast<const T*>(scratch.data), scratch.step, dst, dstStep, roi, 1);
    }
}

template <class T>
void copyWhole(const ImageBuf<T>& src, ImageBuf<T>& dst) {
    // Every sample type other than unsigned char takes the 16-bit copy, so a third type would need
    // its own branch.
    if constexpr (std::is_same_v<T, unsigned char>)
        copyImage_8u_C1(src, dst);
    else
        copyImage_16s_C1(src, dst);
}
template <class T>
void copyWhole(const ImageBuf3<T>& src, ImageBuf3<T>& dst) {
    if constexpr (std::is_same_v<T, unsigned char>)
        copyImage_8u_P3(src, dst);
    else
        copyImage_16s_P3(src, dst);
}

// A scratch plane of the source's size, for phase (1, 1) only.
template <class T>
void scratchFor(ImageBuf<T>& scratch, ImageSize size, int phaseX, int phaseY) {
    // For the other phases the buffer stays unallocated, which works because averagePlane touches
    // it only in its last branch.
    if (phaseX == 1 && phaseY == 1) scratch.alloc(size.width, size.height);
}

template <class T>
int averageOne(const ImageBuf<T>& src, ImageBuf<T>& dst, int phaseX, int phaseY) {
    if (!validPhase(phaseX, phaseY)) return 0;
    // Phase (0, 0) falls on the source pixels themselves, so there is nothing to average.
    if (phaseX == 0 && phaseY == 0) {
        copyWhole(src, dst);
        return 1;
    }
    if (!covers(dst.size, src.size)) return 0;
    ImageBuf<T> scratch;
    scratchFor(scratch, src.size, phaseX, phaseY);
    averagePlane<T>(src.data, src.step, dst.data, dst.step, src.size, phaseX, phaseY, scratch);
    return 1;
}

template <class T>
int averageThree(const ImageBuf3<T>& src, ImageBuf3<T>& dst, int phaseX, int phaseY) {
    if (!validPhase(phaseX, phaseY)) return 0;
    if (phaseX == 0 && phaseY == 0) {
        copyWhole(src, dst);
        return 1;
    }
    if (!covers(dst.size, src.size)) return 0;
    ImageBuf<T> scratch;
    scratchFor(scratch, src.size, phaseX, phaseY);
    // One scratch plane serves all three planes, since they run one after another and each call
    // fills it before reading it.
    for (int k = 0; k < 3; ++k)
        averagePlane<T>(src.plane[k], src.step, dst.plane[k], dst.step, src.size, phaseX, phaseY, scratch);
    return 1;
}

// Blocks of this many region rows go to threads.
constexpr int kBlockRows = 32;

template <class T>
int upsample(const ImageBuf<T>& src, int width, int height, int x, int y, ImageBuf<T>& dst, int type) {
    // Type 1 doubles the rows only, type 2 doubles rows and columns.
    if (type != 1 && type != 2) return 0;
    if (width <= 0 || height <= 0) return 1;
    // The last output row needs the source row below the region, and type 2 also needs the column
    // to its right. With x = 2, width = 3 and type 2, columns 2 to 5 are read, so the source must
    // be 6 wide. The 64-bit sums keep large arguments from overflowing.
    const std::int64_t lastColumn = std::int64_t{x} + width + (type == 2 ? 1 : 0);
    const std::int64_t lastRow = std::int64_t{y} + height + 1;
    if (x < 0 || y < 0 || lastColumn > src.size.width || lastRow > src.size.height) return 0;
    const std::int64_t needWidth = std::int64_t{width} * type, needHeight = 2 * std::int64_t{height};
    if (needWidth > dst.size.width || needHeight > dst.size.height) return 0;

    const T* origin = prim::pixelAt(static_cast<const T*>(src.data), src.step, x, y);
    const int blocks = (height + kBlockRows - 1) / kBlockRows;
    const bool threads = static_cast<std::int64_t>(width) * height >= (1 << 16);
    qv::parallelFor(
        0, blocks,
        [&](int b) {
            // Region row j writes only output rows 2j and 2j + 1, so blocks can run in any order
            // without sharing output, although neighbouring blocks read one source row in common.
            const int j1 = (b + 1) * kBlockRows < height ? (b + 1) * kBlockRows : height;
            for (int j = b * kBlockRows; j < j1; ++j) {
                const T* s0 = prim::rowAt(origin, src.step, j);
                const T* s1 = prim::rowAt(origin, src.step, j + 1);
                T* d0 = prim::rowAt(dst.data, dst.step, 2 * j);
                T* d1 = prim::rowAt(dst.data, dst.step, 2 * j + 1);
                if (type == 1) {
                    for (int i = 0; i < width; ++i) {
                        d0[i] = s0[i];
                        d1[i] = halfSumEven(s0[i], s1[i]);
                    }
                    continue;
                }
                // Each source pixel becomes a 2 x 2 cell. With 10, 14 above 20, 24 the upper row
                // is 10, 12 and the lower row is 15, 17.
                for (int i = 0; i < width; ++i) {
                    const T h = halfSumEven(s0[i], s0[i + 1]);
                    const T hBelow = halfSumEven(s1[i], s1[i + 1]);
                    d0[2 * i] = s0[i];
                    d0[2 * i + 1] = h;
                    d1[2 * i] = halfSumEven(s0[i], s1[i]);
                    // Averaging the two rounded horizontal means keeps the order of rounding that
                    // averagePlane uses for phase (1, 1).
                    d1[2 * i + 1] = halfSumEven(h, hBelow);
                }
            }
        },
        qv::Schedule::Dynamic, threads);
    return 1;
}

}  // namespace

int averagePhase2x_8u_P3(const ImageBuf3<unsigned char>& src, ImageBuf3<unsigned char>& dst, int phaseX, int phaseY) {
    return averageThree(src, dst, phaseX, phaseY);
}
int averagePhase2x_8u_C1(const ImageBuf<unsigned char>& src, ImageBuf<unsigned char>& dst, int phaseX, int phaseY) {
    return averageOne(src, dst, phaseX, phaseY);
}
int averagePhase2x_16s_C1(const ImageBuf<short>& src, ImageBuf<short>& dst, int phaseX, int phaseY) {
    return averageOne(src, dst, phaseX, phaseY);
}
int averagePhase2x_16s_P3(const ImageBuf3<short>& src, ImageBuf3<short>& dst, int phaseX, int phaseY) {
    return averageThree(src, dst, phaseX, phaseY);
}

// Returns 0 for an unknown type, a region whose reads leave the source, or a destination too
// small. An empty region counts as success.
int upsample2xAverage_8u_C1(const ImageBuf<unsigned char>& src, int width, int height, int x, int y,
                            ImageBuf<unsigned char>& dst, int type) {
    return upsample(src, width, height, x, y, dst, type);
}
int upsample2xAverage_16s_C1(const ImageBuf<short>& src, int width, int height, int x, int y, ImageBuf<short>& dst,
                             int type) {
    return upsample(src, width, height, x, y, dst, type);
}

}  // namespace zazor
