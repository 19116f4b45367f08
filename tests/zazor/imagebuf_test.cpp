// The frame library's buffers: sizes, steps, plane placement, empty and
// failed allocations, release.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include "prim/memory.h"
#include "qvutils/errors.h"
#include "zazor/imagebuf.h"

using namespace zazor;

namespace {

std::ptrdiff_t bytesBetween(const void* a, const void* b) {
    return static_cast<const std::uint8_t*>(b) - static_cast<const std::uint8_t*>(a);
}

TEST(ImageBuffers, StepsArePaddedRowsAndPlanesShareOneBlock) {
    ImageBuf3<float> three(10, 7);
    EXPECT_EQ(three.step, 64) << "40 bytes a row";
    EXPECT_EQ(three.size, ImageSize(10, 7));
    EXPECT_EQ(bytesBetween(three.plane[0], three.plane[1]), 448);
    EXPECT_EQ(bytesBetween(three.plane[0], three.plane[2]), 896);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(three.plane[0]) % 32, 0u);
    // The last row of the last plane is writable (the block is 21 rows).
    three.plane[2][6 * 16 + 9] = 1.0f;

    ImageBufC3<std::uint16_t> c3;
    c3.alloc(10, 7);
    EXPECT_EQ(c3.step, 64) << "60 bytes a row";
    EXPECT_EQ(c3.size, ImageSize(10, 7));

    ImageBuf4<float> four;
    four.alloc(3, 2);
    EXPECT_EQ(four.step, 32);
    EXPECT_EQ(bytesBetween(four.plane[0], four.plane[3]), 3 * 2 * 32);

    ImageBuf<Complex32f> complexPlane;
    complexPlane.alloc(5, 2);
    EXPECT_EQ(complexPlane.step, 64);
    complexPlane.data[4] = {1.0f, -1.0f};
}

// The 16-bit and float three-plane forms: one block, plane k at k * height
// rows, and no block at all for an empty area (the size still recorded).
template <class T>
void checkThreePlanes(int width, int height) {
    ImageBuf3<T> b;
    b.alloc(width, height);
    EXPECT_EQ(b.size, ImageSize(width, height));
    if (width == 0 || height == 0) {
        EXPECT_EQ(b.plane[0], nullptr);
        EXPECT_EQ(b.plane[1], nullptr);
        EXPECT_EQ(b.plane[2], nullptr);
        EXPECT_EQ(b.step, 0);
        return;
    }
    EXPECT_GE(b.step, width * static_cast<int>(sizeof(T)));
    EXPECT_EQ(bytesBetween(b.plane[0], b.plane[1]), static_cast<std::ptrdiff_t>(height) * b.step);
    EXPECT_EQ(bytesBetween(b.plane[0], b.plane[2]), 2 * static_cast<std::ptrdiff_t>(height) * b.step);
}

TEST(ImageBuffers, ThreePlaneSixteenBitAndFloatForms) {
    for (const auto& [w, h] : {std::pair{10, 3}, {0, 5}, {7, 0}, {1, 1}}) {
        checkThreePlanes<std::int16_t>(w, h);
        checkThreePlanes<float>(w, h);
    }
}

TEST(ImageBuffers, EmptyAndFailedAllocations) {
    ImageBuf<std::uint8_t> empty;
    empty.alloc(0, 480);
    EXPECT_EQ(empty.data, nullptr);
    EXPECT_EQ(empty.step, 0);
    EXPECT_EQ(empty.size, ImageSize(0, 480));

    ImageBuf<float> negative;
    EXPECT_THROW(negative.alloc(-4, 8), qv::MemoryException);
    EXPECT_EQ(negative.size, ImageSize(-4, 8));
    EXPECT_EQ(negative.data, nullptr);
    EXPECT_EQ(negative.step, 0);

    ImageBuf3<std::int16_t> refused;
    prim::test_hooks::failImageAllocations(1);
    EXPECT_THROW(refused.alloc(16, 16), qv::MemoryException);
    EXPECT_EQ(refused.plane[0], nullptr);
    EXPECT_EQ(refused.plane[2], nullptr);
    EXPECT_EQ(refused.step, 0) << "the step of a failed block is not kept";
    prim::test_hooks::failImageAllocations(0);

    // A size whose 32-bit product would wrap to 0 is a real request (the
    // allocator is asked, and here refuses), not an empty buffer.
    ImageBuf<std::uint8_t> huge;
    prim::test_hooks::failImageAllocations(1);
    EXPECT_THROW(huge.alloc(65536, 65536), qv::MemoryException);
    prim::test_hooks::failImageAllocations(0);
}

TEST(ImageBuffers, ReleaseEmptiesAndIsHarmlessTwice) {
    ImageBuf<std::int16_t> plane;
    plane.alloc(7, 3);
    plane.release();
    EXPECT_EQ(plane.data, nullptr);
    EXPECT_EQ(plane.step, 0);
    EXPECT_EQ(plane.size, ImageSize(0, 0));
    plane.release();

    // A one-plane buffer that never held pixels still forgets its size ...
    ImageBuf<float> sized;
    sized.alloc(0, 9);
    sized.release();
    EXPECT_EQ(sized.size, ImageSize(0, 0));
    // ... an interleaved one is left alone.
    ImageBufC3<std::uint8_t> c3;
    c3.alloc(0, 9);
    c3.release();
    EXPECT_EQ(c3.size, ImageSize(0, 9));
    c3.alloc(4, 4);
    c3.release();
    EXPECT_EQ(c3.size, ImageSize(0, 0));
    EXPECT_EQ(c3.data, nullptr);

    ImageBuf3<std::uint8_t> three(2, 2);
    three.release();
    EXPECT_EQ(three.plane[1], nullptr);
    three.alloc(3, 1);
    EXPECT_EQ(three.step, 32);
}

TEST(GeometryRecords, ConstructorsStoreInFieldOrder) {
    const ImageRect r(1, 2, ImageSize(30, 40));
    EXPECT_EQ(r.x, 1);
    EXPECT_EQ(r.y, 2);
    EXPECT_EQ(r.width, 30);
    EXPECT_EQ(r.height, 40);
    const ImagePoint p(3, 4);
    EXPECT_EQ(p.y, 4);
    ImageSize s(5, 6);
    s = s;
    EXPECT_EQ(s, ImageSize(5, 6));
}

}  // namespace
