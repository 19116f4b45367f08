// Frames with planes: median filtering of a plane, whole or field by field.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "planes.h"
#include "zazor/framep.h"

using namespace zazor;

namespace {

template <class T>
class StillFrame : public CFrameP<T> {
public:
    using CFrameP<T>::CFrameP;
    int computeFrame() override { return 0; }
};

// The neighbourhood of a filter type as (dx, dy) offsets.
std::vector<std::pair<int, int>> maskOf(int type) {
    std::vector<std::pair<int, int>> m;
    const int r = type == 3 ? 3 : type;
    for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx)
            if (type == 3 || dx == 0 || dy == 0) m.push_back({dx, dy});
    return m;
}

// The median at (x, y) with vertical offsets taken rowStride rows apart.
template <class T>
T referenceMedian(const ImageBuf<T>& b, int type, int x, int y, int rowStride) {
    std::vector<T> v;
    for (auto [dx, dy] : maskOf(type)) v.push_back(at(b, x + dx, y + dy * rowStride));
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

template <class T>
class FrameMedian : public ::testing::Test {};
using SampleTypes = ::testing::Types<unsigned char, short>;
TYPED_TEST_SUITE(FrameMedian, SampleTypes);

TYPED_TEST(FrameMedian, WholePlaneKeepsItsMargin) {
    using T = TypeParam;
    const int w = 23, h = 17;
    for (int type = 1; type <= 3; ++type) {
        StillFrame<T> frame(w, h, 3);
        fill<T>(frame.planes[1], [](int x, int y) { return static_cast<T>(noise(x, y, 7, 0, 255)); });
        ImageBuf<T> before;
        plane<T>(before, w, h, [&](int x, int y) { return at(frame.planes[1], x, y); });
        ASSERT_EQ(frame.medianPlane(1, type, false), 0);
        const int m = type;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const bool inner = x >= m && x < w - m && y >= m && y < h - m;
                const T want = inner ? referenceMedian(before, type, x, y, 1) : at(before, x, y);
                ASSERT_EQ(at(frame.planes[1], x, y), want) << "type " << type << " at " << x << "," << y;
            }
    }
}

TYPED_TEST(FrameMedian, FieldwiseTakesNeighboursFromTheOwnField) {
    using T = TypeParam;
    const int w = 9, h = 10;
    StillFrame<T> frame(w, h, 1);
    // Odd rows far brighter than even rows: a median across fields would mix them.
    fill<T>(frame.planes[0], [](int x, int y) { return static_cast<T>(noise(x, y, 3, 0, 50) + (y % 2) * 200); });
    ImageBuf<T> before;
    plane<T>(before, w, h, [&](int x, int y) { return at(frame.planes[0], x, y); });
    ASSERT_EQ(frame.medianPlane(0, 1, true), 0);
    const std::vector<int> filtered = {2, 3, 4, 5};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool inner = std::count(filtered.begin(), filtered.end(), y) && x >= 1 && x < w - 1;
            const T want = inner ? referenceMedian(before, 1, x, y, 2) : at(before, x, y);
            ASSERT_EQ(at(frame.planes[0], x, y), want) << x << "," << y;
        }
}

TYPED_TEST(FrameMedian, RefusesMissingPlanesAndUnknownTypes) {
    using T = TypeParam;
    StillFrame<T> frame(6, 6, 1);
    fill<T>(frame.planes[0], [](int x, int y) { return static_cast<T>(noise(x, y, 1, 0, 255)); });
    const std::vector<T> before = samples(frame.planes[0]);
    struct Case {
        int plane, type, result;
    };
    const Case cases[] = {{0, 4, 2055}, {0, -1, 2055}, {1, 1, 2055}, {-1, 1, 2055}, {3, 0, 2055}, {0, 0, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(frame.medianPlane(c.plane, c.type, false), c.result) << c.plane << "/" << c.type;
        EXPECT_EQ(samples(frame.planes[0]), before);
    }
    // A plane too small for the mask is left as it is.
    EXPECT_EQ(frame.medianPlane(0, 3, false), 0);
    EXPECT_EQ(frame.medianPlane(0, 2, true), 0);
    EXPECT_EQ(samples(frame.planes[0]), before);
}

}  // namespace

namespace {

TEST(FrameTiling, TilesOfAbout128WithAFloorPerDirection) {
    struct Case {
        int width, height, minTiles, rowMultiple;
        FrameTiling want;
    };
    const Case cases[] = {
        // The deinterlacing node: at least 2 tiles, heights a multiple of 4.
        {200, 1080, 2, 4, {2, 8, 102, 140}},
        {1920, 100, 2, 4, {15, 2, 130, 52}},
        {-200, -1080, 2, 4, {2, 8, 102, 140}},
        {3, 5, 2, 4, {2, 2, 4, 4}},
        // The enlarging node: at least 4 tiles, heights even.
        {640, 480, 4, 2, {5, 4, 130, 122}},
        {300, 1080, 4, 2, {4, 8, 78, 138}},
    };
    for (const Case& c : cases) {
        const FrameTiling t = frameTiling(c.width, c.height, c.minTiles, c.rowMultiple);
        EXPECT_EQ(t.nx, c.want.nx) << c.width << "x" << c.height;
        EXPECT_EQ(t.ny, c.want.ny) << c.width << "x" << c.height;
        EXPECT_EQ(t.tileW, c.want.tileW) << c.width << "x" << c.height;
        EXPECT_EQ(t.tileH, c.want.tileH) << c.width << "x" << c.height;
    }
}

}  // namespace
