// The one-channel clean-up that follows the JPEG artefact removal.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "planes.h"
#include "prim/memory.h"
#include "qvutils/errors.h"
#include "zazor/unblot.h"
#include "zdwl_fixtures.h"

using namespace zazor;

namespace {

// Three-sample pixels, padded rows; the clean-up works on channel 1.
template <class T>
struct Image {
    int width, height, rowStride;
    std::vector<T> data;
    Image(int w, int h, int (*f)(int, int, int)) : width(w), height(h), rowStride(3 * w + 1) {
        data.assign(static_cast<size_t>(rowStride) * h, T(0));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) data[y * rowStride + 3 * x + c] = static_cast<T>(f(x, y, c));
    }
    T channel(int x, int y) const { return data[y * rowStride + 3 * x + 1]; }
};

struct Settings {
    float smoothT = 0.0f;
    float smoothSigma = 1.0f;
    float edgeMix = 0.5f;
    float keep = 0.0f;
    int medianType = 0;
    float threshold[3] = {0.0f, 0.0f, 0.0f};
    float amount[3] = {1.0f, 1.0f, 1.0f};
};

template <class T>
int refine(Image<T>& im, const Settings& s) {
    constexpr int is16 = sizeof(T) == 2;
    return unblotRefine_16s_C1(is16, im.data.data() + 1, 3, im.rowStride, im.width, im.height, s.smoothT,
                               s.smoothSigma, s.edgeMix, s.keep, s.medianType, s.threshold, s.amount);
}

int texture16(int x, int y, int c) { return c == 1 ? std::clamp(texture(x, y) * 12, 0, 40000) : 1000 + c; }
int texture8(int x, int y, int c) { return c == 1 ? std::clamp(texture(x, y) / 9, 0, 255) : 10 + c; }
// Channel 1 reaches past the 15-bit scale.
int high16(int x, int y, int c) { return c == 1 ? (x + y) % 3 == 0 ? 40000 : 32767 - x : 5 + c; }
int high8(int x, int y, int c) { return c == 1 ? (x + y) % 2 ? 255 : x * 3 : 5 + c; }

// Every step on.
Settings allSteps(float keep) {
    Settings s;
    s.smoothT = 2.0f;
    s.medianType = 2;
    s.keep = keep;
    s.threshold[0] = s.threshold[1] = s.threshold[2] = 3.0f;
    s.amount[0] = s.amount[1] = s.amount[2] = 1.5f;
    return s;
}

template <class T>
void expectChannel(const Image<T>& before, const Image<T>& after, int maximum) {
    for (int y = 0; y < before.height; ++y)
        for (int x = 0; x < before.width; ++x) {
            ASSERT_EQ(std::min<int>(before.channel(x, y), maximum), after.channel(x, y)) << x << "," << y;
            for (int c : {0, 2})
                ASSERT_EQ(before.data[y * before.rowStride + 3 * x + c], after.data[y * after.rowStride + 3 * x + c]);
        }
}

}  // namespace

// keep = 1 gives the input back whatever runs (16-bit limited to 32767);
// keep = 0 with nothing running gives the input at the 15-bit scale back:
// 16-bit limited, 8-bit through times 128 and divided by 128 (255 stays
// 255). The other samples of a pixel are never touched.
TEST(UnblotRefine, KeepOneAndNoStepsGiveTheInputBack) {
    for (const Settings& s : {allSteps(1.0f), Settings{}}) {
        Image<unsigned short> a(40, 30, high16);
        const Image<unsigned short> a0 = a;
        EXPECT_EQ(1, refine(a, s));
        expectChannel(a0, a, 32767);
        Image<unsigned char> b(40, 30, high8);
        const Image<unsigned char> b0 = b;
        EXPECT_EQ(1, refine(b, s));
        expectChannel(b0, b, 255);
    }
}

// Each step's limits: exactly at them the step stays off, just past either
// the threshold or the amount it runs.
TEST(UnblotRefine, StepLimitsAreExclusive) {
    const Image<unsigned short> original(48, 40, texture16);
    Settings off;
    off.threshold[0] = off.threshold[1] = 0.1f;
    off.threshold[2] = 0.01f;
    off.amount[0] = off.amount[1] = off.amount[2] = 1.01f;
    off.smoothT = 0.2f;
    off.medianType = 0;
    Image<unsigned short> a = original;
    refine(a, off);
    expectChannel(original, a, 32767);
    for (int step = 0; step < 3; ++step)
        for (bool viaThreshold : {true, false}) {
            SCOPED_TRACE(testing::Message() << "step " << step << (viaThreshold ? " threshold" : " amount"));
            Settings on = off;
            if (viaThreshold) on.threshold[step] = step == 2 ? 0.5f : 1.0f;
            else on.amount[step] = 1.5f;
            Image<unsigned short> b = original;
            refine(b, on);
            EXPECT_NE(a.data, b.data);
        }
}

// Images of 16 pixels or less on a side pass the edge steps unchanged; the
// smoothing writes only 6 pixels in from the border.
TEST(UnblotRefine, SmallImagesAndTheSmoothingRectangle) {
    Settings edges = allSteps(0.0f);
    edges.smoothT = 0.0f;
    edges.medianType = 0;
    for (auto [w, h] : {std::pair{16, 40}, std::pair{40, 16}}) {
        Image<unsigned short> a(w, h, texture16);
        const Image<unsigned short> a0 = a;
        refine(a, edges);
        expectChannel(a0, a, 32767);
    }
    Settings smoothing;
    smoothing.smoothT = 3.0f;
    Image<unsigned char> b(30, 26, texture8);
    const Image<unsigned char> b0 = b;
    refine(b, smoothing);
    bool inside = false;
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x) {
            const bool border = x < 6 || y < 6 || x >= b.width - 6 || y >= b.height - 6;
            if (border) ASSERT_EQ(b0.channel(x, y), b.channel(x, y)) << x << "," << y;
            else inside |= b0.channel(x, y) != b.channel(x, y);
        }
    EXPECT_TRUE(inside);
}

// Median types above 4 act as 4.
TEST(UnblotRefine, MedianTypeAboveFourActsAsFour) {
    Settings four, nine, none;
    four.medianType = 4;
    nine.medianType = 9;
    Image<unsigned char> a(30, 24, texture8), b = a, c = a;
    refine(a, four);
    refine(b, nine);
    refine(c, none);
    EXPECT_EQ(a.data, b.data);
    EXPECT_NE(a.data, c.data);
}

// The blend: keep x input + (1 - keep) x plane, truncated.
TEST(UnblotRefine, BlendWeighsInputAndPlane) {
    Settings half;
    half.keep = 0.5f;
    Image<unsigned short> a(17, 17, high16);
    const Image<unsigned short> a0 = a;
    refine(a, half);
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            const int v = a0.channel(x, y);
            const int blend = static_cast<int>(0.5f * v + 0.5f * std::min(v, 32767));
            ASSERT_EQ(std::min(blend, 32767), a.channel(x, y));
        }
}

// A plane that cannot be allocated leaves the samples as they were.
TEST(UnblotRefine, FailedAllocationLeavesSamplesUnchanged) {
    const Image<unsigned short> original(40, 30, texture16);
    for (int after = 0; after < 4; ++after) {
        Image<unsigned short> a = original;
        prim::test_hooks::failImageAllocations(-1, after);
        bool thrown = false;
        try {
            refine(a, allSteps(0.0f));
        } catch (const qv::MemoryException&) {
            thrown = true;
        }
        prim::test_hooks::failImageAllocations(0);
        EXPECT_TRUE(thrown) << after;
        EXPECT_EQ(original.data, a.data);
    }
}
