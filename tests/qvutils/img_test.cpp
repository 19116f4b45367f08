// Image containers: steps, guard rows, the allocator fallback, regions.
#include <gtest/gtest.h>

#include <cstring>

#include "prim/memory.h"
#include "qvutils/errors.h"
#include "qvutils/img.h"
#include "qvutils/matrix.h"

using namespace qv;

namespace {

// Checks the image containers from outside: the step and guard row they set up, what release does
// with them, and which integer code comes out when allocation or a check fails. Failures are
// thrown as plain ints, which raisedCode turns into return values. The allocation hooks are shared
// state, so a test arms them just before the image it wants refused. Guard samples of float images
// are compared by their bits.
std::uint32_t bitsOf(float f) {
    std::uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// Returns 0 when nothing was thrown. The plain function pointer accepts only lambdas without
// captures, so their data travels through arg; exceptions other than int pass straight through.
int raisedCode(void (*fn)(void*), void* arg) {
    try {
        fn(arg);
    } catch (int e) {
        return e;
    }
    return 0;
}

TEST(Image, OwningImagesCarryAGuardRowOfTheirType) {
    GIMG<float> g(100, 50);
    // 100 floats take 400 bytes, padded to 416, the next multiple of 32; three channels take 1200,
    // padded to 1216.
    EXPECT_EQ(g.step, 416);
    EXPECT_EQ(g.ippOwned, 1);
    EXPECT_EQ(g.status, 1);
    // With 50 rows, index 50 is the row just past the picture.
    for (int i = 0; i < 100; ++i) EXPECT_EQ(bitsOf(prim::rowAt(g.base, g.step, 50)[i]), 0x6D676EFFu);

    IMG3<float> c(100, 50);
    EXPECT_EQ(c.step, 1216);
    const float* guard = prim::rowAt(c.base, c.step, 50);
    EXPECT_EQ(bitsOf(guard[99]), 0x6D676EFFu);
    // Only the first `width` samples of the guard row are the pattern: the
    // rest is never checked, so writing there goes unnoticed.
    prim::rowAt(c.base, c.step, 50)[150] = 1.0f;
    EXPECT_NO_THROW(c.release());

    GIMG<short> s(10, 10);
    GIMG<unsigned short> u(10, 10);
    GIMG<unsigned char> b(10, 10);
    // The signed and unsigned guards differ by one, so each type has to be checked against its own
    // value.
    EXPECT_EQ(prim::rowAt(s.base, s.step, 10)[3], 28014);
    EXPECT_EQ(prim::rowAt(u.base, u.step, 10)[3], 28015);
    EXPECT_EQ(prim::rowAt(b.base, b.step, 10)[3], 'm');
}

TEST(Image, FallsBackToTheGeneralAllocatorWithAWiderStep) {
    // Refuses one allocation, the aligned one, so the fallback that follows succeeds.
    prim::test_hooks::failImageAllocations(1);
    IMG3<float> c(100, 50);
    EXPECT_EQ(c.ippOwned, 0);
    // The fallback adds 16 bytes to the aligned step: 1216 + 16 = 1232 here, and 0 + 16 = 16 for
    // the empty image below.
    EXPECT_EQ(c.step, 1232);
    EXPECT_EQ(bitsOf(prim::rowAt(c.base, c.step, 50)[0]), 0x6D676EFFu);
    EXPECT_NO_THROW(c.release());

    prim::test_hooks::failImageAllocations(1);
    GIMG<unsigned char> g(0, 0);  // the allocator reported step 0
    EXPECT_EQ(g.step, 16);
}

TEST(Image, ReleaseRaises103WhenTheGuardChanged) {
    auto damage = [](void* p) {
        auto* img = static_cast<GIMG<float>*>(p);
        // The last sample that is still checked, so this also proves that the check reaches the
        // full width.
        prim::rowAt(img->base, img->step, img->height)[img->width - 1] = 0.0f;
        img->release();
    };
    GIMG<float> g(7, 3);
    EXPECT_EQ(raisedCode(damage, &g), 103);
    EXPECT_NE(g.base, nullptr) << "pixels stay allocated after a failed check";

    auto damage16 = [](void* p) {
        auto* img = static_cast<GIMG<short>*>(p);
        prim::rowAt(img->base, img->step, img->height)[0] = 28015;  // the unsigned guard
        img->release();
    };
    GIMG<short> s(4, 4);
    EXPECT_EQ(raisedCode(damage16, &s), 103);

    GIMG<float> ok(3, 3);
    ok.release();
    EXPECT_EQ(ok.base, nullptr);
    EXPECT_NO_THROW(ok.release()) << "a second release does nothing";
}

TEST(Image, RowsTooLongForAStepFailWithTheSizeCode) {
    auto make = [](void* p) { GIMG<float> g(*static_cast<int*>(p), 2); };
    // 2^30 floats need 2^32 bytes a row, more than an int step can hold.
    int wide = 1 << 30;
    EXPECT_EQ(raisedCode(make, &wide), 112);
}

TEST(Image, WrappingImagesOwnNothing) {
    // Exactly four rows of 8 floats, with no room for a guard row, so release must not look for
    // one.
    float buf[4 * 8] = {};
    GIMG<float> w(3, 4, buf, 32);
    EXPECT_EQ(w.external, 1);
    EXPECT_EQ(w.step, 32);
    EXPECT_EQ(w.base, buf);
    w.release();
    EXPECT_EQ(w.base, buf) << "release neither checks nor frees";
}

TEST(Image, RegionMovesByPixelsAndRows) {
    short buf[16 * 10];
    GIMG<short> g(10, 10, buf, 32);
    g.setRoi(2, 3);
    // Two shorts across and three rows down: 4 + 96 = 100 bytes. The region keeps what remains, 10
    // - 2 by 10 - 3.
    EXPECT_EQ(reinterpret_cast<char*>(g.data) - reinterpret_cast<char*>(g.base), 2 * 2 + 3 * 32);
    EXPECT_EQ(g.roiWidth, 8);
    EXPECT_EQ(g.roiHeight, 7);
    g.resetRoi();
    EXPECT_EQ(g.data, g.base);
    EXPECT_EQ(g.roiWidth, 10);
    EXPECT_EQ(g.roiHeight, 10);

    IMG3<float> c(4, 4);
    c.setRoi(1, 1);
    // One pixel of three floats is 12 bytes, so the horizontal move counts pixels, not samples.
    EXPECT_EQ(reinterpret_cast<char*>(c.data) - reinterpret_cast<char*>(c.base), 12 + c.step);
}

// The exception is not an int, so code that handles the integer codes cannot swallow it by
// accident; it reaches the outer handler.
TEST(Errors, MemoryExceptionPassesHandlersOfIntegerCodes) {
    auto inner = [] {
        try {
            throw MemoryException();
        } catch (int) {
            ADD_FAILURE() << "caught by an integer handler";
        }
    };
    bool caught = false;
    try {
        inner();
    } catch (...) {
        caught = true;
    }
    EXPECT_TRUE(caught);
}

TEST(Errors, MatricesOwnRowsTimesColumns) {
    fmatrix f(3, 4);
    EXPECT_EQ(f.rows, 3);
    EXPECT_EQ(f.cols, 4);
    f.data[11] = 1.0f;  // the last element exists (checked under the sanitizers)
    imatrix i(2, 2);
    i.data[3] = 7;
    EXPECT_EQ(i.data[3], 7);
}

}  // namespace

namespace {

TEST(Image, TheHookCanFailAnImageWhole) {
    // Two refusals (the aligned block, then the fallback) and the image
    // raises its size code; `after` lets allocations through first.
    struct Case {
        int w, h, code;
    };
    // The code depends on the size requested: 102 for a small image, 112 for the very wide one and
    // 113 for the very high one.
    for (const Case c : {Case{40, 30, 102}, Case{5001, 2, 112}, Case{3, 5001, 113}}) {
        auto make = [](void* p) {
            const auto* size = static_cast<const Case*>(p);
            GIMG<unsigned char> g(size->w, size->h);
        };
        // raisedCode takes a pointer to non-const, so the const loop variable is copied first.
        Case arg = c;
        prim::test_hooks::failImageAllocations(2);
        EXPECT_EQ(raisedCode(make, &arg), c.code);
        // Disarms the hook, so that no refusal left over reaches later images.
        prim::test_hooks::failImageAllocations(0);
    }
    // The first allocation passes; after it both attempts for the second image are refused, which
    // gives 102.
    prim::test_hooks::failImageAllocations(-1, 1);
    GIMG<float> first(8, 8);
    EXPECT_EQ(first.ippOwned, 1) << "let through";
    auto second = [](void*) { GIMG<float> g(8, 8); };
    EXPECT_EQ(raisedCode(second, nullptr), 102);
    prim::test_hooks::failImageAllocations(0);
}

}  // namespace
