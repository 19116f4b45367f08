// The multi-frame work buffer: set-up and release, ranked insertion, range
// clamps and the weighted merge, in its four forms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "planes.h"
#include "prim/compare.h"
#include "prim/copy.h"
#include "prim/memory.h"
#include "qvutils/errors.h"
#include "zazor/multiframe.h"

using namespace zazor;

namespace {

template <class T>
void constant(ImageBuf<T>& b, int w, int h, int v) {
    plane<T>(b, w, h, [v](int, int) { return static_cast<T>(v); });
}
// Plane k is filled with v + 3 * k, so value 60 becomes 60, 63 and 66. A test can thus tell from
// one sample which plane it came from. The release comes first so that one buffer can be filled
// again at another size.
template <class T>
void constant(ImageBuf3<T>& b, int w, int h, int v) {
    b.release();
    b.alloc(w, h);
    for (int k = 0; k < 3; ++k)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) at(b, k, x, y) = static_cast<T>(v + 3 * k);
}

template <class T>
int sampleOf(const ImageBuf<T>& b, int x = 0, int y = 0) {
    return at(b, x, y);
}
// For three planes the sample comes from plane 0, so the typed tests can compare one number in all
// four forms and look at planes 1 and 2 separately.
template <class T>
int sampleOf(ImageBuf3<T>& b, int x = 0, int y = 0) {
    return at(b, 0, x, y);
}

// An empty fixture: it carries the buffer type into the typed tests, each of which runs once per
// type listed in Forms.
template <class Buffer>
class EveryForm : public ::testing::Test {};
using Forms = ::testing::Types<MultiFrameBufferP3, MultiFrameBufferC1, MultiFrameBuffer16s, MultiFrameBuffer16sP3>;
TYPED_TEST_SUITE(EveryForm, Forms);

// Indexing the data pointer yields a reference, hence the removal of reference and const. The
// declval stands in an unevaluated context, so no buffer is built to find the type.
template <class Buffer>
using KeyOf = std::remove_cvref_t<decltype(std::declval<Buffer>().key[0].data[0])>;
template <class Buffer>
using ValuesOf = std::remove_cvref_t<decltype(std::declval<Buffer>().value[0])>;

TYPED_TEST(EveryForm, InitFillsTheUsedSlotsWithTheEmptyKeyOnly) {
    using Key = KeyOf<TypeParam>;
    TypeParam b;
    // The arguments are width, height, origin x and y, slot count, then whether to keep separate
    // weight keys and whether to keep a weight map.
    b.init(5, 4, 32, 32, 3, true, false);
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(b.key[i].data, nullptr);
        ASSERT_NE(b.weightKey[i].data, nullptr);
        for (const Key v : samples(b.key[i])) EXPECT_EQ(v, TypeParam::kEmptyKey);
        for (const Key v : samples(b.weightKey[i])) EXPECT_EQ(v, TypeParam::kEmptyKey);
    }
    // Slots past the requested three must stay unallocated, with a null pointer and width 0.
    for (int i = 3; i < 12; ++i) {
        EXPECT_EQ(b.key[i].data, nullptr);
        EXPECT_EQ(b.weightKey[i].size.width, 0);
    }
    EXPECT_EQ(b.weightMap.data, nullptr);
    EXPECT_EQ(b.tableSize, 256);

    // This time without weight keys and with a weight map, the reverse of the first call. A weight
    // key plane left over from that call would show up as a non-null pointer below.
    b.init(5, 4, 0, 0, 2, false, true);  // init again: the former planes go first
    EXPECT_EQ(b.weightKey[0].data, nullptr);
    EXPECT_NE(b.weightMap.data, nullptr);
    b.release();
    // A second release on an already empty buffer must do nothing.
    b.release();
    EXPECT_EQ(b.key[0].data, nullptr);
    EXPECT_EQ(b.accum.size.width, 0);
}

TYPED_TEST(EveryForm, RefusedSetUpLeavesABufferOnWhichNothingHappens) {
    using Values = ValuesOf<TypeParam>;
    // Slot counts 0, 13 and -5 are out of range, as are width -1 and height -2. One bad argument
    // is enough to refuse the whole set-up.
    for (const auto& [slots, w, h] : {std::tuple{0, 4, 4}, std::tuple{13, 4, 4}, std::tuple{3, -1, 4},
                                      std::tuple{3, 4, -2}, std::tuple{-5, 4, 4}}) {
        TypeParam b;
        b.init(w, h, 0, 0, slots, true, true);
        EXPECT_EQ(b.slotCount, 0);
        EXPECT_EQ(b.key[0].data, nullptr);
        Values image, candidate;
        constant(image, 4, 4, 100);
        constant(candidate, 4, 4, 7);
        ImageBuf<KeyOf<TypeParam>> keys;
        // Key 0 would win against an empty slot and value 7 differs from the image's 100, so an
        // insertion or merge that still ran would change the sample checked at the end.
        constant(keys, 4, 4, 0);
        b.insertCandidate(keys, candidate, keys, 0, 9999);
        b.clampValues(candidate, candidate, 0, 9999);
        b.fuse(image, nullptr, 0, 9999, 8.0f, 0.05f);
        EXPECT_EQ(sampleOf(image, 2, 2), 100);
    }
}

TYPED_TEST(EveryForm, AllocationFailureHalfWayLeavesAnEmptyBuffer) {
    TypeParam b;
    prim::test_hooks::failImageAllocations(2, 9);
    EXPECT_THROW(b.init(6, 6, 0, 0, 4, true, true), qv::MemoryException);
    // The hook is global state, so it is reset at once. EXPECT_THROW does not leave the test when
    // it fails, so this line is reached either way and later allocations work normally.
    prim::test_hooks::failImageAllocations(0);
    // Set-up is all or nothing: planes obtained before the failure must have been given back,
    // leaving null pointers and zero widths.
    EXPECT_EQ(b.accum.size.width, 0);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(b.key[i].data, nullptr);
        EXPECT_EQ(b.value[i].size.width, 0);
        EXPECT_EQ(b.weightKey[i].data, nullptr);
    }
    b.release();
}

// One pixel, three slots: keys 9, 4, 4, 7 arrive with values 10, 20, 30, 40.
TYPED_TEST(EveryForm, InsertionKeepsTheLowestKeysInArrivalOrderOfTies) {
    using Key = KeyOf<TypeParam>;
    using Values = ValuesOf<TypeParam>;
    TypeParam b;
    b.init(1, 1, 0, 0, 3, true, false);
    // The weight key is always k + 100, so it shows whether the weight key travelled with its own
    // key and value when slots shift.
    auto insert = [&](int k, int v) {
        ImageBuf<Key> key, weightKey;
        Values value;
        constant(key, 1, 1, k);
        constant(weightKey, 1, 1, k + 100);
        constant(value, 1, 1, v);
        b.insertCandidate(key, value, weightKey, 0, 9999);
    };
    // Flattens the slots into triples of key, value and weight key. Index 0 is therefore the key
    // of slot 0, and index 3 the key of slot 1.
    auto state = [&] {
        std::vector<int> s;
        for (int i = 0; i < 3; ++i) s.insert(s.end(), {sampleOf(b.key[i]), sampleOf(b.value[i]), sampleOf(b.weightKey[i])});
        return s;
    };
    // Keys by slot after each step: 9; then 4, 9; then 4, 4, 9; then 4, 4, 7. The second 4 is not
    // less than the first, so it lands behind it, and the 7 pushes the 9 out of the last slot.
    for (const auto& [k, v] : {std::pair{9, 10}, {4, 20}, {4, 30}, {7, 40}}) insert(k, v);
    EXPECT_EQ(state(), (std::vector<int>{4, 20, 104, 4, 30, 104, 7, 40, 107}));
    // A 7 ties with the 7 in the last slot. The comparison is strict, so the newcomer finds no
    // place and value 40 stays.
    insert(7, 50);
    EXPECT_EQ(state(), (std::vector<int>{4, 20, 104, 4, 30, 104, 7, 40, 107}));
    // 6 is less than 7 but not less than either 4, so it replaces the last slot alone.
    insert(6, 60);
    EXPECT_EQ(state(), (std::vector<int>{4, 20, 104, 4, 30, 104, 6, 60, 106}));
    // Planes 1 and 2 must move together with plane 0: value 60 was written as 60, 63, 66.
    if constexpr (TypeParam::kThreePlanes) {
        EXPECT_EQ(at(b.value[2], 1, 0, 0), 63);
        EXPECT_EQ(at(b.value[2], 2, 0, 0), 66);
    }
    // A range of slots: only slot 1 takes part; first > last changes nothing.
    insert(0, 70);
    // With 0 and then 1 inserted, the keys are 0, 1, 4.
    insert(1, 80);
    EXPECT_EQ(sampleOf(b.key[0]), 0);
    ImageBuf<Key> key;
    Values value;
    constant(key, 1, 1, 2);
    constant(value, 1, 1, 90);
    // Key 2 would beat the 4 in slot 2, but that slot is outside the range 1 to 1 and must not be
    // tried.
    b.insertCandidate(key, value, key, 1, 1);
    EXPECT_EQ(sampleOf(b.key[1]), 1);  // 1 < 2: no place in slot 1
    constant(key, 1, 1, 0);
    // Key 0 is lower than the keys in slots 1 and 2, so a reversed range that was swapped or
    // partly walked would alter them.
    b.insertCandidate(key, value, key, 2, 1);
    EXPECT_EQ(state()[0], 0);
    EXPECT_EQ(state()[3], 1);
}

TYPED_TEST(EveryForm, ClampLimitsToHighThenLowWholePixels) {
    using Values = ValuesOf<TypeParam>;
    TypeParam b;
    b.init(3, 1, 0, 0, 1, true, false);
    Values low, high;
    // Low is 50 and high is 40 on purpose: crossed limits make the order of the two steps visible.
    // 45 is first cut to 40, then raised to 50; the opposite order would end at 40.
    constant(low, 3, 1, 50);
    constant(high, 3, 1, 40);
    // Pixel 0 and 2 keep low > high; pixel 1 is given a wide range.
    for (int k = 0; k < (TypeParam::kThreePlanes ? 3 : 1); ++k) {
        // The two forms take different argument counts for at, so the choice is made with if
        // constexpr. The explicit auto& return type keeps a reference, which lets the assignments
        // below write into the image.
        auto& lo = [&]() -> auto& {
            if constexpr (TypeParam::kThreePlanes) return at(low, k, 1, 0);
            else return at(low, 1, 0);
        }();
        auto& hi = [&]() -> auto& {
            if constexpr (TypeParam::kThreePlanes) return at(high, k, 1, 0);
            else return at(high, 1, 0);
        }();
        lo = 10;
        hi = 90;
    }
    if constexpr (TypeParam::kThreePlanes) {
        // Pixel 1 has plane 0 inside 10 to 90 while planes 1 and 2, at 200 and 0, lie outside. The
        // value planes are written directly here, without going through an insertion.
        b.value[0].plane[0][0] = 45, b.value[0].plane[1][0] = 200, b.value[0].plane[2][0] = 0;
        b.value[0].plane[0][1] = 45, b.value[0].plane[1][1] = 200, b.value[0].plane[2][1] = 0;
        b.value[0].plane[0][2] = 95, b.value[0].plane[1][2] = 1, b.value[0].plane[2][2] = 2;
    } else {
        at(b.value[0], 0, 0) = 45, at(b.value[0], 1, 0) = 45, at(b.value[0], 2, 0) = 95;
    }
    // Slot numbers -3 and 9999 are cut to the slots that exist, here just slot 0.
    b.clampValues(low, high, -3, 9999);
    EXPECT_EQ(sampleOf(b.value[0], 0), 50);
    EXPECT_EQ(sampleOf(b.value[0], 1), 45);
    EXPECT_EQ(sampleOf(b.value[0], 2), 50);
    if constexpr (TypeParam::kThreePlanes) {
        EXPECT_EQ(at(b.value[0], 1, 1, 0), 200);  // Y inside the range: chroma kept though outside
        EXPECT_EQ(at(b.value[0], 2, 1, 0), 0);
        // Plane 0 alone decides; once it is out of range all three planes are taken from the limit
        // image. Low was filled from 50, so plane 1 gives 53 and plane 2 gives 56.
        EXPECT_EQ(at(b.value[0], 1, 0, 0), 53);  // replaced whole from low
        EXPECT_EQ(at(b.value[0], 2, 2, 0), 56);
    }
}

TEST(MultiFrameWeights, EightBitTableFollowsTheGaussianAndIgnoresEmptySlots) {
    std::uint32_t t[256];
    buildWeightTable(8.0f, t);
    // The entries are 255 * exp(-(d / 8)^2), truncated rather than rounded. For d = 8 that is 255
    // * 0.36788 = 93.8, stored as 93, and for d = 20 it is 0.49, stored as 0.
    const std::pair<int, unsigned> expected[] = {{0, 255}, {1, 251}, {2, 239}, {4, 198}, {8, 93},
                                                 {12, 26}, {16, 4},  {20, 0},   {40, 0},  {255, 0}};
    for (const auto& [d, w] : expected) EXPECT_EQ(t[d], w) << "key " << d;
    buildWeightTable(1e9f, t);
    EXPECT_EQ(t[254], 254u);  // trunc(255 * 0.99999...)
    // Key 255 marks an empty slot, so its entry is forced to 0 even where the curve itself is
    // still close to 255.
    EXPECT_EQ(t[255], 0u);
    // A zero, negative or non-finite strength must give a table of zeros. NaN needs its own care
    // because ordinary comparisons with it are false.
    for (const float bad : {0.0f, -3.0f, std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()}) {
        buildWeightTable(bad, t);
        for (int d = 0; d < 256; ++d) ASSERT_EQ(t[d], 0u) << bad << " key " << d;
    }
}

TEST(MultiFrameWeights, SixteenBitCurveInterpolatesItsLevels) {
    EXPECT_FLOAT_EQ(weightOfDifference16s(10.0f, 0.0f), 1.0f);
    // The curve is linear between levels. With strength 10 the first levels are 1 at 0 and
    // exp(-0.0225) = 0.97775 at 1.5, so difference 1 gives about 0.98517, not the 0.99005 of the
    // exact Gaussian.
    EXPECT_NEAR(weightOfDifference16s(10.0f, 1.0f), 1.0f - 0.02225f / 1.5f, 1e-6);
    EXPECT_NEAR(weightOfDifference16s(10.0f, 10.0f), 0.36788f, 1e-6);
    // The last segment runs from exp(-25) = 1.3888e-11 at difference 50 to 1e-11 at 131072. 32717
    // is 32767 - 50 and 131022 is 131072 - 50, the position within that segment.
    EXPECT_NEAR(weightOfDifference16s(10.0f, 32767.0f), 1.3888e-11 - 0.3888e-11 * 32717 / 131022, 1e-15);
    EXPECT_NEAR(weightOfDifference16s(1e6f, 0.0f), 1.0f, 0);  // levels beyond 131072: still defined
    EXPECT_GT(weightOfDifference16s(1e6f, 32767.0f), 0.9f);
    // Difference 0 gives weight 1 for a valid strength, so a result of 0 here can come only from
    // rejecting the strength.
    for (const float bad : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
        EXPECT_EQ(weightOfDifference16s(bad, 0.0f), 0.0f);
}

// A 3 x 1 image at origin (1, 0) inside a 5 x 2 image; one slot.
template <class Buffer>
struct MergeCase {
    using Key = KeyOf<Buffer>;
    using Values = ValuesOf<Buffer>;
    Buffer b;
    Values image;
    // The one key plane is passed both for ranking and as weight key, so the key argument also
    // sets the candidate's weight. In 8 bits, key 255 equals the empty key, is not less than it,
    // and leaves the slot empty.
    MergeCase(int own, int key, int value, bool weightMap = true) {
        b.init(3, 1, 1, 0, 1, true, weightMap);
        constant(image, 5, 2, own);
        ImageBuf<Key> k;
        Values v;
        constant(k, 3, 1, key);
        constant(v, 3, 1, value);
        b.insertCandidate(k, v, k, 0, 0);
    }
    // With the region's origin at (1, 0), image pixel (2, 0) is buffer pixel (1, 0), the middle of
    // the region. That is why the weight map checks use (1, 0).
    int result() { return sampleOf(image, 2, 0); }
};

TEST(MultiFrameMerge, EightBitMergeWeighsOwnAndCandidateValues) {
    MergeCase<MultiFrameBufferC1> one(100, 0, 200);
    // The base weight is 0.05 * 255 = 12.75 and key 0 weighs 255: (12.75 * 100 + 255 * 200) /
    // 267.75 = 195.24, rounded to 195.
    one.b.fuse(one.image, nullptr, 0, 9999, 8.0f, 0.05f);
    EXPECT_EQ(one.result(), 195);
    // The region covers columns 1 to 3, so columns 0 and 4 are its direct neighbours and must stay
    // untouched.
    EXPECT_EQ(at(one.image, 0, 0), 100);  // outside the region
    EXPECT_EQ(at(one.image, 4, 0), 100);
    EXPECT_EQ(at(one.b.weightMap, 1, 0), 255);

    MergeCase<MultiFrameBufferP3> three(100, 0, 200);
    three.b.fuse(three.image, nullptr, 0, 0, 8.0f, 0.05f);
    EXPECT_EQ(at(three.image, 0, 2, 0), 195);
    EXPECT_EQ(at(three.image, 1, 2, 0), 198);  // round((12.75 * 103 + 255 * 203) / 267.75)
    EXPECT_EQ(at(three.image, 2, 2, 0), 201);

    // An offset of 4 brings the weight key 4 to 0.
    MergeCase<MultiFrameBufferC1> offset(100, 4, 200);
    ImageBuf<std::uint8_t> off;
    constant(off, 3, 1, 4);
    // Without the offset, key 4 would weigh 198 and the result would be 194, so 195 shows that the
    // offset was subtracted.
    offset.b.fuse(offset.image, &off, 0, 9999, 8.0f, 0.05f);
    EXPECT_EQ(offset.result(), 195);
}

TEST(MultiFrameMerge, EmptySlotsAndZeroWeightsKeepTheOwnValue) {
    // Empty slots (key 255) weigh nothing: own value, weight map 0.
    for (const float base : {0.05f, 1.0f, 1e-6f}) {
        MultiFrameBufferP3 b;
        b.init(3, 1, 1, 0, 4, true, true);
        ImageBuf3<std::uint8_t> image;
        constant(image, 5, 2, 77);
        b.fuse(image, nullptr, 0, 9999, 8.0f, base);
        EXPECT_EQ(at(image, 0, 2, 0), 77);
        EXPECT_EQ(at(image, 2, 2, 0), 83);
        EXPECT_EQ(at(b.weightMap, 1, 0), 0);
    }
    // Nothing weighs and no base weight: the own value stays (8 and 16 bits).
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // With a total weight of 0 the average has no divisor, so the merge has to leave the pixel
    // alone. The list also pairs unusable strengths with NaN and infinite base weights, which must
    // not reach the image either.
    for (const auto& [strength, base] : {std::pair{8.0f, 0.0f}, {nan, 0.0f}, {0.0f, 0.0f}, {-2.0f, nan},
                                         {inf, 0.0f}, {nan, inf}, {nan, -inf}}) {
        MergeCase<MultiFrameBufferC1> eight(100, 255, 200);
        eight.b.fuse(eight.image, nullptr, 0, 9999, strength, base);
        EXPECT_EQ(eight.result(), 100) << strength << " " << base;
        MergeCase<MultiFrameBuffer16sP3> sixteen(1000, 0, 2000);
        // The 16-bit candidate has key 0 and would carry full weight at strength 8, so NaN is used
        // in that case to make its weight 0.
        sixteen.b.fuse(sixteen.image, nullptr, 0, 9999, strength == 8.0f ? nan : strength, base);
        EXPECT_EQ(sixteen.result(), 1000) << strength << " " << base;
    }
    // A bad strength with a base weight: every slot weighs 0.
    MergeCase<MultiFrameBuffer16s> bad(1000, 0, 2000);
    bad.b.fuse(bad.image, nullptr, 0, 9999, nan, 0.5f);
    EXPECT_EQ(bad.result(), 1000);
    EXPECT_EQ(at(bad.b.weightMap, 1, 0), 0);
    // A huge base weight: the own value, no overflow into NaN.
    MergeCase<MultiFrameBufferC1> huge(100, 0, 200);
    // 3e38 still fits in a float, but 255 times it does not. Infinity divided by infinity would be
    // NaN, yet the own value 100 must come out.
    huge.b.fuse(huge.image, nullptr, 0, 9999, 8.0f, 3e38f);
    EXPECT_EQ(huge.result(), 100);
}

TEST(MultiFrameMerge, SixteenBitFloorIsOneForOnePlaneAndZeroForThree) {
    // The weight key minus the offset is negative: a difference of 1 (one
    // plane) or 0 (three planes). Base 0, so the weight map is the weight.
    const float strength = 10.0f;
    ImageBuf<std::int16_t> offset;
    // Weight key 20 minus 500 is -480, well below either floor.
    constant(offset, 3, 1, 500);
    MergeCase<MultiFrameBuffer16s> one(1000, 20, 2000);
    one.b.fuse(one.image, &offset, 0, 9999, strength, 0.0f);
    // Difference 1 at strength 10 weighs 1 - 0.02225 / 1.5; scaled by 32767 and rounded, this is
    // 32281.
    EXPECT_EQ(at(one.b.weightMap, 1, 0), static_cast<int>(std::lround(32767 * (1 - 0.02225 / 1.5))));
    // With base 0 the own value has no share, so the candidate's 2000 comes through whole although
    // its weight is below 1.
    EXPECT_EQ(one.result(), 2000);
    MergeCase<MultiFrameBuffer16sP3> three(1000, 20, 2000);
    three.b.fuse(three.image, &offset, 0, 9999, strength, 0.0f);
    EXPECT_EQ(at(three.b.weightMap, 1, 0), 32767);
    // Equal weights of own and candidate: the mean, on every plane.
    MergeCase<MultiFrameBuffer16sP3> half(1000, 20, 2000);
    // Base 1 equals the candidate's weight at difference 0. Plane 0 averages 1000 and 2000 to
    // 1500; plane 2 averages 1006 and 2006 to 1506.
    half.b.fuse(half.image, &offset, 0, 9999, strength, 1.0f);
    EXPECT_EQ(at(half.image, 0, 2, 0), 1500);
    EXPECT_EQ(at(half.image, 2, 2, 0), 1506);
}

// The plain per-pixel merge of the three-plane form, in the order of the
// whole-plane steps, for random slots.
TEST(MultiFrameMerge, ThreePlaneMergeEqualsThePerPixelFormula) {
    const int w = 37, h = 5, slots = 4;
    MultiFrameBufferP3 b;
    b.init(w, h, 2, 3, slots, true, true);
    // Six candidates compete for four slots, so some are pushed out or find no place.
    for (int n = 0; n < 6; ++n) {
        ImageBuf<std::uint8_t> k, wk;
        ImageBuf3<std::uint8_t> v;
        plane<std::uint8_t>(k, w, h, [n](int x, int y) { return static_cast<std::uint8_t>(noise(x, y, n, 0, 40)); });
        plane<std::uint8_t>(wk, w, h, [n](int x, int y) { return static_cast<std::uint8_t>(noise(x, y, n + 9, 0, 30)); });
        v.alloc(w, h);
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) at(v, p, x, y) = static_cast<std::uint8_t>(noise(x, y, 7 * n + p, 0, 255));
        b.insertCandidate(k, v, wk, 0, 9999);
    }
    ImageBuf3<std::uint8_t> image;
    // The region starts at (2, 3), which leaves two columns on either side and three rows above
    // and below it.
    image.alloc(w + 4, h + 6);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < h + 6; ++y)
            for (int x = 0; x < w + 4; ++x) at(image, p, x, y) = static_cast<std::uint8_t>(noise(x, y, 50 + p, 0, 255));
    ImageBuf<std::uint8_t> offset;
    plane<std::uint8_t>(offset, w, h, [](int x, int y) { return static_cast<std::uint8_t>(noise(x, y, 99, 0, 6)); });
    std::vector<int> expected;
    std::uint32_t table[256];
    buildWeightTable(6.5f, table);
    // The product is formed in double and then narrowed to float. The results are compared for
    // exact equality, so the rounding of each step matters.
    const float base = static_cast<float>(255.0 * 0.1f);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // The own value comes first, then the slots in ascending order. Float addition
                // depends on its order, and another order could change the last bits and tip a
                // rounding.
                float acc = static_cast<float>(at(image, p, x + 2, y + 3)) * base, sum = base;
                for (int i = 1; i <= 2; ++i) {
                    // The subtraction is done in int, so key 3 with offset 5 gives -2 and is
                    // raised to 0; in unsigned bytes it would wrap to 254.
                    const int d = std::max(0, at(b.weightKey[i], x, y) - at(offset, x, y));
                    const float wgt = static_cast<float>(table[d]);
                    sum += wgt;
                    acc += wgt * static_cast<float>(at(b.value[i], p, x, y));
                }
                // Multiplying by the reciprocal can differ in the last bit from dividing by the
                // sum. In the default rounding mode nearbyint sends exact halves to the even
                // neighbour.
                expected.push_back(static_cast<int>(std::nearbyint(acc * (1.0f / sum))));
            }
    // The merge overwrites the image in place, so the expected values have to be computed before
    // this call. The range 1 to 2 matches the slots summed above.
    b.fuse(image, &offset, 1, 2, 6.5f, 0.1f);
    std::vector<int> got;
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) got.push_back(at(image, p, x + 2, y + 3));
    EXPECT_EQ(got, expected);
}

// The row-fused insertion against the whole-plane compare and masked
// copies it stands for, on random keys with many ties, in every form, with
// and without separate weight keys, whole and a band of rows at a time.
template <class T>
T* planeOf(ImageBuf<T>& b, int) {
    return b.data;
}
// Both overloads take a plane number and the one-plane form ignores it, so the loops over planes
// below serve all forms.
template <class T>
T* planeOf(ImageBuf3<T>& b, int p) {
    return b.plane[p];
}

TYPED_TEST(EveryForm, InsertionEqualsMaskedCopiesOnRandomPlanes) {
    using Key = KeyOf<TypeParam>;
    using Values = ValuesOf<TypeParam>;
    constexpr int planes = TypeParam::kThreePlanes ? 3 : 1;
    constexpr int lo = std::numeric_limits<Key>::min(), hi = std::numeric_limits<Key>::max();
    const int w = 29, h = 5, slots = 5;
    for (const bool separate : {true, false})
        for (const bool inBands : {false, true}) {
            TypeParam b;
            b.init(w, h, 0, 0, slots, separate, false);
            // These vectors are the reference model: the same slots as the buffer, started with
            // empty keys and updated with simple whole-plane operations.
            std::vector<ImageBuf<Key>> keys(slots), weightKeys(slots);
            std::vector<Values> values(slots);
            for (int i = 0; i < slots; ++i) {
                constant(keys[i], w, h, TypeParam::kEmptyKey);
                constant(weightKeys[i], w, h, TypeParam::kEmptyKey);
                constant(values[i], w, h, 0);
                for (int p = 0; p < planes; ++p) {  // the buffer's value planes start undefined
                    // Shifting also moves the contents of slots that are still empty, and the
                    // final comparison reads all slots. Both sides therefore need the same known
                    // start.
                    prim::set<Key>(0, planeOf(b.value[i], p), b.value[i].step, {w, h});
                    prim::set<Key>(0, planeOf(values[i], p), values[i].step, {w, h});
                }
            }
            ImageBuf<unsigned char> mask;
            mask.alloc(w, h);
            const prim::Size roi{w, h};
            for (int n = 0; n < 9; ++n) {
                ImageBuf<Key> k, wk;
                Values v;
                plane<Key>(k, w, h, [n](int x, int y) { return static_cast<Key>(noise(x, y, n, 0, 6)); });
                // Weight keys span the whole type, the empty key's value included, since they must
                // not influence the ranking.
                plane<Key>(wk, w, h, [n](int x, int y) { return static_cast<Key>(noise(x, y, n + 20, lo, hi)); });
                v.alloc(w, h);
                for (int p = 0; p < planes; ++p)
                    for (int y = 0; y < h; ++y)
                        for (int x = 0; x < w; ++x)
                            prim::pixelAt(planeOf(v, p), v.step, x, y)[0] = static_cast<Key>(noise(x, y, 3 * n + p, lo, hi));
                // First alternates between 0 and 1 while last cycles through 4, 3 and 2, so slots
                // at either end are left out in some rounds.
                const int first = n % 2, last = slots - 1 - n % 3;
                if (inBands) {
                    // The bands are half open and cut to the image: rows 2 to 4, then 0 to 1. Were
                    // the end included, row 2 would receive the candidate twice. Taking the lower
                    // band first shows that rows do not depend on each other.
                    for (const auto& [y0, y1] : {std::pair{2, 99}, std::pair{-5, 2}})
                        b.insertCandidateRows(k, v, wk, first, last, y0, y1);
                } else {
                    b.insertCandidate(k, v, wk, first, last);
                }
                // Walking from last to first lets slot j + 1 receive the old slot j before j is
                // overwritten. Keys 2, 5 with a new 1 become 2, 1 and then 1, 2.
                for (int j = last; j >= first; --j) {
                    // The mask is taken before any key of slot j changes and is used for all
                    // copies of this step, so key, weight key and values move at the same pixels.
                    prim::compare(k.data, k.step, keys[j].data, keys[j].step, mask.data, mask.step, roi,
                                  prim::Cmp::Less);
                    auto move = [&](const Key* from, int fromStep, Key* to, int toStep) {
                        prim::copyMasked(from, fromStep, to, toStep, roi, mask.data, mask.step);
                    };
                    // The last slot of the range has no successor to take its contents; they are
                    // dropped rather than spilled into a slot outside the range.
                    if (j < last) {
                        move(keys[j].data, keys[j].step, keys[j + 1].data, keys[j + 1].step);
                        if (separate)
                            move(weightKeys[j].data, weightKeys[j].step, weightKeys[j + 1].data, weightKeys[j + 1].step);
                        for (int p = 0; p < planes; ++p)
                            move(planeOf(values[j], p), values[j].step, planeOf(values[j + 1], p), values[j + 1].step);
                    }
                    // This must follow the shift, or the candidate itself would be copied on into
                    // slot j + 1 and the old entry lost.
                    move(k.data, k.step, keys[j].data, keys[j].step);
                    if (separate) move(wk.data, wk.step, weightKeys[j].data, weightKeys[j].step);
                    for (int p = 0; p < planes; ++p) move(planeOf(v, p), v.step, planeOf(values[j], p), values[j].step);
                }
            }
            for (int i = 0; i < slots; ++i) {
                EXPECT_EQ(samples(b.key[i]), samples(keys[i])) << i << separate << inBands;
                if (separate) { EXPECT_EQ(samples(b.weightKey[i]), samples(weightKeys[i])) << i << inBands; }
                for (int p = 0; p < planes; ++p)
                    for (int y = 0; y < h; ++y)
                        for (int x = 0; x < w; ++x)
                            ASSERT_EQ(prim::pixelAt(planeOf(b.value[i], p), b.value[i].step, x, y)[0],
                                      prim::pixelAt(planeOf(values[i], p), values[i].step, x, y)[0])
                                << i << " plane " << p << separate << inBands;
            }
        }
}

// Whatever fresh blocks hold, the results are the same.
TEST(MultiFrameBuffer, ResultsDoNotDependOnWhatNewBlocksHeld) {
    auto run = [](int fill) {
        // The fill is set before the buffers and images are created, so their blocks start with
        // the chosen byte.
        prim::test_hooks::fillNewImageBlocks(fill);
        std::vector<int> out;
        for (const bool separate : {true, false}) {
            MultiFrameBuffer16s b16;
            MultiFrameBufferP3 b8;
            // Three slots but two candidates: the third slot stays empty and its values are never
            // set by an insertion, so they must not leak into the merge.
            b16.init(9, 4, 1, 1, 3, separate, true);
            b8.init(9, 4, 1, 1, 3, separate, true);
            ImageBuf<std::int16_t> k16, v16, img16;
            ImageBuf<std::uint8_t> k8;
            ImageBuf3<std::uint8_t> v8, img8, lo, hi;
            for (int n = 0; n < 2; ++n) {
                plane<std::int16_t>(k16, 9, 4, [n](int x, int y) { return static_cast<std::int16_t>(noise(x, y, n, 0, 99)); });
                plane<std::int16_t>(v16, 9, 4, [n](int x, int y) { return static_cast<std::int16_t>(noise(x, y, n + 5, 0, 32767)); });
                plane<std::uint8_t>(k8, 9, 4, [n](int x, int y) { return static_cast<std::uint8_t>(noise(x, y, n, 0, 30)); });
                constant(v8, 9, 4, 60 + 40 * n);
                b16.insertCandidate(k16, v16, k16, 0, 9999);
                b8.insertCandidate(k8, v8, k8, 0, 9999);
            }
            constant(lo, 9, 4, 0);
            constant(hi, 9, 4, 200);
            b8.clampValues(lo, hi, 0, 9999);
            // The 9 x 4 region sits at (1, 1) in an 11 x 6 image. The one-pixel border is
            // collected too, so a stray write there would count.
            constant(img16, 11, 6, 3000);
            constant(img8, 11, 6, 90);
            b16.fuse(img16, nullptr, 0, 9999, 40.0f, 0.2f);
            b8.fuse(img8, nullptr, 0, 9999, 12.0f, 0.2f);
            for (const auto v : samples(img16)) out.push_back(v);
            for (int y = 0; y < 6; ++y)
                for (int x = 0; x < 11; ++x) out.push_back(at(img8, 1, x, y));
            for (const auto v : samples(b16.weightMap)) out.push_back(v);
            for (const auto v : samples(b8.weightMap)) out.push_back(v);
        }
        // Filling is switched off again before returning, because the hook would otherwise stay in
        // force for later tests.
        prim::test_hooks::fillNewImageBlocks(-1);
        return out;
    };
    // A key plane left unset would hold 0 in one run, a key of full weight, and in 8 bits 255 in
    // the other, the empty key. Such a mistake would make the two outputs differ.
    EXPECT_EQ(run(0x00), run(0xFF));
}

}  // namespace
