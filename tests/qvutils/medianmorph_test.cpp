// Median filters of planes, the toggle operator and the kernel tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "../support/image_pixels.h"
#include "prim/memory.h"
#include "qvutils/median.h"
#include "qvutils/morphology.h"

using namespace qv;

namespace {

// Runs the filters in place on small synthetic planes and compares them with values worked out by
// plain code or by hand. The plane helper fills an image from a function of x and y, so the same
// function can supply the untouched source again after filtering. Most checks look at the borders
// as well as the interior, since pixels whose mask would leave the plane must keep their value.
// The kernel tables come back as raw blocks that the caller releases with prim::vectorFree.
template <class T>
std::unique_ptr<GIMG<T>> plane(int w, int h, const std::function<T(int, int)>& f) {
    auto p = std::make_unique<GIMG<T>>(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p->row(y)[x] = f(x, y);
    return p;
}

// Takes a copy, so sorting leaves the caller's vector alone. The masks here have 5, 9, 49, 81 or
// 121 samples, all odd, so the element at size / 2 is the true middle.
float median(std::vector<float> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

TEST(MedianFilter, ModesSelectTheMaskAndKeepTheirFrame) {
    // With the range -32717.5 .. 32717.5 the 16-bit mapping is the identity
    // on integers, so the filtered values can be checked exactly.
    const int w = 17, h = 15;
    // A fixed seed repeats the same integers from -2000 to 2000, well inside the range given to
    // the filter.
    std::mt19937 rng(4);
    std::vector<float> source(w * h);
    for (float& v : source) v = static_cast<float>(static_cast<int>(rng() % 4001) - 2000);
    // Reads the source vector, not the planes, because the filter overwrites those.
    const auto at = [&](int x, int y) { return source[y * w + x]; };
    const int modes[] = {0, 1, 2, 3, 4, 7};
    // This vector owns the images; pointers only borrows them for the call and must not outlive
    // it.
    std::vector<std::unique_ptr<GIMG<float>>> planes;
    std::vector<IMG<float, 1>*> pointers;
    for (std::size_t i = 0; i < std::size(modes); ++i) {
        planes.push_back(plane<float>(w, h, at));
        pointers.push_back(planes.back().get());
    }
    EXPECT_EQ(medianFilter(pointers.data(), 6, modes, 32717.5f, -32717.5f), 1);
    for (std::size_t i = 0; i < std::size(modes); ++i) {
        const int mode = modes[i];
        // Modes above 5 use a border of 5, so mode 7 means an 11 x 11 mask. On the 17 x 15 plane
        // that leaves x from 5 to 11 and y from 5 to 9 to be filtered.
        const int b = std::min(mode, 5);
        SCOPED_TRACE(mode);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                float expected = at(x, y);
                if (mode > 0 && x >= b && y >= b && x < w - b && y < h - b) {
                    std::vector<float> v;
                    // Modes 1 and 2 use a cross, whose centre is counted once: 3 + 2 = 5 samples
                    // or 5 + 4 = 9. Higher modes use the full square.
                    if (mode <= 2) {
                        for (int d = -b; d <= b; ++d) v.push_back(at(x + d, y));
                        for (int d = -b; d <= b; ++d)
                            if (d) v.push_back(at(x, y + d));
                    } else {
                        for (int j = -b; j <= b; ++j)
                            for (int i2 = -b; i2 <= b; ++i2) v.push_back(at(x + i2, y + j));
                    }
                    expected = median(v);
                }
                ASSERT_EQ(planes[i]->row(y)[x], expected) << x << "," << y;
            }
    }
}

TEST(MedianFilter, ValuesPassThroughTheSixteenBitRange) {
    // Range 0..1: offset 0.5 and 65435 codes; 0.5 comes back exactly, other
    // values to within a code; a plane with mode 0 is not touched at all.
    auto filtered = plane<float>(12, 12, [](int x, int y) { return x == 6 && y == 6 ? 1.0f : 0.5f; });
    // The added 0.0001 is about 6.5 codes, so a trip through the 16-bit range would visibly change
    // these values.
    auto untouched = plane<float>(12, 12, [](int x, int) { return 0.1f * static_cast<float>(x) + 0.0001f; });
    auto tiny = plane<float>(9, 9, [](int x, int) { return static_cast<float>(x) / 9.0f; });
    const auto before = pixels(*untouched);
    IMG<float, 1>* planes[2] = {filtered.get(), untouched.get()};
    const int modes[2] = {1, 0};
    medianFilter(planes, 2, modes, 1.0f, 0.0f);
    // The cross holds one 1.0 and four samples of 0.5, so the middle one is 0.5.
    EXPECT_EQ(filtered->row(6)[6], 0.5f) << "the bright pixel is gone";
    EXPECT_EQ(filtered->row(0)[0], 0.5f);
    EXPECT_EQ(pixels(*untouched), before);
    // No room for an 11 x 11 mask: quantised only.
    IMG<float, 1>* small[1] = {tiny.get()};
    // Mode 9 counts as 5, and its mask of 11 pixels does not fit a plane of 9.
    const int large[1] = {9};
    medianFilter(small, 1, large, 1.0f, 0.0f);
    for (int x = 0; x < 9; ++x) EXPECT_NEAR(tiny->row(4)[x], x / 9.0f, 1.0f / 65435) << x;
}

TEST(CrossMedian, RemovesASpikeInsideItsFrame) {
    for (int radius : {1, 2}) {
        // Three spikes test three places: (3, 3) lies inside for both radii, (0, 4) on the
        // outermost column, and (1, 1) inside for radius 1 but on the frame for radius 2.
        auto img = plane<short>(8, 7, [](int x, int y) { return static_cast<short>((x == 3 && y == 3) || (x == 0 && y == 4) || (x == 1 && y == 1) ? 1000 : 0); });
        EXPECT_EQ(crossMedian_16s(img.get(), radius), 1);
        EXPECT_EQ(img->row(3)[3], 0) << radius;
        EXPECT_EQ(img->row(4)[0], 1000) << "the outermost column stays";
        EXPECT_EQ(img->row(1)[1], radius == 1 ? 0 : 1000) << "inside a frame of 1, on a frame of 2";
        // The region must be back at the whole plane after the call, or later users of the image
        // would see only a part of it.
        EXPECT_EQ(img->roiWidth, 8);
        EXPECT_EQ(img->data, img->base);
    }
    auto same = plane<short>(5, 5, [](int x, int y) { return static_cast<short>(x * 10 + y); });
    const auto before = pixels(*same);
    crossMedian_16s(same.get(), 0);
    EXPECT_EQ(pixels(*same), before);
}

TEST(Toggle, SnapsFloatPixelsToTheNearerExtreme) {
    // A step edge and a flat plane keep every value.
    auto edge = plane<float>(9, 6, [](int x, int) { return x < 5 ? 0.25f : 0.75f; });
    const auto edgeBefore = pixels(*edge);
    // Beside the edge the extremes are 0.25 and 0.75, and each pixel already equals one of them,
    // so repeated steps change nothing.
    morphToggle_32f(edge.get(), 4);
    EXPECT_EQ(pixels(*edge), edgeBefore);
    // A tie (0.5 between 0.75 and 0.25) takes the dilation.
    auto tie = plane<float>(5, 5, [](int x, int y) { return y == 2 && x == 1 ? 0.75f : (y == 2 && x == 3 ? 0.25f : 0.5f); });
    // The centre is exactly 0.25 away from both extremes, and these values are exact in binary, so
    // the tie is a real one.
    morphToggle_32f(tie.get(), 1);
    EXPECT_EQ(tie->row(2)[2], 0.75f);
    // Steps beyond 32 count as 32; none leave the plane alone; a plane
    // without an interior stays as it is.
    const auto source = [](int x, int y) { return static_cast<float>((x * 29 + y * 53) % 97) / 97.0f; };
    auto a = plane<float>(40, 35, source), b = plane<float>(40, 35, source);
    morphToggle_32f(a.get(), 100);
    morphToggle_32f(b.get(), 32);
    EXPECT_EQ(pixels(*a), pixels(*b));
    auto c = plane<float>(40, 35, source);
    const auto cBefore = pixels(*c);
    morphToggle_32f(c.get(), 0);
    EXPECT_EQ(pixels(*c), cBefore);
    // Two columns leave no pixel with a neighbour on both sides.
    auto thin = plane<float>(2, 6, source);
    const auto thinBefore = pixels(*thin);
    morphToggle_32f(thin.get(), 3);
    EXPECT_EQ(pixels(*thin), thinBefore);
}

TEST(Kernels, GaussianTables) {
    // Entries are the Gaussian scaled to a peak of 255, minus that peak: beside the centre 255 *
    // exp(-0.5) is about 154.7, giving -100, and in the corners 255 * exp(-1) is about 93.8,
    // giving -161. The centre is 0, and a peak of -255 turns the signs round.
    int* dilation = gaussKernel2D_32s(3, 255, 1.0f);
    EXPECT_EQ(std::vector<int>(dilation, dilation + 9), (std::vector<int>{-161, -100, -161, -100, 0, -100, -161, -100, -161}));
    prim::vectorFree(dilation);
    int* erosion = gaussKernel2D_32s(3, -255, 1.0f);
    EXPECT_EQ(std::vector<int>(erosion, erosion + 9), (std::vector<int>{161, 100, 161, 100, 0, 100, 161, 100, 161}));
    prim::vectorFree(erosion);
    // An even size has its centre between pixels: every value below zero,
    // symmetric.
    int* even = gaussKernel2D_32s(4, 255, 2.0f);
    // In a 4 x 4 table, 5 and 10 are opposite pixels of the inner square, 0 and 15 opposite
    // corners.
    EXPECT_EQ(even[5], even[10]);
    EXPECT_EQ(even[0], even[15]);
    EXPECT_LT(even[5], 0);
    prim::vectorFree(even);
    unsigned char* bytes = gaussKernel2D_8u(3, 1.0f);
    // The byte table keeps the Gaussian itself and drops the fraction: 154.7 becomes 154 and 93.8
    // becomes 93.
    EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 9), (std::vector<unsigned char>{93, 154, 93, 154, 255, 154, 93, 154, 93}));
    prim::vectorFree(bytes);
    int code = 0;
    try {
        // A size of 0 raises its code instead of returning a table, so there is nothing to free.
        gaussKernel2D_32s(0, 255, 1.0f);
    } catch (int e) {
        code = e;
    }
    EXPECT_EQ(code, 108);
}

}  // namespace
