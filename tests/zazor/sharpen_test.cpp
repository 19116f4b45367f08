// Unsharp masking: the gain, saturation, the frame and the work buffers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "planes.h"
#include "prim/memory.h"
#include "zazor/sharpen.h"

using namespace zazor;

namespace {

// A 5 x 5 plane of `around` whose centre is `centre`, with the four direct
// neighbours and the corners of the centre chosen so that the 3 x 3
// Gaussian at the centre is exactly `blur`: (4 c + 8 e + 4 k) / 16.
template <class T>
void centreWithBlur(ImageBuf<T>& image, int centre, int blur) {
    const int corner = blur, edge = (16 * blur - 4 * centre - 4 * corner) / 8;
    plane<T>(image, 5, 5, [&](int x, int y) {
        const int dx = std::abs(x - 2), dy = std::abs(y - 2);
        if (dx == 0 && dy == 0) return static_cast<T>(centre);
        if (dx + dy == 1) return static_cast<T>(edge);
        return static_cast<T>(corner);
    });
}

TEST(Sharpen, DetailIsScaledByTheGainAndSaturated) {
    struct Case { int centre, blur; float amount; int sharpened8, sharpened16; };
    const Case cases[] = {
        {120, 100, 2.0f, 140, 140},     // f = 64
        {80, 100, 2.0f, 60, 60},
        {250, 200, 3.0f, 255, 350},     // 8 bits saturate
        {120, 100, 1.05f, 120, 120},    // not above 1.05: unchanged
        {132, 100, 1.06f, 133, 133},    // f = 33: 32 * 33 / 32
        {117, 100, 8.0f, 235, 236},     // f = 255 in 8 bits (17 * 255 / 32 = 135.47), 256 in 16
        {117, 100, 1e9f, 235, 236},
        {117, 100, std::numeric_limits<float>::quiet_NaN(), 117, 117},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.amount);
        SharpenBuffers<unsigned char> b8;
        ImageBuf<unsigned char> p8;
        centreWithBlur(p8, c.centre, c.blur);
        sharpen_8u_C1(b8, p8, c.amount, 0);
        EXPECT_EQ(at(p8, 2, 2), c.sharpened8);
        SharpenBuffers<short> b16;
        ImageBuf<short> p16;
        centreWithBlur(p16, c.centre, c.blur);
        sharpen_16s_C1(b16, p16, c.amount, 0);
        EXPECT_EQ(at(p16, 2, 2), c.sharpened16);
    }
}

TEST(Sharpen, FrameOutsideTheMaskIsLeftAlone) {
    for (int use5x5 : {0, 1}) {
        const int f = use5x5 ? 2 : 1;
        ImageBuf<unsigned char> image;
        plane<unsigned char>(image, 9, 8,
                             [](int x, int y) { return static_cast<unsigned char>(noise(x, y, 1, 0, 255)); });
        const std::vector<unsigned char> before = samples(image);
        SharpenBuffers<unsigned char> buffers;
        // Whatever the work buffers held before must not reach the frame.
        for (ImageBuf<unsigned char>* b : {&buffers.blur, &buffers.detail, &buffers.negative}) {
            b->alloc(9, 8);
            fill<unsigned char>(*b, 77);
        }
        sharpen_8u_C1(buffers, image, 3.0f, use5x5);
        int changed = 0;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 9; ++x) {
                const bool frame = x < f || y < f || x >= 9 - f || y >= 8 - f;
                if (frame) EXPECT_EQ(at(image, x, y), before[y * 9 + x]) << use5x5 << " " << x << "," << y;
                else changed += at(image, x, y) != before[y * 9 + x];
            }
        EXPECT_GT(changed, 0);
    }
    // Planes smaller than the mask are left as they are.
    ImageBuf<short> tiny;
    plane<short>(tiny, 4, 2, [](int x, int y) { return static_cast<short>(100 * x - 50 * y); });
    const std::vector<short> before = samples(tiny);
    SharpenBuffers<short> buffers;
    sharpen_16s_C1(buffers, tiny, 4.0f, 1);
    EXPECT_EQ(samples(tiny), before);
}

TEST(Sharpen, WorkBuffersFollowTheFrameSize) {
    SharpenBuffers<unsigned char> buffers;
    ImageBuf<unsigned char> big, small;
    plane<unsigned char>(big, 640, 480, [](int x, int y) { return static_cast<unsigned char>(x ^ y); });
    plane<unsigned char>(small, 320, 240, [](int x, int y) { return static_cast<unsigned char>(x + y); });
    sharpen_8u_C1(buffers, big, 2.0f, 0);
    EXPECT_EQ(buffers.negative.size, ImageSize(640, 480));
    sharpen_8u_C1(buffers, small, 2.0f, 0);
    for (ImageBuf<unsigned char>* b : {&buffers.blur, &buffers.detail, &buffers.negative}) {
        EXPECT_EQ(b->size, ImageSize(320, 240));
        EXPECT_EQ(b->step, 320);
    }
    prim::test_hooks::failImageAllocations(-1);  // any allocation now throws
    EXPECT_NO_THROW(sharpen_8u_C1(buffers, small, 2.0f, 0));
    prim::test_hooks::failImageAllocations(0);

    // Three planes with amounts (2, 1, 1): only plane 0 changes.
    ImageBuf3<unsigned char> planes(6, 6);
    for (int k = 0; k < 3; ++k)
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 6; ++x) at(planes, k, x, y) = static_cast<unsigned char>(noise(x, y, k, 0, 255));
    const float amounts[3] = {2.0f, 1.0f, 1.0f};
    sharpen_8u_P3(buffers, planes, amounts, 0);
    int changed[3] = {};
    for (int k = 0; k < 3; ++k)
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 6; ++x) changed[k] += at(planes, k, x, y) != noise(x, y, k, 0, 255);
    EXPECT_GT(changed[0], 0);
    EXPECT_EQ(changed[1], 0);
    EXPECT_EQ(changed[2], 0);
}

}  // namespace
