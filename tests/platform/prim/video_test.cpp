// The 16 x 16 block costs with half-pixel motion compensation.
#include "prim/video.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

using namespace prim;

namespace {

// A 16 x 16 block inside a padded plane with `margin` samples around it.
struct Frame {
    // The stride includes five spare samples at the end of each row, so it differs from the width.
    // It is declared before v because the buffer size depends on it.
    int margin, stride;
    std::vector<u8> v;
    explicit Frame(int margin)
        : margin(margin), stride(16 + 2 * margin + 5), v(static_cast<std::size_t>(stride) * (16 + 2 * margin), 0) {}
    // Coordinates are relative to the block and run from -margin to 15 + margin on both axes.
    u8& at(int x, int y) {
        return v[static_cast<std::size_t>(y + margin) * stride + static_cast<std::size_t>(x + margin)];
    }
    // With a margin of 1 the stride is 23, so the block begins at index 24.
    const u8* origin() const { return v.data() + static_cast<std::size_t>(margin) * stride + margin; }
    template <class F>
    void fillAll(F f) {
        for (int y = -margin; y < 16 + margin; ++y)
            for (int x = -margin; x < 16 + margin; ++x) at(x, y) = static_cast<u8>(f(x, y));
    }
};

// The shift by 100 keeps slightly negative coordinates positive before the unsigned arithmetic,
// and the same position and seed give the same value on every run.
int hashed(int x, int y, unsigned seed) {
    unsigned v =
        static_cast<unsigned>(x + 100) * 73856093u ^ static_cast<unsigned>(y + 100) * 19349663u ^ seed * 83492791u;
    v ^= v >> 13;
    v *= 0x5bd1e995u;
    v ^= v >> 15;
    return static_cast<int>(v & 255u);
}

TEST(Sad16x16, EveryCompensationTypeAgainstItsPrediction) {
    // Half-pixel prediction reads column 16 and row 16 of the reference, hence its margin; the
    // source needs none.
    Frame src(0), ref(1);
    src.fillAll([](int x, int y) { return hashed(x, y, 1); });
    ref.fillAll([](int x, int y) { return hashed(x, y, 2); });
    const struct { int type, right, down; } cases[] = {{0, 0, 0}, {4, 0, 1}, {8, 1, 0}, {12, 1, 1}};
    for (const auto& c : cases) {
        int expected = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                // An offset of 0 makes the neighbour the sample itself, so reading all four is
                // valid for every type.
                const int a = ref.at(x, y), b = ref.at(x + c.right, y), d = ref.at(x, y + c.down),
                          e = ref.at(x + c.right, y + c.down);
                int p = a;
                if (c.right && c.down)
                    p = (a + b + d + e + 2) >> 2;
                else if (c.right)
                    p = (a + b + 1) >> 1;
                else if (c.down)
                    p = (a + d + 1) >> 1;
                expected += std::abs(src.at(x, y) - p);
            }
        s32 sad = -1;
        ASSERT_EQ(sad16x16(src.origin(), src.stride, ref.origin(), ref.stride, &sad, c.type), StsNoErr);
        EXPECT_EQ(sad, expected) << "type " << c.type;
    }
    s32 sad = -7;
    EXPECT_EQ(sad16x16(src.origin(), src.stride, ref.origin(), ref.stride, &sad, 2), StsBadArg);
    // A refused type leaves the caller's value as it was.
    EXPECT_EQ(sad, -7);
}

// Means round halves up: 1 and 2 give 2, four samples summing to 6 give 2.
TEST(Sad16x16, MeansRoundHalvesUp) {
    // The source is all zeros, so the cost is simply the sum of the predictions.
    Frame src(0), ref(1);
    ref.fillAll([](int x, int y) { return (x + y) % 2 ? 2 : 1; });  // 1, 2, 1, 2 ... in both directions
    s32 sad = 0;
    sad16x16(src.origin(), src.stride, ref.origin(), ref.stride, &sad, 8);
    // Each pair gives (1 + 2 + 1) >> 1 = 2; rounding down would total 256 instead of 512.
    EXPECT_EQ(sad, 256 * 2);
    // Values vary by column only, so each group of four holds two 1s and two 2s. On the earlier
    // checkerboard the vertical neighbour would differ as well.
    ref.fillAll([](int x, int) { return x % 2 ? 2 : 1; });  // four samples 1, 2, 1, 2: (6 + 2) >> 2
    sad16x16(src.origin(), src.stride, ref.origin(), ref.stride, &sad, 12);
    EXPECT_EQ(sad, 256 * 2);
}

}  // namespace
