// The frame ring: slots filled with YUV planes, planes kept for reuse,
// fields cut out by the stream's field order.
#include <gtest/gtest.h>

#include <vector>

#include "planes.h"
#include "prim/colour.h"
#include "prim/memory.h"
#include "qvutils/errors.h"
#include "zazor/framering.h"

using namespace zazor;

namespace {

// Channel c is filled from seed + c, so the three channels of one frame differ. Frames of
// neighbouring seeds share channel patterns in shifted places: channel 1 of seed 1 equals channel
// 0 of seed 2.
void rgbFrame(ImageBufC3<unsigned char>& rgb, int w, int h, int seed) {
    rgb.release();
    rgb.alloc(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) at(rgb, x, y, c) = static_cast<unsigned char>(noise(x, y, seed + c, 0, 255));
}

// Row r of a plane holds r * 10 + column.
void rowNumbered(ImageBuf<unsigned char>& p, int w, int h) {
    // The cast keeps the value only up to 255; the largest plane built here, 5 x 10, ends at 9 *
    // 10 + 4 = 94.
    plane<unsigned char>(p, w, h, [](int x, int y) { return static_cast<unsigned char>(y * 10 + x); });
}

// Dividing column 0 by ten gives back the source row number, so the list names the source rows
// that reached the plane, in order.
std::vector<int> firstColumn(const ImageBuf<unsigned char>& p) {
    std::vector<int> v;
    for (int y = 0; y < p.size.height; ++y) v.push_back(at(p, 0, y) / 10);
    return v;
}

TEST(FrameRing, InitSetsSizesAndEmptySlots) {
    CFrameRing ring;
    EXPECT_EQ(ring.init(720, 576, 8, 1), 0);
    EXPECT_EQ(ring.halfWidth, 360);
    EXPECT_EQ(ring.halfHeight, 288);
    EXPECT_EQ(ring.count, 8);
    ASSERT_EQ(ring.Y.size(), 8u);
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(!ring.Y[i] && !ring.U[i] && !ring.V[i]) << i;
    ring.release();
    // The second release runs on a ring that is already empty and must do no harm.
    ring.release();
    EXPECT_TRUE(ring.Y.empty() && ring.U.empty() && ring.V.empty());
}

TEST(FrameRing, SetFrameStoresYuvPlanesAndReusesThem) {
    CFrameRing ring;
    ring.init(37, 5, 3, 0);
    ImageBufC3<unsigned char> rgb;
    rgbFrame(rgb, 37, 5, 1);
    ASSERT_EQ(ring.setFrame(1, rgb), 1);
    ASSERT_TRUE(ring.Y[1] && ring.U[1] && ring.V[1]);
    EXPECT_FALSE(ring.Y[0] || ring.Y[2]);

    ImageBufC3<unsigned char> yuv;
    yuv.alloc(37, 5);
    // The expected values come from converting the whole frame into one interleaved buffer; the
    // ring's three planes must match it channel by channel. The width of 37 is odd on purpose,
    // since the planes are full size, not halved.
    prim::rgbToYuv(rgb.data, rgb.step, yuv.data, yuv.step, {37, 5});
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 37; ++x) {
            ASSERT_EQ(at(*ring.Y[1], x, y), at(yuv, x, y, 0)) << x << "," << y;
            ASSERT_EQ(at(*ring.U[1], x, y), at(yuv, x, y, 1)) << x << "," << y;
            ASSERT_EQ(at(*ring.V[1], x, y), at(yuv, x, y, 2)) << x << "," << y;
        }

    // The plane addresses are kept so that the second store can be shown to write into the same
    // memory.
    const unsigned char* planes[] = {ring.Y[1]->data, ring.U[1]->data, ring.V[1]->data};
    rgbFrame(rgb, 37, 5, 2);
    // The allocation hook is set only around this one store and put back to 0 at once, because the
    // buffers of later tests depend on it.
    prim::test_hooks::failImageAllocations(-1);
    EXPECT_EQ(ring.setFrame(1, rgb), 1);
    prim::test_hooks::failImageAllocations(0);
    EXPECT_EQ(ring.Y[1]->data, planes[0]);
    EXPECT_EQ(ring.U[1]->data, planes[1]);
    EXPECT_EQ(ring.V[1]->data, planes[2]);
    prim::rgbToYuv(rgb.data, rgb.step, yuv.data, yuv.step, {37, 5});
    // The far corner of the last plane must hold the second frame, so the reused planes were
    // refilled and not just left in place.
    EXPECT_EQ(at(*ring.V[1], 36, 4), at(yuv, 36, 4, 2));
}

TEST(FrameRing, SetFrameRefusesWrongSizeAndIndex) {
    CFrameRing ring;
    ring.init(720, 576, 8, 1);
    ImageBufC3<unsigned char> small;
    // Only the height is wrong here: 480 rows for a ring of 576.
    rgbFrame(small, 720, 480, 3);
    EXPECT_EQ(ring.setFrame(0, small), 0);
    EXPECT_FALSE(ring.Y[0]) << "nothing allocated";

    ring.init(6, 4, 2, 0);
    ImageBufC3<unsigned char> rgb;
    rgbFrame(rgb, 6, 4, 4);
    // The ring has two slots, so 2 is the first index past the end and -1 the last before the
    // start.
    for (int index : {-1, 2, 100}) EXPECT_EQ(ring.setFrame(index, rgb), 0) << index;
    EXPECT_FALSE(ring.Y[0] || ring.Y[1]);
}

TEST(FrameRing, FailedAllocationLeavesTheSlotEmpty) {
    CFrameRing ring;
    ring.init(8, 6, 2, 0);
    ImageBufC3<unsigned char> rgb;
    rgbFrame(rgb, 8, 6, 5);
    prim::test_hooks::failImageAllocations(2, 1);  // Y is allocated, U is not
    EXPECT_THROW(ring.setFrame(0, rgb), qv::MemoryException);
    prim::test_hooks::failImageAllocations(0);
    // Y must be gone too, although its own allocation worked: a slot with Y alone would look
    // filled to code that tests only that pointer.
    EXPECT_FALSE(ring.Y[0] || ring.U[0] || ring.V[0]);
    EXPECT_EQ(ring.setFrame(0, rgb), 1);
    EXPECT_TRUE(ring.Y[0] && ring.U[0] && ring.V[0]);
}

TEST(FrameRing, FieldsFollowTheFieldOrder) {
    // With mode 1, field f starts at row f; with mode 2 the two fields change places. A field has
    // height / 2 rows, so 7 rows give 3 and the last row, 6, belongs to neither field.
    struct Case {
        int fieldMode, field, height;
        std::vector<int> rows;
    };
    const Case cases[] = {
        {1, 0, 10, {0, 2, 4, 6, 8}}, {1, 1, 10, {1, 3, 5, 7, 9}}, {2, 0, 10, {1, 3, 5, 7, 9}},
        {2, 1, 10, {0, 2, 4, 6, 8}}, {1, 0, 7, {0, 2, 4}},          {1, 1, 7, {1, 3, 5}},
    };
    for (const Case& c : cases) {
        CFrameRing ring;
        ring.init(5, c.height, 1, c.fieldMode);
        ImageBuf<unsigned char> src, dst;
        rowNumbered(src, 5, c.height);
        ASSERT_EQ(ring.getField(src, c.field, dst), 1);
        EXPECT_EQ(dst.size, ImageSize(5, c.height / 2));
        EXPECT_EQ(firstColumn(dst), c.rows) << c.fieldMode << "/" << c.field << " of " << c.height;
        // Column 4 of the first row shows that whole rows are copied: field 1 of mode 1 starts
        // with row 1, which gives 14 here.
        EXPECT_EQ(at(dst, 4, 0), c.rows[0] * 10 + 4);
    }
    // The full-size case: field 1 of a top-first 576-row plane is rows 1..575.
    CFrameRing ring;
    ring.init(720, 576, 1, 1);
    ImageBuf<unsigned char> src, dst;
    plane<unsigned char>(src, 720, 576, [](int x, int y) { return static_cast<unsigned char>((x + 3 * y) % 251); });
    ASSERT_EQ(ring.getField(src, 1, dst), 1);
    EXPECT_EQ(dst.size, ImageSize(720, 288));
    // Row 287 of field 1 is source row 2 * 287 + 1 = 575, so the value is (719 + 1725) % 251 =
    // 185.
    EXPECT_EQ(at(dst, 719, 287), (719 + 3 * 575) % 251);
}

TEST(FrameRing, ProgressiveFieldIsAPlainCopyIntoAReusedPlane) {
    CFrameRing ring;
    ring.init(6, 4, 1, 0);
    ImageBuf<unsigned char> src, dst;
    rowNumbered(src, 9, 5);  // larger than the ring: its top-left part is taken
    // The destination already has the ring's size, so its block must be kept and only its samples
    // replaced.
    dst.alloc(6, 4);
    unsigned char* block = dst.data;
    ASSERT_EQ(ring.getField(src, 7, dst), 1) << "the field number is ignored";
    EXPECT_EQ(dst.data, block);
    EXPECT_EQ(dst.size, ImageSize(6, 4));
    EXPECT_EQ(firstColumn(dst), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(at(dst, 5, 3), 35);
}

TEST(FrameRing, GetFieldRefusesUnknownModesFieldsAndShortSources) {
    struct Case {
        // The cases are a field beyond 0 and 1 (2, -1), a mode beyond 0 to 2 (3, -1), and a source
        // one row or one column short of the ring's 6 x 4.
        int fieldMode, field, srcW, srcH;
    };
    const Case cases[] = {{1, 2, 6, 4}, {2, -1, 6, 4}, {3, 0, 6, 4}, {-1, 0, 6, 4},
                          {0, 0, 6, 3}, {0, 0, 5, 4},  {1, 0, 6, 3}, {2, 1, 5, 4}};
    for (const Case& c : cases) {
        CFrameRing ring;
        ring.init(6, 4, 1, c.fieldMode);
        ImageBuf<unsigned char> src, dst;
        rowNumbered(src, c.srcW, c.srcH);
        // The 2 x 2 plane of 99 differs from the ring in size and content, so either a resize or a
        // write before the refusal would show.
        plane<unsigned char>(dst, 2, 2, [](int, int) { return 99; });
        EXPECT_EQ(ring.getField(src, c.field, dst), 0) << c.fieldMode << "/" << c.field;
        EXPECT_EQ(dst.size, ImageSize(2, 2));
        EXPECT_EQ(at(dst, 1, 1), 99);
    }
}

}  // namespace
